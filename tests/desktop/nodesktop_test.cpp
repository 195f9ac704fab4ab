// The built programs started without a desktop session, as a scheduled task or a remote shell
// starts them: no DISPLAY, no WAYLAND_DISPLAY, no Qt platform chosen. velkor's automatic run
// reads the box and writes its day files all the same; zeph, vamo and velkor's window end with
// one line saying a desktop session is needed and exit code 1, never an abort. A display that
// is named but does not answer counts as none; one that answers is used.
#include "velkorprogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace velkortest;

namespace {

constexpr const char* SessionVars[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

// An X display nobody serves: a display number whose socket is not there.
std::string UnservedXDisplay()
{
    int n = 4242;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
        ++n;
    return ":" + std::to_string(n);
}

// A socket that takes connections and closes them at once: a display that answers, but
// not as any display Qt can open.
class SilentDisplaySocket {
public:
    explicit SilentDisplaySocket(std::string Path) : path_(std::move(Path))
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 8) != 0)
            throw std::runtime_error("cannot listen on " + path_);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) {
                    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0)
                        ::close(c);
                }
            }
        });
    }
    ~SilentDisplaySocket()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// An X display of the test's own (Xvfb picks a free number and tells it), gone with the
// object.
class OwnXDisplay {
public:
    OwnXDisplay()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 3); // dup2 clears close-on-exec
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            name_ = ":" + number;
    }
    ~OwnXDisplay()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Empty when the display did not start.
    const std::string& Name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// Still running after a while: the window is up and waits for its user. Killed then.
bool StaysOpen(const std::string& Program, const std::vector<std::string>& Args, const std::string& WorkDir)
{
    std::vector<char*> argv{const_cast<char*>(Program.c_str())};
    for (const std::string& a : Args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (::chdir(WorkDir.c_str()) != 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0)
            ::_exit(102);
        ::execv(Program.c_str(), argv.data());
        ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const bool running = ::waitpid(pid, nullptr, WNOHANG) == 0;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return running;
}

} // namespace

class NoDesktop : public VelkorProgram {
protected:
    std::optional<std::string> saved_[3];
    // zeph's single-instance lock of these runs is theirs alone.
    std::unique_ptr<testutil::ScopedEnv> runtime_;

    void SetUp() override
    {
        for (std::size_t i = 0; i < 3; ++i)
            if (const char* v = std::getenv(SessionVars[i]))
                saved_[i] = v;
        VelkorProgram::SetUp();
        // The test runs under the offscreen platform; the programs it starts get no session.
        for (const char* var : SessionVars)
            unsetenv(var);
        fs::create_directories(dir.file("run"));
        fs::permissions(dir.file("run"), fs::perms::owner_all);
        runtime_ = std::make_unique<testutil::ScopedEnv>("XDG_RUNTIME_DIR", dir.file("run"));
    }
    void TearDown() override
    {
        runtime_.reset();
        VelkorProgram::TearDown();
        for (std::size_t i = 0; i < 3; ++i) {
            if (saved_[i])
                setenv(SessionVars[i], saved_[i]->c_str(), 1);
            else
                unsetenv(SessionVars[i]);
        }
    }

    // A box holding a quarter hour of yesterday and one of today: two day files.
    void PrepareShop(const std::string& Options = {})
    {
        fs::remove_all(shop);
        fs::remove(prog + "/VELKOR_REMAINDERS.INI");
        fs::remove(prog + "/debug.txt");
        testutil::writeFile(prog + "/VELKOR.INI",
                            Options + "[FileOptions]\r\nFolderZiv=" + shop + "\r\n[Concentrator]\r\n"
                                                                             "ConcentratorType=VM4\r\nMode=7\r\n");
        testutil::writeFile(dir.file("detector.txt"), "port=COM3\npower=0\n");
        testutil::writeFile(dir.file("intr.txt"), "open 0\nvm4 " + dmy + " 09:00 5 3 0 1\n"
                                                  "vm4 " + todayDmy + " 00:00 2 1 0 0\nclose 0\n");
    }

    void ExpectBothDayFiles()
    {
        const std::string past = shop + "/" + yymmdd + ".ziv";
        const std::string today = shop + "/" + todayYymmdd + ".ziv";
        ASSERT_TRUE(fs::exists(past));
        ASSERT_TRUE(fs::exists(today));
        EXPECT_TRUE(HasDataLine(past, "001\t" + dmy + "\t09:00\t 5\t 3\t 0\t 1"));
        EXPECT_TRUE(HasDataLine(today, "001\t" + todayDmy + "\t00:00\t 2\t 1\t 0\t 0"));
    }

    static bool HasDataLine(const std::string& File, const std::string& Line)
    {
        const std::vector<std::string> lines = DataLines(File);
        return std::find(lines.begin(), lines.end(), Line) != lines.end();
    }
};

// The automatic run (the default, -A, the full window of /w, or -C with the settings'
// automatic start) reads, saves and ends by itself, whether no display is named or the one
// named does not answer.
TEST_F(NoDesktop, AutomaticRunReadsAndSavesWithoutADisplay)
{
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::string Options; // sections put before the file options
        std::string Display;  // DISPLAY for the run; empty: unset
    };
    const std::string unserved = UnservedXDisplay();
    const std::vector<Case> cases{
        {"-A", {"-A"}, "", ""},
        {"no options", {}, "", ""},
        {"/w", {"/w"}, "", ""},
        {"-C with the automatic start", {"-C"}, "[General]\r\nAutostart=1\r\n", ""},
        {"-A, the display named does not answer", {"-A"}, "", unserved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PrepareShop(c.Options);
        if (c.Display.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", c.Display.c_str(), 1);
        const TCaptured r = RunCaptured(c.Args);
        unsetenv("DISPLAY");
        ASSERT_FALSE(r.TimedOut) << "velkor did not end by itself";
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        EXPECT_EQ(r.Stderr.find("desktop session"), std::string::npos) << r.Stderr;
        ExpectBothDayFiles();
        EXPECT_FALSE(fs::exists(prog + "/debug.txt"));
        // Remainders written after the read, as after any automatic read.
        EXPECT_TRUE(fs::exists(prog + "/VELKOR_REMAINDERS.INI"));
    }
}

// Without a display a failed read fails as it always does: exit code 1 and its reason in the
// debug log. A display that answers but cannot be opened ends the run with its own line on
// standard error and in the debug log, and exit code 1.
TEST_F(NoDesktop, AutomaticRunFailuresAreSaidAsUsual)
{
    PrepareShop();
    testutil::writeFile(dir.file("intr.txt"), "open 0\nvm4 " + dmy + " 09:00 5 3 0 1\n"
                                              "received 4 0\nclose 0\nresult 2\n");
    TCaptured r = RunCaptured({"-A"});
    ASSERT_FALSE(r.TimedOut) << "velkor did not end by itself";
    EXPECT_EQ(r.ExitCode, 1);
    std::string log = testutil::readFile(prog + "/debug.txt");
    EXPECT_NE(log.find("\tVelkor automatic interrogation failed: QOR does not respond\r\n"), std::string::npos)
        << log;
    ExpectEveryFailureNamed(log);
    // What arrived before the error is saved.
    EXPECT_TRUE(HasDataLine(shop + "/" + yymmdd + ".ziv", "001\t" + dmy + "\t09:00\t 5\t 3\t 0\t 1"));

    PrepareShop();
    const SilentDisplaySocket wayland(dir.file("wayland-0"));
    setenv("WAYLAND_DISPLAY", wayland.Path().c_str(), 1);
    r = RunCaptured({"-A"});
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Stderr, "velkor: a desktop session is needed (no display could be opened)\n");
    log = testutil::readFile(prog + "/debug.txt");
    EXPECT_NE(log.find("\tVelkor automatic interrogation failed: a desktop session is needed (no display "
                       "could be opened)\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(Lines(log).size(), 1u) << log;
    EXPECT_FALSE(fs::exists(shop + "/" + yymmdd + ".ziv"));
}

// The windows: one line on standard error, exit code 1, whatever way the session is missing.
TEST_F(NoDesktop, WindowsSayADesktopSessionIsNeeded)
{
    struct Program {
        std::string Name, Path;
        std::vector<std::string> Args;
        std::string Hint;
    };
    const std::vector<Program> programs{
        {"zeph", std::string(ZIV_BINARY_DIR) + "/zeph/zeph", {}, ""},
        {"vamo", std::string(ZIV_BINARY_DIR) + "/vamo/vamo", {}, ""},
        {"velkor", prog + "/velkor", {"-C"}, "; velkor -A reads the box without one"},
    };
    const std::string unserved = UnservedXDisplay();
    const SilentDisplaySocket wayland(dir.file("wayland-0"));
    struct Session {
        const char* Name;
        std::vector<std::pair<const char*, std::string>> Env;
        std::string Reason;
    };
    const std::vector<Session> sessions{
        {"none", {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"an X display that does not answer", {{"DISPLAY", unserved}},
         "the display cannot be reached: DISPLAY=" + unserved},
        {"a Wayland display that does not answer", {{"WAYLAND_DISPLAY", dir.file("no-such-display")}},
         "the display cannot be reached: WAYLAND_DISPLAY=" + dir.file("no-such-display")},
        // Reached, but Qt cannot open it: no abort either.
        {"a display Qt cannot open", {{"WAYLAND_DISPLAY", wayland.Path()}}, "no display could be opened"},
        {"the user's platform without a display", {{"QT_QPA_PLATFORM", "xcb"}}, "no display could be opened"},
    };
    const std::string cwd = dir.file("cwd");
    fs::create_directories(cwd);
    for (const Program& p : programs) {
        for (const Session& s : sessions) {
            SCOPED_TRACE(p.Name + ", " + s.Name);
            for (const auto& [var, value] : s.Env)
                setenv(var, value.c_str(), 1);
            const testutil::TCapturedRun r = testutil::RunCapturingStderr(p.Path, p.Args, cwd);
            for (const char* var : SessionVars)
                unsetenv(var);
            ASSERT_FALSE(r.TimedOut);
            EXPECT_EQ(r.ExitCode, 1);
            EXPECT_EQ(r.Stderr, p.Name + ": a desktop session is needed (" + s.Reason + ")" + p.Hint + "\n");
        }
    }
    // Nothing was started: no log, no settings.
    EXPECT_TRUE(fs::is_empty(cwd));
}

// A display that answers is used: the automatic run reads on it, and the windows open on it
// and stay.
TEST_F(NoDesktop, ADisplayThatAnswersIsUsed)
{
    const OwnXDisplay display;
    ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", display.Name().c_str(), 1);

    PrepareShop();
    const TCaptured r = RunCaptured({"-A"});
    ASSERT_FALSE(r.TimedOut) << "velkor did not end by itself";
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    ExpectBothDayFiles();
    EXPECT_FALSE(fs::exists(prog + "/debug.txt"));

    const std::string monitor = dir.file("monitor");
    fs::create_directories(monitor);
    fs::copy_file(std::string(ZIV_BINARY_DIR) + "/vamo/vamo", monitor + "/vamo");
    EXPECT_TRUE(StaysOpen(monitor + "/vamo", {}, monitor));
    EXPECT_TRUE(StaysOpen(prog + "/velkor", {"-C"}, prog));
    unsetenv("DISPLAY");
}
