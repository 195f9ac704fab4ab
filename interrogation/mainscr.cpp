// The velkor window: start state, options, reads, the log and table, timers and events.
#include "mainscr.h"

#include "Comserv.h"
#include "clock.h"
#include "debuglog.h"
#include "filelock.h"
#include "inifile.h"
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
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QValueAxis>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

namespace {

// The suite's text is Windows-1252 bytes, whatever the locale: folders, the shop code and the
// settings go back to files exactly as they came.
QString Q(const std::string& s) { return AnsiToQString(s); }
std::string S(const QString& s) { return QStringToAnsi(s); }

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
    CreateMappedFolder(Folder);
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

    // A run that finds no settings file goes on with the defaults, and says so: a file away
    // for a moment (an editor saving it, a share that blinks) must be told from a new
    // installation by whoever reads the log.
    struct stat ini {};
    if (::lstat(IniFileName().c_str(), &ini) != 0 && errno == ENOENT)
        WriteLog(0, std::string(VelkorIniName) + " was not found in " + ProgramFolder +
                        " at start: this run uses the default settings. It makes the file at its close only if it is "
                        "still missing then.");
    LoadOptions(IniFileName());
    try {
        LoadReminders(RemaindersFileName());
    } catch (const std::exception&) {
        // Said by the read, which loads them again under the run's lock.
    }
    BtnStart->setEnabled(true);

    ParseCommandLine(Args);
    // A value of the box configuration that cannot be read (one Windows-1252 cannot hold)
    // stops the run as the options' do, before any folder is made: it is looked for here, the
    // configuration itself is read once the editor is there (LoadBoxConfig), which says
    // anything else it finds.
    if (SettingsError.empty()) {
        SetZivConfigErrorReporter([](const std::string&) {});
        try {
            TZivConfig probe;
            probe.LoadFromIni(IniFileName());
        } catch (const EIniFileException& e) {
            SettingsError = SZivIniReadError + std::string(e.what());
        } catch (const std::exception&) {
            // Said by LoadBoxConfig.
        }
    }
    // Said once the command line tells whether the run is unattended, named as any failure
    // of the run (an unattended one fails with it).
    for (const std::string* failure : {&PortError, &SettingsError})
        if (!failure->empty())
            ReportStartFailure(*failure);
    // Settings that could not be read name no folder: the default one is not made either.
    if (SettingsError.empty())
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
    if (ConfigTab) {
        ConfigTab->OnRefused = nullptr;
        ConfigTab->ReturnPage();
    }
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
    state.PortError = PortError;
    ParseVelkorCommandLine(Args, state);
    AutomaticMode = state.AutomaticMode;
    CompactWindow = state.CompactWindow;
    ForceNormalRead = state.ForceNormalRead;
    DataFolderOverride = state.DataFolderOverride;
    ShopNameOverride = state.ShopNameOverride;
    PortOverride = state.PortOverride;
    HalvingMask = state.HalvingMask;
    PortError = state.PortError;
    if (!DataFolderOverride.empty())
        CreateFolderQuietly(DataFolderOverride);
}

void TMainScreen::ReportStartFailure(const std::string& Text)
{
    ReportFailure(Text);
    AddLog(lkError, Text);
    SetStatus(Text);
}

void TMainScreen::LoadBoxConfig()
{
    TZivConfig config;
    // Settings the options could not be read from give no box configuration either: said once.
    if (SettingsError.empty()) {
        try {
            config.LoadFromIni(IniFileName());
            ReadConfig_ = std::make_unique<TZivConfig>();
            ReadConfig_->Assign(config);
        } catch (const std::exception& e) {
            SettingsError = SZivIniReadError + std::string(e.what());
            ReportStartFailure(SettingsError);
        }
    }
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
    // Said by the start once the command line tells whether the run is unattended.
    if (LoadVelkorOptions(FileName, o, [this](const std::string& line) { SettingsError = line; }))
        SettingsError.clear();
    SetOptions(o);
    ReadOptions_ = GetOptions();
}

void TMainScreen::SaveOptions(const std::string& FileName)
{
    // Said to whoever changed them; an unattended run only logs it and fails.
    SaveVelkorOptions(FileName, GetOptions(), [this](const std::string& line) { ShowError(line); });
}

void TMainScreen::SaveSettings()
{
    const std::string file = IniFileName();
    // What cannot be written is said once the file's lock is let go: a box someone must answer
    // never keeps another writer of the file waiting.
    std::vector<std::string> configErrors, optionErrors;
    {
        // Whether the file is there is looked at under its lock, which the writes below take
        // again (nested): no other writer of the suite makes or replaces it in between. Where
        // the lock cannot be taken, the writes fail and say why.
        TFileLock lock;
        bool missing = false;
        if (lock.Lock(file))
            if (TSaveTarget* held = HeldSaveTarget(file))
                missing = held->Restat() && !held->Exists();
        // A file that holds no settings yet (empty, comments, a mark) is a new shop's, as a
        // missing one is: it gets them whole.
        bool whole = missing;
        if (!whole) {
            try {
                whole = TIniFile(file).ReadSections().empty();
            } catch (const std::exception&) {
                // Said by the writes below.
            }
        }
        if (ConfigTab) {
            // The window's own reporter again afterwards, whatever happens.
            struct TReporterBack {
                TMainScreen* W;
                ~TReporterBack() { SetZivConfigErrorReporter([w = W](const std::string& m) { w->ShowError(m); }); }
            } back{this};
            SetZivConfigErrorReporter([&](const std::string& m) { configErrors.push_back(m); });
            const TZivConfig config = ConfigTab->GetConfig();
            config.SaveToIni(file, whole ? nullptr : ReadConfig_.get());
        }
        SaveVelkorOptions(
            file, GetOptions(), [&](const std::string& line) { optionErrors.push_back(line); },
            whole ? nullptr : &ReadOptions_);
    }
    // A change that could not be stored is said to whoever made it, in a box, as the box
    // configuration's are: the log list goes with the window. An unattended run only logs it
    // and fails.
    for (const std::string& error : configErrors)
        ShowError(error);
    for (const std::string& line : optionErrors)
        ShowError(line);
}

// ---- Window ----

void TMainScreen::ApplyWindowSize()
{
    if (CompactWindow) {
        setMinimumSize(0, 0);
        PgcMain->hide();
        setFixedSize(CompactWidth, CompactHeight);
        StatusBar->setSizeGripEnabled(false);
        FitStatus();
    } else {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        StatusLabel->setMinimumHeight(0);
        PgcMain->show();
        resize(503, 451);
        setMinimumSize(502, 450);
        StatusBar->setSizeGripEnabled(true);
        FitStatus();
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
    Status_ = Text;
    ShownStatus_ = Q(Text);
    StatusLabel->setText(ShownStatus_);
    FitStatus();
}

void TMainScreen::AttachConfigTab(TZivConfigTab* Tab)
{
    ConfigTab = Tab;
    if (Tab)
        Tab->OnRefused = [this](const QString& Why) { SayRefused(Why); };
}

void TMainScreen::SayRefused(const QString& Why)
{
    Status_ = S(Why);
    ShownStatus_ = Why;
    StatusLabel->setText(ShownStatus_);
    FitStatus();
}

void TMainScreen::FitStatus()
{
    // A status longer than its room (a loader's reason, a long program folder) wraps and is
    // shown whole, never cut off: the status bar takes the lines it needs. The compact window,
    // which shows nothing but its status, grows for them and takes its own size back after.
    // The label's width is the window's less the margins, whatever its text.
    layout()->activate();
    StatusLabel->setText(BreakableWithin(ShownStatus_, StatusLabel->fontMetrics(), StatusLabel->contentsRect().width()));
    // A label's height for a width is never below its minimum: measure without the last one.
    StatusLabel->setMinimumHeight(0);
    StatusLabel->setMinimumHeight(std::max(StatusLabel->heightForWidth(StatusLabel->width()), 0));
    // The status bar sizes its items when it handles a layout request: now, not one status late.
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(StatusBar, &request);
    layout()->invalidate();
    layout()->activate();
    if (CompactWindow && PgcMain->isHidden())
        setFixedSize(CompactWidth, std::max(layout()->minimumSize().height(), CompactHeight));
}

void TMainScreen::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    // The full window's status wraps at its new width.
    if (!CompactWindow && Event->size().width() != Event->oldSize().width())
        FitStatus();
}

std::string TMainScreen::StatusText() const
{
    return Status_;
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
            // Only keys that type a character count: a lone Shift or Ctrl does not.
            if (static_cast<QKeyEvent*>(Event)->text().isEmpty())
                break;
            [[fallthrough]];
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

void TMainScreen::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    FitStatus();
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
    // A read pumps window messages, and so does the wait for another run: the window stays
    // until it is over, and says why it does not close.
    if (Waiting_) {
        SetStatus("Velkor cannot close now: it is waiting for another run of Velkor to finish with " +
                  RemaindersFileName() + ".");
        return false;
    }
    if (Reader_.Running()) {
        SetStatus("Velkor cannot close now: a read of the box is running.");
        return false;
    }
    try {
        // Settings that could not be read are kept as they are: the window holds defaults,
        // not them.
        if (SettingsError.empty())
            SaveSettings();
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
