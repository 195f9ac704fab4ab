// Rows and graph points of the counts shown after a read: ZIV hour records (dated in the
// current year), VM4 records, impossible dates, the closing point of the graph and the
// stair steps drawn.
#include "countview.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

FormatSettings Fs()
{
    FormatSettings fs = FixedFormatSettings();
    fs.ShortDateFormat = "dd/mm/yyyy";
    fs.LongTimeFormat = "hh:nn:ss";
    return fs;
}

TZivHourRecord ZivHour(int Month, int Day, int Hour)
{
    TZivHourRecord r;
    std::memset(&r, 0, sizeof r);
    r.Values[ZivIdxMonth] = Month;
    r.Values[ZivIdxDay] = Day;
    r.Values[ZivIdxHour] = Hour;
    r.Values[ZivIdxYear] = 2025;
    for (int q = 0; q < 4; ++q) {
        for (int d = 0; d < 4; ++d) {
            r.Values[ZivIdxDoorEntries + 4 * d + q] = 10 * (d + 1) + q;
            r.Values[ZivIdxDoorExits + 4 * d + q] = d + q;
        }
        r.Values[ZivIdxAllEntries + q] = 100 + 4 * q;
        r.Values[ZivIdxAllExits + q] = 6 + 4 * q;
    }
    return r;
}

} // namespace

TEST(VelkorCountView, ColumnsPerDeviceType)
{
    TCountView v;
    SetupDataColumns(v, "VM4");
    EXPECT_EQ(v.Columns, (std::vector<std::string>{"Date", "Time", "C1", "C2", "C3", "C4", "Total"}));
    for (const char* type : {"ZIV01", "ZIV08", "KXR"}) {
        SetupDataColumns(v, type);
        EXPECT_EQ(v.Columns, (std::vector<std::string>{"Date", "Time", "E1", "E2", "E3", "E4", "Total", "X1", "X2",
                                                        "X3", "X4", "Total"}))
            << type;
    }
}

TEST(VelkorCountView, ZivHourGivesFourQuarterRowsDatedInTheCurrentYear)
{
    TCountView v;
    SetupDataColumns(v, "ZIV01");
    // Read in January: an hour of 31 December shows in the new year.
    ASSERT_TRUE(AddZivHourRows(v, ZivHour(12, 31, 21), 2026, Fs(), {}));
    ASSERT_EQ(v.Rows.size(), 4u);
    EXPECT_EQ(v.Rows[0], (std::vector<std::string>{"31/12/2026", "21:00:00", "10", "20", "30", "40", "100", "0", "1",
                                                    "2", "3", "6"}));
    EXPECT_EQ(v.Rows[3], (std::vector<std::string>{"31/12/2026", "21:45:00", "13", "23", "33", "43", "112", "3", "4",
                                                    "5", "6", "18"}));
    ASSERT_EQ(v.Entries.size(), 4u);
    const TDateTime day = EncodeDate(2026, 12, 31);
    EXPECT_NEAR(v.Entries[2].Time, day + 21.5 / 24, 1e-9);
    EXPECT_EQ(v.Entries[2].Value, 108);
    EXPECT_EQ(v.Exits[2].Value, 14);
}

TEST(VelkorCountView, ImpossibleDatesAreReportedAndSkipped)
{
    TCountView v;
    SetupDataColumns(v, "ZIV01");
    std::vector<std::string> errors;
    auto onError = [&](const std::string& l) { errors.push_back(l); };
    EXPECT_FALSE(AddZivHourRows(v, ZivHour(13, 2, 9), 2026, Fs(), onError));
    EXPECT_FALSE(AddZivHourRows(v, ZivHour(2, 29, 9), 2026, Fs(), onError)); // 2026 is no leap year
    EXPECT_TRUE(AddZivHourRows(v, ZivHour(2, 28, 9), 2026, Fs(), onError));
    EXPECT_EQ(errors, (std::vector<std::string>{"Wrong mm/dd in ZIV table: 13/2", "Wrong mm/dd in ZIV table: 2/29"}));
    EXPECT_EQ(v.Rows.size(), 4u);

    TVm4CountRecord r{};
    r.Year = 2026;
    r.Month = 4;
    r.Day = 31;
    errors.clear();
    EXPECT_FALSE(AddVm4Row(v, r, Fs(), onError));
    EXPECT_EQ(errors, (std::vector<std::string>{"Wrong mm/dd in ZIV table: 4/31"}));
}

TEST(VelkorCountView, Vm4RowSumsChannelsIntoEntries)
{
    TCountView v;
    SetupDataColumns(v, "VM4");
    TVm4CountRecord r{};
    r.Year = 2026;
    r.Month = 3;
    r.Day = 14;
    r.Hour = 10;
    r.Minute = 45;
    r.Counts[0] = 4;
    r.Counts[1] = 5;
    r.Counts[2] = 0;
    r.Counts[3] = 2;
    ASSERT_TRUE(AddVm4Row(v, r, Fs(), {}));
    EXPECT_EQ(v.Rows[0], (std::vector<std::string>{"14/03/2026", "10:45:00", "4", "5", "0", "2", "11"}));
    EXPECT_NEAR(v.Entries[0].Time, EncodeDate(2026, 3, 14) + 10.75 / 24, 1e-9);
    EXPECT_EQ(v.Entries[0].Value, 11);
    EXPECT_EQ(v.Exits[0].Value, 0);
}

TEST(VelkorCountView, ShowCountsKeepsCountInsideTheBufferAndClosesTheGraph)
{
    auto vm4 = std::make_unique<TVm4DownloadBuffer>();
    auto ziv = std::make_unique<TZivDownloadBuffer>();
    std::memset(vm4.get(), 0, sizeof *vm4);
    std::memset(ziv.get(), 0, sizeof *ziv);
    for (int i = 0; i < Vm4MaxRecords; ++i) {
        auto& r = vm4->Records[i];
        r.Year = 2026;
        r.Month = 5;
        r.Day = 1 + i / 96;
        r.Hour = (i % 96) / 4;
        r.Minute = (i % 4) * 15;
        r.Counts[0] = 1;
    }
    vm4->Count = 100000; // beyond the buffer: only its 576 records are read
    TCountView v;
    SetupDataColumns(v, "VM4");
    ShowCounts(v, "VM4", *vm4, *ziv, 2026, Fs(), {});
    EXPECT_EQ(v.Rows.size(), 576u);
    ASSERT_EQ(v.Entries.size(), 577u);
    // The closing point: a quarter hour after the last entry, value 0, in both series.
    const TDateTime last = EncodeDate(2026, 5, 6) + (23.75) / 24;
    EXPECT_NEAR(v.Entries.back().Time, last + 1.0 / 96, 1e-9);
    EXPECT_EQ(v.Entries.back().Value, 0);
    EXPECT_NEAR(v.Exits.back().Time, last + 1.0 / 96, 1e-9);

    vm4->Count = -3;
    SetupDataColumns(v, "VM4");
    ShowCounts(v, "VM4", *vm4, *ziv, 2026, Fs(), {});
    EXPECT_TRUE(v.Rows.empty());
    EXPECT_TRUE(v.Entries.empty()); // nothing to close
}

TEST(VelkorCountView, StairStepsHoldEachValueUntilTheNextTime)
{
    // Consecutive quarter hours: each value holds until the next.
    const double q = 1.0 / 96.0;
    const std::vector<TGraphPoint> points{{10 * q, 5}, {11 * q, 3}, {12 * q, 0}};
    const std::vector<TGraphPoint> expected{{10 * q, 5}, {11 * q, 5}, {11 * q, 3}, {12 * q, 3}, {12 * q, 0}};
    EXPECT_EQ(StairSteps(points), expected);
    EXPECT_TRUE(StairSteps({}).empty());
}

// A night without records between the evening's last quarter hour and the morning's first
// is drawn at 0: the evening's value covers its own quarter hour only.
TEST(VelkorCountView, StairStepsDropToZeroAcrossAGap)
{
    const double q = 1.0 / 96.0;
    const double evening = 80 * q, morning = 1 + 32 * q; // 20:00, 08:00 the next day
    const std::vector<TGraphPoint> points{{morning, 4}, {evening, 7}, {morning + q, 0}};
    const std::vector<TGraphPoint> expected{{evening, 7},     {evening + q, 7}, {evening + q, 0}, {morning, 0},
                                            {morning, 4},     {morning + q, 4}, {morning + q, 0}};
    const auto steps = StairSteps(points);
    ASSERT_EQ(steps.size(), expected.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_NEAR(steps[i].Time, expected[i].Time, 1e-9) << i;
        EXPECT_EQ(steps[i].Value, expected[i].Value) << i;
    }
    // A value of 0 before the gap needs no extra corners.
    EXPECT_EQ(StairSteps({{evening, 0}, {morning, 2}}).size(), 3u);
}

// Labels on whole hours, at a step the width can show: one an hour for a day's read, a
// wider step (aligned on midnight) for a read of a day and a half or of six days.
TEST(VelkorCountView, TimeAxisLabelsWholeHoursAtAReadableStep)
{
    auto at = [](int Day, int Hour, int Minute) { return Day + (Hour + Minute / 60.0) / 24.0; };
    const int d = 46000;
    struct Case {
        const char* What;
        TDateTime First, Last;
        int MaxLabels;
        TDateTime Start, End;
        int Step, Ticks;
    } cases[] = {
        {"a day's read", at(d, 8, 0), at(d, 20, 15), 14, at(d, 8, 0), at(d, 21, 0), 1, 14},
        {"the same, narrower", at(d, 8, 0), at(d, 20, 15), 10, at(d, 8, 0), at(d, 22, 0), 2, 8},
        {"a day and a half", at(d, 8, 0), at(d + 1, 20, 0), 14, at(d, 6, 0), at(d + 1, 21, 0), 3, 14},
        {"six days", at(d, 0, 0), at(d + 5, 23, 45), 14, at(d, 0, 0), at(d + 6, 0, 0), 12, 13},
        {"six days, very narrow", at(d, 0, 0), at(d + 5, 23, 45), 4, at(d, 0, 0), at(d + 6, 0, 0), 48, 4},
        {"inside one hour", at(d, 9, 15), at(d, 9, 45), 14, at(d, 9, 0), at(d, 10, 0), 1, 2},
        {"one point", at(d, 9, 0), at(d, 9, 0), 14, at(d, 9, 0), at(d, 10, 0), 1, 2},
        {"room for less than two", at(d, 9, 0), at(d, 11, 0), 0, at(d, 9, 0), at(d, 12, 0), 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const TTimeAxis axis = GraphTimeAxis(c.First, c.Last, c.MaxLabels);
        EXPECT_NEAR(axis.Start, c.Start, 1e-9);
        EXPECT_NEAR(axis.End, c.End, 1e-9);
        EXPECT_EQ(axis.StepHours, c.Step);
        EXPECT_EQ(axis.TickCount, c.Ticks);
        // Every label falls on a whole hour, the step apart.
        EXPECT_NEAR((axis.End - axis.Start) * 24.0, (axis.TickCount - 1) * axis.StepHours, 1e-6);
    }
}
