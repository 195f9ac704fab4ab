// AUBADE: the data lines of a day file copied into a file of the same name.
#include "aubade.h"
#include "dropprivileges.h"
#include "writer_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace writertest;

namespace {

class AubadeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Configure(Source, 7, {1}, {{1, true, false, 1}, {2, true, true, 1}});
        // Day files go under Dir/Data and copies under Dir/Aubade; both folders are made before
        // each test.
        fs::create_directories(Dir.path() / "Data");
        fs::create_directories(Dir.path() / "Aubade");
    }
    std::string DayFile(const std::string& Name) const { return (Dir.path() / "Data" / Name).string(); }
    std::string Target(const std::string& Name) const { return (Dir.path() / "Aubade" / Name).string(); }

    testutil::TempDir Dir;
    ScopedFixedClock Clock{EncodeDateTime(2026, 12, 11, 18, 0)};
    TZivConfig Source;
};

} // namespace

// Only data lines are copied, in the order of the day file; the header and title lines that
// DayFileText writes are dropped.
TEST_F(AubadeTest, DataLinesOnlyInFileOrder)
{
    const TDateTime day = EncodeDate(2026, 12, 11);
    const std::string text = DayFileText(Source, day, {{10, 0, {1, 2, 0, 0}}, {10, 15, {3, 4, 0, 0}}});
    testutil::writeFile(DayFile("261211.ziv"), text);
    ExportAubade(DayFile("261211.ziv"), (Dir.path() / "Aubade").string());

    const std::int32_t c1[4] = {1, 2, 0, 0}, c2[4] = {3, 4, 0, 0};
    // The expected text is built with FormatDataLine, so each data line is copied unchanged and
    // ended with CRLF.
    EXPECT_EQ(testutil::readFile(Target("261211.ziv")),
              FormatDataLine("S1", day, 10, 0, c1) + "\r\n" + FormatDataLine("S1", day, 10, 15, c2) + "\r\n");
}

// The day file uses LF, has a #Z line that is not a data line and no line end after its last line;
// every copied line still ends in CRLF, the three old target lines are gone rather than merged,
// and the folder's trailing slash is not doubled.
TEST_F(AubadeTest, LfLinesAreWrittenWithCrLfAndTheTargetIsReplaced)
{
    testutil::writeFile(DayFile("261210.ziv"), "#Z\nS1\t10/12/2026\t10:00\t 1\t 2\nS1\t10/12/2026\t10:15\t 3\t 4");
    testutil::writeFile(Target("261210.ziv"), "old line 1\r\nold line 2\r\nold line 3\r\n");
    ExportAubade(DayFile("261210.ziv"), (Dir.path() / "Aubade/").string());
    EXPECT_EQ(testutil::readFile(Target("261210.ziv")),
              "S1\t10/12/2026\t10:00\t 1\t 2\r\nS1\t10/12/2026\t10:15\t 3\t 4\r\n");
}

// With no data line the target is still rewritten, now empty, instead of keeping its old text.
TEST_F(AubadeTest, HeaderOnlyGivesAnEmptyFile)
{
    testutil::writeFile(DayFile("261209.ziv"), DayFileText(Source, EncodeDate(2026, 12, 9), {}));
    testutil::writeFile(Target("261209.ziv"), "old\r\n");
    ExportAubade(DayFile("261209.ziv"), (Dir.path() / "Aubade").string());
    EXPECT_EQ(testutil::readFile(Target("261209.ziv")), "");
}

// The bare name of the day file, extension included, is joined to the folder with one separator of
// the kind those paths use; a trailing separator is not repeated.
TEST(AubadeTargetName, FolderWithOneSeparatorThenTheBareName)
{
    EXPECT_EQ(AubadeTarget("C:\\Data\\261211.ziv", "C:\\Data\\Aubade"), "C:\\Data\\Aubade\\261211.ziv");
    EXPECT_EQ(AubadeTarget("C:\\Data\\261211.001", "C:\\Data\\Aubade\\"), "C:\\Data\\Aubade\\261211.001");
    EXPECT_EQ(AubadeTarget("/srv/data/261211.ziv", "/srv/aubade"), "/srv/aubade/261211.ziv");
    EXPECT_EQ(AubadeTarget("261211.ziv", "/srv/aubade/"), "/srv/aubade/261211.ziv");
}

TEST_F(AubadeTest, UnwritableTargetRaisesAndKeepsTheOldFile)
{
    testutil::writeFile(DayFile("261211.ziv"), "S1\t11/12/2026\t10:00\t 1\t 2\r\n");
    testutil::writeFile(Target("261211.ziv"), "old\r\n");
    ReadOnlyForOthers(Dir.path());
    // As nobody the target cannot be replaced: 0 means EAubadeError was raised and names the day
    // file, 2 that nothing was raised, 3 that the message lacks the name.
    const int rc = testutil::RunAsNobody([&] {
        try {
            ExportAubade(DayFile("261211.ziv"), (Dir.path() / "Aubade").string());
            return 2;
        } catch (const EAubadeError& e) {
            return std::string(e.what()).find("261211.ziv") != std::string::npos ? 0 : 3;
        }
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(testutil::readFile(Target("261211.ziv")), "old\r\n");
}

TEST_F(AubadeTest, UnreadableDayFileRaisesAndWritesNothing)
{
    testutil::writeFile(DayFile("261211.ziv"), "S1\t11/12/2026\t10:00\t 1\t 2\r\n");
    testutil::writeFile(Target("261211.ziv"), "old\r\n");
    // The day file is then readable by its owner alone while the Aubade folder is opened to all,
    // so only the reading fails; any std::exception counts, and the target keeps its old line.
    ReadOnlyForOthers(Dir.path());
    ::chmod(DayFile("261211.ziv").c_str(), 0600);
    ::chmod((Dir.path() / "Aubade").c_str(), 0777);
    const int rc = testutil::RunAsNobody([&] {
        try {
            ExportAubade(DayFile("261211.ziv"), (Dir.path() / "Aubade").string());
            return 2;
        } catch (const std::exception&) {
            return 0;
        }
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(testutil::readFile(Target("261211.ziv")), "old\r\n");
}
