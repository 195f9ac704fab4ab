// The acquisition of the reporting program end to end with the stand-in detector and box
// interface library (box mode) and with day files dropped into the data folder (folder
// mode), each handing its counts to an enabled writer whose file is checked against lines
// worked out by hand; the failures that must leave stored data alone; the export dispatch's
// choice of writers; the forwarding of new files.
#include "zephmain.h"

#include "Comserv.h"
#include "clock.h"
#include "export_cegid.h"
#include "qtapp.h"
#include "registry.h"
#include "testutil.h"
#include "winmsg.h"
#include "zephmsgs.h"
#include "zephshop.h"
#include "zivcfg.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

using zephtest::ZephKey;

class TAcqScreen : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;
    using TZEPHMainScreen::ProcessDeliveredFile;
    using TZEPHMainScreen::AcZivExecute;
    using TZEPHMainScreen::RelayOutputs;
    using TZEPHMainScreen::ForwardNewData;
    using TZEPHMainScreen::TWorkScope;

    std::vector<std::string> Calls;
    std::vector<std::string> Errors;
    std::vector<std::string> Tools;
    bool Downloader = true;
    bool DetectorAnswers = true;
    std::string DownloaderPath;
    bool RealDialogs = false;
    bool RealAlarms = false;

protected:
    // Asked again while none is found, unless the test has the detector not answer.
    TStartupDetection DetectConcentrator() override
    {
        return zephtest::DetectRetried([this] { return TZEPHMainScreen::DetectConcentrator(); }, DetectorAnswers);
    }
    bool DownloaderAvailable() override { return Downloader; }
    void ReportNoResponse() override { Calls.push_back("NoResponse"); }
    void ReportPowerBreakdown() override { Calls.push_back("PowerBreakdown"); }
    void ReportChannelAlarms(const std::string& Text) override { Calls.push_back("ChannelAlarms " + Text); }
    void ShowErrorDialog(const std::string& Text) override
    {
        Errors.push_back(Text);
        if (RealDialogs)
            TZEPHMainScreen::ShowErrorDialog(Text);
    }
    void ProcessAlarms() override
    {
        Calls.push_back("ProcessAlarms");
        if (RealAlarms)
            TZEPHMainScreen::ProcessAlarms();
    }
    void UpdateView() override
    {
        Calls.push_back("UpdateView");
        TZEPHMainScreen::UpdateView();
    }
    void RunToviTool(const std::string&, const std::string& Tool, const std::string& FileName) override
    {
        Tools.push_back(Tool + " " + FileName);
    }
    std::string GetDownloaderPath() const override
    {
        return DownloaderPath.empty() ? TZEPHMainScreen::GetDownloaderPath() : DownloaderPath;
    }
};

using zephtest::SetDoorOneConfig;

class ZephAcquisition : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        fs::create_directories(dir.file("drive/Counts"));
        place_ = std::make_unique<zephtest::TWindowPlace>(dir);
        place_->UseStandInBox();
        place_->SetEnv("ZIV_DETECTOR_RECORD", dir.file("detector.rec"));
        place_->SetEnv("ZIV_INTR_RECORD", dir.file("intr.rec"));
        place_->SetEnv("ZIV_LIB_ZIVINTR", std::string(ZIV_BINARY_DIR) + "/sim/libzivintr.so");
        zephtest::WriteQuietSettings("D:\\Counts");
        CegidCarries() = {};
    }
    void TearDown() override
    {
        if (window)
            delete window.data();
        place_.reset();
    }

    TAcqScreen* Start(TDataRetrieveMode Mode, std::chrono::milliseconds OutsideLimit = ZephOutsideTimeLimit)
    {
        window = new TAcqScreen(std::vector<std::string>{}, nullptr, OutsideLimit);
        window->FormCreate();
        window->DataRetrieveMode = Mode;
        window->AcZiv->setEnabled(true);
        SetDoorOneConfig(window->ZivConfig, "VM4");
        window->Calls.clear();
        return window.data();
    }

    std::string counts(const std::string& Name) const { return dir.file("drive/Counts/" + Name); }
    // Lets a close asked for run to its end: the window is gone and its settings (ShopName
    // set to "Saved at the close") are stored.
    void ExpectClosedWithSettingsSaved()
    {
        for (int i = 0; i < 100 && !window.isNull(); ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        EXPECT_TRUE(window.isNull());
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(ZephKey, false));
        EXPECT_EQ(reg.ReadString("ShopName"), "Saved at the close");
    }
    // The stand-in outside program as the VM4 download program; it records its calls in
    // "tool.rec".
    std::string InstallDownloader()
    {
        const std::string program = dir.file("prog/VID-VM4.EXE");
        fs::copy_file(std::string(ZIV_BINARY_DIR) + "/sim/outside_tool", program);
        place_->SetEnv("ZIV_TOOL_RECORD", dir.file("tool.rec"));
        return program;
    }

    TempDir dir;
    QPointer<TAcqScreen> window;
    std::unique_ptr<zephtest::TWindowPlace> place_;
    ScopedFixedClock clock_{EncodeDateTime(2026, 12, 11, 15, 0)};
};

std::string BaseNameOf(const std::string& Path)
{
    const size_t p = Path.find_last_of("\\/");
    return p == std::string::npos ? Path : Path.substr(p + 1);
}

// Data lines of a file (no "#" header, no title lines).
std::vector<std::string> DataLines(const std::string& Text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < Text.size()) {
        size_t end = Text.find('\n', start);
        std::string line = Text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] != '#' && line.rfind("Magasin", 0) != 0 && line[0] != '\t')
            out.push_back(line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

// ---- Box mode ----

TEST_F(ZephAcquisition, BoxModeReadsSavesForwardsAndExports)
{
    writeFile(dir.file("detector.txt"), "port=COM3\n");
    writeFile(dir.file("intr.txt"), "open 0\n"
                                    "vm4 11/12/2026 10:00 5 4 0 0\n"
                                    "vm4 11/12/2026 10:15 7 2 0 0\n"
                                    "close 0\n"
                                    "result 0\n");
    auto* w = Start(TDataRetrieveMode::sdmInterrog);
    w->OutputCEGID = true;
    w->OutputCEGIDDir = "C:\\Out\\Cegid";
    w->Ziv2ndCopy = true;
    w->Ziv2ndCopyDir = "D:\\Copy";
    fs::create_directories(dir.file("drive/Copy"));
    w->AutoUpdateTOVI = true;

    w->AcZiv->trigger();

    // The detector was asked with the configured port and its answer became the port.
    EXPECT_EQ(readFile(dir.file("detector.rec")), "mmf_ctrd\tCOM1\n");
    EXPECT_EQ(w->ZivConfig.GetPort(), "COM3");
    // Started by hand: the current hour is read too (flag 32 on top of ZivWinMode 5 and Mode 7).
    EXPECT_EQ(readFile(dir.file("intr.rec")), "vm4intr port=COM3 flags=39 zeroed=1\n");
    ASSERT_EQ(w->NewFiles().size(), 1u);
    const std::string dayFile = w->NewFiles()[0];
    EXPECT_EQ(BaseNameOf(dayFile), "261211.ziv");
    // The saving fills the quarter hours from the opening (08:00) on; the read ones follow.
    const std::vector<std::string> saved = DataLines(readFile(counts("261211.ziv")));
    ASSERT_EQ(saved.size(), 10u);
    EXPECT_EQ(saved[0], "001\t11/12/2026\t08:00\t 0\t 0\t 0\t 0");
    EXPECT_EQ(saved[8], "001\t11/12/2026\t10:00\t 5\t 4\t 0\t 0");
    EXPECT_EQ(saved[9], "001\t11/12/2026\t10:15\t 7\t 2\t 0\t 0");
    // Forwarded: the second copy and the cash-register tool, then its update step.
    EXPECT_EQ(readFile(dir.file("drive/Copy/261211.ziv")), readFile(counts("261211.ziv")));
    ASSERT_GE(w->Tools.size(), 2u);
    EXPECT_EQ(w->Tools.front(), "tvcnt.exe " + dayFile);
    EXPECT_EQ(w->Tools.back(), "tvupd.exe ");
    EXPECT_EQ(std::count(w->Tools.begin(), w->Tools.end(), "tvupd.exe "), 1);
    // The CEGID writer got the two quarter hours of door 1.
    EXPECT_EQ(readFile(dir.file("drive/Out/Cegid/COMPTAGE.TXT")),
              "00001" "11122026" "10:00" "00005" "00004" "\r\n"
              "00001" "11122026" "10:15" "00007" "00002" "\r\n");
    EXPECT_EQ(w->Vm4Buffer().Count, 2);
    EXPECT_EQ(w->StatusText().rfind("Counting data saved in ", 0), 0u) << w->StatusText();
    EXPECT_TRUE(w->Errors.empty());
    EXPECT_EQ(std::count(w->Calls.begin(), w->Calls.end(), "UpdateView"), 1);
}

// "Download from ZIV" when the box has nothing new: no day file is written, and the status
// line says so instead of a "saved in" without a file.
TEST_F(ZephAcquisition, ADownloadWithNothingNewSaysSo)
{
    writeFile(dir.file("detector.txt"), "port=COM3\n");
    writeFile(dir.file("intr.txt"), "open 0\nclose 0\nresult 0\n");
    auto* w = Start(TDataRetrieveMode::sdmInterrog);
    w->AcZiv->trigger();
    EXPECT_TRUE(w->NewFiles().empty());
    EXPECT_EQ(w->StatusText(), "No new counting data: no day file written");
    EXPECT_TRUE(w->Errors.empty());
}

TEST_F(ZephAcquisition, ScheduledRunLeavesTheCurrentHourOutAndReportsTheDetection)
{
    writeFile(dir.file("detector.txt"), "port=COM4\npower=1\nalarms=2\n");
    writeFile(dir.file("intr.txt"), "vm4 11/12/2026 10:00 1 1 0 0\nresult 0\n");
    auto* w = Start(TDataRetrieveMode::sdmInterrog);
    w->ExecuteAcZiv(1);
    EXPECT_EQ(readFile(dir.file("intr.rec")), "vm4intr port=COM4 flags=7 zeroed=1\n");
    EXPECT_EQ(w->AcZiv->data().toInt(), 0);
    const std::vector<std::string> reports = {"PowerBreakdown", "ChannelAlarms 01"};
    std::vector<std::string> got;
    for (const std::string& c : w->Calls)
        if (c != "UpdateView")
            got.push_back(c);
    EXPECT_EQ(got, reports);
}

TEST_F(ZephAcquisition, MinimisedReadOutRunsInsideTheWindowAndClosesByItself)
{
    writeFile(dir.file("detector.txt"), "port=COM3\n");
    writeFile(dir.file("intr.txt"), "vm4 11/12/2026 10:00 5 4 0 0\nresult 0\n");
    auto* w = Start(TDataRetrieveMode::sdmInterrog);
    // Left open for the user when shown normally; in the tray nobody would close it.
    w->CloseConsole = false;
    w->showMinimized();
    QCoreApplication::processEvents();
    ASSERT_TRUE(w->IsAppMinimized());
    w->AcZiv->trigger();
    EXPECT_EQ(readFile(dir.file("intr.rec")), "vm4intr port=COM3 flags=39 zeroed=1\n");
    ASSERT_EQ(w->NewFiles().size(), 1u);
    EXPECT_EQ(BaseNameOf(w->NewFiles()[0]), "261211.ziv");
    EXPECT_EQ(w->Vm4Buffer().Count, 1);
    EXPECT_TRUE(w->findChildren<QDialog*>().isEmpty());
}

TEST_F(ZephAcquisition, BoxModeFailuresKeepStoredDayFiles)
{
    const std::string stored = "#TVM4\r\n001\t11/12/2026\t09:00\t3\t3\r\n";
    struct Case {
        const char* name;
        const char* detector;
        const char* script;
        const char* library; // empty: the stand-in
        bool libraryCalled;
        bool noResponse;
        const char* status;
    } cases[] = {
        {"concentrator not found", "", "result 0\n", "", false, true, ""},
        {"library missing", "port=COM3\n", "result 0\n", "/nonexistent/libvm4intr.so", false, false,
         "Failed to load "},
        {"device silent", "port=COM3\n", "open 0\nresult 2\n", "", true, false, "QOR does not respond"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(counts("261211.ziv"), stored);
        fs::remove(dir.file("intr.rec"));
        fs::remove_all(dir.file("drive/Out"));
        writeFile(dir.file("detector.txt"), c.detector);
        writeFile(dir.file("intr.txt"), c.script);
        std::unique_ptr<testutil::ScopedEnv> lib;
        if (*c.library)
            lib = std::make_unique<testutil::ScopedEnv>("ZIV_LIB_VM4INTR", c.library);
        auto* w = Start(TDataRetrieveMode::sdmInterrog);
        w->DetectorAnswers = !c.noResponse;
        w->OutputCEGID = true;
        w->OutputCEGIDDir = "C:\\Out\\Cegid";
        w->AcZiv->trigger();
        EXPECT_EQ(fs::exists(dir.file("intr.rec")), c.libraryCalled);
        EXPECT_EQ(std::count(w->Calls.begin(), w->Calls.end(), "NoResponse"), c.noResponse ? 1 : 0);
        // Without an answer the acquisition ends at once: no view refresh either.
        EXPECT_EQ(std::count(w->Calls.begin(), w->Calls.end(), "UpdateView"), c.noResponse ? 0 : 1);
        EXPECT_EQ(w->StatusText().rfind(c.status, 0), 0u) << w->StatusText();
        EXPECT_EQ(readFile(counts("261211.ziv")), stored);
        // The exports ran on the zeroed buffer: no line reached the writer.
        const std::string cegid = dir.file("drive/Out/Cegid/COMPTAGE.TXT");
        EXPECT_TRUE(!fs::exists(cegid) || readFile(cegid).empty());
        delete window.data();
    }
}

TEST_F(ZephAcquisition, DisabledActionRunsNoAcquisition)
{
    writeFile(dir.file("detector.txt"), "port=COM3\n");
    writeFile(dir.file("intr.txt"), "result 0\n");
    auto* w = Start(TDataRetrieveMode::sdmInterrog);
    w->AcZiv->setEnabled(false);
    w->ExecuteAcZiv(0);
    w->AcZivExecute();
    EXPECT_FALSE(fs::exists(dir.file("detector.rec")));
    EXPECT_TRUE(w->Calls.empty());
}

TEST_F(ZephAcquisition, OutsideDownloaderThatCannotStartShowsTheCommand)
{
    writeFile(dir.file("detector.txt"), "port=COM3\n");
    auto* w = Start(TDataRetrieveMode::sdmInterrog);
    w->DosModule = true;
    w->CloseConsole = false;
    w->DownloaderPath = dir.file("prog/VID-VM4.EXE");
    w->AcZiv->trigger();
    ASSERT_EQ(w->Errors.size(), 1u);
    // The command as it would have run: the program, a blank and its arguments.
    EXPECT_EQ(w->Errors[0].rfind("Can't execute " + w->DownloaderPath + " -R:D:\\Counts -M:001 -O:ESC -P:0x03f8: ", 0),
              0u)
        << w->Errors[0];
    EXPECT_TRUE(w->NewFiles().empty());
    EXPECT_EQ(w->Vm4Buffer().Count, 0);
}

TEST_F(ZephAcquisition, OutsideDownloaderGetsWholeArgumentsAndTheLatestDayFileIsTaken)
{
    writeFile(dir.file("detector.txt"), "port=COM3\n");
    // A data folder whose name holds " -": the folder stays one argument, as it lies here.
    const std::string folder = dir.file("drive/Counts -Shop 2");
    fs::create_directories(folder);
    writeFile(folder + "/261209.ziv", "#TVM4\r\n");
    writeFile(folder + "/261210.ZIV", "#TVM4\r\n");
    writeFile(folder + "/notes.ziv", "");
    const std::string program = InstallDownloader();
    auto* w = Start(TDataRetrieveMode::sdmInterrog);
    w->FolderZiv = "D:\\Counts -Shop 2";
    w->DosModule = true;
    w->CloseConsole = true;
    w->AcZiv->trigger();
    EXPECT_TRUE(w->Errors.empty());
    // The batch file is still written, for reference.
    EXPECT_EQ(readFile(dir.file("prog/VIDAGE.BAT")),
              "@ECHO OFF\r\n" + program + " -R:D:\\Counts -Shop 2 -M:001 -O:ESC -P:0x03f8\r\n@CLS\r\n");
    EXPECT_EQ(readFile(dir.file("tool.rec")),
              "VID-VM4.EXE\t-R:" + folder + "\t-M:001\t-O:ESC\t-P:0x03f8\tcwd=" + dir.str() + "\n");
    // The newest day file, found as the day navigation finds it (its name as on disk).
    EXPECT_EQ(w->NewFiles(), std::vector<std::string>{"D:\\Counts -Shop 2\\261210.ZIV"});
    EXPECT_FALSE(fs::exists(dir.file("zephlog.txt")));

    // A failing exit code is logged; the day file is still taken.
    writeFile(program + ".exit", "3\n");
    w->AcZiv->trigger();
    EXPECT_NE(readFile(dir.file("zephlog.txt")).find(dir.file("prog/VIDAGE.BAT") + " ended with exit code 3"),
              std::string::npos);
    EXPECT_EQ(w->NewFiles().size(), 1u);
}

TEST_F(ZephAcquisition, AHungDownloaderIsStoppedAtTheLimitWhileTheWindowLivesOn)
{
    writeFile(dir.file("detector.txt"), "port=COM3\n");
    writeFile(counts("261210.ziv"), "#TVM4\r\n");
    const std::string program = InstallDownloader();
    writeFile(program + ".sleep", "60000\n");
    auto* w = Start(TDataRetrieveMode::sdmInterrog, std::chrono::milliseconds(1500));
    w->DosModule = true;
    w->CloseConsole = false;
    // Events of the window keep coming while it waits; one asks for the acquisition again,
    // which does not start a second one.
    int ticks = 0;
    QTimer ticker(w);
    QObject::connect(&ticker, &QTimer::timeout, w, [&] {
        if (++ticks == 1)
            w->AcZiv->trigger();
    });
    ticker.start(20);
    w->AcZiv->trigger();
    ticker.stop();
    EXPECT_GT(ticks, 1);
    EXPECT_EQ(std::count(w->Calls.begin(), w->Calls.end(), "UpdateView"), 1);
    const std::string failure = program + " -R:D:\\Counts -M:001 -O:ESC -P:0x03f8 did not end within 1500 ms and "
                                          "was stopped.";
    EXPECT_EQ(w->Errors, std::vector<std::string>{failure});
    EXPECT_NE(readFile(dir.file("zephlog.txt")).find(failure), std::string::npos);
    const std::string calls = readFile(dir.file("tool.rec"));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1);
    // No day file is taken from a read-out that never ended.
    EXPECT_TRUE(w->NewFiles().empty());
}

TEST_F(ZephAcquisition, ADownloadAnotherProgramAsksForDuringARunFollowsIt)
{
    writeFile(dir.file("detector.txt"), "port=COM3\n");
    const std::string program = InstallDownloader();
    writeFile(program + ".sleep", "300\n");
    auto* w = Start(TDataRetrieveMode::sdmInterrog);
    w->DosModule = true;
    w->CloseConsole = false;
    // The box program's read may end after the running acquisition read the box: the
    // request is kept and answered once that acquisition ends, not dropped.
    bool posted = false;
    QTimer::singleShot(50, w, [&] {
        posted = PostClassMessage(ZephWindowClass, SuiteMessages().Ze_Download, 0, 0);
    });
    w->AcZiv->trigger();
    ASSERT_TRUE(posted);
    auto calls = [&] {
        const std::string rec = fs::exists(dir.file("tool.rec")) ? readFile(dir.file("tool.rec")) : std::string();
        return std::count(rec.begin(), rec.end(), '\n');
    };
    EXPECT_EQ(calls(), 1);
    for (int i = 0; i < 300 && calls() < 2; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(calls(), 2);
    EXPECT_EQ(std::count(w->Calls.begin(), w->Calls.end(), "UpdateView"), 2);
}

TEST_F(ZephAcquisition, ExitWhileTheDownloaderRunsStopsItAndClosesAfterTheAcquisition)
{
    writeFile(dir.file("detector.txt"), "port=COM3\n");
    const std::string program = InstallDownloader();
    writeFile(program + ".sleep", "60000\n");
    auto* w = Start(TDataRetrieveMode::sdmInterrog);
    w->DosModule = true;
    w->CloseConsole = false;
    w->ShopName = "Saved at the close";
    QTimer::singleShot(50, w, [w] { w->AcExit->trigger(); });
    w->AcZiv->trigger();
    // The acquisition ended (the window is still there), then the close runs.
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(w->Errors.empty());
    EXPECT_NE(readFile(dir.file("zephlog.txt")).find(" was stopped: the program is closing."), std::string::npos);
    ExpectClosedWithSettingsSaved();
}

TEST_F(ZephAcquisition, EndOfSessionClosesAnOpenErrorBoxThenTheWindow)
{
    writeFile(dir.file("detector.txt"), "port=COM3\n");
    auto* w = Start(TDataRetrieveMode::sdmInterrog);
    w->DosModule = true;
    w->CloseConsole = false;
    w->DownloaderPath = dir.file("prog/missing.exe");
    w->RealDialogs = true;
    // The error box of the failed start waits for someone to read it; the session ends.
    QTimer::singleShot(100, w, [w] { w->CloseWhenIdle(); });
    w->AcZiv->trigger();
    ASSERT_EQ(w->Errors.size(), 1u);
    for (int i = 0; i < 100 && !window.isNull(); ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(window.isNull());
}

TEST_F(ZephAcquisition, EndOfSessionClosesTheReadOutLogLeftOpenAndKeepsWhatWasRead)
{
    writeFile(dir.file("detector.txt"), "port=COM3\n");
    writeFile(dir.file("intr.txt"), "vm4 11/12/2026 10:00 5 4 0 0\nresult 0\n");
    auto* w = Start(TDataRetrieveMode::sdmInterrog);
    // The read-out's log stays open for the user; the session ends once the day is saved.
    w->CloseConsole = false;
    w->ShopName = "Saved at the close";
    bool signalled = false, closedByHand = false;
    int ticks = 0;
    QTimer watch; // not the window's: the window goes away in this test
    QObject::connect(&watch, &QTimer::timeout, w, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (!signalled && fs::exists(counts("261211.ziv"))) {
            signalled = true;
            w->CloseWhenIdle();
        } else if (++ticks > 250) {
            // Nobody else would close it: the test ends instead of waiting for ever.
            closedByHand = true;
            dialog->done(0);
        }
    });
    watch.start(20);
    w->AcZiv->trigger();
    watch.stop();
    EXPECT_TRUE(signalled);
    EXPECT_FALSE(closedByHand);
    ASSERT_EQ(w->NewFiles().size(), 1u);
    EXPECT_EQ(BaseNameOf(w->NewFiles()[0]), "261211.ziv");
    ExpectClosedWithSettingsSaved();
}

// ---- Folder mode ----

// A day file of 11/12/2026 with a "#" header for Mode and the given data lines.
std::string DayFileText(std::uint32_t Mode, const std::vector<std::string>& Lines)
{
    TZivConfig cfg;
    SetDoorOneConfig(cfg, "VM4");
    cfg.Mode = Mode;
    std::string text = cfg.GetHeaderText();
    for (const std::string& l : Lines)
        text += l + "\r\n";
    return text;
}

TEST_F(ZephAcquisition, DeliveredFileWithHalvedChannelsFillsTheBuffer)
{
    // Channels 1 and 3 halved; channel 5 is in the file but never reaches the buffer.
    const std::uint32_t mode = 7u | (1u << 12) | (1u << 14);
    writeFile(counts("261211.ziv"), DayFileText(mode, {"001\t11/12/2026\t00:00\t1\t2\t3\t4\t5",
                                                      "001\t11/12/2026\t10:30\t6\t7\t8\t9\t10",
                                                      "001\t11/12/2026\t23:45\t11\t12\t13\t14\t15"}));
    auto* w = Start(TDataRetrieveMode::sdmFiles);
    w->ZivConfig.Mode = 61447;
    bool cont = true;
    EXPECT_TRUE(w->ProcessDeliveredFile(JoinPath("D:\\Counts", "261211.ziv"), "", cont));
    EXPECT_TRUE(cont);
    const TVm4DownloadBuffer& b = w->Vm4Buffer();
    ASSERT_EQ(b.Count, 3);
    const int expected[3][10] = {{0, 0, 11, 12, 2026, 2, 2, 6, 4, 0},
                                 {30, 10, 11, 12, 2026, 12, 7, 16, 9, 0},
                                 {45, 23, 11, 12, 2026, 22, 12, 26, 14, 1}};
    for (int i = 0; i < 3; ++i) {
        const TVm4CountRecord& r = b.Records[i];
        const int got[10] = {r.Minute, r.Hour, r.Day, r.Month, r.Year, r.Counts[0], r.Counts[1], r.Counts[2],
                             r.Counts[3], r.Flags};
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(got[k], expected[i][k]) << "record " << i << " field " << k;
    }
    // The window's own configuration came back.
    EXPECT_EQ(w->ZivConfig.Mode, 61447u);
}

TEST_F(ZephAcquisition, DeliveredFileOfAFullDayFlagsOnlyTheLastSlot)
{
    std::vector<std::string> lines;
    for (int s = 0; s < 96; ++s) {
        char t[8];
        std::snprintf(t, sizeof t, "%02d:%02d", s / 4, s % 4 * 15);
        lines.push_back(std::string("001\t11/12/2026\t") + t + "\t1\t1");
    }
    writeFile(counts("261211.ziv"), DayFileText(7, lines));
    auto* w = Start(TDataRetrieveMode::sdmFiles);
    bool cont = true;
    ASSERT_TRUE(w->ProcessDeliveredFile(JoinPath("D:\\Counts", "261211.ziv"), "", cont));
    ASSERT_EQ(w->Vm4Buffer().Count, 96);
    for (int i = 0; i < 96; ++i)
        EXPECT_EQ(w->Vm4Buffer().Records[i].Flags, i == 95 ? 1 : 0) << i;
}

TEST_F(ZephAcquisition, FolderModeExportsEachNewOrChangedFileOnce)
{
    writeFile(counts("261210.ziv"), DayFileText(7, {"001\t10/12/2026\t10:00\t3\t1"}));
    writeFile(counts("261211.ziv"), DayFileText(7, {"001\t11/12/2026\t11:00\t8\t6"}));
    auto* w = Start(TDataRetrieveMode::sdmFiles);
    w->OutputCEGID = true;
    w->OutputCEGIDDir = "C:\\Out\\Cegid";
    w->OutputAUBADE = true;

    w->AcZiv->trigger();
    EXPECT_EQ(w->DeliveredFileCount(), 2);
    // Taken from the last name backwards; each file's own records went to CEGID.
    const std::string cegid = "00001" "11122026" "11:00" "00008" "00006" "\r\n"
                              "00001" "10122026" "10:00" "00003" "00001" "\r\n";
    EXPECT_EQ(readFile(dir.file("drive/Out/Cegid/COMPTAGE.TXT")), cegid);
    // AUBADE hands on each file's data lines under its own name, beside the data folder.
    EXPECT_EQ(readFile(dir.file("drive/Aubade/261211.ziv")), "001\t11/12/2026\t11:00\t8\t6\r\n");
    EXPECT_EQ(readFile(dir.file("drive/Aubade/261210.ziv")), "001\t10/12/2026\t10:00\t3\t1\r\n");
    EXPECT_TRUE(fs::exists(counts("zephlist.dst")));

    // Nothing new: nothing taken.
    fs::remove(dir.file("drive/Aubade/261210.ziv"));
    w->AcZiv->trigger();
    EXPECT_EQ(w->DeliveredFileCount(), 0);
    EXPECT_FALSE(fs::exists(dir.file("drive/Aubade/261210.ziv")));

    // One file changed: only it is taken again.
    writeFile(counts("261210.ziv"), DayFileText(7, {"001\t10/12/2026\t10:00\t3\t1", "001\t10/12/2026\t10:15\t2\t2"}));
    w->AcZiv->trigger();
    EXPECT_EQ(w->DeliveredFileCount(), 1);
    EXPECT_EQ(readFile(dir.file("drive/Aubade/261210.ziv")),
              "001\t10/12/2026\t10:00\t3\t1\r\n001\t10/12/2026\t10:15\t2\t2\r\n");
    EXPECT_EQ(w->NewFiles(), std::vector<std::string>{JoinPath("D:\\Counts", "261210.ziv")});
}

TEST_F(ZephAcquisition, FolderModeTakesAtMost64FilesARun)
{
    for (int i = 0; i < 70; ++i) {
        char name[16];
        const TDateTime d = EncodeDate(2026, 1, 1) + i;
        int y, m, dd;
        DecodeDate(d, y, m, dd);
        std::snprintf(name, sizeof name, "%02d%02d%02d.ziv", y % 100, m, dd);
        writeFile(counts(name), DayFileText(7, {}));
    }
    auto* w = Start(TDataRetrieveMode::sdmFiles);
    w->OutputAUBADE = true;
    w->AcZiv->trigger();
    EXPECT_EQ(w->DeliveredFileCount(), 64);
    // Backwards from the last name: the six oldest days wait for the next run.
    EXPECT_TRUE(fs::exists(dir.file("drive/Aubade/260311.ziv")));
    EXPECT_TRUE(fs::exists(dir.file("drive/Aubade/260107.ziv")));
    EXPECT_FALSE(fs::exists(dir.file("drive/Aubade/260106.ziv")));
    w->AcZiv->trigger();
    EXPECT_EQ(w->DeliveredFileCount(), 6);
    EXPECT_TRUE(fs::exists(dir.file("drive/Aubade/260101.ziv")));
    w->AcZiv->trigger();
    EXPECT_EQ(w->DeliveredFileCount(), 0);
}

TEST_F(ZephAcquisition, FolderModeWithoutItsFolderSaysSoAndWritesNothing)
{
    auto* w = Start(TDataRetrieveMode::sdmFiles);
    w->FolderZiv = "D:\\Missing";
    w->OutputAUBADE = true;
    w->AcZiv->trigger();
    EXPECT_FALSE(w->StatusText().empty());
    EXPECT_EQ(w->DeliveredFileCount(), 0);
    EXPECT_FALSE(fs::exists(dir.file("drive/Missing")));
    EXPECT_FALSE(fs::exists(dir.file("drive/Aubade")));
}

TEST_F(ZephAcquisition, DeliveredFileReachesTheOtherWritersWhenOneHasNoFolder)
{
    writeFile(counts("261211.ziv"), DayFileText(7, {"001\t11/12/2026\t11:00\t8\t6"}));
    auto* w = Start(TDataRetrieveMode::sdmFiles);
    w->OutputCEGID = true;
    w->OutputCEGIDDir = ""; // no folder: CEGID alone does not run
    w->OutputAUBADE = true;
    w->AcZiv->trigger();
    EXPECT_EQ(w->DeliveredFileCount(), 1);
    EXPECT_TRUE(fs::exists(dir.file("drive/Aubade/261211.ziv")));
    EXPECT_EQ(w->ZivConfig.Mode, 7u);
    const std::string log = readFile(dir.file("zephlog.txt"));
    EXPECT_NE(log.find("Output folder not set: OutputCEGIDDir. Outputs that did not get this read-out: CEGID."),
              std::string::npos)
        << log;
    // Started by hand: the user is told, not only the log.
    ASSERT_EQ(w->Errors.size(), 1u);
    EXPECT_EQ(w->Errors[0], "Output folder not set: OutputCEGIDDir. Outputs that did not get this read-out: CEGID.");
    // Taken once: the next scan finds nothing new.
    fs::remove_all(dir.file("drive/Aubade"));
    w->AcZiv->trigger();
    EXPECT_FALSE(fs::exists(dir.file("drive/Aubade/261211.ziv")));
}

// ---- Dispatch ----

TEST_F(ZephAcquisition, DispatchRunsOnlyEnabledWritersAndOnlyDayWritersForOtherDevices)
{
    writeFile(counts("261211.ziv"), DayFileText(7, {"001\t11/12/2026\t11:00\t8\t6"}));
    struct Case {
        const char* type;
        bool cegid;
    } cases[] = {{"VM4", true}, {"ZIV01", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        fs::remove_all(dir.file("drive/Out"));
        fs::remove_all(dir.file("drive/Aubade"));
        auto* w = Start(TDataRetrieveMode::sdmFiles);
        SetDoorOneConfig(w->ZivConfig, c.type);
        // Channel 4: door 2's entries, wired as the alarm input.
        w->ZivConfig.Column(4) = {true, false, 2, 0, ""};
        w->ZivConfig.Door(2).Enabled = true;
        w->NewFiles() = {JoinPath("D:\\Counts", "261211.ziv")};
        TVm4DownloadBuffer& b = w->Vm4Buffer();
        b.Count = 2;
        b.Records[0] = {0, 7, 11, 12, 2026, {1, 1, 0, 1}, 0}; // before the opening
        b.Records[1] = {0, 11, 11, 12, 2026, {8, 6, 0, 5}, 0};
        w->OutputCEGID = true;
        w->OutputCEGIDDir = "C:\\Out\\Cegid";
        w->OutputLSIL = false;
        w->OutputLSILDir = "C:\\Out\\Lsil";
        w->OutputAUBADE = true;
        w->AlarmUse4 = true;
        w->ExportOutputs(false);
        EXPECT_EQ(fs::exists(dir.file("drive/Out/Cegid/COMPTAGE.TXT")), c.cegid);
        if (c.cegid) {
            // Only the quarter hour inside the opening hours, and no alarm counts on door 2.
            EXPECT_EQ(readFile(dir.file("drive/Out/Cegid/COMPTAGE.TXT")),
                      "00001" "11122026" "11:00" "00008" "00006" "\r\n"
                      "00002" "11122026" "11:00" "00000" "00000" "\r\n");
        }
        EXPECT_FALSE(fs::exists(dir.file("drive/Out/Lsil")));
        EXPECT_TRUE(fs::exists(dir.file("drive/Aubade/261211.ziv")));
        EXPECT_EQ(std::count(w->Calls.begin(), w->Calls.end(), "ProcessAlarms"), c.cegid ? 1 : 0);
        // The dispatch works on a copy: channel 4 stays in the window's buffer for the alarms.
        EXPECT_EQ(b.Records[1].Counts[3], 5);
        EXPECT_EQ(b.Count, 2);
        delete window.data();
    }
}

// LSIL's record of the quarters it has added lies in the suite's own folder: the receiving
// system's folder holds only the file it reads.
TEST_F(ZephAcquisition, LsilKeepsItsRecordOfQuartersOutOfTheReceivingSystemsFolder)
{
    auto* w = Start(TDataRetrieveMode::sdmFiles);
    TVm4DownloadBuffer& b = w->Vm4Buffer();
    b.Count = 1;
    b.Records[0] = {15, 13, 11, 12, 2026, {8, 6, 0, 0}, 0};
    w->OutputLSIL = true;
    w->OutputLSILDir = "C:\\Out\\Lsil";
    w->ExportOutputs(false);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.file("drive/Out/Lsil")))
        names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].substr(names[0].size() - 12), ".traffic.csv");
    EXPECT_TRUE(fs::is_regular_file(dir.file("drive/Comptage/LSIL/" + names[0] + ".quarters")));
}

TEST_F(ZephAcquisition, WritersThatFailAreLoggedWithTheirReasonAndTheDispatchGoesOn)
{
    writeFile(counts("261211.ziv"), DayFileText(7, {"001\t11/12/2026\t11:00\t8\t6"}));
    // A folder where BRICKSTREAM's file should be.
    fs::create_directories(dir.file("drive/Out/Brk/BRK.PCNT.261211.dat"));
    auto* w = Start(TDataRetrieveMode::sdmFiles);
    w->OutputLSIL = true;
    w->OutputLSILDir = "C:\\Out\\Lsil";
    w->OutputLSILCode = "../../ESCAPED";
    w->OutputREYMARK = true;
    w->OutputReymarkDir = "C:\\Out\\Reymark";
    w->OutputReymarkBrand = "../../ESCAPED";
    w->OutputBRICKSTREAM = true;
    w->OutputBrickstreamDir = "C:\\Out\\Brk";
    w->OutputWINPARF = true;
    w->OutputWINPARFDir = "C:\\Out\\WinParf";
    w->OutputWINPARFMemn = "../x";
    w->OutputAUBADE = true;
    w->AcZiv->trigger();

    // Each named with its reason at the end of the dispatch, in the log and, the read being
    // started by hand, in the dialog.
    const std::string log = readFile(dir.file("zephlog.txt"));
    ASSERT_EQ(w->Errors.size(), 1u);
    for (const std::string& line :
         {std::string("Cc or code not allowed in a file name: \"IN../../ESCA.0000000000000000.20261211.traffic.csv\". "
                      "Outputs that did not get this read-out: LSIL."),
          std::string("Brand not allowed in a file name: \"../../ESCAPED\". Outputs that did not get this read-out: "
                      "REYMARK."),
          std::string("BRK.PCNT.261211.dat"), std::string("Outputs that did not get this read-out: BRICKSTREAM."),
          std::string("Shop code not allowed in a file name: \"../x\". Outputs that did not get this read-out: "
                      "WINPARF.")}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        EXPECT_NE(w->Errors[0].find(line), std::string::npos) << line << "\n" << w->Errors[0];
    }
    // The writers after them still ran; nothing was written outside the output folders.
    EXPECT_TRUE(fs::exists(dir.file("drive/Aubade/261211.ziv")));
    for (const auto& entry : fs::recursive_directory_iterator(dir.file("drive/Out")))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    EXPECT_FALSE(fs::exists(dir.file("drive/ESCAPED_RPTC_344.txt")));
    EXPECT_FALSE(fs::exists(dir.file("ESCAPED_RPTC_344.txt")));
}

TEST_F(ZephAcquisition, AWriterWhoseFolderCannotBeMadeFailsAloneAndTheOthersAndTheAlarmsGetTheReadOut)
{
    writeFile(counts("261211.ziv"), DayFileText(7, {"001\t11/12/2026\t13:30\t8\t6"}));
    // A file stands where LSIL's folder should be; WINPARF was pointed at the same place.
    fs::create_directories(dir.file("drive/Out"));
    writeFile(dir.file("drive/Out/LSIL"), "not a folder");
    auto* w = Start(TDataRetrieveMode::sdmFiles);
    w->NewFiles() = {JoinPath("D:\\Counts", "261211.ziv")};
    TVm4DownloadBuffer& b = w->Vm4Buffer();
    b.Count = 1;
    b.Records[0] = {30, 13, 11, 12, 2026, {8, 6, 0, 1}, 0}; // 13:30, an alarm on channel 4
    w->AlarmUse4 = true;
    w->RealAlarms = true;
    w->OutputEASY = true;
    w->OutputEASYDir = "C:\\Out\\Easy";
    w->OutputLSIL = true;
    w->OutputLSILDir = "C:\\Out\\LSIL";
    w->OutputGenerix = true;
    w->OutputGenerixDir = "C:\\Out\\Generix";
    w->OutputREYMARK = true;
    w->OutputReymarkDir = "C:\\Out\\Reymark";
    w->OutputBRICKSTREAM = true;
    w->OutputBrickstreamDir = "C:\\Out\\Brk";
    w->OutputWINPARF = true;
    w->OutputWINPARFDir = "C:\\out\\lsil\\";
    w->OutputAUBADE = true;
    w->OutputVCS = true;
    w->ExportOutputs(false);

    // Before it and after it, every writer got the read-out, and so did the alarm file.
    for (const char* f : {"drive/Out/Easy/COMPTAGE.TXT", "drive/Out/Generix/12110000.zul",
                          "drive/Out/Reymark/RM_RPTC_344.txt", "drive/Out/Brk/BRK.PCNT.261211.dat",
                          "drive/Aubade/261211.ziv", "drive/Comptage/VCS/VELKOR_VCS.DAT"})
        EXPECT_TRUE(fs::is_regular_file(dir.file(f))) << f;
    std::vector<std::string> alarms;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        if (e.path().extension() == ".alr")
            alarms.push_back(readFile(e.path().string()));
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_NE(alarms[0].find("11/12/2026 13:30"), std::string::npos) << alarms[0];
    // What stands in the way is left alone; the log names it and both outputs it cost.
    EXPECT_EQ(readFile(dir.file("drive/Out/LSIL")), "not a folder");
    const std::string log = readFile(dir.file("zephlog.txt"));
    EXPECT_NE(log.find("Can not create directory C:\\Out\\LSIL: The file C:\\Out\\LSIL stands where a folder is "
                       "needed. Outputs that did not get this read-out: LSIL, WINPARF."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("cannot find the path"), std::string::npos) << log;
}

// ---- Relays ----

TEST_F(ZephAcquisition, RelayMovesStagedVcsLinesIntoTheOutsideFolder)
{
    auto* w = Start(TDataRetrieveMode::sdmInterrog);
    w->OutputVCS = true;
    w->OutputVCSDir = "C:\\Vcs\\In";
    fs::create_directories(dir.file("drive/Comptage/VCS"));
    const std::string line = "1\t11/12/2026\t10:00\t5\t4\t0\r\n";
    writeFile(dir.file("drive/Comptage/VCS/VELKOR_VCS.DAT"), line);
    w->RelayOutputs();
    EXPECT_EQ(readFile(dir.file("drive/Vcs/In/VELKOR_VCS.DAT")), line);
    EXPECT_FALSE(fs::exists(dir.file("drive/Comptage/VCS/VELKOR_VCS.DAT")));
    // Relayed once: the same quarter hour staged again is not relayed twice.
    writeFile(dir.file("drive/Comptage/VCS/VELKOR_VCS.DAT"), line);
    fs::remove(dir.file("drive/Vcs/In/VELKOR_VCS.DAT"));
    w->RelayOutputs();
    EXPECT_FALSE(fs::exists(dir.file("drive/Vcs/In/VELKOR_VCS.DAT")));
}

TEST_F(ZephAcquisition, ARelayWhoseFolderCannotBeMadeLeavesTheOtherRelayToRun)
{
    auto* w = Start(TDataRetrieveMode::sdmInterrog);
    fs::create_directories(dir.file("drive/Vcs"));
    writeFile(dir.file("drive/Vcs/In"), "not a folder");
    w->OutputVCS = true;
    w->OutputVCSDir = "C:\\Vcs\\In";
    w->OutputCYLANDE = true;
    w->OutputCYLANDEDir = "C:\\Cyl\\In";
    fs::create_directories(dir.file("drive/Comptage/VCS"));
    writeFile(dir.file("drive/Comptage/VCS/VELKOR_VCS.DAT"), "1\t11/12/2026\t10:00\t5\t4\t0\r\n");
    EXPECT_NO_THROW(w->RelayOutputs());
    EXPECT_TRUE(fs::is_directory(dir.file("drive/Cyl/In")));
    // The staged VCS lines wait for the next relay.
    EXPECT_TRUE(fs::exists(dir.file("drive/Comptage/VCS/VELKOR_VCS.DAT")));
    const std::string log = readFile(dir.file("zephlog.txt"));
    EXPECT_NE(log.find("Can not create directory C:\\Vcs\\In: The file C:\\Vcs\\In stands where a folder is needed. "
                       "The VCS data stay staged for the next relay."),
              std::string::npos)
        << log;
}

TEST_F(ZephAcquisition, StubsAreCopiedOnlyWhereTheyBelong)
{
    auto* w = Start(TDataRetrieveMode::sdmFiles);
    fs::create_directories(dir.file("drive/Pgi"));
    writeFile(dir.file("prog/stub_velkor.exe"), "new stub");
    // No target yet: nothing copied.
    w->DeployCegidPgiStub("C:\\Pgi");
    EXPECT_FALSE(fs::exists(dir.file("drive/Pgi/velkor_cegidpgi.exe")));
    writeFile(dir.file("drive/Pgi/velkor_cegidpgi.exe"), "old");
    ::chmod(dir.file("drive/Pgi/velkor_cegidpgi.exe").c_str(), 0444);
    w->DeployCegidPgiStub("C:\\Pgi");
    EXPECT_EQ(readFile(dir.file("drive/Pgi/velkor_cegidpgi.exe")), "new stub");

    writeFile(dir.file("prog/zeph_downloader.exe"), "downloader v2");
    w->DeployDownloaderStub("C:\\Pgi", "velkor_vcs.exe");
    EXPECT_EQ(readFile(dir.file("drive/Pgi/velkor_vcs.exe")), "downloader v2");
    writeFile(dir.file("drive/Pgi/velkor_cylande.exe"), "v1");
    w->DeployDownloaderStub("C:\\Pgi", "velkor_cylande.exe");
    EXPECT_EQ(readFile(dir.file("drive/Pgi/velkor_cylande.exe")), "v1");
}

// ---- Forwarding of pending edits ----

TEST_F(ZephAcquisition, EditsPendingWhenTheSessionEndsDuringAnAcquisitionAreForwardedByTheClose)
{
    auto* w = Start(TDataRetrieveMode::sdmFiles);
    w->AutoUpdateTOVI = true;
    w->CRMode = TCRMode::crInternal;
    w->ShopName = "Saved at the close";
    w->FifLocalFile()->ClearModified();
    w->FifLocalFile()->SetHours(EncodeDate(2026, 12, 10), 9.0 / 24, 18.0 / 24);
    w->CrLocalFile()->AddValues(EncodeDate(2026, 12, 10), 19, 12, 345.5, 20, false);
    {
        // The session ends while an acquisition runs; it goes on to forward its data.
        TAcqScreen::TWorkScope work(*w);
        w->CloseWhenIdle();
        w->ForwardNewData(std::string(), true);
        // The tools would be given up at once: nothing is written out for them yet.
        EXPECT_TRUE(w->Tools.empty());
        EXPECT_TRUE(w->FifLocalFile()->Modified);
        EXPECT_TRUE(w->CrLocalFile()->Modified);
        EXPECT_FALSE(fs::exists(dir.file("drive/Filters/261211.fif")));
        EXPECT_FALSE(fs::exists(dir.file("drive/Caisse/261211.txt")));
    }
    // The close forwards them.
    ExpectClosedWithSettingsSaved();
    EXPECT_TRUE(fs::exists(dir.file("drive/Filters/261211.fif")));
    EXPECT_TRUE(fs::exists(dir.file("drive/Caisse/261211.txt")));
}

TEST_F(ZephAcquisition, ForwardingAppendsPendingFilterAndCashRegisterEdits)
{
    struct Case {
        const char* name;
        bool automatic;
        TCRMode crMode;
        bool fifSecondCopy;
        bool crFiles;
        double expectedFrom; // hours of the edited filter day afterwards
    } cases[] = {
        {"after an acquisition", true, TCRMode::crInternal, true, true, 8.0 / 24},
        {"saved by the user", false, TCRMode::crInternal, true, true, 9.0 / 24},
        {"outside cash register", true, TCRMode::crExternal, true, false, 8.0 / 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.file("drive/Copy"));
        fs::create_directories(dir.file("drive/Copy"));
        for (const char* f :
             {"drive/Filters/261211.fif", "drive/Caisse/261211.txt", "prog/ZEPH.FIF", "prog/ZEPHCR.TXT"})
            fs::remove(dir.file(f));
        auto* w = Start(TDataRetrieveMode::sdmFiles);
        w->AutoUpdateTOVI = true;
        w->Ziv2ndCopy = true;
        w->Ziv2ndCopyDir = "D:\\Copy";
        w->CRMode = c.crMode;
        w->FifLocalFile()->ClearModified();
        w->FifLocalFile()->Modified = false;
        w->FifLocalFile()->SetHours(EncodeDate(2026, 12, 10), 9.0 / 24, 18.0 / 24);
        w->CrLocalFile()->AddValues(EncodeDate(2026, 12, 10), 19, 12, 345.5, 20, false);

        w->ForwardNewData(std::string(), c.automatic);

        const TFifRecord* day = w->FifLocalFile()->FindByDate(EncodeDate(2026, 12, 10));
        ASSERT_NE(day, nullptr);
        EXPECT_NEAR(day->FromTime, c.expectedFrom, 1e-9);
        EXPECT_TRUE(fs::exists(dir.file("drive/Filters/261211.fif")));
        EXPECT_EQ(fs::exists(dir.file("drive/Copy/261211.fif")), c.fifSecondCopy);
        EXPECT_EQ(fs::exists(dir.file("drive/Caisse/261211.txt")), c.crFiles);
        EXPECT_EQ(fs::exists(dir.file("drive/Copy/261211.txt")), c.crFiles);
        // Both local stores were saved.
        EXPECT_FALSE(w->FifLocalFile()->Modified);
        EXPECT_FALSE(w->CrLocalFile()->Modified);
        std::vector<std::string> tools;
        for (const std::string& t : w->Tools)
            tools.push_back(t.substr(0, t.find(' ')));
        std::vector<std::string> expected = {"tvfif.exe"};
        if (c.crFiles)
            expected.push_back("tvcss.exe");
        expected.push_back("tvupd.exe");
        EXPECT_EQ(tools, expected);
        delete window.data();
    }
}

} // namespace

// ---- One export run per folder scan ----

TEST_F(ZephAcquisition, FolderScanWritesSharedFilesAtItsEndAndLogsWhatCannotBeWritten)
{
    writeFile(counts("261209.ziv"),
              DayFileText(7, {"001\t09/12/2026\t10:00\t3\t1", "001\t09/12/2026\t10:15\t1\t1"}));
    writeFile(counts("261210.ziv"),
              DayFileText(7, {"001\t10/12/2026\t10:00\t4\t2", "001\t10/12/2026\t10:15\t1\t1"}));
    auto* w = Start(TDataRetrieveMode::sdmFiles);
    w->OutputVCS = true;
    w->OutputCEGID = true;
    w->OutputCEGIDDir = "C:\\Out\\Cegid";
    // CEGID's folder takes no new file, root's included: its file cannot be written.
    fs::create_directories(dir.file("drive/Out/Cegid"));
    testutil::ReadOnlyFolder readOnly(dir.file("drive/Out/Cegid"));
    if (!readOnly.Made())
        GTEST_SKIP() << "a read-only folder needs a bind mount, which this account may not make";

    w->AcZiv->trigger();
    EXPECT_EQ(w->DeliveredFileCount(), 2);
    // The staging file gathered both files of the scan (the last quarter hour of each is
    // flagged and not staged).
    EXPECT_EQ(readFile(dir.file("drive/Comptage/VCS/VELKOR_VCS.DAT")), "1\t10/12/2026\t10:00\t4\t2\t0\r\n"
                                                                       "1\t09/12/2026\t10:00\t3\t1\t0\r\n");
    EXPECT_TRUE(testutil::folderNames(dir.file("drive/Out/Cegid")).empty());
    // Named as any writer's failure: in the log and, by hand, in the dialog.
    const std::string said = "Cannot create file \"C:\\Out\\Cegid\\COMPTAGE.TXT\".";
    const std::string log = readFile(dir.file("zephlog.txt"));
    const std::size_t at = log.find(said);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("Outputs that did not get this read-out: CEGID.", at), std::string::npos) << log;
    ASSERT_EQ(w->Errors.size(), 1u);
    EXPECT_NE(w->Errors[0].find(said), std::string::npos) << w->Errors[0];
    w->Errors.clear();
    // As with any writer that fails, the files count as taken.
    w->AcZiv->trigger();
    EXPECT_EQ(w->DeliveredFileCount(), 0);
}
