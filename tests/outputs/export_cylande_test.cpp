// The CYLANDE writer: records of the table copy reduced to door entries and exits with the
// halved channels' carries, stored into the staging index; wrong dates and file errors as
// blocks of the error file; and the whole road through the relay into the outside file.
#include "clock.h"
#include "countingstate.h"
#include "dropprivileges.h"
#include "export_cylande.h"
#include "index_cylande.h"
#include "testutil.h"
#include "usersettings.h"
#include "ziv_savefile.h"
#include "zivcfg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

struct TRec {
    int Year, Month, Day, Hour, Minute, C1, C2, C3, C4, Flags;
};

std::unique_ptr<TVm4DownloadBuffer> Buffer(std::initializer_list<TRec> Records)
{
    auto b = std::make_unique<TVm4DownloadBuffer>();
    *b = TVm4DownloadBuffer{};
    for (const TRec& r : Records) {
        TVm4CountRecord& x = b->Records[b->Count++];
        x.Year = r.Year;
        x.Month = r.Month;
        x.Day = r.Day;
        x.Hour = r.Hour;
        x.Minute = r.Minute;
        x.Counts[0] = r.C1;
        x.Counts[1] = r.C2;
        x.Counts[2] = r.C3;
        x.Counts[3] = r.C4;
        x.Flags = r.Flags;
    }
    return b;
}

std::string Block(const std::string& Stamp, const std::string& Date, const std::string& Time, int Code)
{
    std::string out = "@" + Stamp + "\r\n";
    for (int n = 1; n <= 4; ++n)
        out += std::to_string(n) + "\t" + Date + "\t" + Time + "\t0\t0\t" + std::to_string(Code) + "\r\n";
    return out;
}

// Channels 1 and 3 halved (Mode bits 12 and 14).
constexpr std::uint32_t HalfOneAndThree = 7u | (1u << 12) | (1u << 14);

class CylandeWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir.path() / "Partage" / "data");
        CountingState().Reset(); // no remainders loaded: the carries start at 0
        ResetCylandeCarries();
        for (int n = 1; n <= ZivMaxDoors; ++n)
            cfg.Door(n).Enabled = false;
        for (int k = 1; k <= ZivMaxColumns; ++k)
            cfg.Column(k) = TZivColumn{};
        // Door 1: channel 1 entries, channel 2 exits. Door 2: channel 3 entries, no exit
        // column. Door 3 (disabled): channel 4.
        cfg.Door(1).Enabled = true;
        cfg.Door(2).Enabled = true;
        cfg.Column(1) = {true, false, 1, 0, ""};
        cfg.Column(2) = {true, true, 1, 0, ""};
        cfg.Column(3) = {true, false, 2, 0, ""};
        cfg.Column(4) = {true, false, 3, 0, ""};
    }
    void TearDown() override
    {
        CountingState().Reset();
        ResetCylandeCarries();
    }
    std::string Staged(const std::string& Name) const
    {
        return testutil::readFile((dir.path() / "Comptage" / "CYLANDE" / Name).string());
    }

    testutil::TempDir dir;
    testutil::ScopedEnv drive{"ZIV_DRIVE_ROOT", dir.str()};
    testutil::ScopedEnv registry{"ZIV_REGISTRY_ROOT", dir.file("registry")};
    testutil::UserSettings user{testutil::DotCommaSettings()};
    ScopedFixedClock clock{EncodeDateTime(2026, 12, 11, 18, 0, 0)};
    TZivConfig cfg;
    const std::string folder = "c:\\Comptage\\CYLANDE";
    std::string outputFile = "COMPTAGE.TXT";
};

} // namespace

TEST_F(CylandeWriter, RecordsGoToTheIndexAndOnThroughTheRelay)
{
    // Worked by hand: channel 1 halved 5,3,1 -> 2 (carry 1), 2 (carry paid), 0 (carry 1);
    // channel 3 halved 3,1,4 -> 1 (carry 1), 1 (carry paid), 2. Door 2 has no exit column, so
    // its exits repeat its entries. The record dated tomorrow is skipped with a code-22
    // block and moves no carry.
    auto b = Buffer({{2026, 12, 11, 10, 0, 5, 4, 3, 9, 0},
                     {2026, 12, 12, 10, 0, 7, 7, 7, 7, 0},
                     {2026, 12, 11, 10, 15, 3, 2, 1, 0, 0},
                     {2026, 12, 11, 10, 45, 1, 6, 4, 1, 0}});
    EXPECT_EQ(ExportCylande(*b, cfg, HalfOneAndThree, folder, outputFile), ExportDone);
    EXPECT_EQ(outputFile, "c:\\Comptage\\CYLANDE\\COMPTAGE.TXT");
    EXPECT_EQ(Staged("index_cylande.txt"), "-\t-\t2026/12/11 10:00:00\t1\t2\t4\t2\t1\t1\r\n"
                                           "-\t-\t2026/12/11 10:15:00\t1\t2\t2\t2\t1\t1\r\n"
                                           "-\t-\t2026/12/11 10:45:00\t1\t0\t6\t2\t2\t2\r\n");
    EXPECT_EQ(Staged("COMPTAGE.ERR"), Block("11/12/2026 18:00:00", "11/12/2026", "18:00", 22));
    EXPECT_EQ(CylandeCarries(), (TChannelCarries{1, 0, 0, 0}));

    ASSERT_TRUE(ExportCylandeIndex(folder, "D:\\Partage\\data\\COMPTAGE.TXT"));
    const std::string target = (dir.path() / "Partage" / "data" / "COMPTAGE.TXT").string();
    EXPECT_EQ(testutil::readFile(target), "11122026;10.00;1;4;6\r\n"
                                          "11122026;10.00;2;2;2\r\n"
                                          "11122026;10.30;1;0;6\r\n"
                                          "11122026;10.30;2;2;2\r\n");

    // The next acquisition (the carries live on): 10:15 again with other counts, and 11:00.
    // 10:15: channel 1 3 with carry 1 -> 2 (carry paid), channel 3 1 -> 0 (carry 1).
    // 11:00: channel 1 2 -> 1, channel 3 2 -> 1 (the carry of 1 stays).
    // The changed 10:15 sends its whole slot again, the sent 10:00 record included.
    auto next = Buffer({{2026, 12, 11, 10, 15, 3, 4, 1, 0, 0}, {2026, 12, 11, 11, 0, 2, 1, 2, 0, 0}});
    EXPECT_EQ(ExportCylande(*next, cfg, HalfOneAndThree, folder, outputFile), ExportDone);
    EXPECT_EQ(Staged("index_cylande.txt"), "*\t-\t2026/12/11 10:00:00\t1\t2\t4\t2\t1\t1\r\n"
                                           "-\t-\t2026/12/11 10:15:00\t1\t2\t4\t2\t0\t0\r\n"
                                           "*\t-\t2026/12/11 10:45:00\t1\t0\t6\t2\t2\t2\r\n"
                                           "-\t-\t2026/12/11 11:00:00\t1\t1\t1\t2\t1\t1\r\n");
    ASSERT_TRUE(ExportCylandeIndex(folder, "D:\\Partage\\data\\COMPTAGE.TXT"));
    EXPECT_EQ(testutil::readFile(target), "11122026;10.00;1;4;6\r\n"
                                          "11122026;10.00;2;2;2\r\n"
                                          "11122026;10.30;1;0;6\r\n"
                                          "11122026;10.30;2;2;2\r\n"
                                          "11122026;10.00;1;4;8\r\n"
                                          "11122026;10.00;2;1;1\r\n"
                                          "11122026;11.00;1;1;1\r\n"
                                          "11122026;11.00;2;1;1\r\n");
}

TEST_F(CylandeWriter, FlaggedRecordIsStoredFlagged)
{
    auto b = Buffer({{2026, 12, 11, 10, 0, 2, 0, 0, 0, 1}});
    EXPECT_EQ(ExportCylande(*b, cfg, 7, folder, outputFile), ExportDone);
    EXPECT_EQ(Staged("index_cylande.txt"), "-\t*\t2026/12/11 10:00:00\t1\t2\t0\t2\t0\t0\r\n");
}

TEST_F(CylandeWriter, AllFourChannelsHalvedRepeatEntriesAsExits)
{
    // Door 1 has an exit column, yet with every channel halved its exits are its entries.
    auto b = Buffer({{2026, 12, 11, 10, 0, 6, 8, 4, 0, 0}});
    EXPECT_EQ(ExportCylande(*b, cfg, ZivDefaultMode, folder, outputFile), ExportDone);
    EXPECT_EQ(Staged("index_cylande.txt"), "-\t-\t2026/12/11 10:00:00\t1\t3\t3\t2\t2\t2\r\n");
}

TEST_F(CylandeWriter, NoEnabledDoorAddsNothing)
{
    cfg.Door(1).Enabled = false;
    cfg.Door(2).Enabled = false;
    auto b = Buffer({{2026, 12, 11, 10, 0, 6, 8, 4, 0, 0}});
    EXPECT_EQ(ExportCylande(*b, cfg, 7, folder, outputFile), ExportDone);
    EXPECT_EQ(Staged("index_cylande.txt"), "");
}

TEST_F(CylandeWriter, EmptyBufferOnlySetsTheOutputFileName)
{
    auto b = Buffer({});
    outputFile = "d:\\elsewhere\\OTHER.TXT";
    EXPECT_EQ(ExportCylande(*b, cfg, 7, folder, outputFile), ExportDone);
    EXPECT_EQ(outputFile, "c:\\Comptage\\CYLANDE\\COMPTAGE.TXT");
    EXPECT_FALSE(fs::exists(dir.path() / "Comptage"));
}

TEST_F(CylandeWriter, WrongTimeStampsAreSkippedWithCode22)
{
    struct Case {
        TRec Record;
        bool Stored;
    };
    const Case cases[] = {
        {{2026, 12, 11, 23, 45, 2, 0, 0, 0, 0}, true}, // today, late in the day
        {{2026, 12, 12, 0, 0, 2, 0, 0, 0, 0}, false},  // tomorrow
        {{2026, 13, 5, 10, 0, 2, 0, 0, 0, 0}, false},  // no month 13
        {{2026, 2, 30, 10, 0, 2, 0, 0, 0, 0}, false},
        {{2026, 12, 10, 24, 0, 2, 0, 0, 0, 0}, false}, // no hour 24
        {{2026, 12, 10, 10, 60, 2, 0, 0, 0, 0}, false},
        {{2026, 12, 10, -1, 0, 2, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir.path() / "Comptage");
        auto b = Buffer({c.Record});
        EXPECT_EQ(ExportCylande(*b, cfg, 7, folder, outputFile), ExportDone);
        EXPECT_EQ(Staged("index_cylande.txt").empty(), !c.Stored) << c.Record.Month << "/" << c.Record.Hour;
        EXPECT_EQ(fs::exists(dir.path() / "Comptage" / "CYLANDE" / "COMPTAGE.ERR"), !c.Stored);
    }
}

TEST_F(CylandeWriter, UnwritableIndexGivesResultFiveAndKeepsTheOldIndex)
{
    auto first = Buffer({{2026, 12, 11, 10, 0, 2, 0, 0, 0, 0}});
    ASSERT_EQ(ExportCylande(*first, cfg, 7, folder, outputFile), ExportDone);
    const fs::path staging = dir.path() / "Comptage" / "CYLANDE";
    const std::string before = Staged("index_cylande.txt");
    // The error file can be appended to; the folder cannot take the new index.
    testutil::writeFile((staging / "COMPTAGE.ERR").string(), "");
    ::chmod((staging / "COMPTAGE.ERR").c_str(), 0666);
    ::chmod(staging.c_str(), 0755);
    for (const fs::path& p : {dir.path(), dir.path() / "Comptage"})
        ::chmod(p.c_str(), 0755);

    const int rc = testutil::RunAsNobody([&] {
        auto b = Buffer({{2026, 12, 11, 10, 15, 4, 0, 0, 0, 0}});
        std::string name;
        return ExportCylande(*b, cfg, 7, folder, name) == ExportFileError ? 0 : 2;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Staged("index_cylande.txt"), before);
    EXPECT_EQ(Staged("COMPTAGE.ERR"), Block("11/12/2026 18:00:00", "11/12/2026", "18:00", 21));
}

TEST_F(CylandeWriter, UnreadableIndexGivesResultFiveAndIsNotOverwritten)
{
    const fs::path staging = dir.path() / "Comptage" / "CYLANDE";
    fs::create_directories(staging);
    testutil::writeFile((staging / "index_cylande.txt").string(), "*\t-\t2026/12/11 09:00:00\t1\t1\t1\r\n");
    ::chmod((staging / "index_cylande.txt").c_str(), 0600);
    for (const fs::path& p : {dir.path(), dir.path() / "Comptage", staging})
        ::chmod(p.c_str(), 0777);
    const int rc = testutil::RunAsNobody([&] {
        auto b = Buffer({{2026, 12, 11, 10, 15, 4, 0, 0, 0, 0}});
        std::string name;
        return ExportCylande(*b, cfg, 7, folder, name) == ExportFileError ? 0 : 2;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Staged("index_cylande.txt"), "*\t-\t2026/12/11 09:00:00\t1\t1\t1\r\n");
    EXPECT_EQ(Staged("COMPTAGE.ERR"), Block("11/12/2026 18:00:00", "11/12/2026", "18:00", 21));
}

TEST_F(CylandeWriter, CarriesStartFromTheLoadedRemainders)
{
    const std::string ini = dir.file("zeph_remainder.ini");
    // 11 December 2026 is day 46367 since 30 December 1899.
    testutil::writeFile(ini, "[General]\r\nDate=46367\r\nNumChannels=64\r\n[Reminders]\r\n"
                             "Channel1=1\r\nChannel3=1\r\n");
    LoadReminders(ini);
    ResetCylandeCarries();
    // 1 on channels 1 and 3, both halved: the seeded carries pay out at once.
    auto b = Buffer({{2026, 12, 11, 10, 0, 1, 0, 1, 0, 0}});
    EXPECT_EQ(ExportCylande(*b, cfg, HalfOneAndThree, folder, outputFile), ExportDone);
    EXPECT_EQ(Staged("index_cylande.txt"), "-\t-\t2026/12/11 10:00:00\t1\t1\t0\t2\t1\t1\r\n");
    EXPECT_EQ(CylandeCarries(), (TChannelCarries{0, 0, 0, 0}));
}
