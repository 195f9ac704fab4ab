/*
 * Lists each stored setting of TZEPHSettings as one row: its registry value name, an accessor that
 * yields the address of the matching field in a given settings object, the default value and, for
 * some rows, a TSettingStep marker. BuildDefs assembles the rows, and ZephSettingDefs keeps them
 * in a function-local static so every caller shares that one vector. Because a row holds an
 * accessor function rather than a pointer into one object, the same table serves any TZEPHSettings
 * instance. The defaults agree with the in-class initializers of the header's fields.
 */
#include "zephsettings_table.h"

namespace {

using S = TZEPHSettings;
using Str = std::string;

// Instantiated once per field: Member is a pointer to a data member of TZEPHSettings, so
// FieldOf<&S::ShopName> applied to an object returns the address of that object's ShopName. The
// result points into s, so it is valid only while that object lives.
template <auto Member>
TSettingField FieldOf(S& s)
{
    return &(s.*Member);
}

// Same as FieldOf for one element of an array member: ElementOf<&S::CorrCoeff, 0> yields the
// address of CorrCoeff[0]. std::array's operator[] does not check Index, so it must stay below the
// array's size, 7 for both arrays used here.
template <auto Member, int Index>
TSettingField ElementOf(S& s)
{
    return &(s.*Member)[Index];
}

// Hours of the day as a fraction of a day, the unit of the TDateTime defaults: Hours(19) is 19/24,
// about 0.7917, and Hours(22.25) is about 0.9271, a quarter past ten in the evening.
constexpr double Hours(double h) { return h / 24.0; }

// Rows run in the table's own order, not in the header's field order. Text defaults go through Str
// so the stored default is a std::string and not a character pointer. The day-fraction defaults
// read as times: HStart 1/3 is 8:00, HStop 11/12 is 22:00. The numbered names start at 1 while the
// array indices start at 0, so CorrCoeff1 and StaffCoeff1 are index 0, Monday.
std::vector<TSettingDef> BuildDefs()
{
    // Six rows carry a TSettingStep marker: FolderZiv (ExpandMacro), AlarmMailSentAt and
    // AlarmMailedDay (StoredDate), AutoLoadLast (ViewAlwaysOn), CRBatch (CrBatch) and ZivWinMode
    // (ClearBit4); every other row has none. The default's C++ type must match the field it
    // describes, which is why the date-time rows give 0.0 rather than 0 and the enum rows give
    // enumerators.
    return {
        // Shop and data source.
        {"ShopName", FieldOf<&S::ShopName>, Str(SZephMyStore)},
        {"FolderZiv", FieldOf<&S::FolderZiv>, Str(ZephDefaultDataFolder), TSettingStep::ExpandMacro},
        {"DataRetrieveMode", FieldOf<&S::DataRetrieveMode>, TDataRetrieveMode::sdmInterrog},
        {"DbHost", FieldOf<&S::DbHost>, Str()},
        {"DbDatabase", FieldOf<&S::DbDatabase>, Str()},
        {"DbShopname", FieldOf<&S::DbShopname>, Str()},
        {"DbUsername", FieldOf<&S::DbUsername>, Str()},
        {"DbPassword", FieldOf<&S::DbPassword>, Str()},
        {"OneDayVisible", FieldOf<&S::OneDayVisible>, true},
        {"RestrictStartStop", FieldOf<&S::RestrictStartStop>, true},
        // Outputs.
        {"OutputDETAY", FieldOf<&S::OutputDETAY>, false},
        {"OutputEASY", FieldOf<&S::OutputEASY>, false},
        {"OutputEASYDivide", FieldOf<&S::OutputEASYDivide>, false},
        {"OutputEASYDir", FieldOf<&S::OutputEASYDir>, Str("c:\\CompteursBrut")},
        {"OutputCEGID", FieldOf<&S::OutputCEGID>, false},
        {"OutputCEGIDDir", FieldOf<&S::OutputCEGIDDir>, Str("c:\\Comptage\\CEGID")},
        {"OutputCEGIDPGI", FieldOf<&S::OutputCEGIDPGI>, false},
        {"OutputCEGIDPGIRetailMode", FieldOf<&S::OutputCEGIDPGIRetailMode>, false},
        {"OutputCEGIDPGIRetailZuvori", FieldOf<&S::OutputCEGIDPGIRetailZuvori>, false},
        {"OutputCEGIDPGIDir", FieldOf<&S::OutputCEGIDPGIDir>, Str("c:\\Comptage\\CEGID")},
        {"OutputCEGIDPGIShopId", FieldOf<&S::OutputCEGIDPGIShopId>, Str("00001")},
        {"OutputCEGIDPGICode", FieldOf<&S::OutputCEGIDPGICode>, Str("GCEC1")},
        {"OutputCYLANDE", FieldOf<&S::OutputCYLANDE>, false},
        {"OutputCYLANDEDir", FieldOf<&S::OutputCYLANDEDir>, Str("d:\\Partage\\data")},
        {"OutputCYLANDEFile", FieldOf<&S::OutputCYLANDEFile>, Str("COMPTAGE.TXT")},
        {"OutputCylande217", FieldOf<&S::OutputCylande217>, false},
        {"OutputCYLANDEnoDivide", FieldOf<&S::OutputCYLANDEnoDivide>, false},
        {"OutputLSIL", FieldOf<&S::OutputLSIL>, false},
        {"OutputLSILDir", FieldOf<&S::OutputLSILDir>, Str("C:\\FFDATA\\")},
        {"OutputLSILCode", FieldOf<&S::OutputLSILCode>, Str("0000000001")},
        {"OutputLSILCc", FieldOf<&S::OutputLSILCc>, Str("IN")},
        {"OutputGenerix", FieldOf<&S::OutputGenerix>, false},
        {"OutputGenerixDir", FieldOf<&S::OutputGenerixDir>, Str("C:\\AGIL\\AGILStore\\FRQ\\Vidage")},
        {"OutputREYMARK", FieldOf<&S::OutputREYMARK>, false},
        {"OutputReymarkDir", FieldOf<&S::OutputReymarkDir>, Str("C:\\Reymark\\data")},
        {"OutputReymarkBrand", FieldOf<&S::OutputReymarkBrand>, Str("RM")},
        {"OutputReymarkStore", FieldOf<&S::OutputReymarkStore>, Str("001")},
        {"OutputReymarkCountry", FieldOf<&S::OutputReymarkCountry>, Str("5")},
        {"OutputReymarkSerial", FieldOf<&S::OutputReymarkSerial>, Str("0")},
        {"OutputDOTSOFT", FieldOf<&S::OutputDOTSOFT>, false},
        {"OutputDotsoftDir", FieldOf<&S::OutputDotsoftDir>, Str("C:\\Dotsoft\\Data")},
        {"OutputDotsoftCode", FieldOf<&S::OutputDotsoftCode>, Str("6")},
        {"OutputDotsoftLCode", FieldOf<&S::OutputDotsoftLCode>, Str("004")},
        {"OutputBRICKSTREAM", FieldOf<&S::OutputBRICKSTREAM>, false},
        {"OutputBrickstreamDir", FieldOf<&S::OutputBrickstreamDir>, Str("C:\\BRICKSTREAM\\Data")},
        {"OutputBrickstreamDivId", FieldOf<&S::OutputBrickstreamDivId>, Str("001")},
        {"OutputBrickstreamStrId", FieldOf<&S::OutputBrickstreamStrId>, Str("001")},
        {"OutputVCS", FieldOf<&S::OutputVCS>, false},
        {"OutputVCSDir", FieldOf<&S::OutputVCSDir>, Str("C:\\timeless\\retail\\outils\\AF")},
        {"OutputVCSNoErr", FieldOf<&S::OutputVCSNoErr>, true},
        {"OutputIPSOFT", FieldOf<&S::OutputIPSOFT>, false},
        {"OutputADVANTAGE", FieldOf<&S::OutputADVANTAGE>, false},
        {"OutputAUBADE", FieldOf<&S::OutputAUBADE>, false},
        {"OutputACE", FieldOf<&S::OutputACE>, false},
        {"OutputALVEON", FieldOf<&S::OutputALVEON>, false},
        {"OutputACEDir", FieldOf<&S::OutputACEDir>, Str("c:\\Comptage")},
        {"OutputALVEONDir", FieldOf<&S::OutputALVEONDir>, Str("c:\\Comptage")},
        {"OutputWINPARF", FieldOf<&S::OutputWINPARF>, false},
        {"OutputWINPARFMemn", FieldOf<&S::OutputWINPARFMemn>, Str("0001")},
        {"OutputWINPARFDir", FieldOf<&S::OutputWINPARFDir>, Str("c:\\Tarnwell\\Footfall")},
        // Corrections.
        {"UseCorrCoeffs", FieldOf<&S::UseCorrCoeffs>, false},
        {"CorrCoeff1", ElementOf<&S::CorrCoeff, 0>, 1.0},
        {"CorrCoeff2", ElementOf<&S::CorrCoeff, 1>, 1.0},
        {"CorrCoeff3", ElementOf<&S::CorrCoeff, 2>, 1.0},
        {"CorrCoeff4", ElementOf<&S::CorrCoeff, 3>, 1.0},
        {"CorrCoeff5", ElementOf<&S::CorrCoeff, 4>, 1.0},
        {"CorrCoeff6", ElementOf<&S::CorrCoeff, 5>, 1.0},
        {"CorrCoeff7", ElementOf<&S::CorrCoeff, 6>, 1.0},
        {"UseStaffRemoval", FieldOf<&S::UseStaffRemoval>, false},
        {"StaffCoeff1", ElementOf<&S::StaffCoeff, 0>, 0},
        {"StaffCoeff2", ElementOf<&S::StaffCoeff, 1>, 0},
        {"StaffCoeff3", ElementOf<&S::StaffCoeff, 2>, 0},
        {"StaffCoeff4", ElementOf<&S::StaffCoeff, 3>, 0},
        {"StaffCoeff5", ElementOf<&S::StaffCoeff, 4>, 0},
        {"StaffCoeff6", ElementOf<&S::StaffCoeff, 5>, 0},
        {"StaffCoeff7", ElementOf<&S::StaffCoeff, 6>, 0},
        // Alarms and alarm mail.
        {"AlarmUse4", FieldOf<&S::AlarmUse4>, false},
        {"AlarmSound", FieldOf<&S::AlarmSound>, false},
        {"AlarmMail", FieldOf<&S::AlarmMail>, false},
        {"AlarmMailDelay", FieldOf<&S::AlarmMailDelay>, 1440},
        {"AlarmMailAddr", FieldOf<&S::AlarmMailAddr>, Str()},
        {"AlarmMailBody", FieldOf<&S::AlarmMailBody>, Str()},
        {"AlarmMailDefault", FieldOf<&S::AlarmMailDefault>, true},
        {"AlarmMailAddrSelf", FieldOf<&S::AlarmMailAddrSelf>, Str(ZephDefaultMailAddress)},
        {"AlarmMailUser", FieldOf<&S::AlarmMailUser>, Str(ZephDefaultMailAddress)},
        {"AlarmMailPassword", FieldOf<&S::AlarmMailPassword>, Str("ruv48k293")},
        {"AlarmMailPop3Host", FieldOf<&S::AlarmMailPop3Host>, Str(ZephDefaultPop3Host)},
        {"AlarmMailPop3Port", FieldOf<&S::AlarmMailPop3Port>, 110},
        {"AlarmMailSmtpHost", FieldOf<&S::AlarmMailSmtpHost>, Str(ZephDefaultSmtpHost)},
        {"AlarmMailSmtpPort", FieldOf<&S::AlarmMailSmtpPort>, 25},
        {"AlarmMailSentAt", FieldOf<&S::AlarmMailSentAt>, 0.0, TSettingStep::StoredDate},
        {"AlarmMailedDay", FieldOf<&S::AlarmMailedDay>, 0.0, TSettingStep::StoredDate},
        {"AlarmMailedSize", FieldOf<&S::AlarmMailedSize>, 0},
        {"ProxyType", FieldOf<&S::ProxyType>, 0},
        {"ProxyAddr", FieldOf<&S::ProxyAddr>, Str()},
        {"ProxyPort", FieldOf<&S::ProxyPort>, 3128},
        // Opening hours and view, cash register and central send, acquisition.
        {"AutoLoadLast", FieldOf<&S::AutoLoadLast>, true, TSettingStep::ViewAlwaysOn},
        {"FileY4", FieldOf<&S::FileY4>, false},
        {"HStart", FieldOf<&S::HStart>, 1.0 / 3.0},
        {"HStop", FieldOf<&S::HStop>, 11.0 / 12.0},
        {"CRMode", FieldOf<&S::CRMode>, TCRMode::crInternal},
        {"CRExactTime", FieldOf<&S::CRExactTime>, Hours(19)},
        {"CSMode", FieldOf<&S::CSMode>, TCSMode::csNever},
        {"CSExcatTime", FieldOf<&S::CSExcatTime>, Hours(22.25)},
        {"CRBatch", FieldOf<&S::CRBatch>, Str(), TSettingStep::CrBatch},
        {"CRSendInternal", FieldOf<&S::CRSendInternal>, true},
        {"LimitSales", FieldOf<&S::LimitSales>, 0},
        {"LimitTickets", FieldOf<&S::LimitTickets>, 0},
        {"LimitArticles", FieldOf<&S::LimitArticles>, 0},
        {"ZivItrFreq", FieldOf<&S::ZivItrFreq>, 96},
        {"ZivWinMode", FieldOf<&S::ZivWinMode>, 5, TSettingStep::ClearBit4},
        {"Ziv2ndCopy", FieldOf<&S::Ziv2ndCopy>, false},
        {"Ziv2ndCopyDir", FieldOf<&S::Ziv2ndCopyDir>, Str("C:\\Depart")},
        {"CloseConsole", FieldOf<&S::CloseConsole>, true},
        {"ZivItrStartup", FieldOf<&S::ZivItrStartup>, true},
        {"ZivItrOnHour", FieldOf<&S::ZivItrOnHour>, true},
        {"ZivShopId", FieldOf<&S::ZivShopId>, Str("001")},
        {"DosModule", FieldOf<&S::DosModule>, false},
        {"DosPort", FieldOf<&S::DosPort>, 0x3F8},
        {"UseDosIrq", FieldOf<&S::UseDosIrq>, false},
        {"DosIrq", FieldOf<&S::DosIrq>, 4},
        {"TrayIcon", FieldOf<&S::TrayIcon>, true},
        {"RunMinimized", FieldOf<&S::RunMinimized>, false},
        {"MaskPwd", FieldOf<&S::MaskPwd>, false},
        {"AutoUpdateTOVI", FieldOf<&S::AutoUpdateTOVI>, false},
    };
}

} // namespace

// Returns the shared table; the first call builds it and later calls return the same vector, so
// references and iterators taken from it stay valid for the rest of the program.
const std::vector<TSettingDef>& ZephSettingDefs()
{
    // Initialization of a function-local static runs exactly once, even when first calls from
    // several threads race, so BuildDefs is never run twice.
    static const std::vector<TSettingDef> defs = BuildDefs();
    return defs;
}
