/*
 * Checks the debug log writers against files in a temporary working folder. WriteLog and
 * WriteLogLines add one line per text to debug.txt in the current folder: a stamp, a tab, the text
 * and CR LF. The tests fix the clock so each stamp is exact. Other cases cover text with line
 * breaks, writes that fail without raising, whole lines under concurrent writers and, when run as
 * root, the owner, group and mode of logs and the remainders file in a group-shared program
 * folder.
 */
#include "clock.h"
#include "debuglog.h"
#include "formatsettings.h"
#include "dropprivileges.h"
#include "testutil.h"
#include "usersettings.h"
#include "textfile.h"
#include "zephmodes.h"
#include "ziv_savefile.h"

#include <gtest/gtest.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TEST(DebugLog, OneLinePerCallWithFixedStamp)
{
    testutil::TempDir dir;
    testutil::ChangeDir cd(dir.path());
    FormatSettings us;
    // These separators and this date pattern do not show in the expected stamp, which is day first
    // with slashes and colons, so the log's stamp does not follow the user's format settings.
    us.DateSeparator = '.';
    us.ShortDateFormat = "mm/dd/yyyy";
    us.TimeSeparator = 'h';
    testutil::UserSettings user(us);
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 17, 5, 9));
    // A CR LF pair inside the text becomes one space so the entry stays on one line. The next call
    // shows that a lone CR or a lone LF is written as it is.
    WriteLog(3, "first part\r\nsecond part");
    WriteLog(0, "lone\rcr and lone\nlf");
    EXPECT_EQ(testutil::readFile("debug.txt"),
              "11/12/2026 17:05:09\tfirst part second part\r\n"
              "11/12/2026 17:05:09\tlone\rcr and lone\nlf\r\n");
}

TEST(DebugLog, ManyLinesAtOnceAreTheLinesOfOneCallEach)
{
    testutil::TempDir dir;
    testutil::ChangeDir cd(dir.path());
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 17, 5, 9));
    // The empty text still gives a stamped line with nothing after the tab.
    const std::vector<std::string> texts = {"first part\r\nsecond part", "lone\rcr", "", "last"};
    for (const std::string& t : texts)
        WriteLog(2, t);
    // The file is removed so the batch call has to recreate it, and its output can then be
    // compared byte for byte with the one-by-one output.
    const std::string oneByOne = testutil::readFile("debug.txt");
    ::unlink("debug.txt");
    WriteLogLines(2, texts);
    EXPECT_EQ(testutil::readFile("debug.txt"), oneByOne);
    EXPECT_EQ(oneByOne, "11/12/2026 17:05:09\tfirst part second part\r\n"
                        "11/12/2026 17:05:09\tlone\rcr\r\n"
                        "11/12/2026 17:05:09\t\r\n"
                        "11/12/2026 17:05:09\tlast\r\n");
    // An empty batch writes nothing, not even a stamp, and leaves the file as it was.
    WriteLogLines(2, {});
    EXPECT_EQ(testutil::readFile("debug.txt"), oneByOne);
}

TEST(DebugLog, FollowsTheCurrentFolder)
{
    // The log path is resolved against the current folder at each call, not fixed at the first
    // write, so each text lands only in its own folder's file.
    testutil::TempDir a, b;
    {
        testutil::ChangeDir cd(a.path());
        WriteLog(0, "in a");
    }
    {
        testutil::ChangeDir cd(b.path());
        WriteLog(0, "in b");
    }
    EXPECT_NE(testutil::readFile(a.file("debug.txt")).find("in a"), std::string::npos);
    EXPECT_EQ(testutil::readFile(a.file("debug.txt")).find("in b"), std::string::npos);
    EXPECT_NE(testutil::readFile(b.file("debug.txt")).find("in b"), std::string::npos);
}

TEST(DebugLog, ReadOnlyLogIsSwallowed)
{
    testutil::TempDir dir;
    testutil::ChangeDir cd(dir.path());
    // With the folder open to all, only the file's read-only mode refuses the write. The child
    // returning 0 shows WriteLog raised nothing, and the unchanged content shows nothing was
    // appended.
    testutil::writeFile("debug.txt", "kept\r\n");
    ::chmod("debug.txt", 0444);
    ::chmod(dir.str().c_str(), 0777); // only the file itself refuses the write
    // As root the file would still be writable: prove it as nobody.
    EXPECT_EQ(testutil::RunAsNobody([] {
                  WriteLog(3, "cannot be written");
                  return 0;
              }),
              0);
    EXPECT_EQ(testutil::readFile("debug.txt"), "kept\r\n");
}

TEST(DebugLog, LinesFromSeveralThreadsStayWhole)
{
    testutil::TempDir dir;
    testutil::ChangeDir cd(dir.path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i)
                WriteLog(0, "thread " + std::to_string(t) + " line " + std::string(200, 'x'));
        });
    for (auto& th : threads)
        th.join();
    // Each of the 400 lines must have the same length: 20 characters of stamp and tab, 14 of
    // prefix and 200 x's, so 234. Two writers interleaving would change a line's length or the
    // count.
    auto lines = SplitLines(testutil::readFile("debug.txt"));
    ASSERT_EQ(lines.size(), 400u);
    for (const auto& l : lines)
        ASSERT_EQ(l.size(), 20u + std::string("thread 0 line ").size() + 200u) << l;
}

// A program folder shared by the suite's accounts (2775, the suite's group 3000): the log 1001
// makes there (umask 022) is the group's, so 1002's failure line goes into it too, not only to
// standard error.
TEST(DebugLog, TheLogOfASharedFolderIsWrittenByEveryAccountOfTheSuite)
{
    // Switching accounts and handing files to other owners need root, so other runs skip instead
    // of failing.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    testutil::TempDir dir;
    ::chmod(dir.str().c_str(), 0755);
    const std::string prog = dir.file("prog");
    // The folder is made 0700 and then opened with chmod because mkdir's mode is cut by the umask.
    // 02775 adds the set-group-id bit, so files made inside take the folder's group.
    ASSERT_EQ(::mkdir(prog.c_str(), 0700), 0);
    ASSERT_EQ(::chown(prog.c_str(), 0, 3000), 0);
    ASSERT_EQ(::chmod(prog.c_str(), 02775), 0);
    testutil::ScopedEnv group("ZIV_SUITE_GROUP", "3000");
    const auto as = [&](uid_t Uid, const std::string& Text) {
        // The lambda runs as the given uid and gid with 3000 as an extra group. It returns 2 when
        // chdir fails and 1 when the writer gives a reason.
        return testutil::RunAsAccount(Uid, Uid, {3000}, [&] {
            ::umask(022);
            if (::chdir(prog.c_str()) != 0)
                return 2;
            // WriteLogOrWhy returns an empty string on success and a reason otherwise, so a
            // refused write shows as a nonzero result instead of being swallowed.
            const std::string why = WriteLogOrWhy(3, Text);
            return why.empty() ? 0 : 1;
        });
    };
    EXPECT_EQ(as(1001, "line of 1001"), 0);
    EXPECT_EQ(as(1002, "line of 1002"), 0);
    const std::string log = testutil::readFile(prog + "/debug.txt");
    EXPECT_NE(log.find("\tline of 1001\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tline of 1002\r\n"), std::string::npos) << log;
    struct stat st {};
    ASSERT_EQ(::stat((prog + "/debug.txt").c_str(), &st), 0);
    // A plain create under umask 022 would give 0644. The log must be 0664 in group 3000 and still
    // owned by 1001, the first writer, which is what lets 1002 append.
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_EQ(st.st_gid, 3000u);
    EXPECT_EQ(st.st_uid, 1001u);
}

// The suite's logs in a program folder the suite's accounts share (2775, group 3000), written by
// 1001 and 1002, both of the group:
// - a log 1001 made before the group was set (0644, its own group) shuts 1002 out until 1001
//   next writes it: then it is the group's (0664, group 3000) and 1002's line goes into it;
// - under umask 000 a log 1001 makes is the group's, but no other account may write it (0664,
//   never 0666);
// - a log its owner made read-only stays so.
// The remainders file 1001 makes under umask 000 is not writable by others either.
TEST(DebugLog, ALogOfTheSuiteIsTheGroupsWhenItsOwnerNextWritesItAndNeverWritableByOthers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    testutil::TempDir dir;
    ::chmod(dir.str().c_str(), 0755);
    testutil::ScopedEnv group("ZIV_SUITE_GROUP", "3000");
    // Every case is run for each writer, so the debug log and the application log must follow the
    // same mode rules.
    struct Writer {
        const char* File;
        std::function<void(const std::string&)> Write;
    } writers[] = {
        {"debug.txt", [](const std::string& Text) { WriteLog(3, Text); }},
        {"zephlog.txt", [](const std::string& Text) { WriteAppLog(Text); }},
    };
    // Expected is the log's mode after both accounts wrote, and SecondWrites says whether 1002's
    // line must land in it. Under umask 077 a file would be 0600, and the expected 0660 shows
    // group write is added while others still get nothing.
    struct Case {
        const char* Name;
        mode_t Umask;
        mode_t LeftMode; // 0: no log there yet
        mode_t Expected;
        bool SecondWrites;
    } cases[] = {
        {"left 0644 by its owner before the group", 022, 0644, 0664, true},
        {"made under umask 000", 0, 0, 0664, true},
        {"made 0600 under umask 077", 077, 0, 0660, true},
        {"made read-only by its owner", 022, 0444, 0444, false},
    };
    int n = 0;
    for (const Writer& w : writers)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.File) + ": " + c.Name);
            // A fresh program folder for each writer and case, numbered by n, so one case's log
            // never affects the next.
            const std::string prog = dir.file("prog" + std::to_string(++n)), log = prog + "/" + w.File;
            ASSERT_EQ(::mkdir(prog.c_str(), 0700), 0);
            ASSERT_EQ(::chown(prog.c_str(), 0, 3000), 0);
            ASSERT_EQ(::chmod(prog.c_str(), 02775), 0);
            // The left log is created by root and handed to 1001 with 1001's own group, as if 1001
            // had made it before the folder was shared.
            if (c.LeftMode) {
                testutil::writeFile(log, "");
                ASSERT_EQ(::chown(log.c_str(), 1001, 1001), 0);
                ASSERT_EQ(::chmod(log.c_str(), c.LeftMode), 0);
            }
            const auto as = [&](uid_t Uid, const std::string& Text) {
                return testutil::RunAsAccount(Uid, Uid, {3000}, [&] {
                    ::umask(c.Umask);
                    if (::chdir(prog.c_str()) != 0)
                        return 2;
                    w.Write(Text);
                    return 0;
                });
            };
            // Both calls must return 0 even when 1002 cannot write, since these writers swallow
            // failures. In the read-only case only the mode and owner are checked.
            ASSERT_EQ(as(1001, "line of 1001"), 0);
            ASSERT_EQ(as(1002, "line of 1002"), 0);
            struct stat st {};
            ASSERT_EQ(::stat(log.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 1001u);
            // Masking with 07777 also compares the set-id and sticky bits, so no special bit may
            // be added to the log.
            EXPECT_EQ(st.st_mode & 07777, c.Expected);
            if (c.SecondWrites) {
                EXPECT_EQ(st.st_gid, 3000u);
                const std::string text = testutil::readFile(log);
                EXPECT_NE(text.find("line of 1001\r\n"), std::string::npos) << text;
                EXPECT_NE(text.find("line of 1002\r\n"), std::string::npos) << text;
            }
        }

    // The remainders of 1001's run under umask 000.
    const std::string prog = dir.file("remainders");
    ASSERT_EQ(::mkdir(prog.c_str(), 0700), 0);
    ASSERT_EQ(::chown(prog.c_str(), 0, 3000), 0);
    ASSERT_EQ(::chmod(prog.c_str(), 02775), 0);
    const std::string remainders = prog + "/VELKOR_REMAINDERS.INI";
    ASSERT_EQ(testutil::RunAsAccount(1001, 1001, {3000}, [&] {
                  ::umask(0);
                  // Under umask 0 a plain create would be writable by everyone. The check expects
                  // 0664 in the folder's group.
                  SaveReminders(remainders);
                  return 0;
              }),
              0);
    struct stat st {};
    ASSERT_EQ(::stat(remainders.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_EQ(st.st_gid, 3000u);
}
