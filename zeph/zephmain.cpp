#include "zephmain.h"

#include "Comserv.h"
#include "elidedlabel.h"
#include "clock.h"
#include "debuglog.h"
#include "export_cegid.h"
#include "export_cegidpgi.h"
#include "export_common.h"
#include "export_cylande.h"
#include "export_ace.h"
#include "export_vcs.h"
#include "flagscope.h"
#include "advantage.h"
#include "ipsoft.h"
#include "lsil.h"
#include "zephmodes.h"
#include "zephmsgs.h"
#include "winmsg.h"
#include "ziv_savefile.h"
#include "zivwserv.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// The exception procedure installed before the window's (kept to chain to and to restore).
std::terminate_handler g_savedExceptProc = nullptr;
TZEPHMainScreen* g_exceptionWindow = nullptr;

[[noreturn]] void RtlTerminate()
{
    std::uintptr_t address = 0;
    const std::exception* e = nullptr;
    std::exception_ptr current = std::current_exception();
    if (current) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& ex) {
            e = &ex;
            address = reinterpret_cast<std::uintptr_t>(&ex);
            LogRtlException(e, address);
        } catch (...) {
            LogRtlException(nullptr, 0);
        }
    } else
        LogRtlException(nullptr, 0);
    std::abort();
}

std::string TruncateTip(const std::string& Text)
{
    return Text.substr(0, 63);
}

} // namespace

TZEPHMainScreen* ExceptionWindow()
{
    return g_exceptionWindow;
}

bool HasTraySwitch(const std::vector<std::string>& Args)
{
    for (const std::string& a : Args) {
        if (a.size() < 2 || (a[0] != '-' && a[0] != '/'))
            continue;
        if (a.size() == 2 && (a[1] == 'S' || a[1] == 's'))
            return true;
    }
    return false;
}

void LogRtlException(const std::exception* E, std::uintptr_t Address)
{
    char hex[32];
    std::snprintf(hex, sizeof(hex), "%8.8llx", static_cast<unsigned long long>(Address));
    WriteAppLog(std::string("RTL exception at address ") + hex);
    if (g_savedExceptProc && g_savedExceptProc != RtlTerminate)
        g_savedExceptProc();
}

TZEPHMainScreen::TZEPHMainScreen(std::vector<std::string> Args, QWidget* Parent,
                                 std::chrono::milliseconds OutsideTimeLimit)
    : QMainWindow(Parent), FArgs(std::move(Args)), FOutsideTimeLimit(OutsideTimeLimit)
{
    setObjectName(QStringLiteral("ZEPHMainScreen"));
    BuildComponents();
    BuildReportComponents();
    BuildOpenComponents();
    BuildDialogComponents();
    // Every control exists before the start-up gives them their captions.
    BuildDayView();
    BuildMenus();
}

TZEPHMainScreen::~TZEPHMainScreen()
{
    FormDestroy();
}

void TZEPHMainScreen::BuildComponents()
{
    auto action = [this](const char* Name, const char* Caption) {
        auto* a = new QAction(QString::fromLatin1(Caption), this);
        a->setObjectName(QString::fromLatin1(Name));
        return a;
    };
    AcExit = action("AcExit", "Exit");
    AcTrayRestore = action("AcTrayRestore", "Restore");
    AcOpen = action("AcOpen", "Open...");
    AcZiv = action("AcZiv", "Download from ZIV");
    AcZiv->setEnabled(false);
    AcOptions = action("AcOptions", "Parameters...");
    AcWindows = action("AcWindows", "Shop windows");
    AcCrBatch = action("AcCrBatch", "Cash register");
    AcCtrSend = action("AcCtrSend", "Send to central");
    AcStore = action("AcStore", "Store");
    // Triggered by the user; the window's own work calls the handlers themselves.
    OnUserAction(AcExit, [this] { AcExitExecute(); });
    OnUserAction(AcTrayRestore, [this] { AcTrayRestoreExecute(); });
    OnUserAction(AcOpen, [this] { AcOpenExecute(); });
    OnUserAction(AcZiv, [this] { AcZivExecute(); });
    OnUserAction(AcOptions, [this] { AcOptionsExecute(); });
    OnUserAction(AcWindows, [this] { AcWindowsExecute(); });
    OnUserAction(AcCrBatch, [this] { AcCrBatchExecute(); });
    OnUserAction(AcCtrSend, [this] { AcCtrSendExecute(); });
    OnUserAction(AcStore, [this] { AcStoreExecute(); });

    // The tray menu pops up only when the window asks (no automatic pop-up).
    PmTray = new QMenu(this);
    PmTray->setObjectName(QStringLiteral("PmTray"));
    MniOptions = PmTray->addAction(AcOptions->text());
    MniOptions->setObjectName(QStringLiteral("MniOptions"));
    connect(MniOptions, &QAction::triggered, AcOptions, &QAction::trigger);
    MniRestore = PmTray->addAction(AcTrayRestore->text());
    MniRestore->setObjectName(QStringLiteral("MniRestore"));
    connect(MniRestore, &QAction::triggered, AcTrayRestore, &QAction::trigger);
    MniClose = PmTray->addAction(AcExit->text());
    MniClose->setObjectName(QStringLiteral("MniClose"));
    connect(MniClose, &QAction::triggered, AcExit, &QAction::trigger);

    TmrMain = new QTimer(this);
    TmrMain->setObjectName(QStringLiteral("TmrMain"));
    TmrMain->setInterval(1000);
    connect(TmrMain, &QTimer::timeout, this, [this] {
        // The window's own work, also inside a modal loop of an action the user started: its
        // failures are not the user's to see in a dialog.
        TFlagValueScope own(FUserStarted, false);
        TmrMainTimer();
    });

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    setStatusBar(StatusBar);
    StatusPanel0 = new QLabel(StatusBar);
    StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
    StatusPanel0->setFixedWidth(150);
    StatusPanel0->setFrameShape(QFrame::NoFrame);
    StatusPanel1 = new TElidedLabel(StatusBar);
    StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    StatusPanel1->setMinimumWidth(50);
    StatusBar->addWidget(StatusPanel0);
    StatusBar->addWidget(StatusPanel1, 1);
    // The session's end closes the program as its exit does.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, [this] {
            TFlagValueScope own(FUserStarted, false);
            AcExitExecute();
        });

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setTextVisible(false);
}

void TZEPHMainScreen::FormCreate()
{
    if (FCreated)
        return;
    FCreated = true;
    // The window's class listens from the start, as a window handle exists before its form
    // runs its start-up.
    RegisterSuiteMessages();
    FReceiver = new TSuiteMessageReceiver(
        ZephWindowClass, [this](unsigned m, std::int64_t w, std::int64_t l) { OnSuiteMessage(m, w, l); }, this);

    // 2. New-files list, progress bar inside panel 0.
    FNewFiles.clear();
    ProgressBar->setParent(StatusPanel0);
    ProgressBar->setGeometry(2, 2, StatusPanel0->width() - 2, StatusBar->sizeHint().height() - 2);
    ProgressBar->show();
    // 3.
    FVm4Buffer = std::make_unique<TVm4DownloadBuffer>();
    std::memset(FVm4Buffer.get(), 0, sizeof(TVm4DownloadBuffer));
    // 4.
    ApplyCaptions();
    // 5. Exceptions: the process-wide procedure and the application's event.
    g_savedExceptProc = std::set_terminate(RtlTerminate);
    g_exceptionWindow = this;
    FHooked = true;
    // 6., 7.
    ApplyTrayMode();
    ZivConfig.SetDefaults();
    // 8.
    HookFilePanel();
    // 9.
    CorrCoeff.fill(1.0);
    StaffCoeff.fill(0);
    // 10.
    FVersionInfo = std::make_unique<TVersionInfo>();
    // 11.
    HStart = 1.0 / 3;
    HStop = 11.0 / 12;
    // 12.
    SetupChart();
    // 13.
    FZivFile = std::make_unique<TZivFile>();
    FZivFile->OnClear = [this](TInTextFile&) { ZivFileClear(); };
    FZivFile->OnChange = [this](TInTextFile&) { ZivFileChange(); };
    ZivFileClear();
    // 14.
    setWindowTitle(QString::fromLatin1(ZephTitle));
    // 15.
    MigrateV30Data();
    // 16.
    FRemaindersFile = JoinPath(ProgramFolder(), "zeph_remainder.ini");
    try {
        LoadReminders(FRemaindersFile);
    } catch (const std::exception& e) {
        // Start all the same; the file is kept for the account that can read it.
        WriteLog(3, e.what());
        WriteAppLog(e.what());
    }
    SeedWriterCarries();
    // 17.
    MigrateBoxSettings();
    LoadSettings();
    // 18.
    ZivConfig.LoadFromRegistry(HKEY_LOCAL_MACHINE, ZephBoxConfigKey);
    ZivConfig.SetShopName(ShopName);
    // 19.
    AcWindows->setEnabled(DataRetrieveMode == TDataRetrieveMode::sdmFiles ||
                          DataRetrieveMode == TDataRetrieveMode::sdmDatabase || ZivConfig.HasWindowDoors());
    // 20.
    OneDayVisible = true;
    CreateDataFolders();
    // 21.
    if (RunMinimized || FTrayMode) {
        FStartMinimized = true;
        setAttribute(Qt::WA_ShowWithoutActivating);
        AddTrayIcon();
    }
    // 22.
    if (DataRetrieveMode == TDataRetrieveMode::sdmInterrog) {
        const TStartupDetection d = DetectConcentrator();
        if (!d.Failure.empty())
            WriteAppLog(d.Failure);
        else if (!d.Responded)
            ReportNoResponse();
        else if (d.PowerBreakdown)
            ReportPowerBreakdown();
        if (!d.ChannelAlarms.empty())
            ReportChannelAlarms(d.ChannelAlarms);
    }
    // 23.
    FZivFile->SetFolder(FolderZiv);
    FZivFile->SetConfig(ZivConfig);
    FZivFile->StartTime = HStart;
    FZivFile->StopTime = HStop;
    // 24.
    CreateNavigator();
    UpdateView();
    // 25.
    FCrLocal = std::make_unique<TCrLocalFile>();
    ReloadCrLocal();
    FFifLocal = std::make_unique<TFifLocalFile>();
    ReloadFifLocal();
    FFifLocal->SetDefaultHours(HStart, HStop);
    // What an earlier run could not hand to the outgoing folders goes with the next forward.
    RestoreOwedDays();
    RefreshView();
    // 26., 27.
    AcZiv->setEnabled(DownloaderAvailable());
    FindOutsideProgramFolders();
    // 28. The window's own first acquisition, not the user's.
    if (ZivItrStartup && AcZiv->isEnabled())
        AcZivExecute();
    // 29.
    if (AutoLoadLast)
        LoadLastDay();
    // 30.
    StartScheduler();
}

void TZEPHMainScreen::SeedWriterCarries()
{
    // The writers that halve counts go on from the remainders the saving of day files left.
    const TChannelCarries carries = CarriesFromReminders();
    CegidCarries() = carries;
    CegidPgiCarries() = carries;
    CylandeCarries() = carries;
    IpSoftCarries() = carries;
    AdvantageCarries() = carries;
    LsilCarries() = carries;
    VcsCarries() = carries;
    AceCarries() = carries;
}

void TZEPHMainScreen::ShowAtStart()
{
    if (FTrayShown)
        return;
    FitToScreen();
    if (FStartMinimized)
        showMinimized();
    else
        show();
}

void TZEPHMainScreen::FormCloseQuery(bool& CanClose)
{
    if (CanClose) {
        try {
            TmrMain->stop();
            if (FZivFile) {
                FZivFile->OnClear = nullptr;
                FZivFile->OnChange = nullptr;
            }
            AddRecallItem(CurrentDayFileName());
            SaveSettingsAndBox();
            SaveReminders(FRemaindersFile);
            if (FZivFile)
                FZivFile->Clear();
            // Automatic: hours edited but not recorded get the default hours back.
            ForwardNewData(std::string(), true);
        } catch (const std::exception& e) {
            WriteLog(3, std::string("Closing: ") + e.what());
        } catch (...) {
            WriteLog(3, "Closing: unknown error");
        }
        // Also when a step failed: days kept only in memory end with the program.
        try {
            SayOwedDaysLostAtClose();
        } catch (const std::exception& e) {
            WriteLog(3, std::string("Closing: ") + e.what());
        }
    }
    if (TrayIcon)
        RemoveTrayIcon();
}

void TZEPHMainScreen::FormClose(TCloseAction& Action)
{
    Action = TCloseAction::caFree;
}

void TZEPHMainScreen::FormDestroy()
{
    if (FDestroyed)
        return;
    FDestroyed = true;
    FFifLocal.reset();
    FCrLocal.reset();
    FreeNavigator();
    FZivFile.reset();
    FVersionInfo.reset();
    if (FHooked) {
        if (g_exceptionWindow == this)
            g_exceptionWindow = nullptr;
        std::set_terminate(g_savedExceptProc);
        g_savedExceptProc = nullptr;
        UnhookFilePanel();
        FHooked = false;
    }
    if (FTrayIcon)
        FTrayIcon->hide();
    FNewFiles.clear();
}

void TZEPHMainScreen::AppException(const std::exception& E)
{
    AppException(std::string(E.what()));
}

void TZEPHMainScreen::AppException(const std::string& Message)
{
    if (FUserStarted)
        UserActionFailed(Message);
    else
        WriteAppLog("ZEPH exception: " + Message);
}

void TZEPHMainScreen::UserActionFailed(const std::string& Message)
{
    WriteAppLog("ZEPH exception: " + Message);
    try {
        ShowErrorDialog(Message);
    } catch (const std::exception& e) {
        // The error box itself failed: the log has both.
        WriteAppLog("ZEPH exception: " + std::string(e.what()));
    } catch (...) {
        WriteAppLog("ZEPH exception: unknown error");
    }
}

void TZEPHMainScreen::WorkFailed(const std::string& Message)
{
    if (FUserStarted)
        ShowErrorDialog(Message);
    else
        SetStatusText(Message);
}

void TZEPHMainScreen::RunUserAction(const std::function<void()>& Action)
{
    TFlagValueScope user(FUserStarted, true);
    try {
        Action();
    } catch (const std::exception& e) {
        UserActionFailed(e.what());
    } catch (...) {
        UserActionFailed("Unknown error");
    }
}

void TZEPHMainScreen::OnUserAction(QAction* Action, std::function<void()> Run)
{
    connect(Action, &QAction::triggered, this, [this, Run = std::move(Run)] { RunUserAction(Run); });
}

void TZEPHMainScreen::ApplyTrayMode()
{
    FTrayMode = HasTraySwitch(FArgs);
    MniOptions->setVisible(FTrayMode);
    MniRestore->setVisible(!FTrayMode);
}

bool TZEPHMainScreen::IsAppMinimized() const
{
    return FTrayShown || (windowState() & Qt::WindowMinimized);
}

void TZEPHMainScreen::AddTrayIcon()
{
    FTaskbarCreated = RegisterWindowMessage("TaskbarCreated");
    FIconData = TNotifyIconData();
    FIconData.Wnd = this;
    FIconData.Tip = TruncateTip(QApplication::applicationDisplayName().toStdString());
    if (FIconData.Tip.empty())
        FIconData.Tip = ZephTitle;
    if (!ShellAddTrayIcon(FIconData))
        return;
    // Hidden, it counts as minimised; its own state stays as it was, so that the platform
    // has no late state change to report when it comes back.
    FInTrayChange = true;
    hide();
    FInTrayChange = false;
    FTrayShown = true;
}

void TZEPHMainScreen::RemoveTrayIcon()
{
    ShellDeleteTrayIcon();
    const bool minimized = IsAppMinimized();
    FTrayShown = false;
    if (minimized)
        RestoreFromMinimized();
}

void TZEPHMainScreen::RestoreFromMinimized()
{
    FInTrayChange = true;
    if (windowState() & Qt::WindowMinimized)
        showNormal();
    else
        show();
    raise();
    activateWindow();
    FInTrayChange = false;
}

bool TZEPHMainScreen::ShellAddTrayIcon(const TNotifyIconData& Data)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    if (!FTrayIcon) {
        FTrayIcon = new QSystemTrayIcon(this);
        FTrayIcon->setObjectName(QStringLiteral("TrayIcon"));
        QIcon icon = QApplication::windowIcon();
        if (icon.isNull())
            icon = style()->standardIcon(QStyle::SP_ComputerIcon);
        FTrayIcon->setIcon(icon);
        connect(FTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            TMessage m;
            m.Msg = WM_TRAYICON;
            m.WParam = FIconData.uID;
            if (r == QSystemTrayIcon::DoubleClick)
                m.LParam = WM_LBUTTONDBLCLK;
            else if (r == QSystemTrayIcon::Context)
                m.LParam = WM_RBUTTONDOWN;
            else
                return;
            WndProc(m);
        });
    }
    FTrayIcon->setToolTip(QString::fromLatin1(Data.Tip.c_str()));
    FTrayIcon->show();
    return FTrayIcon->isVisible();
}

void TZEPHMainScreen::ShellDeleteTrayIcon()
{
    if (FTrayIcon)
        FTrayIcon->hide();
}

void TZEPHMainScreen::PopupTrayMenu()
{
    PmTray->popup(QCursor::pos());
}

void TZEPHMainScreen::WndProc(TMessage& Message)
{
    const TSuiteMessages& m = SuiteMessages();
    if (TrayIcon && Message.Msg == WM_SYSCOMMAND) {
        if (Message.WParam == SC_MINIMIZE || Message.WParam == SC_CLOSE) {
            AddTrayIcon();
            // Without a tray to hide in, the command keeps its usual effect.
            Message.Handled = FTrayShown;
        }
        return;
    }
    if (TrayIcon && Message.Msg == WM_TRAYICON) {
        Message.Handled = true;
        if (Message.LParam == WM_LBUTTONDBLCLK) {
            if (FTrayMode)
                AcOptions->trigger();
            else
                AcTrayRestore->trigger();
        } else if (Message.LParam == WM_RBUTTONDOWN && !ParametersDialogOpen()) {
            raise();
            activateWindow();
            PopupTrayMenu();
        }
        return;
    }
    if (TrayIcon && FTaskbarCreated != 0 && Message.Msg == FTaskbarCreated) {
        if (IsAppMinimized())
            AddTrayIcon();
        Message.Handled = true;
        return;
    }
    if (Message.Msg == 0)
        return;
    if (Message.Msg == m.Ta_CntChanged) {
        if (FZivFile)
            KeepingTyping([this] { FZivFile->Navigate(0, NavigatorDate()); });
        Message.Handled = true;
    } else if (Message.Msg == m.Ta_CssChanged) {
        if (FCrLocal)
            LocalCashRegisterChanged();
        Message.Handled = true;
    } else if (Message.Msg == m.Ta_FifChanged) {
        if (FFifLocal)
            LocalFiltersChanged();
        Message.Handled = true;
    } else if (Message.Msg == m.Ze_Reactivate) {
            if (IsAppMinimized())
            AcTrayRestore->trigger();
        Message.Handled = true;
    } else if (Message.Msg == m.Ze_Download) {
        if (FAcquiring) {
            FDownloadAsked = true;
        } else {
            if (AcZiv->isEnabled())
                AcZivExecute();
            RelayOutputs();
        }
        Message.Handled = true;
    }
}

void TZEPHMainScreen::AnswerDownloadAskedMeanwhile()
{
    if (!FDownloadAsked || FAcquiring)
        return;
    FDownloadAsked = false;
    if (FCloseRequested || FClosing)
        return;
    // Queued: the acquisition that just ended unwinds first.
    QTimer::singleShot(0, this, [this] { OnSuiteMessage(SuiteMessages().Ze_Download, 0, 0); });
}

void TZEPHMainScreen::OnSuiteMessage(unsigned Msg, std::int64_t WParam, std::int64_t LParam)
{
    TMessage m;
    m.Msg = Msg;
    m.WParam = WParam;
    m.LParam = LParam;
    // Another program asked: the window's own work, also inside a dialog the user opened.
    TFlagValueScope own(FUserStarted, false);
    try {
        WndProc(m);
    } catch (const std::exception& e) {
        AppException(e);
    }
}

void TZEPHMainScreen::AcExitExecute()
{
    FExiting = true;
    close();
    FExiting = false;
}

TZEPHMainScreen::TWorkScope::TWorkScope(TZEPHMainScreen& Window) : FWindow(Window)
{
    ++FWindow.FWorkDepth;
}

TZEPHMainScreen::TWorkScope::~TWorkScope()
{
    // Queued: the close runs once control is back in the event loop, never inside the work.
    if (--FWindow.FWorkDepth == 0 && FWindow.FCloseRequested)
        QTimer::singleShot(0, &FWindow, [w = &FWindow] { w->ClosePending(); });
}

void TZEPHMainScreen::CloseWhenIdle()
{
    // Not the user's close, even when it comes inside a dialog the user opened.
    TFlagValueScope own(FUserStarted, false);
    FCloseRequested = true;
    // Message boxes only inform: one left open by the work under way (a failed program, say)
    // must not hold the end back.
    // Nor a dialog the work left open for the user (the read-out's log): closing it ends
    // only its wait, what it read is still taken.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->isVisible() &&
            (qobject_cast<QMessageBox*>(widget) || (FWorkDepth > 0 && dialog->isModal())))
            dialog->reject();
    }
    ClosePending();
}

void TZEPHMainScreen::ClosePending()
{
    // A close carried out later, once the work has ended: nobody waits for it any more.
    TFlagValueScope own(FUserStarted, false);
    if (!FCloseRequested || FClosing || FWorkDepth > 0)
        return;
    // A modal dialog gives way first; the close follows once its loop has returned.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        QTimer::singleShot(0, this, [this] { ClosePending(); });
        return;
    }
    AcExitExecute();
}

void TZEPHMainScreen::AcTrayRestoreExecute()
{
    RemoveTrayIcon();
}

void TZEPHMainScreen::SetStatusText(const std::string& Text)
{
    StatusPanel1->SetFullText(AnsiToQString(Text));
}

std::string TZEPHMainScreen::StatusText() const
{
    return QStringToAnsi(StatusPanel1->FullText());
}

void TZEPHMainScreen::SetCrBatch(const std::string& Text)
{
    TZEPHSettings::SetCrBatch(Text);
    AcCrBatch->setEnabled(!Text.empty());
}

QWidget* TZEPHMainScreen::DialogParent()
{
    // A dialog opened while a modal one is up belongs to that one: placed over it and kept
    // with it, not with the window the modal one blocks.
    if (FOptionsDialog)
        return FOptionsDialog.data();
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return this;
}

void TZEPHMainScreen::ShowErrorDialog(const std::string& Text)
{
    WriteLog(3, Text);
    // The window's own work under way (a scheduled acquisition, say), or a close the user did
    // not ask for (the end of the session), waits for no one: what it would show goes to the
    // status line and the log.
    if (!FUserStarted && (FWorkDepth > 0 || FClosing)) {
        WriteAppLog(Text);
        SetStatusText(Text);
        return;
    }
    if (!isVisible() && !FCreated)
        return;
    QMessageBox::critical(DialogParent(), QString::fromLatin1(ZephTitle), MessageBoxText(Text));
}

void TZEPHMainScreen::ShowInfoDialog(const std::string& Text)
{
    WriteLog(0, Text);
    if (!isVisible() && !FCreated)
        return;
    QMessageBox::information(DialogParent(), QString::fromLatin1(ZephTitle), MessageBoxText(Text));
}

void TZEPHMainScreen::ShowNotice(const std::string& Text)
{
    WriteLog(3, Text);
    // Left open beside the window until the user closes it: nothing waits for it.
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(ZephTitle), MessageBoxText(Text),
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void TZEPHMainScreen::closeEvent(QCloseEvent* Event)
{
    // The caption's close button is the user's, as the Exit item is.
    TFlagValueScope user(FUserStarted, FUserStarted || Event->spontaneous());
    if (!FExiting && TrayIcon) {
        TMessage m;
        m.Msg = WM_SYSCOMMAND;
        m.WParam = SC_CLOSE;
        WndProc(m);
        if (m.Handled) {
            Event->ignore();
            return;
        }
    }
    if (FClosing) {
        Event->ignore();
        return;
    }
    if (FWorkDepth > 0) {
        // An acquisition or an outside program is under way: it ends first (a program waited
        // for is given up), then the close runs.
        FCloseRequested = true;
        Event->ignore();
        return;
    }
    FClosing = true;
    FCloseRequested = false;
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose) {
        FClosing = false;
        Event->ignore();
        return;
    }
    TCloseAction action = TCloseAction::caHide;
    FormClose(action);
    Event->accept();
    if (action == TCloseAction::caFree)
        deleteLater();
}

void TZEPHMainScreen::changeEvent(QEvent* Event)
{
    QMainWindow::changeEvent(Event);
    if (Event->type() != QEvent::WindowStateChange || FInTrayChange || !TrayIcon || FTrayShown || !isVisible())
        return;
    // Only the user's minimising: the state changes the tray makes itself may arrive late.
    const auto* change = static_cast<QWindowStateChangeEvent*>(Event);
    if ((windowState() & Qt::WindowMinimized) && !(change->oldState() & Qt::WindowMinimized)) {
        TMessage m;
        m.Msg = WM_SYSCOMMAND;
        m.WParam = SC_MINIMIZE;
        WndProc(m);
    }
}
