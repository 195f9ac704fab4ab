// A test body run in a child process that stops at each of its system calls, so that the test
// plays what another program does (another account swapping a name) at the very moment the
// code under test reaches a call: deterministic, and nothing in the code under test changes
// for it. Needs root (the tracer may trace any account); tests using it are skipped without.
#pragma once

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testutil {

// One stop of the traced child: at a call's entry (its number and arguments) or at its
// return (the same, with its result).
struct TSyscallStop {
    pid_t Pid = 0;
    bool Entry = true;
    long Number = -1;
    std::array<std::uint64_t, 6> Args{};
    std::int64_t Result = 0; // at the return: the value, or -errno

    // The file a descriptor of the child names now (what /proc says of it), empty when none.
    std::string FdPath(std::uint64_t Fd) const
    {
        char buf[PATH_MAX];
        const std::string link = "/proc/" + std::to_string(Pid) + "/fd/" + std::to_string(static_cast<int>(Fd));
        const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }
    // Whether a descriptor of the child is the file that Path names now (the same inode): a
    // lock file made under a name of its own and linked under its name is still that file.
    bool FdIs(std::uint64_t Fd, const std::string& Path) const
    {
        struct stat open {}, named {};
        const std::string link = "/proc/" + std::to_string(Pid) + "/fd/" + std::to_string(static_cast<int>(Fd));
        return ::stat(link.c_str(), &open) == 0 && ::lstat(Path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
               open.st_ino == named.st_ino;
    }
    // A text of the child's memory (a path argument), up to its NUL.
    std::string Text(std::uint64_t Address) const
    {
        std::string text;
        char buf[256];
        while (text.size() < PATH_MAX) {
            iovec local{buf, sizeof buf};
            iovec remote{reinterpret_cast<void*>(Address + text.size()), sizeof buf};
            const ssize_t n = ::process_vm_readv(Pid, &local, 1, &remote, 1, 0);
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == '\0')
                    return text;
                text += buf[i];
            }
        }
        return text;
    }
};

// Runs Body in a child as the account Uid (primary group Gid, supplementary Groups), traced:
// OnStop runs in this process at each entry and each return of the child's system calls,
// while the child waits. Returns the child's exit code: Body's result, 99 when it throws, 100
// when the account could not be taken, 102 when it could not be traced; -1 when the child
// did not exit.
inline int RunTraced(uid_t Uid, gid_t Gid, std::vector<gid_t> Groups, const std::function<int()>& Body,
                     const std::function<void(const TSyscallStop&)>& OnStop)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(Groups.size(), Groups.data()) != 0 || ::setgid(Gid) != 0 || ::setuid(Uid) != 0)
            ::_exit(100);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(102);
        ::raise(SIGSTOP);
        int rc = 99;
        try {
            rc = Body();
        } catch (...) {
        }
        ::_exit(rc);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    if (!WIFSTOPPED(status))
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    TSyscallStop stop;
    stop.Pid = pid;
    int signal = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, signal) != 0)
            break;
        signal = 0;
        if (::waitpid(pid, &status, 0) != pid)
            break;
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            return -1;
        if (!WIFSTOPPED(status))
            continue;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status) == SIGSTOP ? 0 : WSTOPSIG(status); // passed on to the child
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0)
            continue;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            stop.Entry = true;
            stop.Number = static_cast<long>(info.entry.nr);
            for (int i = 0; i < 6; ++i)
                stop.Args[i] = info.entry.args[i];
            stop.Result = 0;
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
            stop.Entry = false;
            stop.Result = info.exit.rval;
        } else {
            continue;
        }
        OnStop(stop);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

} // namespace testutil
