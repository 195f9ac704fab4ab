// The lock a run of velkor holds on its remainders: a second holder waits, but only so long,
// then fails naming the file; it gets the lock once the first lets go; nothing but a lock
// file is taken for one, and none is left behind; letting go removes only the lock file
// taken, in the folder it was taken in.
#include "velkorrunlock.h"

#include "clock.h"
#include "countingstate.h"
#include "datetime.h"
#include "ziv_savefile.h"

#include "children.h"
#include "dropprivileges.h"
#include "syscallstops.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <grp.h>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <tuple>
#include <utility>
#include <unistd.h>
#include <vector>

using testutil::TempDir;
namespace fs = std::filesystem;

namespace {

// The suite's group, a member of it, and another account that runs the program there.
constexpr gid_t Suite = 3000;
constexpr uid_t Member = 1001, Runner = 1002;

// Folders made in order, each of the group Group, with its owner and mode.
void MakeGroupFolders(gid_t Group, const std::vector<std::tuple<std::string, uid_t, mode_t>>& Folders)
{
    for (const auto& [folder, owner, mode] : Folders) {
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), owner, Group), 0) << folder;
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0) << folder;
    }
}

// This test program's name as the system lists its processes (at most 15 characters).
std::string ProgramName()
{
    return fs::path(::program_invocation_name).filename().string().substr(0, 15);
}

// A run of Member, in the groups Groups, holding the run lock of Remainders from the moment it
// is made until Release (or a kill).
class THeldRunLock
{
public:
    THeldRunLock(const std::string& Remainders, std::vector<gid_t> Groups)
    {
        int ready[2], letGo[2];
        if (::pipe(ready) != 0 || ::pipe(letGo) != 0)
            throw std::runtime_error("no pipe");
        Pid = testutil::SpawnChild([&] {
            ::close(ready[0]);
            ::close(letGo[1]);
            if (::setgroups(Groups.size(), Groups.data()) != 0 || ::setgid(Member) != 0 || ::setuid(Member) != 0)
                return 100;
            TVelkorRunLock lock;
            if (!lock.Acquire(Remainders, std::chrono::milliseconds(0)) || ::write(ready[1], "1", 1) != 1)
                return 1;
            char c;
            return ::read(letGo[0], &c, 1) >= 0 ? 0 : 2;
        });
        ::close(ready[1]);
        ::close(letGo[0]);
        LetGo = letGo[1];
        char c = 0;
        const bool held = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        if (!held)
            throw std::runtime_error("the run did not take the lock");
    }
    ~THeldRunLock()
    {
        Kill();
        Release();
    }
    // Lets go of the lock; the run's exit code.
    int Release()
    {
        if (LetGo >= 0)
            ::close(std::exchange(LetGo, -1));
        return std::exchange(Running, false) ? testutil::ChildExitCode(Pid) : -1;
    }
    void Kill()
    {
        if (std::exchange(Running, false)) {
            ::kill(Pid, SIGKILL);
            testutil::ChildExitCode(Pid);
        }
    }
    pid_t Pid = -1;

private:
    int LetGo = -1;
    bool Running = true;
};

} // namespace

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

    // A folder that does not exist makes no lock file and lets no run read: the program runs
    // from it, and a run without the lock would read the box beside another one.
    TVelkorRunLock nowhere;
    EXPECT_FALSE(nowhere.Acquire(dir.file("missing/VELKOR_REMAINDERS.INI"), std::chrono::seconds(10)));
    EXPECT_FALSE(nowhere.Locked());
    EXPECT_EQ(nowhere.Error(), "Cannot lock \"" + dir.file("missing/.VELKOR_REMAINDERS.INI.~run") +
                                   "\": its folder \"" + dir.file("missing/") +
                                   "\" is not there (moved away or removed): The system cannot find the file "
                                   "specified. No run reads the box without it.");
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
    TempDir dir;
    const std::string shops = dir.file("shops"); // the suite's, where the member keeps its link
    const std::string own = dir.file("own");     // the member's program folder
    const std::string closed = dir.file("closed"); // root's alone
    const std::string other = dir.file("other");   // another shop's program folder
    const std::string name = "/.VELKOR_REMAINDERS.INI.~run";
    ASSERT_NO_FATAL_FAILURE(
        MakeGroupFolders(Suite, {{shops, 0, 02770}, {own, Member, 02770}, {closed, 0, 0700}, {other, 0, 02770}}));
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

// A member of the suite's group (1001) moves the shop's program folder about as fast as it
// can while root's run holds the folder's lock and another account (1002) runs the program
// there over and over: it swaps the folder for a link of its own to another folder of its own
// and back (the two names exchanged), or renames it away for 2 ms and back. No acquisition
// goes on without the lock, and none locks in the member's folder: every one is refused, with
// its reason, naming the lock file.
TEST(VelkorRunLock, AFolderMovedAboutNeverLetsARunGoOnUnlockedOrElsewhere)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    struct Mover {
        const char* Name;
        bool Exchange; // else renamed away and back
    };
    for (const Mover& m : {Mover{"swapped for the member's link", true}, Mover{"moved away for 2 ms", false}}) {
        SCOPED_TRACE(m.Name);
        TempDir dir;
        ::chmod(dir.str().c_str(), 0755);
        const std::string shops = dir.file("shops"), prog = shops + "/prog", alt = shops + "/alt";
        const std::string swap = shops + "/.swap", stop = dir.file("stop"), tally = shops + "/tally.txt";
        ASSERT_NO_FATAL_FAILURE(
            MakeGroupFolders(Suite, {{shops, 0, 02770}, {prog, Member, 02770}, {alt, Member, 02770}}));
        // The program the runs are of, in its folder; the member's folder holds none.
        testutil::writeFile(prog + "/velkor", "the program");
        struct stat program {};
        ASSERT_EQ(::stat((prog + "/velkor").c_str(), &program), 0);
        ASSERT_EQ(testutil::RunAsAccount(Member, Member, {Suite},
                                         [&] { return ::symlink("alt", swap.c_str()) == 0 ? 0 : 1; }),
                  0);
        TVelkorRunLock rootRun;
        ASSERT_TRUE(rootRun.Acquire(prog + "/VELKOR_REMAINDERS.INI", std::chrono::milliseconds(0)));

        // The member moves until told to stop (or a minute at most); 0 when it moved at all.
        const pid_t mover = testutil::SpawnChild([&] {
            return testutil::RunAsAccount(Member, Member, {Suite}, [&] {
                long moves = 0;
                const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                while (!fs::exists(stop) && std::chrono::steady_clock::now() < until) {
                    if (m.Exchange) {
                        moves += ::renameat2(AT_FDCWD, prog.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0;
                    } else if (::rename(prog.c_str(), (shops + "/away").c_str()) == 0) {
                        ++moves;
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        ::rename((shops + "/away").c_str(), prog.c_str());
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                }
                return moves > 0 ? 0 : 1;
            });
        });
        const int runner = testutil::RunAsAccount(Runner, Runner, {Suite}, [&] {
            int locked = 0, refused = 0, unlocked = 0, unnamed = 0;
            for (int i = 0; i < 3000; ++i) {
                TVelkorRunLock lock;
                lock.RequireProgram("velkor", program);
                if (!lock.Acquire(prog + "/VELKOR_REMAINDERS.INI", std::chrono::milliseconds(0))) {
                    ++refused;
                    unnamed += lock.Error().find(prog + "/.VELKOR_REMAINDERS.INI.~run") == std::string::npos;
                } else if (lock.Locked()) {
                    ++locked;
                } else {
                    ++unlocked;
                }
            }
            testutil::writeFile(tally, std::to_string(locked) + " " + std::to_string(refused) + " " +
                                           std::to_string(unlocked) + " " + std::to_string(unnamed));
            return 0;
        });
        testutil::writeFile(stop, "");
        EXPECT_EQ(testutil::ChildExitCode(mover), 0) << "the member did not move the folder";
        ASSERT_EQ(runner, 0);
        int locked = -1, refused = -1, unlocked = -1, unnamed = -1;
        ASSERT_EQ(std::sscanf(testutil::readFile(tally).c_str(), "%d %d %d %d", &locked, &refused, &unlocked, &unnamed),
                  4);
        std::printf("%s: locked %d, refused %d, unlocked %d of 3000\n", m.Name, locked, refused, unlocked);
        EXPECT_EQ(unlocked, 0) << "acquisitions that went on without the lock";
        EXPECT_EQ(locked, 0) << "acquisitions that locked elsewhere while root held the folder's lock";
        EXPECT_EQ(unnamed, 0) << "refusals that do not name the lock file";
        rootRun.Release();
        // No lock file is left behind in either folder.
        EXPECT_FALSE(fs::exists(prog + "/.VELKOR_REMAINDERS.INI.~run"));
        EXPECT_FALSE(fs::exists(alt + "/.VELKOR_REMAINDERS.INI.~run"));
    }
}

// The moves played at exact system calls, as the member (1001) of the suite's group makes
// them while another account (1002) runs there: the program folder renamed away as the walk
// starts and back before it is walked again (root's run holding the lock meanwhile); renamed
// away in every walk; turned into the member's link to a folder of its own (root's run
// holding the real one); and an empty folder removed and made anew once the walk holds it,
// in every walk. None goes on without the lock or locks elsewhere: each is refused, saying
// why and naming the lock file (and the link it went through).
TEST(VelkorRunLock, AFolderMovedOrRemovedUnderTheWalkRefusesTheRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts and to trace them";
    TempDir dir;
    ::chmod(dir.str().c_str(), 0755);
    const std::string shops = dir.file("shops"), prog = shops + "/prog", away = shops + "/away";
    const std::string own = shops + "/own", bare = shops + "/bare", said = shops + "/said.txt";
    const std::string lockName = ".VELKOR_REMAINDERS.INI.~run";
    ASSERT_NO_FATAL_FAILURE(MakeGroupFolders(
        Suite, {{shops, 0, 02770}, {prog, Member, 02770}, {own, Member, 02770}, {bare, Member, 02770}}));
    testutil::writeFile(prog + "/velkor", "the program");
    struct stat program {};
    ASSERT_EQ(::stat((prog + "/velkor").c_str(), &program), 0);
    const auto asMember = [](const std::function<bool()>& Body) {
        return testutil::RunAsAccount(Member, Member, {Suite}, [&] { return Body() ? 0 : 1; }) == 0;
    };
    const auto missing = [&](const std::string& Folder) {
        return "Cannot lock \"" + Folder + "/" + lockName + "\": its folder \"" + Folder + "/\" is not there (moved away or removed): The system cannot find the file "
                                          "specified. No run reads the box without it.";
    };

    enum class Play { AwayOnce, AwayEveryWalk, MembersLink, RemovedEveryWalk };
    struct Case {
        const char* Name;
        Play What;
        std::string Folder; // the program folder of the run
        std::string Said;   // how the refusal begins
    };
    const std::vector<Case> cases{
        {"moved away as the walk starts, back before the next", Play::AwayOnce, prog,
         "Another run of Velkor still holds " + prog + "/VELKOR_REMAINDERS.INI"},
        {"moved away in every walk", Play::AwayEveryWalk, prog, missing(prog)},
        {"the member's link to a folder of its own", Play::MembersLink, prog,
         "Cannot lock \"" + prog + "/" + lockName + "\": \"" + own +
             "/\" is not the folder the program runs from (it does not hold this velkor) (\"" + prog +
             "/\" is reached through a symbolic link, to \"" + own + "/\")"},
        {"removed and made anew once the walk holds it", Play::RemovedEveryWalk, bare, missing(bare)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const bool inProg = c.Folder == prog;
        TVelkorRunLock rootRun;
        if (inProg)
            ASSERT_TRUE(rootRun.Acquire(prog + "/VELKOR_REMAINDERS.INI", std::chrono::milliseconds(0)));
        if (c.What == Play::MembersLink) {
            ASSERT_TRUE(asMember([&] { return ::rename(prog.c_str(), away.c_str()) == 0; }));
            ASSERT_TRUE(asMember([&] { return ::symlink("own", prog.c_str()) == 0; }));
        }
        int walks = 0;
        const int rc = testutil::RunTraced(
            Runner, Runner, {Suite},
            [&] {
                TVelkorRunLock lock;
                if (inProg)
                    lock.RequireProgram("velkor", program);
                const bool taken = lock.Acquire(c.Folder + "/VELKOR_REMAINDERS.INI", std::chrono::milliseconds(0));
                testutil::writeFile(said, lock.Error());
                return !taken ? 1 : lock.Locked() ? 0 : 2;
            },
            [&](const testutil::TSyscallStop& s) {
                if (!s.Entry)
                    return;
                // A walk starts (in one call when no link is on the way).
                if (s.Number == SYS_openat2 && s.Text(s.Args[1]) == c.Folder + "/") {
                    ++walks;
                    if (c.What == Play::AwayEveryWalk || (c.What == Play::AwayOnce && walks == 1))
                        asMember([&] { return ::rename(prog.c_str(), away.c_str()) == 0; });
                    if (c.What == Play::AwayOnce && walks == 2)
                        asMember([&] { return ::rename(away.c_str(), prog.c_str()) == 0; });
                }
                // The lock file is made in the folder the walk holds: that folder removed first.
                if (c.What == Play::RemovedEveryWalk && s.Number == SYS_openat &&
                    (s.Args[2] & O_CREAT) && s.Text(s.Args[1]).find(lockName) != std::string::npos) {
                    ++walks;
                    EXPECT_TRUE(asMember([&] {
                        return ::rename(bare.c_str(), away.c_str()) == 0 && ::rmdir(away.c_str()) == 0 &&
                               ::mkdir(bare.c_str(), 02770) == 0;
                    }));
                }
            });
        const std::string error = testutil::readFile(said);
        EXPECT_EQ(rc, 1) << error;
        EXPECT_EQ(error.rfind(c.Said, 0), 0u) << error;
        if (c.What != Play::MembersLink)
            EXPECT_GE(walks, 2);
        EXPECT_FALSE(fs::exists(own + "/" + lockName));
        EXPECT_FALSE(fs::exists(bare + "/" + lockName));
        // The folder put back as it was, for the next case.
        rootRun.Release();
        struct stat st {};
        if (::lstat(prog.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            ASSERT_EQ(::unlink(prog.c_str()), 0);
        if (fs::exists(away))
            ASSERT_TRUE(asMember([&] { return ::rename(away.c_str(), prog.c_str()) == 0; }));
        EXPECT_FALSE(fs::exists(prog + "/" + lockName));
    }
}

// The same swap played at exact system calls: the program folder's name is exchanged with a
// link of the member's just as the run's walk has looked at it. Swapped in the first walk only,
// the walk tried again takes the lock; swapped in every walk, the run is refused, naming the
// lock file and the name that changed, and never goes on without the lock.
TEST(VelkorRunLock, ANameSwappedDuringTheWalkIsWalkedAgainThenRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts and to trace them";
    TempDir dir;
    ::chmod(dir.str().c_str(), 0755);
    const std::string shops = dir.file("shops"), prog = shops + "/prog", swap = shops + "/.swap";
    const std::string said = shops + "/said.txt";
    const std::string lockFile = prog + "/.VELKOR_REMAINDERS.INI.~run";
    ASSERT_NO_FATAL_FAILURE(
        MakeGroupFolders(Suite, {{shops, 0, 02770}, {swap, Member, 02770}, {shops + "/alt", Member, 02770}}));
    // The program folder's name starts as the member's link; the folder waits under ".swap".
    ASSERT_EQ(::symlink("alt", prog.c_str()), 0);
    ASSERT_EQ(::lchown(prog.c_str(), Member, Member), 0);
    const auto exchange = [&] { return ::renameat2(AT_FDCWD, prog.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0; };
    const auto isLink = [&] {
        struct stat st {};
        return ::lstat(prog.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    };

    struct Case {
        const char* Name;
        bool EveryWalk;
        int Result; // 0 locked, 1 refused
    };
    for (const Case& c : {Case{"in the first walk", false, 0}, Case{"in every walk", true, 1}}) {
        SCOPED_TRACE(c.Name);
        if (!isLink())
            ASSERT_TRUE(exchange());
        int swaps = 0;
        const int rc = testutil::RunTraced(
            Runner, Runner, {Suite},
            [&] {
                TVelkorRunLock lock;
                const bool taken = lock.Acquire(prog + "/VELKOR_REMAINDERS.INI", std::chrono::milliseconds(0));
                testutil::writeFile(said, lock.Error());
                return !taken ? 1 : lock.Locked() ? 0 : 2;
            },
            [&](const testutil::TSyscallStop& s) {
                if (!c.EveryWalk && swaps > 0)
                    return;
                // A walk in one call meets the link and goes name by name: the name made a link
                // again first.
                if (c.EveryWalk && s.Entry && s.Number == SYS_openat2 && s.Text(s.Args[1]) == prog + "/" && !isLink())
                    exchange();
                // The name looked at: exchanged before it is used.
                if (!s.Entry && (s.Number == SYS_newfstatat || s.Number == SYS_statx) && s.Text(s.Args[1]) == "prog" &&
                    exchange())
                    ++swaps;
            });
        EXPECT_EQ(rc, c.Result) << testutil::readFile(said);
        EXPECT_GE(swaps, c.EveryWalk ? 2 : 1);
        const std::string error = testutil::readFile(said);
        if (c.Result == 1) {
            EXPECT_EQ(error.rfind("Cannot lock \"" + lockFile + "\": ", 0), 0u) << error;
            EXPECT_NE(error.find("\"" + prog + "\" changed while it was being opened"), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
        }
        EXPECT_FALSE(fs::exists(swap + "/.VELKOR_REMAINDERS.INI.~run"));
        EXPECT_FALSE(fs::exists(shops + "/alt/.VELKOR_REMAINDERS.INI.~run"));
    }
}

// A 1777 program folder without the suite's group: root's run killed in the middle of its read
// leaves its lock file (root's, 0660, root's group). A run of 1001 may not open it; it is
// refused, and says whose the file is and that no run holds it, with what to do; while
// root's run still holds it, it says that run holds it.
// Once a run holds the lock, its remainders are read and written in the folder it locked: a
// member who moves the program folder away between the lock and the read must not make the
// run start from no remainders (a carried half visitor lost), nor its save land elsewhere.
TEST(VelkorRunLock, TheRemaindersAreReadAndSavedInTheFolderTheRunLocked)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    TempDir dir;
    ::chmod(dir.str().c_str(), 0755);
    const std::string shops = dir.file("shops"), prog = shops + "/prog", away = shops + "/away";
    ASSERT_NO_FATAL_FAILURE(MakeGroupFolders(Suite, {{shops, 0, 02770}, {prog, Member, 02770}}));
    ScopedFixedClock clock{EncodeDateTime(2026, 12, 13, 10, 0)};
    const int today = static_cast<int>(EncodeDate(2026, 12, 13));
    const std::string path = prog + "/VELKOR_REMAINDERS.INI";
    testutil::writeFile(path, "[General]\r\nDate=" + std::to_string(today) +
                                  "\r\nNumChannels=4\r\n[Reminders]\r\nChannel1=1\r\nChannel2=0\r\n");
    const auto asMember = [](const std::function<bool()>& Body) {
        return testutil::RunAsAccount(Member, Member, {Suite}, [&] { return Body() ? 0 : 1; }) == 0;
    };

    TVelkorRunLock run;
    ASSERT_TRUE(run.Acquire(path, std::chrono::milliseconds(0))) << run.Error();
    ASSERT_TRUE(asMember([&] { return ::rename(prog.c_str(), away.c_str()) == 0; }));
    CountingState().Reset();
    {
        std::optional<THeldWalk> held;
        ASSERT_TRUE(run.HoldFile(path, held));
        LoadReminders(path);
    }
    EXPECT_EQ(CountingState().ChannelReminders[0], 1);
    CountingState().ChannelReminders[0] = 0;
    CountingState().ChannelReminders[1] = 1;
    {
        std::optional<THeldWalk> held;
        ASSERT_TRUE(run.HoldFile(path, held));
        SaveReminders(path);
    }
    run.Release();
    // Nothing made under the old name; the carries are in the folder the run locked.
    EXPECT_FALSE(fs::exists(prog));
    const std::string saved = testutil::readFile(away + "/VELKOR_REMAINDERS.INI");
    EXPECT_NE(saved.find("Channel1=0"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Channel2=1"), std::string::npos) << saved;
    CountingState().Reset();
}

TEST(VelkorRunLock, ALockFileNobodyHoldsIsSaidWithItsOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    TempDir dir;
    ::chmod(dir.str().c_str(), 0755);
    const std::string prog = dir.file("prog"), said = prog + "/said.txt";
    ASSERT_NO_FATAL_FAILURE(MakeGroupFolders(0, {{prog, 0, 01777}}));
    const std::string remainders = prog + "/VELKOR_REMAINDERS.INI", lockFile = prog + "/.VELKOR_REMAINDERS.INI.~run";
    const auto runAs1001 = [&] {
        ::unlink(said.c_str());
        return testutil::RunAsAccount(Member, Member, {}, [&] {
            TVelkorRunLock lock;
            const bool taken = lock.Acquire(remainders, std::chrono::milliseconds(0));
            testutil::writeFile(said, lock.Error());
            return taken ? 1 : 0;
        });
    };
    const std::string owner = "Cannot lock \"" + lockFile + "\": Access is denied. The lock file belongs to account 0 "
                              "(group 0, mode 0660), which this account may not open";

    // Root's run holds it.
    TVelkorRunLock rootRun;
    ASSERT_TRUE(rootRun.Acquire(remainders, std::chrono::milliseconds(0)));
    ASSERT_EQ(runAs1001(), 0);
    EXPECT_EQ(testutil::readFile(said), owner + "; a run of account 0 holds it now (process " +
                                            std::to_string(::getpid()) + " (" + ProgramName() +
                                            ") of account 0). Run again once that run has ended, or give the folder "
                                            "the suite's group.");
    rootRun.Release();

    // Root's run killed while it held it: the file stays, nobody holds it.
    const pid_t killed = testutil::SpawnChild([&] {
        TVelkorRunLock lock;
        if (!lock.Acquire(remainders, std::chrono::milliseconds(0)))
            return 1;
        ::raise(SIGKILL);
        return 2;
    });
    EXPECT_EQ(testutil::ChildExitCode(killed), -1);
    struct stat st {};
    ASSERT_EQ(::stat(lockFile.c_str(), &st), 0);
    ASSERT_EQ(runAs1001(), 0);
    EXPECT_EQ(testutil::readFile(said),
              owner + ", and no run holds it now: a run that was stopped left it behind. Remove it (as account 0 or "
                      "an administrator), or give the folder the suite's group, and run again.");
}

// A program folder of 1001's own (0755) that 1002 may not write, where a run of 1001 holds the
// lock: 1002's run is refused with whose the folder and the lock file are, which run holds it
// and what to do, not the system's refusal alone. Once that run has ended the refusal says
// that no run holds it.
TEST(VelkorRunLock, AFolderThisAccountMayNotWriteIsRefusedNamingTheOwnerTheHolderAndTheRemedy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    TempDir dir;
    ::chmod(dir.str().c_str(), 0755);
    const std::string prog = dir.file("prog"), said = dir.file("said/said.txt");
    ASSERT_NO_FATAL_FAILURE(MakeGroupFolders(Member, {{prog, Member, 0755}, {dir.file("said"), 0, 0777}}));
    const std::string remainders = prog + "/VELKOR_REMAINDERS.INI", lockFile = prog + "/.VELKOR_REMAINDERS.INI.~run";
    const auto runAs1002 = [&] {
        ::unlink(said.c_str());
        const int rc = testutil::RunAsAccount(Runner, Runner, {Suite}, [&] {
            TVelkorRunLock lock;
            const bool taken = lock.Acquire(remainders, std::chrono::milliseconds(0));
            const std::string error = lock.Error();
            const int fd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const bool written = fd >= 0 && ::write(fd, error.data(), error.size()) == static_cast<ssize_t>(error.size());
            if (fd >= 0)
                ::close(fd);
            return taken ? 1 : written ? 0 : 2;
        });
        return std::make_pair(rc, testutil::readFile(said));
    };
    const std::string refused = "Cannot lock \"" + lockFile + "\": Access is denied. This account may not write the folder \"" +
                                prog + "/\", of account 1001 (group 1001, mode 0755), so it can make no lock file "
                                "there; the lock file there belongs to account 1001 (group 1001, mode 0660), and ";
    const std::string remedy = ". Run Velkor as an account that may write the folder, or give the folder the suite's "
                               "group with write for the group, and run again.";

    // The run of 1001, holding the lock until told.
    THeldRunLock run(remainders, {});

    const auto held = runAs1002();
    EXPECT_EQ(held.first, 0);
    EXPECT_EQ(held.second, refused + "a run of account 1001 holds it now (process " + std::to_string(run.Pid) + " (" +
                               ProgramName() +
                               ") of account 1001)" + remedy);

    // Killed while it held it: the lock file stays, nobody holds it.
    run.Kill();
    ASSERT_TRUE(fs::exists(lockFile));
    const auto left = runAs1002();
    EXPECT_EQ(left.first, 0);
    EXPECT_EQ(left.second, refused + "no run holds it now" + remedy);
}

// A run of 1001 holds the lock in the shop's program folder (the suite's group, 2770) and does
// not let go: the run of 1002 waits, but no longer than it may, and then says which process of
// which account holds it, as a detection's wait says it, so that it can be found and ended.
TEST(VelkorRunLock, AWaitThatEndsNamesTheProcessAndAccountHoldingTheLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    TempDir dir;
    ::chmod(dir.str().c_str(), 0755);
    const std::string prog = dir.file("prog"), said = prog + "/said.txt";
    ASSERT_NO_FATAL_FAILURE(MakeGroupFolders(Suite, {{prog, 0, 02770}}));
    const std::string remainders = prog + "/VELKOR_REMAINDERS.INI";

    THeldRunLock run(remainders, {Suite});

    const auto started = std::chrono::steady_clock::now();
    const int rc = testutil::RunAsAccount(Runner, Runner, {Suite}, [&] {
        TVelkorRunLock lock;
        const bool taken = lock.Acquire(remainders, std::chrono::seconds(1));
        testutil::writeFile(said, lock.Error());
        return taken ? 1 : 0;
    });
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.Release(), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_GE(waited, std::chrono::seconds(1));
    EXPECT_EQ(testutil::readFile(said), "Another run of Velkor still holds " + remainders +
                                            " after 1 second (lock file " + prog +
                                            "/.VELKOR_REMAINDERS.INI.~run): its lock is held by process " +
                                            std::to_string(run.Pid) + " (" + ProgramName() + ") of account 1001");
}

// The run of 1001 holding the lock ends just as the wait of 1002's run ends, while that wait
// looks for who holds it: nobody does any more, and the run takes the lock and goes on rather
// than fail saying that a process that cannot be named holds it.
TEST(VelkorRunLock, AHolderGoneAsTheWaitEndsLeavesTheLockToTheWaitingRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    TempDir dir;
    ::chmod(dir.str().c_str(), 0755);
    const std::string prog = dir.file("prog"), said = prog + "/said.txt";
    ASSERT_NO_FATAL_FAILURE(MakeGroupFolders(Suite, {{prog, 0, 02770}}));
    const std::string remainders = prog + "/VELKOR_REMAINDERS.INI";

    THeldRunLock run(remainders, {Suite});

    const int rc = testutil::RunTraced(Runner, Runner, {Suite}, [&] {
        TVelkorRunLock lock;
        const bool taken = lock.Acquire(remainders, std::chrono::milliseconds(300));
        testutil::writeFile(said, lock.Error());
        return taken ? 0 : 1;
    }, [&](const testutil::TSyscallStop& s) {
        if (s.Entry && s.Number == SYS_openat && s.Text(s.Args[1]) == "/proc/locks")
            run.Kill();
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(testutil::readFile(said), "");
}
