/*
 * Turns the download buffers into table rows and graph points without touching any widget.
 * SetupDataColumns empties the view and picks the columns. Each ShowCounts call then appends one
 * row per VM4 record or four per ZIV hour record, and closes the graph. A record with an
 * impossible date is reported through OnError and skipped. StairSteps and GraphTimeAxis shape the
 * points and the axis for drawing.
 */
#include "countview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

std::string WrongDate(int Month, int Day)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, SVelkorWrongDate, Month, Day);
    return buf;
}

void Report(const TCountViewError& OnError, const std::string& Line)
{
    if (OnError)
        OnError(Line);
}

} // namespace

void SetupDataColumns(TCountView& View, std::string_view DeviceType)
{
    View.Rows.clear();
    View.Entries.clear();
    View.Exits.clear();
    if (DeviceType == "VM4")
        View.Columns = {"Date", "Time", "C1", "C2", "C3", "C4", "Total"};
    else
        View.Columns = {"Date", "Time", "E1", "E2", "E3", "E4", "Total", "X1", "X2", "X3", "X4", "Total"};
}

bool AddZivHourRows(TCountView& View, const TZivHourRecord& Record, int CurrentYear, const FormatSettings& Fs,
                    const TCountViewError& OnError)
{
    const int month = Record.Values[ZivIdxMonth];
    const int day = Record.Values[ZivIdxDay];
    const int hour = Record.Values[ZivIdxHour];
    TDateTime date = 0;
    if (!TryEncodeDate(CurrentYear, month, day, date)) {
        Report(OnError, WrongDate(month, day));
        return false;
    }
    for (int q = 0; q < 4; ++q) {
        // Quarter q starts at hour + q/4: hour 9 with q 2 gives 9.5/24 of a day, which is 09:30.
        const TDateTime time = date + (hour + q / 4.0) / 24.0;
        std::vector<std::string> row;
        row.push_back(FormatDateTime("ddddd", time, Fs));
        row.push_back(FormatDateTime("tt", time, Fs));
        for (int d = 0; d < 4; ++d)
            row.push_back(std::to_string(Record.Values[ZivIdxDoorEntries + 4 * d + q]));
        const int entries = Record.Values[ZivIdxAllEntries + q];
        row.push_back(std::to_string(entries));
        for (int d = 0; d < 4; ++d)
            row.push_back(std::to_string(Record.Values[ZivIdxDoorExits + 4 * d + q]));
        const int exits = Record.Values[ZivIdxAllExits + q];
        row.push_back(std::to_string(exits));
        View.Rows.push_back(std::move(row));
        View.Entries.push_back({time, static_cast<double>(entries)});
        View.Exits.push_back({time, static_cast<double>(exits)});
    }
    return true;
}

bool AddVm4Row(TCountView& View, const TVm4CountRecord& Record, const FormatSettings& Fs,
               const TCountViewError& OnError)
{
    TDateTime date = 0;
    if (!TryEncodeDate(Record.Year, Record.Month, Record.Day, date)) {
        Report(OnError, WrongDate(Record.Month, Record.Day));
        return false;
    }
    const TDateTime time = date + (Record.Hour + Record.Minute / 60.0) / 24.0;
    std::vector<std::string> row;
    row.push_back(FormatDateTime("ddddd", time, Fs));
    row.push_back(FormatDateTime("tt", time, Fs));
    long long sum = 0;
    for (int c = 0; c < 4; ++c) {
        row.push_back(std::to_string(Record.Counts[c]));
        sum += Record.Counts[c];
    }
    row.push_back(std::to_string(sum));
    View.Rows.push_back(std::move(row));
    View.Entries.push_back({time, static_cast<double>(sum)});
    // Exits gets 0 at the same time, so both series keep matching times.
    View.Exits.push_back({time, 0.0});
    return true;
}

void CloseGraph(TCountView& View)
{
    if (View.Entries.empty())
        return;
    // The latest time is used, not the last one pushed, since records need not be in time order.
    TDateTime last = View.Entries.front().Time;
    for (const auto& p : View.Entries)
        last = std::max(last, p.Time);
    // One ninety-sixth of a day: a last time of 17:45 closes at 18:00. Exits closes at that same
    // time even if its own last time differs.
    const TDateTime end = last + 1.0 / 96.0;
    View.Entries.push_back({end, 0.0});
    if (!View.Exits.empty())
        View.Exits.push_back({end, 0.0});
}

void ShowCounts(TCountView& View, std::string_view DeviceType, const TVm4DownloadBuffer& Vm4,
                const TZivDownloadBuffer& Ziv, int CurrentYear, const FormatSettings& Fs,
                const TCountViewError& OnError)
{
    if (DeviceType == "VM4") {
        // The clamp means a negative or oversized Count reads nothing outside Records.
        const int n = std::clamp(Vm4.Count, 0, Vm4MaxRecords);
        for (int i = 0; i < n; ++i)
            AddVm4Row(View, Vm4.Records[i], Fs, OnError);
    } else {
        const int n = std::clamp(Ziv.Count, 0, ZivMaxHourRecords);
        for (int i = 0; i < n; ++i)
            AddZivHourRows(View, Ziv.Records[i], CurrentYear, Fs, OnError);
    }
    CloseGraph(View);
}

std::vector<TGraphPoint> StairSteps(const std::vector<TGraphPoint>& Points, TDateTime Width)
{
    // Times are quarter hours apart as doubles: a millisecond's slack tells "next quarter
    // hour" from "a gap".
    constexpr TDateTime Slack = 1.0 / 86400000.0;
    // A stable sort, so points that share a time keep their order.
    std::vector<TGraphPoint> sorted = Points;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TGraphPoint& a, const TGraphPoint& b) { return a.Time < b.Time; });
    std::vector<TGraphPoint> out;
    // Each point yields itself plus at most three corners.
    out.reserve(sorted.size() * 4);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) {
            const TGraphPoint& prev = sorted[i - 1];
            const TDateTime held = prev.Time + Width;
            // A gap longer than Width drops a nonzero value to 0: 09:00=5 then 10:00=3 gives
            // (09:00,5),(09:15,5),(09:15,0),(10:00,0),(10:00,3). Otherwise the step is vertical at
            // the next time: 09:00=5 then 09:15=3 gives (09:00,5),(09:15,5),(09:15,3).
            if (sorted[i].Time > held + Slack && prev.Value != 0) {
                out.push_back({held, prev.Value});
                out.push_back({held, 0.0});
                out.push_back({sorted[i].Time, 0.0});
            } else {
                out.push_back({sorted[i].Time, prev.Value});
            }
        }
        out.push_back(sorted[i]);
    }
    return out;
}

TTimeAxis GraphTimeAxis(TDateTime First, TDateTime Last, int MaxLabels)
{
    // Whole hours counted from the epoch's midnight; a millisecond's slack keeps 09:00
    // computed as 08:59:59.999 on its hour.
    constexpr double Slack = 1.0 / 3600000.0;
    const long long first = static_cast<long long>(std::floor(std::min(First, Last) * 24.0 + Slack));
    // For Last the slack works the other way: 17:00 computed as 17:00:00.001 still rounds up to
    // 17, not 18.
    long long last = static_cast<long long>(std::ceil(std::max(First, Last) * 24.0 - Slack));
    // The axis is at least one hour wide, so it always has at least 2 ticks.
    last = std::max(last, first + 1);
    MaxLabels = std::max(MaxLabels, 2);

    auto withStep = [&](long long step) {
        const long long start = first / step * step;
        // Start rounds down and end rounds up to multiples of step, and the tick count includes
        // both ends. For example, with first 8, last 18 and MaxLabels 6, step 1 gives 11 ticks and
        // step 2 gives (18−8)/2+1 = 6, so step 2 is chosen.
        const long long end = (last + step - 1) / step * step;
        return TTimeAxis{start / 24.0, end / 24.0, static_cast<int>(step), static_cast<int>((end - start) / step + 1)};
    };
    for (long long step : {1LL, 2LL, 3LL, 4LL, 6LL, 12LL})
        if (const TTimeAxis axis = withStep(step); axis.TickCount <= MaxLabels)
            return axis;
    // Whole days are tried in turn; once the span fits within one step it has 2 ticks, so the loop
    // ends.
    for (long long days = 1;; ++days)
        if (const TTimeAxis axis = withStep(24 * days); axis.TickCount <= MaxLabels)
            return axis;
}
