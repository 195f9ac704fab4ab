// The built velkor program met with faults made from outside: a day file that cannot be
// saved part-way through a read (a folder in its place, its lock file refused, a full disk),
// a file-size limit, settings that are no INI file, a debug log that cannot be written. The
// expected day files are worked out by hand from the carry rule of halved channels.
#include "dropprivileges.h"
#include "velkorprogram.h"
#include "velkorrunlock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velkortest;

namespace {

constexpr gid_t Suite = 3000;
constexpr uid_t Member = 1001, Other = 1002;

// The lines of Expected ("hh:nn" and four counts) are all in File, dated Dmy.
void ExpectQuarterHours(const std::string& File, const std::string& Dmy, const std::vector<std::string>& Expected)
{
    const std::vector<std::string> lines = DataLines(File);
    for (const std::string& e : Expected)
        EXPECT_NE(std::find(lines.begin(), lines.end(), "001\t" + Dmy + "\t" + e), lines.end())
            << e << " in " << File << "\n"
            << testutil::readFile(File);
}

void GiveToSuite(const std::string& Path, mode_t Mode)
{
    ASSERT_EQ(::chown(Path.c_str(), 0, Suite), 0) << Path;
    ASSERT_EQ(::chmod(Path.c_str(), Mode), 0) << Path;
}

} // namespace

// One read brings three quarter hours of yesterday and three of today on four halved
// channels; today's file cannot be saved. Yesterday's file is written, and the remainders
// stay as before the read, so that a good read of the same records (the stand-in box hands
// them out again) leaves both days exactly as one good read does.
//
// Worked by hand, each channel halved with the odd unit carried from one quarter hour to the
// next (yesterday's three, then today's three), from no carry:
//   channel 1:  5 7 3 | 9 1 4  ->  2 4 1 | 5 0 2, carrying 1
//   channel 2:  2 2 6 | 0 2 4  ->  1 1 3 | 0 1 2, carrying 0
//   channel 3:  1 1 1 | 3 1 4  ->  0 1 0 | 2 0 2, carrying 1
//   channel 4:  0 0 2 | 0 4 4  ->  0 0 1 | 0 2 2, carrying 0
// Had the failed read kept yesterday's carries (1 0 1 0), the good read would have written
// yesterday 3 1 1 0 / 3 1 0 0 / 2 3 1 1 and today 4 0 1 0 / 1 1 1 2 / 2 2 2 2, carrying
// nothing.
TEST_F(VelkorProgram, AFailedSaveLeavesTheCarriesOfBeforeTheRead)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts and to mount a small disk";
    fs::create_directories(shop);
    for (const std::string& folder : {dir.str(), dir.file("TARNWELL"), prog})
        GiveToSuite(folder, 02770);
    const std::string records = "vm4 " + dmy + " 09:00 5 2 1 0\nvm4 " + dmy + " 09:15 7 2 1 0\nvm4 " + dmy +
                                " 09:30 3 6 1 2\nvm4 " + todayDmy + " 09:00 9 0 3 0\nvm4 " + todayDmy +
                                " 09:15 1 2 1 4\nvm4 " + todayDmy + " 09:30 4 4 4 4\n";
    const std::vector<std::string> yesterdaySaved{"09:00\t 2\t 1\t 0\t 0", "09:15\t 4\t 1\t 1\t 0",
                                                  "09:30\t 1\t 3\t 0\t 1"};
    const std::vector<std::string> todaySaved{"09:00\t 5\t 0\t 2\t 0", "09:15\t 0\t 1\t 0\t 2",
                                              "09:30\t 2\t 2\t 2\t 2"};
    const std::string yesterdayFile = shop + "/" + yymmdd + ".ziv";
    const std::string todayFile = shop + "/" + todayYymmdd + ".ziv";
    const std::string lockFile = shop + "/." + todayYymmdd + ".ziv.~lock";
    const std::string remainders = prog + "/VELKOR_REMAINDERS.INI";

    std::unique_ptr<testutil::SmallFileSystem> disk;
    struct Case {
        const char* Name;
        std::function<bool()> Block; // false: cannot be played here
        std::function<void()> Unblock;
        std::string Reason;
    };
    const std::vector<Case> cases{
        {"a folder in today's file's place", [&] { return fs::create_directories(todayFile + "/x"); },
         [&] { fs::remove_all(todayFile); }, "It is a folder, not a file."},
        {"today's lock file refused",
         [&] {
             testutil::writeFile(lockFile, "");
             return ::chmod(lockFile.c_str(), 0600) == 0; // root's own
         },
         [&] { fs::remove(lockFile); }, "Access is denied. (its lock file " + lockFile + ")."},
        {"a full disk",
         [&] {
             disk = std::make_unique<testutil::SmallFileSystem>(shop, 64 * 1024);
             if (!disk->Made())
                 return false;
             // Room for one day file: yesterday's fits, today's does not.
             testutil::writeFile(shop + "/.room", std::string(4096, 'r'));
             disk->Fill();
             fs::remove(shop + "/.room");
             return true;
         },
         [&] { disk->Free(); }, "There is not enough space on the disk."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(shop);
        fs::create_directories(shop);
        GiveToSuite(shop, 02770);
        fs::remove(remainders);
        fs::remove(prog + "/debug.txt");
        const std::string ini = prog + "/VELKOR.INI";
        testutil::writeFile(ini, "[FileOptions]\r\nFolderZiv=" + shop + "\r\n[Concentrator]\r\nConcentratorType=VM4\r\n");
        ASSERT_EQ(::chown(ini.c_str(), Member, Suite), 0);
        if (!c.Block()) {
            std::printf("skipped: %s cannot be played here\n", c.Name);
            continue;
        }
        testutil::writeFile(dir.file("intr.txt"), records);
        const auto run = [&] {
            return testutil::RunAsAccount(Member, Member, {Suite}, [&] {
                const TProcessResult r = Run({"-P:3"});
                return r.TimedOut ? 98 : r.ExitCode;
            });
        };

        EXPECT_EQ(run(), 1);
        const std::string log = testutil::readFile(prog + "/debug.txt");
        // Today's file with one reason, and the day whose records reached no file (a box that
        // moves on with each read would not hand them out again).
        EXPECT_NE(log.find("\tVelkor automatic interrogation failed: File save error: Cannot write " + todayFile +
                           ": " + c.Reason + " Days not saved: " + todayDmy + ".\r\n"),
                  std::string::npos)
            << log;
        ExpectEveryFailureNamed(log);
        ExpectQuarterHours(yesterdayFile, dmy, yesterdaySaved);
        EXPECT_NE(testutil::readFile(remainders).find("Channel1=0\r\nChannel2=0\r\nChannel3=0\r\nChannel4=0\r\n"),
                  std::string::npos);

        c.Unblock();
        EXPECT_EQ(run(), 0);
        ExpectQuarterHours(yesterdayFile, dmy, yesterdaySaved);
        ExpectQuarterHours(todayFile, todayDmy, todaySaved);
        const std::string rem = testutil::readFile(remainders);
        EXPECT_NE(rem.find("Channel1=1\r\nChannel2=0\r\nChannel3=1\r\nChannel4=0\r\n"), std::string::npos) << rem;
        disk.reset();
    }
}

// A file-size limit met while saving: the write fails and is said as a full disk would be,
// the run exits with 1 instead of dying of SIGXFSZ, and neither a temporary file nor a lock
// file is left behind. The settings, whose box configuration does not fit at close either,
// are never cut short.
TEST_F(VelkorProgram, AFileSizeLimitFailsTheSaveAsAFullDiskAndLeavesNothingBehind)
{
    fs::create_directories(shop);
    const std::string ini = prog + "/VELKOR.INI";
    testutil::writeFile(ini, "[FileOptions]\r\nFolderZiv=" + shop + "\r\n[Concentrator]\r\nConcentratorType=VM4\r\n");
    testutil::writeFile(dir.file("intr.txt"), "vm4 " + dmy + " 21:45 5 3 0 1\n");
    // The day file is above 1 KiB (its quarter hours from 08:00 to 21:45); the remainders and
    // the debug log's lines are below.
    const TCaptured r = RunCaptured({"-P:3"}, 0, 1024);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;

    const std::string day = shop + "/" + yymmdd + ".ziv";
    EXPECT_FALSE(fs::exists(day));
    const std::string log = testutil::readFile(prog + "/debug.txt");
    EXPECT_NE(log.find("\tVelkor automatic interrogation failed: File save error: Cannot write " + day +
                       ": There is not enough space on the disk. Days not saved: " + dmy + ".\r\n"),
              std::string::npos)
        << log;
    ExpectEveryFailureNamed(log);
    for (const std::string& folder : {shop, prog})
        for (const std::string& name : testutil::folderNames(folder))
            EXPECT_NE(name[0], '.') << name << " left in " << folder;
    const std::string kept = testutil::readFile(ini);
    EXPECT_EQ(kept.rfind("[FileOptions]\r\nFolderZiv=" + shop + "\r\n", 0), 0u) << kept;
    EXPECT_NE(kept.find("[Concentrator]\r\nConcentratorType=VM4\r\n"), std::string::npos) << kept;
    EXPECT_EQ(kept.substr(kept.size() - 2), "\r\n");
}

// A settings file that is there, holds something and has no section line (random bytes) is
// no settings: the run stops before the box is read, names it, saves nowhere (not into the
// default folder) and leaves it as it is. An empty one is a new shop: the defaults, and the
// settings written at close.
TEST_F(VelkorProgram, SettingsThatAreNoIniFileStopTheRunAndAnEmptyFileIsANewShop)
{
    const std::string ini = prog + "/VELKOR.INI";
    static const char raw[] = "\x8f\x02Z\xff\x13q=\x9c\r\n\x01\xfe"
                              "FolderZiv=\x07\r\n\xd2";
    const std::string bytes(raw, sizeof raw - 1);
    testutil::writeFile(ini, bytes);
    testutil::writeFile(dir.file("intr.txt"), "vm4 " + dmy + " 09:00 5 3 0 1\n");
    TProcessResult r = Run({"-P:3"});
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_FALSE(fs::exists(dir.file("record.txt"))) << "the box was read";
    EXPECT_FALSE(fs::exists(dir.file("drive"))) << "the default data folder was made";
    EXPECT_FALSE(fs::exists(prog + "/VELKOR_REMAINDERS.INI"));
    EXPECT_EQ(testutil::readFile(ini), bytes);
    const std::string log = testutil::readFile(prog + "/debug.txt");
    const std::string said = "\tVelkor automatic interrogation failed: Error reading data from INI-file: Cannot read " +
                             ini + ": Line 1 is no comment, and the file has no section line, so it is not an INI file.\r\n";
    const std::size_t at = log.find(said);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(said, at + 1), std::string::npos) << "said more than once\n" << log;
    ExpectEveryFailureNamed(log);

    fs::remove(prog + "/debug.txt");
    testutil::writeFile(ini, "");
    r = Run({"-P:3"});
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_FALSE(fs::exists(prog + "/debug.txt"));
    // The default folder "C:\TARNWELL", under the test's drive root.
    ExpectQuarterHours(dir.file("drive/TARNWELL/" + yymmdd + ".ziv"), dmy, {"09:00\t 2\t 1\t 0\t 0"});
    const std::string written = testutil::readFile(ini);
    EXPECT_NE(written.find("[FileOptions]"), std::string::npos) << written;
    EXPECT_NE(written.find("[Concentrator]"), std::string::npos) << written;
}

// A failure of a run nobody watches that the debug log cannot take (the program folder or
// debug.txt cannot be written by the account that runs it) goes to the standard error under
// the same name, followed by why the log could not be written. When the log takes it, the
// standard error stays free of it.
TEST_F(VelkorProgram, AFailureTheDebugLogCannotTakeGoesToTheStandardError)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    fs::create_directories(shop);
    for (const std::string& folder : {dir.str(), dir.file("TARNWELL"), shop})
        GiveToSuite(folder, 02770);
    const std::string ini = prog + "/VELKOR.INI";
    const std::string debug = prog + "/debug.txt";
    const std::string settings = "[FileOptions]\r\nFolderZiv=" + shop + "\r\n[Concentrator]\r\nConcentratorType=VM4\r\n";
    const std::string logRefused = "\nNot in the debug log: Cannot write " + debug + ": Access is denied.\n";
    struct Case {
        const char* Name;
        std::function<void()> Prepare;
        std::string Script;
        std::string Failure; // the start of the failure's line
    };
    const std::vector<Case> cases{
        {"a program folder the account cannot write",
         [&] {
             GiveToSuite(prog, 0755);
             GiveToSuite(ini, 0644);
         },
         "vm4 " + dmy + " 09:00 5 3 0 1\n",
         // No run goes on without the shop's run lock: nothing is read.
         "Velkor automatic interrogation failed: Cannot lock \"" + prog + "/.VELKOR_REMAINDERS.INI.~run\": "
         "Access is denied."},
        {"a debug.txt of another account",
         [&] {
             GiveToSuite(prog, 02770);
             ASSERT_EQ(::chown(ini.c_str(), Member, Suite), 0);
             testutil::writeFile(debug, "");
             GiveToSuite(debug, 0644);
         },
         "vm4 " + dmy + " 09:00 5 3 0 1\nresult 2\n", "Velkor automatic interrogation failed: QOR does not respond"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(debug);
        testutil::writeFile(ini, settings);
        c.Prepare();
        testutil::writeFile(dir.file("intr.txt"), c.Script);
        const TCaptured r = RunCaptured({"-P:3"}, Member);
        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 1);
        const std::size_t at = r.Stderr.find(c.Failure);
        ASSERT_NE(at, std::string::npos) << r.Stderr;
        EXPECT_EQ(r.Stderr.find(logRefused, at), r.Stderr.find('\n', at)) << r.Stderr;
        EXPECT_EQ(fs::exists(debug) ? testutil::readFile(debug) : std::string(), "");
        // Every failure line there is followed by why the log did not take it.
        for (std::size_t line = r.Stderr.find("Velkor automatic interrogation failed: "); line != std::string::npos;
             line = r.Stderr.find("Velkor automatic interrogation failed: ", line + 1))
            EXPECT_EQ(r.Stderr.find(logRefused, line), r.Stderr.find('\n', line)) << r.Stderr;
    }

    // The log writable again: the failure is there, not on the standard error.
    ASSERT_EQ(::chown(debug.c_str(), Member, Suite), 0);
    const TCaptured r = RunCaptured({"-P:3"}, Member);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Stderr.find("Velkor automatic interrogation failed"), std::string::npos) << r.Stderr;
    EXPECT_NE(testutil::readFile(debug).find("\tVelkor automatic interrogation failed: QOR does not respond\r\n"),
              std::string::npos);
}

// A read of two days whose copies cannot all be made: every day file is tried, and the one
// failure line names each day not copied with why, so that someone can copy them by hand; the
// day files themselves are saved and the run exits with 1. A copy folder this account may not
// write (the run as a member of the suite's group, the folder root's), one that cannot be made
// (a file in its way, said as such), none set, one reached through another member's link to a
// folder of its own (the link named), and one where only the first day's name is taken (the
// second day is copied all the same).
TEST_F(VelkorProgram, EveryDayFileNotCopiedIsNamedInOneLineWithWhy)
{
    std::time_t t = std::time(nullptr) - 2 * 24 * 3600;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%d/%m/%Y", &tm);
    const std::string dmy0 = buf;
    std::strftime(buf, sizeof buf, "%y%m%d", &tm);
    const std::string day0 = shop + "/" + buf + ".ziv", day1 = shop + "/" + yymmdd + ".ziv";
    const std::string blocked = dir.file("blocked");
    struct Case {
        const char* Name;
        std::string CopyDir;      // as set
        std::function<void()> Prepare;
        uid_t Account;            // 0: root
        std::string Line;         // the failure after "failed: "
        std::vector<std::string> Further; // also in the line
        bool SecondCopied;
    };
    const std::vector<Case> cases{
        {"a copy folder of root's", copy, [&] { GiveToSuite(copy, 0755); }, Member,
         "Not copied to " + copy + ": " + day0 + " (", {"Access is denied.", day1}, false},
        {"a copy folder that cannot be made", blocked + "/copy", [] {}, 0,
         "Not copied to " + blocked + "/copy: " + day0 + ", " + day1 + " (Cannot create folder " + blocked +
             "/copy: The file " + blocked + " stands where a folder is needed.)",
         {}, false},
        {"a member's link to a folder of its own", dir.file("viamember"),
         [&] {
             fs::create_directories(dir.file("members"));
             ASSERT_EQ(::chown(dir.file("members").c_str(), Member, Member), 0);
             ASSERT_EQ(::chmod(dir.file("members").c_str(), 0755), 0);
             ASSERT_EQ(testutil::RunAsAccount(Member, Member, {Suite},
                                              [&] {
                                                  ::unlink(dir.file("viamember").c_str());
                                                  return ::symlink(dir.file("members").c_str(),
                                                                   dir.file("viamember").c_str());
                                              }),
                       0);
         },
         Other, "Not copied to " + dir.file("viamember") + ": " + day0 + " (Cannot lock \"" + dir.file("members") + "/.",
         {"Access is denied. (through the symbolic link \"" + dir.file("viamember") + "\" of account 1001, to \"" +
              dir.file("members") + "\")",
          day1},
         false},
        {"no copy folder set", "", [] {}, 0,
         "The folder for copies of the data files is not set. Not copied: " + day0 + ", " + day1 + ".", {}, false},
        {"the first day's name taken by a folder", copy,
         [&] { fs::create_directories(copy + "/" + fs::path(day0).filename().string()); }, 0,
         "Not copied to " + copy + ": " + day0 + " (Cannot write \"" + copy + "/" +
             fs::path(day0).filename().string() + "\": it is a folder, not a file).",
         {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Account != 0 && ::geteuid() != 0) {
            std::printf("skipped: %s needs root to act as other accounts\n", c.Name);
            continue;
        }
        fs::remove_all(shop);
        fs::remove_all(copy);
        fs::remove(prog + "/debug.txt");
        fs::remove(prog + "/VELKOR_REMAINDERS.INI");
        fs::create_directories(shop);
        fs::create_directories(copy);
        testutil::writeFile(blocked, ""); // a file where a folder should be
        for (const std::string& folder : {dir.str(), dir.file("TARNWELL"), shop, prog})
            GiveToSuite(folder, 02770);
        c.Prepare();
        testutil::writeFile(prog + "/VELKOR.INI", "[FileOptions]\r\nFolderZiv=" + shop +
                                                      "\r\nZiv2ndCopy=1\r\nZiv2ndCopyDir=" + c.CopyDir +
                                                      "\r\n[Concentrator]\r\nConcentratorType=VM4\r\nMode=7\r\n");
        GiveToSuite(prog + "/VELKOR.INI", 0660);
        testutil::writeFile(dir.file("intr.txt"), "vm4 " + dmy0 + " 09:00 5 3 0 1\nvm4 " + dmy + " 09:00 4 2 0 0\n");

        const TCaptured r = RunCaptured({"-P:3"}, c.Account);
        ASSERT_FALSE(r.TimedOut) << "velkor did not end by itself";
        EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
        // Both days saved.
        ExpectQuarterHours(day0, dmy0, {"09:00\t 5\t 3\t 0\t 1"});
        ExpectQuarterHours(day1, dmy, {"09:00\t 4\t 2\t 0\t 0"});
        // One failure line, naming every day not copied.
        const std::string log = testutil::readFile(prog + "/debug.txt");
        ExpectEveryFailureNamed(log);
        std::vector<std::string> lines;
        for (const std::string& line : Lines(log))
            if (!line.empty())
                lines.push_back(line.substr(line.find('\t') + 1));
        ASSERT_EQ(lines.size(), 1u) << log;
        const std::string said = lines[0];
        EXPECT_EQ(said.rfind("Velkor automatic interrogation failed: " + c.Line, 0), 0u) << said;
        for (const std::string& part : c.Further)
            EXPECT_NE(said.find(part), std::string::npos) << part << " in " << said;
        EXPECT_EQ(fs::exists(copy + "/" + yymmdd + ".ziv"), c.SecondCopied);
        if (c.SecondCopied)
            EXPECT_EQ(testutil::readFile(copy + "/" + yymmdd + ".ziv"), testutil::readFile(day1));
        EXPECT_FALSE(fs::exists(prog + "/" + fs::path(day0).filename().string())) << "copied into the program folder";
    }
}

// Root's run holds the shop's run lock while another account (1002) runs velkor -A there; a
// member of the suite's group (1001) moves the program folder away once the run has read its
// settings, before it takes its turn: or moves it away and puts under its name a link of its
// own to a folder of its own. The run is refused before the box is read, saying why: it never
// reads the box beside root's run, nor locks in the member's folder.
TEST_F(VelkorProgram, AProgramFolderMovedAwayMeanwhileRefusesTheRunBeforeTheBoxIsRead)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    const std::string ini = prog + "/VELKOR.INI", away = dir.file("away"), own = dir.file("own");
    const std::string lockFile = prog + "/.VELKOR_REMAINDERS.INI.~run";
    struct Case {
        const char* Name;
        bool Link;
        std::string Said; // after "Velkor automatic interrogation failed: "
    };
    const std::vector<Case> cases{
        {"moved away", false, "Cannot lock \"" + lockFile + "\": its folder \"" + prog + "/\" is not there"},
        {"turned into the member's link to a folder of its own", true,
         "Cannot lock \"" + lockFile + "\": \"" + own + "/\" is not the folder the program runs from (it does not "
         "hold this velkor) (\"" + prog + "/\" is reached through a symbolic link, to \"" + own + "/\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::create_directories(shop);
        fs::create_directories(own);
        fs::remove(dir.file("record.txt"));
        fs::remove(prog + "/debug.txt");
        for (const std::string& folder : {dir.str(), dir.file("TARNWELL"), shop, prog})
            GiveToSuite(folder, 02770);
        ASSERT_EQ(::chown(own.c_str(), Member, Suite), 0);
        ASSERT_EQ(::chmod(own.c_str(), 02770), 0);
        testutil::writeFile(ini, "[FileOptions]\r\nFolderZiv=" + shop +
                                     "\r\n[Concentrator]\r\nConcentratorType=VM4\r\nMode=7\r\n");
        GiveToSuite(ini, 0660);
        testutil::writeFile(dir.file("intr.txt"), "vm4 " + dmy + " 09:00 4 2 0 0\n");
        TVelkorRunLock rootRun;
        ASSERT_TRUE(rootRun.Acquire(prog + "/VELKOR_REMAINDERS.INI", std::chrono::milliseconds(0)));

        // The move, once the run has opened its settings (its read starts a second later).
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, ini.c_str(), IN_OPEN), 0);
        bool moved = false;
        std::thread mover([&] {
            pollfd p{watch, POLLIN, 0};
            if (::poll(&p, 1, 30000) == 1)
                moved = testutil::RunAsAccount(Member, Member, {Suite}, [&] {
                            return ::rename(prog.c_str(), away.c_str()) == 0 &&
                                           (!c.Link || ::symlink(own.c_str(), prog.c_str()) == 0)
                                       ? 0
                                       : 1;
                        }) == 0;
        });
        const TCaptured r = RunCaptured({"-P:3"}, Other);
        mover.join();
        ::close(watch);
        ASSERT_TRUE(moved) << "the member did not move the folder";
        rootRun.Release();
        if (c.Link)
            ASSERT_EQ(::unlink(prog.c_str()), 0);
        ASSERT_EQ(::rename(away.c_str(), prog.c_str()), 0);

        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
        EXPECT_FALSE(fs::exists(dir.file("record.txt")))
            << "the box was read: " << testutil::readFile(dir.file("record.txt"));
        EXPECT_FALSE(fs::exists(shop + "/" + yymmdd + ".ziv"));
        EXPECT_FALSE(fs::exists(own + "/.VELKOR_REMAINDERS.INI.~run"));
        // Said where the run logs (its current folder, moved with it), or on its standard error.
        const std::string said =
            (fs::exists(prog + "/debug.txt") ? testutil::readFile(prog + "/debug.txt") : "") + r.Stderr;
        EXPECT_NE(said.find("Velkor automatic interrogation failed: " + c.Said), std::string::npos) << said;
    }
}
