/*
 * Tests a named single-instance lock whose lock file sits in the runtime folder. The fixture
 * points XDG_RUNTIME_DIR at a fresh temporary folder, so each test's lock files are kept apart.
 * The tests check several things: a second holder is refused both in this process and by the
 * outside flock tool, and the lock comes free when its owner is reset or killed. They also check
 * that programs the holder starts, with or without the runner, never keep the lock, how names
 * become file names, and the fallback folder used when no session folder is set.
 */
#include "process.h"
#include "singleinstance.h"
#include "syserror.h"
#include "testutil.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each test gets its own runtime folder.
class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", tmp_.str().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }
    testutil::TempDir tmp_;
};

// Another program tries the lock: /usr/bin/flock exits 0 when it got it, 1 when busy.
int OtherProcessTries(const std::string& lockFile)
{
    // The -n flag makes flock fail at once instead of waiting. The time limit bounds a hang, and
    // -1 keeps "could not start" apart from the exit codes 0 and 1.
    TProcessOptions o;
    o.Program = "flock";
    o.Args = {"-n", lockFile, "true"};
    o.TimeLimit = std::chrono::seconds(10);
    TProcessResult r = RunProcess(o);
    return r.Started ? r.ExitCode : -1;
}

} // namespace

TEST_F(SingleInstance, SecondHolderIsRefusedUntilTheFirstLetsGo)
{
    auto first = TSingleInstanceLock::TryAcquire("TZEPHMainScreen");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TSingleInstanceLock::LockFilePath("TZEPHMainScreen"), tmp_.str() + "/TZEPHMainScreen.lock");
    // Even the process that already holds the name is refused. Last error becomes 183, the code
    // that ErrnoToWinError gives for EEXIST.
    EXPECT_EQ(TSingleInstanceLock::TryAcquire("TZEPHMainScreen"), nullptr);
    EXPECT_EQ(GetLastError(), 183u);
    EXPECT_EQ(OtherProcessTries(TSingleInstanceLock::LockFilePath("TZEPHMainScreen")), 1);
    EXPECT_NE(TSingleInstanceLock::TryAcquire("TMainScreen"), nullptr); // other names are free
    // Destroying the owner frees the file lock, so both the outside flock (exit 0) and a fresh
    // acquire succeed.
    first.reset();
    EXPECT_EQ(OtherProcessTries(TSingleInstanceLock::LockFilePath("TZEPHMainScreen")), 0);
    EXPECT_NE(TSingleInstanceLock::TryAcquire("TZEPHMainScreen"), nullptr);
}

TEST_F(SingleInstance, LockIsFreedWhenTheHolderIsKilled)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto lock = TSingleInstanceLock::TryAcquire("Velkor");
        char c = lock ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(c, 'y');
    EXPECT_EQ(TSingleInstanceLock::TryAcquire("Velkor"), nullptr);

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // SIGKILL runs no destructor, so only the kernel closing the dead child's descriptors frees
    // the lock. The waitpid call before this line makes sure that has happened.
    EXPECT_NE(TSingleInstanceLock::TryAcquire("Velkor"), nullptr);
}

TEST_F(SingleInstance, ProgramsStartedByTheHolderDoNotKeepTheLock)
{
    auto lock = TSingleInstanceLock::TryAcquire("Vamo");
    ASSERT_NE(lock, nullptr);
    TProcessOptions o;
    o.Program = "sleep";
    o.Args = {"30"};
    pid_t child = StartProcess(o);
    ASSERT_GT(child, 0);
    lock.reset(); // the holder lets go while its child still runs
    // The lock is free even though sleep still runs, so the started child got no copy of the
    // lock's descriptor.
    EXPECT_EQ(OtherProcessTries(TSingleInstanceLock::LockFilePath("Vamo")), 0);
    EXPECT_NE(TSingleInstanceLock::TryAcquire("Vamo"), nullptr);
    ::kill(child, SIGKILL);
}

TEST_F(SingleInstance, ProgramsExecutedWithoutTheRunnerDoNotKeepTheLockEither)
{
    // A plain fork and exec passes on every descriptor that is not close-on-exec.
    auto lock = TSingleInstanceLock::TryAcquire("Zeph");
    ASSERT_NE(lock, nullptr);
    int execed[2];
    ASSERT_EQ(::pipe2(execed, O_CLOEXEC), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The pipe's end closes in the child at its exec: from then on only close-on-exec decides.
    ::close(execed[1]);
    char c;
    EXPECT_EQ(::read(execed[0], &c, 1), 0);
    ::close(execed[0]);
    lock.reset();
    // Only close-on-exec on the lock's descriptor can explain why the exec'd sleep does not keep
    // it.
    EXPECT_EQ(OtherProcessTries(TSingleInstanceLock::LockFilePath("Zeph")), 0);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(SingleInstance, NamesBecomeSafeFileNames)
{
    // Backslashes and slashes become underscores, so the result is a single name inside the
    // folder. Dots are left as they are.
    EXPECT_EQ(TSingleInstanceLock::LockFilePath("Local\\..\\x/y"), tmp_.str() + "/Local_.._x_y.lock");
}

TEST(RuntimeFolderTest, PrivateFolderInTmpWhenNoSessionFolder)
{
    ::unsetenv("XDG_RUNTIME_DIR");
    std::string folder = RuntimeFolder();
    ASSERT_EQ(folder, "/tmp/zivsuite-" + std::to_string(::getuid()));
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits, leaving only the permissions: the folder must be
    // private to its owner.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}
