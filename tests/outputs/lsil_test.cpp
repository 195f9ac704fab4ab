// LSIL: half-hour totals per door in a daily comma-separated file named after the export day.
#include "dropprivileges.h"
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
    }
    void TearDown() override { LsilCarries() = TChannelCarries{}; }

    std::string Folder() const { return (Dir.path() / "FFDATA").string(); }
    std::string File(const std::string& Day) const
    {
        return Folder() + "/IN0000000001.0000000000000000." + Day + ".traffic.csv";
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

TEST(LsilMerge, NeighbouringRecordsOfOneHalfHourMerge)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 18, 0));
    auto copy = Copy({Rec(2026, 12, 11, 10, 0, 1, 2, 3, 4), Rec(2026, 12, 11, 10, 15, 10, 20, 30, 40),
                      Rec(2026, 12, 11, 10, 30, 5, 0, 0, 0), Rec(2026, 12, 12, 10, 45, 9, 9, 9, 9), // tomorrow
                      Rec(2026, 13, 11, 10, 45, 9, 9, 9, 9),                                         // month 13
                      Rec(2026, 12, 11, 10, 45, 1, 1, 1, 1), Rec(2026, 12, 11, 10, 15, 7, 0, 0, 0)});
    auto merged = std::make_unique<TVm4DownloadBuffer>();
    merged->Count = 99;
    MergeHalfHours(*copy, *merged);
    ASSERT_EQ(merged->Count, 3);
    const TVm4CountRecord& a = merged->Records[0];
    EXPECT_EQ(a.Hour, 10);
    EXPECT_EQ(a.Minute, 0);
    EXPECT_EQ((std::vector<int>(a.Counts, a.Counts + 4)), (std::vector<int>{11, 22, 33, 44}));
    const TVm4CountRecord& b = merged->Records[1];
    EXPECT_EQ(b.Minute, 30);
    EXPECT_EQ((std::vector<int>(b.Counts, b.Counts + 4)), (std::vector<int>{6, 1, 1, 1}));
    // The half hour that comes back later is a record of its own.
    const TVm4CountRecord& c = merged->Records[2];
    EXPECT_EQ(c.Minute, 0);
    EXPECT_EQ(c.Counts[0], 7);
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
    // The record of tomorrow is left out without a message.
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1);
}

TEST_F(LsilTest, MergesWithTheDaysFileAndKeepsItsHeaderFirst)
{
    fs::create_directories(Folder());
    testutil::writeFile(File("20261211"), "2026-12-11 08:30:00,5,,5" + Rest + "\r\n" + Header + "\r\n" +
                                              "2026-12-11 10:30:00,1,,99" + Rest + "\r\n");
    // The key is the first 22 characters: the end of the half hour and what follows.
    auto copy = Copy({Rec(2026, 12, 11, 10, 0, 1, 0, 0, 1), Rec(2026, 12, 11, 11, 0, 1, 0, 0, 0)});
    EXPECT_EQ(ExportLsil(*copy, Config, Config.Mode, Settings), ExportDone);
    EXPECT_EQ(testutil::readFile(File("20261211")), std::string(Header) + "\r\n" +
                                                        "2026-12-11 08:30:00,5,,5" + Rest + "\r\n" +
                                                        "2026-12-11 10:30:00,1,,1" + Rest + "\r\n" +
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
