// The lock a run of velkor holds on its remainders: a second holder waits, but only so long,
// then fails naming the file; it gets the lock once the first lets go; nothing but a lock
// file is taken for one, and none is left behind.
#include "velkorrunlock.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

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
