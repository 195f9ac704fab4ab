// Shared files as other local accounts meet them: real numeric ids (fork, setgroups, setgid,
// setuid), 1001 and 1002, each with a primary group of its own and the suite's group 3000
// beside it; a shop folder of the suite's group and a folder of root's beside it. Tests with
// this fixture need root to make the accounts and are skipped without.
#pragma once

#include "children.h"
#include "dropprivileges.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

constexpr gid_t SuiteGroup = 3000;
constexpr uid_t AccountA = 1001;
constexpr uid_t AccountB = 1002;

// Body as account A or B: primary group of its own, the suite's group beside it.
inline int AsA(const std::function<int()>& Body)
{
    return testutil::RunAsAccount(AccountA, AccountA, {SuiteGroup}, Body);
}
inline int AsB(const std::function<int()>& Body)
{
    return testutil::RunAsAccount(AccountB, AccountB, {SuiteGroup}, Body);
}
inline int AsRoot(const std::function<int()>& Body)
{
    return testutil::RunAsAccount(0, 0, {}, Body);
}

// The checks of a child: each failing one is named on stderr; the count of failures is the
// child's exit code.
inline int Failures(std::initializer_list<std::pair<bool, const char*>> Checks)
{
    int failed = 0;
    for (const auto& [ok, what] : Checks)
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failed;
        }
    return failed;
}

inline bool Contains(const std::string& Text, const std::string& Part)
{
    if (Text.find(Part) != std::string::npos)
        return true;
    std::fprintf(stderr, "\"%s\" does not name \"%s\"\n", Text.c_str(), Part.c_str());
    return false;
}

// Runs Body in a child and gives its exit code, or -2 when it has not ended within Seconds
// (then it is killed): a save that hangs must fail the test, not the test run.
inline int WithinSeconds(int Seconds, const std::function<int()>& Body)
{
    const pid_t pid = testutil::SpawnChild(Body);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -2;
}

inline struct stat StatOf(const std::string& Path)
{
    struct stat st {};
    if (::lstat(Path.c_str(), &st) != 0)
        st.st_mode = 0;
    return st;
}

inline pid_t DeadPid()
{
    const pid_t pid = testutil::SpawnChild([] { return 0; });
    testutil::ChildExitCode(pid);
    return pid;
}

inline void SetAge(const std::string& Path, int Seconds)
{
    const timespec times[2] = {{::time(nullptr) - Seconds, 0}, {::time(nullptr) - Seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << Path;
}

class SharedAccounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as other accounts";
        ::chmod(dir_.str().c_str(), 0755);
        // The shop's data folder as the suite opens it: the suite's group, set-group-id.
        shop_ = MakeFolder("shop", 0, SuiteGroup, 02770);
        // Files of root that no account of the group may touch.
        keep_ = MakeFolder("keep", 0, 0, 0755);
        registry_.emplace("ZIV_REGISTRY_ROOT", shop_);
    }

    std::string MakeFolder(const std::string& Name, uid_t Uid, gid_t Gid, mode_t Mode)
    {
        const std::string path = dir_.file(Name);
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
        EXPECT_EQ(::chown(path.c_str(), Uid, Gid), 0);
        EXPECT_EQ(::chmod(path.c_str(), Mode), 0);
        return path;
    }
    std::string Shop(const std::string& Name) const { return shop_ + "/" + Name; }
    std::string Keep(const std::string& Name) const { return keep_ + "/" + Name; }

    testutil::TempDir dir_;
    std::string shop_, keep_;
    // Without a configured group, files take their folder's group.
    testutil::ScopedEnv noGroup_{"ZIV_SUITE_GROUP", ""};
    std::optional<testutil::ScopedEnv> registry_;
};

} // namespace
