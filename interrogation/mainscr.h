// The one window of the box interrogation program: the option pages, the hosted box
// configuration page, the exchange log, the table and graph of the counts, the buttons and
// the status bar; the start state from the command line, the two window sizes and the
// automatic mode that reads once and closes. The read itself is TVelkorReader's.
#pragma once

#include "countview.h"
#include "velkorcmd.h"
#include "velkorlog.h"
#include "velkoropts.h"
#include "velkorread.h"
#include "verinfo.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QLabel;
class QStatusBar;
class QTabWidget;
class QTimer;
class QToolButton;
class QTreeWidget;
class TZivConfigTab;
class QChart;
class QChartView;
class QLineSeries;
class QAreaSeries;

inline constexpr const char* SVelkorAutoShutdown = "Velkor works in automatic mode. %d sec to shutdown.";
inline constexpr const char* SVelkorTurnedManual = "Velkor turned to manual mode.";
inline constexpr const char* SVelkorCaption = "Velkor (ver %d.%d)";
inline constexpr const char* SVelkorAutoFailed = "Velkor automatic interrogation failed: ";

class TMainScreen : public QWidget, public IVelkorHost {
    Q_OBJECT
public:
    // Args: the command line without the program name. Runs FormCreate.
    explicit TMainScreen(std::vector<std::string> Args, QWidget* Parent = nullptr);
    ~TMainScreen() override;

    // ---- Start state (from the command line) ----
    std::string ProgramFolder; // ends in a separator
    bool AutomaticMode = true;
    bool CompactWindow = true;
    bool ForceNormalRead = false;
    std::string DataFolderOverride;
    std::string ShopNameOverride;
    std::string PortOverride;
    std::uint32_t HalvingMask = 0;
    // A port option that was refused: no read runs and nothing of it is stored.
    std::string PortError;
    // The settings file is there but could not be read: no read runs (it would save where
    // the settings did not say, with a box configuration they did not give) and the file is
    // not written at close.
    std::string SettingsError;

    // ---- Operations ----
    void ParseCommandLine(const std::vector<std::string>& Args);
    // Takes the editor (created after the window) whose page this window hosts.
    // The page's refusals of what is typed show on the status bar.
    void AttachConfigTab(TZivConfigTab* Tab);
    void LoadBoxConfig();
    // A file that cannot be read sets SettingsError, which the start reports.
    void LoadOptions(const std::string& FileName);
    void SaveOptions(const std::string& FileName);
    // At close: the settings this run changed (the options and the box configuration differing
    // from what it read at start) written into VELKOR.INI as it stands then, under its lock;
    // what another program or account wrote there meanwhile stays. A file missing then, or
    // holding no settings yet, is written whole, as at the first close.
    void SaveSettings();
    void ApplyWindowSize();
    void ApplyCaptions();
    void AppRestore();
    void WMConfigHeight(int Height);
    // Shows the window as the start wants it: minimised when compact.
    void ShowAtStart();
    TVelkorReadOutcome Interrogate(int Special);
    // A normal read, the shop's remainders held from their loading (again, as another run may
    // have changed them) to their saving. The errors that someone must see are given back
    // to be shown once the remainders are let go: a message box never keeps another run
    // waiting.
    TVelkorReadOutcome NormalRead(std::vector<std::string>& Errors);
    // After a read started by hand: a read or save that failed stays on the status bar, and
    // so does a later failure (Errors: the copy, the remainders) once its box is closed.
    void ShowReadFailure(TVelkorReadOutcome Outcome, const std::vector<std::string>& Errors = {});
    // The program's exit code: 0, or 1 when something failed while the run was unattended
    // (each reason is then in the debug log).
    int ExitCode() const { return ExitCode_; }

    void BtnBrowseClick();
    void BtnBrowse2ndCopyDirClick();
    void Cb2ndCopyClick();
    void BtnExitClick();
    void BtnStartClick();
    void BtnSpecialClick(int Special);
    void TmrStartTimer();
    void TmrStopTimer();

    // ---- Accessors of the read ----
    std::string DataFolder() const; // the override, else EdDir
    bool SecondCopy() const;
    std::string SecondCopyDir() const; // trimmed
    std::string ShopCode() const;      // the override, else EdShop
    bool ExtAsShop() const;
    bool AutostartChecked() const;
    std::string IniFileName() const;
    std::string RemaindersFileName() const;

    // An error someone must see: in the log and as a failure in the debug log, and in a
    // message box in manual mode (also once a key or a button has turned an automatic run
    // manual); an unattended run has nobody to answer a box.
    void ShowError(const std::string& Text);
    // True while an automatic run goes on without anyone: no key or button has turned it
    // manual.
    bool Unattended() const;
    // Replaces the message box (tests).
    std::function<void(const std::string&)> ErrorBox;
    // Called when the automatic read begins, before it does anything.
    std::function<void()> OnAutomaticRead;

    // ---- IVelkorHost ----
    void AddLog(int Kind, const std::string& Text) override;
    void ClearLog() override;
    void SetStatus(const std::string& Text) override;
    // A character given to an edit that Windows-1252 lacks, refused: said on the status bar.
    void SayRefused(const QString& Why);
    // One debug-log line per failure, named the same way whatever failed: "Velkor automatic
    // interrogation failed: " and the reason while unattended (the run then exits with 1),
    // else the reason alone, which the window shows too. A line the debug log cannot take
    // goes to the standard error, followed by why the log could not be written.
    void ReportFailure(const std::string& Reason) override;
    void ProcessMessages() override;
    void BeginRead(const std::string& DeviceType) override;
    void EnableLog(bool Enabled) override;
    void ShowCounts(const std::string& DeviceType) override;
    void ShowCountingPage() override;
    void EndRead() override;

    std::string StatusText() const;
    const TVelkorLog& Log() const { return Log_; }
    const TCountView& CountView() const { return View_; }
    TVelkorReader& Reader() { return Reader_; }
    bool ManualSwitched() const { return ManualSwitched_; }

    // ---- Components ----
    TZivConfigTab* ConfigTab = nullptr;
    QTabWidget* PgcMain = nullptr;
    QWidget* TsTarget = nullptr;
    QWidget* TsLog = nullptr;
    QWidget* TsData = nullptr;
    QWidget* TsGraph = nullptr;
    QGroupBox* GbOutput = nullptr;
    QGroupBox* GbMode = nullptr;
    QGroupBox* GbSpecial = nullptr;
    QLineEdit* EdDir = nullptr;
    QToolButton* BtnBrowse = nullptr;
    QCheckBox* Cb2ndCopy = nullptr;
    QLineEdit* Ed2ndCopyDir = nullptr;
    QToolButton* BtnBrowse2ndCopyDir = nullptr;
    QCheckBox* CbExtAsShop = nullptr;
    QLineEdit* EdShop = nullptr;
    QCheckBox* CbAutostart = nullptr;
    QPushButton* BtnAllHours = nullptr;
    QPushButton* BtnCurrentHour = nullptr;
    QPushButton* BtnClearCounters = nullptr;
    QListWidget* LvLog = nullptr;
    QTreeWidget* LvData = nullptr;
    QChartView* ChZivData = nullptr;
    QProgressBar* AniInterrog = nullptr;
    QPushButton* BtnStart = nullptr;
    QPushButton* BtnExit = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusLabel = nullptr;
    QTimer* TmrStart = nullptr;
    QTimer* TmrStop = nullptr;

protected:
    bool event(QEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    // Fits the compact window to its status once its parts have their real widths.
    void showEvent(QShowEvent* Event) override;
    // The full window's status wraps at the window's width.
    void resizeEvent(QResizeEvent* Event) override;
    // The application's message hook (AppMessage).
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void FormCreate(std::vector<std::string> Args);
    void FormDestroy();
    bool FormCloseQuery();
    void CreateComponents();
    void CreateGraph();
    void DrawGraph();
    // The time axis for the counts shown and the graph's present width.
    void ApplyTimeAxis();
    // How many time labels the graph's width holds readably.
    int GraphLabelRoom() const;
    void RebuildLogList();
    // The status shown whole: the status bar's height for it, and the compact window's.
    void FitStatus();
    void SetOptions(const TVelkorOptions& Options);
    TVelkorOptions GetOptions() const;
    // Says a failure of the start (a refused port, settings that cannot be read).
    void ReportStartFailure(const std::string& Text);
    // Why no read may run, shown on the status bar; empty when reads may run.
    const std::string& ReadRefusal() const;

    static constexpr int CompactWidth = 267;
    static constexpr int CompactHeight = 90;

    TVelkorLog Log_;
    // The status as set; the label may show it with break points added (FitStatus).
    std::string Status_;
    // The status as shown: Status_ in Unicode, or a refused character's text, which names a
    // character the suite's text cannot hold.
    QString ShownStatus_;
    TCountView View_;
    TVelkorReader Reader_;
    std::unique_ptr<TVersionInfo> Version_;
    int StartHeight_ = 0;
    int HeightAroundPages_ = 0;
    int Countdown_ = 0;
    int ExitCode_ = 0;
    bool ManualSwitched_ = false;
    bool Closing_ = false;
    // A normal read waits for another run of the shop to finish with its remainders.
    bool Waiting_ = false;
    // The settings as this run read them at start: what it changed is told from them.
    TVelkorOptions ReadOptions_;
    std::unique_ptr<TZivConfig> ReadConfig_;
    QChart* Chart_ = nullptr;
    QLineSeries* EntriesLine_ = nullptr;
    QLineSeries* ExitsLine_ = nullptr;
    QAreaSeries* EntriesArea_ = nullptr;
    QAreaSeries* ExitsArea_ = nullptr;
};
