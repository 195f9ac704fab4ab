// The velkor window offscreen: the start state from the command line, the two window sizes,
// the automatic mode's timers and the key or mouse button that turns it manual, the log's
// 256 lines, the height asked for by the hosted configuration page, the page itself with a
// port from the command line stored at close.
#include "mainscr.h"

#include "Comserv.h"
#include "children.h"
#include "countingstate.h"
#include "dropprivileges.h"
#include "qtapp.h"
#include "testutil.h"
#include "velkorrunlock.h"
#include "zivtab.h"
#include "zivwserv.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <thread>

using testutil::TempDir;
namespace fs = std::filesystem;

namespace {

class VelkorWindow : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override
    {
        testutil::EnsureQApplication();
        // The window loads carried remainders into process-wide state: start from none.
        CountingState().Reset();
        cwd_ = std::make_unique<testutil::ChangeDir>(dir.path());
        // The default data folder "C:\\TARNWELL" is created at start: under the test's folder.
        setenv("ZIV_DRIVE_ROOT", dir.file("drive").c_str(), 1);
        SetProgramFolderForTesting(dir.str());
    }
    void TearDown() override
    {
        cwd_.reset();
        CountingState().Reset();
        unsetenv("ZIV_DRIVE_ROOT");
        SetProgramFolderForTesting(GetProgramFolder());
    }
    // Logs of the window go to the current folder: the test's own.
    std::unique_ptr<testutil::ChangeDir> cwd_;

    // A window in manual mode on COM4 over the stand-in box library, which plays Script;
    // VELKOR.INI holds the data folder "data" and IniExtra. Errors shown in boxes are kept.
    struct TManualWindow {
        TZivConfigTab Editor;
        TMainScreen W{{"-C", "-P:4"}};
        std::vector<std::string> Boxes;
    };
    std::unique_ptr<TManualWindow> ManualWindow(const std::string& Script, const std::string& IniExtra = {})
    {
        testutil::writeFile(dir.file("intr.txt"), Script);
        fs::create_directories(dir.file("data"));
        testutil::writeFile(dir.file("VELKOR.INI"),
                            "[FileOptions]\r\nFolderZiv=" + dir.file("data") + "\r\n" + IniExtra);
        auto m = std::make_unique<TManualWindow>();
        m->W.ErrorBox = [box = &m->Boxes](const std::string& t) { box->push_back(t); };
        m->W.AttachConfigTab(&m->Editor);
        m->W.LoadBoxConfig();
        return m;
    }
    // Reads once with the start button, the stand-in library in place for that read only.
    void ReadByHand(TMainScreen& W)
    {
        setenv("ZIV_LIB_VM4INTR", (std::string(ZIV_BINARY_DIR) + "/sim/libvm4intr.so").c_str(), 1);
        setenv("ZIV_INTR_SCRIPT", dir.file("intr.txt").c_str(), 1);
        W.BtnStartClick();
        unsetenv("ZIV_LIB_VM4INTR");
        unsetenv("ZIV_INTR_SCRIPT");
    }
};

} // namespace

TEST_F(VelkorWindow, NoArgumentsStartsCompactAndAutomatic)
{
    TMainScreen w({});
    EXPECT_TRUE(w.AutomaticMode);
    EXPECT_TRUE(w.CompactWindow);
    EXPECT_TRUE(w.TmrStart->isActive());
    EXPECT_EQ(w.TmrStart->interval(), 1000);
    // Coarse timers may fire early: the read and the close come after a full second each.
    EXPECT_EQ(w.TmrStart->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(w.TmrStop->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(w.size(), QSize(267, 90));
    EXPECT_TRUE(w.PgcMain->isHidden());
    EXPECT_EQ(w.ProgramFolder.back(), '/');
    EXPECT_EQ(w.windowTitle().left(12), QStringLiteral("Velkor (ver "));
    w.TmrStart->stop();
}

// The compact window shows nothing but its status: the countdown of an automatic run, the
// port found and a library's loader text (several lines at that width) are read whole there,
// not cut off at the window's edge; the window grows for a long one and shrinks back.
TEST_F(VelkorWindow, CompactWindowShowsTheWholeStatus)
{
    TMainScreen w({});
    w.TmrStart->stop();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const std::string loader = "Failed to load ZIVINTR.DLL: The specified module could not be found. "
                               "(/opt/velkor/program/libvm4intr.so: cannot open shared object file: "
                               "No such file or directory)";
    struct Case {
        std::string Text;
        bool Taller;
    } cases[] = {
        {"Velkor works in automatic mode. 1 sec to shutdown.", false},
        {loader, true},
        {"Velkor works in automatic mode. 0 sec to shutdown.", false},
        {"one\ntwo\nthree\nfour\nfive\nsix", true},
        {"Counting concentrator detected at COM3", false},
        // A word wider than the window (a long folder name) breaks inside itself.
        {"Failed to load ZIVINTR.DLL: The specified module could not be found. (/srv/counting/"
         "velkor_installation_of_the_shop_number_0042_north/libzivintr.so: cannot open shared object file: "
         "No such file or directory)",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        w.SetStatus(c.Text);
        QApplication::processEvents();
        EXPECT_EQ(w.StatusText(), c.Text);
        // The label may hold break points of no width; the text it shows is the status.
        const QLabel* shown = nullptr;
        for (const QLabel* l : w.findChildren<QLabel*>())
            if (l->isVisible() && QString(l->text()).remove(QChar(0x200B)) == QString::fromStdString(c.Text))
                shown = l;
        ASSERT_NE(shown, nullptr);
        const QRect room = shown->contentsRect();
        const QRect needed = shown->fontMetrics().boundingRect(room, Qt::TextWordWrap, shown->text());
        EXPECT_LE(needed.width(), room.width());
        EXPECT_LE(needed.height(), room.height());
        EXPECT_TRUE(w.rect().contains(QRect(shown->mapTo(&w, QPoint(0, 0)), shown->size())));
        EXPECT_EQ(w.width(), 267);
        if (c.Taller)
            EXPECT_GT(w.height(), 90);
        else
            EXPECT_EQ(w.size(), QSize(267, 90));
    }
}

// A status set while the window is not yet shown (a refused port, said at start) is shown
// whole once the window appears.
TEST_F(VelkorWindow, CompactWindowFitsAStatusSetBeforeItIsShown)
{
    const std::string arg = "-P:4 or maybe 5, whichever port the box answers on today, as the wiring of the "
                            "shop has changed twice since the last visit";
    TMainScreen w({arg});
    w.TmrStart->stop();
    const QString text = QString::fromStdString("Port refused (COM1 to COM256 expected): " + arg);
    ASSERT_EQ(w.StatusLabel->text(), text);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QApplication::processEvents();
    const QRect room = w.StatusLabel->contentsRect();
    const QRect needed = w.StatusLabel->fontMetrics().boundingRect(room, Qt::TextWordWrap, text);
    EXPECT_LE(needed.width(), room.width());
    EXPECT_LE(needed.height(), room.height());
    EXPECT_TRUE(w.rect().contains(QRect(w.StatusLabel->mapTo(&w, QPoint(0, 0)), w.StatusLabel->size())));
    EXPECT_EQ(w.width(), 267);
    EXPECT_GT(w.height(), 90);
}

TEST_F(VelkorWindow, ManualAndFullWindowSwitches)
{
    TMainScreen manual({"-C"});
    EXPECT_FALSE(manual.AutomaticMode);
    EXPECT_FALSE(manual.TmrStart->isActive());
    EXPECT_FALSE(manual.PgcMain->isHidden());
    EXPECT_EQ(manual.size(), QSize(503, 451));
    EXPECT_EQ(manual.minimumSize(), QSize(502, 450));

    TMainScreen full({"/w"});
    EXPECT_TRUE(full.AutomaticMode);
    EXPECT_FALSE(full.CompactWindow);
    EXPECT_TRUE(full.TmrStart->isActive());
    full.TmrStart->stop();
}

TEST_F(VelkorWindow, AutostartFromTheSettingsArmsTheTimerInManualMode)
{
    testutil::writeFile(dir.file("VELKOR.INI"), "[General]\r\nAutostart=1\r\n");
    TMainScreen w({"-C"});
    EXPECT_TRUE(w.AutostartChecked());
    EXPECT_FALSE(w.CbAutostart->isVisibleTo(&w));
    EXPECT_TRUE(w.TmrStart->isActive());
    w.TmrStart->stop();
}

TEST_F(VelkorWindow, DataFolderFromTheCommandLineIsCreatedAndUsed)
{
    const std::string folder = dir.file("a/b/data");
    TMainScreen w({"-C", "-D:" + folder + "/", "-M:123"});
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(w.DataFolder(), folder);
    EXPECT_EQ(w.ShopCode(), "123");
    TMainScreen plain({"-C"});
    EXPECT_EQ(plain.ShopCode(), "001");
    EXPECT_EQ(plain.DataFolder(), "C:\\TARNWELL");
    EXPECT_TRUE(fs::is_directory(dir.file("drive/TARNWELL")));
}

TEST_F(VelkorWindow, AutomaticReadWritesRemaindersAndClosesOneTickLater)
{
    unsetenv("ZIV_LIB_VM4INTR");
    TMainScreen w({"/w"});
    w.show();
    // No library in the program folder: the read ends at once, the rest still happens.
    w.TmrStartTimer();
    EXPECT_FALSE(w.TmrStart->isActive());
    EXPECT_EQ(w.StatusText().rfind("Failed to load ZIVINTR.DLL: ", 0), 0u);
    EXPECT_TRUE(fs::exists(dir.file("VELKOR_REMAINDERS.INI")));
    // The failure outlasts the window: in the exit code and in the debug log.
    EXPECT_EQ(w.ExitCode(), 1);
    EXPECT_NE(testutil::readFile(dir.file("debug.txt"))
                  .find("\tVelkor automatic interrogation failed: " + w.StatusText() + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(w.TmrStop->isActive());
    EXPECT_TRUE(w.isVisible());
    w.TmrStopTimer();
    EXPECT_EQ(w.StatusText(), "Velkor works in automatic mode. 0 sec to shutdown.");
    EXPECT_FALSE(w.TmrStop->isActive());
    EXPECT_FALSE(w.isVisible());
}

// A refused port is said at start, read with by no button and never stored.
TEST_F(VelkorWindow, RefusedPortBlocksReadsAndIsNotStored)
{
    testutil::writeFile(dir.file("VELKOR.INI"), "[Concentrator]\r\nPort=COM2\r\n");
    const std::string text = "Port refused (COM1 to COM256 expected): -P:1;x";
    TZivConfigTab editor;
    TMainScreen w({"-C", "-P:1;x"});
    w.AttachConfigTab(&editor);
    w.LoadBoxConfig();
    EXPECT_EQ(w.PortOverride, "");
    EXPECT_EQ(w.StatusText(), text);
    ASSERT_EQ(w.Log().Count(), 1u);
    EXPECT_EQ(w.Log().Line(0).Text, text);
    EXPECT_EQ(w.Interrogate(0), TVelkorReadOutcome::Refused);
    EXPECT_EQ(w.Interrogate(VelkorAllHours), TVelkorReadOutcome::Refused);
    EXPECT_NE(testutil::readFile(dir.file("debug.txt")).find("\t" + text + "\r\n"), std::string::npos);
    w.close();
    EXPECT_NE(testutil::readFile(dir.file("VELKOR.INI")).find("Port=COM2\r\n"), std::string::npos);
}

// At close the window writes only what this run changed (the shop code typed, a door renamed on
// the configuration page) into the settings file as it stands then: what another program wrote
// meanwhile (another port, a section of its own, a comment) stays, and so does every key the
// run did not change.
TEST_F(VelkorWindow, AtCloseOnlyWhatTheRunChangedIsWrittenIntoTheFileAsItStands)
{
    const std::string ini = dir.file("VELKOR.INI");
    testutil::writeFile(ini, "[FileOptions]\r\nFolderZiv=" + dir.file("data") +
                                 "\r\nShopName=001\r\n[Concentrator]\r\nConcentratorType=VM4\r\nPort=COM2\r\n");
    {
        TZivConfigTab editor;
        TMainScreen w({"-C"});
        w.AttachConfigTab(&editor);
        w.LoadBoxConfig();
        w.EdShop->setText(QStringLiteral("042"));
        TZivConfig config = editor.GetConfig();
        config.GetDoors()[2].Name = "Back door";
        editor.SetConfig(config);
        // Another program meanwhile.
        testutil::writeFile(ini, "; kept\r\n[FileOptions]\r\nFolderZiv=" + dir.file("data") +
                                     "\r\nShopName=001\r\n[Concentrator]\r\nConcentratorType=VM4\r\nPort=COM8\r\n"
                                     "[Other]\r\nKey=1\r\n");
        EXPECT_TRUE(w.close());
    }
    EXPECT_EQ(testutil::readFile(ini), "; kept\r\n[FileOptions]\r\nFolderZiv=" + dir.file("data") +
                                           "\r\nShopName=042\r\n[Concentrator]\r\nConcentratorType=VM4\r\n"
                                           "Port=COM8\r\n[Other]\r\nKey=1\r\n[Door3]\r\nName=Back door\r\n");
}

// Changes the settings file cannot take at close (a folder stands where its lock file goes) are
// said in the window to whoever made them, in a box, the options' (the shop code typed) as the
// box configuration's (a door renamed), each alone or both; the file stays as it was.
TEST_F(VelkorWindow, ChangesTheFileCannotTakeAtCloseAreSaid)
{
    const std::string ini = dir.file("VELKOR.INI");
    const std::string settings = "[FileOptions]\r\nFolderZiv=" + dir.file("data") + "\r\nShopName=001\r\n";
    const struct {
        const char* What;
        bool Shop, Door;
    } cases[] = {{"the shop code", true, false}, {"a door", false, true}, {"both", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        testutil::writeFile(ini, settings);
        fs::remove_all(dir.file(".VELKOR.INI.~lock"));
        std::vector<std::string> boxes;
        {
            TZivConfigTab editor;
            TMainScreen w({"-C"});
            w.ErrorBox = [&](const std::string& t) { boxes.push_back(t); };
            w.AttachConfigTab(&editor);
            w.LoadBoxConfig();
            if (c.Shop)
                w.EdShop->setText(QStringLiteral("042"));
            if (c.Door) {
                TZivConfig config = editor.GetConfig();
                config.GetDoors()[0].Name = "Front";
                editor.SetConfig(config);
            }
            fs::create_directories(dir.file(".VELKOR.INI.~lock/x"));
            EXPECT_TRUE(w.close());
            ASSERT_GE(w.Log().Count(), 1u);
            EXPECT_EQ(w.Log().Line(w.Log().Count() - 1).Text.rfind("Error writing data to INI-file: ", 0), 0u)
                << w.Log().Line(w.Log().Count() - 1).Text;
        }
        ASSERT_EQ(boxes.size(), std::size_t(c.Shop + c.Door));
        for (const std::string& box : boxes)
            EXPECT_EQ(box.rfind("Error writing data to INI-file: ", 0), 0u) << box;
        EXPECT_NE(boxes.back().find(".VELKOR.INI.~lock"), std::string::npos) << boxes.back();
        EXPECT_EQ(testutil::readFile(ini), settings);
    }
    fs::remove_all(dir.file(".VELKOR.INI.~lock"));
}

// A member of the suite's group (1001 of group 3000) runs velkor from a shop folder an
// administrator keeps (another account's folder without rights for the group, the settings
// another account's 0640 file the group reads), or finds a FIFO put where the settings file was
// while the window was open. The shop code typed cannot be written at close: by hand it is said
// in a box naming the file; an unattended run only logs it and fails with exit 1. The file
// stays as it was.
TEST_F(VelkorWindow, AChangeTheSettingsCannotTakeAtCloseIsSaidInTheWindowAsTheAccountThatMadeIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as the suite's accounts";
    constexpr uid_t Member = 1001, Keeper = 1002;
    constexpr gid_t Suite = 3000;
    const std::string settings = "[FileOptions]\r\nFolderZiv=" + dir.file("data") + "\r\nShopName=001\r\n";
    ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
    const struct {
        const char* What;
        bool Fifo; // else the folder and file of the administrator's account
        bool Manual;
    } cases[] = {
        {"another account's folder and 0640 file, by hand", false, true},
        {"another account's folder and 0640 file, unattended", false, false},
        {"a FIFO put in the file's place, by hand", true, true},
        {"a FIFO put in the file's place, unattended", true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string shop = dir.file("shop" + std::to_string(n)), out = dir.file("out" + std::to_string(n++));
        const std::string ini = shop + "/VELKOR.INI";
        fs::create_directories(shop);
        fs::create_directories(out);
        testutil::writeFile(ini, settings);
        if (c.Fifo) {
            ASSERT_EQ(::chown(shop.c_str(), Member, Suite), 0);
            ASSERT_EQ(::chown(ini.c_str(), Member, Suite), 0);
        } else {
            ASSERT_EQ(::chown(shop.c_str(), Keeper, Keeper), 0);
            ASSERT_EQ(::chmod(shop.c_str(), 0755), 0);
            ASSERT_EQ(::chown(ini.c_str(), Keeper, Suite), 0);
            ASSERT_EQ(::chmod(ini.c_str(), 0640), 0);
        }
        ASSERT_EQ(::chown(out.c_str(), Member, Suite), 0);
        // What the window said, written by the member's run for the test to read.
        const std::string report = out + "/report.txt";
        const int rc = testutil::RunAsAccount(Member, Suite, {Suite}, [&] {
            if (::chdir(out.c_str()) != 0)
                return 2;
            SetProgramFolderForTesting(shop);
            std::vector<std::string> boxes;
            int exitCode = -1;
            {
                TZivConfigTab editor;
                TMainScreen w(c.Manual ? std::vector<std::string>{"-C"} : std::vector<std::string>{"-A"});
                w.ErrorBox = [&](const std::string& t) { boxes.push_back(t); };
                w.AttachConfigTab(&editor);
                w.LoadBoxConfig();
                w.EdShop->setText(QStringLiteral("042"));
                if (c.Fifo && (::unlink(ini.c_str()) != 0 || ::mkfifo(ini.c_str(), 0660) != 0))
                    return 3;
                w.close();
                exitCode = w.ExitCode();
            }
            std::ofstream r(report, std::ios::binary);
            r << "exit " << exitCode << "\n";
            for (const std::string& b : boxes)
                r << "box " << b << "\n";
            return 0;
        });
        ASSERT_EQ(rc, 0);
        const std::string said = testutil::readFile(report);
        const std::string log = fs::exists(out + "/debug.txt") ? testutil::readFile(out + "/debug.txt") : "";
        const std::string error = "Error writing data to INI-file: ";
        EXPECT_NE(log.find(error), std::string::npos) << log;
        EXPECT_NE(log.find(ini), std::string::npos) << log;
        if (c.Manual) {
            EXPECT_EQ(said.rfind("exit 0\nbox " + error, 0), 0u) << said;
            EXPECT_NE(said.find(ini), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "exit 1\n");
            EXPECT_NE(log.find("\tVelkor automatic interrogation failed: " + error), std::string::npos) << log;
        }
        if (c.Fifo)
            EXPECT_TRUE(fs::is_fifo(ini));
        else
            EXPECT_EQ(testutil::readFile(ini), settings);
    }
}

// While the window is open an administrator saves the settings in UTF-8 with a section velkor
// does not read holding characters Windows-1252 lacks, a comment in Chinese and a line added
// in Windows-1252. The shop code the user typed is written at close into that file, and every
// other line keeps its bytes; nothing is refused.
TEST_F(VelkorWindow, AValueNotReadStopsNoChangeAtClose)
{
    const std::string ini = dir.file("VELKOR.INI");
    const std::string folder = "FolderZiv=" + dir.file("data") + "\r\n";
    testutil::writeFile(ini, "[FileOptions]\r\n" + folder + "ShopName=001\r\n");
    auto saved = [&](const std::string& Shop) {
        return "; 設定 — magasin\r\n[FileOptions]\r\n" + folder + "ShopName=" + Shop +
               "\r\n[Custom]\r\nNote=東京\r\n; modifi\xE9\r\n";
    };
    std::vector<std::string> boxes;
    {
        TZivConfigTab editor;
        TMainScreen w({"-C"});
        w.ErrorBox = [&](const std::string& t) { boxes.push_back(t); };
        w.AttachConfigTab(&editor);
        w.LoadBoxConfig();
        w.EdShop->setText(QStringLiteral("010"));
        testutil::writeFile(ini, saved("001"));
        EXPECT_TRUE(w.close());
    }
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_EQ(testutil::readFile(ini), saved("010"));
    EXPECT_FALSE(fs::exists(dir.file("debug.txt"))) << testutil::readFile(dir.file("debug.txt"));
}

TEST_F(VelkorWindow, KeyOrMouseButtonTurnsToManualModeButAMouseMoveDoesNot)
{
    struct Case {
        const char* Name;
        std::function<QEvent*()> Make;
        bool Stops;
    } cases[] = {
        {"key", [] { return new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"); }, true},
        {"button",
         [] {
             return new QMouseEvent(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                                    Qt::LeftButton, Qt::NoModifier);
         },
         true},
        {"shift alone", [] { return new QKeyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, QString()); },
         false},
        {"enter", [] { return new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r"); }, true},
        {"wheel",
         [] {
             return new QWheelEvent(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                                    Qt::NoModifier, Qt::NoScrollPhase, false);
         },
         true},
        {"move",
         [] {
             return new QMouseEvent(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton,
                                    Qt::NoModifier);
         },
         false},
    };
    for (const auto& c : cases) {
        TMainScreen w({"/w"});
        w.TmrStart->stop();
        w.TmrStop->start();
        std::unique_ptr<QEvent> e(c.Make());
        QCoreApplication::sendEvent(w.BtnStart, e.get());
        EXPECT_EQ(!w.TmrStop->isActive(), c.Stops) << c.Name;
        if (c.Stops) {
            EXPECT_EQ(w.StatusText(), "Velkor turned to manual mode.") << c.Name;
        }
        w.TmrStop->stop();
    }

    // In manual mode without autostart nothing is watched.
    TMainScreen manual({"-C"});
    manual.TmrStop->start();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(manual.BtnStart, &key);
    EXPECT_TRUE(manual.TmrStop->isActive());
    manual.TmrStop->stop();
}

TEST_F(VelkorWindow, TheLogKeeps256Lines)
{
    TMainScreen w({"-C"});
    for (int i = 1; i <= 257; ++i)
        w.AddLog(i % 4, "line " + std::to_string(i));
    EXPECT_EQ(w.Log().Count(), 256u);
    EXPECT_EQ(w.LvLog->count(), 256);
    EXPECT_EQ(w.Log().Line(0).Text, "line 2");
    EXPECT_EQ(w.LvLog->item(0)->text(), QStringLiteral("line 2"));
    EXPECT_EQ(w.LvLog->item(255)->text(), QStringLiteral("line 257"));
    EXPECT_EQ(w.LvLog->item(255)->data(Qt::UserRole).toInt(), 257 % 4);
    w.ClearLog();
    EXPECT_EQ(w.LvLog->count(), 0);
}

TEST_F(VelkorWindow, LogColoursPerKind)
{
    EXPECT_EQ(VelkorLogColors(1).Background, (TRgb{224, 224, 255}));
    EXPECT_EQ(VelkorLogColors(1).Text, (TRgb{0, 0, 102}));
    EXPECT_EQ(VelkorLogColors(2).Background, (TRgb{224, 255, 224}));
    EXPECT_EQ(VelkorLogColors(2).Text, (TRgb{51, 102, 0}));
    EXPECT_EQ(VelkorLogColors(3).Background, (TRgb{255, 224, 224}));
    EXPECT_EQ(VelkorLogColors(3).Text, (TRgb{204, 0, 0}));
    for (int k : {0, 4, -1}) {
        EXPECT_EQ(VelkorLogColors(k).Background, (TRgb{255, 255, 255}));
        EXPECT_EQ(VelkorLogColors(k).Text, (TRgb{0, 0, 0}));
    }
}

TEST_F(VelkorWindow, SecondCopyControlsFollowTheCheckBox)
{
    TMainScreen w({"-C"});
    EXPECT_FALSE(w.Ed2ndCopyDir->isEnabled());
    EXPECT_FALSE(w.BtnBrowse2ndCopyDir->isEnabled());
    w.Cb2ndCopy->setChecked(true);
    EXPECT_TRUE(w.Ed2ndCopyDir->isEnabled());
    EXPECT_TRUE(w.BtnBrowse2ndCopyDir->isEnabled());
    w.Ed2ndCopyDir->setText(QStringLiteral("  /x/y  "));
    EXPECT_EQ(w.SecondCopyDir(), "/x/y");
}

TEST_F(VelkorWindow, HostedPageAndItsHeight)
{
    TZivConfigTab editor;
    {
        TMainScreen w({"-C", "-P:5"});
        w.AttachConfigTab(&editor);
        w.LoadBoxConfig();
        EXPECT_EQ(w.PgcMain->widget(1), editor.TsZiv);
        EXPECT_EQ(editor.GetConfig().GetPort(), "COM5");

        const int start = w.height();
        const int around = w.height() - w.PgcMain->height();
        TTabHeightEvent big(start + 200);
        QCoreApplication::sendEvent(&w, &big);
        EXPECT_EQ(w.height(), start + 200 + around);
        TTabHeightEvent small(10);
        QCoreApplication::sendEvent(&w, &small);
        EXPECT_EQ(w.height(), start);

        w.show();
        EXPECT_TRUE(w.close());
        EXPECT_NE(editor.TsZiv->parentWidget(), nullptr);
        EXPECT_NE(w.PgcMain->indexOf(editor.TsZiv), 1);
    }
    const std::string ini = testutil::readFile(dir.file("VELKOR.INI"));
    EXPECT_NE(ini.find("Port=COM5"), std::string::npos);
    EXPECT_NE(ini.find("FolderZiv=C:\\TARNWELL"), std::string::npos);
}

// Every error reaches the window's log and the debug log. Unattended, it is named as a
// failure of the automatic run there and makes the exit code 1; with someone there it is
// shown in a box as well.
TEST_F(VelkorWindow, ErrorsGoToTheLogsAndToABoxWhenSomeoneIsThere)
{
    std::vector<std::string> boxes;
    auto lastLine = [](const TMainScreen& w) { return w.Log().Line(w.Log().Count() - 1); };
    auto debugHas = [&](const std::string& Line) {
        return testutil::readFile(dir.file("debug.txt")).find("\t" + Line + "\r\n") != std::string::npos;
    };

    TMainScreen automatic({"/w"});
    automatic.TmrStart->stop();
    automatic.ErrorBox = [&](const std::string& t) { boxes.push_back(t); };
    automatic.ShowError("it broke");
    EXPECT_TRUE(boxes.empty());
    ASSERT_GE(automatic.Log().Count(), 1u);
    EXPECT_EQ(lastLine(automatic).Text, "it broke");
    EXPECT_EQ(lastLine(automatic).Kind, 3);
    EXPECT_TRUE(debugHas("Velkor automatic interrogation failed: it broke"));
    EXPECT_EQ(automatic.ExitCode(), 1);

    TMainScreen manual({"-C"});
    manual.ErrorBox = [&](const std::string& t) { boxes.push_back(t); };
    manual.ShowError("broke by hand");
    EXPECT_EQ(boxes, std::vector<std::string>{"broke by hand"});
    ASSERT_GE(manual.Log().Count(), 1u);
    EXPECT_EQ(lastLine(manual).Text, "broke by hand");
    EXPECT_EQ(lastLine(manual).Kind, 3);
    EXPECT_TRUE(debugHas("broke by hand"));
    EXPECT_EQ(manual.ExitCode(), 0);

    // A key pressed during the countdown: the run stays open for someone, who sees boxes.
    TMainScreen turned({"/w"});
    turned.TmrStart->stop();
    turned.ErrorBox = [&](const std::string& t) { boxes.push_back(t); };
    turned.TmrStop->start();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(turned.BtnStart, &key);
    ASSERT_FALSE(turned.TmrStop->isActive());
    turned.ShowError("broke again");
    EXPECT_EQ(boxes, (std::vector<std::string>{"broke by hand", "broke again"}));
    EXPECT_TRUE(debugHas("broke again"));
    EXPECT_EQ(lastLine(turned).Text, "broke again");
}

// A read by hand that the box ends in an error: what came is saved and shown, the error is
// in the window's log and in the debug log, the day's remainders are written as they were
// before the read (the box hands its records out again with the next read).
TEST_F(VelkorWindow, ManualReadThatFailsSavesWhatCameAndLogsTheError)
{
    // Channels 1 to 4 halved by the default Mode: 5 on channel 1 saves 2 and carries 1.
    auto m = ManualWindow("open 0\nvm4 10/03/2026 09:00 5 4 2 0\nreceived 4 0\nresult 2\n");
    TMainScreen& w = m->W;
    const std::vector<std::string>& boxes = m->Boxes;
    ReadByHand(w);

    const std::string day = testutil::readFile(dir.file("data/260310.ziv"));
    EXPECT_NE(day.find("001\t10/03/2026\t09:00\t 2\t 2\t 1\t 0\r\n"), std::string::npos) << day;
    EXPECT_EQ(w.CountView().Rows.size(), 1u);
    bool logged = false;
    for (std::size_t i = 0; i < w.Log().Count(); ++i)
        logged = logged || (w.Log().Line(i).Kind == 3 && w.Log().Line(i).Text == "QOR does not respond");
    EXPECT_TRUE(logged);
    EXPECT_NE(testutil::readFile(dir.file("debug.txt")).find("\tQOR does not respond\r\n"), std::string::npos);
    EXPECT_TRUE(boxes.empty()) << "the read's own failures are in its log, not in boxes";
    // The counts page is in front: the failure stays in sight on the status bar.
    EXPECT_EQ(w.PgcMain->currentWidget(), w.TsData);
    EXPECT_EQ(w.StatusText(), "QOR does not respond");
    EXPECT_NE(testutil::readFile(dir.file("VELKOR_REMAINDERS.INI")).find("Channel1=0\r\n"), std::string::npos);
    EXPECT_EQ(w.ExitCode(), 0);
}

TEST_F(VelkorWindow, ManualReadFillsTableAndGraphAndWritesTheRemainders)
{
    auto m = ManualWindow("open 0\nsent >R\\r\nreceived 0 0 A\\r\n"
                          "vm4 10/03/2026 09:00 5 3 0 1\n"
                          "vm4 10/03/2026 09:15 7 2 1 0\n"
                          "vm4 10/03/2026 09:30 9 4 2 1\n"
                          "close 0\n");
    TMainScreen& w = m->W;
    w.show();
    w.PgcMain->setCurrentWidget(w.TsLog);
    ReadByHand(w);

    EXPECT_TRUE(w.BtnStart->isEnabled());
    EXPECT_TRUE(w.BtnExit->isEnabled());
    EXPECT_EQ(w.PgcMain->currentWidget(), w.TsData);
    EXPECT_TRUE(fs::exists(dir.file("data/260310.ziv")));
    EXPECT_TRUE(fs::exists(dir.file("VELKOR_REMAINDERS.INI")));
    ASSERT_EQ(w.CountView().Rows.size(), 3u);
    EXPECT_EQ(w.CountView().Rows[2][6], "16");
    // Three points and the closing one.
    ASSERT_EQ(w.CountView().Entries.size(), 4u);
    EXPECT_EQ(w.CountView().Entries.back().Value, 0);
    EXPECT_EQ(w.Log().Line(0).Text, "COM4 opened successfully");

    // Pictures for a person to look at: build/tests/velkor_*.png.
    for (QWidget* page : {w.TsTarget, w.TsLog, w.TsData, w.TsGraph}) {
        w.PgcMain->setCurrentWidget(page);
        QCoreApplication::processEvents();
        w.grab().save(QString::fromStdString(std::string(ZIV_BINARY_DIR) + "/tests/velkor_") + page->objectName() +
                      QStringLiteral(".png"));
    }
}

TEST_F(VelkorWindow, BrowseButtonsFillTheirEdits)
{
    struct Browser : IFolderBrowser {
        std::vector<std::string> Titles, Starts;
        bool Browse(QWidget*, const std::string& Title, std::string& Folder) override
        {
            Titles.push_back(Title);
            Starts.push_back(Folder);
            if (Titles.size() == 3)
                return false; // cancelled
            Folder = "/chosen/" + std::to_string(Titles.size());
            return true;
        }
    } browser;
    SetFolderBrowser(&browser);
    TMainScreen w({"-C"});
    w.BtnBrowseClick();
    w.BtnBrowse2ndCopyDirClick();
    w.BtnBrowseClick();
    SetFolderBrowser(nullptr);
    EXPECT_EQ(browser.Titles, (std::vector<std::string>{"Select directory for ZIV files",
                                                         "Select directory to place copies of ZIV files to",
                                                         "Select directory for ZIV files"}));
    EXPECT_EQ(browser.Starts[0], "C:\\TARNWELL");
    EXPECT_EQ(browser.Starts[1], "C:\\Depart");
    EXPECT_EQ(w.EdDir->text(), QStringLiteral("/chosen/1"));
    EXPECT_EQ(w.Ed2ndCopyDir->text(), QStringLiteral("/chosen/2"));
}

TEST_F(VelkorWindow, CompactAutomaticStartIsMinimisedAndFlashes)
{
    std::vector<FLASHWINFO> flashes;
    BindFlashWindowEntry([&](const FLASHWINFO& i) {
        flashes.push_back(i);
        return 0;
    });
    {
        TMainScreen w({});
        w.TmrStart->stop();
        w.ShowAtStart();
        EXPECT_TRUE(w.isMinimized());
        ASSERT_EQ(flashes.size(), 1u);
        EXPECT_EQ(flashes[0].uCount, 20u);
        EXPECT_EQ(flashes[0].dwTimeout, 0u);
        EXPECT_EQ(flashes[0].hwnd, &w);
    }
    {
        TMainScreen w({"-C"});
        w.ShowAtStart();
        EXPECT_FALSE(w.isMinimized());
        EXPECT_EQ(flashes.size(), 1u);
    }
    BindFlashWindowEntry({});
}

TEST_F(VelkorWindow, RemaindersAreKeptWhenTheSecondCopyFails)
{
    // A file where the copy folder's parent should be: the copy cannot be made.
    testutil::writeFile(dir.file("blocked"), "");
    // Channels 1 to 4 halved by the default Mode: 5 entries on channel 1 carry 1.
    auto m = ManualWindow("open 0\nvm4 10/03/2026 09:00 5 4 2 0\nclose 0\n",
                          "Ziv2ndCopy=1\r\nZiv2ndCopyDir=" + dir.file("blocked/copy") + "\r\n");
    TMainScreen& w = m->W;
    const std::vector<std::string>& boxes = m->Boxes;
    ReadByHand(w);

    EXPECT_TRUE(fs::exists(dir.file("data/260310.ziv")));
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(w.BtnStart->isEnabled());
    const std::string rem = testutil::readFile(dir.file("VELKOR_REMAINDERS.INI"));
    EXPECT_NE(rem.find("Channel1=1\r\n"), std::string::npos) << rem;
    EXPECT_NE(rem.find("Channel2=0\r\n"), std::string::npos) << rem;
}

// A failure after the save (the second copy, the remainders) is shown in its box, and stays
// on the status bar once the box is closed, as a read's failure does.
TEST_F(VelkorWindow, AFailureAfterTheSaveStaysOnTheStatusBar)
{
    struct Case {
        const char* Name;
        std::string IniExtra;
        std::function<void()> Prepare;
        std::string Said; // the start of the box's text
    };
    testutil::writeFile(dir.file("blocked"), "");
    const std::vector<Case> cases{
        {"the copy", "Ziv2ndCopy=1\r\nZiv2ndCopyDir=" + dir.file("blocked/copy") + "\r\n", [] {},
         "Not copied to " + dir.file("blocked/copy") + ": " + dir.file("data/260310.ziv") + " (Cannot create folder " +
             dir.file("blocked/copy") + ": "},
        {"no copy folder set", "Ziv2ndCopy=1\r\nZiv2ndCopyDir=\r\n", [] {},
         "The folder for copies of the data files is not set. Not copied: " + dir.file("data/260310.ziv") + "."},
        // Something other than a lock file where the remainders' lock file goes.
        {"the remainders", "", [&] { fs::create_directories(dir.file(".VELKOR_REMAINDERS.INI.~lock")); },
         "Cannot write " + dir.file("VELKOR_REMAINDERS.INI") + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(dir.file("data"));
        auto m = ManualWindow("open 0\nvm4 10/03/2026 09:00 5 4 2 0\nclose 0\n", c.IniExtra);
        c.Prepare();
        ReadByHand(m->W);
        fs::remove_all(dir.file(".VELKOR_REMAINDERS.INI.~lock"));
        EXPECT_TRUE(fs::exists(dir.file("data/260310.ziv")));
        ASSERT_EQ(m->Boxes.size(), 1u);
        EXPECT_EQ(m->Boxes[0].rfind(c.Said, 0), 0u) << m->Boxes[0];
        EXPECT_EQ(m->W.StatusText(), m->Boxes[0]);
    }
}

// Settings that cannot be read (a folder in their place) by hand: the window says why, reads
// nothing into a folder the settings did not name, and leaves them as they were at close.
TEST_F(VelkorWindow, SettingsThatCannotBeReadAreShownAndNoReadRuns)
{
    const std::string ini = dir.file("VELKOR.INI");
    fs::create_directories(ini);
    testutil::writeFile(dir.file("intr.txt"), "vm4 10/03/2026 09:00 5 4 2 0\n");
    setenv("ZIV_INTR_RECORD", dir.file("record.txt").c_str(), 1);
    std::vector<std::string> boxes;
    {
        TZivConfigTab editor;
        TMainScreen w({"-C", "-P:4"});
        w.ErrorBox = [&](const std::string& t) { boxes.push_back(t); };
        w.AttachConfigTab(&editor);
        w.LoadBoxConfig();
        const std::string said = "Error reading data from INI-file: Cannot read " + ini + ": ";
        EXPECT_EQ(w.StatusText().rfind(said, 0), 0u) << w.StatusText();
        EXPECT_EQ(w.Log().Line(w.Log().Count() - 1).Text, w.StatusText());
        EXPECT_EQ(w.Log().Count(), 1u) << "said once";
        const std::string shown = w.StatusText();

        ReadByHand(w);
        EXPECT_FALSE(fs::exists(dir.file("record.txt"))) << "the box was read";
        EXPECT_EQ(w.StatusText(), shown);
        w.close();
    }
    unsetenv("ZIV_INTR_RECORD");
    EXPECT_TRUE(fs::is_directory(ini));
    EXPECT_TRUE(fs::is_empty(ini));
    EXPECT_FALSE(fs::exists(dir.file("drive"))) << "the default data folder was made";
    EXPECT_FALSE(fs::exists(dir.file("VELKOR_REMAINDERS.INI")));
    EXPECT_TRUE(boxes.empty());
}

// Another run of the shop holds its remainders: the read started by hand waits for it as part
// of the read. Meanwhile the full window answers a click on its pages, shows the waiting text
// whole (several lines at the window's width, its program folder's path wider than the window
// broken inside), starts no other read and does not close; once the other run lets go, the
// read goes on. A close refused meanwhile says why in the status.
TEST_F(VelkorWindow, WhileAnotherRunHoldsTheShopTheWindowAnswersAndShowsTheWaitWhole)
{
    const std::string program =
        dir.file("the_program_folder_of_the_north_shop_as_the_installer_named_it_with_its_number_0042");
    fs::create_directories(program);
    SetProgramFolderForTesting(program);
    testutil::writeFile(dir.file("intr.txt"), "open 0\nvm4 10/03/2026 09:00 5 4 2 0\nclose 0\n");
    fs::create_directories(dir.file("data"));
    testutil::writeFile(program + "/VELKOR.INI", "[FileOptions]\r\nFolderZiv=" + dir.file("data") + "\r\n");
    TZivConfigTab editor;
    TMainScreen w({"-C", "-P:4"});
    std::vector<std::string> boxes;
    w.ErrorBox = [&](const std::string& t) { boxes.push_back(t); };
    w.AttachConfigTab(&editor);
    w.LoadBoxConfig();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const std::string held = dir.file("held"), letGo = dir.file("let-go");
    // The other run: holds the lock until told, or ten seconds at most.
    const pid_t other = testutil::SpawnChild([&] {
        TVelkorRunLock lock;
        if (!lock.Acquire(program + "/VELKOR_REMAINDERS.INI", std::chrono::milliseconds(0)))
            return 1;
        testutil::writeFile(held, "");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(letGo) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 0;
    });
    for (int i = 0; i < 500 && !fs::exists(held); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(held));

    struct {
        bool Seen = false, Waiting = false, StartEnabled = true, ExitEnabled = true, Closed = true, PageTurned = false;
        bool Whole = false, SeveralLines = false, Reading = true, CloseSaid = false;
    } during;
    QTimer::singleShot(400, &w, [&] {
        during.Seen = true;
        during.Reading = w.Reader().Running();
        during.Waiting = w.StatusText().rfind("Waiting for another run of Velkor to finish with ", 0) == 0;
        during.StartEnabled = w.BtnStart->isEnabled();
        during.ExitEnabled = w.BtnExit->isEnabled();
        w.BtnStartClick(); // no second read from inside the wait
        w.close();
        during.Closed = !w.isVisible();
        during.CloseSaid = w.StatusText() ==
                           "Velkor cannot close now: it is waiting for another run of Velkor to finish with " +
                               program + "/VELKOR_REMAINDERS.INI.";
        QTabBar* tabs = w.PgcMain->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(w.PgcMain->indexOf(w.TsGraph)).center());
        during.PageTurned = w.PgcMain->currentWidget() == w.TsGraph;
        QApplication::processEvents();
        const QLabel* label = w.StatusLabel;
        const QRect room = label->contentsRect();
        const QRect needed = label->fontMetrics().boundingRect(room, Qt::TextWordWrap, label->text());
        during.SeveralLines = needed.height() > label->fontMetrics().height();
        during.Whole = QString(label->text()).remove(QChar(0x200B)) == QString::fromStdString(w.StatusText()) &&
                       needed.width() <= room.width() && needed.height() <= room.height() &&
                       w.rect().contains(QRect(label->mapTo(&w, QPoint(0, 0)), label->size()));
        testutil::writeFile(letGo, "");
    });
    const auto start = std::chrono::steady_clock::now();
    ReadByHand(w);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << "the window did not answer";
    EXPECT_EQ(testutil::ChildExitCode(other), 0);

    EXPECT_TRUE(during.Seen);
    EXPECT_FALSE(during.Reading) << "seen only once the wait was over";
    EXPECT_TRUE(during.Waiting);
    EXPECT_FALSE(during.StartEnabled);
    EXPECT_FALSE(during.ExitEnabled);
    EXPECT_FALSE(during.Closed);
    EXPECT_TRUE(during.CloseSaid) << "the close refused without a word";
    EXPECT_TRUE(during.PageTurned);
    EXPECT_TRUE(during.SeveralLines) << "the waiting text fits one line: nothing is shown by this test";
    EXPECT_TRUE(during.Whole);
    // The read went on once the other run let go, once.
    EXPECT_TRUE(fs::exists(dir.file("data/260310.ziv")));
    EXPECT_TRUE(w.BtnStart->isEnabled());
    EXPECT_TRUE(w.BtnExit->isEnabled());
    EXPECT_TRUE(boxes.empty());
}

// A character Windows-1252 lacks, typed or pasted into the shop code or a folder, is refused
// where it is given, naming it; the edit keeps what it could hold, and the settings written
// at close hold no '?' the user never typed.
TEST_F(VelkorWindow, ACharacterTheSettingsCannotHoldIsRefusedWhereItIsGiven)
{
    testutil::writeFile(dir.file("VELKOR.INI"), "[FileOptions]\r\nShopName=\r\nFolderZiv=" + dir.file("data") + "\r\n");
    TZivConfigTab editor;
    TMainScreen w({"-C"});
    w.AttachConfigTab(&editor);
    w.LoadBoxConfig();
    auto* status = w.findChild<QLabel*>(QStringLiteral("StatusLabel"));
    ASSERT_NE(status, nullptr);
    const QString said = QString::fromUtf8("The character '%1' (U+%2) was not taken: the settings are Windows-1252 "
                                           "text, which has no place for it.");

    // Typed: Ł and ź go, ó and d (both in Windows-1252) stay.
    w.EdShop->setFocus();
    // Typed as a keyboard gives it, a key event with its text (QTest types ASCII only).
    for (char32_t c : QString::fromUtf8("Łódź").toUcs4()) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUcs4(&c, 1));
        QCoreApplication::sendEvent(w.EdShop, &key);
    }
    EXPECT_EQ(w.EdShop->text(), QString::fromUtf8("ód"));
    EXPECT_EQ(status->text(), said.arg(QString::fromUtf8("ź"), QStringLiteral("017A")));

    // Pasted whole: refused whole, the folder as it was.
    const QString folder = w.EdDir->text();
    w.EdDir->selectAll();
    w.EdDir->insert(QString::fromUtf8("C:\\Łódź"));
    EXPECT_EQ(w.EdDir->text(), folder);
    EXPECT_EQ(status->text(), said.arg(QString::fromUtf8("Ł"), QStringLiteral("0141")));
    // Beyond the first plane too.
    w.Ed2ndCopyDir->insert(QString::fromUtf8("C:\\\U0001D11E"));
    EXPECT_EQ(status->text(), said.arg(QString::fromUtf8("\U0001D11E"), QStringLiteral("1D11E")));
    // What Windows-1252 holds is taken, the euro sign among it.
    w.EdDir->selectAll();
    w.EdDir->insert(QString::fromUtf8("C:\\Données €"));
    EXPECT_EQ(w.EdDir->text(), QString::fromUtf8("C:\\Données €"));

    // A door's name on the configuration page, typed: the page refuses, the window says it.
    editor.EdDoor[0]->clear();
    for (char32_t c : QString::fromUtf8("Wejście").toUcs4()) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUcs4(&c, 1));
        QCoreApplication::sendEvent(editor.EdDoor[0], &key);
    }
    EXPECT_EQ(editor.EdDoor[0]->text(), QString::fromUtf8("Wejcie"));
    EXPECT_EQ(status->text(), said.arg(QString::fromUtf8("ś"), QStringLiteral("015B")));

    w.close();
    const std::string ini = testutil::readFile(dir.file("VELKOR.INI"));
    EXPECT_NE(ini.find("[Door1]\r\nName=Wejcie\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ShopName=\xF3" "d\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("FolderZiv=C:\\Donn\xE9" "es \x80\r\n"), std::string::npos) << ini;
    EXPECT_EQ(ini.find('?'), std::string::npos) << ini;
}
