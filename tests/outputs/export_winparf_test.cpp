// WINPARF writer: the ';'-separated lines worked out by hand (halved channels with carries,
// a channel not imported), LF line ends, merging, the shop code, records dated tomorrow and
// targets that cannot be written.
#include "clock.h"
#include "dropprivileges.h"
#include "export_winparf.h"
#include "testutil.h"
#include "writer_testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::writeFile;
using writertest::Record;

namespace {

// Channels 1, 2 and 4 imported (door 1 entries, door 1 exits, door 2 entries), channel 3
// not; channels 1 and 4 halved.
class WinParfWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        cfg = writertest::ClearedConfig();
        cfg.Column(1) = {true, false, 1, 0, ""};
        cfg.Column(2) = {true, true, 1, 0, ""};
        cfg.Column(3) = {false, false, 3, 0, ""};
        cfg.Column(4) = {true, false, 2, 0, ""};
        cfg.Door(1).Enabled = true;
        cfg.Door(2).Enabled = true;
        WinParfCarries() = {};
        ::chmod(dir.str().c_str(), 0755);
    }
    TWinParfSettings settings(const std::string& Memn = "0001") const { return {Memn, dir.str()}; }

    const std::uint32_t mode = 7u | (1u << 12) | (1u << 15);
    const TVm4DownloadBuffer table = writertest::Table({
        Record(2026, 12, 11, 10, 0, 5, 3, 8, 3),
        Record(2026, 12, 11, 10, 15, 5, 2, 8, 1),
        Record(2026, 12, 12, 10, 30, 9, 9, 9, 9), // tomorrow
        Record(2026, 12, 11, 10, 30, 1, 0, 8, 0),
    });
    testutil::TempDir dir;
    ScopedFixedClock clock{writertest::ExportTime()};
    TZivConfig cfg;
};

// Channel 1: 5 -> 2 (carry 1), 5 -> 2 + 1, 1 -> 0 (carry 1); channel 4: 3 -> 1 (carry 1),
// 1 -> 0 + 1, 0 -> 0; channel 2 undivided; channel 3 not imported.
const char* const WinParfGolden = "0001;2026/12/11;10:00;2;3;0;1;0;0;0;0;0;0;0;0;0;0;0;0\n"
                                  "0001;2026/12/11;10:15;3;2;0;1;0;0;0;0;0;0;0;0;0;0;0;0\n"
                                  "0001;2026/12/11;10:30;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0\n";

} // namespace

TEST_F(WinParfWriter, OneLinePerValidRecordWithLfEnds)
{
    EXPECT_EQ(ExportWinParf(table, cfg, mode, settings()), ExportDone);
    EXPECT_EQ(readFile(dir.file("0001_export.csv")), WinParfGolden);
    EXPECT_EQ(WinParfCarries(), (TChannelCarries{1, 0, 0, 0}));
    // The record dated tomorrow left no line and no message anywhere.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(WinParfWriter, WorkedExampleLine)
{
    EXPECT_EQ(FormatWinParfLine("0001", Record(2026, 12, 11, 10, 15, 0, 0, 0, 0), {5, 3, 0, 0}),
              "0001;2026/12/11;10:15;5;3;0;0;0;0;0;0;0;0;0;0;0;0;0;0");
}

TEST_F(WinParfWriter, MergesIntoTheExistingFile)
{
    // A CR LF file from elsewhere is read and written back with LF alone; the 10:15 line of
    // the day is replaced in its place, the line of another day kept.
    writeFile(dir.file("0001_export.csv"), "0001;2026/12/10;10:00;9;9;0;0;0;0;0;0;0;0;0;0;0;0;0;0\r\n"
                                           "0001;2026/12/11;10:15;1;1;0;0;0;0;0;0;0;0;0;0;0;0;0;0\r\n");
    EXPECT_EQ(ExportWinParf(table, cfg, mode, settings()), ExportDone);
    EXPECT_EQ(readFile(dir.file("0001_export.csv")), "0001;2026/12/10;10:00;9;9;0;0;0;0;0;0;0;0;0;0;0;0;0;0\n"
                                                     "0001;2026/12/11;10:15;3;2;0;1;0;0;0;0;0;0;0;0;0;0;0;0\n"
                                                     "0001;2026/12/11;10:00;2;3;0;1;0;0;0;0;0;0;0;0;0;0;0;0\n"
                                                     "0001;2026/12/11;10:30;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0\n");
}

TEST_F(WinParfWriter, ShopCodeNamesFileAndLines)
{
    struct Case {
        const char* Memn;
        const char* Code;
    };
    const Case cases[] = {{"0001", "0001"}, {"12", "0012"}, {"123456", "1234"}, {"", "0000"}, {"AB C", "AB C"}};
    for (const Case& c : cases)
        EXPECT_EQ(WinParfShopCode(c.Memn), c.Code) << c.Memn;

    const auto one = writertest::Table({Record(2026, 12, 11, 9, 45, 2, 1, 0, 0)});
    EXPECT_EQ(ExportWinParf(one, cfg, 7, settings("12")), ExportDone);
    EXPECT_EQ(readFile(dir.file("0012_export.csv")), "0012;2026/12/11;09:45;2;1;0;0;0;0;0;0;0;0;0;0;0;0;0;0\n");
    EXPECT_EQ(ExportWinParf(one, cfg, 7, settings("123456")), ExportDone);
    EXPECT_EQ(readFile(dir.file("1234_export.csv")), "1234;2026/12/11;09:45;2;1;0;0;0;0;0;0;0;0;0;0;0;0;0;0\n");
}

TEST_F(WinParfWriter, ShopCodeThatWouldLeaveTheFolderIsRefused)
{
    fs::create_directory(dir.path() / "out");
    const auto one = writertest::Table({Record(2026, 12, 11, 9, 45, 2, 1, 0, 0)});
    EXPECT_EQ(ExportWinParf(one, cfg, 7, {"../x", (dir.path() / "out").string()}), ExportFileError);
    EXPECT_EQ(ExportWinParf(one, cfg, 7, {"..\\x", (dir.path() / "out").string()}), ExportFileError);
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir.path()), fs::recursive_directory_iterator()), 1);
}

TEST_F(WinParfWriter, ChannelNotImportedForgetsItsRemainder)
{
    // Channel 3 halved: an odd count leaves a carry of 1 ...
    const std::uint32_t halved3 = 7u | (1u << 14);
    cfg.Column(3).Import = true;
    EXPECT_EQ(ExportWinParf(writertest::Table({Record(2026, 12, 11, 10, 0, 0, 0, 1, 0)}), cfg, halved3, settings()),
              ExportDone);
    EXPECT_EQ(WinParfCarries()[2], 1);
    // ... which is dropped while the channel is not imported (its value is 0) ...
    cfg.Column(3).Import = false;
    EXPECT_EQ(ExportWinParf(writertest::Table({Record(2026, 12, 11, 10, 15, 0, 0, 5, 0)}), cfg, halved3, settings()),
              ExportDone);
    EXPECT_EQ(WinParfCarries()[2], 0);
    // ... so that halving starts from 0 again: 1 gives 0, not 1.
    cfg.Column(3).Import = true;
    EXPECT_EQ(ExportWinParf(writertest::Table({Record(2026, 12, 11, 10, 30, 0, 0, 1, 0)}), cfg, halved3, settings()),
              ExportDone);
    EXPECT_EQ(readFile(dir.file("0001_export.csv")), "0001;2026/12/11;10:00;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0\n"
                                                     "0001;2026/12/11;10:15;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0\n"
                                                     "0001;2026/12/11;10:30;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0\n");
    EXPECT_EQ(WinParfCarries()[2], 1);
}

TEST_F(WinParfWriter, TargetThatCannotBeWrittenIsLeftAsItWas)
{
    const std::string target = dir.file("0001_export.csv");
    const std::string before = "0001;2026/12/10;10:00;9;9;0;0;0;0;0;0;0;0;0;0;0;0;0;0\n";
    writeFile(target, before);
    ::chmod(target.c_str(), 0644);
    const int rc = testutil::RunAsNobody([&] {
        if (ExportWinParf(table, cfg, mode, settings()) != ExportFileError)
            return 2;
        if (readFile(target) != before)
            return 3;
        if (WinParfCarries() != TChannelCarries{})
            return 4;
        // No error file, no temporary file.
        return std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()) == 1 ? 0 : 5;
    });
    EXPECT_EQ(rc, 0);

    // A missing folder and a damaged target give 5 as well.
    EXPECT_EQ(ExportWinParf(table, cfg, mode, {"0001", dir.file("none")}), ExportFileError);
    EXPECT_FALSE(fs::exists(dir.file("none")));
    writeFile(target, std::string("0001;2026/12/10\0;10:00\n", 23));
    EXPECT_EQ(ExportWinParf(table, cfg, mode, settings()), ExportFileError);
    EXPECT_EQ(readFile(target), std::string("0001;2026/12/10\0;10:00\n", 23));

    // Once the file can be written the run gives what an undisturbed one gives.
    writeFile(target, before);
    EXPECT_EQ(ExportWinParf(table, cfg, mode, settings()), ExportDone);
    EXPECT_EQ(readFile(target), before + WinParfGolden);
}
