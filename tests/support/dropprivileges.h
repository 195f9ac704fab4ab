// Runs a check in a forked child that has given up root (group and user 65534), so that a
// test of a refused permission proves something when the tests run as root.
#pragma once

#include <functional>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

// Returns the child's exit code: body's result, or 100 when dropping privileges failed,
// 101 when the child died otherwise.
inline int RunAsNobody(const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        int rc = 100;
        try {
            rc = body();
        } catch (...) {
            rc = 99;
        }
        _exit(rc);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 101;
    return WEXITSTATUS(status);
}

} // namespace testutil
