// The demo shop as scripts/run lays it out (scripts/demo-prepare): the built program with the
// stand-in detector and box interface libraries beside it and the demo's settings. Started
// offscreen, it finds the concentrator, reads the stand-in box at start into the data folder,
// reads it again on Ze_Download and on its schedule, and never writes "does not respond".
// In the window itself, every read of the box shows the latest day it brought.
#include "Comserv.h"
#include "process.h"
#include "qtapp.h"
#include "registry.h"
#include "testutil.h"
#include "winmsg.h"
#include "zephmain.h"
#include "zephmsgs.h"
#include "zephshop.h"

#include <QAction>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testutil::TempDir;

namespace {

const fs::path SourceRoot = fs::path(ZIV_TEST_DATA_DIR).parent_path().parent_path();

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// "dd/mm/yyyy" and "yymmdd" of the day Offset days from today.
struct TDay {
    std::string Text;
    std::string FileName;
};
TDay DayFromToday(int Offset)
{
    std::time_t t = std::time(nullptr) + static_cast<std::time_t>(Offset) * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[16], name[16];
    std::strftime(text, sizeof text, "%d/%m/%Y", &tm);
    std::strftime(name, sizeof name, "%y%m%d", &tm);
    return {text, std::string(name) + ".ziv"};
}

// The counts of one quarter hour of a day file ("shop TAB date TAB hh:nn TAB counts..."),
// and the "#R" line that says which channels were saved halved.
struct TDayFileView {
    std::map<std::string, std::vector<int>> Slots;
    std::string HalvedChannels;
};
TDayFileView ReadDayFile(const fs::path& File)
{
    TDayFileView view;
    std::istringstream in(ReadAll(File));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("#R", 0) == 0) {
            view.HalvedChannels = line.substr(2);
            continue;
        }
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');)
            f.push_back(x);
        if (f.size() < 4 || f[2].size() != 5 || f[2][2] != ':')
            continue;
        std::vector<int> counts;
        for (size_t i = 3; i < f.size(); ++i)
            counts.push_back(std::stoi(f[i]));
        view.Slots[f[2]] = counts;
    }
    return view;
}

class DemoShop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(dir.str().c_str(), 0700);
        demo = dir.file("demo");
        prog = demo + "/zeph";
        data = demo + "/drive/TARNWELL/Comptage";
        messages = demo + "/drive/TARNWELL/Messages";
        env_.push_back(std::make_unique<testutil::ScopedEnv>("QT_QPA_PLATFORM", "offscreen"));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("XDG_RUNTIME_DIR", dir.str()));
        RegisterSuiteMessages();
    }
    void TearDown() override
    {
        Stop();
        env_.clear();
    }

    // Lays out the demo as scripts/run does.
    void Prepare()
    {
        ASSERT_EQ(RunShell("\"$1/scripts/demo-prepare\" \"$2\" \"$3\" zeph", {SourceRoot.string(), ZIV_BINARY_DIR, demo}),
                  0)
            << ReadAll(dir.file("shell.log"));
        for (const char* f : {"zeph", "ctr_detector", "libvm4intr.so", "libzivintr.so", "demo.env"})
            ASSERT_TRUE(fs::exists(fs::path(prog) / f)) << f;
    }

    // Replaces what the stand-in box holds; the library reads its script at every read-out,
    // so the script is replaced whole.
    void SetBoxRecords(const std::vector<std::string>& Records)
    {
        const std::string script = demo + "/sim/zeph-box.txt";
        {
            std::ofstream out(script + ".new", std::ios::binary | std::ios::trunc);
            out << "open 0\nsent >R00\\r\nreceived 0 0 A00\\r\n";
            for (const std::string& r : Records)
                out << r << "\n";
            out << "close 0\n";
        }
        fs::rename(script + ".new", script);
    }

    // Starts the program in its folder with the demo's environment, as scripts/run does.
    void Start()
    {
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            if (::chdir(prog.c_str()) != 0)
                _exit(127);
            ::execl("/bin/bash", "bash", "-c", ". ./demo.env && exec ./zeph >/dev/null 2>&1",
                    static_cast<char*>(nullptr));
            _exit(127);
        }
        bool listening = false;
        for (int i = 0; i < 300 && !listening; ++i) {
            listening = FindWindowClass("TZEPHMainScreen");
            if (!listening)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(listening) << "the program never listened";
    }
    void Stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // Waits until the day file holds the quarter hour.
    bool WaitForSlot(const std::string& FileName, const std::string& Time, int Seconds)
    {
        for (int i = 0; i < Seconds * 10; ++i) {
            const fs::path f = fs::path(data) / FileName;
            if (fs::exists(f) && ReadDayFile(f).Slots.count(Time))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // What the program wrote about the concentrator and its own failures.
    void ExpectNoFailureWritten()
    {
        if (fs::is_directory(messages)) {
            for (const auto& e : fs::directory_iterator(messages))
                EXPECT_EQ(ReadAll(e.path()).find("does not respond"), std::string::npos) << e.path();
        }
        EXPECT_EQ(ReadAll(fs::path(prog) / "zephlog.txt").find("AcZIVExecute"), std::string::npos);
    }

    // Checks the slot against the box's record: channels marked '2' in the "#R" line are
    // saved halved; a record with flags keeps no remainder, so the half is exact.
    void ExpectSlot(const std::string& FileName, const std::string& Time, const std::array<int, 4>& BoxCounts)
    {
        const TDayFileView view = ReadDayFile(fs::path(data) / FileName);
        ASSERT_TRUE(view.Slots.count(Time)) << FileName << " " << Time;
        const std::vector<int>& counts = view.Slots.at(Time);
        ASSERT_GE(counts.size(), 4u);
        for (size_t c = 0; c < 4; ++c) {
            const int divisor = c < view.HalvedChannels.size() && view.HalvedChannels[c] == '2' ? 2 : 1;
            EXPECT_EQ(counts[c], BoxCounts[c] / divisor) << FileName << " " << Time << " channel " << c + 1;
        }
    }

    // A setting the user changed in the program (stored as the program stores it).
    int UserSetting(const std::string& Name, std::optional<int> Value = std::nullopt)
    {
        testutil::ScopedEnv root("ZIV_REGISTRY_ROOT", demo + "/registry");
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(reg.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", true));
        if (Value)
            reg.WriteInteger(Name, *Value);
        return reg.ReadInteger(Name);
    }

    int RunShell(const std::string& Script, const std::vector<std::string>& Args)
    {
        TProcessOptions o;
        o.Program = "/bin/bash";
        o.Args = {"-c", "exec >\"$0\" 2>&1; " + Script, dir.file("shell.log")};
        o.Args.insert(o.Args.end(), Args.begin(), Args.end());
        o.TimeLimit = std::chrono::seconds(120);
        const TProcessResult r = RunProcess(o);
        return r.Started && !r.TimedOut ? r.ExitCode : -1;
    }
    TempDir dir;
    std::string demo, prog, data, messages;
    pid_t pid_ = -1;
    std::vector<std::unique_ptr<testutil::ScopedEnv>> env_;
};

TEST_F(DemoShop, StartReadsTheBoxAndZeDownloadReadsItAgain)
{
    // The user turned the schedule off in an earlier run: a new preparation keeps that, so
    // only the start and the message read the box here.
    Prepare();
    UserSetting("ZivItrOnHour", 0);
    Prepare();
    ASSERT_EQ(UserSetting("ZivItrOnHour"), 0);
    // The box hands out what it counted since it was last read: records of later days.
    const TDay before = DayFromToday(-4), later = DayFromToday(-3);
    SetBoxRecords({"vm4 " + before.Text + " 10:00 40 22 8 6 1", "vm4 " + before.Text + " 10:15 14 10 4 0 1"});

    Start();
    ASSERT_TRUE(WaitForSlot(before.FileName, "10:15", 60)) << "nothing read at start";
    ExpectSlot(before.FileName, "10:00", {40, 22, 8, 6});
    ExpectSlot(before.FileName, "10:15", {14, 10, 4, 0});

    SetBoxRecords({"vm4 " + before.Text + " 10:00 40 22 8 6 1", "vm4 " + later.Text + " 11:30 30 18 12 2 1"});
    ASSERT_TRUE(PostClassMessage("TZEPHMainScreen", SuiteMessages().Ze_Download, 0, 0));
    ASSERT_TRUE(WaitForSlot(later.FileName, "11:30", 60)) << "Ze_Download read nothing";
    ExpectSlot(later.FileName, "11:30", {30, 18, 12, 2});
    // The day read before is still there.
    ExpectSlot(before.FileName, "10:00", {40, 22, 8, 6});
    ExpectNoFailureWritten();
}

TEST_F(DemoShop, TheScheduleReadsTheBoxWhileTheDemoRuns)
{
    Prepare();
    // The demo's own box: yesterday round the clock (and today up to now).
    const TDay yesterday = DayFromToday(-1);
    ASSERT_NE(ReadAll(demo + "/sim/zeph-box.txt").find("vm4 " + yesterday.Text + " 23:45 "), std::string::npos);
    Start();
    ASSERT_TRUE(WaitForSlot(yesterday.FileName, "23:45", 60)) << "nothing read at start";

    // The demo's shop is open round the clock and read every minute. A box started afresh
    // with a day of its own (what it handed out before is forgotten last, so that a read in
    // between hands out nothing):
    const TDay day = DayFromToday(-5);
    SetBoxRecords({"vm4 " + day.Text + " 09:00 12 6 4 2 1"});
    fs::remove(demo + "/sim/zeph-box-read.txt");
    ASSERT_TRUE(WaitForSlot(day.FileName, "09:00", 90)) << "the schedule read nothing";
    ExpectSlot(day.FileName, "09:00", {12, 6, 4, 2});
    ExpectNoFailureWritten();
}

// The shipped window reading the stand-in box in process, as the demo's schedule does.
class DemoWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        place_ = std::make_unique<zephtest::TWindowPlace>(dir);
        place_->SetEnv("ZIV_PORT_MAP", dir.file("ports"));
        place_->UseStandInBox("box.txt");
        std::ofstream(dir.file("detector.txt")) << "port=COM3\n";
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(reg.OpenKey(zephtest::ZephKey, true));
        reg.WriteString("DataRetrieveMode", "sdmInterrog");
        reg.WriteString("FolderZiv", "C:\\Counts");
        reg.WriteInteger("ZivItrStartup", 0);
        reg.WriteInteger("ZivItrOnHour", 0);
        reg.WriteInteger("V30", 1);
        // Counts saved as read (no halved channel), so the totals are the box's sums.
        EXPECT_TRUE(reg.OpenKey("\\Software\\TARNWELL\\ZIV Box", true));
        reg.WriteString("ConcentratorType", "VM4");
        reg.WriteInteger("Mode", 7);
    }
    void TearDown() override
    {
        if (window)
            delete window.data();
        place_.reset();
    }
    void SetBox(const std::vector<std::string>& Records)
    {
        std::ofstream out(dir.file("box.txt"), std::ios::trunc);
        out << "open 0\n";
        for (const std::string& r : Records)
            out << r << "\n";
        out << "close 0\n";
    }

    TempDir dir;
    QPointer<TZEPHMainScreen> window;
    std::unique_ptr<zephtest::TWindowPlace> place_;
};

TEST_F(DemoWindow, EachReadShowsTheLatestDayItBrought)
{
    const TDay older = DayFromToday(-3), newer = DayFromToday(-2);
    SetBox({"vm4 " + older.Text + " 10:00 40 22 8 6", "vm4 " + older.Text + " 10:15 14 10 4 0"});
    window = new TZEPHMainScreen(std::vector<std::string>{});
    window->FormCreate();
    ASSERT_TRUE(window->AcZiv->isEnabled());

    window->AcZiv->trigger();
    ASSERT_TRUE(fs::exists(dir.file("drive/Counts/" + older.FileName)));
    EXPECT_EQ(window->windowTitle().toStdString(), "ZEPH: " + older.FileName.substr(0, 6) + ".ZIV");
    EXPECT_EQ(window->PnTotal->text().toStdString(), "104"); // 40 + 22 + 8 + 6 + 14 + 10 + 4 + 0

    // The next read brings a later day: the window moves to it.
    SetBox({"vm4 " + newer.Text + " 11:30 3 2 1 1"});
    window->AcZiv->trigger();
    ASSERT_TRUE(fs::exists(dir.file("drive/Counts/" + newer.FileName)));
    EXPECT_EQ(window->windowTitle().toStdString(), "ZEPH: " + newer.FileName.substr(0, 6) + ".ZIV");
    EXPECT_EQ(window->PnTotal->text().toStdString(), "7");
}

} // namespace
