// The window's own work and what it says: the cash-register batch and the outside download
// program run by the schedule never open a dialog (the failure is logged and on the status
// line, and the next jobs run on time), while the same actions started by hand show it; a
// settings store that refuses the save at the close says so once, and an end of session is
// not held by a dialog; the first start's notice of kept day files is a notice; a folder
// that cannot be made is said with its reason on a line of its own; the status
// line keeps the end of a long path in sight with the whole text as its tool tip.
#include "zephmain.h"

#include "clock.h"
#include "elidedlabel.h"
#include "qtapp.h"
#include "registry.h"
#include "testutil.h"
#include "zephshop.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

using zephtest::ZephKey;

// The error and information boxes the window really opens, answered as a user would, with
// their icon; the watch also proves that none stays open waiting.
class TBoxWatch {
public:
    struct TBox {
        QMessageBox::Icon Icon;
        std::string Text;
    };
    TBoxWatch()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Boxes.push_back({box->icon(), box->text().toStdString()});
                box->accept();
            }
        });
        timer_.start(10);
    }
    std::vector<TBox> Boxes;

private:
    QTimer timer_;
};

class TOwnWorkScreen : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;
    using TZEPHMainScreen::AcCrBatchExecute;

    // Outside edge: the concentrator is there.
    TStartupDetection DetectConcentrator() override { return {}; }
};

class ZephOwnWork : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        shop_ = std::make_unique<zephtest::TShop>(dir, "D:\\Shop\\Counts");
        fs::create_directories(dir.file("drive/Shop/Counts"));
        writeFile(dir.file("drive/Shop/Counts/261212.ZIV"), zephtest::DayFile("12/12/2026", 5));
    }
    void TearDown() override
    {
        delete window.data();
        shop_.reset();
    }
    void Setting(const std::string& Name, const std::string& Value)
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(ZephKey, true));
        reg.WriteString(Name, Value);
    }
    TOwnWorkScreen* Start()
    {
        window = new TOwnWorkScreen(std::vector<std::string>{}, nullptr, std::chrono::milliseconds(5000));
        window->FormCreate();
        window->TmrMain->stop();
        return window.data();
    }
    // The main timer runs as it does in the program, faster, until Done or 5 seconds.
    void RunTimerUntil(const std::function<bool()>& Done)
    {
        window->TmrMain->setInterval(5);
        window->TmrMain->start();
        for (int i = 0; i < 500 && !Done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            QCoreApplication::processEvents();
        }
        window->TmrMain->stop();
    }
    std::string Log() const { return fs::exists(dir.file("zephlog.txt")) ? readFile(dir.file("zephlog.txt")) : ""; }
    static int Count(const std::string& Text, const std::string& Part)
    {
        int n = 0;
        for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
            ++n;
        return n;
    }

    TempDir dir;
    QPointer<TOwnWorkScreen> window;
    std::unique_ptr<zephtest::TShop> shop_;
    ScopedFixedClock clock_{EncodeDateTime(2026, 12, 12, 9, 0)};
};

// ---- Outside programs that cannot run ----

TEST_F(ZephOwnWork, ABatchTheScheduleRunsThatCannotStartOpensNoDialog)
{
    // A file without the right to run it.
    fs::create_directories(dir.file("drive/Caisse"));
    writeFile(dir.file("drive/Caisse/export.bat"), "not a program");
    Setting("DataRetrieveMode", "sdmInterrog");
    Setting("CRMode", "crBatchTime");
    Setting("CRBatch", "C:\\Caisse\\export.bat");
    auto* w = Start();
    const std::string failure = "Can't execute C:\\Caisse\\export.bat: Access is denied.";
    TBoxWatch boxes;

    // Due by the schedule.
    w->NextCrBatchAt = Now() - 1.0 / 86400;
    RunTimerUntil([&] { return Count(Log(), failure) == 1; });
    EXPECT_TRUE(boxes.Boxes.empty());
    EXPECT_EQ(Count(Log(), failure), 1) << Log();
    EXPECT_EQ(w->StatusText(), failure);
    EXPECT_GT(w->NextCrBatchAt, Now());

    // Started by hand, the same failure is shown.
    w->AcCrBatch->trigger();
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.Boxes[0].Text, failure);
}

TEST_F(ZephOwnWork, ADownloadProgramThatCannotStartHoldsNoScheduledAcquisitionBack)
{
    for (const char* name : {"VID-VM4.EXE", "VID-ZIV.EXE"})
        writeFile(dir.file(std::string("prog/") + name), "not a program");
    Setting("DataRetrieveMode", "sdmInterrog");
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(ZephKey, true));
    reg.WriteInteger("DosModule", 1);
    reg.WriteInteger("CloseConsole", 0);
    reg.WriteInteger("ZivItrOnHour", 1);
    reg.CloseKey();
    auto* w = Start();
    ASSERT_TRUE(w->AcZiv->isEnabled());
    TBoxWatch boxes;
    const std::string failure = "Can't execute " + w->GetDownloaderPath();

    // Two quarter-hour slots in a row: each runs its acquisition on time.
    w->NextZivAt = Now() - 1.0 / 86400;
    RunTimerUntil([&] { return Count(Log(), failure) == 1; });
    clock_.Set(EncodeDateTime(2026, 12, 12, 9, 15, 31));
    RunTimerUntil([&] { return Count(Log(), failure) == 2; });
    EXPECT_EQ(Count(Log(), failure), 2) << Log();
    EXPECT_TRUE(boxes.Boxes.empty());
    EXPECT_EQ(w->StatusText().rfind(failure, 0), 0u) << w->StatusText();

    // By hand, the user is shown why nothing was read.
    w->AcZiv->trigger();
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text.rfind(failure, 0), 0u) << boxes.Boxes[0].Text;
}

// ---- The settings store refuses the save ----

TEST_F(ZephOwnWork, ASettingsStoreThatRefusesTheSaveIsSaidOnce)
{
    const std::string lock = TRegistry::StoreFile(HKEY_LOCAL_MACHINE) + ".lock";
    struct Case {
        const char* How;
        std::function<void(TZEPHMainScreen&)> Close;
        bool Shown;
    } cases[] = {
        {"the user's Exit", [](TZEPHMainScreen& w) { w.AcExit->trigger(); }, true},
        // Another program ends the session: no dialog holds the end back.
        {"the end of the session", [](TZEPHMainScreen& w) { w.CloseWhenIdle(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.How);
        auto* w = Start();
        // The box configuration is changed, so its ~450 values are written too.
        w->ZivConfig.Door(3).Enabled = !w->ZivConfig.Door(3).Enabled;
        fs::remove(lock);
        fs::create_symlink("/dev/null", lock);
        fs::remove(dir.file("debug.txt"));
        fs::remove(dir.file("zephlog.txt"));
        TBoxWatch boxes;
        c.Close(*w);
        for (int i = 0; i < 50 && !window.isNull(); ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(window.isNull());
        fs::remove(lock);

        const std::string said = "Error writing data to Windows Registry";
        const std::string debug = readFile(dir.file("debug.txt"));
        EXPECT_EQ(Count(debug, said), 1) << debug;
        EXPECT_NE(debug.find(lock), std::string::npos) << debug;
        ASSERT_EQ(boxes.Boxes.size(), c.Shown ? 1u : 0u);
        if (c.Shown) {
            EXPECT_EQ(boxes.Boxes[0].Icon, QMessageBox::Critical);
            EXPECT_EQ(boxes.Boxes[0].Text.rfind(said, 0), 0u) << boxes.Boxes[0].Text;
        } else {
            EXPECT_EQ(Count(Log(), said), 1) << Log();
        }
    }
}

// ---- The first start and the status line ----

TEST_F(ZephOwnWork, DayFilesKeptAtTheFirstStartAreToldWithANotice)
{
    // The data folder moves from "D:\Old" to "C:\TARNWELL\Comptage", which already holds a
    // newer copy of one day.
    fs::create_directories(dir.file("drive/Old"));
    writeFile(dir.file("drive/Old/261210.ziv"), zephtest::DayFile("10/12/2026", 1));
    writeFile(dir.file("drive/Old/261211.ziv"), zephtest::DayFile("11/12/2026", 2));
    fs::create_directories(dir.file("drive/TARNWELL/Comptage"));
    writeFile(dir.file("drive/TARNWELL/Comptage/261211.ziv"), zephtest::DayFile("11/12/2026", 7));
    Setting("FolderZiv", "D:\\Old");
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(ZephKey, true));
    reg.WriteInteger("V30", 0);
    reg.CloseKey();

    TBoxWatch boxes;
    Start();
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Icon, QMessageBox::Information);
    EXPECT_EQ(boxes.Boxes[0].Text,
              "These day files were already in C:\\TARNWELL\\Comptage and were kept: 261211.ziv");
    EXPECT_EQ(readFile(dir.file("drive/TARNWELL/Comptage/261211.ziv")), zephtest::DayFile("11/12/2026", 7));
    EXPECT_EQ(readFile(dir.file("drive/TARNWELL/Comptage/261210.ziv")), zephtest::DayFile("10/12/2026", 1));
}

TEST_F(ZephOwnWork, AFolderThatCannotBeMadeIsSaidOnTwoLines)
{
    // A file where the second folder should be.
    writeFile(dir.file("drive/Second"), "not a folder");
    Setting("Ziv2ndCopyDir", "D:\\Second");
    TBoxWatch boxes;
    Start();
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Icon, QMessageBox::Critical);
    // The folder, then the system's reason on a line of its own.
    const std::string& text = boxes.Boxes[0].Text;
    const size_t end = text.find('\n');
    ASSERT_NE(end, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, end), "Can not create directory D:\\Second");
    EXPECT_FALSE(text.substr(end + 1).empty());
    EXPECT_EQ(text.find_first_of("\r\n", end + 1), std::string::npos) << text;
}

// A status longer than its line is shown whole, wrapped onto more lines (a long folder name
// breaks between its characters): neither the end of a path nor the reason in the middle of a
// message is cut out, and the window keeps its width.
TEST_F(ZephOwnWork, TheStatusLineShowsALongTextWholeWithoutWideningTheWindow)
{
    // The status bar and then the window lay themselves out again, each on a layout request
    // the one before posted.
    const auto Settle = [] {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    };
    auto* w = Start();
    w->resize(800, 480);
    w->show();
    const std::string path = "D:\\Shop\\Counts\\" + std::string(25, 'x') + "\\" + std::string(25, 'y') +
                             "\\" + std::string(25, 'z') + "\\261212.ziv";
    const std::string share = "Directory does not exist: \\\\server\\share\\Counts (The share \\\\server\\share is "
                              "not mounted at /var/lib/zivsuite/drive/" + std::string(60, 'm') + "/server/share.)";
    for (const std::string& text : {"Counting data saved in " + path, share}) {
        SCOPED_TRACE(text);
        w->SetStatusText(text);
        Settle();

        EXPECT_LE(w->width(), 800);
        const QString shown = w->StatusPanel1->text();
        QString whole = shown;
        whole.remove(QChar(0x200B));
        EXPECT_EQ(whole.toStdString(), text) << "cut";
        EXPECT_FALSE(shown.contains(QChar(0x2026))) << shown.toStdString();
        // Every line fits the label's width, and the label is as tall as its lines.
        const QFontMetrics fm = w->StatusPanel1->fontMetrics();
        EXPECT_GT(fm.horizontalAdvance(whole), w->StatusPanel1->width()) << "fits on one line: no test";
        EXPECT_GE(w->StatusPanel1->height(), w->StatusPanel1->heightForWidth(w->StatusPanel1->width()));
        EXPECT_GE(w->StatusPanel1->height(), 2 * fm.height());
        EXPECT_EQ(w->StatusPanel1->toolTip().toStdString(), text);
        EXPECT_EQ(w->StatusText(), text);
    }

    // Room enough: the whole text on one line, and the status bar back to one line's height.
    w->SetStatusText("Data file loaded");
    Settle();
    EXPECT_EQ(w->StatusPanel1->text().toStdString(), "Data file loaded");
    EXPECT_LT(w->StatusPanel1->height(), 2 * w->StatusPanel1->fontMetrics().height());
}

// A status text far longer than a few lines (days named one after another) takes a few lines
// at most: the window keeps its size, the text is cut at the end of its last line with an
// ellipsis, and the tool tip and the status text keep it whole.
TEST_F(ZephOwnWork, AVeryLongStatusTextDoesNotMakeTheWindowTaller)
{
    auto* w = Start();
    w->resize(900, 600);
    w->show();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    const QSize before = w->size();
    std::string text = "These days were not sent:";
    for (int d = 1; d <= 28; ++d)
        text += " " + std::string(d < 10 ? "0" : "") + std::to_string(d) +
                "/11/2026 (cash-register figures, for Caisse and the second copy),";
    w->SetStatusText(text);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(w->size(), before);
    const QFontMetrics fm = w->StatusPanel1->fontMetrics();
    EXPECT_LE(w->StatusPanel1->height(), 5 * fm.lineSpacing());
    EXPECT_GE(w->StatusPanel1->height(), 2 * fm.lineSpacing());
    EXPECT_TRUE(w->StatusPanel1->text().endsWith(QChar(0x2026))) << w->StatusPanel1->text().toStdString();
    QString start = w->StatusPanel1->text();
    start.remove(QChar(0x200B));
    start.chop(1);
    EXPECT_EQ(text.rfind(start.toStdString(), 0), 0u) << "the start of the text shown";
    EXPECT_EQ(w->StatusPanel1->toolTip().toStdString(), text);
    EXPECT_EQ(w->StatusText(), text);
}

} // namespace
