// The DETAY writer: hourly entries of the doors of kind 'D' of each day file newer than its
// DETAY file, in "Detay" beside the data folder.
#include "clock.h"
#include "dropprivileges.h"
#include "export_detay.h"
#include "testutil.h"
#include "zivcfg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct TLine {
    int Hour, Minute;
    std::array<std::int32_t, 4> Counts;
};

// A day file as the saving writes it: header, title lines, data lines.
std::string DayFileText(TDateTime Day, std::initializer_list<TLine> Lines)
{
    TZivConfig cfg;
    for (int n = 1; n <= ZivMaxDoors; ++n)
        cfg.Door(n).Enabled = false;
    for (int k = 1; k <= ZivMaxColumns; ++k)
        cfg.Column(k) = TZivColumn{};
    // Door 1 (a door): channel 1 entries, channel 2 exits. Door 2 (a shop window): channel 3.
    // Door 3 (a door, disabled): channel 4. Every channel halved, which DETAY ignores.
    cfg.Door(1) = {true, "Entree", 'D', true, 0};
    cfg.Door(2) = {true, "Vitrine", 'C', false, 0};
    cfg.Door(3) = {false, "Reserve", 'D', false, 0};
    cfg.Column(1) = {true, false, 1, 0, ""};
    cfg.Column(2) = {true, true, 1, 0, ""};
    cfg.Column(3) = {true, false, 2, 0, ""};
    cfg.Column(4) = {true, false, 3, 0, ""};
    cfg.Mode = ZivDefaultMode;
    std::string text = cfg.GetHeaderText();
    text += std::string(ZivTitleLine1) + "\r\n" + std::string(ZivTitleLine2) + "\r\n";
    for (const TLine& l : Lines)
        text += FormatDataLine("S1", Day, l.Hour, l.Minute, l.Counts) + "\r\n";
    return text;
}

// 24 lines "hh:0" with the given hours replaced.
std::string Expected(std::initializer_list<std::pair<int, int>> Totals)
{
    std::array<int, 24> t{};
    for (auto [h, v] : Totals)
        t[static_cast<std::size_t>(h)] = v;
    std::string out;
    char buf[16];
    for (int h = 0; h < 24; ++h) {
        std::snprintf(buf, sizeof buf, "%02d:%d\r\n", h, t[static_cast<std::size_t>(h)]);
        out += buf;
    }
    return out;
}

class DetayWriter : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(data); }
    fs::path Data(const std::string& Name) const { return data / Name; }
    fs::path Detay(const std::string& Name) const { return dir.path() / "TARNWELL" / "Detay" / Name; }
    void WriteDay(const std::string& Name, const std::string& Text) { testutil::writeFile(Data(Name).string(), Text); }

    testutil::TempDir dir;
    testutil::ScopedEnv drive{"ZIV_DRIVE_ROOT", dir.str()};
    testutil::ScopedEnv registry{"ZIV_REGISTRY_ROOT", dir.file("registry")};
    ScopedFixedClock clock{EncodeDateTime(2026, 12, 11, 18, 0, 0)};
    const fs::path data = dir.path() / "TARNWELL" / "Comptage";
    const std::string folder = "C:\\TARNWELL\\Comptage";
};

} // namespace

TEST_F(DetayWriter, HourlyEntriesOfTheDoorsOfEachDay)
{
    // 09:00 and 09:15 add up to 13; door 1's exits, the shop window and the disabled door do
    // not count; four quarter hours of 10 o'clock with 1, 2, 3, 4 give 10; no halving.
    WriteDay("261210.ziv", DayFileText(EncodeDate(2026, 12, 10), {{9, 0, {10, 5, 7, 9}},
                                                                 {9, 15, {3, 1, 1, 1}},
                                                                 {10, 0, {1, 0, 0, 0}},
                                                                 {10, 15, {2, 0, 0, 0}},
                                                                 {10, 30, {3, 0, 0, 0}},
                                                                 {10, 45, {4, 0, 0, 0}},
                                                                 {23, 45, {8, 0, 0, 0}}}));
    // Not day files of a date: skipped.
    WriteDay("notes.ziv", DayFileText(EncodeDate(2026, 12, 10), {{9, 0, {1, 0, 0, 0}}}));
    WriteDay("261231x.ziv", "");
    WriteDay("261299.ziv", "");
    WriteDay("261208.txt", "");
    fs::create_directory(Data("261207.ziv"));

    ExportDetay(folder);
    EXPECT_EQ(testutil::readFile(Detay("261210.mon").string()), Expected({{9, 13}, {10, 10}, {23, 8}}));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Detay("")))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"261210.mon"}));
}

TEST_F(DetayWriter, DayFileWithoutDataLinesGivesTwentyFourZeros)
{
    WriteDay("261211.ziv", DayFileText(EncodeDate(2026, 12, 11), {}));
    ExportDetay(folder);
    EXPECT_EQ(testutil::readFile(Detay("261211.mon").string()), Expected({}));
    EXPECT_EQ(Expected({}).substr(0, 12), "00:0\r\n01:0\r\n");
}

TEST_F(DetayWriter, OnlyDayFilesNewerThanTheirDetayFileAreWritten)
{
    struct Case {
        std::chrono::nanoseconds TargetAge; // target time = day file time - TargetAge
        bool Rewritten;
    };
    const Case cases[] = {{0ns, false}, {-5s, false}, {1ns, true}, {1h, true}};
    for (const Case& c : cases) {
        fs::remove_all(Detay(""));
        WriteDay("261210.ziv", DayFileText(EncodeDate(2026, 12, 10), {{9, 0, {1, 0, 0, 0}}}));
        fs::create_directories(Detay(""));
        testutil::writeFile(Detay("261210.mon").string(), "old\r\n");
        fs::last_write_time(Detay("261210.mon"), fs::last_write_time(Data("261210.ziv")) - c.TargetAge);
        ExportDetay(folder);
        EXPECT_EQ(testutil::readFile(Detay("261210.mon").string()) != "old\r\n", c.Rewritten)
            << c.TargetAge.count() << " ns";
    }
}

TEST_F(DetayWriter, LongAndShortNamesOfOneDayShareTheirDetayFile)
{
    struct Case {
        std::chrono::seconds LongAge, ShortAge; // before the first run's time
        int Expected;                           // entries at 9 o'clock
    };
    // "20261211.ziv" comes first in the listing and writes the DETAY file; "261211.ziv" then
    // rewrites it only when it is newer than the file just written.
    const Case cases[] = {{10s, 5s, 5}, {10s, -100s, 7}, {-100s, 5s, 5}};
    for (const Case& c : cases) {
        fs::remove_all(Detay(""));
        WriteDay("20261211.ziv", DayFileText(EncodeDate(2026, 12, 11), {{9, 0, {5, 0, 0, 0}}}));
        WriteDay("261211.ziv", DayFileText(EncodeDate(2026, 12, 11), {{9, 15, {7, 0, 0, 0}}}));
        const auto now = fs::file_time_type::clock::now();
        fs::last_write_time(Data("20261211.ziv"), now - c.LongAge);
        fs::last_write_time(Data("261211.ziv"), now - c.ShortAge);
        ExportDetay(folder);
        EXPECT_EQ(testutil::readFile(Detay("261211.mon").string()), Expected({{9, c.Expected}}))
            << c.LongAge.count() << " " << c.ShortAge.count();
    }
}

// A long name of a year the DETAY file's two-digit name cannot hold (a box whose clock was
// reset: 1970; a century earlier: 1924; 1990) writes no DETAY file, in particular not over
// the one of 2024; 1991, the first year the names hold, is written.
TEST_F(DetayWriter, LongNamesOfYearsTheShortNamesCannotHoldAreLeftAlone)
{
    WriteDay("240101.ziv", DayFileText(EncodeDate(2024, 1, 1), {{9, 0, {4, 0, 0, 0}}}));
    WriteDay("19240101.ziv", DayFileText(EncodeDate(1924, 1, 1), {{9, 0, {8, 0, 0, 0}}}));
    WriteDay("19700101.ziv", DayFileText(EncodeDate(1970, 1, 1), {{9, 0, {6, 0, 0, 0}}}));
    WriteDay("19901231.ziv", DayFileText(EncodeDate(1990, 12, 31), {{9, 0, {6, 0, 0, 0}}}));
    WriteDay("19910101.ziv", DayFileText(EncodeDate(1991, 1, 1), {{9, 0, {3, 0, 0, 0}}}));
    // Long names after the others: the listing order must not decide which one is kept.
    fs::last_write_time(Data("19240101.ziv"), fs::last_write_time(Data("240101.ziv")) + 10s);
    ExportDetay(folder);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Detay("")))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"240101.mon", "910101.mon"}));
    EXPECT_EQ(testutil::readFile(Detay("240101.mon").string()), Expected({{9, 4}}));
    EXPECT_EQ(testutil::readFile(Detay("910101.mon").string()), Expected({{9, 3}}));
}

TEST_F(DetayWriter, DetayFolderBesideOrInsideTheDataFolder)
{
    EXPECT_EQ(DetayFolderOf("C:\\TARNWELL\\Comptage"), "C:\\TARNWELL\\Detay");
    EXPECT_EQ(DetayFolderOf("C:\\TARNWELL\\Comptage\\"), "C:\\TARNWELL\\Comptage\\Detay");
    EXPECT_EQ(DetayFolderOf("/srv/ziv/data"), "/srv/ziv/Detay");

    WriteDay("261210.ziv", DayFileText(EncodeDate(2026, 12, 10), {{9, 0, {2, 0, 0, 0}}}));
    ExportDetay(folder + "\\");
    EXPECT_EQ(testutil::readFile((data / "Detay" / "261210.mon").string()), Expected({{9, 2}}));
    EXPECT_FALSE(fs::exists(Detay("")));
}

TEST_F(DetayWriter, UnwritableDetayFolderRaisesAndKeepsTheOldFile)
{
    WriteDay("261210.ziv", DayFileText(EncodeDate(2026, 12, 10), {{9, 0, {2, 0, 0, 0}}}));
    fs::create_directories(Detay(""));
    testutil::writeFile(Detay("261210.mon").string(), "old\r\n");
    fs::last_write_time(Detay("261210.mon"), fs::last_write_time(Data("261210.ziv")) - 1h);
    for (const fs::path& p : {dir.path(), dir.path() / "TARNWELL", data, Detay("")})
        ::chmod(p.c_str(), 0755);
    ::chmod(Data("261210.ziv").c_str(), 0644);
    const int rc = testutil::RunAsNobody([&] {
        try {
            ExportDetay(folder);
            return 2;
        } catch (const EDetayError& e) {
            return std::string(e.what()).find("261210.mon") != std::string::npos ? 0 : 3;
        }
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(testutil::readFile(Detay("261210.mon").string()), "old\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(Detay("")), fs::directory_iterator()), 1);
}

TEST_F(DetayWriter, UnreadableDayFileEndsTheScanAfterTheFilesBeforeIt)
{
    WriteDay("261209.ziv", DayFileText(EncodeDate(2026, 12, 9), {{8, 0, {4, 0, 0, 0}}}));
    WriteDay("261210.ziv", DayFileText(EncodeDate(2026, 12, 10), {{9, 0, {2, 0, 0, 0}}}));
    WriteDay("261211.ziv", DayFileText(EncodeDate(2026, 12, 11), {{9, 0, {3, 0, 0, 0}}}));
    fs::create_directories(Detay(""));
    for (const fs::path& p : {dir.path(), dir.path() / "TARNWELL", data})
        ::chmod(p.c_str(), 0755);
    ::chmod(Detay("").c_str(), 0777);
    ::chmod(Data("261209.ziv").c_str(), 0644);
    ::chmod(Data("261210.ziv").c_str(), 0600);
    ::chmod(Data("261211.ziv").c_str(), 0644);
    const int rc = testutil::RunAsNobody([&] {
        try {
            ExportDetay(folder);
            return 2;
        } catch (const EZivDayFileError&) {
            return 0;
        }
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(testutil::readFile(Detay("261209.mon").string()), Expected({{8, 4}}));
    EXPECT_FALSE(fs::exists(Detay("261210.mon")));
    EXPECT_FALSE(fs::exists(Detay("261211.mon")));
}

TEST(DetayDecoder, HoursOutsideTheDayAreRangeErrors)
{
    TSourceDecoder d;
    d.Clear();
    d.AddToHour(23, 5);
    d.AddToHour(23, 2);
    EXPECT_EQ(d.GetHourTotal(23), 7);
    EXPECT_EQ(d.GetHourTotal(0), 0);
    EXPECT_THROW(d.GetHourTotal(24), std::out_of_range);
    EXPECT_THROW(d.GetHourTotal(-1), std::out_of_range);
    d.Clear();
    EXPECT_EQ(d.GetHourTotal(23), 0);
}
