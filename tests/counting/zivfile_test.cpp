#include "zivfile.h"
#include "zivfile_testdata.h"

#include "clock.h"
#include "datetime.h"
#include "formatsettings.h"
#include "testutil.h"
#include "winpath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using testutil::TempDir;
using testutil::writeFile;
using namespace zivfiletest;

std::string ShortName(TDateTime d, const char* ext = ".ZIV")
{
    int y, m, dd;
    DecodeDate(d, y, m, dd);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%s", y % 100, m, dd, ext);
    return buf;
}

std::string LongName(TDateTime d, const char* ext = ".ZIV")
{
    int y, m, dd;
    DecodeDate(d, y, m, dd);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%s", y, m, dd, ext);
    return buf;
}

const TDateTime Base = EncodeDate(2020, 1, 1);

// Visitors of generated day k: a value no other day has, so a day added twice shows.
int VisitorsOf(int k) { return 1000 + k; }
int WindowOf(int k) { return 3 * k + 1; }

// Day file of Base + k: two quarter hours of visitors, one of shop-window entries.
void WriteDay(const TempDir& dir, int k, bool longName = false, const char* ext = ".ZIV")
{
    const TDateTime d = Base + k;
    writeFile(dir.file(longName ? LongName(d, ext) : ShortName(d, ext)),
              DayFileText({{d, 10, 0, VisitorsOf(k), 0}, {d, 10, 15, 1, WindowOf(k)}}));
}

int Sum(const std::array<int, 96>& a)
{
    int s = 0;
    for (int v : a)
        s += v;
    return s;
}

std::vector<int> LoadedDayNumbers(const TZivFile& z)
{
    std::vector<int> out;
    for (int i = 0; i < z.Count(); ++i)
        out.push_back(static_cast<int>(z.GetDate(i) - Base));
    return out;
}

std::vector<int> Range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

// Every loaded day that came from a generated file holds that file's totals exactly once.
void ExpectTotalsOnce(const TZivFile& z)
{
    for (int i = 0; i < z.Count(); ++i) {
        const TDateSeries* s = z.GetSeries(i);
        const int k = static_cast<int>(s->Date - Base);
        if (s->FirstFile.empty())
            continue;
        EXPECT_EQ(Sum(s->DoorTotals), VisitorsOf(k) + 1) << "day " << k;
        EXPECT_EQ(s->DoorTotals[40], VisitorsOf(k)) << "day " << k;
        EXPECT_EQ(Sum(s->WindowTotals), WindowOf(k)) << "day " << k;
    }
}

// A line reader for the base class: "date;value", with "bad" lines refused.
struct TextItem : TInTextItem {
    TDateTime Date = 0;
    std::vector<std::string> Lines;
};

class TLineReader : public TInTextFile {
public:
    std::vector<std::string> Seen;

protected:
    std::unique_ptr<TInTextItem> CreateItem(TDateTime Date) override
    {
        auto i = std::make_unique<TextItem>();
        i->Date = Date;
        return i;
    }
    void ParseLine(const std::string& Line, TDateTime& CurrentDate, TInTextItem*& CurrentItem) override
    {
        if (Line.rfind("bad", 0) == 0)
            throw EWrongData("Wrong data");
        Seen.push_back(Line);
        const TDateTime d = std::stoi(Line.substr(0, Line.find(';')));
        if (d != CurrentDate) {
            CurrentDate = d;
            Items.push_back(CreateItem(d));
            CurrentItem = Items.back().get();
        }
        static_cast<TextItem*>(CurrentItem)->Lines.push_back(Line);
    }
};

} // namespace

// ---- The general line reader ----

TEST(InTextFile, SkipsHeaderLinesCommentsAndEmptyLinesAndRaisesEventsInOrder)
{
    TempDir dir;
    writeFile(dir.file("a.txt"), "title one\ntitle two\n#comment\n\n5;a\r\n5;b\n6;c\n");
    TLineReader r;
    r.HeaderLines = 2;
    std::vector<std::string> events;
    r.OnBeforeLoad = [&](TInTextFile&, const std::string& n) { events.push_back("before " + n); };
    r.OnFileLoaded = [&](TInTextFile&) { events.push_back("loaded"); };
    r.OnChange = [&](TInTextFile&) { events.push_back("change"); };
    r.OnClear = [&](TInTextFile&) { events.push_back("clear"); };
    r.LoadFromFile(dir.file("a.txt"), true);
    EXPECT_EQ(r.Seen, (std::vector<std::string>{"5;a", "5;b", "6;c"}));
    EXPECT_EQ(r.Count(), 2);
    EXPECT_EQ(events, (std::vector<std::string>{"before " + dir.file("a.txt"), "loaded", "change"}));

    // Loading again with ClearFirst frees what was there first; without it, appends.
    events.clear();
    r.LoadFromFile(dir.file("a.txt"), true);
    EXPECT_EQ(r.Count(), 2);
    EXPECT_EQ(events.front(), "clear");
    r.LoadFromFile(dir.file("a.txt"), false);
    EXPECT_EQ(r.Count(), 4);

    r.GetItem(1)->Active = false;
    EXPECT_EQ(r.ActiveCount(), 3);
    TInTextItem* second = r.GetItem(1);
    r.Remove(second);
    EXPECT_EQ(r.Count(), 3);
    r.Remove(second); // no longer in the list: nothing happens
    EXPECT_EQ(r.Count(), 3);
    r.Delete(0);
    EXPECT_EQ(r.Count(), 2);
    EXPECT_THROW(r.Delete(2), std::out_of_range);
    EXPECT_THROW(r.GetItem(-1), std::out_of_range);
}

TEST(InTextFile, ProgressFollowsLineLengthsPlusTwoOverWholeBlocks)
{
    TempDir dir;
    // 3 lines of 10 characters with LF: 33 bytes, one block of 128; counts 12, 24, 36.
    writeFile(dir.file("p.txt"), "1;aaaaaaaa\n1;bbbbbbbb\n1;cccccccc\n");
    TLineReader r;
    std::vector<int> percents;
    r.OnProgress = [&](TInTextFile&, int p) { percents.push_back(p); };
    r.LoadFromFile(dir.file("p.txt"), false);
    EXPECT_EQ(percents, (std::vector<int>{9, 18, 28}));
}

TEST(InTextFile, WrongLineStopsTheLoadWithItsLineNumberAndKeepsWhatWasRead)
{
    TempDir dir;
    writeFile(dir.file("w.txt"), "1;a\n2;b\nbad line\n3;c\n");
    TLineReader r;
    bool changed = false;
    r.OnChange = [&](TInTextFile&) { changed = true; };
    try {
        r.LoadFromFile(dir.file("w.txt"), false);
        FAIL() << "no error";
    } catch (const EWrongData& e) {
        EXPECT_STREQ(e.what(), "Wrong data (line 3)");
    }
    EXPECT_EQ(r.Count(), 2);
    EXPECT_FALSE(changed);
}

TEST(InTextFile, MissingFileNamesTheFileWithoutItsFolder)
{
    TempDir dir;
    TLineReader r;
    try {
        r.LoadFromFile(dir.file("090305.ZIV"), false);
        FAIL() << "no error";
    } catch (const EInTextFileError& e) {
        EXPECT_STREQ(e.what(), "File does not exist 090305.ZIV");
    }
}

// ---- One day series ----

TEST(DateSeries, PointsAreQuarterHoursAndFollowTheTotalsOfTheViewMode)
{
    TDateSeries s;
    EXPECT_TRUE(s.Stairs);
    EXPECT_DOUBLE_EQ(s.Points[0].X, 0);
    EXPECT_DOUBLE_EQ(s.Points[1].X, EncodeTime(0, 15, 0, 0));
    EXPECT_DOUBLE_EQ(s.Points[95].X, EncodeTime(23, 45, 0, 0));
    EXPECT_DOUBLE_EQ(TInTextFile::FirstValueTime(s), EncodeTime(23, 45, 0, 0));
    EXPECT_DOUBLE_EQ(TInTextFile::LastValueTime(s), 0);

    s.DoorTotals[33] = 7;  // 08:15
    s.DoorTotals[80] = 2;  // 20:00
    s.WindowTotals[40] = 5; // 10:00
    int repaints = 0;
    s.OnRepaint = [&](TDateSeries&) { ++repaints; };
    EXPECT_EQ(s.Points[33].Y, 0); // loading fills totals only
    s.SetViewMode(0);
    EXPECT_EQ(s.Points[33].Y, 7);
    EXPECT_EQ(s.Points[40].Y, 0);
    EXPECT_DOUBLE_EQ(TInTextFile::FirstValueTime(s), EncodeTime(8, 15, 0, 0));
    EXPECT_DOUBLE_EQ(TInTextFile::LastValueTime(s), EncodeTime(20, 0, 0, 0));
    s.SetViewMode(2);
    EXPECT_EQ(s.Points[33].Y, 0);
    EXPECT_EQ(s.Points[40].Y, 5);
    EXPECT_DOUBLE_EQ(TInTextFile::FirstValueTime(s), EncodeTime(10, 0, 0, 0));
    s.SetViewMode(1);
    EXPECT_EQ(s.Points[33].Y, 7);
    EXPECT_EQ(repaints, 3);
}

TEST(DateSeries, TitleIsTheDateInTheUsersShortDateFormat)
{
    FormatSettings fs = UserFormatSettings();
    const FormatSettings saved = fs;
    fs.ShortDateFormat = "dd/mm/yyyy";
    fs.DateSeparator = '.';
    SetUserFormatSettings(fs);
    TDateSeries s;
    s.SetDate(EncodeDate(2009, 3, 5));
    SetUserFormatSettings(saved);
    EXPECT_EQ(s.Title, "05.03.2009");
}

TEST(DateSeries, AddFileNameKeepsTheEarliestAndLatestFileByDate)
{
    struct Case {
        std::vector<std::string> Names;
        std::string First, Last;
    };
    const Case cases[] = {
        {{"090305.ZIV"}, "090305.ZIV", ""},
        {{"090305.ZIV", "090305.ZIV"}, "090305.ZIV", ""},
        {{"090306.ZIV", "090305.ZIV"}, "090305.ZIV", "090306.ZIV"},
        {{"090305.ZIV", "090306.ZIV"}, "090305.ZIV", "090306.ZIV"},
        // yyyymmdd and yymmdd compared by date
        {{"20090306.ZIV", "090305.ZIV"}, "090305.ZIV", "20090306.ZIV"},
        {{"090305.ZIV", "090306.ZIV", "090301.ZIV"}, "090301.ZIV", "090306.ZIV"},
        {{"090305.ZIV", "090306.ZIV", "090309.ZIV"}, "090305.ZIV", "090309.ZIV"},
        {{"090305.ZIV", "090309.ZIV", "090307.ZIV"}, "090305.ZIV", "090309.ZIV"},
        {{"090305.ZIV", "090309.ZIV", "OTHER.ZIV"}, "090305.ZIV", "090309.ZIV"},
        // without dates the second name is kept as it came
        {{"B.ZIV", "A.ZIV"}, "B.ZIV", "A.ZIV"},
    };
    for (const auto& c : cases) {
        TDateSeries s;
        for (const auto& n : c.Names)
            s.AddFileName(n);
        EXPECT_EQ(s.FirstFile, c.First) << c.Names.back();
        EXPECT_EQ(s.LastFile, c.Last) << c.Names.back();
    }

    TDateSeries s;
    EXPECT_EQ(s.GetFileRangeText(), "");
    s.AddFileName("090305.ZIV");
    EXPECT_EQ(s.GetLastFileName(), "090305.ZIV");
    EXPECT_EQ(s.GetFileRangeText(), "090305.ZIV");
    s.AddFileName("090306.ZIV");
    EXPECT_EQ(s.GetLastFileName(), "090306.ZIV");
    EXPECT_EQ(s.GetFileRangeText(), "090305.ZIV - 090306.ZIV");
}

// ---- Reading day files ----

TEST(ZivFile, LoadsTotalsPerQuarterHourAndTheHeaderIntoTheConfig)
{
    TempDir dir;
    // The lines skipped are named in the log of the current folder.
    testutil::ChangeDir cwd{dir.path()};
    ScopedFixedClock clock(EncodeDateTime(2009, 3, 10, 12, 0));
    const TDateTime d = EncodeDate(2009, 3, 5);
    std::string text = DayFileText({{d, 10, 0, 4, 2}, {d, 10, 15, 3, 0}, {d, 10, 0, 1, 1}});
    text += "001\t05/03/2009\t25:00\t 99\t 99\r\n"; // invalid time: skipped
    text += "001\t05/03/2009\t10:60\t 99\t 99\r\n"; // no such minute: skipped
    text += "001\t05/03/2009\t23:59\t 6\t 0\r\n";  // last quarter hour
    writeFile(dir.file("090305.ziv"), text);

    TZivFile z;
    z.LoadFromFile(dir.file("090305.ziv"), true);
    ASSERT_EQ(z.Count(), 1);
    const TDateSeries* s = z.GetSeries(0);
    EXPECT_EQ(s->Date, d);
    EXPECT_EQ(s->DoorTotals[40], 5);
    EXPECT_EQ(s->WindowTotals[40], 3);
    EXPECT_EQ(s->DoorTotals[41], 3);
    EXPECT_EQ(s->DoorTotals[95], 6);
    EXPECT_EQ(Sum(s->DoorTotals), 14);
    // Named in upper case whatever the case on disk.
    EXPECT_EQ(s->FirstFile, "090305.ZIV");
    EXPECT_EQ(s->LastFile, "");
    EXPECT_EQ(z.GetConfig().GetShopName(), "Test");
    EXPECT_TRUE(z.GetConfig().GetDoorEnabled(2));
    EXPECT_EQ(z.GetConfig().GetDoorType(2), 'C');
    // The two lines skipped are named, with the first of them.
    EXPECT_NE(testutil::readFile(dir.file("debug.txt"))
                  .find("Day file 090305.ZIV: 2 line(s) passed over, no time of day that can be read (first: line "),
              std::string::npos)
        << testutil::readFile(dir.file("debug.txt"));
}

TEST(ZivFile, LinesOfTheNextDayGoToThatDayAndNameTheFile)
{
    TempDir dir;
    ScopedFixedClock clock(EncodeDateTime(2009, 3, 10, 12, 0));
    const TDateTime d = EncodeDate(2009, 3, 5);
    // Names in two cases on disk: the range text names both in upper case.
    writeFile(dir.file("090305.ziv"), DayFileText({{d, 23, 45, 2, 0}, {d + 1, 0, 0, 5, 1}}));
    writeFile(dir.file("090306.ZIV"), DayFileText({{d + 1, 0, 0, 7, 0}, {d + 1, 8, 0, 1, 0}}));
    TZivFile z;
    z.SetFolder(dir.str());
    z.Reload();
    ASSERT_EQ(z.Count(), 2);
    const TDateSeries* next = z.FindSeries(d + 1);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->DoorTotals[0], 12);
    EXPECT_EQ(next->WindowTotals[0], 1);
    EXPECT_EQ(next->DoorTotals[32], 1);
    EXPECT_EQ(next->GetFileRangeText(), "090305.ZIV - 090306.ZIV");
    EXPECT_EQ(z.FindSeries(d)->DoorTotals[95], 2);
    EXPECT_EQ(z.FindSeries(d)->GetFileRangeText(), "090305.ZIV");
}

TEST(ZivFile, ScanListsDatedZivFilesAsNamedOnDiskOrderedByDate)
{
    TempDir dir;
    const std::string e = DayFileText({});
    for (const char* n : {"090305.ziv", "20090306.ZIV", "991231.ZIV", "20000101.ziv", "100101.Ziv", "notes.ZIV",
                          "090307.001", "0903091.ZIV", "090310.ZIV.bak", "090312.ziv", "090312.ZIV"})
        writeFile(dir.file(n), e);
    std::filesystem::create_directory(dir.file("090308.ZIV"));

    TZivFile z;
    z.SetFolder(dir.str());
    // Two spellings of one name are one file: the first in byte order.
    EXPECT_EQ(z.GetFiles(), (std::vector<std::string>{"991231.ZIV", "20000101.ziv", "090305.ziv", "20090306.ZIV",
                                                      "090312.ZIV", "100101.Ziv"}));

    // The same folder again does not rescan; Rescan does.
    writeFile(dir.file("090311.ZIV"), e);
    z.SetFolder(dir.str());
    EXPECT_EQ(z.GetFiles().size(), 6u);
    z.Rescan();
    EXPECT_EQ(z.GetFiles().size(), 7u);
}

TEST(ZivFile, MissingFolderGivesNoFilesAndNavigationDoesNothing)
{
    TempDir dir;
    TZivFile z;
    int changes = 0;
    z.OnChange = [&](TInTextFile&) { ++changes; };
    z.SetFolder(dir.file("absent"));
    EXPECT_TRUE(z.GetFiles().empty());
    z.Reload();
    z.Navigate(-1, 0);
    z.Navigate(1, 0);
    z.Navigate(0, Base);
    EXPECT_EQ(z.Count(), 0);
    EXPECT_EQ(changes, 0);
}

TEST(ZivFile, FindFilesBeforeAndAfterByNameDate)
{
    TempDir dir;
    // Days 0, 2, 4, ... 18 (10 files), half of them named yyyymmdd.
    for (int k = 0; k < 20; k += 2)
        WriteDay(dir, k, k % 4 == 0);
    TZivFile z;
    z.SetFolder(dir.str());
    ASSERT_EQ(z.GetFiles().size(), 10u);

    struct Case {
        int Count;
        double Day; // offset from Base
        int Before, First, After, Last;
    };
    const Case cases[] = {
        {3, 4, 2, 0, 2, 5},     {3, 5, 2, 0, 3, 6},     {3, 5.75, 2, 0, 3, 6}, {32, 18, 9, 0, 9, 9},
        {3, -1, -1, 0, 0, 3},   {3, 19, 9, 6, -1, -1},  {16, 10, 5, 0, 5, 9},
    };
    for (const auto& c : cases) {
        int first = -7, last = -7;
        EXPECT_EQ(z.FindFilesBefore(c.Count, Base + c.Day, first), c.Before) << c.Day;
        if (c.Before >= 0) {
            EXPECT_EQ(first, c.First) << c.Day;
        }
        EXPECT_EQ(z.FindFilesAfter(c.Count, Base + c.Day, last), c.After) << c.Day;
        if (c.After >= 0) {
            EXPECT_EQ(last, c.Last) << c.Day;
        }
    }
    int first;
    EXPECT_EQ(z.FindFilesBefore(32, TZivFile::FarFuture, first), 9);
    EXPECT_EQ(z.FindFilesAfter(32, -1, first), 0);
}

// ---- The window of loaded days ----

class ZivWindow : public ::testing::Test {
protected:
    // 100 consecutive day files, the clock on the last day.
    void SetUp() override
    {
        for (int k = 0; k < 100; ++k)
            WriteDay(dir, k, k % 3 == 0);
        z.SetFolder(dir.str());
        z.OnChange = [this](TInTextFile&) { ++changes; };
    }
    TempDir dir;
    ScopedFixedClock clock{Base + 99 + 0.5};
    TZivFile z;
    int changes = 0;
};

TEST_F(ZivWindow, ReloadLoadsTheLast33FilesAndDropsTheIncompleteEarliestDay)
{
    z.Reload();
    EXPECT_EQ(LoadedDayNumbers(z), Range(68, 99));
    EXPECT_EQ(changes, 1);
    ExpectTotalsOnce(z);
}

TEST_F(ZivWindow, PageStepsKeepAtMost64DaysAndAddNoFileTwice)
{
    z.Reload();
    z.Navigate(-1, 0);
    EXPECT_EQ(LoadedDayNumbers(z), Range(37, 99));
    ExpectTotalsOnce(z);

    z.Navigate(-1, 0);
    EXPECT_EQ(LoadedDayNumbers(z), Range(6, 69));
    ExpectTotalsOnce(z);

    z.Navigate(1, 0);
    EXPECT_EQ(LoadedDayNumbers(z), Range(36, 99));
    ExpectTotalsOnce(z);

    // At the newest file a forward step changes nothing.
    z.Navigate(1, 0);
    EXPECT_EQ(LoadedDayNumbers(z), Range(36, 99));
    ExpectTotalsOnce(z);

    // Back to the first file: it is reached, and stepping further changes nothing.
    for (int i = 0; i < 4; ++i)
        z.Navigate(-1, 0);
    EXPECT_EQ(z.GetDate(0), Base);
    EXPECT_LE(z.Count(), TZivFile::MaxLoadedDays);
    const auto before = LoadedDayNumbers(z);
    z.Navigate(-1, 0);
    EXPECT_EQ(LoadedDayNumbers(z), before);
    ExpectTotalsOnce(z);
    EXPECT_EQ(changes, 1 + 9); // one change per step, also when nothing new came
}

TEST_F(ZivWindow, JumpToADateLoadsItsFileOnceWithUpTo16FilesOnEachSide)
{
    z.Navigate(0, Base + 50 + 0.4);
    // Files 34..50 down (34 dropped: older files exist), 51..66 up (66 dropped: newer exist).
    EXPECT_EQ(LoadedDayNumbers(z), Range(35, 65));
    ExpectTotalsOnce(z);
    EXPECT_EQ(changes, 1);

    // Near the newest file.
    z.Navigate(0, Base + 99);
    EXPECT_EQ(LoadedDayNumbers(z), Range(84, 99));
    ExpectTotalsOnce(z);
    // Before the first file: only the files after it.
    z.Navigate(0, Base - 10);
    EXPECT_EQ(LoadedDayNumbers(z), Range(0, 15));
    ExpectTotalsOnce(z);
}

TEST_F(ZivWindow, ViewModeAppliesToEveryLoadedDay)
{
    z.Reload();
    z.SetViewMode(2);
    EXPECT_EQ(z.GetViewMode(), 2);
    for (int i = 0; i < z.Count(); ++i) {
        const TDateSeries* s = z.GetSeries(i);
        const int k = static_cast<int>(s->Date - Base);
        EXPECT_EQ(s->ViewMode, 2);
        EXPECT_EQ(s->Points[40].Y, 0);
        EXPECT_EQ(s->Points[41].Y, WindowOf(k));
    }
    z.SetViewMode(0);
    EXPECT_EQ(z.GetSeries(0)->Points[40].Y, VisitorsOf(68));
    EXPECT_EQ(z.GetSeries(0)->Points[41].Y, 1);
}

TEST_F(ZivWindow, AFileRemovedAfterTheScanStopsTheLoadWithItsName)
{
    std::filesystem::remove(dir.file(ShortName(Base + 98)));
    EXPECT_THROW(
        try { z.Reload(); } catch (const EInTextFileError& e) {
            EXPECT_EQ(std::string(e.what()), "File does not exist " + ShortName(Base + 98));
            throw;
        },
        EInTextFileError);
    // The change event is back in place for the next load.
    z.Rescan();
    z.Reload();
    EXPECT_EQ(changes, 1);
}

// Day files as boxes name them, in lower case: the window loads the right days, each day names
// its files in upper case (one spelling in its range text), and after the one listing of the folder no step, jump or seek
// reads the folder again (a name that missed its spelling on disk would be searched for in
// the whole folder, twice per file).
TEST(ZivFile, LowerCaseDayFilesNavigateFromOneListingAndKeepTheirNames)
{
    TempDir dir;
    ScopedFixedClock clock(Base + 99 + 0.5);
    for (int k = 0; k < 100; ++k)
        WriteDay(dir, k, k % 3 == 0, k % 10 == 5 ? ".Ziv" : ".ziv");
    TZivFile z;
    z.SetFolder(dir.str());
    ASSERT_EQ(z.GetFiles().size(), 100u);
    EXPECT_EQ(z.GetFiles()[0], LongName(Base, ".ziv"));
    EXPECT_EQ(z.GetFiles()[5], ShortName(Base + 5, ".Ziv"));

    const std::uint64_t listings = FolderListingCount();
    z.Reload();
    EXPECT_EQ(LoadedDayNumbers(z), Range(68, 99));
    z.Navigate(-1, 0);
    EXPECT_EQ(LoadedDayNumbers(z), Range(37, 99));
    ExpectTotalsOnce(z);
    z.Navigate(0, Base + 50);
    EXPECT_EQ(LoadedDayNumbers(z), Range(35, 65));
    ExpectTotalsOnce(z);
    // Files 65..97 up, 97 dropped: newer files exist.
    z.Navigate(1, 0);
    EXPECT_EQ(LoadedDayNumbers(z), Range(35, 96));
    ExpectTotalsOnce(z);
    TDateTime found = Base + 96;
    ASSERT_TRUE(z.SeekDayWithData(z.FindSeries(Base + 96)->GetLastFileName(), false, found));
    EXPECT_EQ(found, Base + 97);
    EXPECT_EQ(FolderListingCount(), listings);

    EXPECT_EQ(z.FindSeries(Base + 55)->GetFileRangeText(), ShortName(Base + 55, ".ZIV"));
    EXPECT_EQ(z.FindSeries(Base + 57)->GetFileRangeText(), LongName(Base + 57, ".ZIV"));
    EXPECT_EQ(z.FindSeries(Base + 58)->GetFileRangeText(), ShortName(Base + 58, ".ZIV"));
}

// A file opened by another spelling of its name is the same file: its lines are not added to
// a day a second time, and the day names it once, in upper case.
TEST(ZivFile, FileOpenedByAnotherSpellingIsOneFileNamedAsOnDisk)
{
    TempDir dir;
    ScopedFixedClock clock(Base + 10);
    WriteDay(dir, 3, false, ".ziv");
    TZivFile z;
    z.LoadFromFile(dir.file(ShortName(Base + 3, ".ZIV")), false);
    z.LoadFromFile(dir.file(ShortName(Base + 3, ".ziv")), false);
    ASSERT_EQ(z.Count(), 1);
    EXPECT_EQ(z.GetSeries(0)->DoorTotals[40], VisitorsOf(3));
    EXPECT_EQ(z.GetSeries(0)->GetFileRangeText(), ShortName(Base + 3, ".ZIV"));
}

TEST(ZivFile, GapsGetEmptyDaysAndTomorrowsFileIsDropped)
{
    TempDir dir;
    const TDateTime today = Base + 10;
    ScopedFixedClock clock(today + 0.75);
    WriteDay(dir, 5);
    WriteDay(dir, 8, true);
    WriteDay(dir, 10);
    WriteDay(dir, 11); // tomorrow: its lines are read, then the day goes
    TZivFile z;
    z.SetFolder(dir.str());
    z.Reload();
    EXPECT_EQ(LoadedDayNumbers(z), Range(5, 10));
    for (int k : {6, 7, 9}) {
        const TDateSeries* s = z.FindSeries(Base + k);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->FirstFile, "");
        EXPECT_EQ(Sum(s->DoorTotals), 0);
        EXPECT_FALSE(s->Title.empty());
    }
    ExpectTotalsOnce(z);
    EXPECT_EQ(z.EarliestSeries()->Date, Base + 5);
    EXPECT_EQ(z.LatestSeries()->Date, today);
    EXPECT_EQ(z.AdjacentDate(true, Base + 8 + 0.9), Base + 7);
    EXPECT_EQ(z.AdjacentDate(false, Base + 8 + 0.1), Base + 9);
    EXPECT_EQ(z.AdjacentDate(true, Base + 5), -1);
    EXPECT_EQ(z.AdjacentDate(false, today), -1);

    z.RemoveDate(Base + 7);
    EXPECT_EQ(z.FindSeries(Base + 7), nullptr);
    EXPECT_EQ(z.Count(), 5);
}

TEST(ZivFile, GapsAreFilledUpTo128Days)
{
    TempDir dir;
    ScopedFixedClock clock(Base + 400);
    WriteDay(dir, 0);
    WriteDay(dir, 200);
    TZivFile z;
    z.SetFolder(dir.str());
    z.Navigate(0, Base);
    ASSERT_EQ(z.Count(), TZivFile::MaxDaysWithGaps);
    EXPECT_EQ(LoadedDayNumbers(z).front(), 0);
    EXPECT_EQ(z.GetDate(126), Base + 126);
    EXPECT_EQ(z.GetDate(127), Base + 200);
    ExpectTotalsOnce(z);
}

TEST(ZivFile, FirstActiveSeriesSkipsHiddenDays)
{
    TempDir dir;
    ScopedFixedClock clock(Base + 3);
    for (int k = 0; k < 3; ++k)
        WriteDay(dir, k);
    TZivFile z;
    z.SetFolder(dir.str());
    z.Navigate(0, Base + 1);
    ASSERT_EQ(z.Count(), 3);
    z.GetSeries(0)->Active = false;
    EXPECT_EQ(z.FirstActiveSeries(), z.GetSeries(1));
    EXPECT_EQ(z.ActiveCount(), 2);
}

TEST(ZivFile, SeekDayWithDataFindsTheNearestDayWithAFileWithoutTouchingTheWindow)
{
    TempDir dir;
    ScopedFixedClock clock(Base + 30);
    for (int k : {10, 15, 20})
        WriteDay(dir, k);
    WriteDay(dir, 31); // tomorrow: never an answer
    TZivFile z;
    z.SetFolder(dir.str());
    z.Navigate(0, Base + 15);
    const auto window = LoadedDayNumbers(z);

    struct Case {
        std::string FileName;
        bool Backward;
        double Day;
        bool Found;
        double Expected;
    };
    const Case cases[] = {
        {ShortName(Base + 20), true, 20, true, 15},
        {ShortName(Base + 15), true, 15, true, 10},
        {ShortName(Base + 10), true, 10, false, -1},  // first file: nothing before
        {ShortName(Base + 10), false, 10, true, 15},
        {ShortName(Base + 15), false, 15, true, 20},
        {ShortName(Base + 20), false, 20, false, -1}, // last day with data
        {"", true, 16, true, 15},                    // no date in the name: from the last file
        {"", false, 12, true, 15},                   // from the first file
    };
    for (const auto& c : cases) {
        TDateTime day = Base + c.Day;
        EXPECT_EQ(z.SeekDayWithData(c.FileName, c.Backward, day), c.Found) << c.FileName << " " << c.Day;
        EXPECT_EQ(day, c.Found ? Base + c.Expected : -1) << c.FileName << " " << c.Day;
    }
    EXPECT_EQ(LoadedDayNumbers(z), window);
    ExpectTotalsOnce(z);
}

// Boxes read across midnight: each file also holds the first quarter hour of the next day.
// A page step reads the boundary file again (its own day was dropped), which must not add
// its lines for the next day a second time.
TEST(ZivFile, PageStepsOverFilesReachingIntoTheNextDayAddEachLineOnce)
{
    TempDir dir;
    ScopedFixedClock clock(Base + 39 + 0.5);
    for (int k = 0; k < 40; ++k) {
        const TDateTime d = Base + k;
        writeFile(dir.file(ShortName(d)), DayFileText({{d, 10, 0, VisitorsOf(k), 0},
                                                       {d, 10, 15, 1, WindowOf(k)},
                                                       {d + 1, 0, 0, 10000 + k, 0}}));
    }
    TZivFile z;
    z.SetFolder(dir.str());
    const auto expectOnce = [&] {
        for (int i = 0; i < z.Count(); ++i) {
            const TDateSeries* s = z.GetSeries(i);
            const int k = static_cast<int>(s->Date - Base);
            EXPECT_EQ(s->DoorTotals[0], k == 0 ? 0 : 10000 + k - 1) << "day " << k;
            EXPECT_EQ(s->DoorTotals[40], VisitorsOf(k)) << "day " << k;
            EXPECT_EQ(Sum(s->DoorTotals), VisitorsOf(k) + 1 + (k == 0 ? 0 : 10000 + k - 1)) << "day " << k;
        }
    };

    z.Reload(); // files 7..39; day 7 dropped, day 40 is tomorrow
    EXPECT_EQ(LoadedDayNumbers(z), Range(8, 39));
    EXPECT_EQ(z.FindSeries(Base + 8)->GetFileRangeText(), ShortName(Base + 7) + " - " + ShortName(Base + 8));
    expectOnce();

    z.Navigate(-1, 0); // from the file of day 7 down to the first
    EXPECT_EQ(LoadedDayNumbers(z), Range(0, 39));
    expectOnce();

    z.Navigate(1, 0); // the newest file again: day 39 already holds it
    EXPECT_EQ(LoadedDayNumbers(z), Range(0, 39));
    expectOnce();
}

// The folder is kept as the user typed it in the settings; files are found on disk whatever
// the letter case of the folder and of the names.
TEST(ZivFile, WindowsShapedFolderIsFoundCaseBlind)
{
    TempDir root;
    std::filesystem::create_directories(root.path() / "Comptage" / "data");
    ScopedFixedClock clock(Base + 2);
    const TDateTime d = Base + 1;
    writeFile((root.path() / "Comptage" / "data" / ShortName(d, ".ziv")).string(),
              DayFileText({{d, 9, 0, 11, 0}}));
    struct DriveRootEnv {
        explicit DriveRootEnv(const std::string& r) { ::setenv("ZIV_DRIVE_ROOT", r.c_str(), 1); }
        ~DriveRootEnv() { ::unsetenv("ZIV_DRIVE_ROOT"); }
    } env(root.str());
    TZivFile z;
    z.SetFolder("C:\\COMPTAGE\\Data");
    z.Reload();
    EXPECT_EQ(z.GetFiles(), std::vector<std::string>{ShortName(d, ".ziv")});
    ASSERT_EQ(z.Count(), 1);
    EXPECT_EQ(z.GetSeries(0)->DoorTotals[36], 11);
}
