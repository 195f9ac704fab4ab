// What the window's forwards still owe the outgoing day files, across runs of the program:
// hours recorded and figures saved while the "Filters" and "Caisse" folders could not be
// written are sent by the first forward of a later run (another day shown, the close), once
// and with the hours the user recorded, and the "Record schedules" button is offered again
// until then. The second run is the window again, and the built program ended by the end
// of the session. And a cash-register day file on a full disk keeps no line cut short.
#include "zephmain.h"

#include "clock.h"
#include "formatsettings.h"
#include "process.h"
#include "qtapp.h"
#include "registry.h"
#include "testutil.h"
#include "textfile.h"
#include "winmsg.h"
#include "zephmsgs.h"
#include "zephshop.h"

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <algorithm>
#include <filesystem>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

using zephtest::ZephKey;
const TDateTime Day = EncodeDate(2026, 12, 11);

class TOwedScreen : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;
    using TZEPHMainScreen::NavigatorDate;
    std::vector<std::string> Errors;

protected:
    void ShowErrorDialog(const std::string& Text) override { Errors.push_back(Text); }
};

class ZephOwed : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        savedFormats_ = UserFormatSettings();
        FormatSettings f;
        f.DecimalSeparator = '.';
        SetUserFormatSettings(f);
        shop_ = std::make_unique<zephtest::TShop>(dir, "D:\\Shop\\Counts");
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(reg.OpenKey(ZephKey, true));
        reg.WriteString("CRMode", "crInternal");
        reg.CloseKey();
        fs::create_directories(dir.file("drive/Shop/Counts"));
        writeFile(dir.file("drive/Shop/Counts/261210.ZIV"), zephtest::DayFile("10/12/2026", 3));
        writeFile(dir.file("drive/Shop/Counts/261211.ZIV"), zephtest::DayFile("11/12/2026", 5));
    }
    void TearDown() override
    {
        delete window.data();
        shop_.reset();
        SetUserFormatSettings(savedFormats_);
    }

    TOwedScreen* Start()
    {
        window = new TOwedScreen(std::vector<std::string>{});
        window->FormCreate();
        window->TmrMain->stop();
        window->ShowDay(Day);
        return window.data();
    }
    // Closed as the window closes (not by the user): its own forward runs; then it is gone.
    void Close()
    {
        window->close();
        for (int i = 0; i < 50 && !window.isNull(); ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(window.isNull());
    }
    void Block(const std::string& Folder) { zephtest::BlockFolder(dir, Folder); }
    void Unblock(const std::string& Folder) { zephtest::UnblockFolder(dir, Folder); }
    // The only file of an outgoing folder (its name is the date of the forward that wrote it).
    std::string OnlyFileOf(const std::string& Folder)
    {
        std::vector<std::string> names = testutil::folderNames(dir.file(Folder));
        names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }),
                    names.end());
        EXPECT_EQ(names.size(), 1u) << Folder;
        return names.empty() ? std::string() : dir.file(Folder + "/" + names[0]);
    }

    // The first run: 07:45 to 21:30 recorded and 17 tickets for 250.50 saved for the day while
    // neither outgoing folder can be written; the close cannot send them either.
    void FirstRunOwes()
    {
        auto* w = Start();
        Block("drive/Shop/Filters");
        Block("drive/Shop/Caisse");
        w->BtnStartMinus->click();
        w->BtnStopMinus->click();
        w->BtnStopMinus->click();
        w->EdTickets->setText(QStringLiteral("17"));
        w->EdSales->setText(QStringLiteral("250.50"));
        w->AcFltSave->trigger();
        ASSERT_EQ(w->Errors.size(), 1u);
        EXPECT_NE(w->Errors[0].find(".fif"), std::string::npos) << w->Errors[0];
        EXPECT_NE(w->Errors[0].find(".txt"), std::string::npos) << w->Errors[0];
        Close();
        // The local stores have them, and nothing went out.
        TFifLocalFile hours;
        hours.LoadFile(dir.file("prog/ZEPH.FIF"));
        ASSERT_NE(hours.FindByDate(Day), nullptr);
        EXPECT_DOUBLE_EQ(hours.FindByDate(Day)->FromTime, EncodeTime(7, 45, 0, 0));
        TCrLocalFile figures;
        figures.LoadFromFile(dir.file("prog/ZEPHCR.TXT"));
        ASSERT_NE(figures.FindByDate(Day), nullptr);
        EXPECT_EQ(figures.FindByDate(Day)->Tickets, 17);
        Unblock("drive/Shop/Filters");
        Unblock("drive/Shop/Caisse");
    }

    // The outgoing files hold the day once, with what the user recorded.
    void ExpectSentOnce()
    {
        TFifLocalFile sent;
        sent.LoadFile(OnlyFileOf("drive/Shop/Filters"));
        const TFifRecord* hours = sent.FindByDate(Day);
        ASSERT_NE(hours, nullptr);
        EXPECT_DOUBLE_EQ(hours->FromTime, EncodeTime(7, 45, 0, 0));
        EXPECT_DOUBLE_EQ(hours->ToTime, EncodeTime(21, 30, 0, 0));
        const std::string caisse = OnlyFileOf("drive/Shop/Caisse");
        const std::vector<std::string> lines = SplitLines(readFile(caisse));
        ASSERT_EQ(lines.size(), 1u) << readFile(caisse);
        TCrLocalFile figures;
        figures.LoadFromFile(caisse);
        ASSERT_NE(figures.FindByDate(Day), nullptr);
        EXPECT_EQ(figures.FindByDate(Day)->Tickets, 17);
        EXPECT_DOUBLE_EQ(figures.FindByDate(Day)->Amount, 250.5);
    }

    TempDir dir;
    QPointer<TOwedScreen> window;
    FormatSettings savedFormats_;
    std::unique_ptr<zephtest::TShop> shop_;
    ScopedFixedClock clock_{EncodeDateTime(2026, 12, 12, 9, 0)};
};

TEST_F(ZephOwed, AnotherRunSendsWhatTheFirstOwedAtItsFirstForwardAndOnlyOnce)
{
    FirstRunOwes();
    if (HasFatalFailure())
        return;

    // The next run offers the button again and has sent nothing yet.
    auto* w = Start();
    EXPECT_TRUE(w->AcFltSave->isVisible());
    EXPECT_TRUE(w->FifLocalFile()->Modified);
    EXPECT_TRUE(w->CrLocalFile()->Modified);
    EXPECT_TRUE(testutil::folderNames(dir.file("drive/Shop/Filters")).empty());
    // Another program has the stores read again: the days stay owed.
    for (unsigned message : {SuiteMessages().Ta_FifChanged, SuiteMessages().Ta_CssChanged}) {
        TMessage m;
        m.Msg = message;
        w->WndProc(m);
    }
    EXPECT_TRUE(w->FifLocalFile()->Modified);
    EXPECT_TRUE(w->CrLocalFile()->Modified);
    // Another day shown: the window's own forward sends the recorded hours (not the default
    // hours) and the figures; the button goes.
    w->TbnNavPrev->click();
    ASSERT_EQ(w->NavigatorDate(), Day - 1);
    EXPECT_TRUE(w->Errors.empty());
    ExpectSentOnce();
    EXPECT_FALSE(w->AcFltSave->isVisible());
    EXPECT_FALSE(w->FifLocalFile()->Modified);
    EXPECT_FALSE(w->CrLocalFile()->Modified);
    Close();

    // A third run owes nothing: no button, and its close sends nothing again.
    w = Start();
    EXPECT_FALSE(w->AcFltSave->isVisible());
    EXPECT_FALSE(w->CrLocalFile()->Modified);
    Close();
    ExpectSentOnce();
}

TEST_F(ZephOwed, TheBuiltProgramSendsWhatAnEarlierRunOwedWhenTheSessionEnds)
{
    FirstRunOwes();
    if (HasFatalFailure())
        return;
    const std::string program = dir.file("prog/zeph");
    fs::copy_file(fs::path(ZIV_BINARY_DIR) / "zeph/zeph", program);
    testutil::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(dir.file("prog").c_str()) != 0)
            _exit(127);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    bool listening = false;
    for (int i = 0; i < 300 && !listening; ++i) {
        listening = FindWindowClass(ZephWindowClass);
        if (!listening)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The end of the session: the program closes as its Exit does, once its start-up is done.
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(listening) << "the program never listened";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ExpectSentOnce();

    // Nothing is owed any more: the window's next run has nothing to send.
    auto* w = Start();
    EXPECT_FALSE(w->AcFltSave->isVisible());
    EXPECT_FALSE(w->FifLocalFile()->Modified);
    EXPECT_FALSE(w->CrLocalFile()->Modified);
    Close();
    ExpectSentOnce();
}

// ---- A full disk under the "Caisse" folder ----

TEST_F(ZephOwed, ACashRegisterDayFileOnAFullDiskKeepsNoLineCutShort)
{
    testutil::SmallFileSystem disk(dir.file("drive/Shop/Caisse"), 64 * 1024);
    if (!disk.Made())
        GTEST_SKIP() << "no file system of its own can be mounted here";
    const std::string dayFile = dir.file("drive/Shop/Caisse/261212.txt");
    // Lines of earlier days that end 10 bytes before the end of a disk block: the next line
    // fits only in part.
    std::string earlier;
    while (earlier.size() + 64 <= 4096 - 10 - 64)
        earlier += " 001 | 01/11/26 | 18 |     12 |     100.50 |     30 |      0 |\r\n";
    const std::string start = " 001 | 30/11/26 | 18 | ", end = "12 |   100.50 |  30 |  0 |\r\n";
    earlier += start + std::string(4096 - 10 - earlier.size() - start.size() - end.size(), ' ') + end;
    ASSERT_EQ(earlier.size(), 4096u - 10);

    struct Case {
        const char* What;
        bool Earlier;
    } cases[] = {{"a day file holding earlier lines", true}, {"no day file yet", false}};
    auto* w = Start();
    int tickets = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        disk.Free();
        fs::remove(dayFile);
        if (c.Earlier)
            writeFile(dayFile, earlier);
        disk.Fill();
        w->Errors.clear();
        w->EdTickets->setText(QString::number(++tickets));
        w->BtnSaveData->click();
        ASSERT_EQ(w->Errors.size(), 1u);
        EXPECT_NE(w->Errors[0].find("261212.txt"), std::string::npos) << w->Errors[0];
        // As it was: no part of the line, and no empty file.
        ASSERT_EQ(fs::exists(dayFile), c.Earlier);
        if (c.Earlier) {
            EXPECT_TRUE(readFile(dayFile) == earlier) << readFile(dayFile).substr(earlier.size() - 20);
        }

        // Room again: the next save appends the whole line, once.
        disk.Free();
        w->Errors.clear();
        w->BtnSaveData->click();
        EXPECT_TRUE(w->Errors.empty());
        const std::string now = readFile(dayFile);
        ASSERT_EQ(now.substr(0, c.Earlier ? earlier.size() : 0), c.Earlier ? earlier : std::string());
        const std::vector<std::string> added = SplitLines(now.substr(c.Earlier ? earlier.size() : 0));
        ASSERT_EQ(added.size(), 1u) << now;
        TCrLocalFile sent;
        sent.LoadFromFile(dayFile);
        ASSERT_NE(sent.FindByDate(Day), nullptr);
        EXPECT_EQ(sent.FindByDate(Day)->Tickets, tickets);
    }
    Close();
}

} // namespace
