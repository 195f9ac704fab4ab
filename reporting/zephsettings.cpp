/*
 * Loads, saves and migrates the program's settings in the registry under ZephSettingsKey, driven
 * by the ZephSettingDefs table. Each table entry gives a value name, a typed pointer into this
 * object, a default and a special step. Once the key has opened, LoadSettings, SaveSettings and
 * MigrateV30Data each commit a TRegistryBatch after closing it. Store errors go through
 * ReportStoreError, which collects them while SaveSettingsAndBox runs and otherwise shows them;
 * the dialogs write to the debug log. Data folders are derived as siblings of FolderZiv, and each
 * migration is skipped once the box key or the V30 value exists.
 */
#include "zephsettings.h"

#include "Comserv.h"
#include "debuglog.h"
#include "dynlib.h"
#include "security.h"
#include "strutil.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"
#include "zephsettings_table.h"
#include "zivfilter.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <type_traits>

namespace {

std::string KeyOpenError(const std::string& Key, int Code)
{
    // The first "%s" of the message text is replaced by the key and the system's text for Code.
    std::string out = SZivRegOpenError;
    auto at = out.find("%s");
    out.replace(at, 2, Key + " " + SysErrorText(static_cast<std::uint32_t>(Code)));
    return out;
}

// Creates a folder with its missing parents, without extra rights; raises with the reason.
void ForceDirectories(const std::string& Folder)
{
    const std::error_code ec = CreateMappedFolder(Folder);
    if (ec)
        throw std::runtime_error(std::string(SZephCannotCreateDir) + Folder + "\r" + FolderErrorText(Folder, ec));
}

bool IsPathDelimiter(char c)
{
    return c == '\\' || c == '/' || c == ':';
}

} // namespace

void WriteRecallItem(TRegistry& Registry, const std::string& Name, const TRecallItem& Item)
{
    // An item that is not visible is stored as an empty text, which AddRecallItem ignores when the
    // list is read back, so the item leaves the list.
    Registry.WriteString(Name, Item.Visible ? Item.Caption : std::string());
}

bool ForceSharedDirectory(const std::string& Folder, const std::function<void(const std::string&)>& ShowError)
{
    const std::string path = MapWindowsPath(Folder);
    // The folder is created before the rights are granted. Either failure is shown once and gives
    // false, and whatever folders were made so far remain.
    const std::error_code ec = CreateMappedFolder(Folder);
    if (ec) {
        ShowError(std::string(SZephCannotCreateDir) + Folder + "\r" + FolderErrorText(Folder, ec));
        return false;
    }
    // Every user is given full access to the folder.
    if (!GrantAccess(path, EveryoneSid(), FILE_ALL_ACCESS)) {
        ShowError(std::string(SZephCannotGrantAccess) + Folder + "\r" +
                  SysErrorText(static_cast<std::uint32_t>(SecurityLastError())));
        return false;
    }
    return true;
}

TZEPHSettings::TZEPHSettings()
{
    // Every field holds its table default before any LoadSettings.
    ApplyDefaults();
}

void TZEPHSettings::ApplyDefaults()
{
    for (const TSettingDef& def : ZephSettingDefs()) {
        // The pointer's type picks the alternative of Default, so the table must give each default
        // the type of its field, or std::get throws std::bad_variant_access.
        std::visit(
            [&](auto* field) {
                using T = std::remove_pointer_t<decltype(field)>;
                *field = std::get<T>(def.Default);
            },
            def.Field(*this));
    }
}

void TZEPHSettings::CommitRegistry(TRegistryBatch& Batch)
{
    // A non-zero code from Commit is the store's failure, and it is reported through
    // ReportStoreError.
    if (int rc = Batch.Commit())
        ReportStoreError(std::string(SZivRegWriteError) + RegistryErrorText(rc));
}

void TZEPHSettings::LoadSettings()
{
    TRegistryBatch batch(HKEY_LOCAL_MACHINE);
    TSafeRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    // When the key cannot be opened nothing is read: every field keeps the value it had, which
    // after construction is its default.
    if (!reg.OpenKeyGranted(ZephSettingsKey, true)) {
        ShowErrorDialog(KeyOpenError(ZephSettingsKey, reg.LastError()));
        return;
    }
    FormatSettings stored;
    // These are the fixed dd/mm/yyyy and hh:nn:ss formats, so stored dates read the same whatever
    // the user's locale.
    GetRelayFormatSettings(stored);
    // An exception ends the reading: the later values and the whole recall list keep what they
    // had.
    try {
        for (const TSettingDef& def : ZephSettingDefs()) {
            const std::string name = def.Name;
            TSettingField field = def.Field(*this);
            if (auto* text = std::get_if<std::string*>(&field)) {
                std::string value = reg.ReadStringDef(name, std::get<std::string>(def.Default));
                // The application macro is replaced by the program folder as the text is read.
                if (def.Step == TSettingStep::ExpandMacro)
                    value = ExpandAppMacro(value);
                // The batch text goes through SetCrBatch rather than straight into the field.
                if (def.Step == TSettingStep::CrBatch)
                    SetCrBatch(value);
                else
                    **text = value;
            } else if (auto* flag = std::get_if<bool*>(&field)) {
                **flag = reg.ReadBoolDef(name, std::get<bool>(def.Default));
                // OneDayVisible and AutoLoadLast are forced on whatever value was stored.
                if (def.Step == TSettingStep::ViewAlwaysOn)
                    OneDayVisible = AutoLoadLast = true;
            } else if (auto* number = std::get_if<int*>(&field)) {
                **number = reg.ReadIntegerDef(name, std::get<int>(def.Default));
                // The bit of value 16 never survives loading: a stored 21 reads as 5.
                if (def.Step == TSettingStep::ClearBit4)
                    **number &= ~16;
            } else if (auto* real = std::get_if<double*>(&field)) {
                const double fallback = std::get<double>(def.Default);
                if (def.Step == TSettingStep::StoredDate) {
                    // A text that does not read as a date-time takes the default like a value of
                    // the wrong type, rather than ending the reading of the later values.
                    TDateTime value = 0;
                    // The default is formatted the way dates are stored, so a missing value reads
                    // back as the default itself.
                    const std::string textValue = reg.ReadStringDef(name, StoredDateTimeText(fallback));
                    **real = TryStrToDateTime(textValue, value, stored) ? value : fallback;
                } else {
                    **real = reg.ReadFloatDef(name, fallback);
                }
            } else if (auto* drm = std::get_if<TDataRetrieveMode*>(&field)) {
                **drm = StrToDataRetrieveMode(
                    reg.ReadStringDef(name, DataRetrieveModeToStr(std::get<TDataRetrieveMode>(def.Default))));
            } else if (auto* cr = std::get_if<TCRMode*>(&field)) {
                **cr = StrToCRMode(reg.ReadStringDef(name, CRModeToStr(std::get<TCRMode>(def.Default))));
            } else if (auto* cs = std::get_if<TCSMode*>(&field)) {
                **cs = StrToCSMode(reg.ReadStringDef(name, CSModeToStr(std::get<TCSMode>(def.Default))));
            }
        }
        // Oldest first, so that Recall1 ends on top.
        for (int n = ZephRecallCount; n >= 1; --n)
            AddRecallItem(reg.ReadStringDef("Recall" + std::to_string(n), ""));
    } catch (const std::exception& e) {
        // Values read before the failure stay; the key is still closed and the batch committed
        // below.
        ShowErrorDialog(std::string(SZivRegReadError) + e.what());
    }
    reg.CloseKey();
    CommitRegistry(batch);
}

void TZEPHSettings::SaveSettings()
{
    // About 130 values, written in one rewrite of the store.
    TRegistryBatch batch(HKEY_LOCAL_MACHINE);
    TSafeRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyGranted(ZephSettingsKey, true)) {
        ReportStoreError(KeyOpenError(ZephSettingsKey, reg.LastError()));
        return;
    }
    try {
        // The program file's path is stored first, beside the table's values.
        reg.WriteString("ImagePath", ImagePath());
        for (const TSettingDef& def : ZephSettingDefs()) {
            const std::string name = def.Name;
            TSettingField field = def.Field(*this);
            // Texts with the macro step are stored expanded, holding the program folder rather
            // than the macro.
            if (auto* text = std::get_if<std::string*>(&field))
                reg.WriteString(name, def.Step == TSettingStep::ExpandMacro ? ExpandAppMacro(**text) : **text);
            else if (auto* flag = std::get_if<bool*>(&field))
                reg.WriteBool(name, **flag);
            else if (auto* number = std::get_if<int*>(&field))
                reg.WriteInteger(name, **number);
            else if (auto* real = std::get_if<double*>(&field)) {
                // Dates are stored as text in the fixed formats of GetRelayFormatSettings, which
                // LoadSettings reads back with the same formats.
                if (def.Step == TSettingStep::StoredDate)
                    reg.WriteString(name, StoredDateTimeText(**real));
                else
                    reg.WriteFloat(name, **real);
            } else if (auto* drm = std::get_if<TDataRetrieveMode*>(&field))
                reg.WriteString(name, DataRetrieveModeToStr(**drm));
            else if (auto* cr = std::get_if<TCRMode*>(&field))
                reg.WriteString(name, CRModeToStr(**cr));
            else if (auto* cs = std::get_if<TCSMode*>(&field))
                reg.WriteString(name, CSModeToStr(**cs));
        }
        // Recall1 upward come from RecallItems[0] onward, so the newest item is Recall1;
        // LoadSettings reads it last, and it ends on top again.
        for (int n = 1; n <= ZephRecallCount; ++n)
            WriteRecallItem(reg, "Recall" + std::to_string(n), RecallItems[static_cast<size_t>(n - 1)]);
    } catch (const std::exception& e) {
        // Values after the failing write are not written; those before it stay in the batch, which
        // is still committed.
        ReportStoreError(std::string(SZivRegWriteError) + e.what());
    }
    reg.CloseKey();
    CommitRegistry(batch);
}

void TZEPHSettings::SaveSettingsAndBox()
{
    std::vector<std::string> failures;
    {
        // The box configuration's failures go to its reporter, the debug log where none is
        // set: gathered here as well, then given back to it.
        struct TGather {
            // The destructor restores the reporter and clears the gather pointer even when a save
            // throws, so nothing is left pointing at the local list.
            TZEPHSettings& Settings;
            ~TGather()
            {
                SetZivConfigErrorReporter({});
                Settings.GatheredStoreErrors_ = nullptr;
            }
        } gather{*this};
        // While this is set, ReportStoreError collects texts into failures instead of showing each
        // one.
        GatheredStoreErrors_ = &failures;
        SetZivConfigErrorReporter([&failures](const std::string& Message) { failures.push_back(Message); });
        SaveSettings();
        // The box configuration is saved to its own key after the settings, so its failures follow
        // those of the settings.
        ZivConfig.SaveToRegistry(HKEY_LOCAL_MACHINE, ZephBoxConfigKey);
    }
    // Only the first collected failure is shown.
    if (!failures.empty())
        ShowErrorDialog(failures.front());
}

void TZEPHSettings::ReportStoreError(const std::string& Text)
{
    // The pointer is non-null only while SaveSettingsAndBox runs.
    if (GatheredStoreErrors_)
        GatheredStoreErrors_->push_back(Text);
    else
        ShowErrorDialog(Text);
}

void TZEPHSettings::SetCrBatch(const std::string& Text)
{
    CRBatch = Text;
}

void TZEPHSettings::AddRecallItem(const std::string& FileName)
{
    // An empty name is no file, so reading an unset RecallN adds nothing.
    if (FileName.empty())
        return;
    // File names are case-blind: the day navigator names a day "yymmdd.ZIV" while the reader
    // keeps the name found on disk ("yymmdd.ziv"); both are one file and one entry.
    for (const TRecallItem& item : RecallItems)
        if (SameText(item.Caption, FileName))
            return;
    // Every item moves down one place and the last drops out: [A, B, C] with D added becomes [D,
    // A, B]. A name already listed keeps its place, and RecallItemsChanged is called only when the
    // list changes.
    for (size_t i = RecallItems.size() - 1; i > 0; --i)
        RecallItems[i] = RecallItems[i - 1];
    RecallItems[0] = {FileName, true};
    RecallItemsChanged();
}

std::string TZEPHSettings::ExpandAppMacro(const std::string& Path) const
{
    // Only the first occurrence of the macro is replaced, and the text after it is kept to at most
    // 260 characters.
    const std::string macro = ZephAppMacro;
    const auto at = Path.find(macro);
    if (at == std::string::npos)
        return Path;
    return Path.substr(0, at) + ProgramFolder() + Path.substr(at + macro.size(), 260);
}

void TZEPHSettings::GetRelayFormatSettings(FormatSettings& Settings) const
{
    // Starts from the user's settings and fixes only the separators and formats, so stored texts
    // do not depend on the locale.
    Settings = UserFormatSettings();
    Settings.DecimalSeparator = '.';
    Settings.DateSeparator = '/';
    Settings.TimeSeparator = ':';
    Settings.ShortDateFormat = "dd/mm/yyyy";
    Settings.ShortTimeFormat = "hh:nn";
    Settings.LongTimeFormat = "hh:nn:ss";
}

std::string TZEPHSettings::StoredDateTimeText(TDateTime Value) const
{
    FormatSettings stored;
    GetRelayFormatSettings(stored);
    // The "c" format uses the fixed short date and long time formats set above.
    return FormatDateTime("c", Value, stored);
}

std::string TZEPHSettings::GetDataSiblingFolder(const std::string& Name) const
{
    // Everything after the last delimiter is cut. "C:\Comptage\Ziv" with a Name of Alarms gives
    // "C:\Comptage\Alarms". "C:\Comptage\Ziv\" gives "C:\Comptage\Ziv\Alarms". An empty FolderZiv
    // gives Name alone.
    size_t end = FolderZiv.size();
    while (end > 0 && !IsPathDelimiter(FolderZiv[end - 1]))
        --end;
    return FolderZiv.substr(0, end) + Name;
}

std::string TZEPHSettings::GetCashRegisterFolder() const { return GetDataSiblingFolder(SZephCashRegisterFolder); }
std::string TZEPHSettings::GetFiltersFolder() const { return GetDataSiblingFolder(SZephFiltersFolder); }
std::string TZEPHSettings::GetMessagesFolder() const { return GetDataSiblingFolder(ZephMessagesFolder); }
std::string TZEPHSettings::GetAlarmsFolder() const { return GetDataSiblingFolder(SZephAlarmsFolder); }
std::string TZEPHSettings::GetAubadeFolder() const { return GetDataSiblingFolder(ZephAubadeFolder); }
std::string TZEPHSettings::GetDetayFolder() const { return GetDataSiblingFolder(ZephDetayFolder); }
std::string TZEPHSettings::GetRawCopyFolder() const { return GetDataSiblingFolder(ZephRawCopyFolder); }

void TZEPHSettings::MigrateBoxSettings()
{
    {
        TRegistry box(KEY_READ);
        box.SetRootKey(HKEY_LOCAL_MACHINE);
        // An existing box key means the box is already configured, and nothing is changed.
        if (box.OpenKeyReadOnly(ZephBoxConfigKey))
            return;
    }
    TZivFilterList filters;
    filters.OnError = [this](const std::string& Message) { ShowErrorDialog(Message); };
    filters.LoadFromRegistry(false);
    // Without filters there is nothing to migrate, and the box key stays absent, so the next call
    // tries again.
    if (filters.Count() == 0)
        return;
    // Only the first filter's columns are taken.
    const TZivFilter& filter = filters.Items(0);

    // Every door starts disabled, without exits and of kind 'D'; only the columns below turn doors
    // on.
    for (TZivDoor& door : ZivConfig.GetDoors()) {
        door.Enabled = false;
        door.Exits = false;
        door.Kind = 'D';
    }
    for (int i = 0; i < ZivFilterColumns; ++i) {
        // Columns 5-8 are the exits of doors 1-4.
        const int door = (i % 4) + 1;
        // Column type 2 makes the door kind 'C' and names it as a pass door.
        if (filter.ColsType[static_cast<size_t>(i)] == 2) {
            ZivConfig.SetDoorType(door, 'C');
            ZivConfig.SetDoorName(door, SZephPassDoor);
        }
        if (filter.ColsEnabled[static_cast<size_t>(i)]) {
            ZivConfig.SetDoorEnabled(door, true);
            // An enabled column after the fourth also marks its door's exits: index 5 enabled
            // turns door 2 on with exits.
            if (i > 3)
                ZivConfig.SetDoorExits(door, true);
        }
    }
    ZivConfig.ColumnsFromDoors();

    {
        TSafeRegistry reg(KEY_READ);
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        if (reg.OpenKeyReadOnly(ZephSettingsKey)) {
            // The old port and mode replace the box defaults only when the old store holds them.
            if (reg.ValueExists("ZivWinPort"))
                ZivConfig.SetPort(reg.ReadStringDef("ZivWinPort", "COM1"));
            if (reg.ValueExists("ZivWinMode"))
                ZivConfig.Mode = static_cast<std::uint32_t>(reg.ReadIntegerDef("ZivWinMode", 5));
            reg.CloseKey();
        }
    }
    // Saving the box key also makes the check above skip this migration next time.
    ZivConfig.SaveToRegistry(HKEY_LOCAL_MACHINE, ZephBoxConfigKey);
}

void TZEPHSettings::MigrateV30Data()
{
    TRegistryBatch batch(HKEY_LOCAL_MACHINE);
    TSafeRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyGranted(ZephSettingsKey, true)) {
        ShowErrorDialog(KeyOpenError(ZephSettingsKey, reg.LastError()));
        return;
    }
    try {
        V30 = reg.ReadBoolDef("V30", false);
        const std::string oldFolder = ExpandAppMacro(reg.ReadStringDef("FolderZiv", ""));
        // Runs only while the store's V30 value is false; the value is set true below.
        if (!V30) {
            // With no old folder recorded, only the V30 flag is written.
            if (!oldFolder.empty()) {
                // FolderZiv is reset first, so the folders created below are siblings of the
                // default data folder.
                FolderZiv = ZephDefaultDataFolder;
                for (const std::string& folder : {GetCashRegisterFolder(), GetFiltersFolder(), FolderZiv,
                                                  GetMessagesFolder(), GetAlarmsFolder()}) {
                    CreateMappedFolder(folder);
                }
                // A folder is not copied onto itself, whatever the case of its name.
                if (!SameText(oldFolder, FolderZiv)) {
                    std::string error, kept;
                    if (!CopyDayFiles(oldFolder, FolderZiv, SZephCopyingDayFiles + FolderZiv, error, kept))
                        ShowErrorDialog(error);
                    // Newer day files kept are no failure: the user is told which.
                    if (!kept.empty())
                        ShowInfoDialog(kept);
                }
                // Written also after a failed copy, so that the move is never tried again.
                reg.WriteString("FolderZiv", FolderZiv);
            }
            // Reached also after a failed copy or when no old folder was recorded.
            reg.WriteBool("V30", true);
            V30 = true;
        }
    } catch (const std::exception& e) {
        ShowErrorDialog(std::string(SZivRegWriteError) + e.what());
    }
    reg.CloseKey();
    CommitRegistry(batch);
}

void TZEPHSettings::CreateDataFolders()
{
    // ForceDirectories raises at the first folder it cannot create, so the folders after it are
    // not tried and only its message is shown.
    try {
        if (!FolderZiv.empty()) {
            ForceDirectories(FolderZiv);
            ForceDirectories(GetCashRegisterFolder());
            ForceDirectories(GetFiltersFolder());
            ForceDirectories(GetMessagesFolder());
            ForceDirectories(GetAlarmsFolder());
            // The raw copy folder is created only when correction coefficients or staff removal
            // are used.
            if (UseCorrCoeffs || UseStaffRemoval)
                ForceDirectories(GetRawCopyFolder());
        }
        // The second copy folder is created even when FolderZiv is empty.
        if (!Ziv2ndCopyDir.empty())
            ForceDirectories(Ziv2ndCopyDir);
    } catch (const std::exception& e) {
        ShowErrorDialog(e.what());
    }
}

void TZEPHSettings::CreateOutputFolders()
{
    // The result of ForceSharedDirectory is dropped, so a failing folder is shown and the next
    // enabled output still gets its folder.
    auto share = [this](const std::string& Folder) {
        ForceSharedDirectory(Folder, [this](const std::string& Message) { ShowErrorDialog(Message); });
    };
    if (OutputEASY)
        share(OutputEASYDir);
    if (OutputCEGID)
        share(OutputCEGIDDir);
    if (OutputCEGIDPGI)
        share(OutputCEGIDPGIDir);
    // The fixed parent folder is created and shared before the configured one.
    if (OutputCYLANDE) {
        share("c:\\Comptage\\CYLANDE");
        share(OutputCYLANDEDir);
    }
    if (OutputLSIL)
        share(OutputLSILDir);
    if (OutputGenerix)
        share(OutputGenerixDir);
    if (OutputREYMARK)
        share(OutputReymarkDir);
    if (OutputDOTSOFT)
        share(OutputDotsoftDir);
    if (OutputBRICKSTREAM)
        share(OutputBrickstreamDir);
    if (OutputVCS) {
        share("C:\\Comptage\\VCS");
        share(OutputVCSDir);
    }
    if (OutputWINPARF)
        share(OutputWINPARFDir);
    if (OutputIPSOFT)
        share("C:\\COMPTAGE\\IPSOFT");
    if (OutputACE)
        share(OutputACEDir);
    if (OutputALVEON)
        share(OutputALVEONDir);
    if (OutputADVANTAGE)
        share("C:\\COMPTAGE");
    if (OutputAUBADE)
        share(GetAubadeFolder());
    if (OutputDETAY)
        share(GetDetayFolder());
}

void TZEPHSettings::ShowErrorDialog(const std::string& Text)
{
    // Errors go to the debug log at level 3 rather than to a window.
    WriteLog(3, Text);
}

void TZEPHSettings::ShowInfoDialog(const std::string& Text)
{
    WriteLog(0, Text);
}

bool TZEPHSettings::CopyDayFiles(const std::string& FromFolder, const std::string& ToFolder,
                                 const std::string& Title, std::string& ErrorText, std::string& KeptText)
{
    std::string failure;
    std::vector<std::string> kept;
    // Only "*.ziv" entries of the old folder that are not folders are copied.
    for (const TFoundFile& found : FindFiles(JoinPath(FromFolder, "*.ziv"))) {
        if (found.IsDirectory)
            continue;
        // Found whatever the case of its name, as the data folder's own files are.
        const std::string target = MapWindowsPath(JoinPath(ToFolder, found.Name));
        std::error_code ec;
        // A day file already in the target is never overwritten; its name is listed as kept
        // instead.
        if (std::filesystem::is_regular_file(target, ec)) {
            kept.push_back(std::filesystem::path(target).filename().string());
            continue;
        }
        std::string bytes;
        // One file that cannot be copied does not stop the others.
        if (!ReadFileBytes(MapWindowsPath(JoinPath(FromFolder, found.Name)), bytes) ||
            !WriteFileAtomic(target, bytes)) {
            // Only the first failure's text is kept, taken from errno as the failing read or write
            // left it.
            if (failure.empty())
                failure = WriteErrorText(errno);
        }
    }
    ErrorText = failure;
    KeptText.clear();
    if (!kept.empty()) {
        // Kept names are sorted and joined by ", ", after the kept-files texts that frame the
        // target folder.
        std::sort(kept.begin(), kept.end());
        KeptText = SZephDayFilesKept + ToFolder + SZephDayFilesKeptEnd;
        for (std::size_t i = 0; i < kept.size(); ++i)
            KeptText += (i ? ", " : "") + kept[i];
    }
    // Returns true when no copy failed, even when files were kept.
    return ErrorText.empty();
}

std::string TZEPHSettings::ImagePath() const
{
    // The path of the program's own file, which SaveSettings stores as ImagePath.
    return ProgramFile();
}
