/*
 * Checks the text, number, date, time, path and folder helpers from Comserv.h against values
 * worked out by hand, calling each helper directly. Each test stands alone. The tests that change
 * process-wide state (time zone, current folder, program folder, TEMP and TMP) put it back before
 * returning, because later tests in the same process depend on it.
 */
#include "Comserv.h"
#include "clock.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <cmath>
#include <fstream>
#include <sstream>
#include <unistd.h>

TEST(Comserv, Fields)
{
    // Fields are counted from 0 and split at every separator, so adjacent separators yield an
    // empty field and an index past the last field gives "".
    EXPECT_EQ(GetField("a||b", '|', 0), "a");
    EXPECT_EQ(GetField("a||b", '|', 1), "");
    EXPECT_EQ(GetField("a||b", '|', 2), "b");
    EXPECT_EQ(GetField("a||b", '|', 3), "");
    // A field is cut to 255 characters: 300 x's give 255.
    EXPECT_EQ(GetField(std::string(300, 'x') + "|y", '|', 0), std::string(255, 'x'));
    EXPECT_EQ(GetTabField("S1\t11/12/2026\t08:15\t4", 2), "08:15");
    EXPECT_EQ(CountTabs("a\tb\t\tc"), 3);
    EXPECT_EQ(CountChar("a;b;c", ';'), 2);
    // With separators, index 0 gives the first word and 2 the second; an index past the last word
    // gives "", and text without a separator comes back whole at index 1.
    EXPECT_EQ(ExtractWord("a;b", 3, ';'), "");
    EXPECT_EQ(ExtractWord("abc", 1, ';'), "abc");
    EXPECT_EQ(ExtractWord("a;b", 0, ';'), "a");
    EXPECT_EQ(ExtractWord("a;b", 2, ';'), "b");
}

TEST(Comserv, ParseIntAt)
{
    struct Case {
        const char* text;
        int start, count, value, used;
    } cases[] = {
        {"12ab", 1, 4, 12, 2}, {"ab", 1, 2, 0, 0}, {"x2026y", 2, 4, 2026, 4},
        {"9", 1, 5, 9, 1},     {"12", 5, 2, 0, 0},
    };
    // start is 1-based ("x2026y" from 2 gives 2026); count enters as the most digits to read and
    // leaves as the number of digits used; reading stops at the first non-digit, and no digit or a
    // start past the end gives 0 with count 0.
    for (const auto& c : cases) {
        int count = c.count;
        EXPECT_EQ(ParseIntAt(c.text, c.start, count), c.value) << c.text;
        EXPECT_EQ(count, c.used) << c.text;
    }
}

TEST(Comserv, DateFromFileName)
{
    // Six digits read as yymmdd and eight as yyyymmdd, taken after the last backslash, slash or
    // drive colon.
    EXPECT_EQ(DateFromFileName("C:\\data\\261211.ziv"), EncodeDate(2026, 12, 11));
    EXPECT_EQ(DateFromFileName("/data/20261211.txt"), EncodeDate(2026, 12, 11));
    // Two-digit years up to 90 fall in the 2000s and 91 onward in the 1900s.
    EXPECT_EQ(DateFromFileName("901231.ziv"), EncodeDate(2090, 12, 31));
    EXPECT_EQ(DateFromFileName("911231.ziv"), EncodeDate(1991, 12, 31));
    // Month 13, too few digits, a letter, 30 February, year 0000 and an empty name all give -1.
    EXPECT_EQ(DateFromFileName("20261311.ziv"), -1);
    EXPECT_EQ(DateFromFileName("1211.ziv"), -1);
    EXPECT_EQ(DateFromFileName("26121a.ziv"), -1);
    EXPECT_EQ(DateFromFileName("260230.ziv"), -1);
    EXPECT_EQ(DateFromFileName("C:261211.ziv"), EncodeDate(2026, 12, 11));
    EXPECT_EQ(DateFromFileName("D:\\20261211"), EncodeDate(2026, 12, 11));
    EXPECT_EQ(DateFromFileName("000101.ziv"), EncodeDate(2000, 1, 1));
    EXPECT_EQ(DateFromFileName("00001231.ziv"), -1);
    EXPECT_EQ(DateFromFileName(""), -1);
}

TEST(Comserv, TimeTexts)
{
    FormatSettings dot;
    dot.TimeSeparator = '.';
    // Both format settings read the same texts: the third character is taken as the separator
    // whatever it is, so 'h', ':' and '.' all work.
    for (const FormatSettings* fs : {&FixedFormatSettings(), static_cast<const FormatSettings*>(&dot)}) {
        EXPECT_EQ(MinuteOfTheDay(TimeTextToTime("08h30", *fs)), 8 * 60 + 30);
        EXPECT_EQ(MinuteOfTheDay(TimeTextToTime("08:30", *fs)), 8 * 60 + 30);
        // Unreadable text gives -1 as a time but 0 as an hour.
        EXPECT_EQ(TimeTextToTime("ab", *fs), -1);
        EXPECT_EQ(HourOfTimeText("ab", *fs), 0);
        EXPECT_EQ(HourOfTimeText("17.45", *fs), 17);
        // Two characters or fewer are read as they stand: a lone hour is that hour sharp.
        EXPECT_EQ(MinuteOfTheDay(TimeTextToTime("8", *fs)), 8 * 60);
        EXPECT_EQ(HourOfTimeText("17", *fs), 17);
        // The third character is taken as the separator, so 8:30 does not read.
        EXPECT_EQ(TimeTextToTime("8:30", *fs), -1);
        EXPECT_EQ(HourOfTimeText("8:30", *fs), 0);
    }
    EXPECT_EQ(HourOfTimeValue(EncodeTime(8, 59, 58, 0)), 8);
    // The value is rounded to the nearest second first: 08:59:59.500 becomes 09:00:00.
    EXPECT_EQ(HourOfTimeValue(EncodeTime(8, 59, 59, 500)), 9);
    EXPECT_EQ(HourOfTimeValue(EncodeTime(9, 0, 0, 0)), 9);
    // 0.999999 of a day is about 86399.91 seconds and rounds to 86400, which would be hour 24, so
    // it is clamped to 23.
    EXPECT_EQ(HourOfTimeValue(0.999999), 23);
    // Negative and NaN values give 0; a whole date-time is taken as a day fraction above 1 and
    // clamps to 23, while HourOfTime uses only the time part.
    EXPECT_EQ(HourOfTimeValue(-1), 0);
    EXPECT_EQ(HourOfTimeValue(std::nan("")), 0);
    EXPECT_EQ(HourOfTimeValue(EncodeDateTime(2026, 12, 11, 13, 0)), 23); // a date-time, clamped
    EXPECT_EQ(HourOfTime(EncodeDateTime(2026, 12, 11, 13, 0)), 13);
}

TEST(Comserv, FileTimesAndOffsets)
{
    // 01/01/1970 00:00:00.123 UTC as a file time.
    const std::uint64_t ft = 116444736000000000ULL + 1230000ULL;
    // 116444736000000000 is the 11644473600 seconds from 1601 to 1970 in 100-nanosecond units; the
    // extra 1230000 units make 0.123 seconds.
    TDateTime t = FileTimeToDateTime(ft);
    EXPECT_EQ(DateOf(t), EncodeDate(1970, 1, 1));
    EXPECT_EQ(DecodeTime(t).MSec, 123);
    EXPECT_EQ(DateTimeToFileTime(t), ft);
    EXPECT_EQ(FileTimeToDateTime(0), EncodeDate(1601, 1, 1));
    {
        // ScopedEnv restores TZ when the block ends, and tzset after the block makes the C library
        // read the restored value again.
        testutil::ScopedEnv tz("TZ", "Europe/Paris");
        tzset();
        // 15/07/2026 10:00 UTC is 12:00 in Paris (summer time), 15/01/2026 10:00 is 11:00.
        // Unix seconds 1784109600 and 1768471200; file times count from 1601 in 100 ns.
        const std::uint64_t summer = (1784109600ULL + 11644473600ULL) * 10000000ULL;
        const std::uint64_t winter = (1768471200ULL + 11644473600ULL) * 10000000ULL;
        EXPECT_EQ(FileTimeToDateTime(summer), EncodeDateTime(2026, 7, 15, 10, 0));
        EXPECT_EQ(FileTimeToLocalDateTime(summer), EncodeDateTime(2026, 7, 15, 12, 0));
        EXPECT_EQ(FileTimeToLocalDateTime(winter), EncodeDateTime(2026, 1, 15, 11, 0));
    }
    tzset();
    // The argument is in minutes with west of UTC counted as positive: -120 gives "+02:00", 300
    // gives "-05:00", -330 gives "+05:30".
    EXPECT_EQ(FormatUtcOffset(-120), "(UTC +02:00)");
    EXPECT_EQ(FormatUtcOffset(300), "(UTC -05:00)");
    EXPECT_EQ(FormatUtcOffset(0), "(UTC +00:00)");
    EXPECT_EQ(FormatUtcOffset(-330), "(UTC +05:30)");
}

TEST(Comserv, CalendarBounds)
{
    TDateTime d = EncodeDateTime(2026, 12, 10, 15, 30); // a Thursday
    // Weeks run Monday to Sunday: Thursday 10 December and Sunday 13 December both go back to
    // Monday 7 December.
    EXPECT_EQ(WeekStart(d), EncodeDate(2026, 12, 7));
    EXPECT_EQ(WeekStart(EncodeDate(2026, 12, 13)), EncodeDate(2026, 12, 7));
    EXPECT_EQ(MonthStart(d), EncodeDate(2026, 12, 1));
    EXPECT_EQ(MonthEnd(d), EncodeDate(2026, 12, 31));
    // 1900 is a century year not divisible by 400, so it is not a leap year; 2000 is.
    EXPECT_EQ(MonthEnd(EncodeDate(1900, 2, 10)), EncodeDate(1900, 2, 28));
    EXPECT_EQ(MonthEnd(EncodeDate(2000, 2, 10)), EncodeDate(2000, 2, 29));
    EXPECT_EQ(QuarterStart(EncodeDate(2026, 5, 20)), EncodeDate(2026, 4, 1));
    EXPECT_EQ(QuarterEnd(EncodeDate(2026, 5, 20)), EncodeDate(2026, 6, 30));
    EXPECT_EQ(QuarterEnd(EncodeDate(2026, 12, 1)), EncodeDate(2026, 12, 31));
    EXPECT_EQ(YearStart(d), EncodeDate(2026, 1, 1));
    EXPECT_EQ(SafeEncodeDate(2026, 2, 30), 0);
    // Beyond the calendar the bounds give the neutral 0 instead of raising.
    const TDateTime far = EncodeDate(9999, 12, 31) + 400;
    EXPECT_EQ(MonthStart(far), 0);
    EXPECT_EQ(MonthEnd(far), 0);
    EXPECT_EQ(QuarterStart(far), 0);
    EXPECT_EQ(QuarterEnd(far), 0);
    EXPECT_EQ(YearStart(far), 0);
    EXPECT_EQ(SafeEncodeDate(2026, 2, 28), EncodeDate(2026, 2, 28));
}

TEST(Comserv, JoinPath)
{
    // The separator follows the folder: a backslash after a backslash-style folder, '/' otherwise,
    // and an existing trailing one is not doubled.
    EXPECT_EQ(JoinPath("C:\\Comptage\\", "a.ziv"), "C:\\Comptage\\a.ziv");
    EXPECT_EQ(JoinPath("C:\\Comptage", "a.ziv"), "C:\\Comptage\\a.ziv");
    EXPECT_EQ(JoinPath("/data", "a.ziv"), "/data/a.ziv");
    EXPECT_EQ(JoinPath("/data/", "a.ziv"), "/data/a.ziv");
    testutil::TempDir dir;
    // ChangeDir returns to the previous current folder when the test ends.
    testutil::ChangeDir cd(dir.path());
    // An empty folder resolves the name against the current folder, with "." and ".." removed; an
    // absolute name comes back unchanged.
    EXPECT_EQ(JoinPath("", "a.ziv"), std::filesystem::current_path().string() + "/a.ziv");
    EXPECT_EQ(JoinPath("", "../a.ziv"), std::filesystem::current_path().parent_path().string() + "/a.ziv");
    EXPECT_EQ(JoinPath("", "./sub/a.ziv"), std::filesystem::current_path().string() + "/sub/a.ziv");
    EXPECT_EQ(JoinPath("", "/data/a.ziv"), "/data/a.ziv");
}

TEST(Comserv, FindFileInTreeIsCaseBlindDepthFirstAndIgnoresLinkCycles)
{
    testutil::TempDir dir;
    std::filesystem::create_directories(dir.path() / "a" / "deep");
    std::filesystem::create_directories(dir.path() / "b");
    testutil::writeFile(dir.file("a/deep/VID-ZIV.EXE"), "x");
    testutil::writeFile(dir.file("b/other.txt"), "x");
    // A link back to the top would make a following search endless.
    std::filesystem::create_directory_symlink(dir.path(), dir.path() / "b" / "loop");
    // Names compare without regard to case, and the result is the folder holding the file, without
    // a trailing separator; with false the subfolders are not searched, so the file is not found.
    EXPECT_EQ(FindFileInTree(dir.str(), "vid-ziv.exe", true), dir.str() + "/a/deep");
    EXPECT_EQ(FindFileInTree(dir.str(), "vid-ziv.exe", false), "");
    EXPECT_EQ(FindFileInTree(dir.str(), "missing.exe", true), "");
    EXPECT_EQ(FindFileInTree(dir.file("nope"), "x", true), "");
    // A folder of the searched name is not a match.
    std::filesystem::create_directories(dir.path() / "b" / "Match");
    EXPECT_EQ(FindFileInTree(dir.str(), "match", true), "");
}

TEST(Comserv, RewindAndProgramFolder)
{
    std::istringstream in("line1\nline2\n");
    std::string l;
    std::getline(in, l);
    std::getline(in, l);
    std::getline(in, l); // reaches the end
    // Rewinding must clear the end-of-file and fail state left by the last getline, or the next
    // read would fail.
    ASSERT_TRUE(RewindTextFile(in));
    std::getline(in, l);
    EXPECT_EQ(l, "line1");
    // A file that did not open cannot be rewound.
    std::ifstream missing("/nonexistent-folder/none.txt");
    EXPECT_FALSE(RewindTextFile(missing));

    // The program folder exists and carries no trailing '/'.
    EXPECT_TRUE(FolderExists(GetProgramFolder()));
    EXPECT_NE(GetProgramFolder().back(), '/');
    // Later tests of this process make temporary folders: put TEMP and TMP back.
    const char* oldTemp = getenv("TEMP");
    const char* oldTmp = getenv("TMP");
    // The values are copied before any change, since a later setenv may invalidate the pointers
    // getenv returned.
    const std::string savedTemp = oldTemp ? oldTemp : "", savedTmp = oldTmp ? oldTmp : "";
    SetProgramFolderForTesting("/opt/zeph");
    // InitProgramFolder points both TEMP and TMP at the program folder.
    InitProgramFolder();
    EXPECT_STREQ(getenv("TEMP"), "/opt/zeph");
    EXPECT_STREQ(getenv("TMP"), "/opt/zeph");
    SetProgramFolderForTesting(GetProgramFolder());
    // Each variable gets its old value back, or is removed if it was unset before.
    if (oldTemp)
        setenv("TEMP", savedTemp.c_str(), 1);
    else
        unsetenv("TEMP");
    if (oldTmp)
        setenv("TMP", savedTmp.c_str(), 1);
    else
        unsetenv("TMP");
}
