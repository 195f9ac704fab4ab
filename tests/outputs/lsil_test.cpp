// LSIL: half-hour totals per door in a daily comma-separated file named after the export day.
#include "dropprivileges.h"
#include "export_run.h"
#include "keyed_file.h"
#include "lsil.h"
#include "writer_fixtures.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

TEST_F(LsilHalfHourTest, WithoutTheDaysCountsALineChangedOrTakenAwayKeepsTheQuartersRecorded)
{
    // No data folder to rebuild from: what the record knew of the half hour still stands.
    Export({Rec(2026, 12, 11, 13, 0, 16, 17, 8, 0), Rec(2026, 12, 11, 14, 0, 1, 1, 1, 0)});
    testutil::writeFile(File("20261211"), std::string(Header) + "\r\n" + Line("13:30:00", 100, 17, 8) +
                                              Line("14:30:00", 1, 1, 1));
    Export({Rec(2026, 12, 11, 13, 15, 13, 11, 3, 0)});
    EXPECT_EQ(Day(), std::string(Header) + "\r\n" + Line("13:30:00", 29, 28, 11) + Line("14:30:00", 1, 1, 1));
    // The receiving system took the file away: the new one's line holds the whole half hour.
    fs::remove(File("20261211"));
    Export({Rec(2026, 12, 11, 14, 15, 2, 2, 2, 0)});
    EXPECT_EQ(Day(), std::string(Header) + "\r\n" + Line("14:30:00", 3, 3, 3));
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

namespace {

// A day of two read-outs: door 1 takes channel 1's entries and channel 2's halved exits, door 3
// channel 4; the day file is saved in the data folder as the saving writes it (halved
// channel 2 holds its halved counts). 10:00 gives door 1 16 + 13 and 10:15 13 + 15: the
// half hour to 10:30 holds 57, door 3 1 + 2.
class LsilRecordTest : public LsilTest {
protected:
    void SetUp() override
    {
        LsilTest::SetUp();
        fs::create_directories(Folder());
        fs::create_directories(Dir.path() / "Counts");
        Settings.DayFolder = "C:\\Counts";
        Settings.Log = [this](const std::string& Line) { Said.push_back(Line); };
    }
    // The day file as the saving leaves it after the read-outs so far.
    void SaveDay(std::initializer_list<Slot> Slots)
    {
        testutil::writeFile((Dir.path() / "Counts" / "261211.ziv").string(),
                            DayFileText(Config, EncodeDate(2026, 12, 11), Slots));
    }
    // The read-outs of 10:00 and 10:15, each saved before it is exported.
    void ExportBoth()
    {
        SaveDay({{10, 0, {16, 13, 5, 1}}});
        ASSERT_EQ(Export({Q1000()}), ExportDone) << LastExportError();
        SaveDay({{10, 0, {16, 13, 5, 1}}, {10, 15, {13, 15, 5, 2}}});
        ASSERT_EQ(Export({Q1015()}), ExportDone) << LastExportError();
        ASSERT_EQ(Lsil(), Expected57());
    }
    TVm4CountRecord Q1000() const { return Rec(2026, 12, 11, 10, 0, 16, 26, 5, 1); }
    TVm4CountRecord Q1015() const { return Rec(2026, 12, 11, 10, 15, 13, 30, 5, 2); }
    int Export(std::initializer_list<TVm4CountRecord> Records)
    {
        auto copy = Copy(Records);
        return ExportLsil(*copy, Config, Config.Mode, Settings);
    }
    std::string Lsil() const { return testutil::readFile(File("20261211")); }
    static std::string Line(const std::string& Time, int D1, int D3)
    {
        return "2026-12-11 " + Time + "," + std::to_string(D1) + ",," + std::to_string(D3) + Rest + "\r\n";
    }
    std::string Expected57() const { return std::string(Header) + "\r\n" + Line("10:30:00", 57, 3); }
    std::string Record() const { return testutil::readFile(Quarters("20261211")); }
    std::string SaidAll() const
    {
        std::string all;
        for (const std::string& l : Said)
            all += l + "\n";
        return all;
    }

    std::vector<std::string> Said;
};

} // namespace

TEST_F(LsilRecordTest, AQuarterHandedOutAgainCountsOnceHoweverTheRecordFares)
{
    struct Case {
        const char* Name;
        std::function<void()> Harm;
        const char* Why;
    } cases[] = {
        {"removed", [this] { fs::remove(Quarters("20261211")); },
         "the record of quarters is missing"},
        {"cut short",
         [this] {
             const std::string r = Record();
             testutil::writeFile(Quarters("20261211"), r.substr(0, r.size() - 12));
         },
         "its line in the record of quarters is damaged"},
        {"emptied", [this] { testutil::writeFile(Quarters("20261211"), ""); },
         "the record of quarters does not hold its line"},
        {"NUL bytes",
         [this] {
             std::string r = Record();
             r.replace(r.size() - 8, 4, std::string(4, '\0'));
             testutil::writeFile(Quarters("20261211"), r);
         },
         "the record of quarters is damaged: it holds NUL bytes"},
        {"a value at the edge of the range",
         [this] {
             std::string r = Record();
             const std::size_t at = r.find("10:00=29 ");
             ASSERT_NE(at, std::string::npos) << r;
             r.replace(at, 8, "10:00=-9223372036854775808");
             testutil::writeFile(Quarters("20261211"), r);
         },
         "its line in the record of quarters is damaged"},
        {"no text of the writer's", [this] { testutil::writeFile(Quarters("20261211"), "garbage\r\n\t=\r\n"); },
         "the record of quarters does not hold its line"},
        {"the line edited by the receiving system (57 to 50)",
         [this] {
             testutil::writeFile(File("20261211"), std::string(Header) + "\r\n" + Line("10:30:00", 50, 3));
         },
         "its line was changed since it was written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(File("20261211"));
        fs::remove(Quarters("20261211"));
        LsilCarries() = TChannelCarries{};
        Said.clear();
        ExportBoth();
        EXPECT_TRUE(Said.empty()) << SaidAll();
        c.Harm();

        // 10:15 handed out again: the half hour comes from the day's counts, 10:15 from the
        // read-out; the log names the half hour and why.
        EXPECT_EQ(Export({Q1015()}), ExportDone) << LastExportError();
        EXPECT_EQ(Lsil(), Expected57());
        ASSERT_EQ(Said.size(), 1u);
        EXPECT_NE(Said[0].find("2026-12-11 10:30:00"), std::string::npos) << Said[0];
        EXPECT_NE(Said[0].find("C:\\Counts\\261211.ziv"), std::string::npos) << Said[0];
        EXPECT_NE(Said[0].find(c.Why), std::string::npos) << Said[0];
        // The record is whole again: once more, nothing to rebuild and still 57.
        Said.clear();
        EXPECT_EQ(Export({Q1015(), Q1000()}), ExportDone);
        EXPECT_EQ(Lsil(), Expected57());
        EXPECT_TRUE(Said.empty()) << SaidAll();
    }
}

TEST_F(LsilRecordTest, ARecordThisAccountCannotReadIsRebuiltFromTheDaysCounts)
{
    ExportBoth();
    ReadOnlyForOthers(Dir.path());
    ::chmod(Folder().c_str(), 0777);
    ::chmod(fs::path(Quarters("20261211")).parent_path().c_str(), 0777);
    ::chmod(File("20261211").c_str(), 0666);
    ::chmod(Quarters("20261211").c_str(), 0200); // written by another account, kept from this one
    const int rc = testutil::RunAsNobody([&] {
        const int result = Export({Q1015()});
        if (result != ExportDone)
            return 10 + result;
        // Said once, as a sentence: never two full stops after the system's own.
        return (Lsil() == Expected57() ? 0 : 1) +
               (SaidAll().find("the record of quarters cannot be read") != std::string::npos ? 0 : 2) +
               (SaidAll().find("..") == std::string::npos ? 0 : 4);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Lsil(), Expected57());
}

TEST_F(LsilRecordTest, ARecordThatCannotBeKeptLeavesTheFileAsItWasAndFailsTheWriter)
{
    SaveDay({{10, 0, {16, 13, 5, 1}}});
    ASSERT_EQ(Export({Q1000()}), ExportDone);
    SaveDay({{10, 0, {16, 13, 5, 1}}, {10, 15, {13, 15, 5, 2}}});
    const std::string lsil = Lsil();
    const std::string record = Record();
    ReadOnlyForOthers(Dir.path());
    ::chmod(Folder().c_str(), 0777);
    ::chmod(File("20261211").c_str(), 0666);
    // The writer's own folder is not this account's to write.
    const int rc = testutil::RunAsNobody([&] {
        SetLastExportError("");
        const int result = Export({Q1015()});
        return result == ExportFileError && LastExportError().find(".quarters") != std::string::npos &&
                       LastExportError().find("The LSIL file was left as it was.") != std::string::npos
                   ? 0
                   : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Lsil(), lsil);
    EXPECT_EQ(Record(), record);
    // Its rights back, 10:00 handed out again: the quarter whose export failed comes from
    // the day's counts, and 10:00 counts once.
    ASSERT_EQ(Export({Q1000()}), ExportDone);
    EXPECT_EQ(Lsil(), Expected57());
    ASSERT_EQ(Said.size(), 1u);
    EXPECT_NE(Said[0].find("the record of quarters lacks quarters the day holds"), std::string::npos) << Said[0];
    Said.clear();
    ASSERT_EQ(Export({Q1015()}), ExportDone);
    EXPECT_EQ(Lsil(), Expected57());
    EXPECT_TRUE(Said.empty()) << SaidAll();
}

TEST_F(LsilRecordTest, AFileThatCannotBeWrittenPutsTheRecordBack)
{
    SaveDay({{10, 0, {16, 13, 5, 1}}});
    ASSERT_EQ(Export({Q1000()}), ExportDone);
    SaveDay({{10, 0, {16, 13, 5, 1}}, {10, 15, {13, 15, 5, 2}}});
    const std::string lsil = Lsil();
    const std::string record = Record();
    ReadOnlyForOthers(Dir.path());
    ::chmod(fs::path(Quarters("20261211")).parent_path().c_str(), 0777);
    ::chmod(Quarters("20261211").c_str(), 0666);
    // The receiving system's folder is not this account's to write.
    const int rc = testutil::RunAsNobody([&] { return Export({Q1015()}); });
    EXPECT_EQ(rc, ExportFileError);
    EXPECT_EQ(Lsil(), lsil);
    EXPECT_EQ(Record(), record);
    ASSERT_EQ(Export({Q1015()}), ExportDone);
    EXPECT_EQ(Lsil(), Expected57());
    EXPECT_TRUE(Said.empty()) << SaidAll();
}

TEST_F(LsilRecordTest, AHalfHourAcrossMidnightHoldsItsWholeCountInTheNextDaysFileToo)
{
    SaveDay({{23, 30, {4, 6, 0, 1}}});
    ScopedFixedClock evening(EncodeDateTime(2026, 12, 11, 23, 40));
    ASSERT_EQ(Export({Rec(2026, 12, 11, 23, 30, 4, 12, 0, 1)}), ExportDone);
    EXPECT_EQ(Lsil(), std::string(Header) + "\r\n" + "2026-12-12 00:00:00,10,,1" + Rest + "\r\n");
    SaveDay({{23, 30, {4, 6, 0, 1}}, {23, 45, {2, 2, 0, 0}}});
    ScopedFixedClock night(EncodeDateTime(2026, 12, 12, 0, 5));
    ASSERT_EQ(Export({Rec(2026, 12, 11, 23, 45, 2, 4, 0, 0)}), ExportDone);
    // The file of the export date; the earlier file keeps what it had.
    EXPECT_EQ(testutil::readFile(File("20261212")),
              std::string(Header) + "\r\n" + "2026-12-12 00:00:00,14,,1" + Rest + "\r\n");
    EXPECT_EQ(Lsil(), std::string(Header) + "\r\n" + "2026-12-12 00:00:00,10,,1" + Rest + "\r\n");
    ASSERT_EQ(Said.size(), 1u);
    EXPECT_NE(Said[0].find("2026-12-12 00:00:00"), std::string::npos) << Said[0];
}

TEST_F(LsilRecordTest, WithoutADayFileTheLineAsItStandsIsAddedToAndSaidSo)
{
    // Another program's line, a negative count among it.
    testutil::writeFile(File("20261211"), std::string(Header) + "\r\n" + "2026-12-11 10:30:00,-5,,0" + Rest + "\r\n");
    ASSERT_EQ(Export({Q1015()}), ExportDone);
    EXPECT_EQ(Lsil(), std::string(Header) + "\r\n" + Line("10:30:00", 23, 2));
    ASSERT_EQ(Said.size(), 1u);
    EXPECT_NE(Said[0].find("there is no such file"), std::string::npos) << Said[0];
    EXPECT_NE(Said[0].find("the line as it stood"), std::string::npos) << Said[0];
    // The same copy again: the negative count stays what it was, not 0.
    Said.clear();
    ASSERT_EQ(Export({Q1015()}), ExportDone);
    EXPECT_EQ(Lsil(), std::string(Header) + "\r\n" + Line("10:30:00", 23, 2));
    EXPECT_TRUE(Said.empty()) << SaidAll();
}

// The record of quarters removed and the day file no longer what was saved: neither can tell
// what the half hour's line holds, so it stays as it stands (57, what the receiving system
// has) and the log names the day file's damage. Once the day file holds again, it rebuilds.
TEST_F(LsilRecordTest, ADayFileThatDoesNotHoldNeverTakesBackWhatWasDelivered)
{
    const std::string dayFile = (Dir.path() / "Counts" / "261211.ziv").string();
    // The day file's line of 10:00 as the saving wrote it.
    const auto line1000 = [&] {
        const std::string text = testutil::readFile(dayFile);
        const std::size_t at = text.find("\t10:00\t");
        EXPECT_NE(at, std::string::npos) << text;
        const std::size_t from = text.rfind('\n', at) + 1;
        return std::make_pair(from, text.find('\n', at) + 1 - from);
    };
    const auto edit = [&](const std::function<std::string(std::string)>& Change) {
        const auto [from, size] = line1000();
        std::string text = testutil::readFile(dayFile);
        text.replace(from, size, Change(text.substr(from, size)));
        testutil::writeFile(dayFile, text);
    };
    const auto firstCount = [](std::string Line, const std::string& To) {
        const std::size_t at = Line.find("16");
        EXPECT_NE(at, std::string::npos) << Line;
        return Line.replace(at, 2, To);
    };
    struct Case {
        const char* Name;
        std::function<void()> Harm;
        const char* Why;
    } cases[] = {
        {"its 10:00 line deleted", [&] { edit([](std::string) { return std::string(); }); },
         "its signature does not hold"},
        {"its 10:00 line filled with NUL bytes",
         [&] { edit([](std::string Line) { return std::string(Line.size(), '\0'); }); }, "it holds NUL bytes"},
        {"its count of 10:00 made unreadable", [&] { edit([&](std::string Line) { return firstCount(Line, "1x"); }); },
         "its signature does not hold"},
        {"edited after the line was written (16 to 99)",
         [&] { edit([&](std::string Line) { return firstCount(Line, "99"); }); }, "its signature does not hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(File("20261211"));
        fs::remove(Quarters("20261211"));
        LsilCarries() = TChannelCarries{};
        Said.clear();
        ExportBoth();
        c.Harm();
        fs::remove(Quarters("20261211"));

        // 10:15 handed out again.
        ASSERT_EQ(Export({Q1015()}), ExportDone) << LastExportError();
        EXPECT_EQ(Lsil(), Expected57());
        ASSERT_EQ(Said.size(), 1u) << SaidAll();
        for (const char* part : {"2026-12-11 10:30:00", "left as they stand", "the record of quarters is missing",
                                 "C:\\Counts\\261211.ziv", c.Why})
            EXPECT_NE(Said[0].find(part), std::string::npos) << part << "\n" << Said[0];
        EXPECT_EQ(Said[0].find(".."), std::string::npos) << Said[0];

        // The day file saved again as it was: the half hour is rebuilt from it, still 57.
        Said.clear();
        SaveDay({{10, 0, {16, 13, 5, 1}}, {10, 15, {13, 15, 5, 2}}});
        ASSERT_EQ(Export({Q1015()}), ExportDone) << LastExportError();
        EXPECT_EQ(Lsil(), Expected57());
        ASSERT_EQ(Said.size(), 1u) << SaidAll();
        EXPECT_NE(Said[0].find("were rebuilt from the day's counts"), std::string::npos) << Said[0];
    }
}

// An LSIL file whose lines are lost to NUL bytes and whose record of quarters is gone: the day
// file, which holds, gives back the half hours the file delivered, not only those of the
// read-out, and the log says so.
TEST_F(LsilRecordTest, AFileSetAsideWithoutItsRecordGetsItsHalfHoursBackFromTheDaysCounts)
{
    ExportBoth();
    SaveDay({{10, 0, {16, 13, 5, 1}}, {10, 15, {13, 15, 5, 2}}, {11, 0, {4, 0, 0, 0}}});
    ASSERT_EQ(Export({Rec(2026, 12, 11, 11, 0, 4, 0, 0, 0)}), ExportDone) << LastExportError();
    const std::string whole = Lsil();
    ASSERT_EQ(whole, Expected57() + "2026-12-11 11:30:00,4,,0" + Rest + "\r\n");
    // Everything after the header NUL bytes, the record removed.
    const std::size_t body = std::string(Header).size() + 2;
    testutil::writeFile(File("20261211"), whole.substr(0, body) + std::string(whole.size() - body, '\0'));
    fs::remove(Quarters("20261211"));
    Said.clear();

    SaveDay({{10, 0, {16, 13, 5, 1}}, {10, 15, {13, 15, 5, 2}}, {11, 0, {4, 0, 0, 0}}, {11, 15, {1, 0, 0, 0}}});
    ASSERT_EQ(Export({Rec(2026, 12, 11, 11, 15, 1, 0, 0, 0)}), ExportDone) << LastExportError();
    EXPECT_EQ(Lsil(), Expected57() + "2026-12-11 11:30:00,5,,0" + Rest + "\r\n");
    const std::string said = SaidAll();
    for (const char* part : {"set aside as", "2026-12-11 10:30:00", "rebuilt from the day's counts in C:\\Counts\\261211.ziv"})
        EXPECT_NE(said.find(part), std::string::npos) << part << "\n" << said;
    // The read after it: the record now knows the half hours, the file stays.
    Said.clear();
    ASSERT_EQ(Export({Rec(2026, 12, 11, 11, 15, 1, 0, 0, 0)}), ExportDone) << LastExportError();
    EXPECT_EQ(Lsil(), Expected57() + "2026-12-11 11:30:00,5,,0" + Rest + "\r\n");
    EXPECT_TRUE(Said.empty()) << SaidAll();
}

// The record knows the half hour but its line was changed by another program, and the day
// file does not hold: the record still tells what was delivered, so the line is its quarters
// with this read-out's, as without a day file; the quarter handed out for the first time is
// not dropped.
TEST_F(LsilRecordTest, ALineChangedWithADamagedDayFileTakesTheQuartersRecorded)
{
    SaveDay({{10, 0, {16, 13, 5, 1}}});
    ASSERT_EQ(Export({Q1000()}), ExportDone) << LastExportError();
    ASSERT_EQ(Lsil(), std::string(Header) + "\r\n" + Line("10:30:00", 29, 1));
    testutil::writeFile(File("20261211"), std::string(Header) + "\r\n" + Line("10:30:00", 30, 1));
    SaveDay({{10, 0, {16, 13, 5, 1}}, {10, 15, {13, 15, 5, 2}}});
    std::string day = testutil::readFile((Dir.path() / "Counts" / "261211.ziv").string());
    day.replace(day.find("\t10:00\t"), 7, std::string(7, '\0'));
    testutil::writeFile((Dir.path() / "Counts" / "261211.ziv").string(), day);

    ASSERT_EQ(Export({Q1015()}), ExportDone) << LastExportError();
    EXPECT_EQ(Lsil(), Expected57());
    ASSERT_EQ(Said.size(), 1u) << SaidAll();
    for (const char* part : {"its line was changed since it was written", "it holds NUL bytes", "the quarters recorded"})
        EXPECT_NE(Said[0].find(part), std::string::npos) << part << "\n" << Said[0];
}

// An LSIL file the writer cannot read is set aside under a name that says so and rebuilt from
// its lines that can be read, the record of quarters and the day's counts; the later reads of
// the day reach a file again.
TEST_F(LsilRecordTest, AnLsilFileItCannotReadIsSetAsideAndRebuilt)
{
    const std::string line1130 = "2026-12-11 11:30:00,4,,0" + Rest;
    struct Case {
        const char* Name;
        std::function<std::string(const std::string&)> Damage;
        const char* Why;
    } cases[] = {
        {"NUL bytes where its lines were",
         [](const std::string& Text) { return Text.substr(0, Text.size() - 20) + std::string(20, '\0'); },
         "it holds NUL bytes"},
        {"a count that is no number",
         [](const std::string& Text) {
             std::string t = Text;
             t.replace(t.find(",57,"), 4, ",x7,");
             return t;
         },
         "cannot be read"},
        {"a line cut short", [](const std::string& Text) { return Text + "2026-12-11 11:0"; }, "cannot be read"},
        {"cut short in its header", [](const std::string& Text) { return Text.substr(0, 16); },
         "its line \"DateTime,01,02,0\" cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const auto& e : fs::directory_iterator(Folder()))
            fs::remove(e.path());
        fs::remove(Quarters("20261211"));
        LsilCarries() = TChannelCarries{};
        ExportBoth();
        // Another half hour written, then the file damaged.
        SaveDay({{10, 0, {16, 13, 5, 1}}, {10, 15, {13, 15, 5, 2}}, {11, 0, {4, 0, 0, 0}}});
        ASSERT_EQ(Export({Rec(2026, 12, 11, 11, 0, 4, 0, 0, 0)}), ExportDone);
        const std::string whole = Lsil();
        ASSERT_EQ(whole, Expected57() + line1130 + "\r\n");
        const std::string damaged = c.Damage(whole);
        testutil::writeFile(File("20261211"), damaged);
        Said.clear();

        // The next read: the file is whole again, the damaged one kept beside it. The day file
        // holds a quarter another program saved that LSIL never wrote: the record, which lists
        // the half hours written, keeps it out.
        SaveDay({{9, 0, {2, 0, 0, 0}},
                 {10, 0, {16, 13, 5, 1}},
                 {10, 15, {13, 15, 5, 2}},
                 {11, 0, {4, 0, 0, 0}},
                 {11, 15, {1, 0, 0, 0}}});
        ASSERT_EQ(Export({Rec(2026, 12, 11, 11, 15, 1, 0, 0, 0)}), ExportDone) << LastExportError();
        EXPECT_EQ(Lsil(), Expected57() + "2026-12-11 11:30:00,5,,0" + Rest + "\r\n");
        std::vector<std::string> aside;
        for (const auto& e : fs::directory_iterator(Folder()))
            if (e.path().filename().string().find(".traffic.csv.damaged-") != std::string::npos)
                aside.push_back(e.path().string());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(testutil::readFile(aside[0]), damaged);
        EXPECT_EQ(fs::path(aside[0]).filename().string(),
                  "IN0000000001.0000000000000000.20261211.traffic.csv.damaged-20261211180000");
        ASSERT_FALSE(Said.empty());
        EXPECT_NE(Said[0].find("cannot be read"), std::string::npos) << Said[0];
        EXPECT_NE(Said[0].find(c.Why), std::string::npos) << Said[0];
        EXPECT_NE(Said[0].find("set aside as " + fs::path(aside[0]).filename().string()), std::string::npos)
            << Said[0];
        // And the read after it.
        Said.clear();
        ASSERT_EQ(Export({Rec(2026, 12, 11, 11, 15, 1, 0, 0, 0)}), ExportDone) << LastExportError();
        EXPECT_EQ(Lsil(), Expected57() + "2026-12-11 11:30:00,5,,0" + Rest + "\r\n");
        EXPECT_TRUE(Said.empty()) << SaidAll();
    }
}

namespace {

// LSIL's folders as the dispatch makes an outside system's folder, no rights granted: the
// suite's group's and open to it (set-group-id, group-writable), no access list; the read-outs
// run as accounts 1001 and 1002 of that group, each with its umask.
class LsilAccountsTest : public LsilRecordTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as other accounts";
        LsilRecordTest::SetUp();
        ::chmod(Dir.str().c_str(), 0755);
        for (const fs::path& d : {fs::path(Folder()), Dir.path() / "Counts", Dir.path() / "Comptage",
                                  Dir.path() / "Comptage" / "LSIL"}) {
            ASSERT_EQ(::chown(d.c_str(), 0, SuiteGroup), 0);
            ASSERT_EQ(::chmod(d.c_str(), 02775), 0);
        }
    }
    // A read-out as Uid with Mask; its result.
    int ExportAs(uid_t Uid, mode_t Mask, const TVm4CountRecord& Record)
    {
        return testutil::RunAsAccount(Uid, Uid, {SuiteGroup}, [&] {
            ::umask(Mask);
            const int rc = Export({Record});
            if (rc != ExportDone)
                std::fprintf(stderr, "%u: %s\n", static_cast<unsigned>(Uid), LastExportError().c_str());
            return rc;
        });
    }
    // The LSIL file's last bytes overwritten with NUL bytes, where it stands (its owner kept).
    std::string DamageInPlace()
    {
        std::string text = Lsil();
        text.replace(text.size() - 10, 10, std::string(10, '\0'));
        const int fd = ::open(File("20261211").c_str(), O_WRONLY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        ::close(fd);
        return text;
    }

    static constexpr gid_t SuiteGroup = 3000;
    static constexpr uid_t AccountA = 1001;
    static constexpr uid_t AccountB = 1002;
};

} // namespace

// Account A's file, which B may replace but not link (0644), damaged: B sets it aside and
// rebuilds it; damaged again within the same second, A sets B's aside under another name.
// Neither set-aside is lost, the half hours stay as delivered, and nothing is writable by
// others.
TEST_F(LsilAccountsTest, AnotherAccountsDamagedFileIsSetAsideAndRebuiltTwiceInOneSecond)
{
    const std::string line1100 = "2026-12-11 11:00:00,1,,0" + Rest + "\r\n";
    SaveDay({{10, 0, {16, 13, 5, 1}}});
    ASSERT_EQ(ExportAs(AccountA, 022, Q1000()), ExportDone);
    SaveDay({{10, 0, {16, 13, 5, 1}}, {10, 15, {13, 15, 5, 2}}});
    ASSERT_EQ(ExportAs(AccountA, 022, Q1015()), ExportDone);
    ASSERT_EQ(Lsil(), Expected57());
    const std::string first = DamageInPlace();

    SaveDay({{10, 0, {16, 13, 5, 1}}, {10, 15, {13, 15, 5, 2}}, {10, 30, {1, 0, 0, 0}}});
    const TVm4CountRecord q1030 = Rec(2026, 12, 11, 10, 30, 1, 0, 0, 0);
    ASSERT_EQ(ExportAs(AccountB, 022, q1030), ExportDone);
    EXPECT_EQ(Lsil(), Expected57() + line1100);
    const std::string aside = File("20261211") + ".damaged-20261211180000";
    EXPECT_EQ(testutil::readFile(aside), first);

    const std::string second = DamageInPlace();
    ASSERT_EQ(ExportAs(AccountA, 077, q1030), ExportDone);
    EXPECT_EQ(Lsil(), Expected57() + line1100);
    EXPECT_EQ(testutil::readFile(aside), first);
    EXPECT_EQ(testutil::readFile(aside + "-2"), second);
    for (const std::string& f : {File("20261211"), aside, aside + "-2", Quarters("20261211")}) {
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << f;
        EXPECT_EQ(st.st_gid, SuiteGroup) << f;
    }
}
