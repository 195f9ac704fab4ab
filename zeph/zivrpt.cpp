/*
 * Builds and prints a one-day visitor report. The caller fills in copies of the series, the
 * cash-register figures, the time range, the date and the titles. BuildPages lays everything out
 * as items placed in millimetres: a header, an optional data line with a chart, six columns of
 * time and count rows with a total row per series, and a summary box when there is exactly one
 * series. Print then scales those items to the printer's resolution on A4 pages.
 * ZivReportBeforePrint and StartSeries set up the cursor (SeriesIndex, CurrentPoint, First, Last,
 * RunningTotal), and ZivReportNeedData advances it one row per call.
 */
#include "zivrpt.h"

#include "clock.h"
#include "formatsettings.h"
#include "strutil.h"
#include "zivwserv.h"

#include <QColor>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPrinter>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace {

// Page geometry in millimetres: A4 portrait, six columns with no space between them.
constexpr double PageW = 210, PageH = 297, Margin = 10;
// BodyW is 190 mm, so each column is about 31.7 mm wide, and rows must end above Bottom at 287 mm.
constexpr double BodyW = PageW - 2 * Margin;
constexpr double Bottom = PageH - Margin;
constexpr int Columns = 6;
constexpr double ColumnW = BodyW / Columns;
constexpr double HeaderTop = Margin, HeaderH = 25;
// On a page without the chart, a column starts at 37 mm and holds a 6 mm header plus 54 rows: the
// 54th row ends at 286 mm. Below the 80 mm title block on the first page, a column holds 36 rows.
constexpr double BodyTop = HeaderTop + HeaderH + 2;
constexpr double DataLineH = 6, ChartH = 70, TitleH = DataLineH + ChartH + 4;
constexpr double CheaderH = 6, RowH = 4.5, SummaryH = 44;

constexpr int MinutesPerDay = 1440;

// Takes only the fractional part, so a date-time of 45000.5 gives minute 720. The modulo folds a
// value that rounds up to 1440 back to 0, so 23:59:45 becomes 00:00.
int MinuteOfDay(double X)
{
    const double frac = X - std::floor(X);
    return static_cast<int>(std::lround(frac * MinutesPerDay)) % MinutesPerDay;
}

// Unlike MinuteOfDay, this neither strips the day nor wraps. A ToTime of 1.0 therefore gives 1440,
// the end of the day.
int MinuteOfTime(TDateTime T)
{
    return static_cast<int>(std::lround(T * MinutesPerDay));
}

// Delphi's Format rounds halves away from zero.
std::string FormatFloatAway(double Value, int Decimals)
{
    // std::round rounds halves away from zero: 2.5 becomes 3, and with one decimal 122.5 tenths
    // becomes 12.3.
    const double scale = std::pow(10.0, Decimals);
    const double rounded = std::round(Value * scale) / scale;
    // Turns a rounded -0.0 into 0 so that no "-0" is printed.
    std::string text = FormatFixed(rounded == 0 ? 0.0 : rounded, Decimals);
    const char sep = UserFormatSettings().DecimalSeparator;
    // Any '.' that FormatFixed produced is replaced with the user's decimal separator.
    std::replace(text.begin(), text.end(), '.', sep);
    return text;
}

TReportItem TextItem(const std::string& Name, const std::string& Text, double X, double Y, double W, double H)
{
    TReportItem item;
    item.Name = Name;
    item.Text = Text;
    item.X = X;
    item.Y = Y;
    item.W = W;
    item.H = H;
    return item;
}

TReportItem ShapeItem(const std::string& Name, TReportItem::TKind Kind, double X, double Y, double W, double H)
{
    // A shape has no text, so Texts() never returns it and PaintPage draws no string for it.
    TReportItem item = TextItem(Name, {}, X, Y, W, H);
    item.Kind = Kind;
    return item;
}

} // namespace

std::string FormatCountN(double Value)
{
    // Rounds to the nearest whole number before grouping: 1234.6 becomes "1,235" with a comma as
    // separator.
    const double rounded = std::round(Value);
    return FormatThousands(static_cast<std::int64_t>(rounded), UserFormatSettings().ThousandSeparator);
}

// Returns the non-empty texts in reading order, top to bottom and then left to right. The stable
// sort keeps insertion order for items at the same position.
std::vector<std::string> TReportPage::Texts() const
{
    std::vector<const TReportItem*> sorted;
    for (const auto& item : Items)
        if (item.Kind == TReportItem::kText && !item.Text.empty())
            sorted.push_back(&item);
    std::stable_sort(sorted.begin(), sorted.end(), [](const TReportItem* a, const TReportItem* b) {
        return a->Y != b->Y ? a->Y < b->Y : a->X < b->X;
    });
    std::vector<std::string> out;
    for (const auto* item : sorted)
        out.push_back(item->Text);
    return out;
}

TZivReport::TZivReport()
{
    // The report date defaults to today until SetReportDate is called.
    ReportDate = DateOf(Date());
}

void TZivReport::SetChart(const std::vector<const TDateSeries*>& VisibleSeries)
{
    std::vector<TReportSeries> copies;
    // Null entries are skipped. Each title and point list is copied, so the report keeps no
    // pointer into the caller's series.
    for (const TDateSeries* s : VisibleSeries) {
        if (!s)
            continue;
        TReportSeries copy;
        copy.Title = s->Title;
        copy.Points.assign(s->Points.begin(), s->Points.end());
        copies.push_back(std::move(copy));
    }
    SetChartSeries(std::move(copies));
}

void TZivReport::SetChartSeries(std::vector<TReportSeries> Value)
{
    Series = std::move(Value);
}

void TZivReport::SetFromTime(TDateTime Time)
{
    // Keeps only the time of day: 45000.375 becomes 0.375, which is 09:00.
    FromTime = Time - std::floor(Time);
}

void TZivReport::SetToTime(TDateTime Time)
{
    // A whole day is the end of the day, not its start.
    const TDateTime t = Time - std::floor(Time);
    // For example, 45001.0 becomes 1.0, which is 24:00. A Time of exactly 0 stays at 0, the start
    // of the day.
    ToTime = t == 0 && Time >= 1 ? 1.0 : t;
}

void TZivReport::SetReportDate(TDateTime Value)
{
    ReportDate = DateOf(Value);
}

bool TZivReport::ZivReportBeforePrint()
{
    // Captions are loaded from the SRpt strings on every print.
    PhFile = SRptFile;
    PhPrintedAt = SRptPrintedAt;
    PhPageNo = SRptPageNo;
    LabTotal = SRptTotal;
    LabVisitors = SRptVisitors;
    LabSales = SRptSales;
    LabTickets = SRptTickets;
    LabArticles = SRptArticles;
    LabRatios = SRptRatios;
    LabSalesAv = SRptSalesAv;
    LabArticlesAv = SRptArticlesAv;
    const FormatSettings& fs = UserFormatSettings();
    LabDataIncluded = fmt::format("Data included: {},  {} - {}", FormatDateTime("ddddd dddd", ReportDate, fs),
                                  FormatDateTime("hh:nn", FromTime, fs), FormatDateTime("hh:nn", ToTime, fs));
    // With no series, the caller is told and no page is built, so Print returns false before
    // opening the printer.
    if (Series.empty()) {
        if (OnMessage)
            OnMessage(SRptNoData);
        return false;
    }
    // Resets the cursor so that repeated builds start again from the first series.
    SeriesIndex = 0;
    TotalPrinted = false;
    StartSeries();
    return true;
}

void TZivReport::FindRange(int Index)
{
    const auto& points = Series.at(static_cast<size_t>(Index)).Points;
    const int n = static_cast<int>(points.size());
    if (n == 0) {
        // Nothing but the total row.
        First = 0;
        Last = -1;
        return;
    }
    // Points are compared by their time of day. The report's times are compared as whole minutes
    // from MinuteOfTime.
    const int from = MinuteOfTime(FromTime);
    const int to = MinuteOfTime(ToTime);
    // First is the first point at or after FromTime, or the last index when no point qualifies.
    // Last is the last point at or before ToTime, or 0 when none qualifies. With points at 08:00
    // and 19:00 and a range of 09:00 to 18:00, First is 1 and Last is 0, so only the total prints.
    First = n - 1;
    for (int i = 0; i < n; ++i)
        if (MinuteOfDay(points[static_cast<size_t>(i)].X) >= from) {
            First = i;
            break;
        }
    Last = 0;
    for (int i = n - 1; i >= 0; --i)
        if (MinuteOfDay(points[static_cast<size_t>(i)].X) <= to) {
            Last = i;
            break;
        }
}

void TZivReport::StartSeries()
{
    RunningTotal = 0;
    // Once the last series is passed, only RunningTotal is reset, and ZivReportNeedData returns
    // false.
    if (SeriesIndex < static_cast<int>(Series.size())) {
        FindRange(SeriesIndex);
        LabHCount = Series[static_cast<size_t>(SeriesIndex)].Title;
        CurrentPoint = First;
    }
}

// Each call fills one row and advances the cursor. A series yields one row per point from First to
// Last, then its total row, then moves on to the next series.
bool TZivReport::ZivReportNeedData(TReportRow& Row)
{
    if (SeriesIndex >= static_cast<int>(Series.size()))
        return false;
    // A range that ends before it starts prints its total row only.
    if (CurrentPoint > Last + 1)
        CurrentPoint = Last + 1;
    Row = TReportRow();
    Row.Series = SeriesIndex;
    const auto& points = Series[static_cast<size_t>(SeriesIndex)].Points;
    if (CurrentPoint <= Last) {
        const auto& p = points[static_cast<size_t>(CurrentPoint)];
        // Each series starts a new column at its first point.
        Row.NewColumn = CurrentPoint == First;
        Row.Time = FormatDateTime("hh:nn", p.X - std::floor(p.X), UserFormatSettings());
        Row.Count = FormatCountN(p.Y);
        // The total adds each count cut to a whole number (2.6 adds 2), while the row shows it
        // rounded ("3").
        RunningTotal += static_cast<long long>(std::trunc(p.Y));
    } else {
        Row.Total = true;
        // The total row opens a column only when the series has no rows of its own.
        Row.NewColumn = Last < First;
        Row.Time = SRptTotal;
        Row.Count = FormatCountN(static_cast<double>(RunningTotal));
        TotalPrinted = true;
    }
    ++CurrentPoint;
    // Moving on right after the total means the next call already reads the next series.
    if (CurrentPoint > Last + 1) {
        ++SeriesIndex;
        StartSeries();
    }
    return true;
}

bool TZivReport::BdSummaryBeforePrint(TReportSummary& Summary)
{
    // The summary figures belong to a single counter, so several series get no summary.
    if (Series.size() != 1)
        return false;
    // The row cursor has moved past this series, so its range is found again. The summary must
    // therefore be built after the rows.
    FindRange(0);
    long long visitors = 0;
    const auto& points = Series[0].Points;
    for (int i = First; i <= Last; ++i)
        visitors += static_cast<long long>(std::trunc(points[static_cast<size_t>(i)].Y));
    Summary = TReportSummary();
    Summary.Visitors = FormatCountN(static_cast<double>(visitors));
    // A negative Sales, Tickets or Articles value means the figure is unknown.
    Summary.Sales = Sales >= 0 ? FormatCountN(Sales) : SRptUnknown;
    Summary.Tickets = Tickets >= 0 ? FormatCountN(Tickets) : SRptUnknown;
    Summary.Articles = Articles >= 0 ? FormatCountN(Articles) : SRptUnknown;
    // For example, Sales of 1500 and Tickets of 60 give "25". With no tickets, no average can be
    // computed.
    Summary.SalesAv = Tickets > 0 && Sales >= 0 ? FormatFloatAway(Sales / Tickets, 0) : SRptUnknown;
    Summary.ArticlesAv = Tickets > 0 && Articles >= 0 ? FormatFloatAway(Articles / Tickets, 0) : SRptUnknown;
    // Tickets per visitor as a percentage: 60 tickets over 240 visitors gives "25.0%", with the
    // user's decimal separator.
    Summary.Tx = visitors > 0 && Tickets >= 0
                     ? FormatFloatAway(Tickets / static_cast<double>(visitors) * 100, 1) + "%"
                     : SRptUnknown;
    return true;
}

std::string TZivReport::LabVersionPrint() const
{
    return fmt::format("{}.{}", VersionMajor, VersionMinor);
}

std::string TZivReport::PhPrintTimePrint() const
{
    return FormatDateTime("ddd ddddd t", Now(), UserFormatSettings());
}

std::vector<TReportPage> TZivReport::BuildPages()
{
    std::vector<TReportPage> pages;
    if (!ZivReportBeforePrint())
        return pages;
    // The print time is read once, so every page shows the same time.
    const std::string printedAt = PhPrintTimePrint();

    // The returned reference points into pages, and the next push_back may move it. That is why
    // page is always re-taken from each newPage call.
    auto newPage = [&]() -> TReportPage& {
        TReportPage page;
        page.Number = static_cast<int>(pages.size()) + 1;
        auto& items = page.Items;
        items.push_back(ShapeItem("PhSysRect", TReportItem::kFrame, Margin, HeaderTop, BodyW, HeaderH));
        items.push_back(TextItem("LabVersion", LabVersionPrint(), Margin + 2, HeaderTop + 18, 30, 5));
        TReportItem title = TextItem("LabTitle", LabTitle, Margin + 35, HeaderTop + 2, BodyW - 70, 10);
        title.Centred = title.Bold = title.Italic = true;
        title.PointSize = 16;
        items.push_back(title);
        items.push_back(TextItem("PhFile", PhFile, Margin + 35, HeaderTop + 14, 15, 5));
        items.push_back(TextItem("QRSysData1", ReportTitle, Margin + 50, HeaderTop + 14, 70, 5));
        items.push_back(TextItem("PhPrintedAt", PhPrintedAt, Margin + 125, HeaderTop + 14, 20, 5));
        items.push_back(TextItem("PhPrintTime", printedAt, Margin + 145, HeaderTop + 14, 43, 5));
        items.push_back(TextItem("PhPageNo", PhPageNo, Margin + 125, HeaderTop + 19, 20, 5));
        items.push_back(TextItem("PhPageNoValue", std::to_string(page.Number), Margin + 145, HeaderTop + 19, 43, 5));
        pages.push_back(std::move(page));
        return pages.back();
    };

    // Whether the first page gets the data line and chart is decided by BdTitleBeforePrint. The
    // frame named ChCurve is the one PaintPage replaces with the chart. The columns then start 80
    // mm lower, at 117 mm.
    TReportPage* page = &newPage();
    double colTop = BodyTop;
    if (BdTitleBeforePrint(page->Number)) {
        page->Items.push_back(TextItem("LabDataIncluded", LabDataIncluded, Margin, BodyTop, BodyW, DataLineH));
        page->Items.push_back(ShapeItem("ChCurve", TReportItem::kFrame, Margin, BodyTop + DataLineH, BodyW, ChartH));
        page->HasChart = true;
        colTop += TitleH;
    }

    int column = 0;
    bool columnStarted = false;
    bool totalPlaced = false;
    double y = colTop;
    double lowest = colTop;
    // After the sixth column, a new page starts. Its columns begin at BodyTop because later pages
    // carry no chart. lowest restarts so the summary is placed against this page only.
    auto nextColumn = [&] {
        columnStarted = false;
        if (++column < Columns)
            return;
        column = 0;
        page = &newPage();
        colTop = BodyTop;
        lowest = colTop;
    };

    TReportRow row;
    while (ZivReportNeedData(row)) {
        // A started column ends when a series begins or when the row would reach past 287 mm. The
        // first row of a column is always placed.
        if (columnStarted && (row.NewColumn || y + RowH > Bottom))
            nextColumn();
        const double x = Margin + column * ColumnW;
        if (!columnStarted) {
            y = colTop;
            // The column header goes above each column until the first total row.
            if (!totalPlaced) {
                TReportItem head = TextItem("LabHCount", Series[static_cast<size_t>(row.Series)].Title, x, y,
                                            ColumnW, CheaderH);
                head.Bold = true;
                page->Items.push_back(head);
                y += CheaderH;
            }
            columnStarted = true;
        }
        TReportItem time = TextItem("LabTime", row.Time, x + 1, y, ColumnW / 2 - 1, RowH);
        TReportItem count = TextItem("LabCount", row.Count, x + ColumnW / 2, y, ColumnW / 2 - 2, RowH);
        count.AlignRight = true;
        // A total row is printed bold between two rules.
        if (row.Total) {
            time.Bold = count.Bold = true;
            page->Items.push_back(ShapeItem("RowFrameTop", TReportItem::kRule, x, y, ColumnW, 0));
            page->Items.push_back(ShapeItem("RowFrameBottom", TReportItem::kRule, x, y + RowH, ColumnW, 0));
            totalPlaced = true;
        }
        page->Items.push_back(time);
        page->Items.push_back(count);
        y += RowH;
        // lowest tracks the deepest row on the current page, to place the summary below it.
        lowest = std::max(lowest, y);
    }

    TReportSummary sum;
    if (BdSummaryBeforePrint(sum)) {
        // The box goes 4 mm under the lowest row. If the rows end at 250 mm, the top would be 254
        // mm and the 44 mm box would end at 298 mm, past 287 mm, so it moves to a new page.
        double top = lowest + 4;
        if (top + SummaryH > Bottom) {
            page = &newPage();
            top = BodyTop;
        }
        auto& items = page->Items;
        items.push_back(ShapeItem("SumFrame", TReportItem::kFrame, Margin, top, BodyW, SummaryH));
        items.push_back(ShapeItem("SumRule1", TReportItem::kRule, Margin, top + 8, BodyW, 0));
        items.push_back(ShapeItem("SumRule2", TReportItem::kRule, Margin, top + 26, BodyW, 0));
        TReportItem total = TextItem("LabTotal", LabTotal, Margin + 2, top + 1, 60, 6);
        total.Bold = true;
        total.PointSize = 10;
        items.push_back(total);
        // Label and value pairs sit in two columns: the left labels at 14 mm with values at 50 mm,
        // the right labels at 110 mm with values at 160 mm.
        const double lx = Margin + 4, vx = Margin + 40, vw = 40, rx = Margin + 100, rvx = Margin + 150;
        auto pair = [&](const char* lab, const std::string& caption, const char* val, const std::string& value,
                        double labelX, double valueX, double top2) {
            items.push_back(TextItem(lab, caption, labelX, top2, 40, 5));
            TReportItem v = TextItem(val, value, valueX, top2, vw, 5);
            v.AlignRight = true;
            items.push_back(v);
        };
        pair("LabVisitors", LabVisitors, "LabValVisitors", sum.Visitors, lx, vx, top + 10);
        pair("LabSales", LabSales, "LabValSales", sum.Sales, rx, rvx, top + 10);
        pair("LabTickets", LabTickets, "LabValTickets", sum.Tickets, lx, vx, top + 16);
        pair("LabArticles", LabArticles, "LabValArticles", sum.Articles, rx, rvx, top + 16);
        TReportItem ratios = TextItem("LabRatios", LabRatios, Margin + 2, top + 27, 60, 5);
        ratios.Bold = true;
        items.push_back(ratios);
        pair("LabSalesAv", LabSalesAv, "LabValSalesAv", sum.SalesAv, lx, vx, top + 32);
        pair("LabArticlesAv", LabArticlesAv, "LabValArticlesAv", sum.ArticlesAv, rx, rvx, top + 32);
        pair("LabTx", "%", "LabValTx", sum.Tx, lx, vx, top + 38);
        page->HasSummary = true;
    }
    return pages;
}

bool TZivReport::Print(QPrinter& Printer)
{
    const std::vector<TReportPage> pages = BuildPages();
    // With no pages, the printer is neither set up nor opened.
    if (pages.empty())
        return false;
    // A full A4 page with zero margins lets the items' millimetres count from the paper's corner.
    Printer.setFullPage(true);
    Printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(),
                                      QPageLayout::Millimeter));
    QPainter painter;
    if (!painter.begin(&Printer))
        throw std::runtime_error("The printer cannot be opened");
    // At 600 dpi this is about 23.6 dots per millimetre.
    const double dotsPerMm = Printer.resolution() / 25.4;
    for (size_t i = 0; i < pages.size(); ++i) {
        // Every page after the first starts with newPage, so no blank page is left at the end.
        if (i > 0)
            Printer.newPage();
        PaintPage(painter, pages[i], dotsPerMm);
    }
    painter.end();
    return true;
}

void TZivReport::PaintPage(QPainter& Painter, const TReportPage& Page, double DotsPerMm) const
{
    auto rect = [DotsPerMm](const TReportItem& item) {
        return QRectF(item.X * DotsPerMm, item.Y * DotsPerMm, item.W * DotsPerMm, item.H * DotsPerMm);
    };
    Painter.setPen(QPen(Qt::black, 0.3 * DotsPerMm));
    for (const auto& item : Page.Items) {
        switch (item.Kind) {
        case TReportItem::kFrame:
            // The chart's frame is found by its name.
            if (item.Name == "ChCurve")
                PaintChart(Painter, rect(item), DotsPerMm);
            else
                Painter.drawRect(rect(item));
            break;
        case TReportItem::kRule: {
            const QRectF r = rect(item);
            // A rule has no height, so only its top edge is drawn.
            Painter.drawLine(r.topLeft(), r.topRight());
            break;
        }
        case TReportItem::kText: {
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPointSizeF(item.PointSize);
            font.setBold(item.Bold);
            font.setItalic(item.Italic);
            Painter.setFont(font);
            int flags = Qt::AlignVCenter | Qt::TextSingleLine;
            flags |= item.Centred ? Qt::AlignHCenter : item.AlignRight ? Qt::AlignRight : Qt::AlignLeft;
            // Each text is drawn on a single line, centred vertically in its box.
            Painter.drawText(rect(item), flags, AnsiToQString(item.Text));
            break;
        }
        }
    }
}

void TZivReport::PaintChart(QPainter& Painter, const QRectF& Area, double DotsPerMm) const
{
    static const QColor colours[] = {QColor(0, 128, 255), QColor(255, 64, 64), QColor(0, 160, 0),
                                     QColor(255, 160, 0), QColor(160, 0, 160), QColor(0, 160, 160)};
    // Room for the axis labels; the bottom margin of the chart is larger.
    const double label = 4 * DotsPerMm;
    // The plot is inset 10 mm on the left and bottom for the axis labels, and 2 mm on the top and
    // right.
    const QRectF plot = Area.adjusted(10 * DotsPerMm, 2 * DotsPerMm, -2 * DotsPerMm, -10 * DotsPerMm);
    Painter.save();
    Painter.setPen(QPen(Qt::black, 0.2 * DotsPerMm));
    Painter.drawRect(plot);

    const int from = MinuteOfTime(FromTime);
    // The axis runs from FromTime to 15 minutes past ToTime, and is never less than 15 minutes
    // wide, so px never divides by zero. For 09:00 to 18:00 it spans minutes 540 to 1095.
    const int to = std::max(MinuteOfTime(ToTime) + 15, from + 15);
    // Starting at 1 keeps py from dividing by zero on a day without visitors. Only points inside
    // the axis count.
    double maxY = 1;
    for (const auto& s : Series)
        for (const auto& p : s.Points) {
            const int m = MinuteOfDay(p.X);
            if (m >= from && m < to)
                maxY = std::max(maxY, p.Y);
        }
    auto px = [&](double minute) { return plot.left() + (minute - from) / (to - from) * plot.width(); };
    auto py = [&](double value) { return plot.bottom() - value / maxY * plot.height(); };

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(6);
    Painter.setFont(font);
    // Ticks start at the first whole hour at or after from: (540 + 59) / 60 gives 9. Hour 24 is
    // labelled "00:00".
    for (int h = (from + 59) / 60; h * 60 <= to && h <= 24; ++h) {
        const double x = px(h * 60);
        Painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + DotsPerMm));
        Painter.drawText(QRectF(x - label, plot.bottom() + DotsPerMm, 2 * label, label), Qt::AlignHCenter,
                         QString::asprintf("%02d:00", h % 24));
    }
    // The top label is the highest count, cut to a whole number.
    Painter.drawText(QRectF(Area.left(), plot.top() - label / 2, 9 * DotsPerMm, label), Qt::AlignRight,
                     QString::number(static_cast<long long>(maxY)));
    Painter.drawText(QRectF(Area.left(), plot.bottom() - label / 2, 9 * DotsPerMm, label), Qt::AlignRight,
                     QStringLiteral("0"));

    for (size_t i = 0; i < Series.size(); ++i) {
        QColor colour = colours[i % std::size(colours)];
        // Each point becomes a flat 15-minute step, capped at the axis end. The path closes along
        // the baseline so that the area under the steps is filled.
        QPainterPath path(QPointF(px(from), py(0)));
        for (const auto& p : Series[i].Points) {
            const int m = MinuteOfDay(p.X);
            if (m < from || m >= to)
                continue;
            path.lineTo(px(m), py(p.Y));
            path.lineTo(px(std::min(m + 15, to)), py(p.Y));
        }
        path.lineTo(px(to), py(0));
        path.closeSubpath();
        // With several series, lighter fills let overlapping areas show through. The colours
        // repeat after six series.
        colour.setAlpha(Series.size() > 1 ? 110 : 200);
        Painter.fillPath(path, colour);
        // When LegendVisible() is true, legend boxes are stacked 4 mm apart near the plot's top
        // right corner.
        if (LegendVisible()) {
            const QRectF box(plot.right() - 30 * DotsPerMm, plot.top() + (1 + 4 * i) * DotsPerMm, 3 * DotsPerMm,
                             3 * DotsPerMm);
            Painter.fillRect(box, colour);
            Painter.drawText(QRectF(box.right() + DotsPerMm, box.top() - DotsPerMm, 25 * DotsPerMm, label),
                             Qt::AlignLeft, AnsiToQString(Series[i].Title));
        }
    }
    Painter.restore();
}
