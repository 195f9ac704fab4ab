// The day view of the main window: the chart of the loaded days with one day visible, the
// totals panel with the cash-register figures and ratios, the "Source data" list, the
// opening-hours bars, the two view modes and the reactions to the day-file reader.
#include "zephmain.h"
#include "flagscope.h"

#include "Comserv.h"
#include "dayfigures.h"
#include "navf.h"
#include "zephmodes.h"
#include "zivwserv.h"

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCategoryAxis>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

// Milliseconds in one day. The code here treats a TDateTime as a count of days whose fraction is
// the time of day, so a fraction times this value is its offset from midnight in milliseconds.
constexpr qint64 MsPerDay = 86400000;

// Times of day on the bottom axis: a fixed day, so the axis shows only hours and minutes.
qreal AxisTime(TDateTime TimeOfDay)
{
    // Computed once, on the first call, as local midnight of that date; every day's points share
    // this base, so all days land on the same axis span.
    static const qint64 base = QDateTime(QDate(2000, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
    // llround gives whole milliseconds: 0.5 (noon) becomes base + 43 200 000.
    return static_cast<qreal>(base + std::llround(TimeOfDay * MsPerDay));
}

// Keeps only the fraction of the day: 45123.75 gives 0.75, which is 18:00.
TDateTime TimePart(TDateTime D)
{
    return D - std::floor(D);
}


// Shows the wait cursor for as long as the object lives, so the cursor comes back even when the
// guarded code throws. Copying is deleted, so each override is matched by exactly one restore.
class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Draws each sample as a flat step: one point at the sample's time and one at the end of its slot,
// with the same Y. The end of step i comes from the index, at (i+1)/96 of a day. For example, i =
// 33 with Y = 4 gives a level line at 4 ending at 34/96, which is 08:30.
void FillStairs(QLineSeries* Line, const TDateSeries& Series)
{
    QList<QPointF> points;
    // Room for two points per sample, sized from PointCount rather than from the number of points
    // actually present.
    points.reserve(TDateSeries::PointCount * 2);
    for (size_t i = 0; i < Series.Points.size(); ++i) {
        const auto& p = Series.Points[i];
        points.append(QPointF(AxisTime(p.X), p.Y));
        points.append(QPointF(AxisTime((static_cast<double>(i) + 1) / 96.0), p.Y));
    }
    // replace hands all points over in one go, so the line is updated once instead of once per
    // append.
    Line->replace(points);
}

} // namespace

// Mode 2 is the windows view and depends only on the Windows tool button being checked. Every
// other case, including a button not yet built, gives mode 1 (visitors).
int TZEPHMainScreen::ViewMode() const
{
    return TbnWindows && TbnWindows->isChecked() ? 2 : 1;
}

// ---- Chart ----

void TZEPHMainScreen::SetupChart()
{
    // BuildDayView returns at once after its first run, so any entry point may call it to make
    // sure ChZivChart and the other widgets exist.
    BuildDayView();
    // A date-time axis spaces its ticks evenly from the first to the last time, so opening
    // hours such as 12:30-21:45 would be labelled at odd minutes: one label at each whole hour.
    auto* x = new QCategoryAxis(ChZivChart);
    x->setObjectName(QStringLiteral("BottomAxis"));
    x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // Three minor ticks split the gap between two hour marks into four quarter hours, the width of
    // one step.
    x->setMinorTickCount(3);
    x->setTitleVisible(false);
    // One label an hour must stay readable over a whole opening day in a small window:
    // upright labels are cut short there.
    x->setLabelsAngle(-90);
    // Cut short, a turned "hh:mm" shows as dots: the chart makes room for whole labels.
    x->setTruncateLabels(false);
    auto* y = new QValueAxis(ChZivChart);
    y->setObjectName(QStringLiteral("LeftAxis"));
    // Starting range only: ShowSeries widens it to the shown day's peak and never sets it below
    // 10.
    y->setRange(0, 10);
    y->setLabelFormat(QStringLiteral("%.0f"));
    y->setTitleText(QStringLiteral("Visitors / 15 min"));
    ChZivChart->addAxis(x, Qt::AlignBottom);
    ChZivChart->addAxis(y, Qt::AlignLeft);
    ChZivChart->legend()->setAlignment(Qt::AlignTop);
    // Hidden because the shown day's title already appears in the data list header and in the
    // window caption.
    ChZivChart->legend()->hide();
    // Gives the bottom axis its hour labels before any series arrives.
    UpdateTimeAxis();
}

void TZEPHMainScreen::UpdateTimeAxis()
{
    BuildDayView();
    // Both are always overwritten by GetOpeningHours.
    TDateTime from = 0, to = 0;
    GetOpeningHours(from, to);
    SetChartTimeRange(from, to);
}

void TZEPHMainScreen::SetChartTimeRange(TDateTime Start, TDateTime Stop)
{
    BuildDayView();
    // Only the time of day counts, so a value carrying any date fits the fixed axis day.
    TDateTime from = TimePart(Start);
    TDateTime to = TimePart(Stop);
    if (from > to)
        std::swap(from, to);
    // Equal times are widened to one quarter hour, capped at midnight: 12:00–12:00 becomes
    // 12:00–12:15, and 23:50 is capped at 24:00.
    if (to <= from)
        to = std::min(1.0, from + 1.0 / 96.0);
    // Only the category axis added in SetupChart is changed; if it is missing, the axis is left as
    // it is.
    auto* x = qobject_cast<QCategoryAxis*>(ChZivChart->axes(Qt::Horizontal).value(0));
    if (!x)
        return;
    const auto labels = x->categoriesLabels();
    // Every old hour label is removed first, because append adds to the labels already there and
    // labels from the previous range would remain.
    for (const QString& label : labels)
        x->remove(label);
    // Category positions count from the start value, so it is set before any label is appended.
    x->setStartValue(AxisTime(from));
    x->setRange(AxisTime(from), AxisTime(to));
    // Whole minutes, so that 08:00 stored as a fraction of a day still gets its label.
    const int fromMinute = static_cast<int>(std::lround(from * 1440));
    const int toMinute = static_cast<int>(std::lround(to * 1440));
    // Runs from the first whole hour at or after the start to the last one at or before the stop.
    // For 12:30–21:45, fromMinute is 750 and toMinute is 1305, so h runs from 13 to 21.
    for (int h = (fromMinute + 59) / 60; h * 60 <= toMinute; ++h)
        x->append(QString::asprintf("%02d:00", h), AxisTime(h / 24.0));
}

void TZEPHMainScreen::RebuildSeries()
{
    BuildDayView();
    // Starts over. The chart deletes its old series, and both lists are emptied so that
    // FChartSeries[i] and FChartLines[i] stay paired, one index per day.
    ChZivChart->removeAllSeries();
    FChartSeries.clear();
    FChartLines.clear();
    // Yellow lines in the windows mode, green in the visitors mode.
    const QColor colour = ViewMode() == 2 ? QColor(255, 255, 0) : QColor(0, 128, 0);
    if (TZivFile* zf = ZivFile()) {
        // Every axis the chart holds; each new line is attached to all of them, so it uses the
        // time axis and the count axis.
        const auto axes = ChZivChart->axes();
        for (int i = 0; i < zf->Count(); ++i) {
            TDateSeries* s = zf->GetSeries(i);
            auto* line = new QLineSeries;
            line->setName(AnsiToQString(s->Title));
            QPen pen(colour);
            pen.setWidth(2);
            line->setPen(pen);
            FillStairs(line, *s);
            ChZivChart->addSeries(line);
            // Attaching has to come after addSeries, because a series can only take axes of the
            // chart it belongs to.
            for (QAbstractAxis* a : axes)
                line->attachAxis(a);
            // Visibility comes from each day's Active flag, so a rebuild keeps whichever days were
            // turned on.
            line->setVisible(s->Active);
            FChartSeries.push_back(s);
            FChartLines.push_back(line);
        }
    }
    // The hidden checklist is refilled so that row i matches slot i again.
    FillSeriesList();
    // The axis is reset because the opening hours may differ for the new set of days.
    UpdateTimeAxis();
}

void TZEPHMainScreen::DropLostSeries()
{
    // The reader may drop days without telling (a page step trims its window): their chart
    // series go with them, as they would with the day.
    TZivFile* zf = ZivFile();
    // With no reader the count is zero, so any kept slot counts as lost.
    const int n = zf ? zf->Count() : 0;
    // More slots than days means some are gone, and no search is needed.
    bool lost = static_cast<int>(FChartSeries.size()) > n;
    // Otherwise each slot's pointer is looked up among the reader's current days; the first one
    // not found stops the loop.
    for (size_t i = 0; !lost && i < FChartSeries.size(); ++i) {
        bool held = false;
        for (int k = 0; k < n && !held; ++k)
            held = zf->GetSeries(k) == FChartSeries[i];
        lost = !held;
    }
    // A single missing day rebuilds everything, so no chart line is left referring to a day the
    // reader dropped.
    if (lost)
        RebuildSeries();
}

// Redraws slot Index from whichever day now sits in it, as after a swap. Index is not checked
// here.
void TZEPHMainScreen::ShowChartSlot(int Index)
{
    TDateSeries* s = FChartSeries[static_cast<size_t>(Index)];
    QLineSeries* line = FChartLines[static_cast<size_t>(Index)];
    line->setName(AnsiToQString(s->Title));
    FillStairs(line, *s);
    line->setVisible(s->Active);
}

void TZEPHMainScreen::SetChartSeriesVisible(int Index, bool Visible)
{
    // Active is the state the rest of this view reads: ChartSeriesVisible, VisibleSeriesCount, the
    // caption, the data list and the totals.
    FChartSeries[static_cast<size_t>(Index)]->Active = Visible;
    FChartLines[static_cast<size_t>(Index)]->setVisible(Visible);
}

bool TZEPHMainScreen::ChartSeriesVisible(int Index) const
{
    // at() checks the index and throws std::out_of_range when it is bad.
    return FChartSeries.at(static_cast<size_t>(Index))->Active;
}

int TZEPHMainScreen::VisibleSeriesCount() const
{
    // The number of days turned on; UpdateTotals shows figures only when this is exactly 1.
    return static_cast<int>(std::count_if(FChartSeries.begin(), FChartSeries.end(),
                                          [](const TDateSeries* s) { return s->Active; }));
}

// Only the day pointers trade places. The two lines stay in their slots and are redrawn from their
// new days, and then the two list rows swap their check marks, stored slot numbers and texts to
// match.
void TZEPHMainScreen::ExchangeSeries(int A, int B)
{
    if (A == B)
        return;
    std::swap(FChartSeries[static_cast<size_t>(A)], FChartSeries[static_cast<size_t>(B)]);
    ShowChartSlot(A);
    ShowChartSlot(B);
    // Without the blocker, changing the check marks would emit itemChanged and re-enter
    // ClbSeriesClickCheck in the middle of the swap.
    const QSignalBlocker block(ClbSeries);
    QListWidgetItem* a = ClbSeries->item(A);
    QListWidgetItem* b = ClbSeries->item(B);
    if (a && b) {
        const Qt::CheckState sa = a->checkState();
        a->setCheckState(b->checkState());
        b->setCheckState(sa);
        const QVariant da = a->data(Qt::UserRole);
        a->setData(Qt::UserRole, b->data(Qt::UserRole));
        b->setData(Qt::UserRole, da);
        a->setText(AnsiToQString(FChartSeries[static_cast<size_t>(A)]->Title));
        b->setText(AnsiToQString(FChartSeries[static_cast<size_t>(B)]->Title));
    }
}

void TZEPHMainScreen::ShowSeries(TDateSeries* Series)
{
    BuildDayView();
    // Lost days are dropped first, so the search below never meets a pointer the reader has freed.
    DropLostSeries();
    auto it = std::find(FChartSeries.begin(), FChartSeries.end(), Series);
    if (!Series || it == FChartSeries.end())
        return;
    int index = static_cast<int>(it - FChartSeries.begin());
    const int last = static_cast<int>(FChartSeries.size()) - 1;
    {
        // Scoped to this block because ExchangeSeries sets up its own blocker further down.
        const QSignalBlocker block(ClbSeries);
        if (QListWidgetItem* item = ClbSeries->item(index)) {
            item->setCheckState(Qt::Checked);
            ClbSeries->setCurrentRow(index);
        }
    }
    SetChartSeriesVisible(index, true);
    // The shown day is drawn on top.
    if (index != last) {
        ExchangeSeries(index, last);
        ClbSeries->setCurrentRow(last);
        index = last;
    }
    // In this mode every slot below the last is turned off, which leaves exactly one active day,
    // the condition UpdateTotals needs before it shows figures.
    if (OneDayVisible) {
        const QSignalBlocker block(ClbSeries);
        for (int i = 0; i < last; ++i) {
            if (QListWidgetItem* item = ClbSeries->item(i))
                item->setCheckState(Qt::Unchecked);
            SetChartSeriesVisible(i, false);
        }
    }
    double top = 0;
    // The day's peak count; a day with no points leaves 0.
    for (const auto& p : Series->Points)
        top = std::max(top, p.Y);
    if (auto* y = qobject_cast<QValueAxis*>(ChZivChart->axes(Qt::Vertical).value(0))) {
        // A floor of 10 keeps a quiet day from stretching small counts across the whole height.
        const double max = std::max(top, 10.0);
        y->setRange(0, max);
        // Labels on round numbers (1, 2 or 5 times a power of ten), about five of them.
        const double raw = max / 5;
        const double power = std::pow(10.0, std::floor(std::log10(raw)));
        // For a peak of 37: raw is 7.4 and power is 1, and since 7.4 is not below 5 the step is 5,
        // giving ticks 0, 5 … 35. For the floor of 10: raw is 2, so the step is 2.
        const double step = raw / power < 2 ? power : raw / power < 5 ? 2 * power : 5 * power;
        y->setTickType(QValueAxis::TicksDynamic);
        // Ticks counted from 0, so they fall on multiples of the step.
        y->setTickAnchor(0);
        y->setTickInterval(step);
    }
    UpdatePrintActions();
    FillDataList();
}

void TZEPHMainScreen::UpdateChartTitle()
{
    BuildDayView();
    ChZivChart->setTitle(ViewMode() == 2 ? QStringLiteral("Windows") : QStringLiteral("Visitors"));
}

void TZEPHMainScreen::UpdateCaption()
{
    BuildDayView();
    // The caption names the file range of the first active day; with no day on, it reads just
    // "ZEPH".
    DropLostSeries();
    for (size_t i = 0; i < FChartSeries.size(); ++i)
        if (FChartSeries[i]->Active) {
            setWindowTitle(AnsiToQString("ZEPH: " + FChartSeries[i]->GetFileRangeText()));
            return;
        }
    setWindowTitle(QStringLiteral("ZEPH"));
}

// ---- Series list (kept in step, never shown) ----

void TZEPHMainScreen::FillSeriesList()
{
    // Blocked so that adding and checking each row does not emit itemChanged for it.
    const QSignalBlocker block(ClbSeries);
    ClbSeries->clear();
    for (size_t i = 0; i < FChartSeries.size(); ++i) {
        auto* item = new QListWidgetItem(AnsiToQString(FChartSeries[i]->Title), ClbSeries);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Each row stores its slot number; ExchangeSeries swaps these along with the rows.
        item->setData(Qt::UserRole, QVariant::fromValue(static_cast<qulonglong>(i)));
        item->setCheckState(FChartSeries[i]->Active ? Qt::Checked : Qt::Unchecked);
    }
}

// Reacts to a row's check change: the slot's visibility follows the check, and then the print
// actions, title and totals are refreshed. Rows outside the slot range are ignored; for an item
// not in the list, row() gives -1.
void TZEPHMainScreen::ClbSeriesClickCheck(int Index)
{
    if (Index < 0 || Index >= static_cast<int>(FChartSeries.size()))
        return;
    // The item exists because the list's rows match the slots one for one.
    SetChartSeriesVisible(Index, ClbSeries->item(Index)->checkState() == Qt::Checked);
    UpdatePrintActions();
    UpdateChartTitle();
    UpdateTotals();
}

void TZEPHMainScreen::ClbSeriesDblClick(int Index)
{
    const int last = static_cast<int>(FChartSeries.size()) - 1;
    // The last row is already on top, so it and any invalid row do nothing.
    if (Index < 0 || Index >= last)
        return;
    ExchangeSeries(Index, last);
    ClbSeries->setCurrentRow(last);
}

void TZEPHMainScreen::BtnSerUpClick()
{
    const int i = ClbSeries->currentRow();
    // The button's disabled state also guards the handler; row 0 has nothing above it.
    if (!BtnSerUp->isEnabled() || i <= 0)
        return;
    ExchangeSeries(i, i - 1);
    ClbSeries->setCurrentRow(i - 1);
}

void TZEPHMainScreen::BtnSerDownClick()
{
    const int i = ClbSeries->currentRow();
    // currentRow() is -1 when no row is current, and the last row has nothing below it.
    if (!BtnSerDown->isEnabled() || i < 0 || i + 1 >= ClbSeries->count())
        return;
    ExchangeSeries(i, i + 1);
    ClbSeries->setCurrentRow(i + 1);
}

// Empties the data list down to its Time column and empties the checklist. The chart series are
// left to the caller.
void TZEPHMainScreen::ClearSeriesList()
{
    LvData->clear();
    while (LvData->columnCount() > 1)
        LvData->setColumnCount(LvData->columnCount() - 1);
    const QSignalBlocker block(ClbSeries);
    ClbSeries->clear();
}

// ---- Data list ----

void TZEPHMainScreen::FillDataList()
{
    BuildDayView();
    DropLostSeries();
    // With no days the list is not cleared, so it keeps its former rows.
    if (FChartSeries.empty())
        return;
    // Painting is held off during the refill, so the tree is drawn once at the end.
    LvData->setUpdatesEnabled(false);
    LvData->clear();
    // The value column is added only once; later calls just replace the rows.
    if (LvData->columnCount() < 2) {
        LvData->setColumnCount(2);
        LvData->setColumnWidth(1, 80);
        LvData->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    const TDateSeries* shown = nullptr;
    // The first active slot is listed, the same choice the totals and the caption make.
    for (const TDateSeries* s : FChartSeries)
        if (s->Active) {
            shown = s;
            break;
        }
    if (shown) {
        LvData->headerItem()->setText(1, AnsiToQString(shown->Title));
        for (const TDataListRow& r : DataListRows(*shown, UserFormatSettings())) {
            auto* item = new QTreeWidgetItem(LvData);
            item->setText(0, AnsiToQString(r.Caption));
            item->setText(1, AnsiToQString(r.Value));
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        }
    }
    LvData->setUpdatesEnabled(true);
}

// ---- Totals ----

void TZEPHMainScreen::GetOpeningHours(TDateTime& From, TDateTime& To)
{
    // The defaults come first; a record for the navigator's date in the opening-hours file
    // overrides both ends.
    From = HStart;
    To = HStop;
    const TDateTime date = NavigatorDate();
    // A date of 0 or below means no day is chosen, and the defaults stay.
    if (TFifLocalFile* fif = FifLocalFile(); fif && date > 0)
        if (const TFifRecord* rec = fif->FindByDate(date)) {
            From = rec->FromTime;
            To = rec->ToTime;
        }
}

void TZEPHMainScreen::SetRangeTrackBars(TDateTime From, TDateTime To)
{
    BuildDayView();
    TFlagScope updating(Updating);
    TbStart->setValue(TrackBarPosition(From));
    TbStop->setValue(TrackBarPosition(To));
    // The labels read the bars' positions rather than From and To, so they show the quarter hour
    // each bar holds: position 34 gives 34/96 of a day, 08:30.
    LabT1Val->setText(AnsiToQString(FormatDateTime("hh:nn", TbStart->value() / 96.0, UserFormatSettings())));
    LabT2Val->setText(AnsiToQString(FormatDateTime("hh:nn", TbStop->value() / 96.0, UserFormatSettings())));
}

double TZEPHMainScreen::SumVisitorsInRange(const TDateSeries& Series, TDateTime From, TDateTime To) const
{
    // Forwards to the free function of the same name.
    return ::SumVisitorsInRange(Series, From, To);
}

void TZEPHMainScreen::ShowConversionRate(int Tickets, double Visitors)
{
    PnTx->setText(AnsiToQString(ConversionRateText(Tickets, Visitors, UserFormatSettings())));
}

void TZEPHMainScreen::ShowAverageSale(int Tickets, double Sales)
{
    PnAvSales->setText(AnsiToQString(AverageSaleText(Tickets, Sales, UserFormatSettings())));
}

void TZEPHMainScreen::ShowArticlesPerTicket(int Articles, int Tickets)
{
    PnAvArticles->setText(AnsiToQString(ArticlesPerTicketText(Articles, Tickets, UserFormatSettings())));
}

void TZEPHMainScreen::UpdateTotals()
{
    BuildDayView();
    DropLostSeries();
    const FormatSettings& fs = UserFormatSettings();
    const TDateTime date = NavigatorDate();
    // Figures are shown only for exactly one active day; with none or several, only the hour bars
    // are refreshed below.
    const bool single = VisibleSeriesCount() == 1;
    // The cash figures need the visitors mode, a single day and a chosen navigator date.
    const bool showCash = ViewMode() == 1 && single && date > 0;
    LabTotal->setVisible(single);
    PnTotal->setVisible(single);
    LabTotal->setText(ViewMode() == 2 ? QStringLiteral("Windows") : QStringLiteral("Visitors"));
    // In the external cash-register mode the boxes stay hidden even when a day qualifies.
    const bool cashVisible = showCash && CRMode != TCRMode::crExternal;
    for (QWidget* w : std::initializer_list<QWidget*>{LabTickets, EdTickets, LabSales, EdSales, LabArticles,
                                                      EdArticles, LabTx, PnTx, LabAvSales, PnAvSales,
                                                      LabAvArticles, PnAvArticles})
        w->setVisible(cashVisible);

    TDateTime from = 0, to = 0;
    GetOpeningHours(from, to);
    // The hour bars are set even when no totals follow.
    SetRangeTrackBars(from, to);
    if (!single)
        return;
    const TDateSeries* shown = nullptr;
    for (const TDateSeries* s : FChartSeries)
        if (s->Active) {
            shown = s;
            break;
        }
    // single guarantees exactly one active slot, so shown is set. Visitors are counted within the
    // opening hours only.
    const double visitors = ::SumVisitorsInRange(*shown, from, to);
    PnTotal->setText(AnsiToQString(FormatNumberN(visitors, 0, fs)));
    if (!showCash)
        return;
    TFlagScope updating(Updating);
    // The box the user is typing in, when a refresh is to leave it (FTypingBox), keeps its text,
    // cursor and mark.
    const TCrRecord* rec = CrLocalFile() ? CrLocalFile()->FindByDate(date) : nullptr;
    // Switching to another day forgets what the boxes showed for the previous one.
    if (FCrShownDay != date) {
        FCrShown = {};
        FCrShownDay = date;
    }
    // What each box shows is noted: what the user types next goes over that.
    auto write = [this, date, rec](QLineEdit* Edit, const QString& Text) {
        if (Edit == FTypingBox && date == FTypingDay)
            return;
        Edit->setPalette(QApplication::palette(Edit));
        Edit->setText(Text);
        // Each box maps to its figure bit; any box other than tickets or sales counts as articles.
        const unsigned figure = Edit == EdTickets ? CrTicketsFigure : Edit == EdSales ? CrAmountFigure : CrArticlesFigure;
        // The bit is cleared first, so a box written with no record ends up unknown.
        FCrShown.Known &= ~figure;
        if (!rec)
            return;
        FCrShown.Known |= figure;
        // Only the field for this box's figure takes the record's value; the other fields keep
        // theirs.
        FCrShown.From.Tickets = figure == CrTicketsFigure ? rec->Tickets : FCrShown.From.Tickets;
        FCrShown.From.Amount = figure == CrAmountFigure ? rec->Amount : FCrShown.From.Amount;
        FCrShown.From.Articles = figure == CrArticlesFigure ? rec->Articles : FCrShown.From.Articles;
    };
    if (rec) {
        write(EdTickets, QString::number(rec->Tickets));
        write(EdSales, AnsiToQString(FormatFloatF(rec->Amount, 2, fs)));
        write(EdArticles, QString::number(rec->Articles));
        // The ratios use the record's figures together with the visitor count within the opening
        // hours.
        ShowConversionRate(rec->Tickets, visitors);
        ShowAverageSale(rec->Tickets, rec->Amount);
        ShowArticlesPerTicket(rec->Articles, rec->Tickets);
    } else {
        // With no record the boxes are emptied, except the one being typed in, and the ratio
        // panels are cleared.
        for (QLineEdit* e : {EdTickets, EdSales, EdArticles})
            write(e, QString());
        for (QLabel* l : {PnTx, PnAvSales, PnAvArticles})
            l->clear();
    }
}

// ---- View modes ----

void TZEPHMainScreen::AcVisitorsExecute()
{
    BuildDayView();
    // Checked first so that the exclusive group unchecks Windows and ViewMode() already reads 1
    // when it is passed to the reader.
    AcVisitors->setChecked(true);
    ClearSeriesList();
    if (ZivFile())
        ZivFile()->SetViewMode(ViewMode());
    RebuildSeries();
    UpdateChartTitle();
    UpdateTotals();
    AcVisitors->setChecked(true);
    AcWindows->setChecked(false);
}

void TZEPHMainScreen::AcWindowsExecute()
{
    BuildDayView();
    // Checked first so that ViewMode() already reads 2 when it is passed to the reader.
    AcWindows->setChecked(true);
    ClearSeriesList();
    if (ZivFile())
        ZivFile()->SetViewMode(ViewMode());
    RebuildSeries();
    UpdateChartTitle();
    UpdateTotals();
    AcWindows->setChecked(true);
    AcVisitors->setChecked(false);
}

// ---- Reactions to the day-file reader ----

void TZEPHMainScreen::ZivFileClear()
{
    DayFilesCleared();
}

void TZEPHMainScreen::ZivFileChange()
{
    DayFilesChanged();
}

void TZEPHMainScreen::DayFilesCleared()
{
    BuildDayView();
    // The pages stay hidden while no days are loaded and are set back to the graph page for the
    // next load.
    PgCtrl->hide();
    PgCtrl->setCurrentWidget(TsGraph);
    ProgressBar->setValue(0);
    ClearSeriesList();
    // The reader has freed its days: their chart series go with them.
    ChZivChart->removeAllSeries();
    FChartSeries.clear();
    FChartLines.clear();
    // With no days there is nothing to print.
    AcPrint->setEnabled(false);
    AcPrintSilent->setEnabled(false);
    ClbSeries->setEnabled(false);
}

void TZEPHMainScreen::DayFilesProgress(int Percent)
{
    ProgressBar->setValue(Percent);
    // repaint draws at once, so the bar moves even while a load keeps the event loop busy.
    ProgressBar->repaint();
}

void TZEPHMainScreen::DayFilesChanged()
{
    BuildDayView();
    TZivFile* zf = ZivFile();
    if (!zf)
        return;
    ClbSeries->setEnabled(true);
    PgCtrl->show();
    ProgressBar->setValue(0);
    // The mode is set before the rebuild, so the series come out in the current view.
    zf->SetViewMode(ViewMode());
    RebuildSeries();
    UpdatePrintActions();
    BtnSerUp->setEnabled(false);
    BtnSerDown->setEnabled(false);

    // A file loaded alone keeps only the day its name gives, when that day is in it.
    if (!FAloneFile.empty() && (!FNavigator || FNavigator->GetDate() == -1)) {
        // The day is taken from the text of the navigator's date label.
        const TDateTime named = DateFromFileName(LabNavDate->text().toStdString());
        // Days are pruned only when the named day is present and there are other days to drop.
        if (named > 0 && zf->FindSeries(named) && zf->Count() > 1) {
            // Counting down, so each Delete shifts only indices that have already been visited.
            for (int i = zf->Count() - 1; i >= 0; --i)
                if (std::floor(zf->GetDate(i)) != named)
                    zf->Delete(i);
            // Rebuilt after the deletes, so no slot still refers to a deleted day.
            RebuildSeries();
            UpdatePrintActions();
        }
    }
    if (!FChartSeries.empty())
        ShowSeries(FChartSeries.front());
    UpdateChartTitle();
    UpdateTotals();
}

// ---- Showing a day ----

void TZEPHMainScreen::ShowDay(TDateTime Day)
{
    TZivFile* zf = ZivFile();
    if (!zf)
        return;
    // Only the date part is used to find the day.
    const TDateTime day = std::floor(Day);
    // A day of the data folder replaces a file shown alone.
    FAloneFile.clear();
    zf->Navigate(0, day);
    if (TDateSeries* s = zf->FindSeries(day)) {
        // The navigator's date first: the totals read the figures of that day.
        if (FNavigator)
            FNavigator->SetDate(s->Date);
        ShowSeries(s);
        UpdateChartTitle();
        UpdateTotals();
        UpdateCaption();
    } else if (FNavigator) {
        const TDateSeries* latest = zf->LatestSeries();
        FNavigator->SetDate(latest ? latest->Date : day);
    }
}

void TZEPHMainScreen::ReloadDayFiles()
{
    TZivFile* zf = ZivFile();
    if (!zf)
        return;
    {
        // The cursor is restored when this block ends, before the view refresh, even if Rescan or
        // Reload throws.
        TWaitCursor wait;
        FAloneFile.clear();
        try {
            // New day files may have come since the folder was read.
            zf->Rescan();
            zf->Reload();
        } catch (const std::exception& e) {
            SetStatusText(e.what());
        }
    }
    if (TDateSeries* s = zf->LatestSeries()) {
        if (FNavigator)
            FNavigator->SetDate(s->Date);
        ShowSeries(s);
        UpdateChartTitle();
        UpdateTotals();
        UpdateCaption();
    } else if (FNavigator)
        FNavigator->SetDate(-1);
}

void TZEPHMainScreen::LoadLastDay()
{
    ReloadDayFiles();
}

void TZEPHMainScreen::UpdateView()
{
    UpdateChartTitle();
    UpdateTotals();
    UpdateCaption();
}

void TZEPHMainScreen::RefreshView()
{
    UpdateChartTitle();
    UpdateTimeAxis();
    // The bars get the default hours first; UpdateTotals then sets them again from the chosen
    // day's hours.
    SetRangeTrackBars(HStart, HStop);
    UpdateTotals();
}
