// REYMARK: raw counts of channels 1 to 16 per quarter hour of one day file, in a file
// rewritten whole for each day.
#include "day_writers_fixture.h"
#include "dropprivileges.h"
#include "export_common.h"
#include "reymark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using namespace writertest;

namespace {

class ReymarkTest : public DayWriterTest {
protected:
    void SetUp() override
    {
        DayWriterTest::SetUp();
        // Settings.Dir is set only after the base SetUp has run, so each test starts with exports
        // aimed at the fixture's output folder and changes only the other fields it needs.
        Settings.Dir = OutDir();
    }
    TReymarkSettings Settings;
};

// Channel 4 is not imported and channels 5 to 16 are not in the table: 13 zeros.
std::string L(const char* Time, const char* FirstThree)
{
    // The last three fields are the country, store and serial settings, as the test with
    // "33,S7,X1" shows; with default settings they are 5, 001 and 0.
    return std::string("2026/12/11 ") + Time + "," + FirstThree + ",0,0,0,0,0,0,0,0,0,0,0,0,0,5,001,0\r\n";
}

} // namespace

TEST(ReymarkFileName, DaysSinceTheFirstOfJanuary)
{
    // January to November of 2026 hold 334 days, plus 10 days into December gives 344; in leap
    // 2024, 335 plus 30 gives 365.
    EXPECT_EQ(ReymarkFileName("RM", EncodeDate(2026, 12, 11)), "RM_RPTC_344.txt");
    EXPECT_EQ(ReymarkFileName("RM", EncodeDate(2027, 1, 1)), "RM_RPTC_0.txt");
    EXPECT_EQ(ReymarkFileName("XY", EncodeDate(2024, 12, 31)), "XY_RPTC_365.txt"); // leap year
    EXPECT_EQ(ReymarkFileName("RM", EncodeDate(2026, 3, 1)), "RM_RPTC_59.txt");
}

TEST_F(ReymarkTest, GoldenFileWithRawCountsInsideTheOpeningHours)
{
    WriteStandardDay();
    // The stale file is longer than the new text, so an in-place overwrite would leave its tail
    // behind; the exact match below proves the file is rewritten whole.
    testutil::writeFile(Out("RM_RPTC_344.txt"), "a much longer old file that must go away entirely\r\n");
    // The dispatch's Mode halves every channel: REYMARK still writes raw counts.
    EXPECT_EQ(ExportReymark(DayFile(), 61447, Settings), ExportDone);
    EXPECT_EQ(testutil::readFile(Out("RM_RPTC_344.txt")),
              L("08:00", "2,3,4") + L("08:15", "1,1,1") + L("10:15", "6,7,8") + L("10:30", "1,2,3") +
                  L("22:00", "5,0,1"));
}

TEST_F(ReymarkTest, SettingsAndTheWholeDay)
{
    WriteStandardDay();
    // Without the start/stop restriction, every quarter hour of the day is written: seven lines,
    // the first at 07:45.
    Settings.RestrictStartStop = false;
    Settings.Brand = "BR";
    Settings.Country = "33";
    Settings.Store = "S7";
    Settings.Serial = "X1";
    EXPECT_EQ(ExportReymark(DayFile(), 7, Settings), ExportDone);
    const std::string text = testutil::readFile(Out("BR_RPTC_344.txt"));
    // rfind at position 0 checks that the text starts with this prefix.
    EXPECT_EQ(text.rfind("2026/12/11 07:45,1,1,1,0,", 0), 0u) << text;
    EXPECT_NE(text.find("2026/12/11 22:15,9,9,9,0,0,0,0,0,0,0,0,0,0,0,0,0,33,S7,X1\r\n"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
}

TEST_F(ReymarkTest, SixteenChannelsOfATableWithMore)
{
    ScopedFixedClock newYear(EncodeDateTime(2027, 1, 1, 18, 0));
    TZivConfig cfg;
    Configure(cfg, 7, {1}, {});
    // Column 2 is not imported, so its count of 2 becomes 0, and columns 17 and 18 are dropped,
    // leaving counts 1, 0, 3 and then 4 to 16.
    for (int n = 1; n <= 18; ++n) {
        cfg.Column(n).Import = n != 2;
        cfg.Column(n).DoorRef = 1;
    }
    std::string text = cfg.GetHeaderText();
    text += std::string(ZivTitleLine1) + "\r\n" + std::string(ZivTitleLine2) + "\r\n";
    std::int32_t counts[18];
    for (int n = 0; n < 18; ++n)
        counts[n] = n + 1;
    text += FormatDataLine("S1", EncodeDate(2027, 1, 1), 9, 30, counts) + "\r\n";
    testutil::writeFile(DayFile("270101.ziv"), text);
    EXPECT_EQ(ExportReymark(DayFile("270101.ziv"), 7, Settings), ExportDone);
    EXPECT_EQ(testutil::readFile(Out("RM_RPTC_0.txt")),
              "2027/01/01 09:30,1,0,3,4,5,6,7,8,9,10,11,12,13,14,15,16,5,001,0\r\n");
}

TEST_F(ReymarkTest, MissingDayFileIsSkipped)
{
    // A missing day file still returns ExportDone and creates nothing.
    EXPECT_EQ(ExportReymark(DayFile("261201.ziv"), 7, Settings), ExportDone);
    EXPECT_TRUE(fs::is_empty(OutDir()));
}

TEST_F(ReymarkTest, UnwritableTargetGivesFiveAndKeepsTheOldFile)
{
    WriteStandardDay();
    testutil::writeFile(Out("RM_RPTC_344.txt"), "old\r\n");
    ReadOnlyForOthers(Dir.path());
    // Running as an unprivileged account makes the read-only folder refuse the write; the single
    // directory entry afterwards shows no partial or temporary file was left.
    const int rc = testutil::RunAsNobody([&] { return ExportReymark(DayFile(), 7, Settings); });
    EXPECT_EQ(rc, ExportFileError);
    EXPECT_EQ(testutil::readFile(Out("RM_RPTC_344.txt")), "old\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(OutDir()), fs::directory_iterator()), 1);
}

TEST_F(ReymarkTest, ABrandThatWouldLeaveTheFolderIsRefused)
{
    WriteStandardDay();
    // Parent references, path separators and a carriage return are each refused before any file is
    // written.
    for (const char* brand : {"../../ESCAPED", "..", "a/b", "up\\..\\x", "R\rM"}) {
        Settings.Brand = brand;
        SetLastExportError("");
        EXPECT_EQ(ExportReymark(DayFile(), 7, Settings), ExportFileError) << brand;
        EXPECT_NE(LastExportError().find("Brand not allowed in a file name"), std::string::npos) << LastExportError();
    }
    // Only the day file is there.
    int files = 0;
    // Counting regular files through the whole temporary tree finds only the day file, so no
    // refused brand created a file anywhere.
    for (const auto& entry : fs::recursive_directory_iterator(Dir.path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
}
