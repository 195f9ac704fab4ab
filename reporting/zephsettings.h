// The reporting program's settings: about 125 values of the registry key
// HKLM "\SOFTWARE\TARNWELL\ZEPH", read once at start and written back whole; the two one-time
// migrations that run before they are read, the folders kept beside the data folder, the
// creation of the output folders, the format of stored date-times and the "<ZephApp>" macro.
//
// The main window derives from TZEPHSettings: the settings are its fields, named after their
// registry values. What needs the window (error dialogs, the recall menu, the cash-register
// batch action, the progress of the file copy) goes through the virtual hooks below, which the
// window overrides; without a window they log, keep plain data and copy silently.
#pragma once

#include "formatsettings.h"
#include "regsafe.h"
#include "zephmodes.h"
#include "zivcfg.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

inline constexpr const char* ZephSettingsKey = "\\SOFTWARE\\TARNWELL\\ZEPH";
inline constexpr const char* ZephBoxConfigKey = "\\Software\\TARNWELL\\ZIV Box";
inline constexpr const char* ZephAppMacro = "<ZephApp>";
inline constexpr const char* ZephDefaultDataFolder = "C:\\TARNWELL\\Comptage";

// Texts of the string table used here.
inline constexpr const char* SZephMyStore = "My Store";
inline constexpr const char* SZephCashRegisterFolder = "Caisse";
inline constexpr const char* SZephFiltersFolder = "Filters";
inline constexpr const char* SZephAlarmsFolder = "Alarms";
inline constexpr const char* SZephPassDoor = "Pass";
inline constexpr const char* SZephCopyingDayFiles = "Copie des fichiers de comptage dans ";
inline constexpr const char* SZephDayFilesKept = "These day files were already in ";
inline constexpr const char* SZephDayFilesKeptEnd = " and were kept: ";
inline constexpr const char* SZephCannotCreateDir = "Can not create directory ";
inline constexpr const char* SZephCannotGrantAccess = "Can not grant access rights to ";

// Literal names of the other folders beside the data folder.
inline constexpr const char* ZephMessagesFolder = "Messages";
inline constexpr const char* ZephAubadeFolder = "Aubade";
inline constexpr const char* ZephDetayFolder = "Detay";
inline constexpr const char* ZephRawCopyFolder = "CompteursBrut";

// The maker's mailbox and servers are not known here; the defaults stay empty.
inline constexpr const char* ZephDefaultMailAddress = "";
inline constexpr const char* ZephDefaultPop3Host = "";
inline constexpr const char* ZephDefaultSmtpHost = "";

// One entry of the recall menu: visible exactly when it holds a path.
struct TRecallItem {
    std::string Caption;
    bool Visible = false;
};

constexpr int ZephRecallCount = 3;

// Writes the item's caption, or an empty text when the item is hidden.
void WriteRecallItem(TRegistry& Registry, const std::string& Name, const TRecallItem& Item);

// Creates Folder with its missing parents, then opens it (and what will be created in it) to
// everyone, also when it existed. False after a failure, which goes to ShowError as
// "Can not create directory " or "Can not grant access rights to ", the folder, a carriage
// return and the system's text. Folder is Windows-shaped; it is mapped where it is touched.
bool ForceSharedDirectory(const std::string& Folder, const std::function<void(const std::string&)>& ShowError);

class TZEPHSettings {
public:
    TZEPHSettings();
    virtual ~TZEPHSettings() = default;
    TZEPHSettings(const TZEPHSettings&) = delete;
    TZEPHSettings& operator=(const TZEPHSettings&) = delete;

    // Every field to the value it takes when its registry value is missing.
    void ApplyDefaults();
    // Reads every value into the fields (the key is created when missing). A key that cannot
    // be opened is reported and nothing is read.
    void LoadSettings();
    // Writes every value from the fields.
    void SaveSettings();
    // Writes the settings, then the box configuration. A store that refuses changes (its lock
    // file refused, say) fails each of their values and keys in turn: the first failure is
    // shown once, the others are that same refusal.
    void SaveSettingsAndBox();

    // Stores CRBatch; the window also enables its batch action when the text is not empty.
    virtual void SetCrBatch(const std::string& Text);
    // Puts FileName on top of the recall list; an empty name or one already listed changes
    // nothing.
    void AddRecallItem(const std::string& FileName);

    // Path with "<ZephApp>" replaced by the program folder.
    std::string ExpandAppMacro(const std::string& Path) const;
    // The format of stored date-times: the user's settings with '.', '/', ':' and
    // "dd/mm/yyyy", "hh:nn", "hh:nn:ss".
    void GetRelayFormatSettings(FormatSettings& Settings) const;
    // Short date, a blank and long time of the stored format; the time is left out at midnight.
    std::string StoredDateTimeText(TDateTime Value) const;

    // Builds a missing box configuration from the old import filters.
    void MigrateBoxSettings();
    // Once per installation: moves the data folder to "C:\TARNWELL\Comptage".
    void MigrateV30Data();

    // Folders beside the data folder: FolderZiv up to and including its last separator,
    // followed by Name.
    std::string GetDataSiblingFolder(const std::string& Name) const;
    std::string GetCashRegisterFolder() const;
    std::string GetFiltersFolder() const;
    std::string GetMessagesFolder() const;
    std::string GetAlarmsFolder() const;
    std::string GetAubadeFolder() const;
    std::string GetDetayFolder() const;
    std::string GetRawCopyFolder() const;

    // Creates the data folder, its neighbours and the second-copy folder (no extra rights);
    // the first failure is shown and ends the creation.
    void CreateDataFolders();
    // Creates the folders of the enabled outputs, opened to everyone.
    void CreateOutputFolders();

    // ---- Shop and data source ----
    std::string ShopName;
    std::string FolderZiv;
    TDataRetrieveMode DataRetrieveMode = TDataRetrieveMode::sdmInterrog;
    std::string DbHost, DbDatabase, DbShopname, DbUsername, DbPassword;
    bool V30 = false;

    // ---- Acquisition from the box ----
    int ZivItrFreq = 96;
    bool ZivItrStartup = true;
    bool ZivItrOnHour = true;
    int ZivWinMode = 5;
    std::string ZivShopId;
    bool Ziv2ndCopy = false;
    std::string Ziv2ndCopyDir;
    bool CloseConsole = true;
    bool DosModule = false;
    int DosPort = 0x3F8;
    bool UseDosIrq = false;
    int DosIrq = 4;

    // ---- Opening hours and view ----
    TDateTime HStart = 1.0 / 3;
    TDateTime HStop = 11.0 / 12;
    bool RestrictStartStop = true;
    bool OneDayVisible = true;
    bool AutoLoadLast = true;
    bool FileY4 = false;
    bool TrayIcon = true;
    bool RunMinimized = false;
    bool MaskPwd = false;
    // MniRecall1..MniRecall3, newest first.
    std::array<TRecallItem, ZephRecallCount> RecallItems{};

    // ---- Cash register and central send ----
    TCRMode CRMode = TCRMode::crInternal;
    TDateTime CRExactTime = 19.0 / 24;
    TCSMode CSMode = TCSMode::csNever;
    TDateTime CSExcatTime = 22.25 / 24;
    std::string CRBatch;
    bool CRSendInternal = true;
    int LimitSales = 0, LimitTickets = 0, LimitArticles = 0;
    bool AutoUpdateTOVI = false;

    // ---- Outputs ----
    bool OutputDETAY = false;
    bool OutputEASY = false, OutputEASYDivide = false;
    std::string OutputEASYDir;
    bool OutputCEGID = false;
    std::string OutputCEGIDDir;
    bool OutputCEGIDPGI = false, OutputCEGIDPGIRetailMode = false, OutputCEGIDPGIRetailZuvori = false;
    std::string OutputCEGIDPGIDir, OutputCEGIDPGIShopId, OutputCEGIDPGICode;
    bool OutputCYLANDE = false;
    std::string OutputCYLANDEDir, OutputCYLANDEFile;
    bool OutputCylande217 = false, OutputCYLANDEnoDivide = false;
    bool OutputLSIL = false;
    std::string OutputLSILDir, OutputLSILCode, OutputLSILCc;
    bool OutputGenerix = false;
    std::string OutputGenerixDir;
    bool OutputREYMARK = false;
    std::string OutputReymarkDir, OutputReymarkBrand, OutputReymarkStore, OutputReymarkCountry, OutputReymarkSerial;
    bool OutputDOTSOFT = false;
    std::string OutputDotsoftDir, OutputDotsoftCode, OutputDotsoftLCode;
    bool OutputBRICKSTREAM = false;
    std::string OutputBrickstreamDir, OutputBrickstreamDivId, OutputBrickstreamStrId;
    bool OutputVCS = false;
    std::string OutputVCSDir;
    bool OutputVCSNoErr = true;
    bool OutputIPSOFT = false, OutputADVANTAGE = false, OutputAUBADE = false;
    bool OutputACE = false, OutputALVEON = false;
    std::string OutputACEDir, OutputALVEONDir;
    bool OutputWINPARF = false;
    std::string OutputWINPARFMemn, OutputWINPARFDir;

    // ---- Corrections (index 0 is Monday) ----
    bool UseCorrCoeffs = false;
    std::array<double, 7> CorrCoeff{1, 1, 1, 1, 1, 1, 1};
    bool UseStaffRemoval = false;
    std::array<int, 7> StaffCoeff{};

    // ---- Alarms and alarm mail ----
    bool AlarmUse4 = false;
    bool AlarmSound = false;
    bool AlarmMail = false;
    int AlarmMailDelay = 1440;
    std::string AlarmMailAddr;
    std::string AlarmMailBody;
    bool AlarmMailDefault = true;
    std::string AlarmMailAddrSelf, AlarmMailUser, AlarmMailPassword;
    std::string AlarmMailPop3Host;
    int AlarmMailPop3Port = 110;
    std::string AlarmMailSmtpHost;
    int AlarmMailSmtpPort = 25;
    TDateTime AlarmMailSentAt = 0;
    // How far the alarm files went into the last mail that was sent (TAlarmMailMark): the day
    // of the newest file then and its size then; day 0 before the first.
    TDateTime AlarmMailedDay = 0;
    int AlarmMailedSize = 0;
    int ProxyType = 0;
    std::string ProxyAddr;
    int ProxyPort = 3128;

    // The box configuration, created with the window.
    TZivConfig ZivConfig;

protected:
    // An error the user must acknowledge (an error dialog in the window; the debug log here).
    virtual void ShowErrorDialog(const std::string& Text);
    // An error of the settings store: to ShowErrorDialog, or gathered while a save that says
    // its failure once runs.
    void ReportStoreError(const std::string& Text);
    // A notice that needs no answer (an information dialog in the window; the debug log here).
    virtual void ShowInfoDialog(const std::string& Text);
    // Writes a batch of registry changes; a failure is shown like a failed write.
    void CommitRegistry(TRegistryBatch& Batch);
    // The recall items changed (the window updates its menu).
    virtual void RecallItemsChanged() {}
    // Copies the "*.ziv" files of FromFolder into ToFolder, showing Title as progress in the
    // window. A day file already in ToFolder may be newer than the old one: it is kept, not
    // replaced, and KeptText names the files kept (empty when none was). False with ErrorText
    // set when a file could not be copied.
    virtual bool CopyDayFiles(const std::string& FromFolder, const std::string& ToFolder, const std::string& Title,
                              std::string& ErrorText, std::string& KeptText);
    // The running program's file, written as "ImagePath".
    virtual std::string ImagePath() const;

private:
    // The failures of the save under way that says its failure once, or none.
    std::vector<std::string>* GatheredStoreErrors_ = nullptr;
};
