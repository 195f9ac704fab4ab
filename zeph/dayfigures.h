// What the day view computes and writes, without any widget: the visitors inside the opening
// hours, the track-bar positions of a time, the ratios beside the cash-register figures and
// the rows of the "Source data" list, all as texts in the user's formats.
#pragma once

#include "datetime.h"
#include "formatsettings.h"

#include <string>
#include <vector>

class TDateSeries;

// "%W.0n": the rounded number with the thousands separator, padded with blanks on the left
// to Width characters (0: no padding).
std::string FormatNumberN(double Value, int Width, const FormatSettings& Fs);
// "%.Nf" with the decimal separator of the settings.
std::string FormatFloatF(double Value, int Decimals, const FormatSettings& Fs);

// Tickets per hundred visitors ("%.1f"); empty without visitors.
std::string ConversionRateText(int Tickets, double Visitors, const FormatSettings& Fs);
// Sales per ticket ("%.2f"); empty without tickets or with negative sales.
std::string AverageSaleText(int Tickets, double Sales, const FormatSettings& Fs);
// Articles per ticket ("%.2f"); empty without tickets or with negative articles.
std::string ArticlesPerTicketText(int Articles, int Tickets, const FormatSettings& Fs);

// The sum of the points whose time lies in [From, To) (time parts, put in order): the
// quarter hour that starts at the closing time is not counted.
double SumVisitorsInRange(const TDateSeries& Series, TDateTime From, TDateTime To);

// The track-bar position (quarter hours, 0..96) of the time part of a date-time; one second
// is added so that 08:00 lands on quarter 32 whatever the rounding of the stored value.
int TrackBarPosition(TDateTime Time);

struct TDataListRow {
    std::string Caption;
    std::string Value;
};

// One row per point from the first to the last quarter hour above 0 ("hh:nn", "%6.0n"),
// then "Total" with the sum of all 96 points ("%8.0n").
std::vector<TDataListRow> DataListRows(const TDateSeries& Series, const FormatSettings& Fs);
