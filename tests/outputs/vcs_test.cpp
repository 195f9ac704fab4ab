// The VCS output: staging lines per door and quarter hour, halved doors, power breakdowns,
// skipped records, the relay index and the relay into the outside system's folder.
//
// The expected files were worked out by hand from the records of each test.
#include "clock.h"
#include "dropprivileges.h"
#include "export_vcs.h"
#include "index_file.h"
#include "testutil.h"
#include "zivcfg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Channel 2 halved (Mode bit 13). Door 1: channel 1 in, channel 3 out; door 2: channel 2 in
// (its only channel, halved); door 3, disabled: channel 4.
TZivConfig VcsConfig()
{
    TZivConfig cfg;
    cfg.SetDeviceType("VM4");
    cfg.Mode = 7u | (1u << 13);
    for (int n = 1; n <= ZivMaxDoors; ++n)
        cfg.Door(n).Enabled = false;
    for (int k = 1; k <= ZivMaxColumns; ++k)
        cfg.Column(k) = TZivColumn{};
    cfg.Door(1).Enabled = true;
    cfg.Door(2).Enabled = true;
    cfg.Column(1) = {true, false, 1, 0, ""};
    cfg.Column(2) = {true, false, 2, 0, ""};
    cfg.Column(3) = {true, true, 1, 0, ""};
    cfg.Column(4) = {true, false, 3, 0, ""};
    return cfg;
}

TVm4CountRecord Rec(int Year, int Month, int Day, int Hour, int Minute, std::array<int, 4> C, int Flags = 0)
{
    return TVm4CountRecord{Minute, Hour, Day, Month, Year, {C[0], C[1], C[2], C[3]}, Flags};
}

std::unique_ptr<TVm4DownloadBuffer> Buffer(std::initializer_list<TVm4CountRecord> Records)
{
    auto b = std::make_unique<TVm4DownloadBuffer>();
    for (const TVm4CountRecord& r : Records)
        b->Records[b->Count++] = r;
    return b;
}

FormatSettings RelayFormat()
{
    FormatSettings fs;
    fs.DecimalSeparator = '.';
    fs.DateSeparator = '/';
    fs.TimeSeparator = ':';
    fs.ShortDateFormat = "dd/mm/yyyy";
    fs.ShortTimeFormat = "hh:nn";
    fs.LongTimeFormat = "hh:nn:ss";
    return fs;
}

class Vcs : public ::testing::Test {
protected:
    void SetUp() override { VcsCarries() = {}; }
    std::string Read(const std::string& Rel) const { return testutil::readFile((dir.path() / Rel).string()); }

    testutil::TempDir dir;
    ScopedFixedClock clock{EncodeDateTime(2026, 12, 11, 18, 0)};
    const std::string staging = dir.file("VCS");
};

} // namespace

TEST_F(Vcs, StagingLinesPerEnabledDoorAndQuarterHour)
{
    fs::create_directory(staging);
    auto b = Buffer({
        Rec(2026, 12, 10, 9, 0, {4, 3, 2, 9}),
        Rec(2026, 12, 10, 9, 15, {1, 3, 0, 1}),
        Rec(2026, 12, 12, 9, 30, {5, 5, 5, 5}, 1), // flagged: never written, whatever its date
        Rec(2026, 12, 12, 9, 45, {1, 1, 1, 1}),    // tomorrow
        Rec(2026, 12, 11, 10, 0, {2, 1, 1, 0}),    // the last record
    });
    const TZivConfig cfg = VcsConfig();
    ASSERT_EQ(ExportVcs(*b, cfg, cfg.Mode, staging, true, false), ExportDone);
    // Channel 2 halved with carry: 3 -> 1 (carry 1), 3 -> 2, 1 -> 0 (carry 1). Door 2 shows
    // its entries twice; the last record's lines carry the power breakdown.
    EXPECT_EQ(Read("VCS/VELKOR_VCS.DAT"), "1\t10/12/2026\t09:00\t4\t2\t0\r\n"
                                          "2\t10/12/2026\t09:00\t1\t1\t0\r\n"
                                          "1\t10/12/2026\t09:15\t1\t0\t0\r\n"
                                          "2\t10/12/2026\t09:15\t2\t2\t0\r\n"
                                          "1\t11/12/2026\t10:00\t2\t1\t-1\r\n"
                                          "2\t11/12/2026\t10:00\t0\t0\t-1\r\n");
    EXPECT_EQ(Read("VCS/VELKOR_VCS.WRN"), "-12\tWrong timestamp found 2026/12/12\r\n");
    EXPECT_EQ(VcsCarries(), (TChannelCarries{0, 1, 0, 0}));

    // The same quarter hour again before a relay: its lines are replaced in place. With
    // OutputVCSNoErr (the default) a power breakdown is not shown.
    // Channel 2's count of 1 pays out the unit carried from the first acquisition.
    auto again = Buffer({Rec(2026, 12, 11, 10, 0, {3, 1, 0, 0})});
    TVcsSettings settings;
    ASSERT_EQ(ExportVcs(*again, cfg, cfg.Mode, staging, true, settings.OutputVCSNoErr), ExportDone);
    EXPECT_EQ(Read("VCS/VELKOR_VCS.DAT"), "1\t10/12/2026\t09:00\t4\t2\t0\r\n"
                                          "2\t10/12/2026\t09:00\t1\t1\t0\r\n"
                                          "1\t10/12/2026\t09:15\t1\t0\t0\r\n"
                                          "2\t10/12/2026\t09:15\t2\t2\t0\r\n"
                                          "1\t11/12/2026\t10:00\t3\t0\t0\r\n"
                                          "2\t11/12/2026\t10:00\t1\t1\t0\r\n");
    EXPECT_EQ(VcsCarries(), (TChannelCarries{0, 0, 0, 0}));
}

TEST_F(Vcs, NothingToWriteTouchesNoFile)
{
    auto empty = Buffer({});
    const TZivConfig cfg = VcsConfig();
    EXPECT_EQ(ExportVcs(*empty, cfg, cfg.Mode, staging, true, false), ExportDone);
    EXPECT_FALSE(fs::exists(staging));

    // Only flagged records: the staging file is written without lines.
    fs::create_directory(staging);
    auto flagged = Buffer({Rec(2026, 12, 10, 9, 0, {4, 3, 2, 9}, 2)});
    EXPECT_EQ(ExportVcs(*flagged, cfg, cfg.Mode, staging, true, false), ExportDone);
    EXPECT_EQ(Read("VCS/VELKOR_VCS.DAT"), "");
    EXPECT_FALSE(fs::exists(staging + "/VELKOR_VCS.WRN"));
}

TEST_F(Vcs, StagingFolderThatCannotBeWrittenLosesNothing)
{
    fs::create_directory(staging);
    const TZivConfig cfg = VcsConfig();
    auto first = Buffer({Rec(2026, 12, 10, 9, 0, {4, 2, 2, 0})});
    ASSERT_EQ(ExportVcs(*first, cfg, cfg.Mode, staging, false, true), ExportDone);
    const std::string before = Read("VCS/VELKOR_VCS.DAT");
    testutil::writeFile(staging + "/VELKOR_VCS.WRN", "");
    ::chmod(dir.str().c_str(), 0755);
    ::chmod(staging.c_str(), 0755);
    ::chmod((staging + "/VELKOR_VCS.WRN").c_str(), 0666);

    auto second = Buffer({Rec(2026, 12, 10, 9, 15, {1, 0, 0, 0})});
    const int rc = testutil::RunAsNobody([&] { return ExportVcs(*second, cfg, cfg.Mode, staging, false, true); });
    EXPECT_EQ(rc, ExportFileError);
    EXPECT_EQ(Read("VCS/VELKOR_VCS.DAT"), before);
    const std::string wrn = Read("VCS/VELKOR_VCS.WRN");
    EXPECT_EQ(wrn.rfind("5\tFile error: ", 0), 0u) << wrn;

    // A missing staging folder is a file error too.
    EXPECT_EQ(ExportVcs(*second, cfg, cfg.Mode, dir.file("none"), false, true), ExportFileError);
}

TEST(VcsIndexFile, LoadsWhatReadsAndSavesSortedLines)
{
    testutil::TempDir dir;
    const std::string path = dir.file("index_vcs.txt");
    testutil::writeFile(path, "2026/12/10 09:15; 1\r\n"
                              "2026/12/10 09:00; 0\r\n"
                              "2026/12/10 09:30;True\n"
                              "2026/12/10 09:45 ; FALSE\r\n"
                              "2026/12/10 10:00; x\r\n"  // unreadable flag: sent
                              "2026/12/10 10:15;2\r\n"   // any number but 0: sent
                              "2026/12/10 10:30\r\n"     // no flag: sent
                              "2026/12/10 10:45; 00\r\n" // zero
                              "garbage; 1\r\n"
                              "\r\n"
                              "; 0\r\n");
    TIndexFile index;
    index.LoadFromFile(path);
    ASSERT_EQ(index.Items.size(), 8u);
    for (const auto& e : index.Items)
        EXPECT_FALSE(e->New);
    index.SaveToFile(path);
    EXPECT_EQ(testutil::readFile(path), "2026/12/10 09:00; 0\r\n"
                                        "2026/12/10 09:15; 1\r\n"
                                        "2026/12/10 09:30; 1\r\n"
                                        "2026/12/10 09:45; 0\r\n"
                                        "2026/12/10 10:00; 1\r\n"
                                        "2026/12/10 10:15; 1\r\n"
                                        "2026/12/10 10:30; 1\r\n"
                                        "2026/12/10 10:45; 0\r\n");

    // Loading again empties first; a missing file leaves the index empty.
    index.LoadFromFile(dir.file("none.txt"));
    EXPECT_TRUE(index.Items.empty());
}

TEST(VcsIndexFile, MarkIfNewFindTimeAndPurge)
{
    TIndexFile index;
    const TDateTime q = EncodeDateTime(2026, 12, 10, 9, 0);
    EXPECT_TRUE(index.MarkIfNew(q));                        // unknown: added unsent and new
    EXPECT_TRUE(index.MarkIfNew(q + 0.5 / 86400));          // less than a second away: the same
    ASSERT_EQ(index.Items.size(), 1u);
    index.Add(TIndexElement{EncodeDateTime(2026, 12, 10, 9, 15), true, false});
    EXPECT_FALSE(index.MarkIfNew(EncodeDateTime(2026, 12, 10, 9, 15))); // sent before
    EXPECT_EQ(index.FindTime(EncodeDateTime(2026, 12, 10, 9, 0, 1)), nullptr);
    ASSERT_NE(index.FindTime(EncodeDateTime(2026, 12, 10, 9, 15)), nullptr);

    index.Add(TIndexElement{EncodeDateTime(2026, 12, 3, 23, 45), true, false});
    index.Add(TIndexElement{EncodeDateTime(2026, 12, 4, 0, 0), true, false});
    index.PurgeBefore(EncodeDate(2026, 12, 4));
    EXPECT_EQ(index.Items.size(), 3u);
    EXPECT_EQ(index.FindTime(EncodeDateTime(2026, 12, 3, 23, 45)), nullptr);

    testutil::TempDir dir;
    index.SaveToFile(dir.file("i.txt"));
    // The new element became sent.
    EXPECT_EQ(testutil::readFile(dir.file("i.txt")), "2026/12/04 00:00; 1\r\n"
                                                     "2026/12/10 09:00; 1\r\n"
                                                     "2026/12/10 09:15; 1\r\n");
}

TEST_F(Vcs, RelayMovesQuarterHoursNotRelayedBefore)
{
    // The fixed staging folder and the default outside folder on drive C.
    testutil::ScopedEnv drive("ZIV_DRIVE_ROOT", dir.str());
    fs::create_directories(dir.path() / "Comptage" / "VCS");
    fs::create_directories(dir.path() / "timeless" / "retail" / "outils" / "AF");
    const TZivConfig cfg = VcsConfig();
    const TVcsSettings settings;
    const std::string target = "timeless/retail/outils/AF/VELKOR_VCS.DAT";
    const std::string stagingFile = "Comptage/VCS/VELKOR_VCS.DAT";

    auto first = Buffer({Rec(2026, 12, 10, 9, 0, {4, 2, 2, 0}), Rec(2026, 12, 10, 9, 15, {1, 2, 0, 0})});
    ASSERT_EQ(ExportVcs(*first, cfg, cfg.Mode, false, settings), ExportDone);
    EXPECT_EQ(RelayVcsOutput(settings, RelayFormat()), 4);
    EXPECT_EQ(Read(target), "1\t10/12/2026\t09:00\t4\t2\t0\r\n"
                            "2\t10/12/2026\t09:00\t1\t1\t0\r\n"
                            "1\t10/12/2026\t09:15\t1\t0\t0\r\n"
                            "2\t10/12/2026\t09:15\t1\t1\t0\r\n");
    EXPECT_FALSE(fs::exists(dir.path() / stagingFile));
    EXPECT_EQ(Read("Comptage/VCS/index_vcs.txt"), "2026/12/10 09:00; 1\r\n"
                                                  "2026/12/10 09:15; 1\r\n");

    // 09:15 counted again with other values, and a new 09:30: only 09:30 is relayed, and the
    // target is replaced by it.
    auto second = Buffer({Rec(2026, 12, 10, 9, 15, {7, 0, 0, 0}), Rec(2026, 12, 10, 9, 30, {2, 4, 1, 0})});
    ASSERT_EQ(ExportVcs(*second, cfg, cfg.Mode, false, settings), ExportDone);
    EXPECT_EQ(RelayVcsOutput(settings, RelayFormat()), 2);
    EXPECT_EQ(Read(target), "1\t10/12/2026\t09:30\t2\t1\t0\r\n"
                            "2\t10/12/2026\t09:30\t2\t2\t0\r\n");
    EXPECT_EQ(Read("Comptage/VCS/index_vcs.txt"), "2026/12/10 09:00; 1\r\n"
                                                  "2026/12/10 09:15; 1\r\n"
                                                  "2026/12/10 09:30; 1\r\n");

    // Nothing new: the target stays, the index is saved, the staging file goes.
    ASSERT_EQ(ExportVcs(*second, cfg, cfg.Mode, false, settings), ExportDone);
    EXPECT_EQ(RelayVcsOutput(settings, RelayFormat()), 0);
    EXPECT_EQ(Read(target), "1\t10/12/2026\t09:30\t2\t1\t0\r\n"
                            "2\t10/12/2026\t09:30\t2\t2\t0\r\n");
    EXPECT_FALSE(fs::exists(dir.path() / stagingFile));

    // No staging file at all: nothing relayed.
    EXPECT_EQ(RelayVcsOutput(settings, RelayFormat()), 0);
}

TEST_F(Vcs, RelaySkipsUnreadableLinesAndForgetsAfterAWeek)
{
    const std::string stagingFile = dir.file("stage.dat");
    const std::string indexFile = dir.file("index_vcs.txt");
    const std::string target = dir.file("target.dat");
    // 03/12 09:00 was relayed 8 days before today; 09/12 08:00 carries an unreadable flag.
    testutil::writeFile(indexFile, "2026/12/03 09:00; 1\r\n"
                                   "2026/12/09 08:00; ?\r\n");
    const std::string lines = "1\t03/12/2026\t09:00\t5\t5\t0\r\n"
                              "1\t09/12/2026\t08:00\t1\t1\t0\r\n"
                              "1\t10/12/2026\txx:yy\t1\t1\t0\r\n"
                              "1\t32/12/2026\t10:00\t1\t1\t0\r\n"
                              "1\t10/12/2026\t10:00\t3\t0\t0\r\n";
    testutil::writeFile(stagingFile, lines);
    EXPECT_EQ(RelayVcsOutput(stagingFile, indexFile, target, RelayFormat()), 1);
    EXPECT_EQ(testutil::readFile(target), "1\t10/12/2026\t10:00\t3\t0\t0\r\n");
    // Older than seven days before today: purged once this relay is done.
    EXPECT_EQ(testutil::readFile(indexFile), "2026/12/09 08:00; 1\r\n"
                                             "2026/12/10 10:00; 1\r\n");

    // The purged quarter hour would now be relayed again.
    testutil::writeFile(stagingFile, lines);
    EXPECT_EQ(RelayVcsOutput(stagingFile, indexFile, target, RelayFormat()), 1);
    EXPECT_EQ(testutil::readFile(target), "1\t03/12/2026\t09:00\t5\t5\t0\r\n");

    // An empty staging file: no target written, the index saved, the staging file deleted.
    fs::remove(target);
    testutil::writeFile(stagingFile, "");
    EXPECT_EQ(RelayVcsOutput(stagingFile, indexFile, target, RelayFormat()), 0);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(stagingFile));
}

TEST_F(Vcs, RelayThatCannotWriteKeepsTheStagingData)
{
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    fs::create_directory(staging);
    const std::string stagingFile = staging + "/VELKOR_VCS.DAT";
    const std::string indexFile = staging + "/index_vcs.txt";
    testutil::writeFile(stagingFile, "1\t10/12/2026\t10:00\t3\t0\t0\r\n");
    testutil::writeFile(indexFile, "2026/12/10 09:45; 1\r\n");
    ::chmod(dir.str().c_str(), 0755);
    ::chmod(out.c_str(), 0755);
    ::chmod(staging.c_str(), 0777);
    ::chmod(stagingFile.c_str(), 0666);
    ::chmod(indexFile.c_str(), 0666);

    const int rc = testutil::RunAsNobody([&] {
        try {
            RelayVcsOutput(stagingFile, indexFile, (out / "VELKOR_VCS.DAT").string(), RelayFormat());
            return 1;
        } catch (const std::exception&) {
            return 0;
        }
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(testutil::readFile(stagingFile), "1\t10/12/2026\t10:00\t3\t0\t0\r\n");
    EXPECT_EQ(testutil::readFile(indexFile), "2026/12/10 09:45; 1\r\n");
    EXPECT_FALSE(fs::exists(out / "VELKOR_VCS.DAT"));

    // Next time the target can be written, the quarter hour is relayed.
    EXPECT_EQ(RelayVcsOutput(stagingFile, indexFile, (out / "VELKOR_VCS.DAT").string(), RelayFormat()), 1);
}
