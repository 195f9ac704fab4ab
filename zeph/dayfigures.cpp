/*
 * Computes the day view's figures and their texts without widgets. TimeMs turns the time part of a
 * date-time into whole milliseconds, so range tests on quarter hours compare exactly. The visitor
 * sum and the data list build on it, and the text helpers apply the separators of the given
 * FormatSettings.
 */
#include "dayfigures.h"

#include "strutil.h"
#include "zivfile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr std::int64_t MsPerDay = 86400000;

// The time part in whole milliseconds: quarter-hour boundaries compare exactly.
std::int64_t TimeMs(TDateTime D)
{
    const TDateTime t = D - std::floor(D);
    // A fraction of 0.5 gives 43200000 ms; a fraction that rounds up to a whole day is held at
    // MsPerDay.
    return std::min<std::int64_t>(std::llround(t * MsPerDay), MsPerDay);
}

} // namespace

std::string FormatNumberN(double Value, int Width, const FormatSettings& Fs)
{
    // Half away from zero, as the "n" format rounds.
    std::string text = FormatThousands(static_cast<std::int64_t>(std::round(Value)), Fs.ThousandSeparator);
    // Padding happens only when the text is shorter than Width; a longer text is never cut.
    if (Width > 0 && static_cast<int>(text.size()) < Width)
        text.insert(0, static_cast<size_t>(Width) - text.size(), ' ');
    return text;
}

std::string FormatFloatF(double Value, int Decimals, const FormatSettings& Fs)
{
    std::string text = FormatFixed(Value, Decimals);
    std::replace(text.begin(), text.end(), '.', Fs.DecimalSeparator);
    return text;
}

std::string ConversionRateText(int Tickets, double Visitors, const FormatSettings& Fs)
{
    // 25 tickets and 500 visitors give 25 / 500 * 100 = 5.0.
    if (Visitors > 0)
        return FormatFloatF(Tickets / Visitors * 100.0, 1, Fs);
    return {};
}

std::string AverageSaleText(int Tickets, double Sales, const FormatSettings& Fs)
{
    if (Tickets > 0 && Sales >= 0)
        return FormatFloatF(Sales / Tickets, 2, Fs);
    return {};
}

std::string ArticlesPerTicketText(int Articles, int Tickets, const FormatSettings& Fs)
{
    if (Tickets > 0 && Articles >= 0)
        return FormatFloatF(static_cast<double>(Articles) / Tickets, 2, Fs);
    return {};
}

double SumVisitorsInRange(const TDateSeries& Series, TDateTime From, TDateTime To)
{
    std::int64_t from = TimeMs(From);
    std::int64_t to = TimeMs(To);
    if (from > to)
        std::swap(from, to);
    double sum = 0;
    for (const auto& p : Series.Points) {
        const std::int64_t x = TimeMs(p.X);
        if (x >= from && x < to)
            sum += p.Y;
    }
    return sum;
}

int TrackBarPosition(TDateTime Time)
{
    const TDateTime t = Time - std::floor(Time);
    // 08:00 is a third of a day: (0.33333 + 0.0000116) * 96 = 32.001, truncated to 32. Without the
    // added second, a value stored just under a third would give 31.
    return std::clamp(static_cast<int>(std::trunc((t + 1.0 / 86400.0) * 96.0)), 0, 96);
}

std::vector<TDataListRow> DataListRows(const TDateSeries& Series, const FormatSettings& Fs)
{
    std::vector<TDataListRow> rows;
    const std::int64_t first = TimeMs(TInTextFile::FirstValueTime(Series));
    const std::int64_t last = TimeMs(TInTextFile::LastValueTime(Series));
    double total = 0;
    for (const auto& p : Series.Points) {
        // The total counts every point, including those outside the listed rows.
        total += p.Y;
        const std::int64_t x = TimeMs(p.X);
        if (x >= first && x <= last)
            rows.push_back({FormatDateTime("hh:nn", p.X, Fs), FormatNumberN(p.Y, 6, Fs)});
    }
    rows.push_back({"Total", FormatNumberN(total, 8, Fs)});
    return rows;
}
