// The printed one-day count report: a page header with the shop name, a copy of the day
// chart, the quarter-hour counts of the opening hours in narrow columns with a total, and a
// summary box with the visitors, the cash-register figures and the ratios.
//
// The report's content is computed by the band handlers below (plain data, testable without
// a printer); Print lays the bands out on A4 pages and paints them on any paged device
// (a printer, or a PDF file through QPrinter).
#pragma once

#include "datetime.h"
#include "zivfile.h"

#include <functional>
#include <string>
#include <vector>

class QPagedPaintDevice;
class QPainter;
class QPrinter;
class QRectF;

// Texts of the string table used by the report.
inline constexpr const char* SRptFile = "File";
inline constexpr const char* SRptPrintedAt = "Printed at:";
inline constexpr const char* SRptPageNo = "Page#:";
inline constexpr const char* SRptTotal = "Total";
inline constexpr const char* SRptVisitors = "Visitors";
inline constexpr const char* SRptSales = "Sales";
inline constexpr const char* SRptTickets = "Tickets";
inline constexpr const char* SRptArticles = "Articles";
inline constexpr const char* SRptRatios = "Ratios";
inline constexpr const char* SRptSalesAv = "Mean sale";
inline constexpr const char* SRptArticlesAv = "Article per check";
inline constexpr const char* SRptDataIncluded = "Data included: %s,  %s - %s";
inline constexpr const char* SRptNoData = "No data to print";
inline constexpr const char* SRptNoPrinter = "Target printer not specified.";
inline constexpr const char* SRptUnknown = "***";

// One series of the report chart, copied from the day chart: the title (the date) and the
// quarter-hour points (X a date-time or a time of day, Y the count).
struct TReportSeries {
    std::string Title;
    std::vector<TDateSeries::TPoint> Points;
};

// One detail band: a count row or the total row of a series.
struct TReportRow {
    std::string Time;  // LabTime
    std::string Count; // LabCount
    bool Total = false;     // frame lines above and below, bold
    bool NewColumn = false; // the first row of a day begins a column
    int Series = 0;
};

// The summary band's values.
struct TReportSummary {
    std::string Visitors, Sales, Tickets, Articles, SalesAv, ArticlesAv, Tx;
};

// What one page holds, as painted: texts with their band and position in millimetres, for
// the painter and for tests.
struct TReportItem {
    enum TKind { kText, kFrame, kRule };
    std::string Name; // the component ("LabTime", "LabValSales", ...)
    std::string Text;
    double X = 0, Y = 0, W = 0, H = 0;
    TKind Kind = kText;
    bool Bold = false;
    bool AlignRight = false;
    bool Centred = false;
    double PointSize = 8;
    bool Italic = false;
};
struct TReportPage {
    int Number = 1;
    std::vector<TReportItem> Items;
    bool HasChart = false;
    bool HasSummary = false;
    // The lines of the page's text, top to bottom and left to right, for quick checks.
    std::vector<std::string> Texts() const;
};

class TZivReport {
public:
    TZivReport();

    // Copies each visible series of the day chart into the report chart. The legend shows
    // when more than one series is copied.
    void SetChart(const std::vector<const TDateSeries*>& VisibleSeries);
    void SetChartSeries(std::vector<TReportSeries> Series);
    void SetTitle(const std::string& Text) { LabTitle = Text; }
    // Both keep only the time of day (a whole day stays a whole day: the end of the day).
    void SetFromTime(TDateTime Time);
    void SetToTime(TDateTime Time);
    // Keeps only the day.
    void SetReportDate(TDateTime Date);

    const std::vector<TReportSeries>& ReportSeries() const { return Series; }
    bool LegendVisible() const { return Series.size() > 1; }

    // Band handlers, as the report engine calls them.
    // False (after the "No data to print" message) when the chart holds no series.
    bool ZivReportBeforePrint();
    // Fills Row and returns true while there is a row to print.
    bool ZivReportNeedData(TReportRow& Row);
    bool BdTitleBeforePrint(int PageNumber) const { return PageNumber == 1; }
    bool BdCheaderBeforePrint() const { return !TotalPrinted; }
    // False when the summary is not printed (not exactly one series).
    bool BdSummaryBeforePrint(TReportSummary& Summary);
    std::string LabVersionPrint() const;
    std::string PhPrintTimePrint() const;

    void FindRange(int Index);
    void StartSeries();

    // Runs the report: before-print, then the bands page by page. Empty when nothing is to
    // be printed.
    std::vector<TReportPage> BuildPages();
    // Builds the pages and paints them on Printer; false when there was nothing to print.
    bool Print(QPrinter& Printer);

    // Shows an error message (the report's "No data to print"); replaced in tests.
    std::function<void(const std::string&)> OnMessage;

    // Fields.
    double Sales = -1;
    int SeriesIndex = 0;
    long long RunningTotal = 0;
    int First = 0;
    int Last = 0;
    double Tickets = -1;
    double Articles = -1;
    int VersionMajor = 0;
    int VersionMinor = 0;
    TDateTime FromTime = 0;
    TDateTime ToTime = 1;
    TDateTime ReportDate = 0;
    int CurrentPoint = 0;
    bool TotalPrinted = false;

    // Captions and texts the handlers set.
    std::string LabTitle;      // the shop name
    std::string ReportTitle;   // the report title beside "File"
    std::string LabDataIncluded;
    std::string LabHCount;
    std::string PhFile, PhPrintedAt, PhPageNo, LabTotal, LabVisitors, LabSales, LabTickets,
        LabArticles, LabRatios, LabSalesAv, LabArticlesAv;

private:
    void PaintPage(QPainter& Painter, const TReportPage& Page, double DotsPerMm) const;
    void PaintChart(QPainter& Painter, const QRectF& Area, double DotsPerMm) const;

    std::vector<TReportSeries> Series;
};

// "%.0n": a whole number (rounded) with the thousands separators of the user's settings.
std::string FormatCountN(double Value);
