// A built program run as from a shell, with its standard error kept: every signal at its
// default, standard input and output on /dev/null, in a working folder of the test's own;
// Uid other than 0 runs it as that account (with the suite's group 3000 beside its own),
// FileSizeLimit sets its RLIMIT_FSIZE. The environment is the test's own.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testutil {

struct TCapturedRun {
    bool TimedOut = false;
    int ExitCode = -1; // 128 + the signal for an end by a signal
    std::string Stderr;
};

inline TCapturedRun RunCapturingStderr(const std::string& Program, const std::vector<std::string>& Args,
                                       const std::string& WorkDir, uid_t Uid = 0,
                                       rlim_t FileSizeLimit = RLIM_INFINITY)
{
    TCapturedRun r;
    std::vector<char*> argv{const_cast<char*>(Program.c_str())};
    for (const std::string& a : Args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0)
        return r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const gid_t groups[] = {3000};
        if (Uid != 0 && (::setgroups(1, groups) != 0 || ::setgid(Uid) != 0 || ::setuid(Uid) != 0))
            ::_exit(100);
        const rlimit limit{FileSizeLimit, FileSizeLimit};
        if (FileSizeLimit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(101);
        for (int sig = 1; sig < NSIG; ++sig)
            ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = ::open("/dev/null", O_RDWR);
        if (::chdir(WorkDir.c_str()) != 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 ||
            ::dup2(err[1], 2) < 0)
            ::_exit(102);
        ::execv(Program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buf[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{err[0], POLLIN, 0};
        const int ready = left.count() <= 0 ? 0 : ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            r.TimedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = ::read(err[0], buf, sizeof buf);
        if (n <= 0)
            break;
        r.Stderr.append(buf, static_cast<std::size_t>(n));
    }
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return r;
}

} // namespace testutil
