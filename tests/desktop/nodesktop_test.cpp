// The built programs started without a desktop session, as a scheduled task or a remote shell
// starts them: no DISPLAY, no WAYLAND_DISPLAY, no Qt platform chosen. velkor's automatic run
// reads the box and writes its day files all the same; zeph, vamo and velkor's window end with
// one line saying a desktop session is needed and exit code 1, never an abort. A display that
// is named but cannot be used, or takes the connection and never answers, counts as none
// within a few seconds; one that answers is used, however often the programs start on it.
#include "velkorprogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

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
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// A listening socket on the loopback at the TCP port of the first free display number from
// First up to Last (not included); Name gets the display's name.
int ListenOnFreeDisplayPort(int First, int Last, std::string& Name)
{
    for (int n = First; n < Last; ++n) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(6000 + n));
        if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(fd, 64) == 0) {
            Name = "127.0.0.1:" + std::to_string(n);
            return fd;
        }
        if (fd >= 0)
            ::close(fd);
    }
    throw std::runtime_error("no free display port on the loopback");
}

// An X display that takes connections and never says a word, as a frozen X server or a stale
// forwarded display does: a listener on the loopback at the TCP port of a free display number.
class NeverAnsweringDisplay {
public:
    NeverAnsweringDisplay()
    {
        fd_ = ListenOnFreeDisplayPort(150, 400, name_);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    held_.push_back(c);
                }
            }
        });
    }
    ~NeverAnsweringDisplay()
    {
        stop_ = true;
        thread_.join();
        for (const int c : held_)
            ::close(c);
        ::close(fd_);
    }
    const std::string& Name() const { return name_; }
    std::size_t Connections()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return held_.size();
    }

private:
    int fd_ = -1;
    std::string name_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<int> held_;
    std::thread thread_;
};

// A way to an X display over the loopback (the TCP port of a free display number) that turns
// the first Refused connections away at once, as a busy server does with part of a burst, and
// carries the later ones to the display's own socket, each answer Delay late, as a slow
// network does. With FreezeAfter, the display freezes once it has said that many bytes on a
// connection (SetupReply: its whole connection setup reply), with FreezeLater once that time
// has passed since the connection: the way carries nothing more and keeps the connection
// open.
class TurningAwayDisplay {
public:
    static constexpr std::size_t NoFreeze = 0;
    static constexpr std::size_t SetupReply = SIZE_MAX;

    TurningAwayDisplay(const std::string& Display, std::size_t Refused,
                       std::chrono::milliseconds Delay = std::chrono::milliseconds(0),
                       std::size_t FreezeAfter = NoFreeze,
                       std::chrono::milliseconds FreezeLater = std::chrono::milliseconds(0))
        : refused_(Refused), delay_(Delay), freezeAfter_(FreezeAfter), freezeLater_(FreezeLater)
    {
        target_ = "/tmp/.X11-unix/X" + Display.substr(Display.rfind(':') + 1);
        fd_ = ListenOnFreeDisplayPort(400, 650, name_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TurningAwayDisplay()
    {
        stop_ = true;
        thread_.join();
        for (std::thread& t : relays_)
            t.join();
        ::close(fd_);
    }
    const std::string& Name() const { return name_; }
    std::size_t Connections() const { return connections_; }

private:
    void Serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            if (++connections_ <= refused_) {
                ::close(c);
                continue;
            }
            const int x = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            target_.copy(addr.sun_path, sizeof addr.sun_path - 1);
            if (x < 0 || ::connect(x, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(c);
                if (x >= 0)
                    ::close(x);
                continue;
            }
            relays_.emplace_back([this, c, x] { Relay(c, x); });
        }
    }
    void Relay(int A, int B)
    {
        char buf[65536];
        const bool toSetup = freezeAfter_ == SetupReply;
        std::size_t limit = freezeAfter_ == NoFreeze || toSetup ? SIZE_MAX : freezeAfter_;
        std::size_t said = 0;
        std::string head; // the first bytes of the display's answer
        const auto frozenFrom = std::chrono::steady_clock::now() + freezeLater_;
        for (bool open = true; open && !stop_ && said < limit;) {
            if (freezeLater_.count() > 0 && std::chrono::steady_clock::now() >= frozenFrom) {
                limit = said;
                break;
            }
            pollfd p[2]{{A, POLLIN, 0}, {B, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2 && open && said < limit; ++i) {
                if (!p[i].revents)
                    continue;
                const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                std::size_t carried = n > 0 ? static_cast<std::size_t>(n) : 0;
                if (i == 1 && n > 0) {
                    std::this_thread::sleep_for(delay_);
                    if (toSetup && head.size() < 8) {
                        head.append(buf, std::min<std::size_t>(carried, 8 - head.size()));
                        // The setup reply: 8 bytes, then as many 4-byte units as its bytes 6
                        // and 7 say (the server's byte order is the client's, here little).
                        if (head.size() == 8)
                            limit = 8 + 4 * (static_cast<unsigned char>(head[6]) |
                                             static_cast<unsigned char>(head[7]) << 8);
                    }
                    carried = std::min(carried, limit - said);
                    said += carried;
                }
                open = n > 0 && ::send(p[1 - i].fd, buf, carried, MSG_NOSIGNAL) == static_cast<ssize_t>(carried);
            }
        }
        // Frozen: the connection stays, silent.
        while (said >= limit && !stop_)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::close(A);
        ::close(B);
    }

    std::size_t refused_;
    std::chrono::milliseconds delay_;
    std::size_t freezeAfter_;
    std::chrono::milliseconds freezeLater_;
    std::string target_, name_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> connections_{0};
    std::vector<std::thread> relays_;
    std::thread thread_;
};

// A built program started as from a shell with its standard error kept, Env put over the
// test's environment; it ends by itself, or is killed when the test is done with it.
class StartedRun {
public:
    StartedRun(const std::string& Program, const std::vector<std::string>& Args, const std::string& WorkDir,
               const std::vector<std::pair<std::string, std::string>>& Env = {})
        : start_(std::chrono::steady_clock::now())
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const bool replaced = std::any_of(Env.begin(), Env.end(), [&](const auto& v) {
                return entry.rfind(v.first + "=", 0) == 0;
            });
            if (!replaced)
                env.push_back(entry);
        }
        for (const auto& [var, value] : Env)
            env.push_back(var + "=" + value);
        std::vector<char*> argv{const_cast<char*>(Program.c_str())}, envp;
        for (const std::string& a : Args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            for (int sig = 1; sig < NSIG; ++sig)
                ::signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            const int null = ::open("/dev/null", O_RDWR);
            if (::chdir(WorkDir.c_str()) != 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 ||
                ::dup2(err[1], 2) < 0)
                ::_exit(102);
            ::execve(Program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(err[1]);
        err_ = err[0];
    }
    ~StartedRun()
    {
        if (!ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(err_);
    }
    pid_t Pid() const { return pid_; }
    bool Ended()
    {
        if (!ended_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                Record(status);
        }
        return ended_;
    }
    // Waits for the end (a kill after Limit, said as TimedOut) and reads what it said.
    testutil::TCapturedRun Finish(std::chrono::seconds Limit = std::chrono::seconds(60))
    {
        const auto deadline = start_ + Limit;
        while (!Ended() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!Ended()) {
            result_.TimedOut = true;
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            Record(status);
        }
        char buf[4096];
        const int flags = ::fcntl(err_, F_GETFL);
        ::fcntl(err_, F_SETFL, flags | O_NONBLOCK);
        for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) > 0;)
            result_.Stderr.append(buf, static_cast<std::size_t>(n));
        return result_;
    }
    // Seconds from the start to the end.
    double Seconds() const { return std::chrono::duration<double>(end_ - start_).count(); }

private:
    void Record(int Status)
    {
        ended_ = true;
        end_ = std::chrono::steady_clock::now();
        result_.ExitCode = WIFEXITED(Status)     ? WEXITSTATUS(Status)
                           : WIFSIGNALED(Status) ? 128 + WTERMSIG(Status)
                                                 : -1;
    }

    std::chrono::steady_clock::time_point start_, end_;
    pid_t pid_ = -1;
    int err_ = -1;
    bool ended_ = false;
    testutil::TCapturedRun result_;
};

// The processes that have a top-level window on an X display, by the process id each window
// carries (_NET_WM_PID), asked through the X library that Qt's own platform loads.
class XWindowOwners {
public:
    explicit XWindowOwners(const std::string& Display)
    {
        lib_ = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
        if (!lib_ || !Bind())
            return;
        c_ = connect_(Display.c_str(), nullptr);
        if (c_ && hasError_(c_) == 0)
            root_ = rootsIterator_(getSetup_(c_)).Data[0];
    }
    ~XWindowOwners()
    {
        if (c_)
            disconnect_(c_);
        if (lib_)
            ::dlclose(lib_);
    }
    bool Usable() const { return c_ && hasError_(c_) == 0; }
    std::set<pid_t> Pids()
    {
        std::set<pid_t> pids;
        if (!Usable())
            return pids;
        if (pidAtom_ == 0) { // the name exists once a program has opened a window
            const char name[] = "_NET_WM_PID";
            if (void* reply = internAtomReply_(c_, internAtom_(c_, 1, sizeof name - 1, name), nullptr)) {
                std::memcpy(&pidAtom_, static_cast<const char*>(reply) + 8, sizeof pidAtom_); // after type, sequence, length
                std::free(reply);
            }
            if (pidAtom_ == 0)
                return pids;
        }
        void* tree = queryTreeReply_(c_, queryTree_(c_, root_), nullptr);
        if (!tree)
            return pids;
        const uint32_t* children = queryTreeChildren_(tree);
        const int count = queryTreeChildrenLength_(tree);
        for (int i = 0; i < count; ++i) {
            constexpr uint32_t Cardinal = 6;
            void* prop = getPropertyReply_(c_, getProperty_(c_, 0, children[i], pidAtom_, Cardinal, 0, 1), nullptr);
            if (!prop)
                continue;
            if (getPropertyValueLength_(prop) == 4) {
                uint32_t pid = 0;
                std::memcpy(&pid, getPropertyValue_(prop), 4);
                pids.insert(static_cast<pid_t>(pid));
            }
            std::free(prop);
        }
        std::free(tree);
        return pids;
    }

private:
    // The few shapes of the library's interface used here.
    struct Cookie {
        unsigned int Sequence;
    };
    struct ScreenIterator {
        const uint32_t* Data; // a screen begins with its root window
        int Rem, Index;
    };
    template <typename F>
    bool Sym(F& Fn, const char* Name)
    {
        Fn = reinterpret_cast<F>(::dlsym(lib_, Name));
        return Fn != nullptr;
    }
    bool Bind()
    {
        return Sym(connect_, "xcb_connect") && Sym(hasError_, "xcb_connection_has_error") &&
               Sym(disconnect_, "xcb_disconnect") && Sym(getSetup_, "xcb_get_setup") &&
               Sym(rootsIterator_, "xcb_setup_roots_iterator") && Sym(internAtom_, "xcb_intern_atom") &&
               Sym(internAtomReply_, "xcb_intern_atom_reply") && Sym(queryTree_, "xcb_query_tree") &&
               Sym(queryTreeReply_, "xcb_query_tree_reply") && Sym(queryTreeChildren_, "xcb_query_tree_children") &&
               Sym(queryTreeChildrenLength_, "xcb_query_tree_children_length") &&
               Sym(getProperty_, "xcb_get_property") && Sym(getPropertyReply_, "xcb_get_property_reply") &&
               Sym(getPropertyValue_, "xcb_get_property_value") &&
               Sym(getPropertyValueLength_, "xcb_get_property_value_length");
    }

    void* lib_ = nullptr;
    void* c_ = nullptr;
    uint32_t root_ = 0;
    uint32_t pidAtom_ = 0;
    void* (*connect_)(const char*, int*) = nullptr;
    int (*hasError_)(void*) = nullptr;
    void (*disconnect_)(void*) = nullptr;
    const void* (*getSetup_)(void*) = nullptr;
    ScreenIterator (*rootsIterator_)(const void*) = nullptr;
    Cookie (*internAtom_)(void*, uint8_t, uint16_t, const char*) = nullptr;
    void* (*internAtomReply_)(void*, Cookie, void**) = nullptr;
    Cookie (*queryTree_)(void*, uint32_t) = nullptr;
    void* (*queryTreeReply_)(void*, Cookie, void**) = nullptr;
    const uint32_t* (*queryTreeChildren_)(const void*) = nullptr;
    int (*queryTreeChildrenLength_)(const void*) = nullptr;
    Cookie (*getProperty_)(void*, uint8_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) = nullptr;
    void* (*getPropertyReply_)(void*, Cookie, void**) = nullptr;
    const void* (*getPropertyValue_)(const void*) = nullptr;
    int (*getPropertyValueLength_)(const void*) = nullptr;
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
        std::vector<std::pair<const char*, std::string>> Env; // the session the run is given
    };
    const std::string unserved = UnservedXDisplay();
    // Takes the connection and closes it: nothing this Qt can use (it has no Wayland platform
    // here, and one would fail at once).
    const SilentDisplaySocket wayland(dir.file("wayland-0"));
    const std::vector<Case> cases{
        {"-A", {"-A"}, "", {}},
        {"no options", {}, "", {}},
        {"/w", {"/w"}, "", {}},
        {"-C with the automatic start", {"-C"}, "[General]\r\nAutostart=1\r\n", {}},
        {"-A, the X display named is not there", {"-A"}, "", {{"DISPLAY", unserved}}},
        {"-A, a Wayland display this Qt cannot use", {"-A"}, "", {{"WAYLAND_DISPLAY", wayland.Path()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PrepareShop(c.Options);
        for (const auto& [var, value] : c.Env)
            setenv(var, value.c_str(), 1);
        const TCaptured r = RunCaptured(c.Args);
        for (const char* var : SessionVars)
            unsetenv(var);
        ASSERT_FALSE(r.TimedOut) << "velkor did not end by itself";
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        // Not a word about a display it could not use.
        EXPECT_EQ(r.Stderr, "");
        ExpectBothDayFiles();
        EXPECT_FALSE(fs::exists(prog + "/debug.txt"));
        // Remainders written after the read, as after any automatic read.
        EXPECT_TRUE(fs::exists(prog + "/VELKOR_REMAINDERS.INI"));
    }
}

// Without a display a failed read fails as it always does: exit code 1 and its reason in the
// debug log. A platform the user chose that cannot open a display is not replaced: the run
// ends with its own line on standard error and in the debug log, and exit code 1.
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
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    r = RunCaptured({"-A"});
    unsetenv("QT_QPA_PLATFORM");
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
        {"an X display that is not there", {{"DISPLAY", unserved}}, "no display could be opened: DISPLAY=" + unserved},
        {"a Wayland display that is not there", {{"WAYLAND_DISPLAY", dir.file("no-such-display")}},
         "no display could be opened: WAYLAND_DISPLAY=" + dir.file("no-such-display")},
        // Reached, but Qt cannot open it: no abort either.
        {"a display Qt cannot open", {{"WAYLAND_DISPLAY", wayland.Path()}},
         "no display could be opened: WAYLAND_DISPLAY=" + wayland.Path()},
        {"both, neither usable", {{"DISPLAY", unserved}, {"WAYLAND_DISPLAY", wayland.Path()}},
         "no display could be opened: DISPLAY=" + unserved + ", WAYLAND_DISPLAY=" + wayland.Path()},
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

// A display that takes the connection and never answers holds no run. The automatic run
// goes on unseen within a few seconds and reads as without a display; the windows end with
// their line and exit code 1; a platform the user chose stays chosen, and the automatic run
// on it ends as a failed run. Each program tries the display once, all of them at the same
// time.
TEST_F(NoDesktop, ADisplayThatNeverAnswersHoldsNoRun)
{
    NeverAnsweringDisplay frozen;
    const std::vector<std::pair<std::string, std::string>> session{{"DISPLAY", frozen.Name()}};
    const std::string silent = "a desktop session is needed (the display does not answer: DISPLAY=" + frozen.Name() + ")";
    PrepareShop();
    // The automatic run on the user's own platform has a velkor folder of its own, so that
    // its debug log is its own.
    const std::string chosen = dir.file("chosen");
    fs::create_directories(chosen);
    for (const char* f : {"velkor", "ctr_detector", "libvm4intr.so", "libzivintr.so"})
        fs::copy_file(prog + "/" + f, chosen + "/" + f);
    testutil::writeFile(chosen + "/VELKOR.INI", "[FileOptions]\r\nFolderZiv=" + dir.file("chosen-shop") + "\r\n");
    const std::string cwd = dir.file("cwd");
    fs::create_directories(cwd);

    StartedRun automatic(prog + "/velkor", {"-A"}, prog, session);
    StartedRun onChosen(chosen + "/velkor", {"-A"}, chosen, {{"DISPLAY", frozen.Name()}, {"QT_QPA_PLATFORM", "xcb"}});
    struct Window {
        std::string Name;
        std::unique_ptr<StartedRun> Run;
        std::string Hint;
    };
    std::vector<Window> windows;
    windows.push_back({"zeph", std::make_unique<StartedRun>(std::string(ZIV_BINARY_DIR) + "/zeph/zeph",
                                                            std::vector<std::string>{}, cwd, session), ""});
    windows.push_back({"vamo", std::make_unique<StartedRun>(std::string(ZIV_BINARY_DIR) + "/vamo/vamo",
                                                            std::vector<std::string>{}, cwd, session), ""});
    windows.push_back({"velkor", std::make_unique<StartedRun>(prog + "/velkor", std::vector<std::string>{"-C"}, cwd, session),
                       "; velkor -A reads the box without one"});

    for (Window& w : windows) {
        SCOPED_TRACE(w.Name);
        const TCaptured r = w.Run->Finish();
        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Stderr, w.Name + ": " + silent + w.Hint + "\n");
        EXPECT_LT(w.Run->Seconds(), 15.0);
    }

    {
        SCOPED_TRACE("the automatic run");
        const TCaptured r = automatic.Finish();
        ASSERT_FALSE(r.TimedOut) << "velkor did not end by itself";
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        EXPECT_EQ(r.Stderr, "");
        ExpectBothDayFiles();
        EXPECT_FALSE(fs::exists(prog + "/debug.txt"));
        EXPECT_TRUE(fs::exists(prog + "/VELKOR_REMAINDERS.INI"));
        EXPECT_LT(automatic.Seconds(), 30.0);
    }
    {
        SCOPED_TRACE("the automatic run on the user's platform");
        const TCaptured r = onChosen.Finish();
        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Stderr, "velkor: " + silent + "\n");
        const std::string log = testutil::readFile(chosen + "/debug.txt");
        EXPECT_EQ(Lines(log).size(), 1u) << log;
        EXPECT_NE(log.find("\tVelkor automatic interrogation failed: " + silent + "\r\n"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(dir.file("chosen-shop") + "/" + yymmdd + ".ziv"));
        EXPECT_LT(onChosen.Seconds(), 15.0);
    }
    // One connection each: none of them made one of its own before Qt's.
    EXPECT_EQ(frozen.Connections(), 5u);
}

// A display that answers is used: the automatic run shows its window on it and reads, and the
// windows open on it and stay.
TEST_F(NoDesktop, ADisplayThatAnswersIsUsed)
{
    const OwnXDisplay display;
    ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", display.Name().c_str(), 1);
    XWindowOwners owners(display.Name());
    ASSERT_TRUE(owners.Usable());

    PrepareShop();
    StartedRun automatic(prog + "/velkor", {"-A"}, prog);
    bool shown = false;
    while (!shown && !automatic.Ended()) {
        shown = owners.Pids().count(automatic.Pid()) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const TCaptured r = automatic.Finish();
    ASSERT_FALSE(r.TimedOut) << "velkor did not end by itself";
    EXPECT_TRUE(shown) << "the automatic run did not use the display";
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

// A display that answers is never refused, however often and however busily the programs
// start on it: velkor's window started 25 times at once, while the display's server is held
// still for a fifth of a second at a time (as a busy processor holds it), comes up on it every
// time.
TEST_F(NoDesktop, AWorkingDisplayIsNeverRefused)
{
    const OwnXDisplay display;
    ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
    XWindowOwners owners(display.Name());
    ASSERT_TRUE(owners.Usable());
    std::vector<std::unique_ptr<StartedRun>> runs;
    std::thread busy([&display] {
        for (int i = 0; i < 10; ++i) {
            ::kill(display.Pid(), SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::kill(display.Pid(), SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    for (int i = 0; i < 25; ++i)
        runs.push_back(std::make_unique<StartedRun>(prog + "/velkor", std::vector<std::string>{"-C"}, prog,
                                                    std::vector<std::pair<std::string, std::string>>{
                                                        {"DISPLAY", display.Name()}}));
    busy.join();
    std::set<pid_t> up;
    const auto waiting = [&] {
        return std::any_of(runs.begin(), runs.end(), [&](const auto& r) { return !up.count(r->Pid()) && !r->Ended(); });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waiting() && std::chrono::steady_clock::now() < deadline) {
        for (const pid_t pid : owners.Pids())
            up.insert(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (up.count(runs[i]->Pid()))
            continue;
        const TCaptured r = runs[i]->Finish(std::chrono::seconds(0));
        ADD_FAILURE() << "start " << i + 1 << " did not come up on the display: "
                      << (r.TimedOut ? std::string("still starting") : "exit code " + std::to_string(r.ExitCode))
                      << ", " << r.Stderr;
    }
}

// A display reached over the network is tried again when it turns the connection away, as a
// busy server turns away part of a burst: velkor's window comes up on the third try, and three
// refusals in a row end it with its line and exit code 1. One that answers, but slowly, is
// waited for past the few seconds given to a display that says nothing.
TEST_F(NoDesktop, ADisplayThatIsBusyOrSlowIsNotRefused)
{
    const OwnXDisplay display;
    ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
    XWindowOwners owners(display.Name());
    ASSERT_TRUE(owners.Usable());
    const std::string cwd = dir.file("cwd");
    fs::create_directories(cwd);
    struct Case {
        const char* Name;
        std::size_t Refused;
        std::chrono::milliseconds Delay; // of each answer
        bool Up;
        std::size_t Connections;
    };
    using std::chrono::milliseconds;
    const Case cases[]{
        {"two connections turned away", 2, milliseconds(0), true, 3},
        {"three connections turned away", 3, milliseconds(0), false, 3},
        // Opening the display and the window takes some seventy answers: more than 8 seconds.
        {"every answer 120 ms late", 0, milliseconds(120), true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TurningAwayDisplay busy(display.Name(), c.Refused, c.Delay);
        StartedRun run(prog + "/velkor", {"-C"}, cwd, {{"DISPLAY", busy.Name()}});
        bool up = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!up && !run.Ended() && std::chrono::steady_clock::now() < deadline) {
            up = owners.Pids().count(run.Pid()) != 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(up, c.Up);
        EXPECT_EQ(busy.Connections(), c.Connections);
        if (c.Up)
            continue;
        const TCaptured r = run.Finish();
        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Stderr, "velkor: a desktop session is needed (no display could be opened: DISPLAY=" + busy.Name() +
                                "); velkor -A reads the box without one\n");
    }
}

// A display that answers and then freezes, after a few bytes or after its whole connection
// setup reply, holds no run either: the windows end with their line within a few seconds, and
// the automatic run goes on unseen, also when the display froze only as its window came up.
// What the run wrote to the debug log before it started again unseen is written once. The
// automatic run waits on no display past a few seconds, however it answers: on one whose
// every answer comes late, it reads unseen too.
TEST_F(NoDesktop, ADisplayThatFreezesOrIsSlowHoldsNoAutomaticRun)
{
    const OwnXDisplay display;
    ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
    XWindowOwners owners(display.Name());
    ASSERT_TRUE(owners.Usable());
    using std::chrono::milliseconds;
    TurningAwayDisplay fewBytes(display.Name(), 0, milliseconds(0), 8);
    TurningAwayDisplay afterSetup(display.Name(), 0, milliseconds(0), TurningAwayDisplay::SetupReply);
    TurningAwayDisplay slow(display.Name(), 0, milliseconds(120));
    // Opening the display takes less: this one freezes as the window comes up, or before.
    TurningAwayDisplay later(display.Name(), 0, milliseconds(0), TurningAwayDisplay::NoFreeze, milliseconds(600));
    PrepareShop();
    // The runs beside the first have a velkor folder and a shop of their own, and are given
    // the port: no detection beside the first run's. One has no settings: it saves in the
    // default folder, which no other run uses.
    const auto ownVelkor = [&](const std::string& Name, bool Settings = true) {
        const std::string folder = dir.file(Name);
        fs::create_directories(folder);
        for (const char* f : {"velkor", "ctr_detector", "libvm4intr.so", "libzivintr.so"})
            fs::copy_file(prog + "/" + f, folder + "/" + f);
        if (Settings)
            testutil::writeFile(folder + "/VELKOR.INI", "[FileOptions]\r\nFolderZiv=" + folder + "-shop" +
                                                            "\r\n[Concentrator]\r\nConcentratorType=VM4\r\nMode=7\r\n");
        return folder;
    };
    const std::string slowProg = ownVelkor("slow");
    const std::string laterProg = ownVelkor("later");
    const std::string noSettingsProg = ownVelkor("later-without-settings", false);
    const std::string cwd = dir.file("cwd");
    fs::create_directories(cwd);

    StartedRun automatic(prog + "/velkor", {"-A"}, prog, {{"DISPLAY", afterSetup.Name()}});
    StartedRun onSlow(slowProg + "/velkor", {"-A", "-P:3"}, slowProg, {{"DISPLAY", slow.Name()}});
    StartedRun onLater(laterProg + "/velkor", {"-A", "-P:3"}, laterProg, {{"DISPLAY", later.Name()}});
    StartedRun onLaterWithoutSettings(noSettingsProg + "/velkor", {"-A", "-P:3"}, noSettingsProg,
                                      {{"DISPLAY", later.Name()}});
    struct Window {
        std::string Name, Display;
        std::unique_ptr<StartedRun> Run;
        std::string Hint;
    };
    std::vector<Window> windows;
    windows.push_back({"velkor", fewBytes.Name(),
                       std::make_unique<StartedRun>(prog + "/velkor", std::vector<std::string>{"-C"}, cwd,
                                                    std::vector<std::pair<std::string, std::string>>{
                                                        {"DISPLAY", fewBytes.Name()}}),
                       "; velkor -A reads the box without one"});
    windows.push_back({"zeph", afterSetup.Name(),
                       std::make_unique<StartedRun>(std::string(ZIV_BINARY_DIR) + "/zeph/zeph",
                                                    std::vector<std::string>{}, cwd,
                                                    std::vector<std::pair<std::string, std::string>>{
                                                        {"DISPLAY", afterSetup.Name()}}),
                       ""});

    {
        SCOPED_TRACE("the automatic run on a display that froze as its window came up");
        const TCaptured r = onLater.Finish();
        EXPECT_FALSE(r.TimedOut) << "velkor did not end by itself";
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        EXPECT_TRUE(HasDataLine(laterProg + "-shop/" + yymmdd + ".ziv", "001\t" + dmy + "\t09:00\t 5\t 3\t 0\t 1"));
        EXPECT_FALSE(fs::exists(laterProg + "/debug.txt"));
        EXPECT_LT(onLater.Seconds(), 20.0);
    }
    {
        // The note of the start, written before the window came up, is not written again by
        // the run that starts again unseen.
        SCOPED_TRACE("the automatic run without settings on a display that froze as its window came up");
        const TCaptured r = onLaterWithoutSettings.Finish();
        EXPECT_FALSE(r.TimedOut) << "velkor did not end by itself";
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        // Read with the default settings (their own mode of the counts): the quarter is saved.
        const std::vector<std::string> saved = DataLines(dir.file("drive/TARNWELL/") + yymmdd + ".ziv");
        EXPECT_TRUE(std::any_of(saved.begin(), saved.end(), [&](const std::string& Line) {
            return Line.rfind("001\t" + dmy + "\t09:00\t", 0) == 0;
        }));
        const std::string log = testutil::readFile(noSettingsProg + "/debug.txt");
        const std::vector<std::string> lines = Lines(log);
        ASSERT_EQ(lines.size(), 1u) << log;
        EXPECT_EQ(lines[0].substr(lines[0].find('\t') + 1),
                  "VELKOR.INI was not found in " + noSettingsProg +
                      "/ at start: this run uses the default settings. It makes the file at its close only if it is "
                      "still missing then.")
            << log;
        EXPECT_LT(onLaterWithoutSettings.Seconds(), 20.0);
    }
    for (Window& w : windows) {
        SCOPED_TRACE(w.Name);
        const TCaptured r = w.Run->Finish();
        EXPECT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Stderr, w.Name + ": a desktop session is needed (the display does not answer: DISPLAY=" +
                                w.Display + ")" + w.Hint + "\n");
        EXPECT_LT(w.Run->Seconds(), 15.0);
    }
    {
        SCOPED_TRACE("the automatic run on a display that froze after its setup reply");
        const TCaptured r = automatic.Finish();
        EXPECT_FALSE(r.TimedOut) << "velkor did not end by itself";
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        EXPECT_EQ(r.Stderr, "");
        ExpectBothDayFiles();
        EXPECT_FALSE(fs::exists(prog + "/debug.txt"));
        EXPECT_LT(automatic.Seconds(), 20.0);
    }
    // Whether its window ever comes up is watched until it ends.
    bool slowShown = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!onSlow.Ended() && std::chrono::steady_clock::now() < deadline) {
        slowShown = slowShown || owners.Pids().count(onSlow.Pid()) != 0;
        std::this_thread::sleep_for(milliseconds(50));
    }
    {
        SCOPED_TRACE("the automatic run on a slow display");
        const TCaptured r = onSlow.Finish();
        EXPECT_FALSE(r.TimedOut) << "velkor did not end by itself";
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        EXPECT_EQ(r.Stderr, "");
        EXPECT_FALSE(slowShown) << "the automatic run waited for the slow display";
        EXPECT_TRUE(HasDataLine(slowProg + "-shop/" + yymmdd + ".ziv", "001\t" + dmy + "\t09:00\t 5\t 3\t 0\t 1"));
        EXPECT_LT(onSlow.Seconds(), 20.0);
    }
}
