/*
 * Starts outside programs through posix_spawn and makes sure every child it starts is reaped.
 * Spawn builds the file actions and attributes and starts the child. RunProcess either waits once
 * or polls until the child ends, the time limit passes or the caller's callback gives up.
 * StartProcess hands the child to a detached reaper thread. Start failures leave Spawn as an
 * errno, or -1 for a bad working folder, and StartErrorCode turns them into a Windows error code
 * and the thread's last error. BuildCommandLine only renders text and starts nothing.
 */
#include "process.h"

#include "syserror.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Pairs each init with its destroy, so the actions and attributes are released on each return from
// Spawn, the early ones included.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// Spawns; returns the pid or 0 with err set to the errno of the failure.
pid_t Spawn(const TProcessOptions& o, int& err)
{
    if (!o.WorkDir.empty()) {
        struct stat st;
        if (::stat(o.WorkDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            err = -1; // a missing working folder, told apart from a missing program
            return 0;
        }
    }
    std::string program = o.Program;
    bool searchPath = program.find('/') == std::string::npos;
    // A relative path holding a slash is made absolute from the caller's folder before the chdir
    // action runs in the child. With WorkDir "/tmp", "bin/tool" then runs "<cwd>/bin/tool". When
    // getcwd fails the path stays relative.
    if (!searchPath && program[0] != '/' && !o.WorkDir.empty()) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd))
            program = std::string(cwd) + "/" + program;
    }

    SpawnSetup s;
    // Standard input is opened read-only on /dev/null, and standard output and standard error
    // write-only.
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&s.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (!o.WorkDir.empty())
        posix_spawn_file_actions_addchdir_np(&s.actions, o.WorkDir.c_str());
    // Nothing of ours (lock files, ports, sockets) must live on in the child.
    posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);

    // The child starts with no signal blocked and every catchable signal at its default, whatever
    // the caller ignores or blocks. Process group 0 puts it in a new group whose id is its pid,
    // which kill(-pid) below relies on.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setsigdefault(&s.attr, &all);
    posix_spawnattr_setpgroup(&s.attr, 0);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    // argv[0] is the program as the caller named it, not the path made absolute above.
    argv.push_back(const_cast<char*>(o.Program.c_str()));
    for (const auto& a : o.Args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = searchPath ? posix_spawnp(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ)
                        : posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ);
    if (rc != 0) {
        err = rc;
        return 0;
    }
    return pid;
}

// Any other status leaves ExitCode at -1 and Signal at 0. A child killed by SIGKILL (9) gives
// ExitCode 137.
void FillStatus(TProcessResult& r, int status)
{
    if (WIFEXITED(status)) {
        r.ExitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.Signal = WTERMSIG(status);
        r.ExitCode = 128 + r.Signal;
    }
}

// Retries only on EINTR. Any other waitpid failure returns status 0, which FillStatus takes as
// exit code 0.
int WaitBlocking(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// -1 is Spawn's mark for a missing working folder and becomes 267; every other value is an errno.
std::uint32_t StartErrorCode(int err)
{
    if (err != -1)
        return SetLastErrorFromErrno(err);
    SetLastError(winerr::DirectoryInvalid);
    return winerr::DirectoryInvalid;
}

} // namespace

TProcessResult RunProcess(const TProcessOptions& Options)
{
    TProcessResult r;
    int err = 0;
    pid_t pid = Spawn(Options, err);
    if (pid == 0) {
        r.StartError = StartErrorCode(err);
        r.StartErrorText = SysErrorText(r.StartError);
        return r;
    }
    r.Started = true;
    SetLastError(0);

    // With neither a limit nor a callback, one blocking wait is enough.
    if (!Options.TimeLimit && !Options.WhileWaiting) {
        FillStatus(r, WaitBlocking(pid));
        return r;
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Options.TimeLimit ? Clock::now() + *Options.TimeLimit : Clock::time_point::max();
    // Each poll lasts at most 50 ms while a callback must run, as the header promises, and
    // otherwise at most 1 s.
    const long long step = Options.WhileWaiting ? 50 : 1000;
    // The pidfd lets poll wake as soon as the child ends. When it cannot be opened (-1), the loop
    // sleeps at most 10 ms between checks instead.
    int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            FillStatus(r, status);
            break;
        }
        const bool late = Clock::now() >= deadline;
        if (late && Options.LeaveRunningAtLimit) {
            r.TimedOut = r.LeftRunning = true;
            std::thread([pid] { WaitBlocking(pid); }).detach();
            break;
        }
        // The callback runs only after the child was found still running and the deadline not yet
        // reached.
        if (late || (Options.WhileWaiting && !Options.WhileWaiting())) {
            // The whole group goes: helpers the program started die with it.
            ::kill(-pid, SIGKILL);
            FillStatus(r, WaitBlocking(pid));
            (late ? r.TimedOut : r.Abandoned) = true;
            break;
        }
        // The wait is cut to the time left, and is never below 1 ms. With 30 ms left and a 50 ms
        // step it waits 30 ms.
        long long wait = step;
        if (Options.TimeLimit)
            wait = std::min(wait, std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                             deadline - Clock::now()).count()));
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, int(wait));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(wait, 10)));
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
    return r;
}

pid_t StartProcess(const TProcessOptions& Options, std::string* ErrorText)
{
    int err = 0;
    pid_t pid = Spawn(Options, err);
    if (pid == 0) {
        std::uint32_t code = StartErrorCode(err);
        if (ErrorText)
            *ErrorText = SysErrorText(code);
        return 0;
    }
    SetLastError(0);
    // Reap it when it ends, so no zombie stays behind.
    std::thread([pid] { WaitBlocking(pid); }).detach();
    return pid;
}

namespace {

std::string QuoteArgument(const std::string& arg)
{
    // A plain argument is left bare. An empty argument still gets quotes, so it stays one (empty)
    // argument.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    // Backslashes are counted, not copied, until the next character decides their fate. Before a
    // quote they are doubled and one more escapes the quote, so a\"b becomes "a\\\"b". Before any
    // other character they stay as they are.
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

} // namespace

std::string BuildCommandLine(const std::string& Program, const std::vector<std::string>& Args)
{
    std::string line = QuoteArgument(Program);
    for (const auto& a : Args)
        line += " " + QuoteArgument(a);
    return line;
}
