// The printed count report: its rows, totals and summary for hand-made days, its pages, and
// a real print into a PDF file whose text is read back.
#include "zivrpt.h"

#include "clock.h"
#include "formatsettings.h"
#include "qtapp.h"
#include "testutil.h"

#include <QPrinter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// English regional settings with ',' between thousands, day first.
class ReportTest : public ::testing::Test {
protected:
    // The user's settings are saved before being replaced, so TearDown can put them back, and the
    // Qt application is ensured first because the reports and printers below are Qt objects.
    void SetUp() override
    {
        testutil::EnsureQApplication();
        saved_ = UserFormatSettings();
        FormatSettings fs;
        fs.ThousandSeparator = ',';
        fs.DecimalSeparator = '.';
        fs.ShortDateFormat = "dd/mm/yyyy";
        SetUserFormatSettings(fs);
    }
    // Restoring the saved settings keeps the fixed separators and date order from leaking into
    // later tests.
    void TearDown() override { SetUserFormatSettings(saved_); }

    // A day of 96 quarters: Value(i) visitors in quarter i.
    template <typename F>
    static TReportSeries Day(const std::string& Title, F Value)
    {
        // Each point's x is the fraction of the day, i / 96, so quarter 32 sits at 0.333 (08:00)
        // and quarter 40 at 0.4167 (10:00); the value is cast so lambdas that return int or double
        // both fit.
        TReportSeries s;
        s.Title = Title;
        for (int i = 0; i < 96; ++i)
            s.Points.push_back({i / 96.0, static_cast<double>(Value(i))});
        return s;
    }

    // Runs the data loop the way printing does: BeforePrint once, then NeedData until it returns
    // false, copying each row it fills; the cap of 1000 ends a loop that would never stop, far
    // above the 96 quarters and one total a day can give.
    static std::vector<TReportRow> Rows(TZivReport& r)
    {
        std::vector<TReportRow> rows;
        EXPECT_TRUE(r.ZivReportBeforePrint());
        TReportRow row;
        while (r.ZivReportNeedData(row)) {
            rows.push_back(row);
            if (rows.size() > 1000)
                break;
        }
        return rows;
    }

    // The settings that were in force before SetUp.
    FormatSettings saved_;
};

// 10 visitors a quarter from 08:00 to 21:45, 5 at 22:00, 1000 outside the opening hours.
int OpeningDay(int i)
{
    // Quarter 32 is 08:00, 87 is 21:45 and 88 is 22:00; the 1000s make any quarter printed outside
    // that range show up in the totals and as "1,000" in the PDF text.
    if (i >= 32 && i < 88)
        return 10;
    return i == 88 ? 5 : 1000;
}

TEST_F(ReportTest, OpeningHoursPrintEveryQuarterUpToTheClosingOneAndItsTotal)
{
    TZivReport r;
    r.SetChartSeries({Day("11/12/2026", OpeningDay)});
    r.SetFromTime(EncodeTime(8, 0, 0, 0));
    r.SetToTime(EncodeDate(2026, 12, 11) + EncodeTime(22, 0, 0, 0)); // only the time counts
    const auto rows = Rows(r);

    // 08:00 .. 22:00 is 57 quarters, then the total row: 56 * 10 + 5.
    ASSERT_EQ(rows.size(), 58u);
    EXPECT_EQ(rows.front().Time, "08:00");
    EXPECT_EQ(rows.front().Count, "10");
    // A single day gives exactly one column start, on its first row.
    EXPECT_TRUE(rows.front().NewColumn);
    EXPECT_EQ(rows[56].Time, "22:00");
    EXPECT_EQ(rows[56].Count, "5");
    EXPECT_FALSE(rows[56].Total);
    EXPECT_TRUE(rows.back().Total);
    EXPECT_EQ(rows.back().Time, "Total");
    EXPECT_EQ(rows.back().Count, "565");
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const TReportRow& x) { return x.NewColumn; }), 1);
    // Once the total row has been handed out, the column header band is no longer printed.
    EXPECT_TRUE(r.TotalPrinted);
    EXPECT_FALSE(r.BdCheaderBeforePrint());

    TReportSummary s;
    // With one day the summary is printed and its visitors equal that day's total.
    ASSERT_TRUE(r.BdSummaryBeforePrint(s));
    EXPECT_EQ(s.Visitors, "565");
    // The next request ends the report.
    TReportRow more;
    EXPECT_FALSE(r.ZivReportNeedData(more));
}

TEST_F(ReportTest, CountsGetThousandsSeparatorsAndTheirWholePartsAddUp)
{
    TZivReport r;
    // Quarter 40 is 10:00 and 41 is 10:15; the rows print 1234 and 2.6 rounded, but the total is
    // 1,236, the whole parts 1234 + 2, not the 1,237 the printed rows add up to.
    r.SetChartSeries({Day("d", [](int i) { return i == 40 ? 1234.0 : i == 41 ? 2.6 : 0.0; })});
    r.SetFromTime(EncodeTime(10, 0, 0, 0));
    r.SetToTime(EncodeTime(10, 15, 0, 0));
    const auto rows = Rows(r);
    // The rows for 10:00 and 10:15, then the total.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Count, "1,234");
    EXPECT_EQ(rows[1].Count, "3");
    EXPECT_EQ(rows[2].Count, "1,236");
}

TEST_F(ReportTest, SummaryValuesAndUnknownFigures)
{
    // A negative Sales, Tickets or Articles turns every figure derived from it into ***; zero
    // tickets leave no averages but still give a 0.0% rate.
    struct Case {
        double Sales, Tickets, Articles;
        int Visitors; // per quarter at 10:00, the only opening quarter
        TReportSummary Expected;
    } cases[] = {
        // 1234.56 / 10 prints 123, 26 / 10 prints 3 (the screen shows 2.60), 10 / 565 is 1.77 %.
        {1234.56, 10, 26, 565, {"565", "1,235", "10", "26", "123", "3", "1.8%"}},
        {-1, -1, -1, 565, {"565", "***", "***", "***", "***", "***", "***"}},
        {0, 0, 0, 565, {"565", "0", "0", "0", "***", "***", "0.0%"}},
        // Without visitors there is no conversion rate.
        {100, 5, 7, 0, {"0", "100", "5", "7", "20", "1", "***"}},
        // Halves round away from zero: 25 / 10 is 3, 5 / 200 * 100 is 2.5 %.
        {25, 10, 25, 400, {"400", "25", "10", "25", "3", "3", "2.5%"}},
    };
    for (const Case& c : cases) {
        TZivReport r;
        // Only quarter 40 has visitors and the range starts and ends at 10:00, so the one printed
        // quarter holds the whole day.
        r.SetChartSeries({Day("d", [&](int i) { return i == 40 ? c.Visitors : 0; })});
        r.SetFromTime(EncodeTime(10, 0, 0, 0));
        r.SetToTime(EncodeTime(10, 0, 0, 0));
        r.Sales = c.Sales;
        r.Tickets = c.Tickets;
        r.Articles = c.Articles;
        TReportSummary s;
        ASSERT_TRUE(r.BdSummaryBeforePrint(s));
        const auto& e = c.Expected;
        // Sales differs in every case, so tracing it tells which case failed.
        SCOPED_TRACE(c.Sales);
        EXPECT_EQ(s.Visitors, e.Visitors);
        EXPECT_EQ(s.Sales, e.Sales);
        EXPECT_EQ(s.Tickets, e.Tickets);
        EXPECT_EQ(s.Articles, e.Articles);
        EXPECT_EQ(s.SalesAv, e.SalesAv);
        EXPECT_EQ(s.ArticlesAv, e.ArticlesAv);
        EXPECT_EQ(s.Tx, e.Tx);
    }
}

TEST_F(ReportTest, SeveralDaysPrintOneColumnGroupEachWithoutSummary)
{
    TZivReport r;
    // The first day has i visitors in quarter i and the second 2 * i, so quarters 40 to 42 give 40
    // + 41 + 42 = 123 and 80 + 82 + 84 = 246.
    r.SetChartSeries({Day("10/12/2026", [](int i) { return i; }), Day("11/12/2026", [](int i) { return 2 * i; })});
    r.SetFromTime(EncodeTime(10, 0, 0, 0));
    r.SetToTime(EncodeTime(10, 30, 0, 0));
    // With two series the legend is shown.
    EXPECT_TRUE(r.LegendVisible());
    const auto rows = Rows(r);
    // Quarters 40, 41, 42 of each day, then its total.
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_TRUE(rows[0].NewColumn);
    EXPECT_TRUE(rows[3].Total);
    EXPECT_EQ(rows[3].Count, "123");
    EXPECT_TRUE(rows[4].NewColumn);
    EXPECT_EQ(rows[4].Series, 1);
    EXPECT_EQ(rows[4].Count, "80");
    EXPECT_TRUE(rows[7].Total);
    EXPECT_EQ(rows[7].Count, "246");
    TReportSummary s;
    // With more than one day the summary band is not printed.
    EXPECT_FALSE(r.BdSummaryBeforePrint(s));

    // A fresh report fed with the series r kept, so the pages are laid out by a report whose data
    // loop has not run.
    TZivReport again;
    again.SetChartSeries(r.ReportSeries());
    again.SetFromTime(EncodeTime(10, 0, 0, 0));
    again.SetToTime(EncodeTime(10, 30, 0, 0));
    const auto pages = again.BuildPages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_FALSE(pages[0].HasSummary);
    // The column header only before the first total row.
    std::vector<std::string> heads;
    std::vector<double> columns;
    // Two distinct x positions of the time labels mean each day got its own column group.
    for (const auto& item : pages[0].Items) {
        if (item.Name == "LabHCount")
            heads.push_back(item.Text);
        if (item.Name == "LabTime" && std::find(columns.begin(), columns.end(), item.X) == columns.end())
            columns.push_back(item.X);
    }
    EXPECT_EQ(heads, std::vector<std::string>{"10/12/2026"});
    EXPECT_EQ(columns.size(), 2u);
}

TEST_F(ReportTest, WithoutSeriesNothingIsPrinted)
{
    testutil::TempDir dir;
    TZivReport r;
    std::vector<std::string> messages;
    r.OnMessage = [&](const std::string& m) { messages.push_back(m); };
    // Without series there are no pages, Print returns false and writes no file, and each of the
    // two calls reports the same message through OnMessage.
    EXPECT_TRUE(r.BuildPages().empty());
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir.file("none.pdf")));
    EXPECT_FALSE(r.Print(printer));
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.pdf")));
    EXPECT_EQ(messages, (std::vector<std::string>{"No data to print", "No data to print"}));
}

TEST_F(ReportTest, PagesCarryHeaderDataLineChartRowsAndSummary)
{
    // The clock is fixed so the printed-at stamp has a known value.
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 12, 14, 5));
    TZivReport r;
    r.SetChartSeries({Day("11/12/2026", OpeningDay)});
    r.SetFromTime(EncodeTime(8, 0, 0, 0));
    r.SetToTime(EncodeTime(22, 0, 0, 0));
    // The report date carries a time, yet the data line shows only the date, its weekday and the
    // from and to hours.
    r.SetReportDate(EncodeDateTime(2026, 12, 11, 17, 30));
    r.SetTitle("Rue Haute");
    // ReportTitle appears as the QRSysData1 item, and the version as Major.Minor, "3.7".
    r.ReportTitle = "261211.ZIV";
    r.VersionMajor = 3;
    r.VersionMinor = 7;
    r.Sales = 1234.56;
    r.Tickets = 10;
    r.Articles = 26;
    const auto pages = r.BuildPages();
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(r.LabDataIncluded, "Data included: 11/12/2026 Friday,  08:00 - 22:00");

    auto find = [](const TReportPage& p, const std::string& name) -> std::string {
        for (const auto& item : p.Items)
            if (item.Name == name)
                return item.Text;
        return "<none>";
    };
    const TReportPage& first = pages.front();
    EXPECT_TRUE(first.HasChart);
    EXPECT_EQ(find(first, "LabTitle"), "Rue Haute");
    EXPECT_EQ(find(first, "LabVersion"), "3.7");
    EXPECT_EQ(find(first, "PhFile"), "File");
    EXPECT_EQ(find(first, "QRSysData1"), "261211.ZIV");
    EXPECT_EQ(find(first, "PhPrintedAt"), "Printed at:");
    EXPECT_EQ(find(first, "PhPrintTime"), "Sat 12/12/2026 14:05");
    EXPECT_EQ(find(first, "PhPageNo"), "Page#:");
    EXPECT_EQ(find(first, "PhPageNoValue"), "1");
    EXPECT_EQ(find(first, "LabHCount"), "11/12/2026");

    int rows = 0, totals = 0;
    const TReportPage* summary = nullptr;
    // Every page shows its own number and only page 1 has the chart.
    for (const auto& p : pages) {
        EXPECT_EQ(find(p, "PhPageNoValue"), std::to_string(p.Number));
        EXPECT_EQ(p.HasChart, p.Number == 1);
        for (const auto& item : p.Items)
            if (item.Name == "LabTime")
                (item.Text == "Total" ? totals : rows)++;
        if (p.HasSummary)
            summary = &p;
    }
    EXPECT_EQ(rows, 57);
    EXPECT_EQ(totals, 1);
    ASSERT_NE(summary, nullptr);
    // The summary must sit on the last page, not on an earlier one.
    EXPECT_EQ(summary, &pages.back());
    EXPECT_EQ(find(*summary, "LabValVisitors"), "565");
    // The same figures as the first summary case: 1234.56 prints as 1,235 and 10 / 565 as 1.8%.
    EXPECT_EQ(find(*summary, "LabValSales"), "1,235");
    EXPECT_EQ(find(*summary, "LabValSalesAv"), "123");
    EXPECT_EQ(find(*summary, "LabValArticlesAv"), "3");
    EXPECT_EQ(find(*summary, "LabValTx"), "1.8%");
    EXPECT_EQ(find(*summary, "LabSalesAv"), "Mean sale");
    EXPECT_EQ(find(*summary, "LabArticlesAv"), "Article per check");
    // Every row lies inside the page, below the header.
    for (const auto& p : pages)
        for (const auto& item : p.Items) {
            // Each item's top lies at or below 10 and its bottom at or above 287; the 1e-9 allows
            // for rounding in the layout sums.
            EXPECT_GE(item.Y, 10.0) << item.Name;
            EXPECT_LE(item.Y + item.H, 287.0 + 1e-9) << item.Name;
        }
}

// The text of a PDF file as pdftotext reads it; empty when the tool is missing.
std::string PdfText(const std::string& File)
{
    // "command -v" fails when pdftotext is not on the path; the empty result makes the caller
    // skip.
    if (std::system("command -v pdftotext >/dev/null 2>&1") != 0)
        return {};
    std::string out;
    // The file name is single-quoted for the shell, -layout keeps the column arrangement and "-"
    // sends the text to standard output.
    const std::string cmd = "pdftotext -layout '" + File + "' -";
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n = 0;
        // Reads in 4096-byte chunks until end of file; if popen fails the result stays empty.
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST_F(ReportTest, PrintsIntoAPdfFileWhoseTextReadsBack)
{
    testutil::TempDir dir;
    TZivReport r;
    r.SetChartSeries({Day("11/12/2026", OpeningDay)});
    r.SetFromTime(EncodeTime(8, 0, 0, 0));
    r.SetToTime(EncodeTime(22, 0, 0, 0));
    r.SetReportDate(EncodeDate(2026, 12, 11));
    r.SetTitle("Rue Haute");
    // Only Tickets is set, so 1.8% comes from 10 / 565, while the *** expected below comes from
    // the figures left unset.
    r.Tickets = 10;
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    const std::string file = dir.file("report.pdf");
    printer.setOutputFileName(QString::fromStdString(file));
    ASSERT_TRUE(r.Print(printer));
    const std::string bytes = testutil::readFile(file);
    // A PDF file starts with these five bytes.
    ASSERT_EQ(bytes.substr(0, 5), "%PDF-");
    // For a person to look at: ZIV_KEEP_REPORT_PDF=<file> keeps a copy.
    if (const char* keep = std::getenv("ZIV_KEEP_REPORT_PDF"); keep && *keep)
        testutil::writeFile(keep, bytes);

    // The byte check above still runs; only the text check depends on pdftotext, and without it
    // the test is skipped instead of failing.
    const std::string text = PdfText(file);
    if (text.empty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    for (const char* expected : {"Rue Haute", "Data included: 11/12/2026 Friday,", "08:00", "21:45",
                                 "22:00", "Total", "565", "Visitors", "Mean sale", "***", "1.8%", "Page#:"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // The quarters outside the opening hours are not printed.
    EXPECT_EQ(text.find("07:45"), std::string::npos);
    // The 1000 visitors of a closed quarter would print as "1,000".
    EXPECT_EQ(text.find("1,000"), std::string::npos);
}

} // namespace
