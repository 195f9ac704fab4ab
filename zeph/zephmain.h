// The main window of the reporting program: its start-up steps in their fixed order, its
// closing and destruction, the exception hooks, the tray icon and tray mode, and the window
// procedure that receives the suite's registered messages, the tray's events and the
// minimise and close commands of the caption.
//
// The day view, navigation, timer and schedules, acquisition, alarms, outside programs and
// the parameters dialog plug in through the virtual hooks below, which do nothing here.
#pragma once

#include "crlocal.h"
#include "options.h"
#include "fiflocal.h"
#include "verinfo.h"
#include "zephsettings.h"
#include "zivbuffers.h"
#include "zivfile.h"

#include <QMainWindow>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QDialog;
class QLabel;
class QMenu;
class QProgressBar;
class QStatusBar;
class QSystemTrayIcon;
class QTimer;
class TSuiteMessageReceiver;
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
    explicit TZEPHMainScreen(std::vector<std::string> Args, QWidget* Parent = nullptr);
    ~TZEPHMainScreen() override;

    void FormCreate();
    void FormCloseQuery(bool& CanClose);
    void FormClose(TCloseAction& Action);
    void FormDestroy();
    // Shows the window as the start-up left it: not at all when it went to the tray,
    // minimised without activation, or normally.
    void ShowAtStart();

    // Application exception event: logged to the application log, not shown.
    void AppException(const std::exception& E);
    void AppException(const std::string& Message);

    void ApplyTrayMode();
    void AddTrayIcon();
    void RemoveTrayIcon();
    void WndProc(TMessage& Message);

    void AcExitExecute();
    void AcTrayRestoreExecute();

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
    QLabel* StatusPanel1 = nullptr;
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
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;

    void ShowErrorDialog(const std::string& Text) override;

    // Puts the icon in the shell's tray; false when the shell refuses it (no tray at all
    // here, for instance). Removing an icon that is not there does nothing.
    virtual bool ShellAddTrayIcon(const TNotifyIconData& Data);
    virtual void ShellDeleteTrayIcon();
    // Pops the tray menu up at the cursor.
    virtual void PopupTrayMenu();

    // ---- Hooks of the views and functions built elsewhere; here they do nothing ----
    virtual void ApplyCaptions() {}
    virtual void HookFilePanel() {}
    virtual void UnhookFilePanel() {}
    virtual void SetupChart() {}
    virtual void ZivFileClear() {}
    virtual void ZivFileChange() {}
    virtual void ZivFileLoaded() {}
    virtual TStartupDetection DetectConcentrator() { return {}; }
    virtual void ReportNoResponse() {}
    virtual void ReportPowerBreakdown() {}
    virtual void ReportChannelAlarms(const std::string& Text) {}
    virtual void CreateNavigator() {}
    virtual void FreeNavigator() {}
    // The date the day navigator shows; today without a navigator.
    virtual TDateTime NavigatorDate() const;
    // The day file shown now; none without a navigator.
    virtual std::string CurrentDayFileName() const { return {}; }
    virtual void UpdateView() {}
    virtual void RefreshView() {}
    virtual bool DownloaderAvailable() { return false; }
    virtual void FindOutsideProgramFolders() {}
    virtual void LoadLastDay() {}
    virtual void StartScheduler() {}
    virtual void RelayOutputs() {}
    virtual void ForwardNewData(const std::string& FileName, bool Automatic) {}
    virtual bool ParametersDialogOpen() const;
    virtual void AcZivExecute() {}
    virtual void AcOptionsExecute();
    virtual void AcOpenExecute() {}
    virtual void AcWindowsExecute() {}
    virtual void AcCrBatchExecute() {}
    virtual void AcCtrSendExecute() {}
    virtual void TmrMainTimer() {}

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
    bool FInTrayChange = false;
    bool FHooked = false;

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
    virtual bool SelectDatabase(TDbSelection& Values) { return false; }
    // The alarm mail's secure send; false with an empty error text while no mail library is
    // bound.
    virtual bool SendSecureMail(const TSecureMailRequest& Request, std::string& ErrorText) { return false; }
    // Points the day navigation at a data folder with its file-name form.
    virtual void NavigatorSetFolder(const std::string& Folder, bool FileY4) {}

private:
    void PrepareOptionsDialog(TOptionsDlg& Dlg);
    bool ApplyOptions(TOptionsDlg& Dlg);
    void PlaceDownloaderStub(bool On, const std::string& Folder, const std::string& Name);
    TZivConfigTab* FConfigTab = nullptr;
    bool FOptionsOpen = false;
};

// The window the exception procedure and the application's exception event report to.
TZEPHMainScreen* ExceptionWindow();
