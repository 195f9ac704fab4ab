// The lock a run of velkor holds on its remainders: a second holder waits, but only so long,
// then fails naming the file; it gets the lock once the first lets go; nothing but a lock
// file is taken for one, and none is left behind; letting go removes only the lock file
// taken, in the folder it was taken in.
#include "velkorrunlock.h"

#include "dropprivileges.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

using testutil::TempDir;
namespace fs = std::filesystem;

TEST(VelkorRunLock, ASecondRunWaitsBoundedThenGetsTheLockOnceTheFirstLetsGo)
{
    TempDir dir;
    const std::string remainders = dir.file("VELKOR_REMAINDERS.INI");
    const std::string lockFile = dir.file(".VELKOR_REMAINDERS.INI.~run");
    EXPECT_EQ(TVelkorRunLock::LockPathOf(remainders), lockFile);

    TVelkorRunLock first;
    ASSERT_TRUE(first.Acquire(remainders, std::chrono::milliseconds(0)));
    EXPECT_TRUE(first.Locked());
    EXPECT_TRUE(fs::exists(lockFile));

    // Held by a run that does not let go: the wait ends, and says who holds what.
    TVelkorRunLock second;
    int told = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(second.Acquire(remainders, std::chrono::milliseconds(300), [&] { ++told; }));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(second.Locked());
    EXPECT_NE(second.Error().find("Another run of Velkor still holds " + remainders), std::string::npos)
        << second.Error();

    // The first lets go while the second waits: the second has it then.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        first.Release();
    });
    EXPECT_TRUE(second.Acquire(remainders, std::chrono::seconds(10)));
    release.join();
    EXPECT_TRUE(second.Locked());
    EXPECT_TRUE(second.Error().empty());
    second.Release();
    EXPECT_FALSE(fs::exists(lockFile));
}

TEST(VelkorRunLock, OnlyALockFileIsTakenForOne)
{
    TempDir dir;
    const std::string remainders = dir.file("VELKOR_REMAINDERS.INI");
    // A folder where the lock file goes: refused, said, never waited for.
    fs::create_directories(dir.file(".VELKOR_REMAINDERS.INI.~run"));
    TVelkorRunLock lock;
    EXPECT_FALSE(lock.Acquire(remainders, std::chrono::seconds(10)));
    EXPECT_NE(lock.Error().find(dir.file(".VELKOR_REMAINDERS.INI.~run")), std::string::npos) << lock.Error();

    // A folder that does not exist makes no lock file, and keeps no run from reading: the
    // remainders cannot be written there either, and their save says so.
    TVelkorRunLock nowhere;
    EXPECT_TRUE(nowhere.Acquire(dir.file("missing/VELKOR_REMAINDERS.INI"), std::chrono::seconds(10)));
    EXPECT_FALSE(nowhere.Locked());
}

// A member of the suite's group (1001, group 3000) reaches its program folder through a link
// of its own; root runs the lock there. While the run holds it, the member turns the link to
// another folder (a root-only one with a file of that name, another shop's folder whose run
// holds its lock) or puts a file of its own under the lock file's name: letting go removes
// the lock file taken, from the folder it was taken in, and nothing else.
TEST(VelkorRunLock, LettingGoRemovesOnlyTheLockFileTakenWhereItWasTaken)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    constexpr uid_t Member = 1001;
    constexpr gid_t Suite = 3000;
    TempDir dir;
    const std::string shops = dir.file("shops"); // the suite's, where the member keeps its link
    const std::string own = dir.file("own");     // the member's program folder
    const std::string closed = dir.file("closed"); // root's alone
    const std::string other = dir.file("other");   // another shop's program folder
    const std::string name = "/.VELKOR_REMAINDERS.INI.~run";
    for (const auto& [folder, owner, mode] :
         std::vector<std::tuple<std::string, uid_t, mode_t>>{
             {shops, 0, 02770}, {own, Member, 02770}, {closed, 0, 0700}, {other, 0, 02770}}) {
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), owner, Suite), 0);
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    }
    ::chmod(dir.str().c_str(), 0755);
    const std::string link = shops + "/prog";
    const auto Text = [](const std::string& File) { return fs::exists(File) ? testutil::readFile(File) : "(removed)"; };
    // The member points its link at Target: a new link renamed over the old one.
    const auto pointAt = [&](const std::string& Target) {
        return testutil::RunAsAccount(Member, Member, {Suite}, [&] {
            const std::string made = shops + "/.prog.new";
            ::unlink(made.c_str());
            return ::symlink(Target.c_str(), made.c_str()) == 0 && ::rename(made.c_str(), link.c_str()) == 0 ? 0 : 1;
        });
    };

    struct Case {
        const char* Name;
        std::function<void()> Play;  // while the run holds its lock
        std::function<void()> Check; // once it let go
    };
    TVelkorRunLock otherRun;
    const std::vector<Case> cases{
        {"the link turned to a root-only folder",
         [&] {
             testutil::writeFile(closed + name, "root's");
             ASSERT_EQ(pointAt(closed), 0);
         },
         [&] { EXPECT_EQ(Text(closed + name), "root's"); }},
        {"the link turned to a shop whose run holds its lock",
         [&] {
             ASSERT_TRUE(otherRun.Acquire(other + "/VELKOR_REMAINDERS.INI", std::chrono::milliseconds(0)));
             ASSERT_EQ(pointAt(other), 0);
         },
         [&] {
             EXPECT_TRUE(fs::exists(other + name));
             // That run still holds it: no third run goes at once.
             TVelkorRunLock third;
             EXPECT_FALSE(third.Acquire(other + "/VELKOR_REMAINDERS.INI", std::chrono::milliseconds(0)));
             otherRun.Release();
             EXPECT_FALSE(fs::exists(other + name));
         }},
        {"a file of the member's own under the lock file's name",
         [&] {
             EXPECT_EQ(testutil::RunAsAccount(Member, Member, {Suite}, [&] {
                           testutil::writeFile(own + "/.mine", "member's");
                           return ::rename((own + "/.mine").c_str(), (own + name).c_str());
                       }),
                       0);
         },
         [&] { EXPECT_EQ(Text(own + name), "member's"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(own + name);
        ASSERT_EQ(pointAt(own), 0);
        TVelkorRunLock run;
        ASSERT_TRUE(run.Acquire(link + "/VELKOR_REMAINDERS.INI", std::chrono::milliseconds(0)));
        ASSERT_TRUE(run.Locked());
        struct stat taken {};
        ASSERT_EQ(::stat((own + name).c_str(), &taken), 0) << "the lock file is made where the link led";
        c.Play();
        run.Release();
        c.Check();
        // The lock file taken is gone from the folder it was taken in, unless another file
        // stands under its name now.
        struct stat after {};
        if (::stat((own + name).c_str(), &after) == 0)
            EXPECT_NE(after.st_ino, taken.st_ino);
    }
}
