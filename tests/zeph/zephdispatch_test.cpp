// The export dispatch with every output on, one writer's folder at a time blocked: by a file
// in its place, or at mode 555 for an account of the suite's group (the read then runs as
// that account). The blocked writer alone misses the read-out and is named with its reason
// in the end-of-dispatch line, which the dialog shows after "Download from ZIV" by hand and
// the log keeps after a read of the timer; every other writer's file and the alarm file are
// written. Also the unset folders, each named by its setting, the relays whose folders
// cannot be written, and LSIL's half hours rebuilt from the data folder's day file.
#include "zephmain.h"

#include "Comserv.h"
#include "clock.h"
#include "dropprivileges.h"
#include "export_cegid.h"
#include "lsil.h"
#include "qtapp.h"
#include "strutil.h"
#include "testutil.h"
#include "zephshop.h"
#include "zivcfg.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

class TDispatchScreen : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;
    using TZEPHMainScreen::RelayOutputs;
    std::vector<std::string> Errors;

protected:
    void ShowErrorDialog(const std::string& Text) override { Errors.push_back(Text); }
    // The box interface library lies outside: the read takes the data folder's day files.
    bool DownloaderAvailable() override { return true; }
};

constexpr gid_t SuiteGroup = 3000;
constexpr uid_t GroupAccount = 1001;

// One output's folder, Windows-shaped and under the test's drive.
struct TFolder {
    const char* Writers; // the writers that miss the read-out when it is blocked, ", "-joined
    const char* Windows;
    const char* Under;   // under dir/drive
};

// Every writer's folders: its own, a sub-folder it makes, the fixed ones.
const TFolder Folders[] = {
    {"EASY", "C:\\Out\\Easy", "Out/Easy"},
    {"EASY", "C:\\Out\\Easy\\index", "Out/Easy/index"},
    {"CEGID", "C:\\Out\\Cegid", "Out/Cegid"},
    {"CEGID PGI", "C:\\Out\\Pgi", "Out/Pgi"},
    {"LSIL", "C:\\Out\\Lsil", "Out/Lsil"},
    {"LSIL", "C:\\Comptage\\LSIL", "Comptage/LSIL"},
    {"GENERIX", "C:\\Out\\Gx", "Out/Gx"},
    {"REYMARK", "C:\\Out\\Rm", "Out/Rm"},
    {"DOTSOFT", "C:\\Out\\Dot", "Out/Dot"},
    {"BRICKSTREAM", "C:\\Out\\Bs", "Out/Bs"},
    {"VCS", "C:\\Comptage\\VCS", "Comptage/VCS"},
    {"CYLANDE", "C:\\Comptage\\CYLANDE", "Comptage/CYLANDE"},
    {"WINPARF", "C:\\Out\\Wp", "Out/Wp"},
    {"IPSOFT", "C:\\COMPTAGE\\IPSOFT", "Comptage/IPSOFT"},
    {"ACE", "C:\\Out\\Ace", "Out/Ace"},
    {"ACE", "C:\\Out\\Ace\\index", "Out/Ace/index"},
    {"ALVEON", "C:\\Out\\Alv", "Out/Alv"},
    {"ALVEON", "C:\\Out\\Alv\\index", "Out/Alv/index"},
    {"ADVANTAGE", "C:\\COMPTAGE", "Comptage"},
    {"AUBADE", "C:\\Aubade", "Aubade"},
    {"DETAY", "C:\\Detay", "Detay"},
};

// What each writer leaves when it got the read-out, under dir/drive.
const std::map<std::string, std::string> WriterFiles = {
    {"EASY", "Out/Easy/COMPTAGE.TXT"},
    {"CEGID", "Out/Cegid/COMPTAGE.TXT"},
    {"CEGID PGI", "Out/Pgi/COMPTAGE.TXT"},
    {"LSIL", "Out/Lsil/IN0000000001.0000000000000000.20261211.traffic.csv"},
    {"GENERIX", "Out/Gx/12110000.zul"},
    {"REYMARK", "Out/Rm/RM_RPTC_344.txt"},
    {"DOTSOFT", "Out/Dot/dotsoft_index.txt"},
    {"BRICKSTREAM", "Out/Bs/BRK.PCNT.261211.dat"},
    {"VCS", "Comptage/VCS/VELKOR_VCS.DAT"},
    {"CYLANDE", "Comptage/CYLANDE/index_cylande.txt"},
    {"WINPARF", "Out/Wp/0001_export.csv"},
    {"IPSOFT", "Comptage/IPSOFT/COMPTAGE.ZIV"},
    {"ACE", "Out/Ace/COMPTAGE.TXT"},
    {"ALVEON", "Out/Alv/statcpt.txt"},
    {"ADVANTAGE", "Comptage/COMPTEUR.TXT"},
    {"AUBADE", "Aubade/261211.ziv"},
    {"DETAY", "Detay/261211.mon"},
};

std::set<std::string> SplitWriters(const std::string& Text)
{
    std::set<std::string> writers;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = Text.find(", ", from);
        writers.insert(Text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            return writers;
        from = comma + 2;
    }
}

// The lines of the log that name Writer as having failed or missed the read-out.
std::vector<std::string> FailureLines(const std::string& Log, const std::string& Writer)
{
    std::vector<std::string> lines;
    const std::string missed = " Outputs that did not get this read-out: ";
    std::size_t start = 0;
    while (start < Log.size()) {
        std::size_t end = Log.find('\n', start);
        if (end == std::string::npos)
            end = Log.size();
        const std::string line = Log.substr(start, end - start);
        start = end + 1;
        if (line.find("Output " + Writer + " failed") != std::string::npos ||
            line.find("Output " + Writer + " of ") != std::string::npos) {
            lines.push_back(line);
            continue;
        }
        const std::size_t at = line.find(missed);
        if (at == std::string::npos)
            continue;
        std::string list = line.substr(at + missed.size());
        while (!list.empty() && (list.back() == '.' || list.back() == '\r'))
            list.pop_back();
        if (SplitWriters(list).count(Writer))
            lines.push_back(line);
    }
    return lines;
}

using zephtest::SetDoorOneConfig;

// The day file of 11 December as the saving writes it for that configuration, signed.
std::string DayText(const std::vector<std::string>& Lines)
{
    TZivConfig cfg;
    SetDoorOneConfig(cfg);
    std::string data;
    for (const std::string& l : Lines)
        data += l + "\r\n";
    return cfg.SignedDayFileText(data);
}

bool ContainsCaseBlind(const std::string& Text, const std::string& Part)
{
    return UpperCase(Text).find(UpperCase(Part)) != std::string::npos;
}

class ZephDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        fs::create_directories(dir.file("drive/Counts"));
        place_ = std::make_unique<zephtest::TWindowPlace>(dir);
        zephtest::WriteQuietSettings("C:\\Counts");
        CegidCarries() = {};
        LsilCarries() = {};
    }
    void TearDown() override
    {
        if (window)
            delete window.data();
        place_.reset();
    }

    // The window with every output on, each in a folder of its own, after a read-out of 13:30
    // with an alarm on channel 4, saved as the data folder's day file.
    TDispatchScreen* Start()
    {
        writeFile(dir.file("drive/Counts/261211.ziv"), DayText({"001\t11/12/2026\t13:30\t8\t6\t0\t1"}));
        window = new TDispatchScreen(std::vector<std::string>{});
        window->FormCreate();
        TDispatchScreen* w = window.data();
        SetDoorOneConfig(w->ZivConfig);
        w->NewFiles() = {JoinPath("C:\\Counts", "261211.ziv")};
        TVm4DownloadBuffer& b = w->Vm4Buffer();
        b.Count = 1;
        b.Records[0] = {30, 13, 11, 12, 2026, {8, 6, 0, 1}, 0};
        w->AlarmUse4 = true;
        w->AcZiv->setEnabled(true);
        w->OutputEASY = true;
        w->OutputEASYDir = "C:\\Out\\Easy";
        w->OutputCEGID = true;
        w->OutputCEGIDDir = "C:\\Out\\Cegid";
        w->OutputCEGIDPGI = true;
        w->OutputCEGIDPGIDir = "C:\\Out\\Pgi";
        w->OutputLSIL = true;
        w->OutputLSILDir = "C:\\Out\\Lsil";
        w->OutputGenerix = true;
        w->OutputGenerixDir = "C:\\Out\\Gx";
        w->OutputREYMARK = true;
        w->OutputReymarkDir = "C:\\Out\\Rm";
        w->OutputDOTSOFT = true;
        w->OutputDotsoftDir = "C:\\Out\\Dot";
        w->OutputBRICKSTREAM = true;
        w->OutputBrickstreamDir = "C:\\Out\\Bs";
        w->OutputVCS = true;
        w->OutputCYLANDE = true;
        w->OutputWINPARF = true;
        w->OutputWINPARFDir = "C:\\Out\\Wp";
        w->OutputIPSOFT = true;
        w->OutputACE = true;
        w->OutputACEDir = "C:\\Out\\Ace";
        w->OutputALVEON = true;
        w->OutputALVEONDir = "C:\\Out\\Alv";
        w->OutputADVANTAGE = true;
        w->OutputAUBADE = true;
        w->OutputDETAY = true;
        return w;
    }

    // The output folders and files as the last dispatch left them, gone; the log emptied.
    void Clear()
    {
        for (const char* top : {"Out", "Comptage", "Aubade", "Detay"})
            fs::remove_all(dir.file("drive/" + std::string(top)));
        // The alarm files, not their folder, which the window made at its start.
        for (const auto& e : fs::directory_iterator(dir.file("drive/Alarms")))
            fs::remove(e.path());
        fs::remove(dir.file("zephlog.txt"));
    }

    std::string Log() const
    {
        return fs::exists(dir.file("zephlog.txt")) ? readFile(dir.file("zephlog.txt")) : std::string();
    }
    std::string Drive(const std::string& Under) const { return dir.file("drive/" + Under); }
    std::vector<std::string> AlarmFiles() const
    {
        std::vector<std::string> alarms;
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            if (e.path().extension() == ".alr")
                alarms.push_back(readFile(e.path().string()));
        return alarms;
    }

    // Checks what the dispatch left: each writer not in Missed wrote its file, each writer in
    // it did not and is named in the log with Why, and so in Shown when given (the texts the
    // window showed); the alarm file was written.
    void ExpectOnly(const std::set<std::string>& Missed, const std::string& Why,
                    const std::string* Shown = nullptr)
    {
        const std::string log = Log();
        for (const auto& [writer, file] : WriterFiles) {
            SCOPED_TRACE(writer);
            if (Missed.count(writer)) {
                const std::vector<std::string> lines = FailureLines(log, writer);
                ASSERT_FALSE(lines.empty()) << log;
                EXPECT_TRUE(ContainsCaseBlind(lines[0], Why)) << lines[0];
                if (Shown) {
                    const std::vector<std::string> shown = FailureLines(*Shown, writer);
                    ASSERT_FALSE(shown.empty()) << *Shown;
                    EXPECT_TRUE(ContainsCaseBlind(shown[0], Why)) << shown[0];
                    EXPECT_NE(log.find(shown[0]), std::string::npos) << shown[0] << "\n" << log;
                }
            } else {
                EXPECT_TRUE(fs::is_regular_file(Drive(file))) << file << "\n" << log;
                EXPECT_TRUE(FailureLines(log, writer).empty()) << log;
                if (Shown)
                    EXPECT_TRUE(FailureLines(*Shown, writer).empty()) << *Shown;
            }
        }
        // Each reason a sentence of its own: never two full stops.
        EXPECT_EQ(log.find(".."), std::string::npos) << log;
        const std::vector<std::string> alarms = AlarmFiles();
        ASSERT_EQ(alarms.size(), 1u) << log;
        EXPECT_NE(alarms[0].find("11/12/2026 13:30"), std::string::npos) << alarms[0];
    }

    // Every writer's folder there and open to every account, the data folder's day file to be
    // taken again; then Blocked is made as Block says.
    void Prepare(const TFolder& Blocked, bool AsFile)
    {
        Clear();
        fs::remove(Drive("Counts/zephlist.dst"));
        for (const TFolder& other : Folders)
            if (!AsFile || std::string(other.Under).rfind(Blocked.Under, 0) != 0)
                fs::create_directories(Drive(other.Under));
        if (AsFile) {
            // A file stands where the folder should be; its parent is there.
            fs::create_directories(fs::path(Drive(Blocked.Under)).parent_path());
            writeFile(Drive(Blocked.Under), "not a folder");
        }
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            ::chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
        ::chmod(dir.str().c_str(), 0777);
        if (!AsFile)
            ::chmod(Drive(Blocked.Under).c_str(), 0555);
    }

    // "Download from ZIV", by hand or by the timer, as this account or as an account of the
    // suite's group (a child of its own); the texts the window showed, one a dialog.
    std::vector<std::string> Download(bool ByHand, bool AsGroupAccount)
    {
        TDispatchScreen* w = window.data();
        auto run = [w, ByHand] {
            w->Errors.clear();
            if (ByHand)
                w->AcZiv->trigger();
            else
                w->ExecuteAcZiv(1);
        };
        if (!AsGroupAccount) {
            run();
            return w->Errors;
        }
        const std::string said = dir.file("shown.txt");
        fs::remove(said);
        const int rc = testutil::RunAsAccount(GroupAccount, GroupAccount, {SuiteGroup}, [&] {
            run();
            std::string text;
            for (const std::string& e : w->Errors)
                text += e + '\f';
            writeFile(said, text);
            return 0;
        });
        EXPECT_EQ(rc, 0);
        std::vector<std::string> shown;
        const std::string text = fs::exists(said) ? readFile(said) : std::string();
        for (std::size_t from = 0, end; (end = text.find('\f', from)) != std::string::npos; from = end + 1)
            shown.push_back(text.substr(from, end - from));
        return shown;
    }

    // One blocked folder after another, the read started by hand (and, when ByTimer, by the
    // timer as well): the writers of that folder alone miss it, named with Why and the
    // folder, in the dialog of the read by hand and in the log; the timer's read shows nothing.
    void ExpectEachBlockedFolderNamed(bool AsFile, const std::string& Why, bool ByTimer)
    {
        for (const TFolder& f : Folders) {
            for (bool byHand : {true, false}) {
                if (!byHand && !ByTimer)
                    continue;
                SCOPED_TRACE(std::string(f.Windows) + (byHand ? " by hand" : " by the timer"));
                Prepare(f, AsFile);
                const std::vector<std::string> shown = Download(byHand, !AsFile);
                std::set<std::string> missed = SplitWriters(f.Writers);
                // The fixed folder of ADVANTAGE holds those of VCS, CYLANDE, IPSOFT and LSIL's
                // record: a file in its place stops them all.
                if (AsFile && std::string(f.Under) == "Comptage")
                    missed.insert({"VCS", "CYLANDE", "IPSOFT", "LSIL"});
                if (byHand) {
                    ASSERT_EQ(shown.size(), 1u) << Log();
                    ExpectOnly(missed, Why, &shown[0]);
                    EXPECT_TRUE(ContainsCaseBlind(shown[0], f.Windows)) << shown[0];
                } else {
                    EXPECT_TRUE(shown.empty()) << shown[0];
                    ExpectOnly(missed, Why);
                }
                if (AsFile)
                    EXPECT_EQ(readFile(Drive(f.Under)), "not a folder");
                if (HasFatalFailure())
                    return;
            }
        }
    }

    TempDir dir;
    QPointer<TDispatchScreen> window;
    std::unique_ptr<zephtest::TWindowPlace> place_;
    ScopedFixedClock clock_{EncodeDateTime(2026, 12, 11, 15, 0)};
};

TEST_F(ZephDispatch, EveryWriterGetsTheReadOutWhenNothingStandsInTheWay)
{
    auto* w = Start();
    w->ExportOutputs(false);
    ExpectOnly({}, "");
}

TEST_F(ZephDispatch, AFileInAWritersFolderFailsThatWriterAloneNamedWithItsReason)
{
    Start();
    ExpectEachBlockedFolderNamed(true, "stands where a folder is needed", false);
}

TEST_F(ZephDispatch, AFolderAnAccountOfTheGroupMayNotWriteFailsThatWriterAloneNamedWhereTheUserSeesIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    Start();
    ExpectEachBlockedFolderNamed(false, "Access is denied.", true);
}

TEST_F(ZephDispatch, UnsetFoldersAreEachNamedByTheirSetting)
{
    auto* w = Start();
    w->OutputCEGIDDir = "";
    w->OutputLSILDir = " ";
    w->ExportOutputs(false);
    const std::string log = readFile(dir.file("zephlog.txt"));
    EXPECT_NE(log.find("Output folder not set: OutputCEGIDDir. Outputs that did not get this read-out: CEGID."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Output folder not set: OutputLSILDir. Outputs that did not get this read-out: LSIL."),
              std::string::npos)
        << log;
    for (const auto& [writer, file] : WriterFiles)
        if (writer != "CEGID" && writer != "LSIL")
            EXPECT_TRUE(fs::is_regular_file(Drive(file))) << file;
}

TEST_F(ZephDispatch, UnsetRelayFoldersAreEachNamedByTheirSetting)
{
    auto* w = Start();
    w->OutputVCSDir = "";
    w->OutputCYLANDEDir = "";
    w->RelayOutputs();
    const std::string log = Log();
    for (const char* line :
         {"Output folder not set: OutputVCSDir. The VCS data stay staged for the next relay.",
          "Output folder not set: OutputCYLANDEDir. The CYLANDE data stay staged for the next relay."})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// The relays' folders at mode 555 for the account of the suite's group that runs them: each
// relay fails, says why in the log, and its data stay staged for the next relay.
TEST_F(ZephDispatch, RelayFoldersAnAccountOfTheGroupMayNotWriteAreLoggedAndTheirDataStayStaged)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    auto* w = Start();
    for (bool* output : {&w->OutputEASY, &w->OutputCEGID, &w->OutputCEGIDPGI, &w->OutputLSIL, &w->OutputGenerix,
                         &w->OutputREYMARK, &w->OutputDOTSOFT, &w->OutputBRICKSTREAM, &w->OutputWINPARF,
                         &w->OutputIPSOFT, &w->OutputACE, &w->OutputALVEON, &w->OutputADVANTAGE, &w->OutputAUBADE,
                         &w->OutputDETAY})
        *output = false;
    w->OutputVCSDir = "C:\\Relay\\Vcs";
    w->OutputCYLANDEDir = "C:\\Relay\\Cyl";
    w->ExportOutputs(false);
    const std::string staged = Drive("Comptage/VCS/VELKOR_VCS.DAT");
    const std::string index = Drive("Comptage/CYLANDE/index_cylande.txt");
    const std::string stagedText = readFile(staged);
    const std::string indexText = readFile(index);
    ASSERT_FALSE(stagedText.empty());
    ASSERT_EQ(indexText.rfind("-\t", 0), 0u) << indexText; // pending
    fs::create_directories(Drive("Relay/Vcs"));
    fs::create_directories(Drive("Relay/Cyl"));
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        ::chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
    ::chmod(dir.str().c_str(), 0777);
    ::chmod(Drive("Relay/Vcs").c_str(), 0555);
    ::chmod(Drive("Relay/Cyl").c_str(), 0555);
    fs::remove(dir.file("zephlog.txt"));

    ASSERT_EQ(testutil::RunAsAccount(GroupAccount, GroupAccount, {SuiteGroup}, [w] {
                  w->RelayOutputs();
                  return 0;
              }),
              0);
    EXPECT_EQ(readFile(staged), stagedText);
    EXPECT_EQ(readFile(index), indexText);
    EXPECT_TRUE(fs::is_empty(Drive("Relay/Vcs")));
    EXPECT_TRUE(fs::is_empty(Drive("Relay/Cyl")));
    const std::string log = Log();
    const struct {
        const char* Relay;
        const char* File;
    } relays[] = {{"VCS", "C:\\Relay\\Vcs\\VELKOR_VCS.DAT"}, {"CYLANDE", "C:\\Relay\\Cyl\\COMPTAGE.TXT"}};
    for (const auto& r : relays) {
        const std::size_t at = log.find("Cannot create file \"" + std::string(r.File) + "\".");
        ASSERT_NE(at, std::string::npos) << r.File << "\n" << log;
        const std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(line.find("Access is denied. The " + std::string(r.Relay) + " data stay staged for the next relay."),
                  std::string::npos)
            << line;
    }
    EXPECT_EQ(log.find(".."), std::string::npos) << log;
}

// The read-out of 13:45 handed out again after the record of LSIL's quarters was lost: the
// half hour is rebuilt from the data folder's day file, and the log says so.
TEST_F(ZephDispatch, LsilRebuildsAHalfHourItsRecordCannotTellOfFromTheDataFolder)
{
    auto* w = Start();
    w->OutputAUBADE = w->OutputDETAY = false;
    w->ExportOutputs(false);
    const std::string lsil = Drive(WriterFiles.at("LSIL"));
    const std::string line1330 = "2026-12-11 14:00:00,14" + std::string(15, ',');
    EXPECT_EQ(readFile(lsil), "DateTime,01,02,03,04,05,06,07,08,09,10,11,12,13,14,15,16\r\n" + line1330 + "\r\n");
    writeFile(dir.file("drive/Counts/261211.ziv"),
              DayText({"001\t11/12/2026\t13:30\t8\t6", "001\t11/12/2026\t13:45\t3\t2"}));
    w->Vm4Buffer().Records[0] = {45, 13, 11, 12, 2026, {3, 2, 0, 0}, 0};
    w->ExportOutputs(false);
    const std::string whole = "2026-12-11 14:00:00,19" + std::string(15, ',');
    EXPECT_EQ(readFile(lsil), "DateTime,01,02,03,04,05,06,07,08,09,10,11,12,13,14,15,16\r\n" + whole + "\r\n");
    // The record lost; 13:45 handed out again.
    for (const auto& e : fs::directory_iterator(Drive("Comptage/LSIL")))
        fs::remove(e.path());
    fs::remove(dir.file("zephlog.txt"));
    w->ExportOutputs(false);
    EXPECT_EQ(readFile(lsil), "DateTime,01,02,03,04,05,06,07,08,09,10,11,12,13,14,15,16\r\n" + whole + "\r\n");
    const std::string log = Log();
    EXPECT_NE(log.find("LSIL: the half hours ending 2026-12-11 14:00:00 of IN0000000001.0000000000000000.20261211."
                       "traffic.csv were rebuilt from the day's counts in C:\\Counts\\261211.ziv, because the record "
                       "of quarters is missing."),
              std::string::npos)
        << log;
}

} // namespace
