// Message and alarm files of the reporting program: their names and lines, appending, the
// reading back of alarm files for the mail, the minutes between mails and the comma text of
// the mail body.
#include "alarmfiles.h"

#include "testutil.h"
#include "usersettings.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using testutil::TempDir;

namespace {

// Only the date, the time, channel one and channel four are set; the rest stays zero. Channel one
// is 7 in every record, including those that must not be listed, so a listed slot can only come
// from channel four.
TVm4CountRecord Rec(int Day, int Month, int Year, int Hour, int Minute, int Ch4, int Flags = 0)
{
    TVm4CountRecord r{};
    r.Day = Day;
    r.Month = Month;
    r.Year = Year;
    r.Hour = Hour;
    r.Minute = Minute;
    r.Counts[0] = 7;
    r.Counts[3] = Ch4;
    r.Flags = Flags;
    return r;
}

} // namespace

// Only the date part counts: 23:59 on 31 Dec 2009 still gives "091231", with a two-digit year,
// month and day.
TEST(AlarmTexts, FileNamesAreTheDayAsYymmdd)
{
    EXPECT_EQ(MessageFileName(EncodeDate(2026, 1, 5)), "260105.msg");
    EXPECT_EQ(AlarmFileName(EncodeDateTime(2009, 12, 31, 23, 59)), "091231.alr");
}

// The seconds are dropped (21:05:30 shows as 21:05), and two spaces sit between date and time. The
// separators follow the settings: slashes and colons by default, dots with DotCommaSettings.
TEST(AlarmTexts, MessageLinesUseTheUsersShortDateAndTime)
{
    const TDateTime now = EncodeDateTime(2026, 12, 12, 21, 5, 30);
    FormatSettings fixed;
    EXPECT_EQ(PowerBreakdownLine(now, fixed), "Power breakdown: reported by concentrator at 12/12/2026  21:05");
    EXPECT_EQ(NoResponseLine(now, fixed), "Concentrator does not respond: 12/12/2026  21:05");
    EXPECT_EQ(ChannelAlarmsLine("1000100000", now, fixed),
              "Alarm detected on channels: 1, 5 at 12/12/2026  21:05");

    const FormatSettings dots = testutil::DotCommaSettings();
    EXPECT_EQ(NoResponseLine(now, dots), "Concentrator does not respond: 12.12.2026  21.05");
}

// Positions are 1-based and counted over every character. A character other than '1' is skipped
// but still takes a place, so "1x1" gives "1, 3", and a '1' at the 32nd place gives "32".
TEST(AlarmTexts, ChannelListIsThePositionsOfTheOnes)
{
    const struct {
        std::string Text, List;
    } cases[] = {
        {"1000100000", "1, 5"},
        {"", ""},
        {"0000", ""},
        {"11", "1, 2"},
        {std::string(31, '0') + "1", "32"},
        {"1x1", "1, 3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChannelListText(c.Text), c.List) << c.Text;
}

TEST(AlarmTexts, AlarmSlotsAreTheRecordsWithChannelFourAboveZero)
{
    auto buffer = std::make_unique<TVm4DownloadBuffer>();
    *buffer = {};
    // Records[4] is filled but lies past Count, so it must not show up. Of the four counted
    // records, only those with channel four above zero (2 and 1) are listed; 0 and -1 are not.
    buffer->Count = 4;
    buffer->Records[0] = Rec(5, 3, 2024, 8, 0, 0);
    buffer->Records[1] = Rec(5, 3, 2024, 8, 15, 2);
    buffer->Records[2] = Rec(5, 3, 2024, 8, 30, -1);
    buffer->Records[3] = Rec(6, 3, 2024, 0, 45, 1);
    buffer->Records[4] = Rec(7, 3, 2024, 9, 0, 5); // beyond Count
    EXPECT_EQ(AlarmSlotLines(*buffer), (std::vector<std::string>{"05/03/2024 08:15", "06/03/2024 00:45"}));

    // A count the buffer cannot hold lists the records it has.
    for (int i = 0; i < Vm4MaxRecords; ++i)
        buffer->Records[i] = Rec(1, 1, 2024, 0, 0, 1);
    // The count is clamped to the buffer: 100000 lists exactly Vm4MaxRecords lines, and a negative
    // count lists none.
    buffer->Count = 100000;
    EXPECT_EQ(AlarmSlotLines(*buffer).size(), static_cast<size_t>(Vm4MaxRecords));
    buffer->Count = -3;
    EXPECT_TRUE(AlarmSlotLines(*buffer).empty());
}

// Each field is read from a fixed place: "dd/mm/yyyy hh:mm" with two-digit fields, so "5/03/2024"
// fails. Values are range checked, so day 32, hour 24 and 29 February of a non-leap year are
// refused.
TEST(AlarmTexts, AlarmLinesReadBackFromTheirCharacterPositions)
{
    TDateTime when = 0;
    ASSERT_TRUE(ParseAlarmLine("05/03/2024 08:15", when));
    EXPECT_DOUBLE_EQ(when, EncodeDateTime(2024, 3, 5, 8, 15));
    for (const char* bad : {"", "05/03/2024 08:1", "5/03/2024 08:15", "32/01/2024 08:15", "29/02/2023 08:15",
                            "01/01/2024 24:00", "ab/03/2024 08:15", "05/03/2024 08:6x"})
        EXPECT_FALSE(ParseAlarmLine(bad, when)) << bad;
}

// Each line gets CRLF. The first call creates the file, later calls append to it, and an empty
// list adds nothing.
TEST(AlarmFiles, LinesAreAppendedWithCrLfAndTheFileCreatedWhenMissing)
{
    TempDir dir;
    const std::string file = dir.file("261212.alr");
    AppendFileLines(file, {"12/12/2026 08:00"});
    AppendFileLines(file, {"12/12/2026 08:15", "12/12/2026 08:30"});
    AppendFileLines(file, {});
    EXPECT_EQ(testutil::readFile(file), "12/12/2026 08:00\r\n12/12/2026 08:15\r\n12/12/2026 08:30\r\n");
}

// A missing folder is not created: the write fails, and the error text holds both the path and the
// reason.
TEST(AlarmFiles, AFileThatCannotBeWrittenNamesItselfAndTheReason)
{
    TempDir dir;
    const std::string file = dir.file("missing/261212.msg");
    try {
        AppendFileLines(file, {"x"});
        FAIL() << "no error";
    } catch (const EAlarmFileError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(file), std::string::npos) << what;
        EXPECT_NE(what.find("cannot find"), std::string::npos) << what;
    }
    EXPECT_FALSE(fs::exists(dir.file("missing")));
}

TEST(AlarmMailTexts, WholeMinutesBetweenInEitherOrder)
{
    const TDateTime t0 = EncodeDateTime(2026, 12, 11, 21, 6);
    const struct {
        TDateTime Other;
        std::int64_t Minutes;
    } cases[] = {
        {EncodeDateTime(2026, 12, 12, 21, 5), 1439},
        {EncodeDateTime(2026, 12, 12, 21, 6), 1440},
        {EncodeDateTime(2026, 12, 12, 21, 6, 59, 999), 1440},
        {EncodeDateTime(2026, 12, 11, 21, 6, 59, 999), 0},
        {EncodeDateTime(2026, 12, 10, 21, 6), 1440},
        {t0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WholeMinutesBetween(t0, c.Other), c.Minutes);
        EXPECT_EQ(WholeMinutesBetween(c.Other, t0), c.Minutes);
    }
    // A last mail never sent (the date-time 0) is long ago.
    EXPECT_GE(WholeMinutesBetween(0, t0), 1440);
}

// sentAt is 9 Dec 10:00, and only lines strictly after it are collected, so 09:45 and 10:00 are
// dropped. Blank, garbage and impossible lines (31/02) are skipped, and spaces around a line are
// trimmed. The file of the 13th, after today, is not read.
TEST(AlarmMailTexts, CollectReadsTheDaysSinceTheLastMailAndPutsTheirLinesFirst)
{
    TempDir dir;
    const TDateTime sentAt = EncodeDateTime(2026, 12, 9, 10, 0);
    const TDateTime today = EncodeDate(2026, 12, 12);
    testutil::writeFile(dir.file("261208.alr"), "08/12/2026 11:00\r\n");
    testutil::writeFile(dir.file("261209.alr"),
                        "09/12/2026 09:45\r\n09/12/2026 10:00\r\n  09/12/2026 10:15  \r\n\r\ngarbage line\n"
                        "09/12/2026 10:30");
    // No file for the 10th; the 11th holds a quarter hour recorded twice (as older versions did).
    testutil::writeFile(dir.file("261211.alr"), "11/12/2026 23:45\n09/12/2026 10:30\n11/12/2026 23:45\n");
    testutil::writeFile(dir.file("261212.alr"), "12/12/2026 08:00\r\n31/02/2026 08:15\r\n");
    testutil::writeFile(dir.file("261213.alr"), "13/12/2026 08:00\r\n");

    // This line is already listed before the call. It stays last, and its copy in the 12th's file
    // is not added twice.
    std::vector<std::string> lines{"12/12/2026 08:00"};
    CollectAlarmLines(dir.str(), sentAt, today, lines);
    // Each quarter hour once: the line already listed is not collected again.
    EXPECT_EQ(lines, (std::vector<std::string>{"09/12/2026 10:15", "09/12/2026 10:30", "11/12/2026 23:45",
                                               "12/12/2026 08:00"}));
}

// A line counts as recorded if the file of its day, or of any later day up to today, holds it. For
// example, 09/12 23:45 is found in the file of the 10th. The extension matches in either case, and
// a line listed twice is returned once.
TEST(AlarmMailTexts, UnrecordedLinesAreThoseNoAlarmFileSinceTheirDayHolds)
{
    TempDir dir;
    const TDateTime today = EncodeDate(2026, 12, 12);
    testutil::writeFile(dir.file("261209.alr"), "09/12/2026 10:00\r\n");
    testutil::writeFile(dir.file("261210.ALR"), "09/12/2026 23:45\r\n 10/12/2026 08:15 \r\n");
    testutil::writeFile(dir.file("261212.alr"), "12/12/2026 08:00\r\n");
    // A file older than the oldest line is not looked at: that quarter hour cannot be in it.
    testutil::writeFile(dir.file("261208.alr"), "10/12/2026 09:00\r\n");

    const std::vector<std::string> buffer{"09/12/2026 23:45", "10/12/2026 08:15", "10/12/2026 09:00",
                                          "12/12/2026 08:00", "12/12/2026 08:15", "12/12/2026 08:15"};
    EXPECT_EQ(UnrecordedAlarmLines(dir.str(), buffer, today),
              (std::vector<std::string>{"10/12/2026 09:00", "12/12/2026 08:15"}));
    EXPECT_TRUE(UnrecordedAlarmLines(dir.str(), {}, today).empty());
    // No folder: nothing is recorded yet.
    EXPECT_EQ(UnrecordedAlarmLines(dir.file("none"), {"12/12/2026 08:15"}, today),
              (std::vector<std::string>{"12/12/2026 08:15"}));
}

// A mark is a day and the byte size its alarm file had when the mark was taken. Lines after that
// offset are taken even if they are older than the last mail (08:45 against sentAt 10:20), and the
// files of later days are read whole.
TEST(AlarmMailTexts, CollectSinceAMarkTakesWhatTheFilesGotAfterIt)
{
    TempDir dir;
    const TDateTime today = EncodeDateTime(2026, 12, 12, 21, 5);
    const std::string old11 = "11/12/2026 09:00\r\n11/12/2026 10:15\r\n"; // 36 bytes
    testutil::writeFile(dir.file("261210.alr"), "10/12/2026 09:00\r\n");
    testutil::writeFile(dir.file("261211.ALR"), old11 + "11/12/2026 08:45\r\n  garbage\r\n");
    testutil::writeFile(dir.file("261212.alr"), "11/12/2026 23:45\r\n12/12/2026 07:00\r\n");
    const TDateTime sentAt = EncodeDateTime(2026, 12, 11, 10, 20);
    struct Case {
        const char* what;
        TAlarmMailMark mark;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // Recorded after the mark, though older than the last mail.
        {"mid-file mark", {EncodeDate(2026, 12, 11), 36},
         {"11/12/2026 08:45", "11/12/2026 23:45", "12/12/2026 07:00", "12/12/2026 08:00"}},
        {"mark at the end of today's file", {EncodeDate(2026, 12, 12), 36}, {"12/12/2026 08:00"}},
        // A file now smaller than the mark was replaced: all of it counts.
        {"file shorter than the mark", {EncodeDate(2026, 12, 12), 500},
         {"11/12/2026 23:45", "12/12/2026 07:00", "12/12/2026 08:00"}},
        // The clock was set back: today's file from its start.
        {"mark after today", {EncodeDate(2026, 12, 14), 18},
         {"11/12/2026 23:45", "12/12/2026 07:00", "12/12/2026 08:00"}},
        // No mark yet: the quarter hours after the last mail.
        {"no mark", {}, {"11/12/2026 23:45", "12/12/2026 07:00", "12/12/2026 08:00"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines{"12/12/2026 08:00"};
        // Whatever the mark given, the returned mark is today with the current size of today's
        // file: two lines of 18 bytes each, 36 in all.
        const TAlarmMailMark now = CollectAlarmLinesSince(dir.str(), c.mark, sentAt, today, lines);
        EXPECT_EQ(lines, c.expected) << c.what;
        EXPECT_EQ(now.Day, EncodeDate(2026, 12, 12)) << c.what;
        EXPECT_EQ(now.Size, 36) << c.what;
    }
    // Without today's file the mark is today at size 0.
    std::vector<std::string> lines;
    // With no folder, nothing is read, and the mark still moves to today.
    const TAlarmMailMark none = CollectAlarmLinesSince(dir.file("none"), {EncodeDate(2026, 12, 11), 36}, sentAt,
                                                       today, lines);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(none.Day, EncodeDate(2026, 12, 12));
    EXPECT_EQ(none.Size, 0);
}

// 1200 lines all go into one file, and only the newest 1000 are kept, so the first 200 are
// dropped.
TEST(AlarmMailTexts, CollectKeepsTheNewestThousandLines)
{
    TempDir dir;
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 1200; ++i) {
        char line[32];
        // There are 96 quarter hours in a day. For example, i = 100 gives day 1 + 100/96 = 2, hour
        // (100 % 96) / 4 = 1 and minute 0, so "02/12/2026 01:00". The days run up to the 13th,
        // though all lines sit in the file of the 1st.
        std::snprintf(line, sizeof(line), "%2.2d/12/2026 %2.2d:%2.2d", 1 + i / 96, (i % 96) / 4, (i % 4) * 15);
        text += std::string(line) + "\r\n";
        if (i >= 200)
            expected.push_back(line);
    }
    testutil::writeFile(dir.file("261201.alr"), text);
    std::vector<std::string> lines;
    CollectAlarmLines(dir.str(), EncodeDate(2026, 11, 30), EncodeDate(2026, 12, 1), lines);
    EXPECT_EQ(lines, expected);
}

// An item is quoted if it holds a space, comma, quote or tab, and inner quotes are doubled. An
// empty item is written as nothing between commas. Reading back gives the same items.
TEST(AlarmMailTexts, CommaTextQuotesWhatNeedsIt)
{
    const std::vector<std::string> items{"plain", "two words", "", "a,b", "say \"hi\"", "tab\there"};
    const std::string text = CommaText(items);
    EXPECT_EQ(text, "plain,\"two words\",,\"a,b\",\"say \"\"hi\"\"\",\"tab\there\"");
    EXPECT_EQ(ReadCommaText(text), items);

    const struct {
        std::string Text;
        std::vector<std::string> Items;
    } reads[] = {
        {"", {}},
        {"a", {"a"}},
        {"a,", {"a", ""}},
        {"Hello,\"Dear, all\"", {"Hello", "Dear, all"}},
        {"  a,  b", {"a", "b"}},
        {"\"open", {"open"}},
    };
    // When read, spaces before an unquoted item are dropped, a trailing comma yields a last empty
    // item, and an unclosed quote takes the rest of the text.
    for (const auto& r : reads)
        EXPECT_EQ(ReadCommaText(r.Text), r.Items) << r.Text;
}

TEST(AlarmMailTexts, BodyIsTheConfiguredLinesAndTheAlarms)
{
    // The configured comma text is split into items, and each is written quoted. Then come an
    // empty item, the heading and the alarm lines. An empty configuration adds no items, so the
    // text starts with the empty item's comma.
    EXPECT_EQ(AlarmMailBodyText("Shop 12,\"Call Anne, please\"", {"05/03/2024 08:15", "05/03/2024 08:30"}),
              "\"Shop 12\",\"Call Anne, please\",,\"Alarm detected at:\",\"05/03/2024 08:15\",\"05/03/2024 08:30\"");
    EXPECT_EQ(AlarmMailBodyText("", {}), ",\"Alarm detected at:\"");
}

TEST(AlarmMailTexts, AMailNeverSentBeforeListsEachFileOnce)
{
    // "261212" names the 12th of December of 1926 as well as of 2026.
    TempDir dir;
    testutil::writeFile(dir.file("261212.ALR"), "12/12/2026 08:15\r\n");
    testutil::writeFile(dir.file("991231.alr"), "31/12/1999 23:45\r\n");
    std::vector<std::string> lines;
    // A date-time of 0 means no mail was ever sent. Each file is read once, and its lines come out
    // in date order, with 1999 before 2026.
    CollectAlarmLines(dir.str(), 0, EncodeDate(2026, 12, 12), lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"31/12/1999 23:45", "12/12/2026 08:15"}));
}
