// The components of the day view and of the day navigation, laid out in the main window's
// central area: navigation bar, chart and data pages, totals panel, opening-hours bars.
#include "zephmain.h"

#include "navf.h"

#include <QAction>
#include <QActionGroup>
#include <QChart>
#include <QChartView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QLabel* NewLabel(QWidget* Parent, const char* Name, const char* Caption)
{
    // Captions and names are read as Latin-1 text.
    auto* l = new QLabel(QString::fromLatin1(Caption), Parent);
    l->setObjectName(QString::fromLatin1(Name));
    return l;
}

// A read-only figure in a sunken frame.
QLabel* NewPanel(QWidget* Parent, const char* Name)
{
    // Starts empty; UpdateTotals writes the figures.
    auto* l = NewLabel(Parent, Name, "");
    l->setFrameShape(QFrame::StyledPanel);
    l->setFrameShadow(QFrame::Sunken);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The same minimum width as the edit boxes, so the value column lines up.
    l->setMinimumWidth(80);
    return l;
}

QLineEdit* NewEdit(QWidget* Parent, const char* Name)
{
    auto* e = new QLineEdit(Parent);
    e->setObjectName(QString::fromLatin1(Name));
    e->setAlignment(Qt::AlignRight);
    e->setMinimumWidth(80);
    return e;
}

QPushButton* NewButton(QWidget* Parent, const char* Name, const char* Caption)
{
    auto* b = new QPushButton(QString::fromLatin1(Caption), Parent);
    b->setObjectName(QString::fromLatin1(Name));
    return b;
}

QSlider* NewTrackBar(QWidget* Parent, const char* Name)
{
    auto* t = new QSlider(Qt::Horizontal, Parent);
    t->setObjectName(QString::fromLatin1(Name));
    // One step per quarter hour: 0 is 00:00 and 96 is 24:00; a tick every 4 steps marks each hour.
    t->setRange(0, 96);
    t->setTickInterval(4);
    t->setTickPosition(QSlider::TicksBelow);
    // Moved only with the buttons beside it.
    t->setEnabled(false);
    return t;
}

} // namespace

// Creates the actions and all day-view widgets and lays them out. Many methods in the day view
// call this first and rely on the widgets existing.
void TZEPHMainScreen::BuildDayView()
{
    // Later calls return here, so the widgets are created only once.
    if (FDayViewBuilt)
        return;
    FDayViewBuilt = true;

    // Actions are parented to the window, which owns them.
    auto action = [this](const char* Name, const char* Caption) {
        auto* a = new QAction(QString::fromLatin1(Caption), this);
        a->setObjectName(QString::fromLatin1(Name));
        return a;
    };
    AcVisitors = action("AcVisitors", "Visitors");
    AcVisitors->setCheckable(true);
    AcVisitors->setChecked(true);
    AcWindows->setCheckable(true);
    // A QActionGroup is exclusive by default: checking one mode unchecks the other.
    auto* modes = new QActionGroup(this);
    modes->addAction(AcVisitors);
    modes->addAction(AcWindows);
    OnUserAction(AcVisitors, [this] { AcVisitorsExecute(); });
    AcPrint = action("AcPrint", "Print...");
    AcPrintSilent = action("AcPrintSilent", "Print");
    AcPrint->setEnabled(false);
    AcPrintSilent->setEnabled(false);
    AcCalendar = action("AcCalendar", "Calendar...");
    OnUserAction(AcCalendar, [this] { AcCalendarExecute(); });
    AcFltSave = action("AcFltSave", "Save hours");
    // Hidden at the start; the save button below follows this visibility.
    AcFltSave->setVisible(false);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("PnMain"));
    auto* main = new QVBoxLayout(central);

    // Navigation bar.
    auto* nav = new QHBoxLayout;
    TbnNavPrev = new QToolButton(central);
    TbnNavPrev->setObjectName(QStringLiteral("TbnNavPrev"));
    TbnNavPrev->setArrowType(Qt::LeftArrow);
    TbnNavNext = new QToolButton(central);
    TbnNavNext->setObjectName(QStringLiteral("TbnNavNext"));
    TbnNavNext->setArrowType(Qt::RightArrow);
    // Their captions show beside the arrows.
    TbnNavPrev->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    TbnNavNext->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    PnFile = new TDatePanel(central);
    PnFile->setObjectName(QStringLiteral("PnFile"));
    PnFile->setMinimumWidth(220);
    auto* fileLayout = new QHBoxLayout(PnFile);
    fileLayout->setContentsMargins(6, 2, 6, 2);
    LabNavDate = NewLabel(PnFile, "LabNavDate", "");
    LabNavDay = NewLabel(PnFile, "LabNavDay", "");
    // The double click belongs to the panel under them.
    LabNavDate->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Together with the line above, this lets clicks on the labels reach PnFile, so a double click
    // on the text still triggers PnFileDblClick.
    LabNavDay->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont bold = LabNavDate->font();
    bold.setBold(true);
    LabNavDate->setFont(bold);
    fileLayout->addWidget(LabNavDate);
    fileLayout->addStretch(1);
    fileLayout->addWidget(LabNavDay);
    connect(PnFile, &TDatePanel::doubleClicked, this, [this] { RunUserAction([this] { PnFileDblClick(); }); });
    TbnVisitors = new QToolButton(central);
    TbnVisitors->setObjectName(QStringLiteral("TbnVisitors"));
    // The tool buttons mirror their actions' checked state, so ViewMode() sees AcWindows through
    // TbnWindows.
    TbnVisitors->setDefaultAction(AcVisitors);
    TbnWindows = new QToolButton(central);
    TbnWindows->setObjectName(QStringLiteral("TbnWindows"));
    TbnWindows->setDefaultAction(AcWindows);
    nav->addWidget(TbnNavPrev);
    nav->addWidget(PnFile);
    nav->addWidget(TbnNavNext);
    nav->addStretch(1);
    nav->addWidget(TbnVisitors);
    nav->addWidget(TbnWindows);
    main->addLayout(nav);

    // Chart and data pages, the hidden series list, the totals.
    auto* middle = new QHBoxLayout;
    PgCtrl = new QTabWidget(central);
    PgCtrl->setObjectName(QStringLiteral("PgCtrl"));
    // Created without a parent; addTab reparents them to PgCtrl.
    TsGraph = new QWidget;
    TsGraph->setObjectName(QStringLiteral("TsGraph"));
    TsData = new QWidget;
    TsData->setObjectName(QStringLiteral("TsData"));
    PgCtrl->addTab(TsGraph, QStringLiteral("Graph"));
    PgCtrl->addTab(TsData, QStringLiteral("Source data"));

    ChZivChart = new QChart;
    ChZivChart->setObjectName(QStringLiteral("ChZivChart"));
    // Counts with the user's thousands separator ("#,##0").
    ChZivChart->setLocalizeNumbers(true);
    // The chart view takes ownership of ChZivChart.
    ChZivData = new QChartView(ChZivChart, TsGraph);
    ChZivData->setObjectName(QStringLiteral("ChZivData"));
    // No rubber band, so dragging does not zoom the chart.
    ChZivData->setRubberBand(QChartView::NoRubberBand);
    ChZivData->setRenderHint(QPainter::Antialiasing);
    auto* graphLayout = new QVBoxLayout(TsGraph);
    graphLayout->setContentsMargins(0, 0, 0, 0);
    graphLayout->addWidget(ChZivData);

    LvData = new QTreeWidget(TsData);
    LvData->setObjectName(QStringLiteral("LvData"));
    LvData->setRootIsDecorated(false);
    LvData->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LvData->setUniformRowHeights(true);
    // Grid lines between the cells.
    LvData->setStyleSheet(QStringLiteral("QTreeView::item { border: 1px solid #d8d8d8; }"));
    // Only the Time column at first; FillDataList adds the value column.
    LvData->setColumnCount(1);
    LvData->setHeaderLabels({QStringLiteral("Time")});
    LvData->setColumnWidth(0, 62);
    // Without stretching, the fixed column widths hold.
    LvData->header()->setStretchLastSection(false);
    auto* dataLayout = new QVBoxLayout(TsData);
    dataLayout->setContentsMargins(0, 0, 0, 0);
    dataLayout->addWidget(LvData);
    middle->addWidget(PgCtrl, 1);

    PnCtrl = new QFrame(central);
    PnCtrl->setObjectName(QStringLiteral("PnCtrl"));
    auto* ctrlLayout = new QVBoxLayout(PnCtrl);
    LabSeries = NewLabel(PnCtrl, "LabSeries", "Data series");
    ClbSeries = new QListWidget(PnCtrl);
    ClbSeries->setObjectName(QStringLiteral("ClbSeries"));
    BtnSerUp = NewButton(PnCtrl, "BtnSerUp", "Up");
    BtnSerDown = NewButton(PnCtrl, "BtnSerDown", "Down");
    BtnSerUp->setEnabled(false);
    BtnSerDown->setEnabled(false);
    ctrlLayout->addWidget(LabSeries);
    ctrlLayout->addWidget(ClbSeries, 1);
    ctrlLayout->addWidget(BtnSerUp);
    ctrlLayout->addWidget(BtnSerDown);
    // Kept in step with the chart but never shown.
    PnCtrl->hide();
    middle->addWidget(PnCtrl);
    // Check changes on rows become visibility changes; FillSeriesList, ExchangeSeries and
    // ShowSeries block this signal while they change rows themselves.
    connect(ClbSeries, &QListWidget::itemChanged, this, [this](QListWidgetItem* Item) {
        RunUserAction([this, Item] { ClbSeriesClickCheck(ClbSeries->row(Item)); });
    });
    connect(ClbSeries, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* Item) {
        RunUserAction([this, Item] { ClbSeriesDblClick(ClbSeries->row(Item)); });
    });
    connect(BtnSerUp, &QPushButton::clicked, this, [this] { RunUserAction([this] { BtnSerUpClick(); }); });
    connect(BtnSerDown, &QPushButton::clicked, this, [this] { RunUserAction([this] { BtnSerDownClick(); }); });

    PnTotals = new QFrame(central);
    PnTotals->setObjectName(QStringLiteral("PnTotals"));
    PnTotals->setFrameShape(QFrame::StyledPanel);
    auto* totals = new QGridLayout(PnTotals);
    LabTotal = NewLabel(PnTotals, "LabTotal", "Visitors");
    PnTotal = NewPanel(PnTotals, "PnTotal");
    LabTickets = NewLabel(PnTotals, "LabTickets", "Tickets");
    EdTickets = NewEdit(PnTotals, "EdTickets");
    LabSales = NewLabel(PnTotals, "LabSales", "Sales");
    EdSales = NewEdit(PnTotals, "EdSales");
    LabArticles = NewLabel(PnTotals, "LabArticles", "Articles");
    EdArticles = NewEdit(PnTotals, "EdArticles");
    LabTx = NewLabel(PnTotals, "LabTx", "Tx %");
    PnTx = NewPanel(PnTotals, "PnTx");
    // The conversion rate is the headline figure.
    PnTx->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    LabAvSales = NewLabel(PnTotals, "LabAvSales", "Average sale");
    PnAvSales = NewPanel(PnTotals, "PnAvSales");
    LabAvArticles = NewLabel(PnTotals, "LabAvArticles", "Articles / ticket");
    PnAvArticles = NewPanel(PnTotals, "PnAvArticles");
    BtnSaveData = NewButton(PnTotals, "BtnSaveData", "Save");
    int row = 0;
    // Label in column 0 and value in column 1, one row per figure.
    for (auto [label, value] : std::initializer_list<std::pair<QLabel*, QWidget*>>{
             {LabTotal, PnTotal},
             {LabTickets, EdTickets},
             {LabSales, EdSales},
             {LabArticles, EdArticles},
             {LabTx, PnTx},
             {LabAvSales, PnAvSales},
             {LabAvArticles, PnAvArticles}}) {
        totals->addWidget(label, row, 0);
        totals->addWidget(value, row, 1);
        ++row;
    }
    totals->addWidget(BtnSaveData, row++, 1);
    // An empty stretching row below pushes the figures to the top.
    totals->setRowStretch(row, 1);
    middle->addWidget(PnTotals);
    main->addLayout(middle, 1);

    // Opening hours of the day.
    auto* hours = new QGridLayout;
    LabT1Val = NewLabel(central, "LabT1Val", "");
    LabT2Val = NewLabel(central, "LabT2Val", "");
    BtnStartMinus = NewButton(central, "BtnStartMinus", "-");
    BtnStartPlus = NewButton(central, "BtnStartPlus", "+");
    BtnStopMinus = NewButton(central, "BtnStopMinus", "-");
    BtnStopPlus = NewButton(central, "BtnStopPlus", "+");
    // Kept narrow so the sliders get the width.
    for (QPushButton* b : {BtnStartMinus, BtnStartPlus, BtnStopMinus, BtnStopPlus})
        b->setMaximumWidth(28);
    TbStart = NewTrackBar(central, "TbStart");
    TbStop = NewTrackBar(central, "TbStop");
    BtnSaveFilter = new QToolButton(central);
    BtnSaveFilter->setObjectName(QStringLiteral("BtnSaveFilter"));
    BtnSaveFilter->setDefaultAction(AcFltSave);
    // The button shows and hides with its action.
    BtnSaveFilter->setVisible(AcFltSave->isVisible());
    connect(AcFltSave, &QAction::visibleChanged, BtnSaveFilter,
            [this] { BtnSaveFilter->setVisible(AcFltSave->isVisible()); });
    hours->addWidget(LabT1Val, 0, 0);
    hours->addWidget(BtnStartMinus, 0, 1);
    hours->addWidget(TbStart, 0, 2);
    hours->addWidget(BtnStartPlus, 0, 3);
    hours->addWidget(LabT2Val, 1, 0);
    hours->addWidget(BtnStopMinus, 1, 1);
    hours->addWidget(TbStop, 1, 2);
    hours->addWidget(BtnStopPlus, 1, 3);
    // Spans both hour rows.
    hours->addWidget(BtnSaveFilter, 0, 4, 2, 1);
    hours->setColumnStretch(2, 1);
    main->addLayout(hours);

    // On a screen too small for the view at the user's font size, the view scrolls inside
    // the window rather than pushing the window past the screen's edges.
    auto* scroller = new QScrollArea(this);
    scroller->setObjectName(QStringLiteral("SbMain"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setWidget(central);
    setCentralWidget(scroller);
    // Sized after the central widget is set, so minimumSizeHint reflects the content.
    FitToScreen();
    // The printed report and the editing of the figures and hours act on these.
    ConnectCrEditControls();
}

void TZEPHMainScreen::FitToScreen()
{
    // The preferred size, limited below to what the screen allows.
    QSize size(900, 600);
    const QScreen* shown = screen();
    // With no screen known, the preferred size is used and the window is not centred.
    if (!shown) {
        resize(size);
        return;
    }
    const QRect area = shown->availableGeometry();
    // The frame a window manager adds (known once the window was shown; a title bar's worth
    // before).
    QSize frame = frameGeometry().size() - geometry().size();
    if (!isVisible() || frame.isEmpty())
        frame = frame.expandedTo(QSize(8, 32));
    // For example, an area of 1366×728 with an 8×32 frame allows 1358×696, so 900×600 stays as it
    // is.
    size = size.boundedTo(area.size() - frame);
    // Grown to the minimum size hint but capped to the screen again; anything larger scrolls
    // inside SbMain.
    resize(size.expandedTo(minimumSizeHint()).boundedTo(area.size() - frame));
    // Centring uses the bounded preferred size: with an area 1366 wide and an outer width of 908,
    // the window starts 229 pixels in.
    const QSize outer = size + frame;
    // max(0, …) keeps the window from starting left of or above the available area.
    move(area.left() + std::max(0, (area.width() - outer.width()) / 2),
         area.top() + std::max(0, (area.height() - outer.height()) / 2));
}
