// The window's runs for the tests of owed days, each run a process of its own: a shop with
// its outgoing folders, the run itself (made, started, showing the day; then the test's body;
// then closed as the window closes, or ended where it stands), and the suite's own readers of
// the files the runs leave; and the same runs as other local accounts of the suite's group.
#pragma once

#include "zephmain.h"

#include "clock.h"
#include "formatsettings.h"
#include "qtapp.h"
#include "registry.h"
#include "sharedaccounts.h"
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
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <thread>
#include <type_traits>

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

using zephtest::ZephKey;
// The day shown and edited; the forwards write the day files of the clock's day, 12/12/2026.
const TDateTime Day = EncodeDate(2026, 12, 11);

class TRunScreen : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;
    std::vector<std::string> Errors;

    // Body as the window's own work (an acquisition, say): a close asked for meanwhile is
    // carried out once it ends.
    void AsWork(const std::function<void()>& Body)
    {
        TWorkScope work(*this);
        Body();
    }

protected:
    // Outside edge: the error box.
    void ShowErrorDialog(const std::string& Text) override
    {
        Errors.push_back(Text);
        if (OnError)
            OnError(Text);
    }

public:
    // Also told of each error box, for a body that outlives the window.
    std::function<void(const std::string&)> OnError;
    // The notices shown, left open beside the window.
    std::vector<std::string> Notices;

protected:
    // Outside edge: the message box left open.
    void ShowNotice(const std::string& Text) override { Notices.push_back(Text); }
};

// Lets the window handle its events until Done, at most 5 seconds.
bool HandleEventsUntil(const std::function<bool()>& Done)
{
    for (int i = 0; i < 500 && !Done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Done();
}

int Occurrences(const std::string& Text, const std::string& Part)
{
    int n = 0;
    for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
        ++n;
    return n;
}

// The line of a joined error text that names Part.
std::string LineNaming(const std::string& Text, const std::string& Part)
{
    for (const std::string& line : SplitLines(Text))
        if (line.find(Part) != std::string::npos)
            return line;
    return {};
}

class ZephOwedRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedFormats_ = UserFormatSettings();
        FormatSettings f;
        f.DecimalSeparator = '.';
        SetUserFormatSettings(f);
        shop_ = std::make_unique<zephtest::TShop>(dir, "D:\\Shop\\Counts");
        Setting("CRMode", "crInternal");
        for (const char* folder : {"Counts", "Caisse", "Filters", "Messages", "Alarms", "Second"})
            fs::create_directories(dir.file(std::string("drive/Shop/") + folder));
        writeFile(dir.file("drive/Shop/Counts/261210.ZIV"), zephtest::DayFile("10/12/2026", 3));
        writeFile(dir.file("drive/Shop/Counts/261211.ZIV"), zephtest::DayFile("11/12/2026", 5));
    }
    void TearDown() override
    {
        shop_.reset();
        SetUserFormatSettings(savedFormats_);
    }

    void Setting(const std::string& Name, const std::string& Value)
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(ZephKey, true));
        reg.WriteString(Name, Value);
    }
    void Setting(const std::string& Name, int Value)
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(ZephKey, true));
        reg.WriteInteger(Name, Value);
    }
    // The second copy of every day, figures included.
    void SecondCopy()
    {
        Setting("Ziv2ndCopy", 1);
        Setting("Ziv2ndCopyDir", "D:\\Shop\\Second");
        Setting("CRSendInternal", 1);
    }

    // One run of the window in a process of its own: made, started, showing Day; then Body;
    // then closed as the window closes (Close), or ended where it stands, as a kill ends it.
    // The exit code is the number of Body's failed checks (named on stderr).
    static int InRun(const std::function<int(TRunScreen&)>& Body, bool Close)
    {
        testutil::EnsureQApplication();
        QPointer<TRunScreen> w = new TRunScreen(std::vector<std::string>{});
        w->FormCreate();
        w->TmrMain->stop();
        w->ShowDay(Day);
        int failed = Body(*w);
        if (Close) {
            w->close();
            for (int i = 0; i < 50 && !w.isNull(); ++i)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            failed += Failures({{w.isNull(), "the window closed"}});
        }
        return failed;
    }
    int Run(const std::function<int(TRunScreen&)>& Body, bool Close = true)
    {
        return testutil::ChildExitCode(testutil::SpawnChild([&] { return InRun(Body, Close); }));
    }

    std::string Shop(const std::string& Name) const { return dir.file("drive/Shop/" + Name); }
    std::string Prog(const std::string& Name) const { return dir.file("prog/" + Name); }
    std::string Log() const { return fs::exists(dir.file("zephlog.txt")) ? readFile(dir.file("zephlog.txt")) : ""; }
    static std::vector<std::string> Lines(const std::string& Path)
    {
        return fs::exists(Path) ? SplitLines(readFile(Path)) : std::vector<std::string>{};
    }
    // A day as the suite's own reader of the file takes it: the cash-register reader adds up
    // the lines of a day.
    template <typename TStore>
    static auto DayIn(const std::string& Path, TDateTime Date)
    {
        TStore file;
        file.LoadFromFile(Path);
        using TRecord = std::remove_pointer_t<decltype(file.FindByDate(Date))>;
        const TRecord* rec = file.FindByDate(Date);
        return rec ? std::optional<TRecord>(*rec) : std::nullopt;
    }
    static std::optional<TCrRecord> Figures(const std::string& Path, TDateTime Date)
    {
        return DayIn<TCrLocalFile>(Path, Date);
    }
    static std::optional<TFifRecord> Hours(const std::string& Path, TDateTime Date)
    {
        return DayIn<TFifLocalFile>(Path, Date);
    }
    // The day's figures in the cash-register day file of a folder, which holds one line.
    std::optional<TCrRecord> SentOnce(const std::string& Folder) const
    {
        const std::string file = Shop(Folder + "/261212.txt");
        EXPECT_EQ(Lines(file).size(), 1u) << Folder << ": " << readFile(file);
        return Figures(file, Day);
    }

    TempDir dir;
    FormatSettings savedFormats_;
    std::unique_ptr<zephtest::TShop> shop_;
    ScopedFixedClock clock_{EncodeDateTime(2026, 12, 12, 9, 0)};
};

class ZephOwedAccounts : public ZephOwedRuns {
protected:
    void SetUp() override
    {
        ZephOwedRuns::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as other accounts";
        // The shop is the suite group's: account A's folders and files, open to the group, so
        // that account B may work in it too. The program folder is the installer's (root's).
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            ASSERT_EQ(::lchown(entry.path().c_str(), AccountA, SuiteGroup), 0) << entry.path();
            ::chmod(entry.path().c_str(), entry.is_directory() ? 02770 : 0660);
        }
        ASSERT_EQ(::chown(dir.str().c_str(), AccountA, SuiteGroup), 0);
        ASSERT_EQ(::chmod(dir.str().c_str(), 02770), 0);
        ASSERT_EQ(::chown(Prog("").c_str(), 0, SuiteGroup), 0);
        ASSERT_EQ(::chmod(Prog("").c_str(), 02770), 0);
    }

    // One run of the window as Account (see InRun); what it makes is open to the suite's group.
    int RunAs(uid_t Account, const std::function<int(TRunScreen&)>& Body, bool Close = true)
    {
        // Each account's runtime folder its own, as the session makes it.
        const std::string runtime = dir.file("run-" + std::to_string(Account));
        if (!fs::exists(runtime)) {
            EXPECT_EQ(::mkdir(runtime.c_str(), 0700), 0);
            EXPECT_EQ(::chown(runtime.c_str(), Account, Account), 0);
        }
        return testutil::RunAsAccount(Account, Account, {SuiteGroup}, [&] {
            ::umask(007);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            return InRun(Body, Close);
        });
    }
    // The same, begun in a process of its own that runs on while the caller goes on; its id,
    // for ChildExitCode (or to end it as a kill ends it).
    pid_t SpawnAs(uid_t Account, const std::function<int(TRunScreen&)>& Body, bool Close = true)
    {
        const std::string runtime = dir.file("run-" + std::to_string(Account));
        if (!fs::exists(runtime)) {
            EXPECT_EQ(::mkdir(runtime.c_str(), 0700), 0);
            EXPECT_EQ(::chown(runtime.c_str(), Account, Account), 0);
        }
        return testutil::SpawnChild([&] {
            const gid_t groups[] = {SuiteGroup};
            if (::setgroups(1, groups) != 0 || ::setgid(Account) != 0 || ::setuid(Account) != 0)
                return 100;
            ::umask(007);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            return InRun(Body, Close);
        });
    }
    // B's file, as B made it.
    void OfB(const std::string& Path, const std::string& Text, mode_t Mode)
    {
        writeFile(Path, Text);
        ASSERT_EQ(::chown(Path.c_str(), AccountB, AccountB), 0);
        ASSERT_EQ(::chmod(Path.c_str(), Mode), 0);
    }
};

} // namespace
