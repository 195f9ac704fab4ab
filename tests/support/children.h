// Test bodies run in forked child processes, for tests of several programs working on the
// same files at once.
#pragma once

#include <functional>
#include <initializer_list>
#include <sys/types.h>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

// Runs Body in a child process, which exits with Body's result (99 when it throws); returns
// the child's process id.
template <typename F>
pid_t SpawnChild(F Body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        int rc = 99;
        try {
            rc = Body();
        } catch (...) {
        }
        ::_exit(rc);
    }
    return pid;
}

// Waits for a child; its exit code, or -1 when it did not exit normally.
inline int ChildExitCode(pid_t Pid)
{
    int status = 0;
    if (Pid < 0 || ::waitpid(Pid, &status, 0) != Pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs Body(id) in one child process per id, all at once, and Meanwhile in this process;
// then waits for the children. Their exit codes, in the order of Ids.
template <typename F>
std::vector<int> RunChildrenAtOnce(std::initializer_list<int> Ids, F Body, const std::function<void()>& Meanwhile = {})
{
    std::vector<pid_t> pids;
    for (int id : Ids)
        pids.push_back(SpawnChild([&Body, id] { return Body(id); }));
    if (Meanwhile)
        Meanwhile();
    std::vector<int> codes;
    for (pid_t pid : pids)
        codes.push_back(ChildExitCode(pid));
    return codes;
}

} // namespace testutil
