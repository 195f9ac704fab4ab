// Runs a check in a forked child that has given up root, so that a test of a refused
// permission, or of files that several local accounts share, proves something when the tests
// run as root: as nobody (65534), or as a chosen account with supplementary groups.
#pragma once

#include <functional>
#include <grp.h>
#include <initializer_list>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testutil {

// Returns the child's exit code: body's result, or 100 when dropping privileges failed,
// 101 when the child died otherwise (99 when body throws).
inline int RunAsAccount(uid_t Uid, gid_t Gid, std::initializer_list<gid_t> Groups, const std::function<int()>& Body)
{
    pid_t pid = fork();
    if (pid == 0) {
        const std::vector<gid_t> groups(Groups);
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(Gid) != 0 || setuid(Uid) != 0)
            _exit(100);
        int rc = 100;
        try {
            rc = Body();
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

inline int RunAsNobody(const std::function<int()>& body)
{
    return RunAsAccount(65534, 65534, {}, body);
}

} // namespace testutil
