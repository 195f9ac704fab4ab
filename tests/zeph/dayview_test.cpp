// The day view of the zeph main window offscreen: per-quarter list and totals of a day file
// made by hand beside its cash-register day (values worked out by hand), the ratios and their
// empty cases, the opening hours of the filter store, the chart's series and view modes, the
// reactions to the reader, and a grab of the window for a person to look at.
#include "zephmain.h"

#include "dayfigures.h"

#include "Comserv.h"
#include "clock.h"
#include "qtapp.h"
#include "registry.h"
#include "testutil.h"
#include "zephshop.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QCategoryAxis>
#include <QToolButton>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QSlider>
#include <QTabWidget>
#include <QTreeWidget>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testutil::TempDir;

namespace {

const std::string ZephKey = "\\SOFTWARE\\TARNWELL\\ZEPH";

struct Quarter {
    TDateTime Day;
    int Hour, Minute;
    int Visitors, Window;
};

std::string DateText(TDateTime d)
{
    int y, m, dd;
    DecodeDate(d, y, m, dd);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", dd, m, y);
    return buf;
}

// A day file as a box writes it: door 1 counts visitors, door 2 is a shop window.
std::string DayFileText(const std::vector<Quarter>& Lines)
{
    std::string t = "#TZIV01\r\n# Shop name: Test\r\n#D1DEntrance\r\n#D2CWindow\r\n"
                    "#C1YE1\r\n#C2YE2\r\n#R1111111111111111\r\n#K1.000\r\n#F0\r\n#S\r\n"
                    "Magasin \tDate \tHeure \t CANALS\t\t\t\r\n\t\t\tCNL1\tCNL2\r\n";
    for (const auto& l : Lines) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "001\t%s\t%02d:%02d\t %d\t %d\r\n", DateText(l.Day).c_str(), l.Hour, l.Minute,
                      l.Visitors, l.Window);
        t += buf;
    }
    return t;
}

std::string ShortName(TDateTime d)
{
    int y, m, dd;
    DecodeDate(d, y, m, dd);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d.ZIV", y % 100, m, dd);
    return buf;
}

const TDateTime Today = EncodeDate(2026, 12, 12);
const TDateTime Dec8 = EncodeDate(2026, 12, 8);
const TDateTime Dec10 = EncodeDate(2026, 12, 10);
const TDateTime Dec11 = EncodeDate(2026, 12, 11);

// The hand-made day: 4 before opening, 10 + 1,234 + 56 + 7 inside 08:00-22:00 (1,307), 100
// in the quarter that starts at closing time; 1,411 in all. Shop windows: 3 at 08:00.
std::vector<Quarter> HandMadeDay(TDateTime d)
{
    return {{d, 7, 45, 4, 0},  {d, 8, 0, 10, 3}, {d, 8, 15, 1234, 0},
            {d, 12, 30, 56, 0}, {d, 21, 45, 7, 0}, {d, 22, 0, 100, 0}};
}

// French-like user formats: '.' between thousands, ',' before decimals.
FormatSettings UserFormats()
{
    FormatSettings fs = FixedFormatSettings();
    fs.ThousandSeparator = '.';
    fs.DecimalSeparator = ',';
    return fs;
}

class TDayWindow : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;
    using TZEPHMainScreen::CurrentDayFileName;

protected:
    bool ShellAddTrayIcon(const TNotifyIconData&) override { return false; }
    void ShowErrorDialog(const std::string&) override {}
};

class DayView : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        saved_ = UserFormatSettings();
        SetUserFormatSettings(UserFormats());
        shop_ = std::make_unique<zephtest::TShop>(dir);
        fs::create_directories(dir.file("drive/Counts"));
    }
    void TearDown() override
    {
        delete window;
        shop_.reset();
        SetUserFormatSettings(saved_);
    }

    void WriteDay(TDateTime d, const std::vector<Quarter>& Lines)
    {
        testutil::writeFile(dir.file("drive/Counts/" + ShortName(d)), DayFileText(Lines));
    }

    TDayWindow* Start()
    {
        window = new TDayWindow(std::vector<std::string>{});
        window->FormCreate();
        return window;
    }

    // The chart slot drawn on top: the shown day.
    static QLineSeries* TopLine(TDayWindow* w)
    {
        const auto series = w->ChZivChart->series();
        return series.isEmpty() ? nullptr : qobject_cast<QLineSeries*>(series.back());
    }

    static std::string Text(const QLabel* l) { return l->text().toStdString(); }
    static std::string Text(const QLineEdit* e) { return e->text().toStdString(); }

    TempDir dir;
    ScopedFixedClock clock_{EncodeDateTime(2026, 12, 12, 12, 0)};
    TDayWindow* window = nullptr;
    FormatSettings saved_;
    std::unique_ptr<zephtest::TShop> shop_;
};

// ---- Figures without a window ----

TEST(DayFigures, RatiosAndTheirEmptyCases)
{
    const FormatSettings& fx = FixedFormatSettings();
    const FormatSettings fr = UserFormats();
    struct Case {
        const char* What;
        std::string Got, Expected;
    } cases[] = {
        {"120 visitors, 30 tickets", ConversionRateText(30, 120, fx), "25.0"},
        {"rate in user formats", ConversionRateText(1, 3, fr), "33,3"},
        {"no visitors", ConversionRateText(30, 0, fx), ""},
        {"negative visitors", ConversionRateText(30, -5, fx), ""},
        {"tickets but no visitors, sales still divided", AverageSaleText(4, 10, fx), "2.50"},
        {"no tickets", AverageSaleText(0, 10, fx), ""},
        {"negative sales", AverageSaleText(3, -1, fx), ""},
        {"zero sales", AverageSaleText(3, 0, fx), "0.00"},
        {"articles per ticket", ArticlesPerTicketText(7, 2, fr), "3,50"},
        {"articles without tickets", ArticlesPerTicketText(7, 0, fx), ""},
        {"negative articles", ArticlesPerTicketText(-1, 3, fx), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Got, c.Expected) << c.What;
}

TEST(DayFigures, NumbersWithTheUsersThousandsSeparatorAndWidth)
{
    const FormatSettings fr = UserFormats();
    EXPECT_EQ(FormatNumberN(1307, 0, fr), "1.307");
    EXPECT_EQ(FormatNumberN(1234, 6, fr), " 1.234");
    EXPECT_EQ(FormatNumberN(4, 6, fr), "     4");
    EXPECT_EQ(FormatNumberN(1234567, 8, fr), "1.234.567");
    EXPECT_EQ(FormatNumberN(0, 8, fr), "       0");
    EXPECT_EQ(FormatFloatF(3456.5, 2, fr), "3456,50");
}

TEST(DayFigures, OpeningHoursLeaveOutTheQuarterOfTheClosingTime)
{
    TDateSeries s;
    for (int i = 0; i < 96; ++i)
        s.Points[static_cast<size_t>(i)].Y = i; // quarter i holds i
    // 08:00-22:00: quarters 32..87, (32 + 87) * 56 / 2 = 3,332.
    EXPECT_DOUBLE_EQ(SumVisitorsInRange(s, 1.0 / 3, 11.0 / 12), 3332);
    // In any order, and with date parts.
    EXPECT_DOUBLE_EQ(SumVisitorsInRange(s, Today + 11.0 / 12, Dec8 + 1.0 / 3), 3332);
    // One quarter: 12:30-12:45 is quarter 50 alone.
    EXPECT_DOUBLE_EQ(SumVisitorsInRange(s, EncodeTime(12, 30, 0, 0), EncodeTime(12, 45, 0, 0)), 50);
    EXPECT_DOUBLE_EQ(SumVisitorsInRange(s, 0.5, 0.5), 0);
    // A stored time a hair below the quarter still starts at it.
    EXPECT_EQ(TrackBarPosition(1.0 / 3 - 1e-9), 32);
    EXPECT_EQ(TrackBarPosition(Dec8 + 11.0 / 12), 88);
    EXPECT_EQ(TrackBarPosition(0), 0);
}

TEST(DayFigures, DataListRowsFromFirstToLastCountedQuarter)
{
    TDateSeries s;
    s.Points[31].Y = 4;
    s.Points[33].Y = 1234;
    s.Points[35].Y = 9;
    const auto rows = DataListRows(s, UserFormats());
    ASSERT_EQ(rows.size(), 6u); // 07:45 .. 08:45 and the total
    EXPECT_EQ(rows[0].Caption, "07:45");
    EXPECT_EQ(rows[0].Value, "     4");
    EXPECT_EQ(rows[1].Caption, "08:00");
    EXPECT_EQ(rows[1].Value, "     0");
    EXPECT_EQ(rows[2].Value, " 1.234");
    EXPECT_EQ(rows[4].Caption, "08:45");
    EXPECT_EQ(rows[5].Caption, "Total");
    EXPECT_EQ(rows[5].Value, "   1.247");

    // A day of zeros: no time rows, a total of 0.
    const auto empty = DataListRows(TDateSeries(), UserFormats());
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].Caption, "Total");
    EXPECT_EQ(empty[0].Value, "       0");
}

// ---- The window ----

TEST_F(DayView, AtStartTheLatestDayIsShownWithItsTotalsAndCashFigures)
{
    WriteDay(Dec8, {{Dec8, 10, 0, 5, 0}});
    WriteDay(Dec10, HandMadeDay(Dec10));
    auto* w = Start();
    // The figures of the day, then a fresh look.
    w->CrLocalFile()->AddValues(Dec10, 19, 130, 3456.5, 500, false);
    w->ShowDay(Dec10);

    EXPECT_EQ(w->Navigator()->GetDate(), Dec10);
    EXPECT_EQ(w->LabNavDate->text().toStdString(), "10/12/2026");
    EXPECT_EQ(w->LabNavDay->text().toStdString(), "Thursday");
    EXPECT_EQ(w->CurrentDayFileName(), "C:\\Counts\\261210.ZIV");
    EXPECT_EQ(w->windowTitle().toStdString(), "ZEPH: 261210.ZIV");
    EXPECT_EQ(w->ChZivChart->title().toStdString(), "Visitors");

    EXPECT_TRUE(w->PnTotal->isVisibleTo(w));
    EXPECT_EQ(Text(w->LabTotal), "Visitors");
    EXPECT_EQ(Text(w->PnTotal), "1.307");
    EXPECT_EQ(Text(w->EdTickets), "130");
    EXPECT_EQ(Text(w->EdSales), "3456,50");
    EXPECT_EQ(Text(w->EdArticles), "500");
    // 130 / 1,307 x 100 = 9.946..; 3,456.50 / 130 = 26.588..; 500 / 130 = 3.846..
    EXPECT_EQ(Text(w->PnTx), "9,9");
    EXPECT_EQ(Text(w->PnAvSales), "26,59");
    EXPECT_EQ(Text(w->PnAvArticles), "3,85");
    EXPECT_TRUE(w->PnTx->isVisibleTo(w));
    EXPECT_FALSE(w->Updating);
    EXPECT_EQ(w->TbStart->value(), 32);
    EXPECT_EQ(w->TbStop->value(), 88);
    EXPECT_EQ(Text(w->LabT1Val), "08:00");
    EXPECT_EQ(Text(w->LabT2Val), "22:00");

    // "Source data": 07:45 to 22:00 (58 rows) and the total of the whole day.
    ASSERT_EQ(w->LvData->columnCount(), 2);
    EXPECT_EQ(w->LvData->headerItem()->text(0).toStdString(), "Time");
    EXPECT_EQ(w->LvData->headerItem()->text(1).toStdString(), "10/12/2026");
    ASSERT_EQ(w->LvData->topLevelItemCount(), 59);
    auto row = [w](int i, int c) { return w->LvData->topLevelItem(i)->text(c).toStdString(); };
    EXPECT_EQ(row(0, 0), "07:45");
    EXPECT_EQ(row(0, 1), "     4");
    EXPECT_EQ(row(2, 0), "08:15");
    EXPECT_EQ(row(2, 1), " 1.234");
    EXPECT_EQ(row(3, 1), "     0");
    EXPECT_EQ(row(57, 0), "22:00");
    EXPECT_EQ(row(57, 1), "   100");
    EXPECT_EQ(row(58, 0), "Total");
    EXPECT_EQ(row(58, 1), "   1.411");
}

// The day's texts are the suite's Windows-1252 text: a month name with the byte 0x9A ("š",
// not the control character Latin-1 reads there) is shown as such in the chart's legend, the
// data list's header and the series list.
TEST_F(DayView, TheDaysTitleIsShownAsTheSuitesText)
{
    FormatSettings fs = UserFormats();
    fs.ShortDateFormat = "dd mmm yyyy";
    fs.ShortMonthNames[11] = "pro\x9a";
    SetUserFormatSettings(fs);
    WriteDay(Dec10, HandMadeDay(Dec10));
    auto* w = Start();
    w->ShowDay(Dec10);

    const QString title = QStringLiteral("10 pro\u0161 2026");
    QLineSeries* top = TopLine(w);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->name(), title);
    EXPECT_EQ(w->LvData->headerItem()->text(1), title);
    ASSERT_GE(w->ClbSeries->count(), 1);
    EXPECT_EQ(w->ClbSeries->item(w->ClbSeries->count() - 1)->text(), title);
}

TEST_F(DayView, OpeningHoursOfTheFilterStoreSetTheBarsAxisAndTotal)
{
    WriteDay(Dec10, HandMadeDay(Dec10));
    auto* w = Start();
    w->FifLocalFile()->SetHours(Dec10, EncodeTime(12, 30, 0, 0), EncodeTime(21, 45, 0, 0));
    w->CrLocalFile()->AddValues(Dec10, 19, 28, 100, 0, false);
    w->UpdateTotals();
    // [12:30, 21:45): only the 56 of 12:30.
    EXPECT_EQ(Text(w->PnTotal), "56");
    EXPECT_EQ(w->TbStart->value(), 50);
    EXPECT_EQ(w->TbStop->value(), 87);
    EXPECT_EQ(Text(w->PnTx), "50,0");
    EXPECT_EQ(Text(w->PnAvArticles), "0,00");
    auto* x = qobject_cast<QCategoryAxis*>(w->ChZivChart->axes(Qt::Horizontal).value(0));
    ASSERT_TRUE(x);
    w->UpdateTimeAxis();
    auto timeAt = [](qreal Value) { return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(Value)).time(); };
    EXPECT_EQ(timeAt(x->min()), QTime(12, 30));
    EXPECT_EQ(timeAt(x->max()), QTime(21, 45));
    // The labels the axis draws: each whole hour inside the opening hours, on its own time.
    EXPECT_EQ(x->labelsPosition(), QCategoryAxis::AxisLabelsPositionOnValue);
    const QStringList expected = {"13:00", "14:00", "15:00", "16:00", "17:00",
                                  "18:00", "19:00", "20:00", "21:00"};
    EXPECT_EQ(x->categoriesLabels(), expected);
    for (const QString& label : x->categoriesLabels())
        EXPECT_EQ(timeAt(x->endValue(label)), QTime::fromString(label, "hh:mm")) << label.toStdString();

    // Opening on a whole hour labels that hour too, up to the closing hour.
    w->FifLocalFile()->SetHours(Dec10, EncodeTime(8, 0, 0, 0), EncodeTime(22, 0, 0, 0));
    w->UpdateTimeAxis();
    EXPECT_EQ(timeAt(x->min()), QTime(8, 0));
    EXPECT_EQ(timeAt(x->max()), QTime(22, 0));
    ASSERT_EQ(x->categoriesLabels().size(), 15);
    EXPECT_EQ(x->categoriesLabels().first(), "08:00");
    EXPECT_EQ(x->categoriesLabels().last(), "22:00");
}

TEST_F(DayView, ZeroVisitorsLeaveTheRateEmptyAndNoRecordEmptiesTheFigures)
{
    // Visitors only before opening: 0 in the opening hours.
    WriteDay(Dec10, {{Dec10, 6, 0, 12, 0}});
    WriteDay(Dec11, HandMadeDay(Dec11));
    auto* w = Start();
    w->CrLocalFile()->AddValues(Dec10, 19, 5, 60, 10, false);
    w->ShowDay(Dec10);
    EXPECT_EQ(Text(w->PnTotal), "0");
    EXPECT_EQ(Text(w->EdTickets), "5");
    EXPECT_EQ(Text(w->PnTx), "");
    EXPECT_EQ(Text(w->PnAvSales), "12,00");
    EXPECT_EQ(Text(w->PnAvArticles), "2,00");

    // Dec 11 has no cash-register record: boxes and ratios empty, the total still shown.
    w->ShowDay(Dec11);
    EXPECT_EQ(Text(w->PnTotal), "1.307");
    EXPECT_EQ(Text(w->EdTickets), "");
    EXPECT_EQ(Text(w->EdSales), "");
    EXPECT_EQ(Text(w->PnTx), "");
    EXPECT_EQ(Text(w->PnAvSales), "");
}

TEST_F(DayView, ChartHoldsEveryLoadedDayWithOnlyTheShownOneVisibleOnTop)
{
    WriteDay(Dec8, {{Dec8, 10, 0, 5, 0}});
    WriteDay(Dec10, HandMadeDay(Dec10));
    WriteDay(Dec11, {{Dec11, 9, 0, 3, 0}});
    auto* w = Start();
    // Dec 8, the empty Dec 9 put into the gap, Dec 10, Dec 11; the latest shown.
    ASSERT_EQ(w->ChartSeriesCount(), 4);
    EXPECT_EQ(w->ChartSeries(3)->Date, Dec11);
    EXPECT_EQ(w->VisibleSeriesCount(), 1);
    EXPECT_TRUE(w->AcPrint->isEnabled());
    EXPECT_TRUE(w->PgCtrl->isVisibleTo(w));
    auto* axis = qobject_cast<QValueAxis*>(w->ChZivChart->axes(Qt::Vertical).value(0));
    ASSERT_TRUE(axis);
    EXPECT_EQ(axis->max(), 10); // 3 visitors at most: never below 10
    EXPECT_EQ(axis->titleText().toStdString(), "Visitors / 15 min");

    w->ShowDay(Dec10);
    EXPECT_EQ(w->ChartSeries(w->ChartSeriesCount() - 1)->Date, Dec10);
    EXPECT_EQ(w->VisibleSeriesCount(), 1);
    EXPECT_EQ(axis->max(), 1234);
    const auto series = w->ChZivChart->series();
    ASSERT_EQ(series.size(), w->ChartSeriesCount());
    for (int i = 0; i + 1 < series.size(); ++i)
        EXPECT_FALSE(series[i]->isVisible()) << i;
    QLineSeries* top = TopLine(w);
    ASSERT_TRUE(top && top->isVisible());
    EXPECT_EQ(top->name().toStdString(), "10/12/2026");
    EXPECT_EQ(top->pen().color(), QColor(0, 128, 0));
    // Stairs: two corners a quarter hour, the value held over the quarter of 08:15.
    ASSERT_EQ(top->count(), 192);
    EXPECT_EQ(top->at(2 * 33).y(), 1234);
    EXPECT_EQ(top->at(2 * 33 + 1).y(), 1234);
    EXPECT_EQ(top->at(2 * 34).y(), 0);
    // The hidden series list follows the chart.
    ASSERT_EQ(w->ClbSeries->count(), 4);
    EXPECT_EQ(w->ClbSeries->item(3)->checkState(), Qt::Checked);
    EXPECT_EQ(w->ClbSeries->item(0)->checkState(), Qt::Unchecked);
    EXPECT_FALSE(w->PnCtrl->isVisibleTo(w));

    // Checking a second day in the list: two visible, the totals hide, printing stays on.
    w->ClbSeries->item(0)->setCheckState(Qt::Checked);
    EXPECT_EQ(w->VisibleSeriesCount(), 2);
    EXPECT_FALSE(w->PnTotal->isVisibleTo(w));
    EXPECT_FALSE(w->PnTx->isVisibleTo(w));
    EXPECT_TRUE(w->AcPrint->isEnabled());
}

TEST_F(DayView, ShopWindowModeDrawsWindowTotalsAndHidesTheCashFigures)
{
    WriteDay(Dec10, HandMadeDay(Dec10));
    auto* w = Start();
    w->CrLocalFile()->AddValues(Dec10, 19, 130, 3456.5, 500, false);
    w->AcWindows->trigger();
    EXPECT_EQ(w->ViewMode(), 2);
    EXPECT_TRUE(w->AcWindows->isChecked());
    EXPECT_FALSE(w->AcVisitors->isChecked());
    EXPECT_EQ(w->ChZivChart->title().toStdString(), "Windows");
    EXPECT_EQ(Text(w->LabTotal), "Windows");
    // The mode's rebuild keeps the shown day.
    ASSERT_EQ(w->VisibleSeriesCount(), 1);
    EXPECT_EQ(Text(w->PnTotal), "3");
    EXPECT_FALSE(w->PnTx->isVisibleTo(w));
    EXPECT_FALSE(w->EdTickets->isVisibleTo(w));
    ASSERT_TRUE(TopLine(w));
    EXPECT_EQ(TopLine(w)->pen().color(), QColor(255, 255, 0));

    w->AcVisitors->trigger();
    EXPECT_EQ(w->ViewMode(), 1);
    EXPECT_EQ(Text(w->PnTotal), "1.307");
    EXPECT_TRUE(w->PnTx->isVisibleTo(w));
    EXPECT_EQ(TopLine(w)->pen().color(), QColor(0, 128, 0));
}

TEST_F(DayView, ExternalCashRegisterHidesTheFiguresButNotTheTotal)
{
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(ZephKey, true));
    reg.WriteString("CRMode", "crExternal");
    reg.CloseKey();
    WriteDay(Dec10, HandMadeDay(Dec10));
    auto* w = Start();
    ASSERT_EQ(w->CRMode, TCRMode::crExternal);
    EXPECT_EQ(Text(w->PnTotal), "1.307");
    EXPECT_TRUE(w->PnTotal->isVisibleTo(w));
    for (QWidget* c : {static_cast<QWidget*>(w->EdTickets), static_cast<QWidget*>(w->PnTx),
                       static_cast<QWidget*>(w->LabAvSales), static_cast<QWidget*>(w->PnAvArticles)})
        EXPECT_FALSE(c->isVisibleTo(w)) << c->objectName().toStdString();
}

TEST_F(DayView, AnEmptyFolderShowsNothing)
{
    auto* w = Start();
    EXPECT_EQ(w->Navigator()->GetDate(), -1);
    EXPECT_EQ(w->ChartSeriesCount(), 0);
    EXPECT_FALSE(w->PnTotal->isVisibleTo(w));
    EXPECT_FALSE(w->EdTickets->isVisibleTo(w));
    EXPECT_EQ(w->LvData->topLevelItemCount(), 0);
    EXPECT_FALSE(w->AcPrint->isEnabled());
    EXPECT_FALSE(w->TbnNavPrev->isEnabled());
    EXPECT_FALSE(w->TbnNavNext->isEnabled());
    EXPECT_EQ(w->windowTitle().toStdString(), "ZEPH");
    EXPECT_EQ(w->CurrentDayFileName(), "");
    // Default hours on the bars.
    EXPECT_EQ(w->TbStart->value(), 32);
    EXPECT_EQ(w->TbStop->value(), 88);
}

TEST_F(DayView, ClearingTheReaderEmptiesTheViewAndAFailedReloadIsReported)
{
    WriteDay(Dec10, HandMadeDay(Dec10));
    auto* w = Start();
    ASSERT_EQ(w->ChartSeriesCount(), 1);
    w->PgCtrl->setCurrentWidget(w->TsData);
    w->ZivFile()->Clear();
    EXPECT_EQ(w->ChartSeriesCount(), 0);
    EXPECT_TRUE(w->ChZivChart->series().isEmpty());
    EXPECT_FALSE(w->PgCtrl->isVisibleTo(w));
    EXPECT_EQ(w->PgCtrl->currentWidget(), w->TsGraph);
    EXPECT_EQ(w->LvData->columnCount(), 1);
    EXPECT_FALSE(w->AcPrint->isEnabled());
    EXPECT_FALSE(w->ClbSeries->isEnabled());

    // An unreadable day file: the message goes to the status line, nothing crashes.
    ::chmod(dir.file("drive/Counts/261210.ZIV").c_str(), 0);
    if (::geteuid() != 0) {
        w->ReloadDayFiles();
        EXPECT_NE(w->StatusText(), "");
    }
    ::chmod(dir.file("drive/Counts/261210.ZIV").c_str(), 0644);
    w->ReloadDayFiles();
    EXPECT_EQ(w->Navigator()->GetDate(), Dec10);
    EXPECT_EQ(Text(w->PnTotal), "1.307");
}

TEST_F(DayView, AFileShownAloneKeepsOnlyTheDayItsNameGives)
{
    WriteDay(Dec11, {{Dec11, 9, 0, 3, 0}});
    // Delivered elsewhere: lines of the day before and of the named day.
    std::vector<Quarter> lines = HandMadeDay(Dec10);
    lines.push_back({Dec11, 10, 0, 8, 0});
    fs::create_directories(dir.file("drive/Elsewhere"));
    testutil::writeFile(dir.file("drive/Elsewhere/261211.ZIV"), DayFileText(lines));
    auto* w = Start();
    w->LoadDayFile("C:\\Elsewhere\\261211.ZIV");
    ASSERT_EQ(w->ZivFile()->Count(), 1);
    EXPECT_EQ(w->ZivFile()->GetDate(0), Dec11);
    ASSERT_EQ(w->ChartSeriesCount(), 1);
    EXPECT_EQ(w->VisibleSeriesCount(), 1);
    EXPECT_EQ(Text(w->PnTotal), "8");
    // No day of the data folder: no cash-register figures.
    EXPECT_FALSE(w->EdTickets->isVisibleTo(w));
    EXPECT_EQ(w->LabNavDay->text().toStdString(), "");
}

TEST_F(DayView, DatabaseLabelNamesHostFolderAndShop)
{
    auto* w = Start();
    w->DbHost = "srv01";
    w->DbDatabase = "D:\\Data\\Zarn\\ZARN.FDB";
    w->DbShopname = "Rue Haute";
    EXPECT_EQ(w->DatabaseLabel(), "[srv01: Zarn/Rue Haute]");
}

// Run by hand to look at the window: ZIV_GRAB_DIR=/tmp zeph_tests --gtest_filter=DayView.Grab*
TEST_F(DayView, GrabOfTheWindowForAPersonToLookAt)
{
    const char* out = std::getenv("ZIV_GRAB_DIR");
    if (!out)
        GTEST_SKIP() << "set ZIV_GRAB_DIR to write the grabs";
    WriteDay(Dec8, {{Dec8, 10, 0, 5, 0}});
    std::vector<Quarter> busy = HandMadeDay(Dec10);
    for (int h = 9; h < 21; ++h)
        for (int q = 0; q < 4; ++q)
            busy.push_back({Dec10, h, q * 15, 20 + (h * 7 + q * 3) % 40, q});
    WriteDay(Dec10, busy);
    auto* w = Start();
    w->CrLocalFile()->AddValues(Dec10, 19, 130, 3456.5, 500, false);
    w->ShowDay(Dec10);
    w->resize(1000, 650);
    w->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->grab().save(QString::fromStdString(std::string(out) + "/zeph_dayview_graph.png")));
    w->PgCtrl->setCurrentWidget(w->TsData);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->grab().save(QString::fromStdString(std::string(out) + "/zeph_dayview_data.png")));
    w->PgCtrl->setCurrentWidget(w->TsGraph);
    w->FifLocalFile()->SetHours(Dec10, EncodeTime(12, 30, 0, 0), EncodeTime(21, 45, 0, 0));
    w->UpdateTimeAxis();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->grab().save(QString::fromStdString(std::string(out) + "/zeph_dayview_hours.png")));
}

} // namespace
