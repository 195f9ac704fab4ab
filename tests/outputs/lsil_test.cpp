// LSIL: half-hour totals per door in a daily comma-separated file named after the export day.
#include "dropprivileges.h"
#include "export_run.h"
#include "keyed_file.h"
#include "lsil.h"
#include "writer_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace writertest;

namespace {

constexpr const char* Header = "DateTime,01,02,03,04,05,06,07,08,09,10,11,12,13,14,15,16";
// The empty fields of doors 4 to 16, all disabled.
const std::string Rest(13, ',');

class LsilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LsilCarries() = TChannelCarries{};
        // Door 1: channel 1 entries, channel 2 exits (halved); channel 3 feeds door 2, which
        // is disabled; channel 4 is the entries of door 3.
        Configure(Config, 7u | (1u << 13), {1, 3},
                  {{1, true, false, 1}, {2, true, true, 1}, {3, true, false, 2}, {4, true, false, 3}});
        Settings.Dir = "C:\\FFDATA\\";
        fs::create_directories(Dir.path() / "Comptage" / "LSIL"); // the dispatch creates it
    }
    void TearDown() override { LsilCarries() = TChannelCarries{}; }

    std::string Folder() const { return (Dir.path() / "FFDATA").string(); }
    std::string File(const std::string& Day) const
    {
        return Folder() + "/IN0000000001.0000000000000000." + Day + ".traffic.csv";
    }
    // The writer's record of the quarters in the day's lines, kept in its own folder.
    std::string Quarters(const std::string& Day) const
    {
        return (Dir.path() / "Comptage" / "LSIL").string() + "/IN0000000001.0000000000000000." + Day +
               ".traffic.csv.quarters";
    }

    testutil::TempDir Dir;
    testutil::ScopedEnv Drive{"ZIV_DRIVE_ROOT", Dir.str()};
    ScopedFixedClock Clock{EncodeDateTime(2026, 12, 11, 18, 0)};
    TZivConfig Config;
    TLsilSettings Settings;
};

} // namespace

TEST(LsilFileName, CountryCodeAndShopCodeAsThePatternGivesThem)
{
    const TDateTime day = EncodeDate(2026, 12, 11);
    struct Case {
        const char* Cc;
        const char* Code;
        const char* Expected;
    } cases[] = {
        {"IN", "0000000001", "IN0000000001.0000000000000000.20261211.traffic.csv"},
        {"IN", "12", "IN1200000000.0000000000000000.20261211.traffic.csv"},
        {"IN", "12345678901234", "IN1234567890.0000000000000000.20261211.traffic.csv"},
        {"ABC", "1", "AB1000000000.0000000000000000.20261211.traffic.csv"},
        {"I", "1", " I1000000000.0000000000000000.20261211.traffic.csv"},
        {"", "", "  0000000000.0000000000000000.20261211.traffic.csv"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LsilFileName(c.Cc, c.Code, day), c.Expected) << c.Cc << " " << c.Code;
    EXPECT_EQ(LsilFileName("IN", "1", EncodeDate(2027, 1, 2)), "IN1000000000.0000000000000000.20270102.traffic.csv");
}

TEST_F(LsilTest, GoldenFileWithHalvedChannelDisabledDoorsAndMidnight)
{
    fs::create_directories(Folder()); // the dispatch creates it
    auto copy = Copy({Rec(2026, 12, 10, 23, 30, 1, 0, 0, 0), Rec(2026, 12, 10, 23, 45, 0, 0, 4, 0),
                      Rec(2026, 12, 11, 10, 0, 3, 3, 5, 1), Rec(2026, 12, 11, 10, 15, 4, 2, 5, 2),
                      Rec(2026, 12, 11, 10, 30, 2, 3, 0, 0), Rec(2026, 12, 12, 9, 0, 8, 8, 8, 8)});
    EXPECT_EQ(ExportLsil(*copy, Config, Config.Mode, Settings), ExportDone);
    // 10:00 + 10:15: door 1 = 7 entries + 5 halved exits (2, carry 1); door 3 = 3.
    // 10:30: door 1 = 2 + 3 halved with the carry (2).
    EXPECT_EQ(testutil::readFile(File("20261211")), std::string(Header) + "\r\n" +
                                                        "2026-12-11 00:00:00,1,,0" + Rest + "\r\n" +
                                                        "2026-12-11 10:30:00,9,,3" + Rest + "\r\n" +
                                                        "2026-12-11 11:00:00,4,,0" + Rest + "\r\n");
    // The record of tomorrow is left out without a message; the receiving system's folder
    // holds only its file, the record of the quarters in its lines lies in the writer's own.
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(Quarters("20261211")));
}

TEST_F(LsilTest, MergesWithTheDaysFileAndKeepsItsHeaderFirst)
{
    fs::create_directories(Folder());
    testutil::writeFile(File("20261211"), "2026-12-11 08:30:00,5,,5" + Rest + "\r\n" + Header + "\r\n" +
                                              "2026-12-11 10:30:00,1,,99" + Rest + "\r\n");
    // The line of 10:30 already holds counts of its half hour: the new quarter adds to them.
    auto copy = Copy({Rec(2026, 12, 11, 10, 0, 1, 0, 0, 1), Rec(2026, 12, 11, 11, 0, 1, 0, 0, 0)});
    EXPECT_EQ(ExportLsil(*copy, Config, Config.Mode, Settings), ExportDone);
    EXPECT_EQ(testutil::readFile(File("20261211")), std::string(Header) + "\r\n" +
                                                        "2026-12-11 08:30:00,5,,5" + Rest + "\r\n" +
                                                        "2026-12-11 10:30:00,2,,100" + Rest + "\r\n" +
                                                        "2026-12-11 11:30:00,1,,0" + Rest + "\r\n");
}

TEST_F(LsilTest, ALaterExportDayNamesANewFile)
{
    fs::create_directories(Folder());
    auto copy = Copy({Rec(2026, 12, 11, 21, 45, 1, 0, 0, 0)});
    EXPECT_EQ(ExportLsil(*copy, Config, Config.Mode, Settings), ExportDone);
    ScopedFixedClock nextDay(EncodeDateTime(2026, 12, 12, 7, 0));
    auto late = Copy({Rec(2026, 12, 11, 22, 0, 2, 0, 0, 0)});
    EXPECT_EQ(ExportLsil(*late, Config, Config.Mode, Settings), ExportDone);
    EXPECT_EQ(testutil::readFile(File("20261211")), std::string(Header) + "\r\n2026-12-11 22:00:00,1,,0" + Rest + "\r\n");
    EXPECT_EQ(testutil::readFile(File("20261212")), std::string(Header) + "\r\n2026-12-11 22:30:00,2,,0" + Rest + "\r\n");
}

TEST_F(LsilTest, UnwritableFolderGivesFiveWithoutErrorFileAndKeepsTheFile)
{
    fs::create_directories(Folder());
    const std::string old = std::string(Header) + "\r\n2026-12-11 08:30:00,5,,5" + Rest + "\r\n";
    testutil::writeFile(File("20261211"), old);
    ReadOnlyForOthers(Dir.path());
    auto copy = Copy({Rec(2026, 12, 11, 10, 0, 1, 0, 0, 1)});
    const int rc = testutil::RunAsNobody([&] { return ExportLsil(*copy, Config, Config.Mode, Settings); });
    EXPECT_EQ(rc, ExportFileError);
    EXPECT_EQ(testutil::readFile(File("20261211")), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1);
}

namespace {

// Doors 1 to 3 on channels 1 to 3, nothing halved; doors 4 to 16 disabled.
class LsilHalfHourTest : public LsilTest {
protected:
    void SetUp() override
    {
        LsilTest::SetUp();
        Configure(Config, 7u, {1, 2, 3}, {{1, true, false, 1}, {2, true, false, 2}, {3, true, false, 3}});
        fs::create_directories(Folder());
    }
    // Each read-out as the dispatch gives it: one call, its own run.
    void Export(std::initializer_list<TVm4CountRecord> Records)
    {
        auto copy = Copy(Records);
        ASSERT_EQ(ExportLsil(*copy, Config, Config.Mode, Settings), ExportDone) << LastExportError();
    }
    std::string Day() const { return testutil::readFile(File("20261211")); }
    static std::string Line(const std::string& Time, int D1, int D2, int D3)
    {
        return "2026-12-11 " + Time + "," + std::to_string(D1) + "," + std::to_string(D2) + "," +
               std::to_string(D3) + std::string(13, ',') + "\r\n";
    }
};

} // namespace

TEST_F(LsilHalfHourTest, QuartersOfOneHalfHourFromSeveralReadOutsMakeOneLineWithTheirSum)
{
    // The read-outs of 13:15 and 13:30 each hand out one quarter of the half hour.
    Export({Rec(2026, 12, 11, 13, 0, 16, 17, 8, 0)});
    EXPECT_EQ(Day(), std::string(Header) + "\r\n" + Line("13:30:00", 16, 17, 8));
    Export({Rec(2026, 12, 11, 13, 15, 13, 11, 3, 0)});
    EXPECT_EQ(Day(), std::string(Header) + "\r\n" + Line("13:30:00", 29, 28, 11));
    // Equal leading digits do not make the second quarter replace the first.
    Export({Rec(2026, 12, 11, 13, 30, 16, 1, 1, 0)});
    Export({Rec(2026, 12, 11, 13, 45, 16, 2, 2, 0), Rec(2026, 12, 11, 14, 0, 5, 5, 5, 0)});
    EXPECT_EQ(Day(), std::string(Header) + "\r\n" + Line("13:30:00", 29, 28, 11) + Line("14:00:00", 32, 3, 3) +
                         Line("14:30:00", 5, 5, 5));
}

TEST_F(LsilHalfHourTest, AQuarterHandedOutAgainIsCountedOnce)
{
    Export({Rec(2026, 12, 11, 13, 0, 16, 17, 8, 0)});
    // A failed save put the remainders back: the box hands out 13:00 again with 13:15.
    Export({Rec(2026, 12, 11, 13, 0, 16, 17, 8, 0), Rec(2026, 12, 11, 13, 15, 13, 11, 3, 0)});
    EXPECT_EQ(Day(), std::string(Header) + "\r\n" + Line("13:30:00", 29, 28, 11));
    // And once more alone; a day file delivered again with a quarter grown replaces it.
    Export({Rec(2026, 12, 11, 13, 15, 13, 11, 3, 0)});
    Export({Rec(2026, 12, 11, 13, 0, 20, 17, 8, 0)});
    EXPECT_EQ(Day(), std::string(Header) + "\r\n" + Line("13:30:00", 33, 28, 11));
}

TEST_F(LsilHalfHourTest, ReadOutsOfOneExportRunAddUpAsSeparateRunsDo)
{
    // A folder scan hands several day files to the writer within one run.
    {
        TExportRunScope run;
        Export({Rec(2026, 12, 11, 13, 0, 16, 17, 8, 0)});
        Export({Rec(2026, 12, 11, 13, 0, 16, 17, 8, 0), Rec(2026, 12, 11, 13, 15, 13, 11, 3, 0)});
        EXPECT_TRUE(run.Finish().empty());
    }
    EXPECT_EQ(Day(), std::string(Header) + "\r\n" + Line("13:30:00", 29, 28, 11));
    Export({Rec(2026, 12, 11, 13, 15, 13, 11, 3, 0)});
    EXPECT_EQ(Day(), std::string(Header) + "\r\n" + Line("13:30:00", 29, 28, 11));
}

TEST_F(LsilHalfHourTest, SplitLinesOfAnOlderFileBecomeOneLineAtTheNextWrite)
{
    testutil::writeFile(File("20261211"), std::string(Header) + "\r\n" + "2026-12-11 13:30:00,16,17,8" +
                                              std::string(13, ',') + "\r\n" + "2026-12-11 14:00:00,1,,2" +
                                              std::string(13, ',') + "\r\n" + "2026-12-11 13:30:00,13,11,3" +
                                              std::string(13, ',') + "\r\n");
    // A write of another half hour.
    Export({Rec(2026, 12, 11, 15, 0, 1, 1, 1, 0)});
    EXPECT_EQ(Day(), std::string(Header) + "\r\n" + Line("13:30:00", 29, 28, 11) + "2026-12-11 14:00:00,1,,2" +
                         std::string(13, ',') + "\r\n" + Line("15:30:00", 1, 1, 1));
}

TEST_F(LsilHalfHourTest, ALineChangedOrTakenAwaySinceTheWriteStartsFromWhatStands)
{
    Export({Rec(2026, 12, 11, 13, 0, 16, 17, 8, 0), Rec(2026, 12, 11, 14, 0, 1, 1, 1, 0)});
    // Someone corrects the 13:30 line by hand: the next quarter adds to the line as it stands.
    testutil::writeFile(File("20261211"), std::string(Header) + "\r\n" + Line("13:30:00", 100, 17, 8) +
                                              Line("14:00:00", 1, 1, 1));
    Export({Rec(2026, 12, 11, 13, 15, 13, 11, 3, 0)});
    EXPECT_EQ(Day(), std::string(Header) + "\r\n" + Line("13:30:00", 113, 28, 11) + Line("14:00:00", 1, 1, 1));
    // The receiving system took the file away: a new one holds what came since.
    fs::remove(File("20261211"));
    Export({Rec(2026, 12, 11, 14, 15, 2, 2, 2, 0)});
    EXPECT_EQ(Day(), std::string(Header) + "\r\n" + Line("14:30:00", 2, 2, 2));
}

TEST_F(LsilHalfHourTest, ACountThatIsNoNumberGivesFiveAndKeepsTheFile)
{
    const std::string old = std::string(Header) + "\r\n" + "2026-12-11 13:30:00,16,x7,8" + std::string(13, ',') +
                            "\r\n";
    testutil::writeFile(File("20261211"), old);
    auto copy = Copy({Rec(2026, 12, 11, 13, 15, 13, 11, 3, 0)});
    SetLastExportError("");
    EXPECT_EQ(ExportLsil(*copy, Config, Config.Mode, Settings), ExportFileError);
    EXPECT_NE(LastExportError().find("x7"), std::string::npos) << LastExportError();
    EXPECT_EQ(Day(), old);
    EXPECT_FALSE(fs::exists(Quarters("20261211")));
}

TEST_F(LsilTest, MissingFolderAndBadCountGiveFive)
{
    Settings.Dir = "C:\\NOWHERE\\FFDATA";
    auto copy = Copy({Rec(2026, 12, 11, 10, 0, 1, 0, 0, 1)});
    EXPECT_EQ(ExportLsil(*copy, Config, Config.Mode, Settings), ExportFileError);
    copy->Count = -1;
    Settings.Dir = "C:\\FFDATA\\";
    EXPECT_EQ(ExportLsil(*copy, Config, Config.Mode, Settings), ExportFileError);
    EXPECT_FALSE(fs::exists(Folder()));
}

TEST_F(LsilTest, CcOrCodeThatWouldLeaveTheFolderIsRefused)
{
    const struct {
        const char* Cc;
        const char* Code;
    } cases[] = {
        {"IN", "../../ESCAPED"}, // "IN../../ESCA": two folders up
        {"..", "0000000001"},
        {"I/", "0000000001"},
        {"IN", "00\\..\\0001"},
        {"IN", "00\t01"},
    };
    // Channel 2 is halved: a run that got as far as the counts would carry its odd count.
    auto copy = Copy({Rec(2026, 12, 11, 10, 0, 1, 1, 0, 1)});
    for (const auto& c : cases) {
        Settings.Cc = c.Cc;
        Settings.Code = c.Code;
        SetLastExportError("");
        EXPECT_EQ(ExportLsil(*copy, Config, Config.Mode, Settings), ExportFileError) << c.Cc << c.Code;
        EXPECT_NE(LastExportError().find("not allowed in a file name"), std::string::npos) << LastExportError();
    }
    // Nothing was written, in the folder or beside it.
    for (const auto& entry : fs::recursive_directory_iterator(Dir.path()))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    // The refused runs carried nothing over.
    EXPECT_EQ(LsilCarries(), TChannelCarries{});
}
