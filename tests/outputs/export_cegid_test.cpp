// CEGID and CEGID PGI writers: the fixed-width lines worked out by hand for a small table
// (halved channels with carries, a disabled door, a record dated tomorrow), merging into an
// existing file, the retail variants and the failures that must leave the target as it was.
#include "clock.h"
#include "dropprivileges.h"
#include "export_cegid.h"
#include "export_cegidpgi.h"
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

// Channel 1: door 3 entries (halved); channel 2: door 3 exits; channel 3: door 1 entries
// (halved); channel 4: door 2 entries, but door 2 is disabled. Doors 1, 3 and 5 enabled
// (door 5 has no channel). Door 5 is a shop window.
class CegidWriters : public ::testing::Test {
protected:
    void SetUp() override
    {
        cfg = writertest::ClearedConfig();
        cfg.Column(1) = {true, false, 3, 0, ""};
        cfg.Column(2) = {true, true, 3, 0, ""};
        cfg.Column(3) = {true, false, 1, 0, ""};
        cfg.Column(4) = {true, false, 2, 0, ""};
        cfg.Door(1).Enabled = true;
        cfg.Door(3).Enabled = true;
        cfg.Door(5).Enabled = true;
        cfg.Door(5).Kind = 'C';
        CegidCarries() = {};
        CegidPgiCarries() = {};
        ::chmod(dir.str().c_str(), 0755);
    }

    std::string folder() const { return dir.str(); }
    std::string target() const { return dir.file("COMPTAGE.TXT"); }
    std::string errors() const { return dir.file("COMPTAGE.ERR"); }

    const std::uint32_t mode = 7u | (1u << 12) | (1u << 14); // channels 1 and 3 halved
    const TVm4DownloadBuffer table = writertest::Table({
        Record(2026, 12, 11, 10, 0, 5, 4, 3, 9),
        Record(2026, 12, 11, 10, 15, 7, 2, 1, 9),
        Record(2026, 12, 12, 10, 30, 100, 100, 100, 100), // tomorrow
        Record(2026, 12, 11, 10, 30, 1, 0, 0, 0),
    });
    testutil::TempDir dir;
    ScopedFixedClock clock{writertest::ExportTime()};
    TZivConfig cfg;
};

// Channel 1: 5 -> 2 (carry 1), 7 -> 3 + 1, 1 -> 0 (carry 1). Channel 3: 3 -> 1 (carry 1),
// 1 -> 0 + 1, 0 -> 0. Channel 2 undivided.
const char* const CegidGolden = "00001" "11122026" "10:00" "00001" "00000" "\r\n"
                                "00003" "11122026" "10:00" "00002" "00004" "\r\n"
                                "00005" "11122026" "10:00" "00000" "00000" "\r\n"
                                "00001" "11122026" "10:15" "00001" "00000" "\r\n"
                                "00003" "11122026" "10:15" "00004" "00002" "\r\n"
                                "00005" "11122026" "10:15" "00000" "00000" "\r\n"
                                "00001" "11122026" "10:30" "00000" "00000" "\r\n"
                                "00003" "11122026" "10:30" "00000" "00000" "\r\n"
                                "00005" "11122026" "10:30" "00000" "00000" "\r\n";

const char* const WrongTimestampLine = "11/12/2026 18:00:00 -12 Wrong timestamp found 2026/12/12\r\n";

} // namespace

TEST_F(CegidWriters, CegidLinesPerRecordAndEnabledDoor)
{
    EXPECT_EQ(ExportCegid(table, cfg, mode, folder()), ExportDone);
    EXPECT_EQ(readFile(target()), CegidGolden);
    // The record dated tomorrow gave one error line and no data line.
    EXPECT_EQ(readFile(errors()), WrongTimestampLine);
    // The odd unit of channel 1 stays carried into the next acquisition.
    EXPECT_EQ(CegidCarries(), (TChannelCarries{1, 0, 0, 0}));
    EXPECT_EQ(CegidPgiCarries(), (TChannelCarries{0, 0, 0, 0}));
}

TEST_F(CegidWriters, CegidLineOfTheWorkedExample)
{
    // Door 3 with 12 entries and 9 exits at 10:15 on 11 December 2026.
    const std::string line = FormatCegidLine(3, Record(2026, 12, 11, 10, 15, 0, 0, 0, 0), 12, 9);
    EXPECT_EQ(line, "00003" "11122026" "10:15" "00012" "00009");
    EXPECT_EQ(line.size(), 28u);
}

TEST_F(CegidWriters, CarriesGoOnIntoTheNextAcquisition)
{
    // Seeded remainders pay out first.
    CegidCarries() = {1, 0, 1, 0};
    const auto next = writertest::Table({Record(2026, 12, 11, 11, 0, 1, 0, 1, 0)});
    EXPECT_EQ(ExportCegid(next, cfg, mode, folder()), ExportDone);
    EXPECT_EQ(readFile(target()), "00001" "11122026" "11:00" "00001" "00000" "\r\n"
                                  "00003" "11122026" "11:00" "00001" "00000" "\r\n"
                                  "00005" "11122026" "11:00" "00000" "00000" "\r\n");
    EXPECT_EQ(CegidCarries(), (TChannelCarries{0, 0, 0, 0}));
}

TEST_F(CegidWriters, MergesIntoTheExistingFile)
{
    // Lines of other days stay where they are; the line of a record exported again is
    // replaced in its place; new lines follow.
    writeFile(target(), "00001" "10122026" "10:00" "00005" "00005" "\r\n"
                        "00003" "11122026" "10:00" "00001" "00001" "\r\n"
                        "00003" "10122026" "23:45" "00002" "00003" "\r\n");
    EXPECT_EQ(ExportCegid(table, cfg, mode, folder()), ExportDone);
    EXPECT_EQ(readFile(target()), "00001" "10122026" "10:00" "00005" "00005" "\r\n"
                                  "00003" "11122026" "10:00" "00002" "00004" "\r\n"
                                  "00003" "10122026" "23:45" "00002" "00003" "\r\n"
                                  "00001" "11122026" "10:00" "00001" "00000" "\r\n"
                                  "00005" "11122026" "10:00" "00000" "00000" "\r\n"
                                  "00001" "11122026" "10:15" "00001" "00000" "\r\n"
                                  "00003" "11122026" "10:15" "00004" "00002" "\r\n"
                                  "00005" "11122026" "10:15" "00000" "00000" "\r\n"
                                  "00001" "11122026" "10:30" "00000" "00000" "\r\n"
                                  "00003" "11122026" "10:30" "00000" "00000" "\r\n"
                                  "00005" "11122026" "10:30" "00000" "00000" "\r\n");
}

TEST_F(CegidWriters, WrongDatesGoToTheErrorFileWithTheNumbersAsTheyStand)
{
    writeFile(errors(), "earlier line\r\n");
    const auto bad = writertest::Table({
        Record(2026, 13, 5, 10, 0, 1, 1, 1, 1),
        Record(2026, 12, 11, 23, 45, 2, 2, 2, 2), // today, late: written
        Record(2027, 1, 1, 0, 0, 1, 1, 1, 1),
    });
    EXPECT_EQ(ExportCegid(bad, cfg, 7, folder()), ExportDone);
    EXPECT_EQ(readFile(errors()), "earlier line\r\n"
                                  "11/12/2026 18:00:00 -12 Wrong timestamp found 2026/13/5\r\n"
                                  "11/12/2026 18:00:00 -12 Wrong timestamp found 2027/1/1\r\n");
    EXPECT_EQ(readFile(target()), "00001" "11122026" "23:45" "00002" "00000" "\r\n"
                                  "00003" "11122026" "23:45" "00002" "00002" "\r\n"
                                  "00005" "11122026" "23:45" "00000" "00000" "\r\n");
}

TEST_F(CegidWriters, FileErrorGivesFiveAndKeepsTargetAndCarries)
{
    // A target that cannot be read: result 5, one error line, nothing else changed.
    fs::create_directory(target());
    CegidCarries() = {1, 1, 0, 0};
    EXPECT_EQ(ExportCegid(table, cfg, mode, folder()), ExportFileError);
    const std::string err = readFile(errors());
    EXPECT_EQ(err.rfind("11/12/2026 18:00:00 5 File error: ", 0), 0u) << err;
    EXPECT_NE(err.find("COMPTAGE.TXT"), std::string::npos) << err;
    EXPECT_EQ(err.find("Wrong timestamp"), std::string::npos);
    EXPECT_EQ(CegidCarries(), (TChannelCarries{1, 1, 0, 0}));

    // A missing folder: result 5 and nothing created.
    EXPECT_EQ(ExportCegid(table, cfg, mode, dir.file("none")), ExportFileError);
    EXPECT_FALSE(fs::exists(dir.file("none")));
}

TEST_F(CegidWriters, DeniedTargetIsLeftAsItWasAndTheRunCanBeRepeated)
{
    const std::string before = "00001" "10122026" "10:00" "00005" "00005" "\r\n";
    writeFile(target(), before);
    ::chmod(target().c_str(), 0644);
    for (bool pgi : {false, true}) {
        const int rc = testutil::RunAsNobody([&] {
            const int result = pgi ? ExportCegidPgi(table, cfg, mode, TCegidPgiSettings{false, false, "1", "", folder()})
                                   : ExportCegid(table, cfg, mode, folder());
            if (result != ExportFileError)
                return 2;
            if (readFile(target()) != before)
                return 3;
            // A failed run leaves the carries for the run that repeats it.
            if (CegidCarries() != TChannelCarries{} || CegidPgiCarries() != TChannelCarries{})
                return 4;
            return fs::exists(errors()) ? 5 : 0;
        });
        EXPECT_EQ(rc, 0) << (pgi ? "CEGID PGI" : "CEGID");
    }
    // Repeated with the right to write, the run gives what an undisturbed one gives.
    EXPECT_EQ(ExportCegid(table, cfg, mode, folder()), ExportDone);
    EXPECT_EQ(readFile(target()), before + CegidGolden);
}

// ---- CEGID PGI ----

TEST(CegidPgiFields, CodeAndShopFields)
{
    struct Case {
        const char* Text;
        const char* Code;
        const char* Shop;
    };
    const Case cases[] = {
        {"GCEC1", "GCEC10", "CEC1"},  {"00001", "000010", "0001"}, {"ABCDEF", "ABCDEF", "CDEF"},
        {"ABCDEFGH", "ABCDEF", "EFGH"}, {"12", "120000", "0012"},  {"1234", "123400", "1234"},
        // An empty code still fills its six places, so that the fields behind stay in place.
        {"", "000000", "0000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CegidPgiCodeField(c.Text), c.Code) << c.Text;
        EXPECT_EQ(CegidPgiShopField(c.Text), c.Shop) << c.Text;
    }
    EXPECT_EQ(CegidPgiFileName(false, false, EncodeDate(2026, 12, 11)), "COMPTAGE.TXT");
    EXPECT_EQ(CegidPgiFileName(true, false, EncodeDate(2026, 12, 11)), "COMPTAGE.TXT");
    EXPECT_EQ(CegidPgiFileName(false, true, EncodeDate(2026, 12, 11)), "COMPTAGE.TXT");
    EXPECT_EQ(CegidPgiFileName(true, true, EncodeDate(2026, 1, 2)), "DTCPT02012026.txt");
}

TEST_F(CegidWriters, CegidPgiLinesOfTheThreeVariants)
{
    const TVm4CountRecord r = Record(2026, 12, 11, 10, 15, 0, 0, 0, 0);
    struct Case {
        bool RetailMode, RetailZuvori;
        const char* Line;
    };
    const Case cases[] = {
        {false, false, "00003" "11122026" "1015" "00012" "00009" "0001"},
        {false, true, "00003" "11122026" "1015" "00012" "00009" "0001"},
        {true, false, "GCEC10" "00003" "11122026" "1015" "00012" "00009" "0001"},
        {true, true, "GCEC10" "0001" "00003" "11122026" "1015" "00012" "00009"},
    };
    for (const Case& c : cases) {
        const TCegidPgiSettings s{c.RetailMode, c.RetailZuvori, "00001", "GCEC1", folder()};
        const std::string line = FormatCegidPgiLine(s, 3, r, 12, 9);
        EXPECT_EQ(line, c.Line);
        EXPECT_EQ(line.size(), c.RetailMode ? 37u : 31u);
    }
}

TEST_F(CegidWriters, CegidPgiWritesDoorsOfKindDOnly)
{
    cfg.Door(3).Kind = 'P';
    const TCegidPgiSettings s{true, false, "ABCDEF", "GCEC1", folder()};
    EXPECT_EQ(ExportCegidPgi(table, cfg, mode, s), ExportDone);
    // Doors 3 (car park) and 5 (shop window) get no line; door 1 keeps its halved entries.
    EXPECT_EQ(readFile(target()), "GCEC10" "00001" "11122026" "1000" "00001" "00000" "CDEF" "\r\n"
                                  "GCEC10" "00001" "11122026" "1015" "00001" "00000" "CDEF" "\r\n"
                                  "GCEC10" "00001" "11122026" "1030" "00000" "00000" "CDEF" "\r\n");
    EXPECT_EQ(readFile(errors()), WrongTimestampLine);
    // Channel 1 still ran through the PGI writer's own carries.
    EXPECT_EQ(CegidPgiCarries(), (TChannelCarries{1, 0, 0, 0}));
    EXPECT_EQ(CegidCarries(), (TChannelCarries{0, 0, 0, 0}));
}

TEST_F(CegidWriters, CegidPgiRecordExportedAgainReplacesItsLine)
{
    // With RetailMode alone a line is found again by door, date, time and shop, whatever
    // its counts: the second acquisition's fuller 10:00 quarter replaces the first.
    const TCegidPgiSettings s{true, false, "00001", "GCEC1", folder()};
    writeFile(target(), "GCEC10" "00001" "10122026" "1000" "00007" "00001" "0001" "\r\n"
                        "GCEC10" "00003" "11122026" "1000" "00001" "00001" "0001" "\r\n"
                        "GCEC10" "00003" "11122026" "1000" "00001" "00001" "0002" "\r\n");
    const auto first = writertest::Table({Record(2026, 12, 11, 10, 0, 4, 3, 0, 0)});
    EXPECT_EQ(ExportCegidPgi(first, cfg, mode, s), ExportDone);
    const auto again = writertest::Table({Record(2026, 12, 11, 10, 0, 6, 10, 0, 0)});
    EXPECT_EQ(ExportCegidPgi(again, cfg, mode, s), ExportDone);
    EXPECT_EQ(readFile(target()), "GCEC10" "00001" "10122026" "1000" "00007" "00001" "0001" "\r\n"
                                  "GCEC10" "00003" "11122026" "1000" "00003" "00010" "0001" "\r\n"
                                  "GCEC10" "00003" "11122026" "1000" "00001" "00001" "0002" "\r\n"
                                  "GCEC10" "00001" "11122026" "1000" "00000" "00000" "0001" "\r\n");
}

TEST_F(CegidWriters, CegidPgiRetailFileOfTheExportDay)
{
    const TCegidPgiSettings s{true, true, "", "GCEC1", folder()};
    const auto day1 = writertest::Table({Record(2026, 12, 11, 10, 0, 4, 3, 2, 0)});
    EXPECT_EQ(ExportCegidPgi(day1, cfg, 7, s), ExportDone);
    EXPECT_EQ(readFile(dir.file("DTCPT11122026.txt")),
              "GCEC10" "0000" "00001" "11122026" "1000" "00002" "00000" "\r\n"
              "GCEC10" "0000" "00003" "11122026" "1000" "00004" "00003" "\r\n");

    // The next day a new file starts, named by the export date, for the same records too.
    clock.Set(EncodeDateTime(2026, 12, 12, 0, 15));
    const auto day2 = writertest::Table({Record(2026, 12, 11, 10, 0, 5, 3, 2, 0)});
    EXPECT_EQ(ExportCegidPgi(day2, cfg, 7, s), ExportDone);
    EXPECT_EQ(readFile(dir.file("DTCPT12122026.txt")),
              "GCEC10" "0000" "00001" "11122026" "1000" "00002" "00000" "\r\n"
              "GCEC10" "0000" "00003" "11122026" "1000" "00005" "00003" "\r\n");
    EXPECT_EQ(readFile(dir.file("DTCPT11122026.txt")).size(), 2u * 39u);
    EXPECT_FALSE(fs::exists(target()));
}

TEST_F(CegidWriters, WindowsShapedFolderWithOrWithoutFinalSeparator)
{
    testutil::ScopedEnv drive("ZIV_DRIVE_ROOT", dir.str());
    fs::create_directories(dir.path() / "Comptage" / "CEGID");
    const auto one = writertest::Table({Record(2026, 12, 11, 9, 0, 2, 1, 0, 0)});
    EXPECT_EQ(ExportCegid(one, cfg, 7, "c:\\Comptage\\CEGID"), ExportDone);
    EXPECT_EQ(ExportCegidPgi(one, cfg, 7, TCegidPgiSettings{false, false, "00001", "GCEC1", "C:\\COMPTAGE\\cegid\\"}),
              ExportDone);
    // Both writers share the one file: the PGI lines have their own keys.
    EXPECT_EQ(readFile((dir.path() / "Comptage" / "CEGID" / "COMPTAGE.TXT").string()),
              "00001" "11122026" "09:00" "00000" "00000" "\r\n"
              "00003" "11122026" "09:00" "00002" "00001" "\r\n"
              "00005" "11122026" "09:00" "00000" "00000" "\r\n"
              "00001" "11122026" "0900" "00000" "00000" "0001" "\r\n"
              "00003" "11122026" "0900" "00002" "00001" "0001" "\r\n");
}
