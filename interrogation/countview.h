// What the box interrogation program shows of a read: the rows of the table "Counting data"
// and the points of the two graph series, computed from the download buffers without any
// widget (the window only draws them).
#pragma once

#include "datetime.h"
#include "formatsettings.h"
#include "zivbuffers.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* SVelkorWrongDate = "Wrong mm/dd in ZIV table: %d/%d";

struct TGraphPoint {
    TDateTime Time = 0;
    double Value = 0;
    bool operator==(const TGraphPoint&) const = default;
};

struct TCountView {
    std::vector<std::string> Columns;
    std::vector<std::vector<std::string>> Rows;
    std::vector<TGraphPoint> Entries;
    std::vector<TGraphPoint> Exits;
};

// Receives the error lines of impossible dates.
using TCountViewError = std::function<void(const std::string& Line)>;

// Empties the view and sets the columns of the device type: "Date", "Time", "C1".."C4",
// "Total" for "VM4"; "Date", "Time", "E1".."E4", "Total", "X1".."X4", "Total" otherwise.
void SetupDataColumns(TCountView& View, std::string_view DeviceType);

// Four rows, one a quarter hour, of a ZIV hour record dated in CurrentYear (the box keeps
// no year). An impossible date reports the error line and adds nothing; false then.
bool AddZivHourRows(TCountView& View, const TZivHourRecord& Record, int CurrentYear, const FormatSettings& Fs,
                    const TCountViewError& OnError);
// One row of a VM4 record: channels 1 to 4 and their sum; the sum goes into "Entries", 0
// into "Exits".
bool AddVm4Row(TCountView& View, const TVm4CountRecord& Record, const FormatSettings& Fs,
               const TCountViewError& OnError);
// Each series that has points gets a point of 0 a quarter hour after the last time of
// "Entries", so that the last stair step has a width.
void CloseGraph(TCountView& View);

// All records of the buffer of the device type (a Count outside the buffer is kept within
// it), then CloseGraph.
void ShowCounts(TCountView& View, std::string_view DeviceType, const TVm4DownloadBuffer& Vm4,
                const TZivDownloadBuffer& Ziv, int CurrentYear, const FormatSettings& Fs,
                const TCountViewError& OnError);

// The corners of a stair-step line through Points: each value holds until the next time,
// but no longer than Width (a quarter hour's count covers its quarter hour); a gap after
// that (a night without records) is drawn at 0, not as the evening's last value.
std::vector<TGraphPoint> StairSteps(const std::vector<TGraphPoint>& Points, TDateTime Width = 1.0 / 96.0);

// The graph's time axis: whole hours at both ends and at every label, the step between
// labels the smallest of 1, 2, 3, 4, 6, 12 hours or a whole number of days that draws at
// most MaxLabels labels (at least 2). Start and End are multiples of the step counted
// from midnight, so labels fall on 00, 06, 12 ... with a 6-hour step.
struct TTimeAxis {
    TDateTime Start = 0;
    TDateTime End = 0;
    int StepHours = 1;
    int TickCount = 2; // labels, both ends included
};
TTimeAxis GraphTimeAxis(TDateTime First, TDateTime Last, int MaxLabels);
