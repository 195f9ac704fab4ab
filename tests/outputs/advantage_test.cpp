// ADVANTAGE: shop totals per quarter hour merged into "C:\COMPTAGE\COMPTEUR.TXT", errors in
// "COMPTEUR.ERR".
#include "advantage.h"
#include "dropprivileges.h"
#include "writer_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using namespace writertest;

namespace {

class AdvantageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // AdvantageCarries keeps the halving remainder between runs, so it is cleared here and in
        // TearDown; otherwise a carry left by one test would change the halved counts of the next.
        AdvantageCarries() = TChannelCarries{};
        // Channels 1 and 3 entries of doors 1 and 2 (door 2 disabled), channel 2 exits of
        // door 1, channel 4 not imported; channel 3 halved.
        Configure(Config, 7u | (1u << 14), {1},
                  {{1, true, false, 1}, {2, true, true, 1}, {3, true, false, 2}, {4, false, true, 2}});
    }
    void TearDown() override { AdvantageCarries() = TChannelCarries{}; }

    // File("") gives the COMPTAGE folder itself, which the tests create or check for.
    std::string File(const std::string& Name) const { return (Dir.path() / "COMPTAGE" / Name).string(); }

    testutil::TempDir Dir;
    // ZIV_DRIVE_ROOT points at the temporary folder, so what the writer puts in C:\COMPTAGE is
    // read back from Dir/COMPTAGE.
    testutil::ScopedEnv Drive{"ZIV_DRIVE_ROOT", Dir.str()};
    ScopedFixedClock Clock{EncodeDateTime(2026, 12, 11, 18, 0, 5)};
    TZivConfig Config;
};

} // namespace

// Entries are channel 1 plus halved channel 3, exits are channel 2, channel 4 is left out: 09:00
// gives 2 + 1 (carry 1) = 3 and 1, 09:15 gives 0 + 1 + 1 = 2 and 4.
TEST_F(AdvantageTest, GoldenFileShopIdAsItStands)
{
    // The shop id is neither filled up nor shortened; a record of tomorrow is written too.
    auto copy = Copy({Rec(2026, 12, 11, 9, 0, 2, 1, 3, 50), Rec(2026, 12, 11, 9, 15, 0, 4, 3, 50),
                      Rec(2026, 12, 12, 9, 30, 0, 0, 0, 0)});
    ExportAdvantage(" 7", Config, *copy);
    // Channel 3 halved: 3 -> 1 (carry 1), 3 -> 1 + 1 (carry 0).
    EXPECT_EQ(testutil::readFile(File("COMPTEUR.TXT")),
              " 7\t11/12/2026\t09:00\t3\t1\r\n"
              " 7\t11/12/2026\t09:15\t2\t4\r\n"
              " 7\t12/12/2026\t09:30\t0\t0\r\n");
    EXPECT_FALSE(fs::exists(File("COMPTEUR.ERR")));

    // The carry is 0 after the first run, so a channel 3 count of 1 halves to 0 and entries are
    // channel 1 alone; find is used because the earlier lines stay in the file.
    ExportAdvantage("SHOP-000123", Config, *Copy({Rec(2026, 12, 11, 9, 0, 1, 1, 1, 1)}));
    EXPECT_NE(testutil::readFile(File("COMPTEUR.TXT")).find("SHOP-000123\t11/12/2026\t09:00\t1\t1\r\n"),
              std::string::npos);
}

// Lines of another date or shop stay, the line with the same shop, date and time is overwritten
// where it stands, and a new key is appended at the end, not sorted in.
TEST_F(AdvantageTest, MergeKeepsOtherLinesAndReplacesInPlace)
{
    fs::create_directories(File(""));
    testutil::writeFile(File("COMPTEUR.TXT"), "001\t10/12/2026\t09:00\t8\t8\r\n"
                                              "001\t11/12/2026\t09:15\t99\t99\r\n"
                                              "002\t11/12/2026\t09:15\t5\t5\r\n");
    ExportAdvantage("001", Config, *Copy({Rec(2026, 12, 11, 9, 0, 1, 0, 0, 0), Rec(2026, 12, 11, 9, 15, 0, 2, 0, 0)}));
    EXPECT_EQ(testutil::readFile(File("COMPTEUR.TXT")), "001\t10/12/2026\t09:00\t8\t8\r\n"
                                                        "001\t11/12/2026\t09:15\t0\t2\r\n"
                                                        "002\t11/12/2026\t09:15\t5\t5\r\n"
                                                        "001\t11/12/2026\t09:00\t1\t0\r\n");
}

// The COMPTAGE folder is made even without records, but no empty COMPTEUR.TXT is left.
TEST_F(AdvantageTest, EmptyCopyWritesNothing)
{
    ExportAdvantage("001", Config, *Copy({}));
    EXPECT_TRUE(fs::is_directory(File("")));
    EXPECT_FALSE(fs::exists(File("COMPTEUR.TXT")));
}

TEST_F(AdvantageTest, FileErrorGoesToTheErrorFileWithoutCodeAndTargetStays)
{
    fs::create_directories(File(""));
    const std::string old = "001\t10/12/2026\t09:00\t8\t8\r\n";
    testutil::writeFile(File("COMPTEUR.TXT"), old);
    testutil::writeFile(File("COMPTEUR.ERR"), "");
    // Only the error file is then opened to 0666, so the run as nobody can report the failure but
    // cannot replace COMPTEUR.TXT.
    ReadOnlyForOthers(Dir.path());
    ::chmod(File("COMPTEUR.ERR").c_str(), 0666);
    auto copy = Copy({Rec(2026, 12, 11, 9, 0, 1, 0, 0, 0)});
    const int rc = testutil::RunAsNobody([&] {
        ExportAdvantage("001", Config, *copy); // must not throw
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(testutil::readFile(File("COMPTEUR.TXT")), old);
    const std::string err = testutil::readFile(File("COMPTEUR.ERR"));
    // "dd/mm/yyyy hh:nn:ss", a blank, the message alone.
    EXPECT_EQ(err.rfind("11/12/2026 18:00:05 Cannot create file \"C:\\COMPTAGE\\COMPTEUR.TXT\".", 0), 0u) << err;
    // The single line ends in CRLF with nothing after it.
    EXPECT_EQ(err.size() - err.rfind("\r\n"), 2u);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(AdvantageTest, DamagedTargetIsReportedAndKept)
{
    fs::create_directories(File(""));
    // Three NUL bytes after a good line make the target damaged; it is kept byte for byte and the
    // failure is logged.
    const std::string damaged = "001\t10/12/2026\t09:00\t8\t8\r\n" + std::string(3, '\0');
    testutil::writeFile(File("COMPTEUR.TXT"), damaged);
    ExportAdvantage("001", Config, *Copy({Rec(2026, 12, 11, 9, 0, 1, 0, 0, 0)}));
    EXPECT_EQ(testutil::readFile(File("COMPTEUR.TXT")), damaged);
    EXPECT_NE(testutil::readFile(File("COMPTEUR.ERR")).find("11/12/2026 18:00:05 File \""), std::string::npos);
}

// Each call appends one line; 02/01/2026 is 2 January, day before month.
TEST(AdvantageError, SpacedFormWithoutCode)
{
    testutil::TempDir dir;
    ScopedFixedClock clock(EncodeDateTime(2026, 1, 2, 3, 4, 5));
    WriteAdvantageError(dir.file("COMPTEUR.ERR"), "Disk full");
    WriteAdvantageError(dir.file("COMPTEUR.ERR"), "Again");
    EXPECT_EQ(testutil::readFile(dir.file("COMPTEUR.ERR")), "02/01/2026 03:04:05 Disk full\r\n02/01/2026 03:04:05 Again\r\n");
}
