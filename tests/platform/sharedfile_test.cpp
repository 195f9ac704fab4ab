// Files that several processes rewrite at once: whole files for every reader, no update lost,
// no temporary files left behind, secrets closed to others.
#include "filebatch.h"
#include "filelock.h"
#include "inifile.h"
#include "textfile.h"

#include "children.h"
#include "dropprivileges.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What writer Id writes in round Round: a header naming the writer and the size, then that
// many bytes of its letter. Sizes vary so that a mix of two rounds shows.
std::string Contents(char Id, int Round)
{
    const size_t size = 20000 + static_cast<size_t>(Round % 7) * 3001;
    return std::string(1, Id) + " " + std::to_string(Round) + " " + std::to_string(size) + "\n" +
           std::string(size, Id);
}

bool IsWhole(const std::string& Bytes)
{
    const size_t eol = Bytes.find('\n');
    if (Bytes.empty() || eol == std::string::npos)
        return false;
    const size_t lastBlank = Bytes.rfind(' ', eol);
    if (lastBlank == std::string::npos)
        return false;
    const size_t size = std::stoul(Bytes.substr(lastBlank + 1, eol - lastBlank - 1));
    return Bytes.size() == eol + 1 + size && Bytes.find_first_not_of(Bytes[0], eol + 1) == std::string::npos;
}

void SetAge(const std::string& Path, int Seconds)
{
    const timespec times[2] = {{::time(nullptr) - Seconds, 0}, {::time(nullptr) - Seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << Path;
}

pid_t DeadPid()
{
    const pid_t pid = testutil::SpawnChild([] { return 0; });
    testutil::ChildExitCode(pid);
    return pid;
}

std::string TempName(const std::string& Name, pid_t Pid, const std::string& Hex)
{
    return "." + Name + ".~" + std::to_string(Pid) + "." + Hex + ".tmp";
}

TEST(SharedFile, TwoWritersAndAReaderNeverSeeATornFile)
{
    testutil::TempDir dir;
    const std::string path = dir.file("240305.ziv");
    ASSERT_TRUE(WriteFileAtomic(path, Contents('A', 0)));

    // A bounded run of a second and a half: long enough for thousands of overlapping saves.
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(1500);
    int reads = 0, torn = 0, missing = 0;
    const std::vector<int> codes = testutil::RunChildrenAtOnce(
        {'A', 'B'},
        [&](int id) {
            for (int round = 1; Clock::now() < until; ++round)
                if (!WriteFileAtomic(path, Contents(static_cast<char>(id), round)))
                    return 1;
            return 0;
        },
        [&] {
            while (Clock::now() < until) {
                std::string bytes;
                if (!ReadFileBytes(path, bytes)) {
                    ++missing;
                    continue;
                }
                ++reads;
                if (!IsWhole(bytes))
                    ++torn;
            }
        });
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(missing, 0);
    EXPECT_TRUE(IsWhole(testutil::readFile(path)));
    EXPECT_EQ(testutil::folderNames(dir.str()), std::vector<std::string>{"240305.ziv"});
}

TEST(SharedFile, LockedReadModifyWriteLosesNoUpdate)
{
    testutil::TempDir dir;
    const std::string path = dir.file("counter.txt");
    testutil::writeFile(path, "0");
    constexpr int Rounds = 150;
    const std::vector<int> codes = testutil::RunChildrenAtOnce({1, 2}, [&](int) {
        for (int i = 0; i < Rounds; ++i) {
            TFileLock lock(path);
            std::string bytes;
            if (!lock.Locked() || !ReadFileBytes(path, bytes) ||
                !WriteFileAtomic(path, std::to_string(std::stoi(bytes) + 1)))
                return 1;
        }
        return 0;
    });
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    EXPECT_EQ(testutil::readFile(path), std::to_string(2 * Rounds));
    EXPECT_EQ(testutil::folderNames(dir.str()), std::vector<std::string>{"counter.txt"});
}

TEST(SharedFile, IniWritesOfTwoProgramsAreAllKept)
{
    testutil::TempDir dir;
    const std::string path = dir.file("VELKOR.INI");
    testutil::writeFile(path, "; kept\r\n[General]\r\nAutostart=0\r\n");
    constexpr int Rounds = 60;
    const std::vector<int> codes = testutil::RunChildrenAtOnce({'A', 'B'}, [&](int id) {
        TIniFile ini(path);
        for (int i = 0; i < Rounds; ++i) {
            const std::string key = std::string(1, static_cast<char>(id)) + std::to_string(i);
            ini.WriteInteger("Keys", key, i);
            if (i % 6 == 0) {
                // Writes held back and made at once, as a configuration save does.
                ini.BeginUpdate();
                ini.WriteInteger("Held", key, i);
                ini.WriteString("Held", key + "Name", "Door " + key);
                ini.EndUpdate();
            }
        }
        return 0;
    });
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));

    TIniFile ini(path);
    for (char id : {'A', 'B'})
        for (int i = 0; i < Rounds; ++i) {
            const std::string key = std::string(1, id) + std::to_string(i);
            EXPECT_EQ(ini.ReadInteger("Keys", key, -1), i) << key;
            if (i % 6 == 0) {
                EXPECT_EQ(ini.ReadInteger("Held", key, -1), i) << key;
                EXPECT_EQ(ini.ReadString("Held", key + "Name", ""), "Door " + key);
            }
        }
    EXPECT_EQ(ini.ReadString("General", "Autostart", ""), "0");
    EXPECT_EQ(testutil::readFile(path).substr(0, 8), "; kept\r\n");
}

// Two programs each add a line to a message file and copy it to the second-copy folder. The
// file only grows, and so must its copy: a copy made from an older reading, landing after a
// newer one, would take lines back out of it. Nor is the copy ever missing for a reader.
TEST(SharedFile, CopiesOfAFileTwoProgramsChangeNeverGoBack)
{
    testutil::TempDir dir;
    const std::string source = dir.file("240305.msg");
    const std::string copy = dir.file("copy/240305.msg");
    ASSERT_EQ(::mkdir(dir.file("copy").c_str(), 0755), 0);
    constexpr int Rounds = 150;
    int reads = 0, missing = 0, back = 0;
    const std::vector<int> codes = testutil::RunChildrenAtOnce(
        {'A', 'B'},
        [&](int id) {
            for (int i = 0; i < Rounds; ++i) {
                // Long lines: copies take a while, as they do on a slow disk.
                const std::string line =
                    std::string(1, static_cast<char>(id)) + std::to_string(i) + std::string(4000, '.') + "\r\n";
                if (!AppendFileBytes(source, line) || !CopyFileAtomic(source, copy))
                    return 1;
            }
            return 0;
        },
        [&] {
            size_t seen = 0;
            for (int i = 0; i < 20000 && seen < 2 * Rounds * 4007; ++i) {
                std::string bytes;
                if (!ReadFileBytes(copy, bytes)) {
                    missing += seen > 0;
                    continue;
                }
                ++reads;
                back += bytes.size() < seen;
                seen = std::max(seen, bytes.size());
            }
        });
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    EXPECT_EQ(missing, 0) << "of " << reads << " reads";
    EXPECT_EQ(back, 0) << "of " << reads << " reads";
    EXPECT_EQ(testutil::readFile(copy), testutil::readFile(source));
    EXPECT_EQ(testutil::folderNames(dir.file("copy")), std::vector<std::string>{"240305.msg"});

    // A source that cannot be read leaves the copy as it was.
    EXPECT_FALSE(CopyFileAtomic(dir.file("missing.msg"), copy));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(testutil::readFile(copy), testutil::readFile(source));
}

TEST(FileLock, NestsWithinAThreadAndShutsOutOtherProcesses)
{
    testutil::TempDir dir;
    const std::string path = dir.file("zephlist.dst");
    const std::string lockFile = dir.file(".zephlist.dst.~lock");
    {
        TFileLock outer(path);
        ASSERT_TRUE(outer.Locked());
        {
            // The write under the caller's lock takes the same lock again: it must not wait
            // for itself.
            TFileLock inner(path);
            EXPECT_TRUE(inner.Locked());
            ASSERT_TRUE(WriteFileAtomic(path, "x"));
        }
        // Still held after the inner lock ended.
        const int rc = testutil::ChildExitCode(testutil::SpawnChild([&] {
            const int fd = ::open(lockFile.c_str(), O_RDONLY);
            return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1;
        }));
        EXPECT_EQ(rc, 0);
    }
    EXPECT_EQ(testutil::folderNames(dir.str()), std::vector<std::string>{"zephlist.dst"});

    // A folder where no lock file can be made: not locked, and said so.
    TFileLock none(dir.file("missing/x.ini"));
    EXPECT_FALSE(none.Locked());

    if (::geteuid() != 0)
        return;
    // A lock file another account made, which this one may only read, still locks.
    ::chmod(dir.str().c_str(), 0777);
    testutil::writeFile(lockFile, "");
    ::chmod(lockFile.c_str(), 0644);
    EXPECT_EQ(testutil::RunAsNobody([&] {
                  TFileLock lock(path);
                  return lock.Locked() ? 0 : 1;
              }),
              0);
}

TEST(SharedFile, StaleTemporaryFilesOfDeadWritersAreSwept)
{
    testutil::TempDir dir;
    const pid_t dead = DeadPid();
    const std::string stale = TempName("240305.ziv", dead, "0badf00d");
    const std::vector<std::string> kept = {
        TempName("240305.ziv", dead, "00c0ffee"),       // too young: its writer may be slow
        TempName("240306.ziv", ::getpid(), "12345678"), // its writer still runs
        "240305.tmp",                                   // others' names
        ".240305.ziv.tmp",
        ".240305.ziv.~12.nothex!!.tmp",
        TempName("x", dead, "0badf00d") + ".bak",
        "notes.~lock",
    };
    for (const std::string& name : kept)
        testutil::writeFile(dir.file(name), "x");
    testutil::writeFile(dir.file(stale), "half");
    testutil::writeFile(dir.file(".240305.ziv.~lock"), ""); // left by a writer that died
    ASSERT_EQ(::mkdir(dir.file(TempName("y", dead, "deadbeef")).c_str(), 0755), 0);
    TFileLock held(dir.file("held.ziv"));
    ASSERT_TRUE(held.Locked());
    for (const std::string& name : testutil::folderNames(dir.str()))
        if (name != kept[0])
            SetAge(dir.file(name), 3600);

    EXPECT_EQ(SweepStaleTempFiles(dir.str(), std::chrono::minutes(10)), 2);
    std::vector<std::string> want = kept;
    want.push_back(".held.ziv.~lock");
    want.push_back(TempName("y", dead, "deadbeef"));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(testutil::folderNames(dir.str()), want);

    // A save into a folder sweeps it.
    testutil::TempDir other;
    const std::string leftover = other.file(TempName("ZEPH.FIF", dead, "0badf00d"));
    testutil::writeFile(leftover, "half");
    SetAge(leftover, 3600);
    ASSERT_TRUE(WriteFileAtomic(other.file("ZEPH.FIF"), "whole"));
    EXPECT_EQ(testutil::folderNames(other.str()), std::vector<std::string>{"ZEPH.FIF"});
}

// On a folder shared between machines a writer's process id names nothing here: its temporary
// file stays for as long as it holds the lock of the file it writes, however old it looks
// (another machine's clock), and goes once that lock is free.
TEST(SharedFile, ATemporaryFileStaysWhileItsWriterHoldsTheFilesLock)
{
    testutil::TempDir dir;
    const std::string target = dir.file("240305.ziv");
    const std::string temp = dir.file(TempName("240305.ziv", DeadPid(), "0badf00d"));
    testutil::writeFile(temp, "half");
    SetAge(temp, 3600);

    // Held by another process, as a writer on another machine holds it.
    int toWriter[2], fromWriter[2];
    ASSERT_EQ(::pipe(toWriter), 0);
    ASSERT_EQ(::pipe(fromWriter), 0);
    const pid_t writer = testutil::SpawnChild([&] {
        TFileLock lock(target);
        const char ready = lock.Locked() ? 'L' : 'x';
        char done = 0;
        return ::write(fromWriter[1], &ready, 1) == 1 && ::read(toWriter[0], &done, 1) == 1 ? 0 : 1;
    });
    char ready = 0;
    ASSERT_EQ(::read(fromWriter[0], &ready, 1), 1);
    EXPECT_EQ(ready, 'L');

    EXPECT_EQ(SweepStaleTempFiles(dir.str(), std::chrono::minutes(10)), 0);
    EXPECT_EQ(::access(temp.c_str(), F_OK), 0);

    const char done = 'd';
    EXPECT_EQ(::write(toWriter[1], &done, 1), 1);
    EXPECT_EQ(testutil::ChildExitCode(writer), 0);
    for (int fd : {toWriter[0], toWriter[1], fromWriter[0], fromWriter[1]})
        ::close(fd);
    EXPECT_EQ(SweepStaleTempFiles(dir.str(), std::chrono::minutes(10)), 1);
    EXPECT_EQ(testutil::folderNames(dir.str()), std::vector<std::string>{});
}

// A save holds its file's lock while it sweeps the folder (a day file, the status file): the
// stale temporary files of that very file go too, since nobody else can be writing them, and
// its own lock is left as it is, however old its lock file.
TEST(SharedFile, StaleTemporaryFilesOfTheFileBeingSavedAreSwept)
{
    testutil::TempDir dir;
    const std::string target = dir.file("dirlist.dst");
    const std::string temp = dir.file(TempName("dirlist.dst", DeadPid(), "0badf00d"));
    testutil::writeFile(temp, "half");
    SetAge(temp, 3600);
    {
        TFileLock own(target);
        ASSERT_TRUE(own.Locked());
        SetAge(dir.file(".dirlist.dst.~lock"), 3600);
        ASSERT_TRUE(WriteFileAtomic(target, "whole"));
        EXPECT_EQ(testutil::folderNames(dir.str()), (std::vector<std::string>{".dirlist.dst.~lock", "dirlist.dst"}));
        EXPECT_EQ(testutil::ChildExitCode(testutil::SpawnChild([&] {
                      const int fd = ::open(dir.file(".dirlist.dst.~lock").c_str(), O_RDONLY);
                      return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1;
                  })),
                  0);
    }
    EXPECT_EQ(testutil::folderNames(dir.str()), std::vector<std::string>{"dirlist.dst"});
}

// A batch writes its temporary files long before it takes their files' locks. Staged by a run
// on another machine (its process id means nothing here, its clock is off), such a file stays
// for as long as that run lives, and goes as any leftover once it has ended without a commit.
TEST(SharedFile, AStagedTemporaryFileStaysWhileItsBatchLives)
{
    testutil::TempDir dir;
    int toRun[2], fromRun[2];
    ASSERT_EQ(::pipe(toRun), 0);
    ASSERT_EQ(::pipe(fromRun), 0);
    const pid_t run = testutil::SpawnChild([&] {
        TAtomicFileBatch batch;
        const char staged = batch.Stage(dir.file("COMPTAGE.TXT"), "new") ? 'S' : 'x';
        char done = 0;
        if (::write(fromRun[1], &staged, 1) != 1 || ::read(toRun[0], &done, 1) != 1)
            return 1;
        // Dies without a commit: what it staged is a leftover now.
        ::_exit(0);
    });
    char staged = 0;
    ASSERT_EQ(::read(fromRun[0], &staged, 1), 1);
    ASSERT_EQ(staged, 'S');

    // The run's files as they look from here when it runs on another machine: named after a
    // process that does not run here, and old. Renaming its guard's lock file keeps its lock.
    const std::string pid = std::to_string(run), elsewhere = std::to_string(DeadPid());
    for (const std::string& name : testutil::folderNames(dir.str())) {
        const size_t at = name.find(".~" + pid + ".");
        ASSERT_NE(at, std::string::npos) << name;
        const std::string moved = name.substr(0, at + 2) + elsewhere + name.substr(at + 2 + pid.size());
        ASSERT_EQ(::rename(dir.file(name).c_str(), dir.file(moved).c_str()), 0);
        SetAge(dir.file(moved), 3600);
    }
    const std::vector<std::string> staging = testutil::folderNames(dir.str());
    ASSERT_EQ(staging.size(), 2u); // the guard's lock file and the staged file

    EXPECT_EQ(SweepStaleTempFiles(dir.str(), std::chrono::minutes(10)), 0);
    EXPECT_EQ(testutil::folderNames(dir.str()), staging);
    // A save of that very file sweeps too, under the file's lock: still kept.
    ASSERT_TRUE(WriteFileAtomic(dir.file("COMPTAGE.TXT"), "other"));
    for (const std::string& name : staging)
        EXPECT_EQ(::access(dir.file(name).c_str(), F_OK), 0) << name;

    const char done = 'd';
    EXPECT_EQ(::write(toRun[1], &done, 1), 1);
    EXPECT_EQ(testutil::ChildExitCode(run), 0);
    for (int fd : {toRun[0], toRun[1], fromRun[0], fromRun[1]})
        ::close(fd);
    EXPECT_EQ(SweepStaleTempFiles(dir.str(), std::chrono::minutes(10)), 2);
    EXPECT_EQ(testutil::folderNames(dir.str()), std::vector<std::string>{"COMPTAGE.TXT"});
}

// A file that holds a secret is 0660 with the suite's group, whatever the umask, and its
// bytes are never in a file others may read.
TEST(SharedFile, SecretFilesAreForTheSuiteGroupOnly)
{
    testutil::ScopedUmask umask(022);
    const gid_t group = ::geteuid() == 0 ? 4242 : ::getegid();
    testutil::ScopedEnv suite("ZIV_SUITE_GROUP", std::to_string(group));
    testutil::TempDir dir;
    struct stat st {};

    const std::string secret = dir.file("secret.ini");
    testutil::writeFile(secret, "[S]\r\n");
    ::chmod(secret.c_str(), 0644);
    ASSERT_TRUE(WriteFileAtomic(secret, "[S]\r\nPassword=pw\r\n", TFileAccess::Secret));
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, group);

    // Any other new file is the group's to write too; others may read it as the umask lets them.
    const std::string plain = dir.file("plain.txt");
    ASSERT_TRUE(WriteFileAtomic(plain, "x"));
    ASSERT_EQ(::stat(plain.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);

    // INI files: one that holds a password is closed, any other is as any other file.
    const std::string zarn = dir.file("zarnsvc.ini");
    TIniFile(zarn).WriteString("Directory0", "Password", "quillfern");
    ASSERT_EQ(::stat(zarn.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, group);
    const std::string vamo = dir.file("vamo_device.ini");
    TIniFile(vamo).WriteString("CountingDevices", "NumDevices", "1");
    ASSERT_EQ(::stat(vamo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);

    if (::geteuid() != 0)
        return;
    // An account outside the suite's group cannot give it the file: it keeps it to itself.
    ::chmod(dir.str().c_str(), 0777);
    const std::string own = dir.file("own.ini");
    EXPECT_EQ(testutil::RunAsNobody([&] { return WriteFileAtomic(own, "Password=pw", TFileAccess::Secret) ? 0 : 1; }),
              0);
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // And nobody reads the group's secret.
    EXPECT_EQ(testutil::RunAsNobody([&] {
                  std::string bytes;
                  return ReadFileBytes(zarn, bytes) ? 1 : 0;
              }),
              0);
}

} // namespace
