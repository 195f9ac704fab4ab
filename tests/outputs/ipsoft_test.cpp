// IPSOFT: shop totals per quarter hour in "COMPTAGE.ZIV" and the month files of
// "C:\COMPTAGE\IPSOFT", under a drive root in a temporary folder.
#include "dropprivileges.h"
#include "ipsoft.h"
#include "keyed_file.h"
#include "writer_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace writertest;

namespace {

class IpSoftTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // IpSoftCarries keeps the channel remainders from one ExportIpSoft call to the next.
        // Resetting it here and in TearDown keeps tests from sharing them.
        IpSoftCarries() = TChannelCarries{};
        // Channels 1 and 3 are the entries of doors 1 and 2, channels 2 and 4 their exits;
        // door 2 is disabled (doors play no part), channel 1 is halved.
        Configure(Config, 7u | (1u << 12), {1},
                  {{1, true, false, 1}, {2, true, true, 1}, {3, true, false, 2}, {4, true, true, 2}});
    }
    void TearDown() override { IpSoftCarries() = TChannelCarries{}; }

    // The Windows folder C:\COMPTAGE\IPSOFT lies under the drive root that the ZIV_DRIVE_ROOT
    // variable gives.
    std::string Folder() const { return (Dir.path() / "COMPTAGE" / "IPSOFT").string(); }
    std::string File(const std::string& Name) const { return Folder() + "/" + Name; }

    testutil::TempDir Dir;
    testutil::ScopedEnv Drive{"ZIV_DRIVE_ROOT", Dir.str()};
    // Fixes "now" at 11 December 2026 18:00, so a record dated 12 December lies after today.
    ScopedFixedClock Clock{EncodeDateTime(2026, 12, 11, 18, 0)};
    TZivConfig Config;
};

// The eight "1|" fields that open every IPSOFT line. They take 16 characters, so the line's key
// starts right after them.
constexpr const char* P = "1|1|1|1|1|1|1|1|";

} // namespace

TEST(IpSoftLine, FieldsAsTheFormatGivesThem)
{
    // After the prefix come the date month first, the hhnn time without separator, the entries,
    // the exits and a final 1.
    EXPECT_EQ(FormatIpSoftLine(Rec(2026, 12, 11, 10, 15, 0, 0, 0, 0), 5, 3),
              "1|1|1|1|1|1|1|1|12/11/2026 10:15|1015|5|3|1");
    EXPECT_EQ(FormatIpSoftLine(Rec(2027, 1, 2, 0, 0, 0, 0, 0, 0), 0, 0), "1|1|1|1|1|1|1|1|01/02/2027 00:00|0000|0|0|1");
}

TEST_F(IpSoftTest, GoldenFileWithHalvedChannelCarriesAndAllDoors)
{
    // A record dated after today is written like any other.
    auto copy = Copy({Rec(2026, 12, 11, 10, 0, 3, 2, 4, 1), Rec(2026, 12, 11, 10, 15, 5, 0, 0, 0),
                      Rec(2026, 12, 11, 10, 30, 1, 7, 2, 2), Rec(2026, 12, 12, 10, 45, 0, 0, 0, 0)});
    ExportIpSoft(Config, *copy);

    // Channel 1 halved: 3 -> 1 (carry 1), 5 -> 2 + 1 (carry 0), 1 -> 0 (carry 1).
    const std::string expected = std::string(P) + "12/11/2026 10:00|1000|5|3|1\r\n" + P +
                                 "12/11/2026 10:15|1015|3|0|1\r\n" + P + "12/11/2026 10:30|1030|2|9|1\r\n" + P +
                                 "12/12/2026 10:45|1045|0|0|1\r\n";
    EXPECT_EQ(testutil::readFile(File("COMPTAGE.ZIV")), expected);
    // The month file starts from the same carries, so it holds the same lines.
    EXPECT_EQ(testutil::readFile(File("12.ZIV")), expected);
    // Only channel 1 is halved, so only it is left with a remainder, the 1 from the third record.
    EXPECT_EQ(IpSoftCarries(), (TChannelCarries{1, 0, 0, 0}));
    EXPECT_FALSE(fs::exists(File("COMPTAGE.ERR")));
}

TEST_F(IpSoftTest, MergesWithTheExistingFileAndCarriesSurviveRuns)
{
    fs::create_directories(Folder());
    // The key of an IPSOFT line is its date and time text, characters 16 to 31, as the keyed file
    // tests show.
    testutil::writeFile(File("COMPTAGE.ZIV"), std::string(P) + "12/10/2026 10:00|1000|9|9|1\r\n" + P +
                                                  "12/11/2026 10:15|1015|99|99|1\r\n");
    auto first = Copy({Rec(2026, 12, 11, 10, 0, 1, 0, 0, 0)});
    auto second = Copy({Rec(2026, 12, 11, 10, 15, 1, 0, 0, 0), Rec(2026, 12, 11, 10, 30, 0, 1, 0, 0)});
    ExportIpSoft(Config, *first);  // 1 halved -> 0, carry 1
    ExportIpSoft(Config, *second); // 1 halved + carry -> 1

    // The 12/11 10:15 line is replaced in place. The new 12/11 10:00 key differs from 12/10 10:00,
    // so it is appended, and lines keep their order of arrival rather than being sorted.
    EXPECT_EQ(testutil::readFile(File("COMPTAGE.ZIV")),
              std::string(P) + "12/10/2026 10:00|1000|9|9|1\r\n" + P + "12/11/2026 10:15|1015|1|0|1\r\n" + P +
                  "12/11/2026 10:00|1000|0|0|1\r\n" + P + "12/11/2026 10:30|1030|0|1|1\r\n");
}

TEST_F(IpSoftTest, MonthFilesFromFirstToLastMonth)
{
    // Channel 1 halved: the November record leaves carry 1 for December in every file.
    auto copy = Copy({Rec(2026, 11, 30, 23, 45, 1, 0, 0, 0), Rec(2026, 12, 1, 0, 0, 1, 0, 0, 0),
                      Rec(2026, 12, 2, 0, 0, 2, 0, 0, 0)});
    ExportIpSoft(Config, *copy);
    const std::string nov = std::string(P) + "11/30/2026 23:45|2345|0|0|1\r\n";
    const std::string dec = std::string(P) + "12/01/2026 00:00|0000|1|0|1\r\n" + P + "12/02/2026 00:00|0000|1|0|1\r\n";
    // November 1 halves to 0 with carry 1. Then 1 plus that carry makes 1 on 1 December, and 2
    // halves to 1 on 2 December.
    EXPECT_EQ(testutil::readFile(File("COMPTAGE.ZIV")), nov + dec);
    EXPECT_EQ(testutil::readFile(File("11.ZIV")), nov);
    EXPECT_EQ(testutil::readFile(File("12.ZIV")), dec);
    // Month files are written only for the months from the first record to the last, so October
    // and January get none.
    EXPECT_FALSE(fs::exists(File("10.ZIV")));
    EXPECT_FALSE(fs::exists(File("01.ZIV")));
}

TEST_F(IpSoftTest, DecemberIntoJanuaryWritesAllTwelveMonthFiles)
{
    fs::create_directories(Folder());
    testutil::writeFile(File("06.ZIV"), std::string(P) + "06/01/2026 10:00|1000|4|4|1\r\n");
    auto copy = Copy({Rec(2026, 12, 31, 23, 45, 2, 0, 0, 0), Rec(2027, 1, 1, 0, 0, 4, 0, 0, 0)});
    ExportIpSoft(Config, *copy);
    // 2 halves to 1 in December, and 4 halves to 2 in January. The span crosses the year end, and
    // every month file from 01 to 12 ends up present.
    EXPECT_EQ(testutil::readFile(File("12.ZIV")), std::string(P) + "12/31/2026 23:45|2345|1|0|1\r\n");
    EXPECT_EQ(testutil::readFile(File("01.ZIV")), std::string(P) + "01/01/2027 00:00|0000|2|0|1\r\n");
    for (int m = 2; m <= 11; ++m) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d.ZIV", m);
        ASSERT_TRUE(fs::exists(File(name))) << name;
        if (m != 6) {
            // The months between, which have no records, are created empty. The June file is the
            // exception and is checked below.
            EXPECT_EQ(testutil::readFile(File(name)), "") << name;
        }
    }
    // A month file without new lines keeps its old ones.
    EXPECT_EQ(testutil::readFile(File("06.ZIV")), std::string(P) + "06/01/2026 10:00|1000|4|4|1\r\n");
}

TEST_F(IpSoftTest, EmptyCopyOnlyCreatesTheFolder)
{
    auto copy = Copy({});
    // With no records no file is written; only the folder is created.
    ExportIpSoft(Config, *copy);
    EXPECT_TRUE(fs::is_directory(Folder()));
    EXPECT_TRUE(fs::is_empty(Folder()));
}

TEST_F(IpSoftTest, DamagedMonthNamesNoMonthFile)
{
    // Months 0 and 40000 are out of range.
    auto copy = Copy({Rec(2026, 0, 11, 10, 0, 2, 0, 0, 0), Rec(2026, 40000, 11, 10, 15, 2, 0, 0, 0)});
    ExportIpSoft(Config, *copy);
    EXPECT_TRUE(fs::exists(File("COMPTAGE.ZIV")));
    EXPECT_FALSE(fs::exists(File("00.ZIV")));
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(Folder()))
        files += e.is_regular_file() ? 1 : 0;
    // The out-of-range months give no file of their own, yet all twelve month files are created
    // next to COMPTAGE.ZIV.
    EXPECT_EQ(files, 13u); // COMPTAGE.ZIV and 01.ZIV to 12.ZIV
}

TEST_F(IpSoftTest, ErrorInTheMonthFilesPassesOnAndLeavesTheAllFileSaved)
{
    fs::create_directories(File("12.ZIV")); // a folder where the month file should be
    auto copy = Copy({Rec(2026, 12, 11, 10, 0, 2, 0, 0, 0)});
    // COMPTAGE.ZIV is saved before the month files. The error on 12.ZIV reaches the caller, but
    // the all-months file already holds its new line, with 2 halved to 1.
    EXPECT_THROW(ExportIpSoft(Config, *copy), EKeyedFileError);
    EXPECT_EQ(testutil::readFile(File("COMPTAGE.ZIV")), std::string(P) + "12/11/2026 10:00|1000|1|0|1\r\n");
}

TEST_F(IpSoftTest, UnwritableFolderRaisesAndKeepsTheFile)
{
    fs::create_directories(Folder());
    const std::string old = std::string(P) + "12/10/2026 10:00|1000|9|9|1\r\n";
    testutil::writeFile(File("COMPTAGE.ZIV"), old);
    // Leaves the temporary tree unwritable for other users, so nobody cannot replace COMPTAGE.ZIV.
    ReadOnlyForOthers(Dir.path());
    auto copy = Copy({Rec(2026, 12, 11, 10, 0, 2, 0, 0, 0)});
    const int rc = testutil::RunAsNobody([&] {
        try {
            ExportIpSoft(Config, *copy);
            // 2 marks a run that ended without the expected EKeyedFileError.
            return 2;
        } catch (const EKeyedFileError&) {
            return 0;
        }
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(testutil::readFile(File("COMPTAGE.ZIV")), old);
}

TEST_F(IpSoftTest, BadRecordCountIsRefused)
{
    auto copy = Copy({});
    // A record count beyond Vm4MaxRecords is rejected with std::out_of_range before any file is
    // written.
    copy->Count = Vm4MaxRecords + 1;
    EXPECT_THROW(ExportIpSoft(Config, *copy), std::out_of_range);
    EXPECT_FALSE(fs::exists(File("COMPTAGE.ZIV")));
}
