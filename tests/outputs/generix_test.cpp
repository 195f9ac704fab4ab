// GENERIX: per half hour and enabled door, the door's entries and exits from one day file.
#include "day_writers_fixture.h"
#include "dropprivileges.h"
#include "generix.h"
#include "usersettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using namespace writertest;

namespace {

// Fixture for the GENERIX writer on top of DayWriterTest; every test sends the writer's output to
// OutDir(), and the empty-folder checks rely on nothing else landing there.
class GenerixTest : public DayWriterTest {
protected:
    void SetUp() override
    {
        DayWriterTest::SetUp();
        Settings.Dir = OutDir();
    }
    // The dispatch's Mode halves channel 3, the entries of door 2.
    const std::uint32_t Mode = 7u | (1u << 14);
    // Left at its defaults apart from Dir, so the start/stop restriction is on unless a test turns
    // it off.
    TGenerixSettings Settings;
};

// One expected output line: door, date, time, entries and exits separated by tabs, then a constant
// field 1 and CR LF. Counts are passed already zero-padded to four digits, so the helper does no
// formatting of its own.
std::string L(const char* Door, const char* Time, const char* Entries, const char* Exits,
              const char* Date = "11/12/2026")
{
    return std::string(Door) + "\t" + Date + "\t" + Time + "\t" + Entries + "\t" + Exits + "\t1\r\n";
}

} // namespace

// The name is month, day and "0000" plus the given extension, with no year: 2 January 2027 gives
// 01020000.err.
TEST(GenerixFileName, MonthDayAndMidnight)
{
    EXPECT_EQ(GenerixFileName(EncodeDate(2026, 12, 11), ".zul"), "12110000.zul");
    EXPECT_EQ(GenerixFileName(EncodeDate(2027, 1, 2), ".err"), "01020000.err");
}

TEST_F(GenerixTest, GoldenFileInsideTheOpeningHours)
{
    WriteStandardDay();
    EXPECT_EQ(ExportGenerix(DayFile(), Mode, Settings), ExportDone);
    // 7:45 and 22:15 left out, 22:00 kept; door 2 halved writes its entries twice; counts
    // are not divided (the file's own Mode halving channel 1 plays no part).
    EXPECT_EQ(testutil::readFile(Out("12110000.zul")),
              L("1", "08:00", "0003", "0004") + L("2", "08:00", "0005", "0005") + //
                  L("1", "10:00", "0006", "0007") + L("2", "10:00", "0008", "0008") +
                  L("1", "10:30", "0001", "0002") + L("2", "10:30", "0003", "0003") +
                  L("1", "22:00", "0005", "0000") + L("2", "22:00", "0001", "0001"));
    // A successful run leaves no error file beside the output.
    EXPECT_FALSE(fs::exists(Out("12110000.err")));
}

TEST_F(GenerixTest, WholeDayWithoutTheRestriction)
{
    WriteStandardDay();
    Settings.RestrictStartStop = false;
    // Mode 7 without bit 14 leaves channel 3 alone, so door 2's exits column reads 0000. The 22:00
    // half hour now takes in the 22:15 slot, raising door 1's entries from 0005 to 0014, and the
    // 7:45 slot adds a 07:30 line.
    EXPECT_EQ(ExportGenerix(DayFile(), 7, Settings), ExportDone);
    EXPECT_EQ(testutil::readFile(Out("12110000.zul")),
              L("1", "07:30", "0001", "0001") + L("2", "07:30", "0001", "0000") + //
                  L("1", "08:00", "0003", "0004") + L("2", "08:00", "0005", "0000") +
                  L("1", "10:00", "0006", "0007") + L("2", "10:00", "0008", "0000") +
                  L("1", "10:30", "0001", "0002") + L("2", "10:30", "0003", "0000") +
                  L("1", "22:00", "0014", "0009") + L("2", "22:00", "0010", "0000"));
}

TEST_F(GenerixTest, MergesWithTheDaysFileKeepingOtherLines)
{
    WriteStandardDay();
    // The existing file holds a line from another date, a line with the same date, time and door
    // as a new one, and a line for door 5, which is not configured.
    testutil::writeFile(Out("12110000.zul"), L("1", "08:00", "0001", "0001", "10/12/2026") +
                                                 L("1", "08:00", "9999", "9999") + L("5", "08:00", "0002", "0002"));
    Settings.HStart = EncodeTime(8, 0, 0, 0);
    Settings.HStop = EncodeTime(8, 20, 0, 0); // slot 33, 8:15
    EXPECT_EQ(ExportGenerix(DayFile(), Mode, Settings), ExportDone);
    // The matching door 1 line is replaced where it stood, the other two are kept, and the new
    // door 2 line is appended at the end.
    EXPECT_EQ(testutil::readFile(Out("12110000.zul")),
              L("1", "08:00", "0001", "0001", "10/12/2026") + L("1", "08:00", "0003", "0004") +
                  L("5", "08:00", "0002", "0002") + L("2", "08:00", "0005", "0005"));
}

TEST_F(GenerixTest, EnabledDoorsWithoutPassagesGetLinesAndEmptyWindowWritesNoLine)
{
    testutil::writeFile(DayFile(), DayFileText(Source, EncodeDate(2026, 12, 11), {{12, 45, {0, 0, 0, 0}}}));
    EXPECT_EQ(ExportGenerix(DayFile(), Mode, Settings), ExportDone);
    // An all-zero slot still gives one line per enabled door in its half hour.
    EXPECT_EQ(testutil::readFile(Out("12110000.zul")), L("1", "12:30", "0000", "0000") + L("2", "12:30", "0000", "0000"));

    testutil::writeFile(DayFile("261210.ziv"), DayFileText(Source, EncodeDate(2026, 12, 10), {{6, 0, {1, 1, 1, 1}}}));
    EXPECT_EQ(ExportGenerix(DayFile("261210.ziv"), Mode, Settings), ExportDone);
    // 6:00 lies outside the default window, so the day's file is created but stays empty.
    EXPECT_EQ(testutil::readFile(Out("12100000.zul")), "");
}

TEST_F(GenerixTest, MissingDayFileIsSkippedSilently)
{
    EXPECT_EQ(ExportGenerix(DayFile("261201.ziv"), Mode, Settings), ExportDone);
    EXPECT_TRUE(fs::is_empty(OutDir()));
}

TEST_F(GenerixTest, UnwritableTargetGivesFiveAndTheMessageInTheErrorFile)
{
    // These settings supply the '.' separators checked in the error line's date and time below.
    testutil::UserSettings user(testutil::DotCommaSettings());
    WriteStandardDay();
    const std::string old = L("1", "08:00", "0001", "0001", "10/12/2026");
    testutil::writeFile(Out("12110000.zul"), old);
    testutil::writeFile(Out("12110000.err"), "");
    // With the folder closed to others but the error file open to all, the unprivileged run cannot
    // create the new output file yet can append its message.
    ReadOnlyForOthers(Dir.path());
    ::chmod(Out("12110000.err").c_str(), 0666);
    const int rc = testutil::RunAsNobody([&] { return ExportGenerix(DayFile(), Mode, Settings); });
    EXPECT_EQ(rc, ExportFileError);
    EXPECT_EQ(testutil::readFile(Out("12110000.zul")), old);
    // Tabbed form with the user's separators, the message without prefix or code.
    const std::string err = testutil::readFile(Out("12110000.err"));
    // rfind with position 0 checks that the message is a prefix of the file.
    EXPECT_EQ(err.rfind("11.12.2026\t18.00.00\tCannot create file \"", 0), 0u) << err;
    EXPECT_NE(err.find("12110000.zul\"."), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(GenerixTest, UnreadableDayFileGivesFiveAndNoErrorFile)
{
    WriteStandardDay();
    // The day file becomes owner-only while the output folder is open, so only the read can fail
    // and nothing, not even an error file, is written.
    ReadOnlyForOthers(Dir.path());
    ::chmod(DayFile().c_str(), 0600);
    ::chmod(OutDir().c_str(), 0777);
    const int rc = testutil::RunAsNobody([&] { return ExportGenerix(DayFile(), Mode, Settings); });
    EXPECT_EQ(rc, ExportFileError);
    EXPECT_TRUE(fs::is_empty(OutDir()));
}

TEST(GenerixError, TabbedFormWithoutCode)
{
    testutil::TempDir dir;
    testutil::UserSettings user(testutil::DotCommaSettings());
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 9, 8, 7));
    // Called directly with the fixed clock, so the whole line can be compared exactly.
    WriteGenerixError("Disk full", dir.file("12110000.err"));
    EXPECT_EQ(testutil::readFile(dir.file("12110000.err")), "11.12.2026\t09.08.07\tDisk full\r\n");
}
