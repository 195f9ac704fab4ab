// The parameters dialog of the reporting program: the form in which the shop's
// staff edits the settings. It keeps no settings of its own: the main window
// writes the settings into its controls, shows it and, on OK, reads them back.
// The dialog owns the layout, the conversion between each stored value and its
// control, the rules between controls, and the actions that work at once while
// it is open (database selection and download, maintenance read-outs of the
// box, the test mail).
#pragma once

#include "datetime.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class TZEPHSettings;
class TZivConfigTab;

inline constexpr const char* SOptionsCaption = "ZEPH parameters";
inline constexpr const char* SDosPortInvalid = "DOS port must be valid hexadecimal number (port address)";
inline constexpr const char* SDirCreationError = "Directory creation error for %s. Code %d: %s";
inline constexpr const char* SDataWrittenTo = "Data are written to ";
inline constexpr const char* SSelectDatabaseTitle = "Select database to attach Orvelles to.";
inline constexpr const char* SToviHint = "A possibility to update TOVI database after each device interrogation";
inline constexpr const char* SToviLocatedAt = "TOVI is located at ";
inline constexpr const char* SAlarmTestSubject = "Alarm Test Message";
inline constexpr const char* SMailSentTo = "E-mail: was sent to ";
inline constexpr const char* SMailSentOk = " successfully.";
inline constexpr const char* SMailFailedTo = "E-mail: failed to send to ";
inline constexpr const char* SOutputLsilDir = "C:\\FFDATA\\";
inline constexpr const char* SOutputCylandeFile = "COMPTAGE.TXT";

// ZivWinMode as the dialog always returns it, also the low part of the read-out
// flags.
constexpr int ZivWinModeFixed = 7;
constexpr std::uint32_t ReadOutAllHours = 16;
constexpr std::uint32_t ReadOutCurrentHour = 32;
constexpr std::uint32_t ReadOutZero = 64;

enum class TOptionsMsg { Error, Information };

// The central-database values the selection dialog edits.
struct TDbSelection {
    std::string Host;
    std::string Database;
    std::string UserName;
    std::string Password;
    std::string ShopName;
};

// The mail library's server parameters, filled when the default mail system is
// not used.
struct TSecureMailServer {
    std::string Pop3Host; // at most 127 characters
    int Pop3Port = 0;
    std::string SmtpHost; // at most 127 characters
    int SmtpPort = 0;
    std::string User; // at most 63 characters
    std::string Password; // at most 63 characters
};

// One call of the mail library's secure send.
struct TSecureMailRequest {
    std::string Recipients;
    std::string Subject;
    std::string Body;
    bool HasServer = false;
    TSecureMailServer Server;
    int ProxyType = 0;
    int ProxyPort = 0;
    std::string ProxyAddr;
    std::string Extra; // always empty here
};

class TOptionsDlg : public QDialog {
    Q_OBJECT
public:
    explicit TOptionsDlg(QWidget* Owner = nullptr);
    ~TOptionsDlg() override;

    // ---- What the owner sets before showing ----

    // The box configuration editor whose page is docked while the dialog is
    // shown.
    TZivConfigTab* ConfigTab = nullptr;
    // "major.minor.release" of the program, for the test mail.
    std::string VersionText;
    // Runs a child dialog modally and returns its result (QDialog::exec by
    // default).
    std::function<int(QDialog&)> ExecDialog;
    // Message boxes with an OK button (Qt message boxes by default).
    std::function<void(TOptionsMsg Kind, const std::string& Text)> MessageBox;
    // The database selection dialog: shows the values, true with them edited on
    // OK (the shop name already normalised). Unset: the button does nothing.
    std::function<bool(TDbSelection& Values)> SelectDatabase;
    // The mail library's secure send: true when sent, else ErrorText (empty when
    // the library could not be loaded). Unset: not sent.
    std::function<bool(const TSecureMailRequest& Request, std::string& ErrorText)> SendSecureMail;
    // The batch-file picker: true with FileName replaced by the chosen file.
    std::function<bool(std::string& FileName)> OpenBatchFile;
    // An error that escapes a button handler (logged as the program's exception
    // by default).
    std::function<void(const std::exception& E)> OnException;

    // ---- Values without a control ----
    std::string DbHost, DbDatabase, DbShopname, DbUsername, DbPassword;
    bool ReadOutDone = false;

    // ---- Settings in and out ----

    // Every setting into its control, in the main window's order; then the
    // folders of the cash-register product and of the centralisation program, and
    // AutoUpdateTOVI last.
    void WriteSettings(const TZEPHSettings& S, const std::string& ToviLocation, const std::string& KadrixLocation);
    // Every setting out of its control.
    void ReadSettings(TZEPHSettings& S) const;
    // The shop name and default opening hours only (the store page).
    void WriteStoreSettings(const TZEPHSettings& S);
    void ReadStoreSettings(TZEPHSettings& S) const;
    // The shop code as the read operation gives it: trimmed, "001" when empty.
    std::string ReadZivShopId() const;
    // The weekday coefficients as read (1.0 for an unreadable one), Monday first.
    std::array<double, 7> ReadCorrCoeffs() const;

    void SetToviLocation(const std::string& Location);
    void SetKadrixLocation(const std::string& Location);
    std::string GetDatabaseText() const;
    int InitialHeight() const { return FInitialHeight; }

    // ---- Rules ----
    void UpdateModePages();
    void RbZivModeClick();
    void CbItrOnHourClick();
    void RbCrClick();
    void CbSynchClick();
    void CbCentralClick();
    void CbDosZivClick();
    void CbDosIrqClick();
    void EdDosPortChange();
    void ShowOutputPanel();
    void CbOutputClick();
    void RbCegidPgiClick();
    void CbUseStaffRemClick(QCheckBox* Sender);
    void UpdateCorrectionControls();
    void EdCorrChange(int Day);
    void EditStaffChange(int Day);
    void CbAlarmUse4Click();
    void CbAlarmMailClick();
    void CbAlarmMailDefaultClick();
    void CbMaskPswClick();
    void RbConnProxyClick();
    void FormShow();

    // ---- Buttons ----
    void BtnBrowseZIVFolderClick();
    void BtnBrowse2ndCopyDirClick();
    void BtnBrowseBatchClick();
    void BrowseOutputDir(QLineEdit* Edit);
    void BtnDatabaseParamsClick();
    void BtnDownloadClick();
    void BtnInterrogClick(std::uint32_t Flag);
    void RunMaintenanceReadOut(std::uint32_t Flags);
    void BtnAlarmMailTestClick();
    // The maintenance folder for a data folder text: up to its last backslash +
    // "Maintenance".
    static std::string MaintenanceFolder(const std::string& DataFolder);

    // ---- Components ----
    QTabWidget* PageCtrl = nullptr;
    QWidget* TsGeneral = nullptr;
    QWidget* TsTech = nullptr;
    QWidget* TsAdvanced = nullptr;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnCancel = nullptr;
    // Says why something typed or pasted into an edit was not taken (a character the
    // settings' Windows-1252 text lacks); empty otherwise.
    QLabel* LabRefused = nullptr;

    // Manager
    QLineEdit* EdShopName = nullptr;
    QGroupBox* GbStartStop = nullptr;
    QSpinBox* SeHStart = nullptr;
    QSpinBox* SeMStart = nullptr;
    QSpinBox* SeHStop = nullptr;
    QSpinBox* SeMStop = nullptr;
    QLabel* LabStartStop = nullptr;

    // Technical
    QGroupBox* GbDataMode = nullptr;
    QRadioButton* RbInterrog = nullptr;
    QRadioButton* RbFiles = nullptr;
    QRadioButton* RbDatabase = nullptr;
    QPushButton* BtnDownload = nullptr;
    QPushButton* BtnDatabaseParams = nullptr;
    QLineEdit* EdZivFolderDef = nullptr;
    QPushButton* BtnBrowseZIVFolder = nullptr;
    QWidget* PnTech = nullptr;
    QCheckBox* Cb2ndCopy = nullptr;
    QLineEdit* Ed2ndCopyDir = nullptr;
    QPushButton* BtnBrowse2ndCopyDir = nullptr;
    QTabWidget* PgcSpecial = nullptr;
    QCheckBox* CbItrOnHour = nullptr;
    QComboBox* CbItrFreq = nullptr;
    QCheckBox* CbRunMinimized = nullptr;
    QCheckBox* CbMaskPwd = nullptr;
    QCheckBox* CbTrayIcon = nullptr;
    QCheckBox* CbUpdateToviDb = nullptr;
    QCheckBox* CbOneDay = nullptr;
    QCheckBox* CbLoadLast = nullptr;
    QGroupBox* RgFnameFormat = nullptr;
    QRadioButton* RbFnameY2 = nullptr;
    QRadioButton* RbFnameY4 = nullptr;

    // Advanced
    QCheckBox* CbItrAtStartup = nullptr;
    QCheckBox* CbConClose = nullptr;
    QLineEdit* EdShopId = nullptr;
    QPushButton* BtnAllH = nullptr;
    QPushButton* BtnCurrH = nullptr;
    QPushButton* BtnZero = nullptr;
    QCheckBox* CbDosZiv = nullptr;
    QLabel* LabDosPort = nullptr;
    QLineEdit* EdDosPort = nullptr;
    QCheckBox* CbDosIrq = nullptr;
    QSpinBox* SeDosIrq = nullptr;

    // Cash register, validation, centralisation
    QWidget* TsCR = nullptr;
    QRadioButton* RbCrInternal = nullptr;
    QRadioButton* RbCrLocal = nullptr;
    QRadioButton* RbCrBatch = nullptr;
    QLineEdit* EdCrBatch = nullptr;
    QPushButton* BtnBrowseBatch = nullptr;
    QComboBox* CbSynch = nullptr;
    QSpinBox* SeCrH = nullptr;
    QLabel* LabCrH = nullptr;
    QSpinBox* SeCrM = nullptr;
    QLabel* LabCrM = nullptr;
    QWidget* TsValidation = nullptr;
    QLineEdit* EdLimitSales = nullptr;
    QLineEdit* EdLimitTickets = nullptr;
    QLineEdit* EdLimitArticles = nullptr;
    QWidget* TsCentral = nullptr;
    QLabel* LabNoKadrix = nullptr;
    QWidget* PnCs = nullptr;
    QComboBox* CbCentral = nullptr;
    QSpinBox* SeCsH = nullptr;
    QLabel* LabCsH = nullptr;
    QSpinBox* SeCsM = nullptr;
    QLabel* LabCsM = nullptr;
    QCheckBox* CbSendInternalCr = nullptr;

    // Additional output
    QWidget* TsMoreOutput = nullptr;
    QListWidget* CbOutput = nullptr;
    QStackedWidget* PnOutputs = nullptr;
    QCheckBox* CbOutputRestrict = nullptr;
    QWidget* PnOutAce = nullptr;
    QWidget* PnOutAdvantage = nullptr;
    QWidget* PnOutAlveon = nullptr;
    QWidget* PnOutAubade = nullptr;
    QWidget* PnOutCegidPgi = nullptr;
    QWidget* PnOutCylande = nullptr;
    QWidget* PnOutDetay = nullptr;
    QWidget* PnOutDotsoft = nullptr;
    QWidget* PnOutEasysoft = nullptr;
    QWidget* PnOutGenerix = nullptr;
    QWidget* PnOutReymark = nullptr;
    QWidget* PnOutIpsoft = nullptr;
    QWidget* PnOutLsil = nullptr;
    QWidget* PnOutVcs = nullptr;
    QWidget* PnOutWinParf = nullptr;
    QWidget* PnOutUndef = nullptr;
    QWidget* PnOutCegid = nullptr;
    QWidget* PnOutBrickstream = nullptr;
    QLineEdit* EdDirAce = nullptr;
    QLineEdit* EdDirAlveon = nullptr;
    QLineEdit* EdDirCegidPgi = nullptr;
    QLineEdit* EdShopIDCegidPgi = nullptr;
    QRadioButton* RbCegidPgi = nullptr;
    QRadioButton* RbCegidPgiBusiness = nullptr;
    QLabel* LabCodeCegidPgi = nullptr;
    QLineEdit* EdCodeCegidPgi = nullptr;
    QLineEdit* EdDirCyl = nullptr;
    QCheckBox* CbCylNoDivide = nullptr;
    QCheckBox* CbCyl217 = nullptr;
    QLineEdit* EdDirDotsoft = nullptr;
    QLineEdit* EdFCodeDotsoft = nullptr;
    QLineEdit* EdLCodeDotsoft = nullptr;
    QLineEdit* EdDirEasy = nullptr;
    QRadioButton* RbEasyRaw = nullptr;
    QRadioButton* RbEasyDivided = nullptr;
    QLineEdit* EdDirGenerix = nullptr;
    QLineEdit* EdDirReymark = nullptr;
    QLineEdit* EdBrandReymark = nullptr;
    QLineEdit* EdCountryReymark = nullptr;
    QLineEdit* EdStoreReymark = nullptr;
    QLineEdit* EdSerialReymark = nullptr;
    QComboBox* CbLsilCc = nullptr;
    QLineEdit* EdLsilCode = nullptr;
    QLineEdit* EdDirVcs = nullptr;
    QCheckBox* CbNoErrVcs = nullptr;
    QLineEdit* EdWprfDir = nullptr;
    QLineEdit* EdWprfMemn = nullptr;
    QLineEdit* EdDirCegid = nullptr;
    QLineEdit* EdDirBrick = nullptr;
    QLineEdit* EdDividBrick = nullptr;
    QLineEdit* EdStridBrick = nullptr;
    // Folder buttons of the panels, by the edit they fill.
    std::vector<std::pair<QPushButton*, QLineEdit*>> OutputBrowseButtons;

    // Correction
    QWidget* TsCoeffs = nullptr;
    QCheckBox* CbUseCorr = nullptr;
    std::array<QLineEdit*, 7> EdCorr {}; // EdCorrMon .. EdCorrSun
    QCheckBox* CbUseStaffRem = nullptr;
    std::array<QLineEdit*, 7> EdStaff {}; // EdStaffMon .. EdStaffSun
    std::array<QLabel*, 7> LabDay {};

    // Alarms
    QWidget* TsAlarm = nullptr;
    QCheckBox* CbAlarmUse4 = nullptr;
    QCheckBox* CbAlarmSound = nullptr;
    QCheckBox* CbAlarmMail = nullptr;
    QLineEdit* EdAlarmMailAddr = nullptr;
    QLabel* LabAlarmMailDelay = nullptr;
    QComboBox* CbAlarmMailDelay = nullptr;
    QLabel* LabAlarmMailBody = nullptr;
    QPlainTextEdit* MemAlarmMailBody = nullptr;

    // E-mail
    QWidget* TsEmail = nullptr;
    QRadioButton* RbConnDirect = nullptr;
    QRadioButton* RbConnProxy = nullptr;
    QLabel* LabProxyType = nullptr;
    QComboBox* CbProxyType = nullptr;
    QLabel* LabProxyAddr = nullptr;
    QLineEdit* EdProxyAddr = nullptr;
    QLabel* LabProxyPort = nullptr;
    QLineEdit* EdProxyPort = nullptr;
    QCheckBox* CbAlarmMailDefault = nullptr;
    QLabel* LabSmtpHost = nullptr;
    QLineEdit* EdSmtpHost = nullptr;
    QLabel* LabSmtpPort = nullptr;
    QLineEdit* EdSmtpPort = nullptr;
    QLabel* LabPop3Host = nullptr;
    QLineEdit* EdPop3Host = nullptr;
    QLabel* LabPop3Port = nullptr;
    QLineEdit* EdPop3Port = nullptr;
    QLabel* LabAlarmMailUser = nullptr;
    QLineEdit* EdAlarmMailUser = nullptr;
    QLabel* LabAlarmMailPassword = nullptr;
    QLineEdit* EdAlarmMailPassword = nullptr;
    QCheckBox* CbMaskPsw = nullptr;
    QPushButton* BtnAlarmMailTest = nullptr;

protected:
    bool event(QEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    void FormCreate();
    void CreateManagerPage();
    void CreateTechPage();
    void CreateAdvancedPage();
    void CreateSpecialPages();
    void CreateOutputPage();
    void CreateCorrectionPage();
    void CreateAlarmPage();
    void CreateMailPage();
    QWidget* NewOutputPanel(const char* Name, QLineEdit** FolderEdit);
    void ApplyRules();
    // Runs a button's work; an escaping error goes to OnException.
    void Guarded(const std::function<void()>& Work);
    void Message(TOptionsMsg Kind, const std::string& Text);
    int Exec(QDialog& Dialog);

    // Write and read of the settings of the inner pages for outputs, corrections,
    // alarms and mail.
    void WriteOutputSettings(const TZEPHSettings& S);
    void ReadOutputSettings(TZEPHSettings& S) const;
    void WriteMailSettings(const TZEPHSettings& S);
    void ReadMailSettings(TZEPHSettings& S) const;
    int ReadCrModeIndex() const;

    int FInitialHeight = 0;
    int FHeightOverhead = 0;
    bool FLoading = false;
    bool FCorrGuard = false;
    QButtonGroup* FModeGroup = nullptr;
};
