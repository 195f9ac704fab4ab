// BRICKSTREAM writer: the '|'-separated lines worked out by hand from a small day file
// (a channel halved by its "#R" line, a door without an imported channel, quarters outside
// the opening hours), merging, exporting the same day twice, and the failures.
#include "clock.h"
#include "dropprivileges.h"
#include "export_brickstream.h"
#include "export_common.h"
#include "testutil.h"
#include "writer_testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::writeFile;

namespace {

// Door 1 "Entrance": channel 1 entries, channel 2 exits. Door 2 "Unused": only channel 3,
// which is not imported, points at it, so the header leaves it disabled. Door 3 "Back":
// channel 4 entries, channel 5 exits. Door 4 "Side": channel 6 entries. The "#R" line halves
// channel 6 only.
const char* const DayHeader = "#TVM4\r\n"
                              "#M last updated at 11/12/2026 18:00\r\n"
                              "#D1DEntrance\r\n"
                              "#D2DUnused\r\n"
                              "#D3DBack\r\n"
                              "#D4DSide\r\n"
                              "#C1YE1\r\n"
                              "#C2YX1\r\n"
                              "#C3IE2\r\n"
                              "#C4YE3\r\n"
                              "#C5YX3\r\n"
                              "#C6YE4\r\n"
                              "#R1111121111111111\r\n"
                              "#K1.000\r\n"
                              "#F0\r\n"
                              "#S\r\n"
                              "Magasin \tDate \tHeure \t CANALS\t\t\t\r\n"
                              "\t\t\tCNL1\tCNL2\tCNL3\tCNL4\r\n";

// Quarters 07:45, 08:00, 10:15 and 22:15 of six channels.
const char* const DayLines = "S1\t11/12/2026\t07:45\t 3\t 2\t 9\t 1\t 1\t 5\r\n"
                             "S1\t11/12/2026\t08:00\t 7\t 4\t 9\t 2\t 0\t 3\r\n"
                             "S1\t11/12/2026\t10:15\t 5\t 1\t 9\t 0\t 2\t 6\r\n"
                             "S1\t11/12/2026\t22:15\t 4\t 4\t 9\t 1\t 1\t 1\r\n";

// Opening hours 8:00 to 22:00: the quarters 08:00 and 10:15. Door 4 is halved: its exits
// repeat its entries. Door 3's entries channel 4 is not halved: its exits stay its own.
const char* const BrickstreamGolden = "25|001|002|1|Entrance|2|12/11/2026 08:00:00|0007|0004|0007|0004||\r\n"
                                      "25|001|002|3|Back|2|12/11/2026 08:00:00|0002|0000|0002|0000||\r\n"
                                      "25|001|002|4|Side|2|12/11/2026 08:00:00|0003|0003|0003|0003||\r\n"
                                      "25|001|002|1|Entrance|2|12/11/2026 10:15:00|0005|0001|0012|0005||\r\n"
                                      "25|001|002|3|Back|2|12/11/2026 10:15:00|0000|0002|0002|0002||\r\n"
                                      "25|001|002|4|Side|2|12/11/2026 10:15:00|0006|0006|0009|0009||\r\n";

class BrickstreamWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(dir.str().c_str(), 0755);
        fs::create_directory(out());
        ::chmod(out().c_str(), 0755);
        writeFile(dayFile(), std::string(DayHeader) + DayLines);
        settings.Folder = out();
        settings.DivId = "001";
        settings.StrId = "002";
        settings.RestrictStartStop = true;
        settings.HStart = EncodeTime(8, 0, 0, 0);
        settings.HStop = EncodeTime(22, 0, 0, 0);
    }
    std::string dayFile() const { return dir.file("261211.ziv"); }
    std::string out() const { return dir.file("out"); }
    std::string target() const { return dir.file("out/BRK.PCNT.261211.dat"); }

    testutil::TempDir dir;
    ScopedFixedClock clock{writertest::ExportTime()};
    TBrickstreamSettings settings;
};

} // namespace

TEST_F(BrickstreamWriter, QuartersWithinOpeningHoursPerEnabledDoor)
{
    EXPECT_EQ(ExportBrickstream(dayFile(), settings), ExportDone);
    EXPECT_EQ(readFile(target()), BrickstreamGolden);
    // Nothing else was written.
    EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 1);
}

TEST_F(BrickstreamWriter, WithoutOpeningHoursEveryQuarterCounts)
{
    settings.RestrictStartStop = false;
    EXPECT_EQ(ExportBrickstream(dayFile(), settings), ExportDone);
    EXPECT_EQ(readFile(target()), "25|001|002|1|Entrance|2|12/11/2026 07:45:00|0003|0002|0003|0002||\r\n"
                                  "25|001|002|3|Back|2|12/11/2026 07:45:00|0001|0001|0001|0001||\r\n"
                                  "25|001|002|4|Side|2|12/11/2026 07:45:00|0005|0005|0005|0005||\r\n"
                                  "25|001|002|1|Entrance|2|12/11/2026 08:00:00|0007|0004|0010|0006||\r\n"
                                  "25|001|002|3|Back|2|12/11/2026 08:00:00|0002|0000|0003|0001||\r\n"
                                  "25|001|002|4|Side|2|12/11/2026 08:00:00|0003|0003|0008|0008||\r\n"
                                  "25|001|002|1|Entrance|2|12/11/2026 10:15:00|0005|0001|0015|0007||\r\n"
                                  "25|001|002|3|Back|2|12/11/2026 10:15:00|0000|0002|0003|0003||\r\n"
                                  "25|001|002|4|Side|2|12/11/2026 10:15:00|0006|0006|0014|0014||\r\n"
                                  "25|001|002|1|Entrance|2|12/11/2026 22:15:00|0004|0004|0019|0011||\r\n"
                                  "25|001|002|3|Back|2|12/11/2026 22:15:00|0001|0001|0004|0004||\r\n"
                                  "25|001|002|4|Side|2|12/11/2026 22:15:00|0001|0001|0015|0015||\r\n");
}

TEST_F(BrickstreamWriter, WorkedExampleLine)
{
    // Door 1 "Entrance" alone, defaults "001": 7 and 4 in the quarter from 10:15, 120 and 97
    // since the first quarter written.
    writeFile(dayFile(), "#TVM4\r\n#D1DEntrance\r\n#C1YE1\r\n#C2YX1\r\n#R1111111111111111\r\n"
                         "S1\t11/12/2026\t08:00\t 113\t 93\r\n"
                         "S1\t11/12/2026\t10:15\t 7\t 4\r\n");
    settings.StrId = "001";
    EXPECT_EQ(ExportBrickstream(dayFile(), settings), ExportDone);
    EXPECT_EQ(readFile(target()), "25|001|001|1|Entrance|2|12/11/2026 08:00:00|0113|0093|0113|0093||\r\n"
                                  "25|001|001|1|Entrance|2|12/11/2026 10:15:00|0007|0004|0120|0097||\r\n");
}

TEST_F(BrickstreamWriter, SameDayTwiceGivesTheSameLinesAndOtherLinesStay)
{
    const std::string other = "25|001|002|1|Entrance|2|12/10/2026 10:15:00|0001|0001|0001|0001||\r\n";
    writeFile(target(), other + "25|001|002|4|Side|2|12/11/2026 08:00:00|0001|0000|0001|0000||\r\n");
    EXPECT_EQ(ExportBrickstream(dayFile(), settings), ExportDone);
    const std::string once = readFile(target());
    EXPECT_EQ(ExportBrickstream(dayFile(), settings), ExportDone);
    EXPECT_EQ(readFile(target()), once);
    // The old 08:00 line of door 4 was replaced in its place; the new ones follow.
    EXPECT_EQ(once, other + "25|001|002|4|Side|2|12/11/2026 08:00:00|0003|0003|0003|0003||\r\n"
                            "25|001|002|1|Entrance|2|12/11/2026 08:00:00|0007|0004|0007|0004||\r\n"
                            "25|001|002|3|Back|2|12/11/2026 08:00:00|0002|0000|0002|0000||\r\n"
                            "25|001|002|1|Entrance|2|12/11/2026 10:15:00|0005|0001|0012|0005||\r\n"
                            "25|001|002|3|Back|2|12/11/2026 10:15:00|0000|0002|0002|0002||\r\n"
                            "25|001|002|4|Side|2|12/11/2026 10:15:00|0006|0006|0009|0009||\r\n");
}

TEST_F(BrickstreamWriter, HalvedDoorsFollowTheHalvedChannels)
{
    TZivConfig cfg = writertest::ClearedConfig();
    cfg.Column(1) = {true, false, 1, 0, ""};
    cfg.Column(4) = {true, false, 3, 0, ""};
    cfg.Column(6) = {true, false, 4, 0, ""};
    cfg.Column(8) = {true, true, 5, 0, ""};
    cfg.Column(9) = {true, false, 6, 0, ""};
    cfg.Column(2) = {false, false, 2, 0, ""};
    auto halved = [&](std::uint32_t Mode, int Channels) {
        std::vector<int> doors;
        const auto h = BrickstreamHalvedDoors(cfg, Mode, Channels);
        for (int n = 1; n <= 32; ++n)
            if (h[n - 1])
                doors.push_back(n);
        return doors;
    };
    EXPECT_EQ(halved(1u << 17, 9), (std::vector<int>{4}));         // channel 6, not channel 4
    EXPECT_EQ(halved(1u << 15, 9), (std::vector<int>{3}));         // channel 4
    EXPECT_EQ(halved(1u << 19, 9), (std::vector<int>{5}));         // channel 8, an exits column
    EXPECT_EQ(halved(1u << 20, 9), (std::vector<int>{}));          // channel 9 carries no flag
    EXPECT_EQ(halved(1u << 13, 9), (std::vector<int>{}));          // channel 2 is not imported
    EXPECT_EQ(halved((1u << 17) | (1u << 12), 4), (std::vector<int>{1})); // only the day's channels
}

TEST_F(BrickstreamWriter, MissingDayFileIsSkipped)
{
    EXPECT_EQ(ExportBrickstream(dir.file("261210.ziv"), settings), ExportDone);
    EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 0);
}

TEST_F(BrickstreamWriter, BarInADoorNameKeepsTheFieldsInPlace)
{
    writeFile(dayFile(), "#TVM4\r\n#D1DIn|Out\r\n#C1YE1\r\n#R1111111111111111\r\n"
                         "S1\t11/12/2026\t10:15\t 7\r\n");
    EXPECT_EQ(ExportBrickstream(dayFile(), settings), ExportDone);
    EXPECT_EQ(readFile(target()), "25|001|002|1|In Out|2|12/11/2026 10:15:00|0007|0000|0007|0000||\r\n");
}

TEST_F(BrickstreamWriter, FailuresGiveFiveAndLeaveTheTarget)
{
    const std::string before = "25|001|002|1|Entrance|2|12/10/2026 10:15:00|0001|0001|0001|0001||\r\n";
    writeFile(target(), before);
    ::chmod(target().c_str(), 0644);
    ::chmod(dayFile().c_str(), 0644);
    const int rc = testutil::RunAsNobody([&] {
        // The folder may not be written into.
        if (ExportBrickstream(dayFile(), settings) != ExportFileError)
            return 2;
        return readFile(target()) == before ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 1);

    // A day file that cannot be read is an error, not an empty day.
    ::chmod(dayFile().c_str(), 0600);
    EXPECT_EQ(testutil::RunAsNobody([&] {
                  TBrickstreamSettings s = settings;
                  s.Folder = "/tmp";
                  return ExportBrickstream(dayFile(), s) == ExportFileError ? 0 : 2;
              }),
              0);

    // A missing output folder.
    settings.Folder = dir.file("none");
    EXPECT_EQ(ExportBrickstream(dayFile(), settings), ExportFileError);
    EXPECT_FALSE(fs::exists(dir.file("none")));
    EXPECT_EQ(readFile(target()), before);
}
