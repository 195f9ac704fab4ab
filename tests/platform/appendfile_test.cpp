// Appending to a file on a disk that runs full: the append that fails leaves the file as it
// was (no line cut short, no empty file made), and once there is room again the retry
// appends the whole bytes once. An append refused says the refusal's own reason. Two
// accounts appending to one file on a disk that fills and frees keep every line they were
// told was written, whole.
#include "textfile.h"

#include "dropprivileges.h"
#include "sharedaccounts.h"
#include "syscallstops.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The size and end of a file's text, for a readable failure.
std::string Shown(const std::string& Text)
{
    return std::to_string(Text.size()) + " bytes ending \"" + Text.substr(Text.size() > 24 ? Text.size() - 24 : 0) + "\"";
}

const std::string Line = " 001 | 04/12/26 | 18 |     12 |     100.50 |     30 |      0 |\r\n";

class AppendOnAFullDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!disk.Made())
            GTEST_SKIP() << "no file system of its own can be mounted here";
    }
    std::string File(const std::string& Name) const { return dir.file("disk/" + Name); }

    testutil::TempDir dir;
    testutil::SmallFileSystem disk{dir.file("disk"), 64 * 1024};
};

TEST_F(AppendOnAFullDisk, AFailedAppendLeavesTheFileAsItWas)
{
    struct Case {
        const char* What;
        std::string Before; // none: the file does not exist
        bool Exists;
    } cases[] = {
        // The line would fit only in part: 10 bytes in the last block, the rest in none.
        {"a file whose last block has room for part of the line", std::string(4096 - 10, 'a'), true},
        {"a file whose last block is full", std::string(4096, 'b'), true},
        {"an empty file", std::string(), true},
        {"no file yet", std::string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        disk.Free();
        const std::string file = File("day.txt");
        fs::remove(file);
        if (c.Exists)
            testutil::writeFile(file, c.Before);
        // The fixture cuts a write short as a full disk does: a file ending like this one
        // takes only what fits in its last block.
        const std::string probe = File("probe.txt");
        testutil::writeFile(probe, c.Before);
        disk.Fill();
        {
            const int fd = ::open(probe.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::write(fd, Line.data(), Line.size()), c.Before.size() % 4096 ? 10 : -1);
            ::close(fd);
            fs::remove(probe);
            disk.Fill();
        }

        errno = 0;
        EXPECT_FALSE(AppendFileBytes(file, Line));
        EXPECT_EQ(errno, ENOSPC);
        ASSERT_EQ(fs::exists(file), c.Exists);
        if (c.Exists) {
            EXPECT_EQ(Shown(testutil::readFile(file)), Shown(c.Before));
        }

        // Room again: the retry appends the whole line, once.
        disk.Free();
        EXPECT_TRUE(AppendFileBytes(file, Line));
        EXPECT_EQ(Shown(testutil::readFile(file)), Shown(c.Before + Line));
    }
}

// A folder that refuses a new file: the append fails with the refusal's own reason, not with
// "no such file" (nothing was there to look at afterwards); a file that is there and may not
// be written says so as well.
TEST(AppendRefused, TheReasonIsTheRefusalsOwn)
{
    testutil::TempDir dir;
    ::chmod(dir.str().c_str(), 0755); // root's: others may not make files in it
    testutil::writeFile(dir.file("theirs.txt"), "kept\r\n");
    const int rc = testutil::RunAsNobody([&] {
        int failed = 0;
        for (const char* name : {"debug.txt", "theirs.txt"}) {
            errno = 0;
            failed += AppendFileBytes(dir.file(name), Line) || errno != EACCES;
        }
        return failed;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(fs::exists(dir.file("debug.txt")));
    EXPECT_EQ(testutil::readFile(dir.file("theirs.txt")), "kept\r\n");
}

// A writer of root's that died while it held a file's turn, in a folder of a group the
// suite's accounts are not in and with no suite group set, leaves a lock file they may not
// open. Their appends (the debug log, an error file) go on alone, as where no lock file can be
// made, rather than failing for good; the dead writer's lock file stays as it was.
TEST(AppendAfterAnotherAccountsWriterDied, GoesOnAloneWhereTheLockFileMayNotBeOpened)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts and to trace them";
    testutil::TempDir dir;
    ::chmod(dir.str().c_str(), 0755);
    // No suite group set, for this test only.
    struct TNoSuiteGroup {
        const char* Had = std::getenv("ZIV_SUITE_GROUP");
        const std::string Old = Had ? Had : "";
        TNoSuiteGroup() { ::unsetenv("ZIV_SUITE_GROUP"); }
        ~TNoSuiteGroup()
        {
            if (Had)
                ::setenv("ZIV_SUITE_GROUP", Old.c_str(), 1);
        }
    } noSuiteGroup;
    constexpr gid_t OtherGroup = 2000;
    const std::string folder = dir.file("shared");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), 0, OtherGroup), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    for (const char* name : {"debug.txt", "20261213.err"}) {
        SCOPED_TRACE(name);
        const std::string file = folder + "/" + name;
        const std::string lockFile = folder + "/." + name + ".~lock";
        const std::string first = "first " + Line, roots = "root's " + Line, then = "then " + Line;
        ASSERT_EQ(AsA([&] { return AppendFileBytes(file, first) ? 0 : 1; }), 0);
        // Root's writer dies as it is about to write, holding the file's turn.
        const int root = testutil::RunTraced(0, 0, {}, [&] { return AppendFileBytes(file, roots) ? 0 : 1; },
                                             [&](const testutil::TSyscallStop& s) {
                                                 if (s.Entry && s.Number == SYS_write && s.FdIs(s.Args[0], file))
                                                     ::kill(s.Pid, SIGKILL);
                                             });
        ASSERT_EQ(root, -1) << "root's writer was not stopped";
        const struct stat left = StatOf(lockFile);
        ASSERT_TRUE(S_ISREG(left.st_mode)) << "no lock file left";
        ASSERT_EQ(left.st_uid, 0u);

        const int rc = AsA([&] {
            errno = 0;
            const bool appended = AppendFileBytes(file, then);
            if (!appended)
                std::fprintf(stderr, "append failed: %s\n", WriteErrorText(errno).c_str());
            // The lock file is root's and may not be opened: that is why it goes alone.
            return Failures({{appended, "the append went on"},
                             {::open(lockFile.c_str(), O_RDONLY) < 0 && errno == EACCES, "the lock file may not be opened"}});
        });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(testutil::readFile(file), first + then);
        const struct stat after = StatOf(lockFile);
        EXPECT_EQ(after.st_ino, left.st_ino);
        EXPECT_EQ(after.st_uid, 0u);
    }
}

class AppendByTwoWriters : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as other accounts and to trace them";
        ::chmod(dir.str().c_str(), 0755);
    }
    // A shop folder of the suite's group on a file system of Bytes of its own; empty where none
    // can be mounted here.
    std::string MountShop(std::size_t Bytes)
    {
        disk = std::make_unique<testutil::SmallFileSystem>(dir.file("disk"), Bytes);
        if (!disk->Made())
            return {};
        const std::string shop = dir.file("disk/shop");
        EXPECT_EQ(::mkdir(shop.c_str(), 0700), 0);
        EXPECT_EQ(::chown(shop.c_str(), 0, SuiteGroup), 0);
        EXPECT_EQ(::chmod(shop.c_str(), 02770), 0);
        return shop;
    }

    testutil::TempDir dir;
    std::unique_ptr<testutil::SmallFileSystem> disk; // declared after dir: unmounted first
};

// Two accounts of the suite's group append 8,000 lines each to one error file while a third
// process fills the 4 MB file system under them and frees it again, over and over: every line
// an append reported written is in the file once and whole, no line it reported failed is
// there, and no line is broken.
TEST_F(AppendByTwoWriters, EveryLineReportedWrittenSurvivesADiskThatFillsAndFrees)
{
    constexpr int Lines = 8000;
    const std::string shop = MountShop(4 * 1024 * 1024);
    if (shop.empty())
        GTEST_SKIP() << "no file system of its own can be mounted here";
    const std::string results = dir.file("results");
    ASSERT_EQ(::mkdir(results.c_str(), 0777), 0);
    ::chmod(results.c_str(), 0777);
    const std::string file = shop + "/20261213.err";
    auto lineOf = [](int Writer, int Seq) {
        char head[32];
        std::snprintf(head, sizeof head, "W%d %05d ", Writer, Seq);
        return std::string(head) + std::string(48, 'x') + "\r\n";
    };

    const std::string stop = dir.file("stop");
    // The third process keeps the disk full but for moments of a few pages' room, now here,
    // now there in time: the writers' lines run out of room part-way again and again.
    const pid_t filler = testutil::SpawnChild([&] {
        disk->Fill();
        const std::string filler = dir.file("disk/.filler");
        const int fd = ::open(filler.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const std::string block(4096, 'x');
        for (unsigned round = 0; ::access(stop.c_str(), F_OK) != 0; ++round) {
            struct stat st {};
            ::fstat(fd, &st);
            ::ftruncate(fd, st.st_size > 3 * 4096 ? st.st_size - 3 * 4096 : 0);
            std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 10));
            for (std::size_t size = block.size(); size > 0; size /= 2)
                while (::write(fd, block.data(), size) > 0) {
                }
        }
        ::close(fd);
        return 0;
    });
    const std::vector<int> codes = testutil::RunChildrenAtOnce({int(AccountA), int(AccountB)}, [&](int Writer) {
        return testutil::RunAsAccount(Writer, Writer, {SuiteGroup}, [&] {
            // What each append said: '1' written, '0' failed.
            std::string said(Lines, '0');
            for (int i = 0; i < Lines; ++i)
                if (AppendFileBytes(file, lineOf(Writer, i)))
                    said[i] = '1';
            testutil::writeFile(results + "/" + std::to_string(Writer), said);
            return 0;
        });
    });
    testutil::writeFile(stop, "");
    EXPECT_EQ(testutil::ChildExitCode(filler), 0);
    disk->Free();
    ASSERT_EQ(codes, (std::vector<int>{0, 0}));

    // Each line of the file, counted by its text; anything else is a broken line.
    std::map<std::string, int> found;
    const std::string text = testutil::readFile(file);
    int broken = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find("\r\n", start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end + 2 - start);
        int writer = 0, seq = -1;
        if (std::sscanf(line.c_str(), "W%d %d ", &writer, &seq) == 2 && (writer == int(AccountA) || writer == int(AccountB)) &&
            seq >= 0 && seq < Lines && line == lineOf(writer, seq))
            ++found[line];
        else if (++broken <= 5)
            ADD_FAILURE() << "broken line at byte " << start << ": \"" << line << "\"";
        start = end == std::string::npos ? text.size() : end + 2;
    }
    int written = 0, failed = 0, lost = 0, unreported = 0;
    for (int writer : {int(AccountA), int(AccountB)}) {
        const std::string said = testutil::readFile(results + "/" + std::to_string(writer));
        ASSERT_EQ(said.size(), std::size_t(Lines));
        for (int i = 0; i < Lines; ++i) {
            const int times = found.count(lineOf(writer, i)) ? found[lineOf(writer, i)] : 0;
            if (said[i] == '1') {
                ++written;
                lost += times != 1;
            } else {
                ++failed;
                unreported += times != 0;
            }
        }
    }
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(lost, 0) << "lines reported written that are not in the file once";
    EXPECT_EQ(unreported, 0) << "lines reported failed that are in the file";
    // The disk did run full under the writers, and had room between.
    EXPECT_GT(failed, 0);
    EXPECT_GT(written, 0);
}

// A line that runs out of room part-way, at the moment another account of the suite appends
// to the same file and the disk has room again: between the line's two parts, or between its
// failed rest and the cutting back. The other writer waits its turn; each line ends up whole
// in the file or, reported failed, not at all.
TEST_F(AppendByTwoWriters, AnotherWritersLineNeverLandsInsideOrIsCutWithAFailedOne)
{
    const std::string shop = MountShop(64 * 1024);
    if (shop.empty())
        GTEST_SKIP() << "no file system of its own can be mounted here";
    const std::string file = shop + "/20261213.err";
    const std::string lineA = "A " + Line, lineB = "B " + Line;
    // The file's last block has room for 10 bytes: a line written on a full disk gets those.
    const std::string before(4096 - 10, 'a');

    struct TCase {
        const char* What;
        int Write; // after which write of A's line B appends: 1 the part that fits, 2 the rest
        std::string Want; // the file after both
        bool WrittenA;
    };
    const TCase cases[] = {
        {"between the two parts of a line", 1, before + lineA + lineB, true},
        {"between a failed rest and the cutting back", 2, before + lineB, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        disk->Free();
        testutil::writeFile(file, before);
        ASSERT_EQ(::chown(file.c_str(), AccountA, SuiteGroup), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0660), 0);
        pid_t b = -1;
        int writes = 0;
        const int a = testutil::RunTraced(AccountA, AccountA, {SuiteGroup}, [&] {
            return AppendFileBytes(file, lineA) ? 0 : 1;
        }, [&](const testutil::TSyscallStop& s) {
            if (s.Number != SYS_write || !s.FdIs(s.Args[0], file))
                return;
            if (s.Entry) {
                if (++writes == 1)
                    disk->Fill();
                return;
            }
            if (writes != c.Write)
                return;
            // Room again, and B appends now: it ends, or it waits for its turn.
            disk->Free();
            b = testutil::SpawnChild([&] {
                const gid_t groups[] = {SuiteGroup};
                if (::setgroups(1, groups) != 0 || ::setgid(AccountB) != 0 || ::setuid(AccountB) != 0)
                    return 100;
                return AppendFileBytes(file, lineB) ? 0 : 1;
            });
            for (int i = 0; i < 5000; ++i) {
                siginfo_t ended{};
                if (::waitid(P_PID, b, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == b)
                    break;
                std::ifstream call("/proc/" + std::to_string(b) + "/syscall");
                std::string number;
                if (call >> number && number == std::to_string(SYS_flock))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        EXPECT_EQ(a, c.WrittenA ? 0 : 1);
        EXPECT_EQ(testutil::ChildExitCode(b), 0);
        const std::string text = testutil::readFile(file);
        EXPECT_TRUE(text == c.Want) << Shown(text) << " instead of " << Shown(c.Want);
        EXPECT_EQ(text.find(lineA) != std::string::npos, c.WrittenA);
        EXPECT_NE(text.find(lineB), std::string::npos);
    }
}

} // namespace

// An error file made by the append of 1001 under umask 077, killed at each step between the
// file's creation and its mode (its creation's return, the group given, the mode set), in a
// 2775 folder of the suite's group and in a 1777 folder of root's: 1002 then appends to it, and
// 1001 after it, without a refusal, and the file holds both their lines and is the group's.
TEST(AppendKilledWhileMakingTheFile, NeverLeavesAFileTheNextAccountMayNotAppendTo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    struct Call {
        const char* Name;
        long Number;
        bool AtEntry; // else at its return
    } calls[] = {{"the creation's return", SYS_openat, false},
                 {"fchown's entry", SYS_fchown, true},
                 {"fchmod's entry", SYS_fchmod, true}};
    testutil::ScopedEnv group("ZIV_SUITE_GROUP", "3000");
    for (const mode_t folderMode : {02775, 01777}) {
        for (const Call& call : calls) {
            SCOPED_TRACE(std::string(call.Name) + (folderMode == 01777 ? ", 1777 folder" : ", 2775 folder"));
            testutil::TempDir tmp;
            ::chmod(tmp.str().c_str(), 0755);
            const std::string folder = tmp.file("shop"), file = folder + "/20261213.err";
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
            ASSERT_EQ(::chown(folder.c_str(), 0, folderMode == 01777 ? 0 : SuiteGroup), 0);
            ASSERT_EQ(::chmod(folder.c_str(), folderMode), 0);

            // The file's own steps, not those of its lock file.
            const auto isTheFile = [](const std::string& Path) {
                return Path.find("20261213.err") != std::string::npos && Path.find("~lock") == std::string::npos;
            };
            bool killed = false;
            (void)testutil::RunTraced(AccountA, AccountA, {SuiteGroup}, [&] {
                ::umask(077);
                return AppendFileBytes(file, "first\r\n") ? 1 : 0;
            }, [&](const testutil::TSyscallStop& s) {
                if (killed || s.Number != call.Number || s.Entry != call.AtEntry)
                    return;
                const bool made = call.Number == SYS_openat
                                      ? s.Result >= 0 && (s.Args[2] & O_CREAT) && isTheFile(s.FdPath(s.Result))
                                      : isTheFile(s.FdPath(s.Args[0]));
                if (made) {
                    killed = true;
                    ::kill(s.Pid, SIGKILL);
                }
            });
            // Below the suite's set-group-id folder, the group needs no change.
            if (call.Number == SYS_fchown && folderMode == 02775)
                continue;
            ASSERT_TRUE(killed);

            EXPECT_EQ(AsB([&] {
                          ::umask(022);
                          return AppendFileBytes(file, "second\r\n") ? 0 : 1;
                      }),
                      0);
            EXPECT_EQ(AsA([&] {
                          ::umask(077);
                          return AppendFileBytes(file, "third\r\n") ? 0 : 1;
                      }),
                      0);
            EXPECT_EQ(fs::exists(file) ? testutil::readFile(file) : std::string(), "second\r\nthird\r\n");
            const struct stat st = StatOf(file);
            EXPECT_EQ(st.st_gid, SuiteGroup);
            EXPECT_EQ(st.st_mode & 0660, 0660u);
            EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
        }
    }
}
