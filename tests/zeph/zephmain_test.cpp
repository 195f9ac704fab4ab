// The zeph main window offscreen: the start-up from a registry prepared by the test, the
// hooks of the later views called in their order, the detection reports, closing that saves
// the settings and survives a failing step, the tray presentations with and without a tray,
// tray mode, the tray's events, the shell's restart, and the suite messages it handles.
#include "zephmain.h"
#include "zephmsgs.h"

#include "Comserv.h"
#include "qtapp.h"
#include "registry.h"
#include "testutil.h"
#include "zephshop.h"
#include "winmsg.h"
#include "ziv_savefile.h"
#include "advantage.h"
#include "clock.h"
#include "easy.h"
#include "export_ace.h"
#include "export_alveon.h"
#include "export_cegid.h"
#include "export_cegidpgi.h"
#include "export_cylande.h"
#include "export_vcs.h"
#include "export_winparf.h"
#include "ipsoft.h"
#include "lsil.h"

#include <QAction>
#include <QLabel>
#include <QTimer>
#include <QCoreApplication>
#include <QPointer>
#include <QProgressBar>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testutil::TempDir;

namespace {

using zephtest::DayFile;

// Registry path under HKEY_LOCAL_MACHINE where the window keeps its settings. SetUp opens it for
// writing, and ReadSetting reopens it after a window is gone to check what was saved.
const std::string ZephKey = "\\SOFTWARE\\TARNWELL\\ZEPH";

// The window as it ships, with a shell that the test controls; the detection, the outside
// programs and the actions started from messages and the tray record their calls.
class TTestMainScreen : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;

    // The hooks run, in order. Hit appends a name before it may throw, so a failing step is still
    // the last entry.
    std::vector<std::string> Calls;
    // What ShellAddTrayIcon answers. False acts as a shell that refuses the icon.
    bool ShellAccepts = true;
    // Whether the fake shell holds the icon: set by an accepted add, cleared by a delete. A test
    // may clear it by hand to act as a shell that lost the icon.
    bool IconShown = false;
    // Counts every add request, accepted or not, so the restart test can tell whether the window
    // asked the shell again.
    int ShellAdds = 0;
    // Answer of DownloaderAvailable. It decides whether AcZiv is enabled and whether the first
    // acquisition runs at start.
    bool Downloader = false;
    // Answer of ParametersDialogOpen. While true, a right click on the tray icon opens no menu.
    bool DialogOpen = false;
    TStartupDetection Detection;
    // Name of the hook that throws, compared exactly with the name given to Hit. For
    // ReportChannelAlarms that name includes the alarm text. "ShowErrorDialog" makes the error box
    // itself fail.
    std::string ThrowIn;
    // Texts given to the error box, recorded before any throw.
    std::vector<std::string> Errors;

protected:
    // Counts the request first, then mirrors ShellAccepts both in IconShown and in the result.
    bool ShellAddTrayIcon(const TNotifyIconData&) override
    {
        ++ShellAdds;
        IconShown = ShellAccepts;
        return ShellAccepts;
    }
    // Recorded in Calls so the closing tests can check that the icon goes even when other closing
    // steps fail.
    void ShellDeleteTrayIcon() override
    {
        Calls.push_back("DeleteIcon");
        IconShown = false;
    }
    void PopupTrayMenu() override { Calls.push_back("Popup"); }
    void ShowErrorDialog(const std::string& Text) override
    {
        Errors.push_back(Text);
        if (ThrowIn == "ShowErrorDialog")
            throw std::runtime_error("the error box failed");
    }
    // Records the call, then throws when ThrowIn names it. This lets any step of start-up or
    // closing be made to fail.
    void Hit(const std::string& Name)
    {
        Calls.push_back(Name);
        if (ThrowIn == Name)
            throw std::runtime_error("failure in " + Name);
    }
    TStartupDetection DetectConcentrator() override
    {
        Hit("DetectConcentrator");
        return Detection;
    }
    void ReportNoResponse() override { Hit("ReportNoResponse"); }
    void ReportPowerBreakdown() override { Hit("ReportPowerBreakdown"); }
    // The alarm text is joined to the name, so a test compares which alarm was reported and not
    // only that one was.
    void ReportChannelAlarms(const std::string& Text) override { Hit("ReportChannelAlarms " + Text); }
    bool DownloaderAvailable() override
    {
        Hit("DownloaderAvailable");
        return Downloader;
    }
    void FindOutsideProgramFolders() override { Hit("FindOutsideProgramFolders"); }
    void AcZivExecute() override { Hit("AcZiv"); }
    void RelayOutputs() override { Hit("RelayOutputs"); }
    void AcOptionsExecute() override { Hit("AcOptions"); }
    bool ParametersDialogOpen() const override { return DialogOpen; }
};

// Each test gets a fresh temporary folder that stands in for the registry, the drives, the runtime
// folder and the working folder. Nothing a window writes outlives the test.
class ZephWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object must exist before any widget is built.
        testutil::EnsureQApplication();
        ::chmod(dir.str().c_str(), 0700);
        // The program folder must exist before it is handed to the window, as the remainders file
        // and the filter file are kept there.
        fs::create_directories(dir.file("prog"));
        // Qt checks that the runtime folder belongs to the user with mode 0700, hence the chmod
        // just above.
        env_.push_back(std::make_unique<testutil::ScopedEnv>("XDG_RUNTIME_DIR", dir.str()));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("ZIV_REGISTRY_ROOT", dir.file("registry")));
        // Drive paths map under drive/ with the letter dropped. For example, "D:\\Shop\\Counts"
        // becomes drive/Shop/Counts in the start-up test.
        env_.push_back(std::make_unique<testutil::ScopedEnv>("ZIV_DRIVE_ROOT", dir.file("drive")));
        // Relative paths, such as the application log zephlog.txt, land in the temporary folder.
        cwd_ = std::make_unique<testutil::ChangeDir>(dir.path());
        SetProgramFolderForTesting(dir.file("prog"));
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        // The second argument creates the key, since the registry folder starts empty.
        ASSERT_TRUE(reg.OpenKey(ZephKey, true));
        // Outside a box read-out unless a test says otherwise: no detection at start.
        reg.WriteString("DataRetrieveMode", "sdmFiles");
        // Zero keeps the first acquisition off. Tests that want it write 1 before Start.
        reg.WriteInteger("ZivItrStartup", 0);
    }
    // The window is deleted only while the QPointer still holds it. Windows that freed themselves
    // on exit have already nulled it.
    void TearDown() override
    {
        if (window)
            delete window.data();
        reg.CloseKey();
        cwd_.reset();
        SetProgramFolderForTesting(GetProgramFolder());
        // The environment is restored after the working folder, in the reverse of SetUp's order.
        env_.clear();
    }

    // The fixture's key is closed before the window is built. Before runs between construction and
    // FormCreate, so it can set the answers that FormCreate's hooks return.
    TTestMainScreen* Start(std::vector<std::string> Args = {}, std::function<void(TTestMainScreen&)> Before = {})
    {
        reg.CloseKey();
        // Kept in a QPointer, which turns null when the window deletes itself on closing.
        window = new TTestMainScreen(std::move(Args));
        if (Before)
            Before(*window);
        window->FormCreate();
        return window.data();
    }

    // A fresh read-only handle, usable after the window and its own registry objects are gone.
    std::string ReadSetting(const std::string& Name)
    {
        TRegistry r;
        r.SetRootKey(HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(r.OpenKey(ZephKey, false));
        return r.ReadString(Name);
    }

    // Several rounds of events and deferred deletes, since one round's handler can post more
    // events or schedule a delete that only a later round performs.
    static void Settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Declared first so it is destroyed last, after every member that points into it.
    TempDir dir;
    TRegistry reg;
    QPointer<TTestMainScreen> window;
    std::vector<std::unique_ptr<testutil::ScopedEnv>> env_;
    std::unique_ptr<testutil::ChangeDir> cwd_;
};

TEST_F(ZephWindow, StartUpReadsTheRegistryAndShowsTheLatestDay)
{
    reg.WriteString("ShopName", "Rue Haute");
    reg.WriteString("FolderZiv", "D:\\Shop\\Counts");
    reg.WriteInteger("V30", 1);
    reg.WriteInteger("RunMinimized", 0);
    // With Downloader set in Before, this makes FormCreate run AcZiv, seen last in the expected
    // call order below.
    reg.WriteInteger("ZivItrStartup", 1);
    fs::create_directories(dir.file("drive/Shop/Counts"));
    testutil::writeFile(dir.file("drive/Shop/Counts/261210.ZIV"), DayFile("10/12/2026", 4));
    testutil::writeFile(dir.file("drive/Shop/Counts/261211.ZIV"), DayFile("11/12/2026", 9));
    auto* w = Start({}, [](TTestMainScreen& s) { s.Downloader = true; });

    EXPECT_EQ(w->objectName().toStdString(), "ZEPHMainScreen");
    EXPECT_EQ(w->ShopName, "Rue Haute");
    EXPECT_EQ(w->ZivConfig.GetShopName(), "Rue Haute");
    EXPECT_EQ(w->ZivFile()->GetFolder(), "D:\\Shop\\Counts");
    // Times are fractions of a day: 1/3 is 8:00 and 11/12 is 22:00.
    EXPECT_DOUBLE_EQ(w->ZivFile()->StartTime, 1.0 / 3);
    EXPECT_DOUBLE_EQ(w->ZivFile()->StopTime, 11.0 / 12);
    EXPECT_TRUE(fs::is_directory(dir.file("drive/Shop/Counts")));
    EXPECT_EQ(w->RemaindersFileName(), dir.file("prog") + "/zeph_remainder.ini");
    // Reading files: the shop-window action is offered; the download is, as a downloader is there.
    EXPECT_TRUE(w->AcWindows->isEnabled());
    EXPECT_TRUE(w->AcZiv->isEnabled());
    // The schedule is armed.
    EXPECT_TRUE(w->TmrMain->isActive());
    EXPECT_EQ(w->TmrMain->interval(), 1000);
    EXPECT_EQ(w->ProgressBar->parentWidget(), static_cast<QWidget*>(w->StatusPanel0));
    EXPECT_EQ(w->ProgressBar->x(), 2);
    EXPECT_EQ(w->StatusPanel0->width(), 150);
    // All seven entries start neutral: correction 1.0, staff 0.
    for (int i = 0; i < 7; ++i) {
        EXPECT_DOUBLE_EQ(w->CorrCoeff[i], 1.0);
        EXPECT_EQ(w->StaffCoeff[i], 0);
    }
    // The latest day of the folder is on screen, alone, with its name in the caption.
    EXPECT_EQ(w->Navigator()->GetDate(), EncodeDate(2026, 12, 11));
    EXPECT_EQ(w->windowTitle().toStdString(), "ZEPH: 261211.ZIV");
    EXPECT_EQ(w->VisibleSeriesCount(), 1);
    EXPECT_EQ(w->ChartSeries(w->ChartSeriesCount() - 1)->Date, EncodeDate(2026, 12, 11));
    EXPECT_FALSE(w->PnTotal->isHidden());
    // The total is the 9 visitors of the later file alone, not 4 + 9, as only that day is shown.
    EXPECT_EQ(w->PnTotal->text().toStdString(), "9");
    const std::vector<std::string> expected = {"DownloaderAvailable", "FindOutsideProgramFolders", "AcZiv"};
    EXPECT_EQ(w->Calls, expected);
    EXPECT_FALSE(w->InTray());
    EXPECT_TRUE(w->Errors.empty());
}

// Eight writers go on from the remainders the day-file saving left today; EASY, ALVEON
// and WINPARF start from zero.
TEST_F(ZephWindow, HalvingWritersStartFromTodaysRemainders)
{
    // The fixed clock makes "today" equal the Date written in the remainders file. A file dated
    // another day would seed nothing.
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 10, 0));
    const int today = static_cast<int>(EncodeDate(2026, 12, 11));
    // Four channels with remainders 1, 0, 1, 1, the values expected in the eight seeded writers.
    testutil::writeFile(dir.file("prog/zeph_remainder.ini"),
                        "[General]\r\nDate=" + std::to_string(today) +
                            "\r\nNumChannels=4\r\n[Reminders]\r\nChannel1=1\r\nChannel2=0\r\n"
                            "Channel3=1\r\nChannel4=1\r\n");
    const TChannelCarries zero{};
    // Zeroed first, so zeros after Start show the window did not seed them rather than leftovers
    // from another test.
    for (TChannelCarries* c : {&EasyCarries(), &AlveonCarries(), &WinParfCarries()})
        *c = zero;
    Start();
    const TChannelCarries seeded{1, 0, 1, 1};
    for (TChannelCarries* c : {&CegidCarries(), &CegidPgiCarries(), &CylandeCarries(), &IpSoftCarries(),
                               &AdvantageCarries(), &LsilCarries(), &VcsCarries(), &AceCarries()})
        EXPECT_EQ(*c, seeded);
    for (TChannelCarries* c : {&EasyCarries(), &AlveonCarries(), &WinParfCarries()})
        EXPECT_EQ(*c, zero);
}

TEST_F(ZephWindow, WithoutDownloaderTheFirstAcquisitionDoesNotRun)
{
    reg.WriteInteger("ZivItrStartup", 1);
    auto* w = Start();
    EXPECT_FALSE(w->AcZiv->isEnabled());
    EXPECT_EQ(std::count(w->Calls.begin(), w->Calls.end(), "AcZiv"), 0);
}

TEST_F(ZephWindow, BoxReadOutReportsWhatTheDetectionFound)
{
    // Box read-out mode makes FormCreate call DetectConcentrator.
    reg.WriteString("DataRetrieveMode", "sdmInterrog");
    struct Case {
        TStartupDetection detection;
        std::vector<std::string> reports;
    } cases[] = {
        {{true, false, ""}, {}},
        {{false, false, ""}, {"ReportNoResponse"}},
        {{true, true, ""}, {"ReportPowerBreakdown"}},
        {{true, false, "door 2"}, {"ReportChannelAlarms door 2"}},
    };
    // Each case builds its own window and deletes it at the end of the loop, so one case's calls
    // never mix with another's.
    for (const auto& c : cases) {
        auto* w = Start({}, [&](TTestMainScreen& s) { s.Detection = c.detection; });
        std::vector<std::string> reports;
        bool detected = false;
        for (const auto& call : w->Calls) {
            if (call == "DetectConcentrator")
                detected = true;
            // rfind at position 0 tests for a prefix, picking every report hook whatever text
            // follows.
            if (call.rfind("Report", 0) == 0)
                reports.push_back(call);
        }
        EXPECT_TRUE(detected);
        EXPECT_EQ(reports, c.reports);
        // Reading a box alone: no shop-window action.
        EXPECT_FALSE(w->AcWindows->isEnabled());
        delete w;
    }
}

TEST_F(ZephWindow, ExitSavesSettingsBoxConfigurationAndRemaindersThenFreesTheWindow)
{
    // The default data folder, "C:\\...\\Comptage", maps here, which is why Recall1 below holds
    // the C: form of this file.
    fs::create_directories(dir.file("drive/TARNWELL/Comptage"));
    testutil::writeFile(dir.file("drive/TARNWELL/Comptage/261211.ZIV"), DayFile("11/12/2026", 9));
    auto* w = Start();
    w->ShowAtStart();
    w->ShopName = "Changed at run time";
    w->ZivConfig.SetPort("COM7");
    w->AcExit->trigger();
    // Closing frees the window with a deferred delete, which only Settle delivers.
    Settle();
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(ReadSetting("ShopName"), "Changed at run time");
    // The day shown last heads the recall list.
    EXPECT_EQ(ReadSetting("Recall1"), "C:\\TARNWELL\\Comptage\\261211.ZIV");
    TRegistry box;
    box.SetRootKey(HKEY_LOCAL_MACHINE);
    // The box configuration is saved under its own key, apart from the window's settings.
    ASSERT_TRUE(box.OpenKey("\\Software\\TARNWELL\\ZIV Box", false));
    EXPECT_EQ(box.ReadString("Port"), "COM7");
    EXPECT_TRUE(fs::exists(dir.file("prog/zeph_remainder.ini")));
}

TEST_F(ZephWindow, AFailingClosingStepSkipsTheRestButKeepsWhatWasSavedAndRemovesTheIcon)
{
    // Fails after the settings were written (the remainders file cannot be replaced): they
    // stay written.
    auto* w = Start();
    w->ShowAtStart();
    w->ShopName = "Saved before the failure";
    // A folder with the remainders file's name means the file cannot be replaced, so closing fails
    // after the settings were written.
    fs::create_directories(dir.file("prog/zeph_remainder.ini/in the way"));
    w->AcExit->trigger();
    Settle();
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(ReadSetting("ShopName"), "Saved before the failure");

    // Fails at them (no registry, and its error report fails too): nothing of the later steps
    // runs, the icon still goes.
    w = Start();
    w->ShowAtStart();
    w->AddTrayIcon();
    w->ZivConfig.SetPort("COM9");
    // The registry folder is moved aside and replaced by a file, so every settings write fails. It
    // is moved back below to read what the first window saved.
    fs::rename(dir.file("registry"), dir.file("registry.kept"));
    testutil::writeFile(dir.file("registry"), "not a folder");
    w->ThrowIn = "ShowErrorDialog";
    w->Calls.clear();
    w->AcExit->trigger();
    // Only the icon removal ran. No later closing hook was reached, although the error box threw
    // too.
    EXPECT_EQ(w->Calls, (std::vector<std::string>{"DeleteIcon"}));
    Settle();
    EXPECT_TRUE(window.isNull());
    fs::remove(dir.file("registry"));
    fs::rename(dir.file("registry.kept"), dir.file("registry"));
    EXPECT_EQ(ReadSetting("ShopName"), "Saved before the failure");
    TRegistry box;
    box.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(box.OpenKey("\\Software\\TARNWELL\\ZIV Box", false));
    EXPECT_NE(box.ReadString("Port"), "COM9");
}

TEST_F(ZephWindow, AFailingRegistryWriteStillRemovesTheTrayIcon)
{
    auto* w = Start();
    w->AddTrayIcon();
    ASSERT_TRUE(w->IconShown);
    // The registry's folder turns into a file: every write fails, also for root.
    fs::remove_all(dir.file("registry"));
    testutil::writeFile(dir.file("registry"), "not a folder");
    w->Calls.clear();
    w->AcExit->trigger();
    EXPECT_FALSE(w->IconShown);
    Settle();
    EXPECT_TRUE(window.isNull());
}

TEST_F(ZephWindow, WithTrayIconMinimiseAndCloseHideToTheTray)
{
    auto* w = Start();
    w->ShowAtStart();
    for (std::int64_t command : {SC_MINIMIZE, SC_CLOSE}) {
        // Message, then the two parameters. Handled tells whether the window consumed it.
        TMessage m{WM_SYSCOMMAND, command, 0};
        w->WndProc(m);
        EXPECT_TRUE(m.Handled);
        EXPECT_TRUE(w->InTray());
        EXPECT_TRUE(w->IconShown);
        EXPECT_FALSE(w->isVisible());
        w->AcTrayRestore->trigger();
        EXPECT_FALSE(w->InTray());
        EXPECT_FALSE(w->IconShown);
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->isMinimized());
    }
    // The minimise button of the caption.
    w->setWindowState(Qt::WindowMinimized);
    Settle();
    EXPECT_TRUE(w->InTray());
    EXPECT_FALSE(w->isVisible());
    w->AcTrayRestore->trigger();
    Settle();
    EXPECT_FALSE(w->InTray());
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isMinimized());
    // Other system commands go on.
    TMessage other{WM_SYSCOMMAND, 0xF030, 0};
    w->WndProc(other);
    EXPECT_FALSE(other.Handled);
    // The caption's close button only hides.
    w->close();
    Settle();
    // ASSERT, because the window would be gone if close had ended it, and w is used just below.
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(w->InTray());
    EXPECT_FALSE(w->isVisible());
}

TEST_F(ZephWindow, WithoutTrayIconClosingEndsTheProgram)
{
    reg.WriteInteger("TrayIcon", 0);
    auto* w = Start();
    w->ShowAtStart();
    TMessage m{WM_SYSCOMMAND, SC_CLOSE, 0};
    w->WndProc(m);
    // Not handled, so the close goes on and the window frees itself.
    EXPECT_FALSE(m.Handled);
    EXPECT_FALSE(w->InTray());
    w->close();
    Settle();
    EXPECT_TRUE(window.isNull());
}

TEST_F(ZephWindow, WithoutATrayTheWindowStaysReachable)
{
    // The real shell of the offscreen platform has no tray.
    auto* plain = new TZEPHMainScreen({"-S"});
    plain->FormCreate();
    EXPECT_TRUE(plain->TrayMode());
    EXPECT_TRUE(plain->StartMinimized());
    EXPECT_FALSE(plain->InTray());
    plain->ShowAtStart();
    EXPECT_TRUE(plain->isVisible());
    EXPECT_TRUE(plain->isMinimized());
    // The icon data is filled in although no tray accepted it. Its ID, 100, is also the first
    // parameter that the tray messages carry in the later tests.
    EXPECT_EQ(plain->NotifyIconData().uID, 100u);
    EXPECT_EQ(plain->NotifyIconData().uCallbackMessage, 1025u);
    // The close button cannot hide it anywhere: it closes.
    QPointer<TZEPHMainScreen> guard(plain);
    plain->close();
    Settle();
    EXPECT_TRUE(guard.isNull());
}

TEST_F(ZephWindow, TrayModeStartsInTheTrayAndOffersTheParameters)
{
    auto* w = Start({"/s"});
    EXPECT_TRUE(w->TrayMode());
    EXPECT_TRUE(w->InTray());
    EXPECT_TRUE(w->MniOptions->isVisible());
    EXPECT_FALSE(w->MniRestore->isVisible());
    w->ShowAtStart();
    EXPECT_FALSE(w->isVisible());
    w->Calls.clear();
    // In tray mode a double click opens the parameters and leaves the window in the tray.
    TMessage dbl{WM_TRAYICON, 100, WM_LBUTTONDBLCLK};
    w->WndProc(dbl);
    EXPECT_EQ(w->Calls, (std::vector<std::string>{"AcOptions"}));
    EXPECT_TRUE(w->InTray());
}

TEST_F(ZephWindow, TrayEventsOutsideTrayMode)
{
    // Minimised at start without tray mode: in the tray, offering Restore instead of Options.
    reg.WriteInteger("RunMinimized", 1);
    auto* w = Start();
    EXPECT_FALSE(w->TrayMode());
    EXPECT_FALSE(w->MniOptions->isVisible());
    EXPECT_TRUE(w->MniRestore->isVisible());
    EXPECT_TRUE(w->InTray());
    w->Calls.clear();

    TMessage right{WM_TRAYICON, 100, WM_RBUTTONDOWN};
    w->DialogOpen = true;
    w->WndProc(right);
    EXPECT_TRUE(w->Calls.empty());
    w->DialogOpen = false;
    w->WndProc(right);
    EXPECT_EQ(w->Calls, (std::vector<std::string>{"Popup"}));

    // Another mouse event on the icon leaves the window in the tray.
    TMessage move{WM_TRAYICON, 100, 0x200};
    w->WndProc(move);
    EXPECT_TRUE(w->InTray());

    TMessage dbl{WM_TRAYICON, 100, WM_LBUTTONDBLCLK};
    w->WndProc(dbl);
    EXPECT_FALSE(w->InTray());
    EXPECT_TRUE(w->isVisible());
}

TEST_F(ZephWindow, AfterTheShellRestartsTheIconComesBackOnlyWhenInTheTray)
{
    auto* w = Start();
    w->ShowAtStart();
    w->AddTrayIcon();
    // The shell's restart arrives as a registered message. Zero would mean registration failed.
    ASSERT_NE(w->TaskbarCreatedMessage(), 0u);
    EXPECT_EQ(w->TaskbarCreatedMessage(), RegisterWindowMessage("TaskbarCreated"));
    const int adds = w->ShellAdds;
    w->IconShown = false; // the shell lost it
    TMessage restart{w->TaskbarCreatedMessage(), 0, 0};
    w->WndProc(restart);
    EXPECT_EQ(w->ShellAdds, adds + 1);
    EXPECT_TRUE(w->IconShown);

    // Once restored, the window is out of the tray, so a restart adds no icon.
    w->AcTrayRestore->trigger();
    w->WndProc(restart);
    EXPECT_EQ(w->ShellAdds, adds + 1);
}

TEST_F(ZephWindow, ReactivationFromALaterInstanceRestoresOnlyAMinimisedWindow)
{
    auto* w = Start();
    w->ShowAtStart();
    ASSERT_TRUE(FindWindowClass(ZephWindowClass));
    // Shown: nothing changes.
    ASSERT_TRUE(PostClassMessage(ZephWindowClass, SuiteMessages().Ze_Reactivate, 0, 0));
    Settle();
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->InTray());
    EXPECT_TRUE(std::find(w->Calls.begin(), w->Calls.end(), "DeleteIcon") == w->Calls.end());

    w->AddTrayIcon();
    ASSERT_TRUE(w->InTray());
    ASSERT_TRUE(PostClassMessage(ZephWindowClass, SuiteMessages().Ze_Reactivate, 0, 0));
    // Up to fifty rounds, stopping as soon as the message has restored the window.
    for (int i = 0; i < 50 && w->InTray(); ++i)
        Settle();
    EXPECT_FALSE(w->InTray());
    EXPECT_TRUE(w->isVisible());
}

TEST_F(ZephWindow, SuiteMessagesReloadAndDownload)
{
    auto* w = Start({}, [](TTestMainScreen& s) { s.Downloader = true; });
    const TSuiteMessages& s = SuiteMessages();

    w->Calls.clear();
    TMessage download{s.Ze_Download, 0, 0};
    w->WndProc(download);
    EXPECT_TRUE(download.Handled);
    // A download request runs the acquisition, then the relay outputs, in that order.
    EXPECT_EQ(w->Calls, (std::vector<std::string>{"AcZiv", "RelayOutputs"}));

    // The filter file is read again from the program folder.
    testutil::writeFile(dir.file("prog/ZEPH.FIF"), "");
    w->Calls.clear();
    TMessage fif{s.Ta_FifChanged, 0, 0};
    w->WndProc(fif);
    EXPECT_TRUE(fif.Handled);
    TMessage css{s.Ta_CssChanged, 0, 0};
    w->WndProc(css);
    EXPECT_TRUE(css.Handled);
    // Both reloads are handled inside the window, without any recorded hook.
    EXPECT_TRUE(w->Calls.empty());

    // Registered only: default processing.
    for (unsigned id : {s.Ta_RegChanged, s.Ta_MailChanged, s.Ta_MailDeliver, s.Tr_Reactivate, s.Tr_Exit,
                        s.Zi_Reactivate}) {
        TMessage m{id, 0, 0};
        w->WndProc(m);
        EXPECT_FALSE(m.Handled) << RegisteredMessageName(id);
    }
}

// Counts calls that reach the handler installed before the window, to show the window's handler
// chains to it.
int g_previousProcCalls = 0;
void PreviousExceptProc()
{
    ++g_previousProcCalls;
}

TEST_F(ZephWindow, ExceptionsGoToTheApplicationLog)
{
    // Installed before Start, so the window finds it as the previous handler. The outer one is put
    // back at the end.
    const std::terminate_handler outer = std::set_terminate(PreviousExceptProc);
    g_previousProcCalls = 0;
    auto* w = Start();
    EXPECT_NE(std::get_terminate(), PreviousExceptProc);
    w->AppException(std::runtime_error("disk full"));
    // The address goes to the log as eight lower-case hex digits, 0xABCD giving 0000abcd.
    LogRtlException(nullptr, 0xABCD);
    // Chained to the procedure installed before the window's.
    EXPECT_EQ(g_previousProcCalls, 1);
    const std::string log = testutil::readFile(dir.file("zephlog.txt"));
    EXPECT_NE(log.find("ZEPH exception: disk full"), std::string::npos) << log;
    EXPECT_NE(log.find("RTL exception at address 0000abcd"), std::string::npos) << log;
    EXPECT_EQ(ExceptionWindow(), w);
    delete w;
    // Deleting the window clears the exception window and puts back the handler that was there
    // before it.
    EXPECT_EQ(ExceptionWindow(), nullptr);
    EXPECT_EQ(std::get_terminate(), PreviousExceptProc);
    std::set_terminate(outer);
}

} // namespace
