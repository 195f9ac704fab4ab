// The day-file reader on one day file that holds many dates, out of order and recurring: which
// days the window keeps (the earliest or the latest 64 dates of the file, gaps filled, days
// after today dropped), each day's totals, and the seek for the nearest day with data.
#include "zivfile.h"
#include "zivfile_testdata.h"

#include "clock.h"
#include "datetime.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace zivfiletest;

namespace {

const TDateTime First = EncodeDate(2021, 3, 1);
const char* const FileName = "210301.ZIV"; // named after the first date

// Dates First + k for k = 0..99 but those ending in 5. Each date's 10:00 line comes in a
// shuffled order; then every seventh date gets a 10:15 shop-window line and every eleventh
// date a second 10:00 line of one visitor, so that a date comes back after others.
bool Present(int k) { return k % 10 != 5; }
int DoorAt1000(int k) { return 1000 + k + (k % 11 == 0 ? 1 : 0); }
int WindowAt1015(int k) { return k % 7 == 0 ? 3 * k + 1 : 0; }

std::string ManyDatesFile()
{
    std::vector<int> order;
    for (int k = 0; k < 100; ++k)
        if (Present(k))
            order.push_back(k);
    std::mt19937 random(35);
    std::shuffle(order.begin(), order.end(), random);
    std::vector<QuarterLine> lines;
    for (int k : order)
        lines.push_back({First + k, 10, 0, 1000 + k, 0});
    for (int k : order)
        if (k % 7 == 0)
            lines.push_back({First + k, 10, 15, 0, 3 * k + 1});
    for (int k : order)
        if (k % 11 == 0)
            lines.push_back({First + k, 10, 0, 1, 0});
    return DayFileText(lines);
}

std::vector<int> PresentDays()
{
    std::vector<int> days;
    for (int k = 0; k < 100; ++k)
        if (Present(k))
            days.push_back(k);
    return days;
}

std::vector<int> Days(int From, int To)
{
    std::vector<int> v;
    for (int k = From; k <= To; ++k)
        v.push_back(k);
    return v;
}

void ExpectDays(const TZivFile& Z, const std::vector<int>& Expected)
{
    std::vector<int> loaded;
    for (int i = 0; i < Z.Count(); ++i)
        loaded.push_back(static_cast<int>(Z.GetDate(i) - First));
    ASSERT_EQ(loaded, Expected);
    for (int i = 0; i < Z.Count(); ++i) {
        const TDateSeries* s = Z.GetSeries(i);
        const int k = loaded[static_cast<size_t>(i)];
        SCOPED_TRACE(k);
        int door = 0, window = 0;
        for (int v : s->DoorTotals)
            door += v;
        for (int v : s->WindowTotals)
            window += v;
        if (!Present(k)) {
            EXPECT_EQ(s->FirstFile, ""); // a gap filled with an empty day
            EXPECT_EQ(door + window, 0);
            continue;
        }
        EXPECT_EQ(s->GetFileRangeText(), FileName);
        EXPECT_EQ(s->DoorTotals[40], DoorAt1000(k));
        EXPECT_EQ(s->WindowTotals[41], WindowAt1015(k));
        EXPECT_EQ(door, DoorAt1000(k));
        EXPECT_EQ(window, WindowAt1015(k));
    }
}

} // namespace

TEST(ZivFileManyDates, WindowKeepsTheEarliestOrLatest64DatesWithTheirTotals)
{
    struct Case {
        const char* What;
        int Today;
        bool Reload; // else a jump to a date before the file's
    } cases[] = {
        {"reload: the earliest dates", 200, true},
        {"jump before the file: the latest dates", 200, false},
        {"reload, some dates after today", 30, true},
        {"jump, the latest dates partly after today", 90, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Lines dated after tomorrow are not read; of the dates read, the window keeps the
        // earliest 64 (reload) or the latest 64 (a jump to before the file); then the days
        // after today go and the gaps between the others become empty days.
        std::vector<int> read;
        for (int k : PresentDays())
            if (k <= c.Today + 1)
                read.push_back(k);
        const size_t keep = std::min<size_t>(read.size(), TZivFile::MaxLoadedDays);
        const int from = c.Reload ? read.front() : read[read.size() - keep];
        const int to = std::min(c.Reload ? read[keep - 1] : read.back(), c.Today);

        testutil::TempDir dir;
        // The lines after tomorrow are named in the log of the current folder.
        testutil::ChangeDir cwd{dir.path()};
        testutil::writeFile(dir.file(FileName), ManyDatesFile());
        ScopedFixedClock clock(First + c.Today + 0.5);
        TZivFile z;
        z.SetFolder(dir.str());
        if (c.Reload)
            z.Reload();
        else
            z.Navigate(0, First - 10);
        ExpectDays(z, Days(from, to));
    }
}

TEST(ZivFileManyDates, SeekFindsTheAdjacentDayOfTheWholeFile)
{
    testutil::TempDir dir;
    testutil::ChangeDir cwd{dir.path()};
    testutil::writeFile(dir.file(FileName), ManyDatesFile());
    ScopedFixedClock clock(First + 90 + 0.5);
    TZivFile z;
    z.SetFolder(dir.str());
    struct Case {
        bool Backward;
        int From;
        bool Found;
        int Expected;
    } cases[] = {
        {true, 57, true, 56}, {true, 56, true, 55}, // a gap is an (empty) day once filled
        {false, 54, true, 55}, {false, 89, true, 90}, {false, 90, false, -1}, // after today: gone
        {true, 0, false, -1},
    };
    for (const Case& c : cases) {
        TDateTime day = First + c.From;
        EXPECT_EQ(z.SeekDayWithData(FileName, c.Backward, day), c.Found) << c.From;
        EXPECT_EQ(day, c.Found ? First + c.Expected : -1) << c.From;
    }
}
