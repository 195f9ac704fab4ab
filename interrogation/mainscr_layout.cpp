// Layout of the velkor window: its components, the graph and how the counts are drawn.
#include "mainscr.h"

#include "zivwserv.h"

#include <QAbstractItemView>
#include <QAreaSeries>
#include <QBoxLayout>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

QColor Color(const TRgb& c) { return QColor(c.R, c.G, c.B); }

// Draws a log line in its kind's colours: the whole area in the background colour, the
// picture at the top left, the text 2 pixels in, a focus frame on the focused line.
class TLogDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* P, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        // The kind comes from Qt::UserRole, so each item put into LvLog must carry it there. An
        // item without one reads as 0 and is drawn in kind 0's colours.
        const int kind = Index.data(Qt::UserRole).toInt();
        const TVelkorLogColors colors = VelkorLogColors(kind);
        // A selected line takes the palette's highlight colours instead of its kind's, so the
        // selection stays visible whatever the kind's background is.
        const bool selected = Option.state & QStyle::State_Selected;
        // The painter is shared by every row the view draws; saving and restoring it keeps the
        // pens set here out of the next row.
        P->save();
        P->fillRect(Option.rect, selected ? Option.palette.highlight().color() : Color(colors.Background));
        const QIcon icon = Index.data(Qt::DecorationRole).value<QIcon>();
        const int iconSize = 12;
        // The icon is painted into a fixed 12 by 12 square at the row's top left, whatever the
        // row's height. An item with no icon paints nothing there and leaves the background.
        icon.paint(P, QRect(Option.rect.left(), Option.rect.top(), iconSize, iconSize));
        P->setPen(selected ? Option.palette.highlightedText().color() : Color(colors.Text));
        // The text starts 14 pixels from the left (the icon's 12 plus 2) and 2 from the top, and
        // runs to the row's right and bottom edges.
        const QRect text = Option.rect.adjusted(iconSize + 2, 2, 0, 0);
        P->drawText(text, Qt::AlignLeft | Qt::AlignTop, Index.data(Qt::DisplayRole).toString());
        if (Option.state & QStyle::State_HasFocus) {
            P->setPen(QPen(Option.palette.text().color(), 1, Qt::DotLine));
            // Without the -1 on the right and bottom, the one-pixel frame would fall a pixel
            // outside the row's rectangle and be overdrawn by the next row.
            P->drawRect(Option.rect.adjusted(0, 0, -1, -1));
        }
        P->restore();
    }
};

// The TDateTime is taken as days since 30 December 1899, with the time of day as the fraction. For
// example, T = 1.25 gives 1.25 × 86400000 = 108000000 ms after the base, which is 31 December 1899
// at 06:00.
QDateTime ToQDateTime(TDateTime T)
{
    // The base is built once, on the first call. Its time is local time, so every result is local
    // time too.
    static const QDateTime base(QDate(1899, 12, 30), QTime(0, 0));
    // llround takes the nearest millisecond rather than truncating, so a fraction stored a hair
    // below a whole second does not come out a millisecond early.
    return base.addMSecs(static_cast<qint64>(std::llround(T * 86400000.0)));
}

} // namespace

void TMainScreen::CreateComponents()
{
    setObjectName(QStringLiteral("MainScreen"));
    // The bottom margin is 0, so the status bar sits on the window's bottom edge.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 0);

    PgcMain = new QTabWidget(this);
    PgcMain->setObjectName(QStringLiteral("PgcMain"));
    // Stretch 1 gives the pages all the height the window gains or loses; the button row and
    // status bar keep their own heights.
    root->addWidget(PgcMain, 1);

    // Page "Target file".
    TsTarget = new QWidget;
    // The page has no parent until addTab below puts it into PgcMain.
    TsTarget->setObjectName(QStringLiteral("TsTarget"));
    auto* target = new QVBoxLayout(TsTarget);
    GbOutput = new QGroupBox(TsTarget);
    GbOutput->setObjectName(QStringLiteral("GbOutput"));
    auto* out = new QGridLayout(GbOutput);
    auto* labDir = new QLabel(GbOutput);
    labDir->setObjectName(QStringLiteral("LabDir"));
    EdDir = new QLineEdit(GbOutput);
    EdDir->setObjectName(QStringLiteral("EdDir"));
    BtnBrowse = new QToolButton(GbOutput);
    BtnBrowse->setObjectName(QStringLiteral("BtnBrowse"));
    BtnBrowse->setText(QStringLiteral("..."));
    Cb2ndCopy = new QCheckBox(GbOutput);
    Cb2ndCopy->setObjectName(QStringLiteral("Cb2ndCopy"));
    Ed2ndCopyDir = new QLineEdit(GbOutput);
    Ed2ndCopyDir->setObjectName(QStringLiteral("Ed2ndCopyDir"));
    BtnBrowse2ndCopyDir = new QToolButton(GbOutput);
    BtnBrowse2ndCopyDir->setObjectName(QStringLiteral("BtnBrowse2ndCopyDir"));
    BtnBrowse2ndCopyDir->setText(QStringLiteral("..."));
    CbExtAsShop = new QCheckBox(GbOutput);
    CbExtAsShop->setObjectName(QStringLiteral("CbExtAsShop"));
    // The folder's label, edit and browse button fill row 0. The second-copy box spans row 1. Its
    // folder edit and button sit on row 2 under the first ones. The extension box spans row 3.
    out->addWidget(labDir, 0, 0);
    out->addWidget(EdDir, 0, 1);
    out->addWidget(BtnBrowse, 0, 2);
    out->addWidget(Cb2ndCopy, 1, 0, 1, 3);
    out->addWidget(Ed2ndCopyDir, 2, 1);
    out->addWidget(BtnBrowse2ndCopyDir, 2, 2);
    out->addWidget(CbExtAsShop, 3, 0, 1, 3);
    target->addWidget(GbOutput);

    GbMode = new QGroupBox(TsTarget);
    GbMode->setObjectName(QStringLiteral("GbMode"));
    auto* mode = new QGridLayout(GbMode);
    auto* labShop = new QLabel(GbMode);
    labShop->setObjectName(QStringLiteral("LabShop"));
    EdShop = new QLineEdit(GbMode);
    EdShop->setObjectName(QStringLiteral("EdShop"));
    mode->addWidget(labShop, 0, 0);
    mode->addWidget(EdShop, 0, 1);
    // What the settings keep is Windows-1252 text: a character it lacks is refused where it is
    // typed, never saved as '?' to be refused by the next run.
    for (QLineEdit* edit : {EdDir, Ed2ndCopyDir, EdShop})
        KeepEditAnsi(edit, [this](const QString& Why) { SayRefused(Why); });
    // GbSpecial sits inside GbMode, spanning both columns under the shop row.
    GbSpecial = new QGroupBox(GbMode);
    GbSpecial->setObjectName(QStringLiteral("GbSpecial"));
    auto* special = new QHBoxLayout(GbSpecial);
    BtnAllHours = new QPushButton(GbSpecial);
    BtnAllHours->setObjectName(QStringLiteral("BtnAllHours"));
    BtnCurrentHour = new QPushButton(GbSpecial);
    BtnCurrentHour->setObjectName(QStringLiteral("BtnCurrentHour"));
    BtnClearCounters = new QPushButton(GbSpecial);
    BtnClearCounters->setObjectName(QStringLiteral("BtnClearCounters"));
    special->addWidget(BtnAllHours);
    special->addWidget(BtnCurrentHour);
    special->addWidget(BtnClearCounters);
    mode->addWidget(GbSpecial, 1, 0, 1, 2);
    CbAutostart = new QCheckBox(GbMode);
    CbAutostart->setObjectName(QStringLiteral("CbAutostart"));
    // Created though hidden, so the settings can still set and read its state.
    CbAutostart->setVisible(false); // kept in the settings, never offered
    target->addWidget(GbMode);
    target->addStretch(1);
    PgcMain->addTab(TsTarget, QString());

    // Page "Data interchange with ZIV device".
    TsLog = new QWidget;
    TsLog->setObjectName(QStringLiteral("TsLog"));
    auto* logLayout = new QVBoxLayout(TsLog);
    LvLog = new QListWidget(TsLog);
    LvLog->setObjectName(QStringLiteral("LvLog"));
    // The delegate is parented to LvLog, which deletes it; it draws every row of the log.
    LvLog->setItemDelegate(new TLogDelegate(LvLog));
    LvLog->setSelectionMode(QAbstractItemView::SingleSelection);
    logLayout->addWidget(LvLog);
    PgcMain->addTab(TsLog, QString());

    // Page "Counting data".
    TsData = new QWidget;
    TsData->setObjectName(QStringLiteral("TsData"));
    auto* dataLayout = new QVBoxLayout(TsData);
    LvData = new QTreeWidget(TsData);
    LvData->setObjectName(QStringLiteral("LvData"));
    // The counts are flat rows, so the first column gets no indent for tree branches.
    LvData->setRootIsDecorated(false);
    LvData->setUniformRowHeights(true);
    LvData->header()->setStretchLastSection(false);
    dataLayout->addWidget(LvData);
    PgcMain->addTab(TsData, QString());

    // Page "Graph".
    TsGraph = new QWidget;
    TsGraph->setObjectName(QStringLiteral("TsGraph"));
    auto* graphLayout = new QVBoxLayout(TsGraph);
    // CreateGraph has to run before addWidget, because it is what creates ChZivData.
    CreateGraph();
    graphLayout->addWidget(ChZivData);
    PgcMain->addTab(TsGraph, QString());

    // Animation and buttons.
    auto* buttons = new QHBoxLayout;
    AniInterrog = new QProgressBar(this);
    AniInterrog->setObjectName(QStringLiteral("AniInterrog"));
    // A range of 0 to 1 at value 0, with no text, leaves a thin empty bar at start.
    AniInterrog->setRange(0, 1);
    AniInterrog->setValue(0);
    AniInterrog->setTextVisible(false);
    AniInterrog->setMaximumHeight(12);
    BtnStart = new QPushButton(this);
    BtnStart->setObjectName(QStringLiteral("BtnStart"));
    BtnExit = new QPushButton(this);
    BtnExit->setObjectName(QStringLiteral("BtnExit"));
    // Stretch 1 gives the bar the row's spare width; both buttons keep their own size.
    buttons->addWidget(AniInterrog, 1);
    buttons->addWidget(BtnStart);
    buttons->addWidget(BtnExit);
    root->addLayout(buttons);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    // The compact window is too narrow for a status on one line: it wraps rather than being
    // cut off, as it is all an automatic run shows, and the window grows to fit (FitStatus).
    StatusLabel = new QLabel(StatusBar);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setWordWrap(true);
    StatusBar->addWidget(StatusLabel, 1);
    root->addWidget(StatusBar);

    TmrStart = new QTimer(this);
    TmrStart->setObjectName(QStringLiteral("TmrStart"));
    // Both timers tick once a second; neither is started here.
    TmrStart->setInterval(1000);
    // Coarse timers may fire a few per cent early: the read and the close must not.
    TmrStart->setTimerType(Qt::PreciseTimer);
    TmrStop = new QTimer(this);
    TmrStop->setObjectName(QStringLiteral("TmrStop"));
    TmrStop->setInterval(1000);
    TmrStop->setTimerType(Qt::PreciseTimer);

    connect(BtnBrowse, &QToolButton::clicked, this, &TMainScreen::BtnBrowseClick);
    connect(BtnBrowse2ndCopyDir, &QToolButton::clicked, this, &TMainScreen::BtnBrowse2ndCopyDirClick);
    // toggled, unlike clicked, also fires when the box's state is changed from code. Setting the
    // state it already has fires nothing.
    connect(Cb2ndCopy, &QCheckBox::toggled, this, &TMainScreen::Cb2ndCopyClick);
    connect(BtnExit, &QPushButton::clicked, this, &TMainScreen::BtnExitClick);
    connect(BtnStart, &QPushButton::clicked, this, &TMainScreen::BtnStartClick);
    // The three special buttons share one handler, told apart by the constant each lambda passes.
    connect(BtnAllHours, &QPushButton::clicked, this, [this] { BtnSpecialClick(VelkorAllHours); });
    connect(BtnCurrentHour, &QPushButton::clicked, this, [this] { BtnSpecialClick(VelkorCurrentHour); });
    connect(BtnClearCounters, &QPushButton::clicked, this, [this] { BtnSpecialClick(VelkorClearCounters); });
    connect(TmrStart, &QTimer::timeout, this, &TMainScreen::TmrStartTimer);
    connect(TmrStop, &QTimer::timeout, this, &TMainScreen::TmrStopTimer);

    resize(503, 451);
}

void TMainScreen::CreateGraph()
{
    Chart_ = new QChart;
    // The line series, owned by the chart, hold the points. Only the area series are added to the
    // chart, and each fills from its line down to the x axis, since no lower series is given.
    EntriesLine_ = new QLineSeries(Chart_);
    ExitsLine_ = new QLineSeries(Chart_);
    EntriesArea_ = new QAreaSeries(EntriesLine_);
    ExitsArea_ = new QAreaSeries(ExitsLine_);
    // Both fills are translucent, so where the areas overlap the one underneath still shows. The
    // borders are opaque.
    EntriesArea_->setColor(QColor(0, 128, 0, 160));
    EntriesArea_->setBorderColor(QColor(0, 128, 0));
    ExitsArea_->setColor(QColor(255, 0, 0, 160));
    ExitsArea_->setBorderColor(QColor(255, 0, 0));
    EntriesArea_->setPointsVisible(false);
    ExitsArea_->setPointsVisible(false);
    Chart_->addSeries(EntriesArea_);
    Chart_->addSeries(ExitsArea_);

    auto* x = new QDateTimeAxis(Chart_);
    // The time labels show only the hour, two digits, such as 09.
    x->setFormat(QStringLiteral("hh"));
    auto* y = new QValueAxis(Chart_);
    // The count axis starts at 0. Four minor ticks split each major step into five.
    y->setMin(0);
    y->setLabelFormat(QStringLiteral("%.0f"));
    y->setMinorTickCount(4);
    Chart_->addAxis(x, Qt::AlignBottom);
    Chart_->addAxis(y, Qt::AlignLeft);
    // Both axes are already in the chart here, which attachAxis needs.
    for (auto* s : {EntriesArea_, ExitsArea_}) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
    Chart_->legend()->setAlignment(Qt::AlignTop);
    // Counts with the user's thousands separator ("#,##0").
    Chart_->setLocalizeNumbers(true);
    // A wider or narrower graph takes another label step.
    connect(Chart_, &QChart::plotAreaChanged, this, &TMainScreen::ApplyTimeAxis);
    // The view takes over the chart, which had no parent until now.
    ChZivData = new QChartView(Chart_);
    ChZivData->setObjectName(QStringLiteral("ChZivData"));
    ChZivData->setRenderHint(QPainter::Antialiasing);
    ChZivData->setRubberBand(QChartView::NoRubberBand);
    // Buffered drawing: the view caches its scene.
    ChZivData->setCacheMode(QGraphicsView::CacheBackground);
}

int TMainScreen::GraphLabelRoom() const
{
    // Before the time axis exists, the widget's own font is used to measure.
    auto* x = qobject_cast<QDateTimeAxis*>(Chart_->axes(Qt::Horizontal).value(0));
    const QFontMetrics metrics(x ? x->labelsFont() : font());
    // An "hh" label with room on both sides; before the first layout, the view's width.
    const qreal label = metrics.horizontalAdvance(QStringLiteral("00")) * 2.5;
    qreal width = Chart_->plotArea().width();
    // Before the chart's first layout the plot area has no width. The view's width less 80 (at
    // least 200) is used then, or 400 if the view does not exist yet.
    if (width <= 0)
        width = ChZivData ? std::max(ChZivData->width() - 80, 200) : 400;
    // For example, if "00" is 14 pixels wide, a label takes 35, and a 700-pixel plot area holds 20
    // labels. The result is never below 2.
    return std::max(2, static_cast<int>(width / label));
}

void TMainScreen::DrawGraph()
{
    auto fill = [](QLineSeries* Line, const std::vector<TGraphPoint>& Points) {
        QList<QPointF> list;
        for (const TGraphPoint& p : StairSteps(Points))
            list.append(QPointF(static_cast<qreal>(ToQDateTime(p.Time).toMSecsSinceEpoch()), p.Value));
        Line->replace(list);
    };
    fill(EntriesLine_, View_.Entries);
    fill(ExitsLine_, View_.Exits);

    // top is the highest count in either series. With top 50, the range asked for is 0 to 55,
    // whose ends applyNiceNumbers then rounds. All-zero counts give 0 to 1, so the axis never has
    // zero height.
    double top = 0;
    for (const auto* series : {&View_.Entries, &View_.Exits})
        for (const TGraphPoint& p : *series)
            top = std::max(top, p.Value);
    // With no entries, the y axis keeps its last range even if exits are present.
    if (auto* y = qobject_cast<QValueAxis*>(Chart_->axes(Qt::Vertical).value(0)); y && !View_.Entries.empty()) {
        y->setRange(0, top > 0 ? top * 1.1 : 1);
        y->applyNiceNumbers();
    }
    // The time axis comes last; it also runs by itself whenever the plot area changes size.
    ApplyTimeAxis();
}

void TMainScreen::ApplyTimeAxis()
{
    auto* x = qobject_cast<QDateTimeAxis*>(Chart_->axes(Qt::Horizontal).value(0));
    // Without entries the axis keeps its previous range, as the span below starts from the first
    // entry.
    if (!x || View_.Entries.empty())
        return;
    TDateTime lo = View_.Entries.front().Time, hi = lo;
    // lo and hi start at the first entry and are widened over both series, so exits outside the
    // entries' span still fall inside the axis.
    for (const auto* series : {&View_.Entries, &View_.Exits})
        for (const TGraphPoint& p : *series) {
            lo = std::min(lo, p.Time);
            hi = std::max(hi, p.Time);
        }
    // Whole hours at both ends and at every label, as many labels as the width shows
    // readably (one an hour on a day's read, a wider step on a read of several days).
    const TTimeAxis axis = GraphTimeAxis(lo, hi, GraphLabelRoom());
    x->setRange(ToQDateTime(axis.Start), ToQDateTime(axis.End));
    x->setTickCount(axis.TickCount);
}
