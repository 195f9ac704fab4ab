// The export run: within one run the writers keep their indexes and accumulated files in
// memory and write each once at its end. What a run leaves on disk must be byte for byte
// what the same writer calls leave when each call reads and writes its files itself; an
// error half-way still writes what was done; a file that cannot be written at the end is
// reported to its writer and left as it was. Also the scheduled index's line of a file:
// the line whose name field is the name, never one that merely contains it.
#include "Comserv.h"
#include "advantage.h"
#include "aubade.h"
#include "counting_export.h"
#include "dotsoft.h"
#include "easy.h"
#include "export_ace.h"
#include "export_alveon.h"
#include "export_brickstream.h"
#include "export_cegid.h"
#include "export_cegidpgi.h"
#include "export_cylande.h"
#include "export_detay.h"
#include "export_run.h"
#include "export_vcs.h"
#include "export_winparf.h"
#include "fiflocal.h"
#include "generix.h"
#include "ipsoft.h"
#include "lsil.h"
#include "reymark.h"
#include "scheduled_index.h"
#include "strutil.h"
#include "winpath.h"
#include "writer_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::writeFile;
using namespace writertest;

namespace {

// ---- The line of a file in the scheduled index ----

TEST(ScheduledIndexAdd, TakesTheLineNamedExactlyNotOneThatContainsTheName)
{
    struct Case {
        const char* Existing;
        const char* Added;
    } cases[] = {{"data.txt", "a.txt"}, {"x.txt.bak", "x.txt"}, {"2026-12-11-10-00.txt", "6-12-11-10-00.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Added);
        testutil::TempDir dir;
        TScheduledIndex index(dir.str());
        index.Add(c.Existing, EncodeDateTime(2026, 12, 11, 10, 0));
        index.Add(c.Added, EncodeDateTime(2026, 12, 11, 10, 20));
        EXPECT_EQ(readFile(index.FileName), std::string("2026-12-11 10:00:00\t") + c.Existing + "\r\n" +
                                                "2026-12-11 10:20:00\t" + c.Added + "\r\n");
        // The file's own line is still the one replaced.
        index.Add(c.Added, EncodeDateTime(2026, 12, 11, 9, 0));
        EXPECT_EQ(readFile(index.FileName), std::string("2026-12-11 09:00:00\t") + c.Added + "\r\n" +
                                                "2026-12-11 10:00:00\t" + c.Existing + "\r\n");
    }
}

// The index as its single-call form builds it: find the named line, replace or append,
// drop the first lines over 1024, sort stably by due time without regard to case.
void ReferenceAdd(std::vector<std::string>& Lines, const std::string& Name, const std::string& Due)
{
    const std::string line = Due + "\t" + Name;
    auto it = std::find_if(Lines.begin(), Lines.end(),
                           [&](const std::string& l) { return Trim(GetField(l, '\t', 1)) == Name; });
    if (it != Lines.end())
        *it = line;
    else
        Lines.push_back(line);
    if (Lines.size() > 1024)
        Lines.erase(Lines.begin(), Lines.end() - 1024);
    std::stable_sort(Lines.begin(), Lines.end(), [](const std::string& a, const std::string& b) {
        return CompareText(Trim(GetField(a, '\t', 0)), Trim(GetField(b, '\t', 0))) < 0;
    });
}

TEST(ScheduledIndexAdd, ManyAddsInOneRunGiveTheLinesOfOneAddAtATime)
{
    // Few due times, so that many lines share one; names that come back; more lines than
    // the limit; a loaded file out of order and over the limit.
    struct Case {
        int Loaded;
        bool Shuffled;
    } cases[] = {{0, false}, {1000, false}, {1100, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Loaded);
        std::mt19937 random(static_cast<unsigned>(c.Loaded) + 7);
        auto due = [&] {
            const int minute = static_cast<int>(random() % 6) * 15; // 0 is midnight: the date alone
            return FormatDueTime(IncMinute(EncodeDate(2026, 12, 11), minute));
        };
        std::vector<std::string> loaded;
        for (int i = 0; i < c.Loaded; ++i)
            loaded.push_back(due() + "\tf" + std::to_string(i) + ".txt");
        if (!c.Shuffled)
            std::stable_sort(loaded.begin(), loaded.end(), [](const std::string& a, const std::string& b) {
                return CompareText(GetField(a, '\t', 0), GetField(b, '\t', 0)) < 0;
            });
        testutil::TempDir dir;
        TScheduledIndex index(dir.str());
        writeFile(index.FileName, c.Loaded ? JoinLinesCRLF(loaded) : std::string());

        std::vector<std::string> expected = loaded;
        TExportRunScope run;
        for (int i = 0; i < 700; ++i) {
            const std::string name = "f" + std::to_string(random() % 1500) + ".txt";
            const std::string when = due();
            ReferenceAdd(expected, name, when);
            index.Add(name, ParseDueTime(when));
        }
        EXPECT_TRUE(run.Finish().empty());
        EXPECT_EQ(readFile(index.FileName), JoinLinesCRLF(expected));
    }
}

// ---- Writers: one run against one call at a time ----

constexpr TDateTime HStart = 8.0 / 24, HStop = 22.0 / 24;

class ExportRunWriters : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Channel 2 halved: the carries move from one record, and one call, to the next.
        Configure(Config, 7u | (1u << 13), {1, 2},
                  {{1, true, false, 1}, {2, true, true, 1}, {3, true, false, 2}, {4, true, true, 2}});
        Filter.SetDefaultHours(HStart, HStop);
    }

    // Every writer over three days, as the dispatch calls them for three delivered files.
    void ExportDays(const fs::path& Drive, bool OneRun)
    {
        testutil::ScopedEnv drive("ZIV_DRIVE_ROOT", Drive.string());
        fs::create_directories(Drive / "Data");
        for (TChannelCarries* c : {&CegidCarries(), &CegidPgiCarries(), &VcsCarries(), &EasyCarries(), &LsilCarries(),
                                   &WinParfCarries(), &IpSoftCarries(), &AceCarries(), &AlveonCarries(),
                                   &AdvantageCarries(), &CylandeCarries()})
            *c = {};
        std::unique_ptr<TExportRunScope> run;
        if (OneRun)
            run = std::make_unique<TExportRunScope>();
        for (int day = 9; day <= 11; ++day) {
            const TDateTime date = EncodeDate(2026, 12, day);
            const std::string name = "2612" + std::to_string(day) + ".ziv";
            std::vector<Slot> slots;
            for (int s = 30; s < 60; ++s)
                slots.push_back({s / 4, s % 4 * 15, {s % 7 + day, s % 5, s % 3 + 1, s % 4}});
            std::string text = Config.GetHeaderText();
            text += std::string(ZivTitleLine1) + "\r\n" + std::string(ZivTitleLine2) + "\r\n";
            for (const Slot& s : slots)
                text += FormatDataLine("S1", date, s.Hour, s.Minute, s.Counts) + "\r\n";
            writeFile((Drive / "Data" / name).string(), text);
            const std::string dayFile = "C:\\Data\\" + name;

            TZivConfig fileConfig;
            auto copy = std::make_unique<TVm4DownloadBuffer>();
            TDateTime current = 0;
            ASSERT_TRUE(DayFileToVm4Buffer(dayFile, fileConfig, *copy, current));
            const std::uint32_t mode = fileConfig.Mode;

            for (const char* f : {"C:\\Out\\Easy", "C:\\Out\\Cegid", "C:\\Out\\Pgi", "C:\\Out\\Lsil", "C:\\Out\\Gx",
                                  "C:\\Out\\Rm", "C:\\Out\\Dot", "C:\\Out\\Bs", "C:\\Comptage\\VCS", "C:\\Out\\Wp",
                                  "C:\\Out\\Ace", "C:\\Out\\Alv", "C:\\Aubade", "C:\\Comptage\\CYLANDE",
                                  "C:\\Comptage\\LSIL"})
                ASSERT_FALSE(CreateMappedFolder(f)) << f;
            EXPECT_EQ(ExportEasy(*copy, fileConfig, mode, "C:\\Out\\Easy", "C:\\Out\\Easy", true, Filter), 0);
            EXPECT_EQ(ExportCegid(*copy, fileConfig, mode, "C:\\Out\\Cegid"), 0);
            TCegidPgiSettings pgi;
            pgi.Folder = "C:\\Out\\Pgi";
            pgi.ShopId = "00001";
            pgi.Code = "GCEC1";
            EXPECT_EQ(ExportCegidPgi(*copy, fileConfig, mode, pgi), 0);
            TLsilSettings lsil;
            lsil.Dir = "C:\\Out\\Lsil";
            EXPECT_EQ(ExportLsil(*copy, fileConfig, mode, lsil), 0);
            TGenerixSettings gx;
            gx.Dir = "C:\\Out\\Gx";
            EXPECT_EQ(ExportGenerix(dayFile, mode, gx), 0);
            TReymarkSettings rm;
            rm.Dir = "C:\\Out\\Rm";
            EXPECT_EQ(ExportReymark(dayFile, mode, rm), 0);
            EXPECT_EQ(ExportDotsoft(dayFile, mode, "C:\\Out\\Dot", "6", "004", true, HStart, HStop, "C:\\Prog"), 0);
            TBrickstreamSettings bs;
            bs.Folder = "C:\\Out\\Bs";
            EXPECT_EQ(ExportBrickstream(dayFile, bs), 0);
            EXPECT_EQ(ExportVcs(*copy, fileConfig, mode, "C:\\Comptage\\VCS", day == 11, false), 0);
            TWinParfSettings wp;
            wp.Folder = "C:\\Out\\Wp";
            EXPECT_EQ(ExportWinParf(*copy, fileConfig, mode, wp), 0);
            ExportIpSoft(fileConfig, *copy);
            std::string cylande;
            EXPECT_EQ(ExportCylande(*copy, fileConfig, mode, "C:\\Comptage\\CYLANDE", cylande), 0);
            EXPECT_EQ(ExportAceDayFile(dayFile, "C:\\Out\\Ace", true, HStart, HStop, "", false), 0);
            EXPECT_EQ(ExportAlveonDayFile(dayFile, "C:\\Out\\Alv", true, HStart, HStop, "", false), 0);
            ExportAdvantage("S1", fileConfig, *copy);
            ExportAubade(dayFile, "C:\\Aubade");
            ExportDetay("C:\\Data");
        }
        if (run) {
            EXPECT_TRUE(run->Finish().empty());
        }
    }

    // Every file under Root with its bytes, by path relative to Root.
    static std::map<std::string, std::string> Files(const fs::path& Root)
    {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(Root))
            if (e.is_regular_file()) {
                files[fs::relative(e.path(), Root).string()] = readFile(e.path().string());
            }
        return files;
    }

    testutil::TempDir dir;
    TZivConfig Config;
    TFifLocalFile Filter;
    ScopedFixedClock clock{EncodeDateTime(2026, 12, 11, 15, 0)};
};

TEST_F(ExportRunWriters, OneRunLeavesTheFilesOfOneCallAtATime)
{
    ExportDays(dir.path() / "calls", false);
    ExportDays(dir.path() / "run", true);
    const auto calls = Files(dir.path() / "calls");
    const auto run = Files(dir.path() / "run");
    // Every writer wrote something, and nothing was left behind half-written.
    for (const char* f : {"Out/Easy/COMPTAGE.TXT", "Out/Easy/index/sched_index.txt", "Out/Cegid/COMPTAGE.TXT",
                          "Out/Pgi/COMPTAGE.TXT", "Out/Dot/dotsoft_index.txt", "Comptage/VCS/VELKOR_VCS.DAT",
                          "Out/Wp/0001_export.csv", "Comptage/IPSOFT/COMPTAGE.ZIV", "Aubade/261211.ziv",
                          "Comptage/CYLANDE/index_cylande.txt", "Detay/261211.mon", "Out/Ace/COMPTAGE.TXT"})
        EXPECT_TRUE(run.count(f)) << f;
    for (const auto& [name, bytes] : run)
        EXPECT_FALSE(EndsText(".tmp", name)) << name;
    ASSERT_EQ(run.size(), calls.size());
    for (const auto& [name, bytes] : calls) {
        ASSERT_TRUE(run.count(name)) << name;
        EXPECT_EQ(run.at(name), bytes) << name;
    }
}

TEST_F(ExportRunWriters, NothingIsWrittenBeforeTheRunEndsAndAnErrorStillWritesWhatWasDone)
{
    testutil::ScopedEnv drive("ZIV_DRIVE_ROOT", dir.str());
    ASSERT_FALSE(CreateMappedFolder("C:\\Cegid"));
    auto copy = Copy({Rec(2026, 12, 10, 10, 0, 3, 1, 0, 0)});
    try {
        TExportRunScope run;
        EXPECT_EQ(ExportCegid(*copy, Config, 7, "C:\\Cegid"), 0);
        EXPECT_FALSE(fs::exists(dir.file("Cegid/COMPTAGE.TXT")));
        throw std::runtime_error("the dispatch stops");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(readFile(dir.file("Cegid/COMPTAGE.TXT")), "00001" "10122026" "10:00" "00003" "00001" "\r\n"
                                                        "00002" "10122026" "10:00" "00000" "00000" "\r\n");
}

TEST_F(ExportRunWriters, FileThatCannotBeWrittenAtTheEndIsReportedAndKept)
{
    testutil::ScopedEnv drive("ZIV_DRIVE_ROOT", dir.str());
    ASSERT_FALSE(CreateMappedFolder("C:\\Cegid"));
    const std::string old = "00001" "09122026" "10:00" "00001" "00001" "\r\n";
    writeFile(dir.file("Cegid/COMPTAGE.TXT"), old);
    const TChannelCarries start{0, 1, 0, 0};
    CegidCarries() = start;
    auto a = Copy({Rec(2026, 12, 10, 10, 0, 3, 1, 0, 0)});
    auto b = Copy({Rec(2026, 12, 10, 10, 15, 2, 2, 0, 0)});

    TExportRunScope run;
    EXPECT_EQ(ExportCegid(*a, Config, Config.Mode, "C:\\Cegid"), 0);
    EXPECT_EQ(ExportCegid(*b, Config, Config.Mode, "C:\\Cegid"), 0);
    EXPECT_NE(CegidCarries(), start);
    // Before the run ends a folder takes the file's place: the new file cannot replace it.
    fs::remove(dir.file("Cegid/COMPTAGE.TXT"));
    fs::create_directories(dir.file("Cegid/COMPTAGE.TXT/x"));
    const std::vector<TRunFailure> failures = run.Finish();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Writer, "CEGID");
    EXPECT_NE(failures[0].Message.find("COMPTAGE.TXT"), std::string::npos) << failures[0].Message;
    EXPECT_TRUE(fs::is_directory(dir.file("Cegid/COMPTAGE.TXT/x")));
    EXPECT_EQ(testutil::folderNames(dir.file("Cegid")), (std::vector<std::string>{"COMPTAGE.ERR", "COMPTAGE.TXT"}));
    const std::string err = readFile(dir.file("Cegid/COMPTAGE.ERR"));
    EXPECT_EQ(err.find("11/12/2026 15:00:00 5 File error: Cannot create file"), 0u) << err;
    // Repeated later, the same records divide as they would have.
    EXPECT_EQ(CegidCarries(), start);

    // Alone, the writer reports the failure in its result.
    EXPECT_EQ(ExportCegid(*a, Config, Config.Mode, "C:\\Cegid"), ExportFileError);
    EXPECT_TRUE(fs::is_directory(dir.file("Cegid/COMPTAGE.TXT/x")));
}

} // namespace
