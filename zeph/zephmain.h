// The main window of the reporting program: its start-up steps in their fixed order, its
// closing and destruction, the exception hooks, the tray icon and tray mode, and the window
// procedure that receives the suite's registered messages, the tray's events and the
// minimise and close commands of the caption.
//
// The day view, navigation, timer and schedules, acquisition, alarms, outside programs and
// the parameters dialog are built in their own units; the virtual functions below are the
// edges tests replace (modal dialogs, pickers, printers, processes) or units they observe.
#pragma once

#include "crlocal.h"
#include "options.h"
#include "fiflocal.h"
#include "navf.h"
#include "process.h"
#include "verinfo.h"
#include "zephsettings.h"
#include "zivbuffers.h"
#include "zivfile.h"
#include "zephoutside.h"
#include "zephowed.h"

#include <QMainWindow>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QDialog;
class QPrinter;
class TCRImportDlg;
class QLabel;
class TElidedLabel;
class QMenu;
class QProgressBar;
class QStatusBar;
class QSystemTrayIcon;
class QTimer;
class QToolBar;
class QToolButton;
class TMaintenanceDlg;
struct TRunFailure;
class TSuiteMessageReceiver;
// Day view and day navigation
class QChart;
class QChartView;
class QFrame;
class QLineEdit;
class QLineSeries;
class QListWidget;
class QPushButton;
class QSlider;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class TDatePanel;
class TNavDayFiles;

class TZivConfigTab;

// The window class that second instances look for.
inline constexpr const char* ZephWindowClass = "TZEPHMainScreen";
inline constexpr const char* ZephTitle = "ZEPH";

// Window messages and their parameters as the window procedure tests them.
constexpr unsigned WM_NULL = 0x0000;
constexpr unsigned WM_SYSCOMMAND = 0x0112;
constexpr unsigned WM_USER = 0x0400;
constexpr unsigned WM_TRAYICON = WM_USER + 1; // 1025, the tray's callback message
constexpr std::int64_t SC_MINIMIZE = 0xF020;
constexpr std::int64_t SC_CLOSE = 0xF060;
constexpr std::int64_t WM_LBUTTONDBLCLK = 0x203;
constexpr std::int64_t WM_RBUTTONDOWN = 0x204;

struct TMessage {
    unsigned Msg = 0;
    std::int64_t WParam = 0;
    std::int64_t LParam = 0;
    // Set when the message was handled and must not go to the default processing.
    bool Handled = false;
};

// The notify-icon record in its first, 88-byte form.
struct TNotifyIconData {
    std::uint32_t cbSize = 88;
    const void* Wnd = nullptr;
    std::uint32_t uID = 100;
    std::uint32_t uFlags = 7; // message, icon and tip
    std::uint32_t uCallbackMessage = WM_TRAYICON;
    std::string Tip; // at most 63 characters
};

// What the concentrator detection at start reports.
struct TStartupDetection {
    bool Responded = true;
    bool PowerBreakdown = false;
    std::string ChannelAlarms;
    // Why the detector could not be asked at all (not Responded, but the concentrator's
    // silence is not known): said instead of "not found".
    std::string Failure;
};

enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// True when an argument is the tray switch: at least two characters, '-' or '/', then "S"
// in either case and nothing more. Args are the arguments after the program's name.
bool HasTraySwitch(const std::vector<std::string>& Args);

// "RTL exception at address " and the address as at least 8 lower-case hex digits, then the
// exception procedure that was installed before the window's.
void LogRtlException(const std::exception* E, std::uintptr_t Address);

class TZEPHMainScreen : public QMainWindow, public TZEPHSettings {
    Q_OBJECT
public:
    // Builds the form's components; FormCreate runs the start-up.
    // OutsideTimeLimit: how long an outside program may run (ZephOutsideTimeLimit; tests
    // make it short).
    explicit TZEPHMainScreen(std::vector<std::string> Args, QWidget* Parent = nullptr,
                             std::chrono::milliseconds OutsideTimeLimit = ZephOutsideTimeLimit);
    ~TZEPHMainScreen() override;

    void FormCreate();
    void FormCloseQuery(bool& CanClose);
    void FormClose(TCloseAction& Action);
    void FormDestroy();
    // Shows the window as the start-up left it: not at all when it went to the tray,
    // minimised without activation, or normally.
    void ShowAtStart();

    // Application exception event: logged to the application log; shown as well while an
    // action the user started runs (RunUserAction).
    void AppException(const std::exception& E);
    void AppException(const std::string& Message);
    // Runs what the user started (a menu item, a tool-bar button, a button of the window):
    // a failure is logged as an escaped exception is and shown in an error dialog. Work the
    // window starts by itself (its timer, the suite's messages, the start-up) only logs and
    // puts its failures on the status line.
    void RunUserAction(const std::function<void()>& Action);
    // A failure of an action the user started: logged and shown.
    void UserActionFailed(const std::string& Message);
    // A failure already logged: shown when the user started the work, else put on the status
    // line, so that the window's own work never waits on a dialog.
    void WorkFailed(const std::string& Message);
    // True inside an action the user started, outside the window's own work nested in it.
    bool UserStarted() const { return FUserStarted; }

    void ApplyTrayMode();
    void AddTrayIcon();
    void RemoveTrayIcon();
    void WndProc(TMessage& Message);

    void AcExitExecute();
    void AcTrayRestoreExecute();
    // The end of the session or of the service (SIGTERM, SIGHUP): open dialogs give way, then
    // the window closes as AcExit does, once the work in progress has ended.
    void CloseWhenIdle();

    // The status line (panel 1 of the status bar).
    void SetStatusText(const std::string& Text);
    std::string StatusText() const;

    bool TrayMode() const { return FTrayMode; }
    bool InTray() const { return FTrayShown; }
    bool StartMinimized() const { return FStartMinimized; }
    const TNotifyIconData& NotifyIconData() const { return FIconData; }
    unsigned TaskbarCreatedMessage() const { return FTaskbarCreated; }
    const std::string& RemaindersFileName() const { return FRemaindersFile; }
    // Whether the application counts as minimised (in the tray or on the task bar).
    bool IsAppMinimized() const;

    TZivFile* ZivFile() const { return FZivFile.get(); }
    TCrLocalFile* CrLocalFile() const { return FCrLocal.get(); }
    TFifLocalFile* FifLocalFile() const { return FFifLocal.get(); }
    TVersionInfo* VersionInfo() const { return FVersionInfo.get(); }
    std::vector<std::string>& NewFiles() { return FNewFiles; }
    TVm4DownloadBuffer& Vm4Buffer() { return *FVm4Buffer; }

    // Components, named as the form names them.
    QStatusBar* StatusBar = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* StatusPanel0 = nullptr;
    // The status line: the whole text as its tool tip, elided in the middle where it does not fit.
    TElidedLabel* StatusPanel1 = nullptr;
    QTimer* TmrMain = nullptr;
    QMenu* PmTray = nullptr;
    QAction* MniOptions = nullptr;
    QAction* MniRestore = nullptr;
    QAction* MniClose = nullptr;
    QAction* AcExit = nullptr;
    QAction* AcTrayRestore = nullptr;
    QAction* AcOpen = nullptr;
    QAction* AcZiv = nullptr;
    QAction* AcOptions = nullptr;
    QAction* AcWindows = nullptr;
    QAction* AcCrBatch = nullptr;
    QAction* AcCtrSend = nullptr;

    void SetCrBatch(const std::string& Text) override;

protected:
    // Work during which the window's events are handled (the acquisition, waits for outside
    // programs): a close asked for meanwhile is carried out when the outermost work ends, so
    // the window never goes away under a running member.
    class TWorkScope {
    public:
        explicit TWorkScope(TZEPHMainScreen& Window);
        ~TWorkScope();
        TWorkScope(const TWorkScope&) = delete;
        TWorkScope& operator=(const TWorkScope&) = delete;

    private:
        TZEPHMainScreen& FWindow;
    };

    // Action's trigger runs Run as an action the user started.
    void OnUserAction(QAction* Action, std::function<void()> Run);

    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;

    void ShowErrorDialog(const std::string& Text) override;
    void ShowInfoDialog(const std::string& Text) override;
    // A notice for the user that waits for no one: a message box left open beside the window,
    // while the timer and the other programs' work go on.
    virtual void ShowNotice(const std::string& Text);

    // Puts the icon in the shell's tray; false when the shell refuses it (no tray at all
    // here, for instance). Removing an icon that is not there does nothing.
    virtual bool ShellAddTrayIcon(const TNotifyIconData& Data);
    virtual void ShellDeleteTrayIcon();
    // Pops the tray menu up at the cursor.
    virtual void PopupTrayMenu();

    // ---- Views and functions built in the other units of the window ----
    virtual void ApplyCaptions();
    virtual void HookFilePanel();
    virtual void UnhookFilePanel();
    virtual void SetupChart();
    virtual void ZivFileClear();
    virtual void ZivFileChange();
    virtual TStartupDetection DetectConcentrator();
    virtual void ReportNoResponse();
    virtual void ReportPowerBreakdown();
    virtual void ReportChannelAlarms(const std::string& Text);
    virtual void CreateNavigator();
    virtual void FreeNavigator();
    // The date the day navigator shows; today without a navigator.
    virtual TDateTime NavigatorDate() const;
    // The day file shown now; none without a navigator.
    virtual std::string CurrentDayFileName() const;
    virtual void UpdateView();
    virtual void RefreshView();
    virtual bool DownloaderAvailable();
    virtual void FindOutsideProgramFolders();
    virtual void LoadLastDay();
    virtual void StartScheduler();
    virtual void RelayOutputs();
    virtual void ForwardNewData(const std::string& FileName, bool Automatic);
    virtual bool ParametersDialogOpen() const;
    virtual void AcZivExecute();
    virtual void AcOptionsExecute();
    virtual void AcOpenExecute();
    virtual void AcWindowsExecute();
    virtual void AcCrBatchExecute();
    virtual void AcCtrSendExecute();
    virtual void TmrMainTimer();

    // Folders found at start (cash-register product, centralisation client).
    std::string CashRegisterProgramFolder;
    std::string CentralClientFolder;

private:
    void BuildComponents();
    void OnSuiteMessage(unsigned Msg, std::int64_t WParam, std::int64_t LParam);
    void SeedWriterCarries();
    void ReloadCrLocal();
    void ReloadFifLocal();
    void RestoreFromMinimized();

    std::vector<std::string> FArgs;
    std::unique_ptr<TVersionInfo> FVersionInfo;
    TNotifyIconData FIconData;
    unsigned FTaskbarCreated = 0;
    std::unique_ptr<TZivFile> FZivFile;
    std::unique_ptr<TCrLocalFile> FCrLocal;
    std::unique_ptr<TFifLocalFile> FFifLocal;
    std::vector<std::string> FNewFiles;
    std::string FRemaindersFile;
    std::unique_ptr<TVm4DownloadBuffer> FVm4Buffer;
    bool FTrayMode = false;

    QSystemTrayIcon* FTrayIcon = nullptr;
    TSuiteMessageReceiver* FReceiver = nullptr;
    bool FCreated = false;
    bool FDestroyed = false;
    bool FTrayShown = false;
    bool FStartMinimized = false;
    bool FExiting = false;
    // Work in progress (TWorkScope), a close waiting for its end, the close under way.
    int FWorkDepth = 0;
    bool FCloseRequested = false;
    bool FClosing = false;
    void ClosePending();
    bool FInTrayChange = false;
    bool FHooked = false;
    // Inside an action the user started (RunUserAction); false again for the window's own
    // work nested in it.
    bool FUserStarted = false;
    // Outputs of this acquisition whose folder could not be made, said at its end.
    std::string FDispatchMissed;

    // ---- Opening day files, the recall list, maintenance and remote support ----
public:
    // The file-open dialog, then LoadDayFile on the chosen path.
    void OpenDayFile();
    // Loads and shows one day file: a dated file of the data folder as that day of the folder,
    // any other file alone. Errors go to the status line, the data-error dialog or the log;
    // the file shown before is then not put on the recall list.
    void LoadDayFile(const std::string& FileName);
    // A recall item was chosen: the file it names is loaded.
    void MniRecallClick(QAction* Sender);
    void AcMaintenanceExecute();

    QToolBar* TbMain = nullptr;
    QToolButton* TbnOpen = nullptr;
    QToolButton* TbnZiv = nullptr;
    QToolButton* TbnStore = nullptr;
    QToolButton* TbnPrint = nullptr;
    QToolButton* TbnCalendar = nullptr;
    QToolButton* TbnMaintenance = nullptr;
    QAction* AcStore = nullptr;
    // Menu bar: the menus' own items (MniFile, MniView, MniAbout) and the items that carry
    // the actions under their menu captions.
    QAction* MniFile = nullptr;
    QAction* MniFileOpen = nullptr;
    QAction* MniFileCRLoad = nullptr;
    QAction* MniFilePrint = nullptr;
    QAction* MniFileParams = nullptr;
    QAction* MniFileExit = nullptr;
    QAction* MniView = nullptr;
    QMenu* PmRecall = nullptr;
    QAction* MniRecall1 = nullptr;
    QAction* MniRecall2 = nullptr;
    QAction* MniRecall3 = nullptr;
    QAction* AcMaintenance = nullptr;
    QAction* MniMaintenance = nullptr;

protected:
    // The recall menu follows the recall list.
    void RecallItemsChanged() override;
    // Asks for a day file, starting on FileName when it is set, else in Folder; false when
    // the user cancels.
    virtual bool OpenFileDialog(std::string& FileName, const std::string& Folder);
    // The data-error dialog with Message; true when the user asks to see the file in Notepad.
    virtual bool OpenDataError(const std::string& Message);
    // Opens the file in the text editor (the outside programs' OpenInNotepad).
    virtual void OpenNotepad(const std::string& FileName) { OpenInNotepad(FileName); }
    // The maintenance dialog: made owned by the window, then shown modally.
    virtual std::unique_ptr<TMaintenanceDlg> CreateMaintenanceDlg();
    virtual int ExecMaintenanceDlg(TMaintenanceDlg& Dlg);

private:
    void BuildOpenComponents();
    // Before a file is loaded alone: the navigator's date becomes -1, the date label shows
    // the file name without its folder and the weekday label is emptied.
    void OpenShowAlone(const std::string& FileName);
    // After every load, failed or not: the series buttons are disabled and the caption updated.
    void OpenFinish();
    // The file shown alone (not as a day of the data folder), or empty.
    std::string FAloneFile;
    // The menu bar and the tool bar, in their order, once every action exists.
    void BuildMenus();

    // ---- Alarms, message files and alarm mail; the small dialogs and the captions ----
public:
    // Appends a line to today's message file and copies the file to the second-copy folder.
    void AppendMessage(const std::string& Line);
    // The alarm quarter hours of the VM4 buffer: alarm file, beep, mail (at most once per
    // AlarmMailDelay minutes). Called by the export dispatch for a VM4 with AlarmUse4 set.
    virtual void ProcessAlarms();
    bool ListAlarmSlots(std::vector<std::string>& Lines);
    void AppendAlarmFile(const std::vector<std::string>& Lines);
    // Returns how far the files went into Lines (the mark a sent mail keeps).
    struct TAlarmMailMark CollectUnmailedAlarms(std::vector<std::string>& Lines);
    bool SendAlarmMail(const std::vector<std::string>& Lines);
    void AcAboutExecute();
    // The records of the last read-out, on a double click on the status bar.
    void ShowRawData();

    QAction* AcAbout = nullptr;
    QAction* MniAbout = nullptr;

protected:
    // The exclamation sound of an alarm, and the short beep of an alarm file that could not
    // be written.
    virtual void AlarmBeep();
    virtual void ErrorBeep();
    // Shows a dialog modally and returns its result (tests answer it without a screen).
    virtual int ExecModal(QDialog& Dialog);

private:
    void BuildDialogComponents();

    // ---- Outside programs, main timer and schedules ----
public:
    // The outside download program and the box interface library of the device type.
    virtual std::string GetDownloaderPath() const;
    std::string GetInterfaceLibraryPath() const;
    bool ExternalDownloaderExists() const;
    bool InterfaceLibraryExists() const;
    // The download program's arguments as one text (logs, the batch file) and as the
    // argument vector it is started with: the same pieces, one argument each, the data
    // folder mapped to where it lies here.
    virtual std::string GetDownloaderArguments() const;
    std::vector<std::string> GetDownloaderArgumentList() const;
    // The cash-register product's and the centralisation client's folders; empty when not found.
    std::string FindToviProgram() const;
    std::string FindKadrixProgram() const;
    // Runs one import tool of the cash-register product, waits for it and shows its outcome.
    virtual void RunToviTool(const std::string& Folder, const std::string& Tool, const std::string& FileName);
    // Opens a file in the text editor, without waiting; a failure is ignored.
    void OpenInNotepad(const std::string& FileName);
    // Runs an outside program and waits for it with the window alive (its events handled);
    // a program still running after the outside-program limit has its process group ended.
    // Every failure (not started, time-out, exit code other than 0) goes to the application
    // log with Command, the command as text; ExitText, when given, says what a code means.
    TProcessResult RunOutsideProgram(TProcessOptions Options, const std::string& Command,
                                     const std::function<std::string(int)>& ExitText = {});

    // Start of the next of SlotsPerDay equal slots, 30 s after its boundary; with Clamp, a
    // slot after closing time becomes one last slot at closing time.
    TDateTime NextSlotTime(int SlotsPerDay, bool Clamp) const;
    TDateTime NextCrBatchTime() const;
    TDateTime NextCentralSendTime() const;
    // When each of the timer's jobs is next due.
    TDateTime NextZivAt = 0;
    TDateTime NextCrBatchAt = 0;
    TDateTime NextCentralSendAt = 0;

private:
    void RunScheduledAcquisition();
    std::chrono::milliseconds FOutsideTimeLimit;

    // ---- Day view and day navigation ----
public:
    // The view mode: 2 (shop windows) when TbnWindows is down, else 1 (visitors).
    int ViewMode() const;
    void ShowDay(TDateTime Date);
    void ReloadDayFiles();
    void ShowSeries(TDateSeries* Series);
    void UpdateChartTitle();
    // The totals and ratios of the shown day are written again, the hour bars set to the
    // day's opening hours.
    virtual void UpdateTotals();
    void UpdateCaption();
    void RebuildSeries();
    void UpdateTimeAxis();
    void SetRangeTrackBars(TDateTime From, TDateTime To);
    void GetOpeningHours(TDateTime& From, TDateTime& To);
    double SumVisitorsInRange(const TDateSeries& Series, TDateTime From, TDateTime To) const;
    void ShowConversionRate(int Tickets, double Visitors);
    void ShowAverageSale(int Tickets, double Sales);
    void ShowArticlesPerTicket(int Articles, int Tickets);
    void FillSeriesList();
    void FillDataList();
    void ClearSeriesList();
    void ExchangeSeries(int A, int B);
    void DayFilesCleared();
    void DayFilesChanged();
    void DayFilesProgress(int Percent);
    void AcVisitorsExecute();
    void ClbSeriesClickCheck(int Index);
    void ClbSeriesDblClick(int Index);
    void BtnSerUpClick();
    void BtnSerDownClick();
    // The series drawn in chart slot Index (load order; the shown day last), and whether it
    // is visible.
    int ChartSeriesCount() const { return static_cast<int>(FChartSeries.size()); }
    TDateSeries* ChartSeries(int Index) const { return FChartSeries.at(static_cast<size_t>(Index)); }
    bool ChartSeriesVisible(int Index) const;
    int VisibleSeriesCount() const;

    void SetupNavigation();
    void AfterNextDay();
    void AfterPreviousDay();
    void DatePanelWindowProc();
    void PnFileDblClick();
    void AcCalendarExecute();
    TNavDayFiles* Navigator() const { return FNavigator.get(); }

    // True while the view writes the edit boxes and track bars itself.
    bool Updating = false;

    QChartView* ChZivData = nullptr;
    QChart* ChZivChart = nullptr;
    QTabWidget* PgCtrl = nullptr;
    QWidget* TsGraph = nullptr;
    QWidget* TsData = nullptr;
    QTreeWidget* LvData = nullptr;
    QFrame* PnTotals = nullptr;
    QLabel* LabTotal = nullptr;
    QLabel* PnTotal = nullptr;
    QLabel* LabSales = nullptr;
    QLineEdit* EdSales = nullptr;
    QLabel* LabTickets = nullptr;
    QLineEdit* EdTickets = nullptr;
    QLabel* LabArticles = nullptr;
    QLineEdit* EdArticles = nullptr;
    QLabel* LabAvSales = nullptr;
    QLabel* PnAvSales = nullptr;
    QLabel* LabAvArticles = nullptr;
    QLabel* PnAvArticles = nullptr;
    QLabel* LabTx = nullptr;
    QLabel* PnTx = nullptr;
    QPushButton* BtnSaveData = nullptr;
    QSlider* TbStart = nullptr;
    QSlider* TbStop = nullptr;
    QLabel* LabT1Val = nullptr;
    QLabel* LabT2Val = nullptr;
    QPushButton* BtnStartMinus = nullptr;
    QPushButton* BtnStartPlus = nullptr;
    QPushButton* BtnStopMinus = nullptr;
    QPushButton* BtnStopPlus = nullptr;
    QToolButton* BtnSaveFilter = nullptr;
    QAction* AcFltSave = nullptr;
    QFrame* PnCtrl = nullptr;
    QLabel* LabSeries = nullptr;
    QListWidget* ClbSeries = nullptr;
    QPushButton* BtnSerUp = nullptr;
    QPushButton* BtnSerDown = nullptr;
    QAction* AcVisitors = nullptr;
    QToolButton* TbnVisitors = nullptr;
    QToolButton* TbnWindows = nullptr;
    QAction* MniViewVisitors = nullptr;
    QAction* MniViewWindows = nullptr;
    QAction* AcPrint = nullptr;
    QAction* AcPrintSilent = nullptr;
    QAction* AcCalendar = nullptr;
    QToolButton* TbnNavPrev = nullptr;
    QToolButton* TbnNavNext = nullptr;
    TDatePanel* PnFile = nullptr;
    QLabel* LabNavDate = nullptr;
    QLabel* LabNavDay = nullptr;

protected:
    // The period dialog of the reports in day mode: the chosen date, or 0 when cancelled.
    virtual TDateTime RunDayDateDialog(TDateTime Initial);

    // The first size and place: 900 x 600 where the screen's free area has room, never
    // beyond it (a small screen, large fonts), centred in it.
    void FitToScreen();

private:
    void BuildDayView();
    void DropLostSeries();
    void ShowChartSlot(int Index);
    void SetChartSeriesVisible(int Index, bool Visible);
    std::unique_ptr<TNavDayFiles> FNavigator;
    std::vector<TDateSeries*> FChartSeries;
    std::vector<QLineSeries*> FChartLines;
    QMetaObject::Connection FPanelHook;
    bool FDayViewBuilt = false;

    // ---- Acquisition, export dispatch and relays ----
public:
    // The scheduler's entry: executes AcZiv with its Tag (the action's data) set to Tag, and
    // sets the Tag back to 0 afterwards, also after an exception. A disabled AcZiv does nothing.
    void ExecuteAcZiv(int Tag);
    // Runs every enabled writer on the export copy and the new files, then the alarm processing.
    void ExportOutputs(bool PowerBreakdown);
    // Says the failures met at the end of an export run as a dispatch says its writers'
    // failures: in the log, and to the user at the end of a read started by hand.
    void LogExportRunFailures(const std::vector<TRunFailure>& Failures);
    // Keeps the end-of-dispatch lines for the dialog of a read started by hand.
    void NoteDispatchMissed(const std::string& Missed);
    // Relays the staged VCS lines not relayed before into TargetFile; a failure is logged and
    // leaves the staged lines for the next relay.
    void RelayVcsOutput(const std::string& StagingFile, const std::string& IndexFile, const std::string& TargetFile);
    // Exports the CYLANDE staging index of StagingFolder into TargetFile; a failure is logged
    // and leaves the index for the next relay.
    void ExportCylandeIndex(const std::string& StagingFolder, const std::string& TargetFile);
    void DeployCegidPgiStub(const std::string& Folder);
    void DeployDownloaderStub(const std::string& Folder, const std::string& FileName);
    // "[" DbHost ": " last folder of DbDatabase "/" DbShopname "]".
    std::string DatabaseLabel() const;
    // Delivered files taken by the current (or last) folder scan.
    int DeliveredFileCount() const { return FDeliveredCount; }

protected:
    void RunBoxAcquisition();
    void RunDatabaseAcquisition();
    void RunFolderAcquisition();
    // Rescans the data folder, reloads the latest days and updates the view.
    void RefreshAfterAcquisition();
    // An acquisition's failure: logged; shown as well when the user started it.
    void AcquisitionFailed(const std::string& Message);
    // In-process read-out; NewFiles receives the day files written, in order.
    void RunInternalDownload(bool WithCurrentHour, std::vector<std::string>& NewFiles);
    // Read-out by the outside download program; NewFile receives the latest day file.
    void RunExternalDownloader(std::string& NewFile);
    // The folder scan's handler for one new or changed day file.
    bool ProcessDeliveredFile(const std::string& FileName, const std::string& Param, bool& Continue);
    // Reads one delivered day file (Path: FileName where it lies here) into the buffer under
    // its own configuration and runs the dispatch on it.
    void TakeDeliveredFile(const std::string& FileName, const std::string& Path);
    // Shows the read-out dialog until it ends (modally, or inside the window when minimised).
    virtual void ShowDownloadDialog(class TZivDownloadDlg& Dialog);

    // Operations of other areas that the acquisition and the dispatch call.
    // The day file with the latest date in FolderZiv, or empty.
    virtual std::string LatestDayFileName() const;

private:
    int FDeliveredCount = 0;

    // ---- Forwarding of edits, and the days the outgoing day files are still owed ----
protected:
    // One forward under way: who asked, whether a tool of the cash-register product ran,
    // and what failed so far.
    struct TForwardRun {
        bool ByUser = false;
        bool ToolRan = false;
        std::vector<std::string> Failures;
    };
    // A step of the forward failed: noted, and logged at once when the user did not ask.
    void ForwardFailed(TForwardRun& Run, const std::exception& E);
    // The pending edits of the filter store, the cash-register store or both, saved in the
    // store and sent with what is still owed to each outgoing folder.
    void ForwardEdits(TForwardRun& Run, bool Filters, bool CashRegister);
    // The end of a forward: what is still owed is kept in its file, the tools' update step
    // runs once any tool ran, and the failures are said: raised for the user who asked,
    // else put on the status line.
    void EndForward(TForwardRun& Run);

private:
    // The days this run holds to send: taken from the owed-days file (or, where this run may
    // not rewrite that file, kept only here), each with the folders that still owe it. Empty
    // between forwards once given back to the file.
    TOwedDays FOwed;
    // This run has days marked as taken in the file that it has not given back yet.
    bool FOwedTaken = false;
    // The file held days of each kind that no run had taken, when this run last read it.
    struct {
        bool Filters = false;
        bool CashRegister = false;
    } FOwedInFile;
    // The passed-over lines of the file already named in the log.
    std::set<std::string> FOwedLinesNamed;
    // Why this run may not rewrite that file, or empty: it could not be read at start, or the
    // days read from it could not have been recorded as sent. It is then never replaced in this
    // run (the days it holds are not this run's to drop), and no save of this run records a
    // day that would be owed there.
    std::string FOwedRefused;
    // What is owed as last said to be kept only in memory (said once per change).
    std::string FOwedSaid;
    // The failures of the last forward, for what the close says of days it could not send.
    std::vector<std::string> FLastForwardFailures;
    // The failure a forward last put on the status line, cleared by the next one that works.
    std::string FForwardStatus;
    // The figures the user typed of each cash-register day not recorded yet (TCrFigures):
    // only those go over what the store holds.
    std::map<TDateTime, unsigned> FCrTyped;
    // The days of hours the user recorded that no save has recorded yet: they get no default
    // hours from a forward the user did not ask for.
    std::set<TDateTime> FFifRecorded;
    unsigned TypedFigures(TDateTime Date) const;
    // What the user changed each day from, until a save records it: of each cash-register
    // figure typed, what its box showed (or the store held, for the hour) when the first key
    // came (Known: the figures that had a value then); of the hours moved, the day's hours
    // then (none: the day had none of its own). A save names in the log the other program's
    // values that it puts what was typed over: those the file holds then that differ from these.
    struct TCrTypedFrom {
        TCrRecord From;
        unsigned Known = 0;
        unsigned Noted = 0; // the figures whose first key came
    };
    std::map<TDateTime, TCrTypedFrom> FCrTypedFrom;
    std::map<TDateTime, std::optional<TFifRecord>> FFifMovedFrom;
    // The figures the view last wrote into the boxes, and of which day (Known: the boxes that
    // showed a figure).
    TCrTypedFrom FCrShown;
    TDateTime FCrShownDay = 0;
    // Names in the log the other program's values a save put what was typed over.
    void NameReplacedFigures(const TCrLocalFile& AsRead, const TCrLocalFile& AsWritten);
    void NameReplacedHours(const TFifLocalFile& AsRead, const TFifLocalFile& AsWritten);
    std::string OwedFileName() const;
    TOwedRules OwedRules() const;
    // Names in the log the lines of the file not taken that it has not named yet.
    void NamePassedOverOwedLines(const std::vector<TPassedOverLine>& Passed);
    // What becomes of the days that runs of this machine took and that ended before they
    // recorded them sent (ResolveEndedRuns).
    struct TEndedRuns {
        bool Changed = false;          // such days were found: the file is to be written
        std::vector<std::string> Log;  // what became of them
        std::string Notice;            // the days whose folders cannot tell whether they got them
    };
    // The days of runs of this machine that ended holding them become owed again to the folders
    // that did not get them: a folder being written at the end tells by its day file; a day
    // owed before its save is owed only where the store holds it. What no folder can tell is
    // left out and named. A day owed before its save stays as it is while its store cannot be
    // read: whether the save happened cannot be told then.
    TEndedRuns ResolveEndedRuns(TOwedDays& Days);
    // Why a store could not be read to judge such days, as last said in the log (said once).
    std::string FEndedStoreUnreadSaid;
    // The days that runs of other machines took, as a notice: the machine, when, the days.
    std::string OtherMachinesDays(const TOwedDays& Days) const;
    // Reads the file under its lock, lets Change change its days and writes it back; raises
    // when it cannot. The days of a run that ended are resolved first (ResolveEndedRuns).
    void ChangeOwedFile(const std::function<void(TOwedDays&)>& Change);
    // ChangeOwedFile for a forward of this run (Own: days of its own among them), unless
    // this run may not rewrite the file (false then: a save of the days is not to go on), or
    // there is neither a file nor a day to take.
    bool TakeFromOwedFile(bool Own, const std::function<void(TOwedDays&)>& Take);
    // When this run took the days it holds, as the file says it.
    std::string FOwedTakenAt;
    std::string OwedTakenAt();
    // At start: whether this run may send the file's days (it can rewrite the file), and the
    // days of runs that died with them taken, named and dropped.
    void RestoreOwedDays();
    // Days owed: the store is marked changed, so that the next forward sends them.
    void MarkOwedFilterDays();
    void MarkOwedCashRegisterDays();
    // Gives back to the file what this run took and could not send; raises when it cannot.
    void KeepOwedDays();
    // At the close, after its forward: days still owed that the file does not keep, and days
    // typed or recorded that no save could record, are lost. They are named with why: shown
    // when the user asked for the close, else in the log.
    void SayOwedDaysLostAtClose();
    // Another program changed a local store: it is read again, and what the user typed and has
    // not handed over yet is put back over it, still to be handed over when the user leaves the
    // day or the program; the other program's values it replaces are named in the log.
    void LocalCashRegisterChanged();
    void LocalFiltersChanged();
    // The view written again after such a reload, but for the box the user is typing in.
    void RefreshKeepingTyping();
    // Refresh, leaving the box the user is typing in (the window's focus, changed by the user
    // since the view wrote it) as it stands while the day it was typed for is shown.
    void KeepingTyping(const std::function<void()>& Refresh);
    // The edit box that a refresh leaves as it stands, or none, and the day it was typed for.
    QWidget* FTypingBox = nullptr;
    TDateTime FTypingDay = 0;
    // The box a refresh left as it stood without the user having typed in it, and its day:
    // once the user leaves it untyped, it shows the day's figure as the store has it now.
    QPointer<QLineEdit> FStaleBox;
    TDateTime FStaleDay = 0;
    void LeftStaleBox();
    // An acquisition is running: another one asked for meanwhile does not start.
    bool FAcquiring = false;
    // Another program asked for an acquisition while one ran: it runs once that one ends,
    // since what the asker wants read may have come after the running one read the box.
    bool FDownloadAsked = false;
    void AnswerDownloadAskedMeanwhile();
    // The cash-register batch is waited for: a second one asked for meanwhile does not start.
    bool FCrBatchRunning = false;

    // ---- Parameters dialog, its access code and the store settings ----
public:
    // The box configuration editor whose page the parameters dialog borrows; without one
    // given, the window makes its own on first use.
    void SetConfigTab(TZivConfigTab* Tab) { FConfigTab = Tab; }
    TZivConfigTab* ConfigTab();
    // Shop name and default opening hours only, without the access code.
    void AcStoreExecute();
    // The codes that open the parameters: the values "AccessCodeShort" and "AccessCodeLong"
    // of the settings key, "KELM" and "TARNWELL" where they are missing.
    std::vector<std::string> AccessCodes() const;

protected:
    // Shows the prompt, the parameters dialog and the dialogs they open, modally.
    virtual int ExecOptionsModal(QDialog& Dialog);
    virtual void ShowOptionsMessage(TOptionsMsg Kind, const std::string& Text);
    // The database selection dialog (shop name normalised); false when cancelled or missing.
    virtual bool SelectDatabase(TDbSelection& Values);
    // The alarm mail's secure send; false with an empty error text while no mail library is
    // bound.
    virtual bool SendSecureMail(const TSecureMailRequest& Request, std::string& ErrorText);

private:
    void PrepareOptionsDialog(TOptionsDlg& Dlg);
    // After a new data folder or a read-out: the folder is read again and a day shown.
    void RebuildDayView();
    bool ApplyOptions(TOptionsDlg& Dlg);
    void PlaceDownloaderStub(bool On, const std::string& Folder, const std::string& Name);
    TZivConfigTab* FConfigTab = nullptr;
    bool FOptionsOpen = false;
    // The parameters or store dialog while it exists.
    QPointer<QWidget> FOptionsDialog;

protected:
    // The parent of a dialog or message box the window opens now: the parameters dialog
    // while it exists, else the modal dialog on screen, else the window.
    QWidget* DialogParent();

private:

    // ---- Printed report, cash-register import and the editing of a day's figures and hours ----
    // The edit boxes, hour bars, their buttons, AcPrint/AcPrintSilent and AcFltSave belong to
    // the day view; this area connects its handlers to them.
public:
    // Prints the shown day's report; Prompt shows the printer set-up first. Raises "Target
    // printer not specified." without a printer.
    void PrintReport(bool Prompt);
    // A printer is installed and chosen, or the report goes to a PDF file.
    bool PrinterAvailable();
    // The printer of the reports; prints into the PDF file named by $ZIV_PRINT_PDF when set.
    QPrinter& ReportPrinter();
    // Enables the print actions while a day is shown.
    void UpdatePrintActions();

    void AcCRLoadExecute();
    void CrDataChange();
    void CrDataKeyUp(QWidget* Sender, int Key);
    void TbRangeChange();
    void BtnPlusMinusClick(QWidget* Sender);
    void AcFltSaveExecute();
    void AcSaveDataExecute();

    QAction* AcCRLoad = nullptr;
    QAction* AcSaveData = nullptr;

protected:
    // The printer set-up dialog; false when the user cancels it.
    virtual bool ReportPrinterSetup(QPrinter& Printer);
    // Runs the import dialog modally.
    virtual void ExecCrImportDialog(TCRImportDlg& Dlg);
    // The chart's bottom axis shows Start to Stop (times of day).
    virtual void SetChartTimeRange(TDateTime Start, TDateTime Stop);

private:
    void BuildReportComponents();
    void ConnectCrEditControls();
    // Freed where QPrinter is known.
    struct TPrinterDeleter {
        void operator()(QPrinter* Printer) const;
    };
    std::unique_ptr<QPrinter, TPrinterDeleter> FReportPrinter;
};

// The window the exception procedure and the application's exception event report to.
TZEPHMainScreen* ExceptionWindow();
