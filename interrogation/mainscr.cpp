#include "mainscr.h"

#include "Comserv.h"
#include "clock.h"
#include "debuglog.h"
#include "strutil.h"
#include "winpath.h"
#include "ziv_savefile.h"
#include "zivreadout.h"
#include "zivtab.h"
#include "zivwserv.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QAreaSeries>
#include <QBoxLayout>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QMessageBox>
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

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

QString Q(const std::string& s) { return QString::fromLocal8Bit(s.data(), static_cast<int>(s.size())); }
std::string S(const QString& s) { return s.toLocal8Bit().toStdString(); }

QColor Color(const TRgb& c) { return QColor(c.R, c.G, c.B); }

// A small picture per kind of log line.
QIcon KindIcon(int Kind)
{
    QPixmap pm(12, 12);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Color(VelkorLogColors(Kind).Text));
    p.drawEllipse(1, 1, 10, 10);
    return QIcon(pm);
}

// Draws a log line in its kind's colours: the whole area in the background colour, the
// picture at the top left, the text 2 pixels in, a focus frame on the focused line.
class TLogDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* P, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        const int kind = Index.data(Qt::UserRole).toInt();
        const TVelkorLogColors colors = VelkorLogColors(kind);
        const bool selected = Option.state & QStyle::State_Selected;
        P->save();
        P->fillRect(Option.rect, selected ? Option.palette.highlight().color() : Color(colors.Background));
        const QIcon icon = Index.data(Qt::DecorationRole).value<QIcon>();
        const int iconSize = 12;
        icon.paint(P, QRect(Option.rect.left(), Option.rect.top(), iconSize, iconSize));
        P->setPen(selected ? Option.palette.highlightedText().color() : Color(colors.Text));
        const QRect text = Option.rect.adjusted(iconSize + 2, 2, 0, 0);
        P->drawText(text, Qt::AlignLeft | Qt::AlignTop, Index.data(Qt::DisplayRole).toString());
        if (Option.state & QStyle::State_HasFocus) {
            P->setPen(QPen(Option.palette.text().color(), 1, Qt::DotLine));
            P->drawRect(Option.rect.adjusted(0, 0, -1, -1));
        }
        P->restore();
    }
};

QDateTime ToQDateTime(TDateTime T)
{
    static const QDateTime base(QDate(1899, 12, 30), QTime(0, 0));
    return base.addMSecs(static_cast<qint64>(std::llround(T * 86400000.0)));
}

std::string FolderOfProgram()
{
    std::string f = ::ProgramFolder();
    if (f.empty() || f.back() != '/')
        f += '/';
    return f;
}

void CreateFolderQuietly(const std::string& Folder)
{
    if (Trim(Folder).empty())
        return;
    std::error_code ec;
    std::filesystem::create_directories(MapWindowsPath(Folder), ec);
}

} // namespace

TMainScreen::TMainScreen(std::vector<std::string> Args, QWidget* Parent) : QWidget(Parent), Reader_(*this)
{
    FormCreate(std::move(Args));
}

TMainScreen::~TMainScreen()
{
    FormDestroy();
}

// ---- Start ----

void TMainScreen::FormCreate(std::vector<std::string> Args)
{
    CreateComponents();
    layout()->activate();
    StartHeight_ = height();
    HeightAroundPages_ = height() - PgcMain->height();
    ProgramFolder = FolderOfProgram();

    qApp->installEventFilter(this);
    Version_ = std::make_unique<TVersionInfo>();
    ApplyCaptions();

    LoadOptions(IniFileName());
    LoadReminders(RemaindersFileName());
    BtnStart->setEnabled(true);

    ParseCommandLine(Args);
    CreateFolderQuietly(S(EdDir->text()));
    ApplyWindowSize();
    // Nobody may be there to answer a box about the box configuration.
    SetZivConfigErrorReporter([this](const std::string& m) { ShowError(m); });

    if (AutostartChecked() || AutomaticMode)
        TmrStart->start();
}

void TMainScreen::ShowAtStart()
{
    if (CompactWindow) {
        setAttribute(Qt::WA_ShowWithoutActivating, true);
        showMinimized();
        if (AutostartChecked() || AutomaticMode) {
            FLASHWINFO info;
            info.hwnd = this;
            info.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
            info.uCount = 20;
            FlashWindowSafe(info);
        }
    } else {
        show();
    }
}

void TMainScreen::FormDestroy()
{
    qApp->removeEventFilter(this);
    SetZivConfigErrorReporter({});
    if (ConfigTab)
        ConfigTab->ReturnPage();
    Version_.reset();
}

void TMainScreen::ParseCommandLine(const std::vector<std::string>& Args)
{
    TVelkorStartup state;
    state.AutomaticMode = AutomaticMode;
    state.CompactWindow = CompactWindow;
    state.ForceNormalRead = ForceNormalRead;
    state.DataFolderOverride = DataFolderOverride;
    state.ShopNameOverride = ShopNameOverride;
    state.PortOverride = PortOverride;
    state.HalvingMask = HalvingMask;
    ParseVelkorCommandLine(Args, state);
    AutomaticMode = state.AutomaticMode;
    CompactWindow = state.CompactWindow;
    ForceNormalRead = state.ForceNormalRead;
    DataFolderOverride = state.DataFolderOverride;
    ShopNameOverride = state.ShopNameOverride;
    PortOverride = state.PortOverride;
    HalvingMask = state.HalvingMask;
    if (!DataFolderOverride.empty())
        CreateFolderQuietly(DataFolderOverride);
}

void TMainScreen::LoadBoxConfig()
{
    TZivConfig config;
    config.LoadFromIni(IniFileName());
    if (!PortOverride.empty())
        config.SetPort(PortOverride);
    if (!ConfigTab)
        return;
    ConfigTab->LendPage(PgcMain, 1);
    ConfigTab->SetConfig(config);
}

std::string TMainScreen::IniFileName() const { return ProgramFolder + VelkorIniName; }
std::string TMainScreen::RemaindersFileName() const { return ProgramFolder + VelkorRemaindersName; }

void TMainScreen::SetOptions(const TVelkorOptions& O)
{
    CbAutostart->setChecked(O.Autostart);
    SetEditText(EdDir, O.FolderZiv);
    Cb2ndCopy->setChecked(O.Ziv2ndCopy);
    Cb2ndCopyClick();
    SetEditText(Ed2ndCopyDir, O.Ziv2ndCopyDir);
    SetEditText(EdShop, O.ShopName);
    CbExtAsShop->setChecked(O.FileExtAsShopId);
}

TVelkorOptions TMainScreen::GetOptions() const
{
    TVelkorOptions o;
    o.Autostart = CbAutostart->isChecked();
    o.FolderZiv = S(EdDir->text());
    o.Ziv2ndCopy = Cb2ndCopy->isChecked();
    o.Ziv2ndCopyDir = S(Ed2ndCopyDir->text());
    o.ShopName = S(EdShop->text());
    o.FileExtAsShopId = CbExtAsShop->isChecked();
    return o;
}

void TMainScreen::LoadOptions(const std::string& FileName)
{
    TVelkorOptions o = GetOptions();
    LoadVelkorOptions(FileName, o, [this](const std::string& line) { AddLog(lkError, line); });
    SetOptions(o);
}

void TMainScreen::SaveOptions(const std::string& FileName)
{
    SaveVelkorOptions(FileName, GetOptions(), [this](const std::string& line) { AddLog(lkError, line); });
}

// ---- Window ----

void TMainScreen::ApplyWindowSize()
{
    if (CompactWindow) {
        setMinimumSize(0, 0);
        PgcMain->hide();
        setFixedSize(267, 90);
        StatusBar->setSizeGripEnabled(false);
    } else {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        PgcMain->show();
        resize(503, 451);
        setMinimumSize(502, 450);
        StatusBar->setSizeGripEnabled(true);
    }
}

void TMainScreen::AppRestore()
{
    ApplyWindowSize();
    show();
}

void TMainScreen::WMConfigHeight(int Height)
{
    const int wanted = std::max(Height + HeightAroundPages_, StartHeight_);
    if (!CompactWindow)
        resize(width(), wanted);
}

void TMainScreen::ApplyCaptions()
{
    SetFontCharset(this);
    SetFontCharset(BtnStart);
    SetFontCharset(BtnExit);
    char caption[64];
    std::snprintf(caption, sizeof caption, SVelkorCaption, Version_ ? Version_->Major : 0,
                  Version_ ? Version_->Minor : 0);
    setWindowTitle(QString::fromLatin1(caption));
    GbOutput->setTitle(QStringLiteral("Output file"));
    GbMode->setTitle(QStringLiteral("Interrogation mode of the concentrator"));
    PgcMain->setTabText(PgcMain->indexOf(TsTarget), QStringLiteral("Target file"));
    findChild<QLabel*>(QStringLiteral("LabDir"))->setText(QStringLiteral("Directory"));
    BtnBrowse->setToolTip(QStringLiteral("Browse"));
    BtnBrowse2ndCopyDir->setToolTip(QStringLiteral("Browse"));
    Cb2ndCopy->setText(QStringLiteral("Put copy of the data file to"));
    CbExtAsShop->setText(QStringLiteral("Set file extension to shop#"));
    findChild<QLabel*>(QStringLiteral("LabShop"))->setText(QStringLiteral("Shop#"));
    GbSpecial->setTitle(QStringLiteral("Special interrogation options"));
    BtnAllHours->setText(QStringLiteral("All hours"));
    BtnCurrentHour->setText(QStringLiteral("Current hour"));
    BtnClearCounters->setText(QStringLiteral("Set counters to zero"));
    CbAutostart->setText(QStringLiteral("Automatic startup"));
    PgcMain->setTabText(PgcMain->indexOf(TsLog), QStringLiteral("Data interchange with ZIV device"));
    PgcMain->setTabText(PgcMain->indexOf(TsData), QStringLiteral("Counting data"));
    PgcMain->setTabText(PgcMain->indexOf(TsGraph), QStringLiteral("Graph"));
    EntriesArea_->setName(QStringLiteral("Entries"));
    ExitsArea_->setName(QStringLiteral("Exits"));
    BtnStart->setText(QStringLiteral("Interrogate"));
    BtnExit->setText(QStringLiteral("Exit"));
    for (auto* axis : Chart_->axes(Qt::Vertical))
        axis->setTitleText(QStringLiteral("Counting"));
    for (auto* axis : Chart_->axes(Qt::Horizontal))
        axis->setTitleText(QStringLiteral("Time"));
}

void TMainScreen::CreateComponents()
{
    setObjectName(QStringLiteral("MainScreen"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 0);

    PgcMain = new QTabWidget(this);
    PgcMain->setObjectName(QStringLiteral("PgcMain"));
    root->addWidget(PgcMain, 1);

    // Page "Target file".
    TsTarget = new QWidget;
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
    LvData->setRootIsDecorated(false);
    LvData->setUniformRowHeights(true);
    LvData->header()->setStretchLastSection(false);
    dataLayout->addWidget(LvData);
    PgcMain->addTab(TsData, QString());

    // Page "Graph".
    TsGraph = new QWidget;
    TsGraph->setObjectName(QStringLiteral("TsGraph"));
    auto* graphLayout = new QVBoxLayout(TsGraph);
    CreateGraph();
    graphLayout->addWidget(ChZivData);
    PgcMain->addTab(TsGraph, QString());

    // Animation and buttons.
    auto* buttons = new QHBoxLayout;
    AniInterrog = new QProgressBar(this);
    AniInterrog->setObjectName(QStringLiteral("AniInterrog"));
    AniInterrog->setRange(0, 1);
    AniInterrog->setValue(0);
    AniInterrog->setTextVisible(false);
    AniInterrog->setMaximumHeight(12);
    BtnStart = new QPushButton(this);
    BtnStart->setObjectName(QStringLiteral("BtnStart"));
    BtnExit = new QPushButton(this);
    BtnExit->setObjectName(QStringLiteral("BtnExit"));
    buttons->addWidget(AniInterrog, 1);
    buttons->addWidget(BtnStart);
    buttons->addWidget(BtnExit);
    root->addLayout(buttons);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    root->addWidget(StatusBar);

    TmrStart = new QTimer(this);
    TmrStart->setObjectName(QStringLiteral("TmrStart"));
    TmrStart->setInterval(1000);
    TmrStop = new QTimer(this);
    TmrStop->setObjectName(QStringLiteral("TmrStop"));
    TmrStop->setInterval(1000);

    connect(BtnBrowse, &QToolButton::clicked, this, &TMainScreen::BtnBrowseClick);
    connect(BtnBrowse2ndCopyDir, &QToolButton::clicked, this, &TMainScreen::BtnBrowse2ndCopyDirClick);
    connect(Cb2ndCopy, &QCheckBox::toggled, this, &TMainScreen::Cb2ndCopyClick);
    connect(BtnExit, &QPushButton::clicked, this, &TMainScreen::BtnExitClick);
    connect(BtnStart, &QPushButton::clicked, this, &TMainScreen::BtnStartClick);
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
    EntriesLine_ = new QLineSeries(Chart_);
    ExitsLine_ = new QLineSeries(Chart_);
    EntriesArea_ = new QAreaSeries(EntriesLine_);
    ExitsArea_ = new QAreaSeries(ExitsLine_);
    EntriesArea_->setColor(QColor(0, 128, 0, 160));
    EntriesArea_->setBorderColor(QColor(0, 128, 0));
    ExitsArea_->setColor(QColor(255, 0, 0, 160));
    ExitsArea_->setBorderColor(QColor(255, 0, 0));
    EntriesArea_->setPointsVisible(false);
    ExitsArea_->setPointsVisible(false);
    Chart_->addSeries(EntriesArea_);
    Chart_->addSeries(ExitsArea_);

    auto* x = new QDateTimeAxis(Chart_);
    x->setFormat(QStringLiteral("hh"));
    auto* y = new QValueAxis(Chart_);
    y->setMin(0);
    y->setLabelFormat(QStringLiteral("%.0f"));
    y->setMinorTickCount(4);
    Chart_->addAxis(x, Qt::AlignBottom);
    Chart_->addAxis(y, Qt::AlignLeft);
    for (auto* s : {EntriesArea_, ExitsArea_}) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
    Chart_->legend()->setAlignment(Qt::AlignTop);
    // Counts with the user's thousands separator ("#,##0").
    Chart_->setLocalizeNumbers(true);
    ChZivData = new QChartView(Chart_);
    ChZivData->setObjectName(QStringLiteral("ChZivData"));
    ChZivData->setRenderHint(QPainter::Antialiasing);
    ChZivData->setRubberBand(QChartView::NoRubberBand);
    // Buffered drawing: the view caches its scene.
    ChZivData->setCacheMode(QGraphicsView::CacheBackground);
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

    auto* x = qobject_cast<QDateTimeAxis*>(Chart_->axes(Qt::Horizontal).value(0));
    auto* y = qobject_cast<QValueAxis*>(Chart_->axes(Qt::Vertical).value(0));
    if (View_.Entries.empty()) {
        return;
    }
    TDateTime lo = View_.Entries.front().Time, hi = lo;
    double top = 0;
    for (const auto* series : {&View_.Entries, &View_.Exits})
        for (const TGraphPoint& p : *series) {
            lo = std::min(lo, p.Time);
            hi = std::max(hi, p.Time);
            top = std::max(top, p.Value);
        }
    // Whole hours at both ends, one label an hour.
    const double hour = 1.0 / 24.0;
    const TDateTime start = std::floor(lo / hour + 1e-9) * hour;
    const TDateTime end = std::max(start + hour, std::ceil(hi / hour - 1e-9) * hour);
    const int hours = static_cast<int>(std::lround((end - start) / hour));
    if (x) {
        x->setRange(ToQDateTime(start), ToQDateTime(end));
        x->setTickCount(std::min(hours, 48) + 1);
    }
    if (y) {
        y->setRange(0, top > 0 ? top * 1.1 : 1);
        y->applyNiceNumbers();
    }
}

// ---- Option controls ----

void TMainScreen::Cb2ndCopyClick()
{
    const bool on = Cb2ndCopy->isChecked();
    Ed2ndCopyDir->setEnabled(on);
    BtnBrowse2ndCopyDir->setEnabled(on);
    QPalette pal = Ed2ndCopyDir->palette();
    pal.setColor(QPalette::Base, on ? palette().color(QPalette::Base) : palette().color(QPalette::Button));
    Ed2ndCopyDir->setPalette(pal);
}

void TMainScreen::BtnBrowseClick()
{
    std::string folder = S(EdDir->text());
    if (BrowseForFolder(this, "Select directory for ZIV files", 0, folder))
        SetEditText(EdDir, folder);
}

void TMainScreen::BtnBrowse2ndCopyDirClick()
{
    std::string folder = S(Ed2ndCopyDir->text());
    if (BrowseForFolder(this, "Select directory to place copies of ZIV files to", 0, folder))
        SetEditText(Ed2ndCopyDir, folder);
}

void TMainScreen::BtnExitClick()
{
    close();
}

std::string TMainScreen::DataFolder() const
{
    return DataFolderOverride.empty() ? S(EdDir->text()) : DataFolderOverride;
}
bool TMainScreen::SecondCopy() const { return Cb2ndCopy->isChecked(); }
std::string TMainScreen::SecondCopyDir() const { return Trim(S(Ed2ndCopyDir->text())); }
std::string TMainScreen::ShopCode() const { return ShopNameOverride.empty() ? S(EdShop->text()) : ShopNameOverride; }
bool TMainScreen::ExtAsShop() const { return CbExtAsShop->isChecked(); }
bool TMainScreen::AutostartChecked() const { return CbAutostart->isChecked(); }

// ---- Reads ----

TVelkorReadOutcome TMainScreen::Interrogate(int Special)
{
    TVelkorReadRequest request;
    request.Special = Special;
    if (ConfigTab)
        request.Config.Assign(ConfigTab->GetConfig());
    else {
        request.Config.LoadFromIni(IniFileName());
        if (!PortOverride.empty())
            request.Config.SetPort(PortOverride);
    }
    request.PortGiven = !PortOverride.empty();
    request.ForceNormalRead = ForceNormalRead;
    request.DataFolder = DataFolder();
    request.ExtAsShop = ExtAsShop();
    request.HalvingMask = HalvingMask;
    request.ShopCode = ShopCode();
    request.SecondCopy = SecondCopy();
    request.SecondCopyDir = SecondCopyDir();
    return Reader_.Interrogate(request);
}

void TMainScreen::BtnStartClick()
{
    if (Reader_.Running())
        return;
    try {
        ProcessMessages();
        Interrogate(0);
        SaveReminders(RemaindersFileName());
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

void TMainScreen::BtnSpecialClick(int Special)
{
    if (Reader_.Running())
        return;
    try {
        Interrogate(Special);
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

void TMainScreen::TmrStartTimer()
{
    TmrStart->stop();
    try {
        Interrogate(0);
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
    try {
        SaveReminders(RemaindersFileName());
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
    Countdown_ = 1;
    TmrStop->start();
}

void TMainScreen::TmrStopTimer()
{
    --Countdown_;
    char text[128];
    std::snprintf(text, sizeof text, SVelkorAutoShutdown, Countdown_);
    SetStatus(text);
    if (Countdown_ <= 0) {
        TmrStop->stop();
        close();
    }
}

void TMainScreen::ShowError(const std::string& Text)
{
    WriteLog(3, Text);
    if (AutomaticMode || AutostartChecked()) {
        AddLog(lkError, Text);
        return;
    }
    if (ErrorBox)
        ErrorBox(Text);
    else
        QMessageBox::critical(this, windowTitle(), Q(Text));
}

// ---- IVelkorHost ----

void TMainScreen::AddLog(int Kind, const std::string& Text)
{
    if (!Log_.Add(Kind, Text) && LvLog->count() > 0)
        delete LvLog->takeItem(0);
    auto* item = new QListWidgetItem(KindIcon(Kind), Q(Text));
    item->setData(Qt::UserRole, Kind);
    LvLog->addItem(item);
    if (PgcMain->currentWidget() == TsLog) {
        LvLog->setCurrentItem(item);
        LvLog->scrollToItem(item);
    }
}

void TMainScreen::ClearLog()
{
    Log_.Clear();
    LvLog->clear();
}

void TMainScreen::SetStatus(const std::string& Text)
{
    StatusBar->showMessage(Q(Text));
}

std::string TMainScreen::StatusText() const
{
    return S(StatusBar->currentMessage());
}

void TMainScreen::ProcessMessages()
{
    QCoreApplication::processEvents();
}

void TMainScreen::BeginRead(const std::string& DeviceType)
{
    BtnStart->setEnabled(false);
    BtnExit->setEnabled(false);
    // Pending messages run inside the read: no other read may start from them.
    GbSpecial->setEnabled(false);
    AniInterrog->setRange(0, 0);
    SetupDataColumns(View_, DeviceType);
    LvData->clear();
    LvData->setColumnCount(static_cast<int>(View_.Columns.size()));
    QStringList headers;
    for (const auto& c : View_.Columns)
        headers << Q(c);
    LvData->setHeaderLabels(headers);
    for (int i = 0; i < LvData->columnCount(); ++i)
        LvData->resizeColumnToContents(i);
    if (LvData->columnWidth(0) < 50)
        LvData->setColumnWidth(0, 50);
    DrawGraph();
}

void TMainScreen::EnableLog(bool Enabled)
{
    LvLog->setEnabled(Enabled);
}

void TMainScreen::ShowCounts(const std::string& DeviceType)
{
    const bool batch = PgcMain->currentWidget() == TsData;
    if (batch)
        LvData->setUpdatesEnabled(false);
    const std::size_t before = View_.Rows.size();
    ::ShowCounts(View_, DeviceType, Reader_.Vm4Buffer(), Reader_.ZivBuffer(), YearOf(Date()), UserFormatSettings(),
                 [this](const std::string& line) { AddLog(lkError, line); });
    QList<QTreeWidgetItem*> items;
    for (std::size_t i = before; i < View_.Rows.size(); ++i) {
        QStringList cells;
        for (const auto& c : View_.Rows[i])
            cells << Q(c);
        auto* item = new QTreeWidgetItem(cells);
        for (int c = 2; c < cells.size(); ++c)
            item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        items << item;
    }
    LvData->addTopLevelItems(items);
    // Date and time are sized too: the user's formats may be longer than their headers.
    if (LvData->topLevelItemCount() > 0)
        for (int i = 0; i < LvData->columnCount(); ++i)
            LvData->resizeColumnToContents(i);
    if (batch)
        LvData->setUpdatesEnabled(true);
    DrawGraph();
}

void TMainScreen::ShowCountingPage()
{
    PgcMain->setCurrentWidget(TsData);
}

void TMainScreen::EndRead()
{
    LvLog->setEnabled(true);
    BtnExit->setEnabled(true);
    BtnStart->setEnabled(true);
    GbSpecial->setEnabled(true);
    AniInterrog->setRange(0, 1);
    AniInterrog->setValue(0);
}

// ---- Events ----

bool TMainScreen::event(QEvent* Event)
{
    if (Event->type() == TTabHeightEvent::EventType) {
        WMConfigHeight(static_cast<TTabHeightEvent*>(Event)->WParam);
        return true;
    }
    return QWidget::event(Event);
}

bool TMainScreen::eventFilter(QObject* Watched, QEvent* Event)
{
    if ((AutostartChecked() || AutomaticMode) && TmrStop->isActive()) {
        switch (Event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            TmrStop->stop();
            ManualSwitched_ = true;
            SetStatus(SVelkorTurnedManual);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

void TMainScreen::changeEvent(QEvent* Event)
{
    if (Event->type() == QEvent::WindowStateChange) {
        auto* change = static_cast<QWindowStateChangeEvent*>(Event);
        if ((change->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized))
            QTimer::singleShot(0, this, &TMainScreen::AppRestore);
    }
    QWidget::changeEvent(Event);
}

bool TMainScreen::FormCloseQuery()
{
    // A read pumps window messages: the window stays until it is over.
    if (Reader_.Running())
        return false;
    try {
        if (ConfigTab) {
            const TZivConfig config = ConfigTab->GetConfig();
            config.SaveToIni(IniFileName());
        }
        SaveOptions(IniFileName());
        Reader_.ReleaseLibrary();
    } catch (...) {
        // The window closes whatever happened.
    }
    if (ConfigTab)
        ConfigTab->ReturnPage();
    return true;
}

void TMainScreen::closeEvent(QCloseEvent* Event)
{
    if (Closing_ || FormCloseQuery()) {
        Closing_ = true;
        Event->accept();
    } else {
        Event->ignore();
    }
}
