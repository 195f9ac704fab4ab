// The reporting program's settings in the registry: defaults of a missing key, values of the
// wrong type, mode names, a full round trip, the rules applied at loading, the stored-date
// format, the "<ZephApp>" macro and a key that cannot be opened.
#include "zephsettings.h"

#include "Comserv.h"
#include "formatsettings.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace {

const std::string Zeph = "\\SOFTWARE\\TARNWELL\\ZEPH";

// Captures error dialogs and each SetCrBatch text, counts recall-list changes, and fixes ImagePath
// so that the saved ImagePath value is known in advance.
class TTestSettings : public TZEPHSettings {
public:
    std::vector<std::string> Errors;
    std::vector<std::string> CrBatchCalls;
    int RecallChanges = 0;

    // Records the text and still applies it, so CRBatch holds the loaded value.
    void SetCrBatch(const std::string& Text) override
    {
        CrBatchCalls.push_back(Text);
        TZEPHSettings::SetCrBatch(Text);
    }

protected:
    void ShowErrorDialog(const std::string& Text) override { Errors.push_back(Text); }
    void RecallItemsChanged() override { ++RecallChanges; }
    // The value here is what SaveSettings stores under ImagePath, as the first test checks.
    std::string ImagePath() const override { return "/opt/zeph/zeph"; }
};

class ZephSettingsTest : public ::testing::Test {
protected:
    // The program folder /opt/zeph is what "<ZephApp>" expands to in these tests.
    void SetUp() override
    {
        setenv("ZIV_REGISTRY_ROOT", tmp_.file("registry").c_str(), 1);
        SetProgramFolderForTesting("/opt/zeph");
        reg_.SetRootKey(HKEY_LOCAL_MACHINE);
    }
    void TearDown() override
    {
        unsetenv("ZIV_REGISTRY_ROOT");
        // One test replaces the process-wide user format settings, so every test restores the
        // fixed ones afterwards.
        SetUserFormatSettings(FixedFormatSettings());
    }

    // Opens or creates the Zeph key on the shared reg_ and leaves it open. The caller closes it.
    TRegistry& Key()
    {
        EXPECT_TRUE(reg_.OpenKey(Zeph, true));
        return reg_;
    }

    testutil::TempDir tmp_;
    TRegistry reg_;
};

using Stored = std::variant<std::string, int, double>; // string, DWORD, 8-byte binary double

// The alternative held in value picks the registry type ExpectStored checks: string for text, int
// for a DWORD, double for 8 bytes of binary.
struct DefaultCase {
    const char* name;
    Stored value;
};

// Every value of the key with its default, as the settings tables give them.
const std::vector<DefaultCase>& DefaultTable()
{
    // Times are fractions of a day. HStart 1/3 is 08:00, HStop 11/12 is 22:00, CRExactTime 19/24
    // is 19:00, and CSExcatTime (22+15/60)/24 is 22:15. DosPort 1016 is 0x3F8. Flags are stored as
    // 0 or 1. "30/12/1899" is the stored text of date 0.
    static const std::vector<DefaultCase> table = {
        {"ShopName", "My Store"},
        {"FolderZiv", "C:\\TARNWELL\\Comptage"},
        {"DataRetrieveMode", "sdmInterrog"},
        {"DbHost", ""}, {"DbDatabase", ""}, {"DbShopname", ""}, {"DbUsername", ""}, {"DbPassword", ""},
        {"ZivItrFreq", 96}, {"ZivItrStartup", 1}, {"ZivItrOnHour", 1}, {"ZivWinMode", 5},
        {"ZivShopId", "001"}, {"Ziv2ndCopy", 0}, {"Ziv2ndCopyDir", "C:\\Depart"}, {"CloseConsole", 1},
        {"DosModule", 0}, {"DosPort", 1016}, {"UseDosIrq", 0}, {"DosIrq", 4},
        {"HStart", 1.0 / 3}, {"HStop", 11.0 / 12}, {"RestrictStartStop", 1}, {"OneDayVisible", 1},
        {"AutoLoadLast", 1}, {"FileY4", 0}, {"TrayIcon", 1}, {"RunMinimized", 0}, {"MaskPwd", 0},
        {"Recall1", ""}, {"Recall2", ""}, {"Recall3", ""},
        {"CRMode", "crInternal"}, {"CRExactTime", 19.0 / 24}, {"CSMode", "csNever"},
        {"CSExcatTime", (22.0 + 15.0 / 60) / 24}, {"CRBatch", ""}, {"CRSendInternal", 1},
        {"LimitSales", 0}, {"LimitTickets", 0}, {"LimitArticles", 0}, {"AutoUpdateTOVI", 0},
        {"OutputDETAY", 0}, {"OutputEASY", 0}, {"OutputEASYDivide", 0}, {"OutputEASYDir", "c:\\CompteursBrut"},
        {"OutputCEGID", 0}, {"OutputCEGIDDir", "c:\\Comptage\\CEGID"},
        {"OutputCEGIDPGI", 0}, {"OutputCEGIDPGIRetailMode", 0}, {"OutputCEGIDPGIRetailZuvori", 0},
        {"OutputCEGIDPGIDir", "c:\\Comptage\\CEGID"}, {"OutputCEGIDPGIShopId", "00001"},
        {"OutputCEGIDPGICode", "GCEC1"},
        {"OutputCYLANDE", 0}, {"OutputCYLANDEDir", "d:\\Partage\\data"}, {"OutputCYLANDEFile", "COMPTAGE.TXT"},
        {"OutputCylande217", 0}, {"OutputCYLANDEnoDivide", 0},
        {"OutputLSIL", 0}, {"OutputLSILDir", "C:\\FFDATA\\"}, {"OutputLSILCode", "0000000001"},
        {"OutputLSILCc", "IN"},
        {"OutputGenerix", 0}, {"OutputGenerixDir", "C:\\AGIL\\AGILStore\\FRQ\\Vidage"},
        {"OutputREYMARK", 0}, {"OutputReymarkDir", "C:\\Reymark\\data"}, {"OutputReymarkBrand", "RM"},
        {"OutputReymarkStore", "001"}, {"OutputReymarkCountry", "5"}, {"OutputReymarkSerial", "0"},
        {"OutputDOTSOFT", 0}, {"OutputDotsoftDir", "C:\\Dotsoft\\Data"}, {"OutputDotsoftCode", "6"},
        {"OutputDotsoftLCode", "004"},
        {"OutputBRICKSTREAM", 0}, {"OutputBrickstreamDir", "C:\\BRICKSTREAM\\Data"},
        {"OutputBrickstreamDivId", "001"}, {"OutputBrickstreamStrId", "001"},
        {"OutputVCS", 0}, {"OutputVCSDir", "C:\\timeless\\retail\\outils\\AF"}, {"OutputVCSNoErr", 1},
        {"OutputIPSOFT", 0}, {"OutputADVANTAGE", 0}, {"OutputAUBADE", 0},
        {"OutputACE", 0}, {"OutputALVEON", 0}, {"OutputACEDir", "c:\\Comptage"}, {"OutputALVEONDir", "c:\\Comptage"},
        {"OutputWINPARF", 0}, {"OutputWINPARFMemn", "0001"}, {"OutputWINPARFDir", "c:\\Tarnwell\\Footfall"},
        {"UseCorrCoeffs", 0},
        {"CorrCoeff1", 1.0}, {"CorrCoeff2", 1.0}, {"CorrCoeff3", 1.0}, {"CorrCoeff4", 1.0},
        {"CorrCoeff5", 1.0}, {"CorrCoeff6", 1.0}, {"CorrCoeff7", 1.0},
        {"UseStaffRemoval", 0},
        {"StaffCoeff1", 0}, {"StaffCoeff2", 0}, {"StaffCoeff3", 0}, {"StaffCoeff4", 0},
        {"StaffCoeff5", 0}, {"StaffCoeff6", 0}, {"StaffCoeff7", 0},
        {"AlarmUse4", 0}, {"AlarmSound", 0}, {"AlarmMail", 0}, {"AlarmMailDelay", 1440},
        {"AlarmMailAddr", ""}, {"AlarmMailBody", ""}, {"AlarmMailDefault", 1},
        {"AlarmMailPassword", "ruv48k293"}, {"AlarmMailPop3Port", 110}, {"AlarmMailSmtpPort", 25},
        {"AlarmMailSentAt", "30/12/1899"}, {"AlarmMailedDay", "30/12/1899"}, {"AlarmMailedSize", 0},
        {"ProxyType", 0}, {"ProxyAddr", ""}, {"ProxyPort", 3128},
    };
    // The table is a function-local static, built once on the first call and shared by later
    // calls.
    return table;
}

// The stored value of Name in the registry, checked for its type.
void ExpectStored(TRegistry& r, const std::string& Name, const Stored& Value)
{
    // Every failure message names the value. An ASSERT failure returns from this helper only, so
    // the caller's loop goes on checking the rest of the table.
    SCOPED_TRACE(Name);
    ASSERT_TRUE(r.ValueExists(Name));
    if (auto* s = std::get_if<std::string>(&Value)) {
        EXPECT_EQ(r.GetDataType(Name), TRegDataType::rdString);
        EXPECT_EQ(r.ReadString(Name), *s);
    } else if (auto* i = std::get_if<int>(&Value)) {
        EXPECT_EQ(r.GetDataType(Name), TRegDataType::rdInteger);
        EXPECT_EQ(r.ReadInteger(Name), *i);
    } else {
        EXPECT_EQ(r.GetDataType(Name), TRegDataType::rdBinary);
        // Doubles are stored as exactly 8 bytes of binary.
        EXPECT_EQ(r.GetDataSize(Name), 8);
        EXPECT_DOUBLE_EQ(r.ReadFloat(Name), std::get<double>(Value));
    }
}

TEST_F(ZephSettingsTest, MissingKeyGivesEveryDefaultAndSavesThemWithTheirStorageKinds)
{
    // These fields are set away from their defaults first, so the checks prove that loading from a
    // missing key overwrites them.
    TTestSettings s;
    // Values held before loading do not survive a missing value.
    s.ShopName = "Before";
    s.ZivItrFreq = 24;
    s.HStart = 0.1;
    s.CRMode = TCRMode::crExternal;
    s.LoadSettings();
    EXPECT_TRUE(s.Errors.empty());
    EXPECT_TRUE(reg_.KeyExists(Zeph));

    EXPECT_EQ(s.ShopName, "My Store");
    EXPECT_EQ(s.FolderZiv, "C:\\TARNWELL\\Comptage");
    EXPECT_EQ(s.DataRetrieveMode, TDataRetrieveMode::sdmInterrog);
    EXPECT_EQ(s.ZivItrFreq, 96);
    EXPECT_EQ(s.ZivWinMode, 5);
    // 8/24 equals the 1/3 stored in the table.
    EXPECT_DOUBLE_EQ(s.HStart, 8.0 / 24);
    EXPECT_DOUBLE_EQ(s.HStop, 22.0 / 24);
    EXPECT_EQ(s.CRMode, TCRMode::crInternal);
    EXPECT_EQ(s.CSMode, TCSMode::csNever);
    EXPECT_DOUBLE_EQ(s.CRExactTime, 19.0 / 24);
    EXPECT_DOUBLE_EQ(s.CSExcatTime, 22.25 / 24);
    EXPECT_DOUBLE_EQ(s.AlarmMailSentAt, 0.0);
    EXPECT_EQ(s.AlarmMailPassword, "ruv48k293");
    EXPECT_EQ(s.DosPort, 0x3F8);
    for (int d = 0; d < 7; ++d) {
        EXPECT_DOUBLE_EQ(s.CorrCoeff[d], 1.0);
        EXPECT_EQ(s.StaffCoeff[d], 0);
    }
    for (const TRecallItem& item : s.RecallItems)
        EXPECT_FALSE(item.Visible);
    // Loading hands CRBatch to SetCrBatch exactly once, even when it is empty.
    EXPECT_EQ(s.CrBatchCalls, std::vector<std::string>{""});

    s.SaveSettings();
    EXPECT_TRUE(s.Errors.empty());
    TRegistry& r = Key();
    for (const DefaultCase& c : DefaultTable())
        ExpectStored(r, c.name, c.value);
    ExpectStored(r, "ImagePath", std::string("/opt/zeph/zeph"));
    // The maker's mailbox and servers are left empty here.
    for (const char* name : {"AlarmMailAddrSelf", "AlarmMailUser", "AlarmMailPop3Host", "AlarmMailSmtpHost"})
        ExpectStored(r, name, std::string());
    // V30 and ZivWinPort belong to the migrations, and SaveSettings never writes them.
    EXPECT_FALSE(r.ValueExists("V30"));
    EXPECT_FALSE(r.ValueExists("ZivWinPort"));

    std::vector<std::string> names;
    r.GetValueNames(names);
    // The count shows the save writes nothing beyond the table, ImagePath and the four mailbox
    // values.
    EXPECT_EQ(names.size(), DefaultTable().size() + 5); // ImagePath and the four mailbox values
}

// Each value is stored with the wrong type, and each must fall back to its default without an
// error. TrayIcon stored as the text "0" still gives true, so a flag is not parsed from text.
// CorrCoeff3 is CorrCoeff[2].
TEST_F(ZephSettingsTest, ValuesOfTheWrongTypeTakeTheirDefaults)
{
    TRegistry& r = Key();
    // Four bytes are too short to be read as an 8-byte double.
    const std::string bin4(4, '\x01');
    r.WriteInteger("ShopName", 5);           // text stored as a number
    r.WriteInteger("FolderZiv", 1);
    r.WriteString("TrayIcon", "0");          // flag stored as a string
    r.WriteFloat("RunMinimized", 1.0);       // flag stored as a double
    r.WriteString("ZivItrFreq", "24");       // number stored as a string
    r.WriteBinaryData("DosIrq", bin4.data(), 4);
    r.WriteString("HStart", "12:00");        // time stored as a string
    r.WriteInteger("HStop", 12);             // time stored as a number
    r.WriteBinaryData("CRExactTime", bin4.data(), 4); // time of 4 bytes
    r.WriteInteger("CorrCoeff3", 2);         // float stored as a number
    r.WriteInteger("CSMode", 2);             // mode stored as a number
    r.WriteInteger("DataRetrieveMode", 1);
    r.WriteInteger("AlarmMailSentAt", 3);
    r.WriteInteger("Recall1", 1);
    r.CloseKey();

    TTestSettings s;
    s.LoadSettings();
    EXPECT_TRUE(s.Errors.empty());
    EXPECT_EQ(s.ShopName, "My Store");
    EXPECT_EQ(s.FolderZiv, "C:\\TARNWELL\\Comptage");
    EXPECT_TRUE(s.TrayIcon);
    EXPECT_FALSE(s.RunMinimized);
    EXPECT_EQ(s.ZivItrFreq, 96);
    EXPECT_EQ(s.DosIrq, 4);
    EXPECT_DOUBLE_EQ(s.HStart, 1.0 / 3);
    EXPECT_DOUBLE_EQ(s.HStop, 11.0 / 12);
    EXPECT_DOUBLE_EQ(s.CRExactTime, 19.0 / 24);
    EXPECT_DOUBLE_EQ(s.CorrCoeff[2], 1.0);
    EXPECT_EQ(s.CSMode, TCSMode::csNever);
    EXPECT_EQ(s.DataRetrieveMode, TDataRetrieveMode::sdmInterrog);
    EXPECT_DOUBLE_EQ(s.AlarmMailSentAt, 0.0);
    EXPECT_FALSE(s.RecallItems[0].Visible);
}

// Only exact, case-sensitive names match. Anything else gives the defaults sdmInterrog, crInternal
// and csNever, including a trailing space ("crBatchHour ") or a number ("2"). Each mode is judged
// on its own: in the last case "Files" is rejected while "csSync" is accepted.
TEST_F(ZephSettingsTest, ModesAreReadByTheirExactNames)
{
    struct Case {
        const char* drm;
        const char* cr;
        const char* cs;
        TDataRetrieveMode drmValue;
        TCRMode crValue;
        TCSMode csValue;
    };
    const Case cases[] = {
        {"sdmFiles", "crBatchTime", "csTime", TDataRetrieveMode::sdmFiles, TCRMode::crBatchTime, TCSMode::csTime},
        {"sdmDatabase", "crExternal", "csSync", TDataRetrieveMode::sdmDatabase, TCRMode::crExternal, TCSMode::csSync},
        {"sdmInterrog", "crLocalOnly", "csNever", TDataRetrieveMode::sdmInterrog, TCRMode::crLocalOnly,
         TCSMode::csNever},
        {"SDMFILES", "crbatchhour", "cstime", TDataRetrieveMode::sdmInterrog, TCRMode::crInternal, TCSMode::csNever},
        {"", "crBatchSync", "2", TDataRetrieveMode::sdmInterrog, TCRMode::crBatchSync, TCSMode::csNever},
        {"Files", "crBatchHour ", "csSync", TDataRetrieveMode::sdmInterrog, TCRMode::crInternal, TCSMode::csSync},
    };
    // Each case rewrites all three values and loads into a fresh object, so no earlier case leaks
    // into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.drm) + "/" + c.cr + "/" + c.cs);
        TRegistry& r = Key();
        r.WriteString("DataRetrieveMode", c.drm);
        r.WriteString("CRMode", c.cr);
        r.WriteString("CSMode", c.cs);
        r.CloseKey();
        TTestSettings s;
        s.LoadSettings();
        EXPECT_EQ(s.DataRetrieveMode, c.drmValue);
        EXPECT_EQ(s.CRMode, c.crValue);
        EXPECT_EQ(s.CSMode, c.csValue);
    }
}

TEST_F(ZephSettingsTest, EverySettingReadsBackAsSaved)
{
    // Every setting is given a value that differs from its default, so a field that fails to
    // round-trip cannot pass by luck.
    TTestSettings a;
    a.ShopName = "Boutique Centre";
    a.FolderZiv = "D:\\Data\\Comptage";
    a.DataRetrieveMode = TDataRetrieveMode::sdmDatabase;
    a.DbHost = "db.local";
    a.DbDatabase = "/var/db/zarn.fdb";
    a.DbShopname = "Centre";
    a.DbUsername = "zarn";
    a.DbPassword = "s3cret";
    a.ZivItrFreq = 1440;
    a.ZivItrStartup = false;
    a.ZivItrOnHour = false;
    a.ZivWinMode = 7;
    a.ZivShopId = "042";
    a.Ziv2ndCopy = true;
    a.Ziv2ndCopyDir = "E:\\Copy";
    a.CloseConsole = false;
    a.DosModule = true;
    a.DosPort = 0x2F8;
    a.UseDosIrq = true;
    a.DosIrq = 3;
    a.HStart = 9.5 / 24;
    a.HStop = 19.75 / 24;
    a.RestrictStartStop = false;
    a.FileY4 = true;
    a.TrayIcon = false;
    a.RunMinimized = true;
    a.MaskPwd = true;
    a.CRMode = TCRMode::crBatchHour;
    a.CRExactTime = 20.5 / 24;
    a.CSMode = TCSMode::csTime;
    a.CSExcatTime = 23.0 / 24;
    a.CRBatch = "C:\\Caisse\\batch.cmd /x";
    a.CRSendInternal = false;
    a.LimitSales = 100000;
    a.LimitTickets = -1;
    a.LimitArticles = 5000;
    a.AutoUpdateTOVI = true;
    a.OutputDETAY = a.OutputEASY = a.OutputEASYDivide = a.OutputCEGID = a.OutputCEGIDPGI = true;
    a.OutputCEGIDPGIRetailMode = a.OutputCEGIDPGIRetailZuvori = a.OutputCYLANDE = a.OutputCylande217 = true;
    a.OutputCYLANDEnoDivide = a.OutputLSIL = a.OutputGenerix = a.OutputREYMARK = a.OutputDOTSOFT = true;
    a.OutputBRICKSTREAM = a.OutputVCS = a.OutputIPSOFT = a.OutputADVANTAGE = a.OutputAUBADE = true;
    a.OutputACE = a.OutputALVEON = a.OutputWINPARF = true;
    a.OutputVCSNoErr = false;
    a.OutputEASYDir = "x1";
    a.OutputCEGIDDir = "x2";
    a.OutputCEGIDPGIDir = "x3";
    a.OutputCEGIDPGIShopId = "x4";
    a.OutputCEGIDPGICode = "x5";
    a.OutputCYLANDEDir = "x6";
    a.OutputCYLANDEFile = "x7";
    a.OutputLSILDir = "x8";
    a.OutputLSILCode = "x9";
    a.OutputLSILCc = "x10";
    a.OutputGenerixDir = "x11";
    a.OutputReymarkDir = "x12";
    a.OutputReymarkBrand = "x13";
    a.OutputReymarkStore = "x14";
    a.OutputReymarkCountry = "x15";
    a.OutputReymarkSerial = "x16";
    a.OutputDotsoftDir = "x17";
    a.OutputDotsoftCode = "x18";
    a.OutputDotsoftLCode = "x19";
    a.OutputBrickstreamDir = "x20";
    a.OutputBrickstreamDivId = "x21";
    a.OutputBrickstreamStrId = "x22";
    a.OutputVCSDir = "x23";
    a.OutputACEDir = "x24";
    a.OutputALVEONDir = "x25";
    a.OutputWINPARFMemn = "x26";
    a.OutputWINPARFDir = "x27";
    a.UseCorrCoeffs = true;
    a.CorrCoeff = {0.5, 0.75, 1.25, 1.5, 0.9, 1.1, 2.0};
    a.UseStaffRemoval = true;
    a.StaffCoeff = {1, 2, 3, 4, 5, 6, 7};
    a.AlarmUse4 = a.AlarmSound = a.AlarmMail = true;
    a.AlarmMailDelay = 60;
    a.AlarmMailAddr = "a@example.org;b@example.org";
    a.AlarmMailBody = "\"line one\",line2";
    a.AlarmMailDefault = false;
    a.AlarmMailAddrSelf = "self@example.org";
    a.AlarmMailUser = "user@example.org";
    a.AlarmMailPassword = "pw";
    a.AlarmMailPop3Host = "pop.example.org";
    a.AlarmMailPop3Port = 995;
    a.AlarmMailSmtpHost = "smtp.example.org";
    a.AlarmMailSmtpPort = 587;
    a.AlarmMailSentAt = EncodeDateTime(2026, 12, 12, 14, 5, 7, 0);
    a.ProxyType = 2;
    a.ProxyAddr = "proxy.local";
    a.ProxyPort = 8080;
    // Added oldest to newest, so c.ziv ends first in the list.
    a.AddRecallItem("C:\\old\\a.ziv");
    a.AddRecallItem("C:\\old\\b.ziv");
    a.AddRecallItem("C:\\old\\c.ziv");
    a.SaveSettings();
    EXPECT_TRUE(a.Errors.empty());

    // Stored forms of a few kinds.
    {
        TRegistry& r = Key();
        // The time is stored as text in dd/mm/yyyy hh:nn:ss form, not as a double.
        ExpectStored(r, "AlarmMailSentAt", std::string("12/12/2026 14:05:07"));
        ExpectStored(r, "CRMode", std::string("crBatchHour"));
        ExpectStored(r, "DataRetrieveMode", std::string("sdmDatabase"));
        ExpectStored(r, "HStart", 9.5 / 24);
        // A negative number survives as a DWORD and reads back as -1.
        ExpectStored(r, "LimitTickets", -1);
        // Recall1 holds the newest item and Recall3 the oldest.
        ExpectStored(r, "Recall1", std::string("C:\\old\\c.ziv"));
        ExpectStored(r, "Recall3", std::string("C:\\old\\a.ziv"));
        r.CloseKey();
    }

    TTestSettings b;
    b.LoadSettings();
    EXPECT_TRUE(b.Errors.empty());
    EXPECT_EQ(b.ShopName, a.ShopName);
    EXPECT_EQ(b.FolderZiv, a.FolderZiv);
    EXPECT_EQ(b.DataRetrieveMode, a.DataRetrieveMode);
    EXPECT_EQ(b.DbHost, a.DbHost);
    EXPECT_EQ(b.DbDatabase, a.DbDatabase);
    EXPECT_EQ(b.DbShopname, a.DbShopname);
    EXPECT_EQ(b.DbUsername, a.DbUsername);
    EXPECT_EQ(b.DbPassword, a.DbPassword);
    EXPECT_EQ(b.ZivItrFreq, 1440);
    EXPECT_FALSE(b.ZivItrStartup);
    EXPECT_FALSE(b.ZivItrOnHour);
    EXPECT_EQ(b.ZivWinMode, 7);
    EXPECT_EQ(b.ZivShopId, "042");
    EXPECT_TRUE(b.Ziv2ndCopy);
    EXPECT_EQ(b.Ziv2ndCopyDir, "E:\\Copy");
    EXPECT_FALSE(b.CloseConsole);
    EXPECT_TRUE(b.DosModule);
    EXPECT_EQ(b.DosPort, 0x2F8);
    EXPECT_TRUE(b.UseDosIrq);
    EXPECT_EQ(b.DosIrq, 3);
    EXPECT_DOUBLE_EQ(b.HStart, 9.5 / 24);
    EXPECT_DOUBLE_EQ(b.HStop, 19.75 / 24);
    EXPECT_FALSE(b.RestrictStartStop);
    EXPECT_TRUE(b.FileY4);
    EXPECT_FALSE(b.TrayIcon);
    EXPECT_TRUE(b.RunMinimized);
    EXPECT_TRUE(b.MaskPwd);
    EXPECT_EQ(b.CRMode, TCRMode::crBatchHour);
    EXPECT_DOUBLE_EQ(b.CRExactTime, 20.5 / 24);
    EXPECT_EQ(b.CSMode, TCSMode::csTime);
    EXPECT_DOUBLE_EQ(b.CSExcatTime, 23.0 / 24);
    EXPECT_EQ(b.CRBatch, a.CRBatch);
    // Loading passes CRBatch to SetCrBatch once, with the loaded text.
    EXPECT_EQ(b.CrBatchCalls, std::vector<std::string>{a.CRBatch});
    EXPECT_FALSE(b.CRSendInternal);
    EXPECT_EQ(b.LimitSales, 100000);
    EXPECT_EQ(b.LimitTickets, -1);
    EXPECT_EQ(b.LimitArticles, 5000);
    EXPECT_TRUE(b.AutoUpdateTOVI);
    for (bool flag : {b.OutputDETAY, b.OutputEASY, b.OutputEASYDivide, b.OutputCEGID, b.OutputCEGIDPGI,
                      b.OutputCEGIDPGIRetailMode, b.OutputCEGIDPGIRetailZuvori, b.OutputCYLANDE, b.OutputCylande217,
                      b.OutputCYLANDEnoDivide, b.OutputLSIL, b.OutputGenerix, b.OutputREYMARK, b.OutputDOTSOFT,
                      b.OutputBRICKSTREAM, b.OutputVCS, b.OutputIPSOFT, b.OutputADVANTAGE, b.OutputAUBADE,
                      b.OutputACE, b.OutputALVEON, b.OutputWINPARF})
        EXPECT_TRUE(flag);
    EXPECT_FALSE(b.OutputVCSNoErr);
    const std::vector<std::string> texts = {
        b.OutputEASYDir, b.OutputCEGIDDir, b.OutputCEGIDPGIDir, b.OutputCEGIDPGIShopId, b.OutputCEGIDPGICode,
        b.OutputCYLANDEDir, b.OutputCYLANDEFile, b.OutputLSILDir, b.OutputLSILCode, b.OutputLSILCc,
        b.OutputGenerixDir, b.OutputReymarkDir, b.OutputReymarkBrand, b.OutputReymarkStore,
        b.OutputReymarkCountry, b.OutputReymarkSerial, b.OutputDotsoftDir, b.OutputDotsoftCode,
        b.OutputDotsoftLCode, b.OutputBrickstreamDir, b.OutputBrickstreamDivId, b.OutputBrickstreamStrId,
        b.OutputVCSDir, b.OutputACEDir, b.OutputALVEONDir, b.OutputWINPARFMemn, b.OutputWINPARFDir};
    // The texts were set as "x1" to "x27" in this same order, so the index gives the expected
    // suffix.
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i], "x" + std::to_string(i + 1));
    EXPECT_TRUE(b.UseCorrCoeffs);
    EXPECT_EQ(b.CorrCoeff, a.CorrCoeff);
    EXPECT_TRUE(b.UseStaffRemoval);
    EXPECT_EQ(b.StaffCoeff, a.StaffCoeff);
    EXPECT_TRUE(b.AlarmUse4 && b.AlarmSound && b.AlarmMail);
    EXPECT_EQ(b.AlarmMailDelay, 60);
    EXPECT_EQ(b.AlarmMailAddr, a.AlarmMailAddr);
    EXPECT_EQ(b.AlarmMailBody, a.AlarmMailBody);
    EXPECT_FALSE(b.AlarmMailDefault);
    EXPECT_EQ(b.AlarmMailAddrSelf, a.AlarmMailAddrSelf);
    EXPECT_EQ(b.AlarmMailUser, a.AlarmMailUser);
    EXPECT_EQ(b.AlarmMailPassword, "pw");
    EXPECT_EQ(b.AlarmMailPop3Host, a.AlarmMailPop3Host);
    EXPECT_EQ(b.AlarmMailPop3Port, 995);
    EXPECT_EQ(b.AlarmMailSmtpHost, a.AlarmMailSmtpHost);
    EXPECT_EQ(b.AlarmMailSmtpPort, 587);
    // A tolerance is used because the time goes through text with whole seconds.
    EXPECT_NEAR(b.AlarmMailSentAt, a.AlarmMailSentAt, 1e-9);
    EXPECT_EQ(b.ProxyType, 2);
    EXPECT_EQ(b.ProxyAddr, "proxy.local");
    EXPECT_EQ(b.ProxyPort, 8080);
    ASSERT_TRUE(b.RecallItems[0].Visible && b.RecallItems[1].Visible && b.RecallItems[2].Visible);
    EXPECT_EQ(b.RecallItems[0].Caption, "C:\\old\\c.ziv");
    EXPECT_EQ(b.RecallItems[1].Caption, "C:\\old\\b.ziv");
    EXPECT_EQ(b.RecallItems[2].Caption, "C:\\old\\a.ziv");

    // Saving what was loaded changes nothing in the store.
    const std::string before = testutil::readFile(TRegistry::StoreFile(HKEY_LOCAL_MACHINE));
    b.SaveSettings();
    EXPECT_EQ(testutil::readFile(TRegistry::StoreFile(HKEY_LOCAL_MACHINE)), before);
}

// At loading, OneDayVisible and AutoLoadLast are forced to true and bit 4 (16) of ZivWinMode is
// cleared. Worked: 23 = 16 + 7 gives 7.
TEST_F(ZephSettingsTest, LoadingForcesTheViewFlagsAndClearsBit4OfTheReadOutMode)
{
    TRegistry& r = Key();
    r.WriteBool("OneDayVisible", false);
    r.WriteBool("AutoLoadLast", false);
    r.WriteInteger("ZivWinMode", 23);
    r.CloseKey();
    TTestSettings s;
    s.LoadSettings();
    EXPECT_TRUE(s.OneDayVisible);
    EXPECT_TRUE(s.AutoLoadLast);
    EXPECT_EQ(s.ZivWinMode, 7);

    // Worked: 16 gives 0, 5 stays 5, 0x7FFFFFFF gives 0x7FFFFFEF, and -1 gives -17.
    for (int stored : {16, 5, 0x7FFFFFFF, -1}) {
        Key().WriteInteger("ZivWinMode", stored);
        reg_.CloseKey();
        TTestSettings t;
        t.LoadSettings();
        EXPECT_EQ(t.ZivWinMode, stored & ~16) << stored;
    }
}

TEST_F(ZephSettingsTest, DataFolderMacroIsExpandedAtLoadingAndSavedExpanded)
{
    Key().WriteString("FolderZiv", "<ZephApp>\\Data");
    reg_.CloseKey();
    TTestSettings s;
    s.LoadSettings();
    EXPECT_EQ(s.FolderZiv, "/opt/zeph\\Data");
    // The folders beside the data folder are derived from the expanded path.
    EXPECT_EQ(s.GetCashRegisterFolder(), "/opt/zeph\\Caisse");

    s.FolderZiv = "<ZephApp>\\Other";
    s.SaveSettings();
    // A macro in the field is expanded again when saved, so the store never holds "<ZephApp>".
    EXPECT_EQ(Key().ReadString("FolderZiv"), "/opt/zeph\\Other");
}

// Loading adds Recall3, then Recall2, then Recall1, each to the front of the list. With A, empty
// and C this gives A then C. The empty slot is skipped.
TEST_F(ZephSettingsTest, RecallListIsFilledOldestFirstAndWrittenNewestFirst)
{
    {
        TRegistry& r = Key();
        r.WriteString("Recall1", "A");
        r.WriteString("Recall2", "");
        r.WriteString("Recall3", "C");
        r.CloseKey();
        TTestSettings s;
        s.LoadSettings();
        EXPECT_EQ(s.RecallItems[0].Caption, "A");
        EXPECT_EQ(s.RecallItems[1].Caption, "C");
        EXPECT_FALSE(s.RecallItems[2].Visible);
        // Two change notices, one for each of the two non-empty slots that were added.
        EXPECT_EQ(s.RecallChanges, 2);
    }
    {
        // A name already listed is not added again.
        TRegistry& r = Key();
        r.WriteString("Recall1", "A");
        r.WriteString("Recall2", "B");
        r.WriteString("Recall3", "A");
        r.CloseKey();
        TTestSettings s;
        // Trace: A from Recall3 gives [A], B gives [B, A], then A from Recall1 is already listed.
        // It is neither added nor moved, so the list stays [B, A].
        s.LoadSettings();
        EXPECT_EQ(s.RecallItems[0].Caption, "B");
        EXPECT_EQ(s.RecallItems[1].Caption, "A");
        EXPECT_FALSE(s.RecallItems[2].Visible);

        // A hidden item is written empty even when it keeps a caption.
        s.RecallItems[1].Visible = false;
        s.SaveSettings();
        TRegistry& w = Key();
        EXPECT_EQ(w.ReadString("Recall1"), "B");
        EXPECT_EQ(w.ReadString("Recall2"), "");
        EXPECT_EQ(w.ReadString("Recall3"), "");
        w.CloseKey();
    }
    {
        // One day file named two ways: as the navigator makes its name and as the folder holds
        // it. File names are case-blind, so the list holds it once.
        TTestSettings s;
        s.AddRecallItem("C:\\Comptage\\261211.ziv");
        s.AddRecallItem("C:\\Other\\x.ziv");
        s.AddRecallItem("C:\\COMPTAGE\\261211.ZIV");
        EXPECT_EQ(s.RecallItems[0].Caption, "C:\\Other\\x.ziv");
        EXPECT_EQ(s.RecallItems[1].Caption, "C:\\Comptage\\261211.ziv");
        EXPECT_FALSE(s.RecallItems[2].Visible);
    }
}

// GetRelayFormatSettings fixes the separators and the date and time formats but keeps the user's
// other fields. StoredDateTimeText gives the date alone at midnight and the date with seconds
// otherwise, so 0 becomes "30/12/1899".
TEST_F(ZephSettingsTest, AlarmMailTimeUsesTheStoredDateFormatWhateverTheUserSettings)
{
    FormatSettings user = FixedFormatSettings();
    user.DateSeparator = '.';
    user.TimeSeparator = '-';
    user.ShortDateFormat = "yyyy/mm/dd";
    user.LongTimeFormat = "h:nn:ss AMPM";
    user.DecimalSeparator = ',';
    user.LongDayNames[1] = "lundi";
    SetUserFormatSettings(user);

    TTestSettings s;
    FormatSettings fs;
    s.GetRelayFormatSettings(fs);
    EXPECT_EQ(fs.DecimalSeparator, '.');
    EXPECT_EQ(fs.DateSeparator, '/');
    EXPECT_EQ(fs.TimeSeparator, ':');
    EXPECT_EQ(fs.ShortDateFormat, "dd/mm/yyyy");
    EXPECT_EQ(fs.ShortTimeFormat, "hh:nn");
    EXPECT_EQ(fs.LongTimeFormat, "hh:nn:ss");
    EXPECT_EQ(fs.LongDayNames[1], "lundi"); // the rest stays the user's

    struct Case {
        TDateTime value;
        const char* text;
    };
    const Case cases[] = {
        {0, "30/12/1899"},
        {EncodeDateTime(2026, 3, 1, 0, 0, 0, 0), "01/03/2026"},
        {EncodeDateTime(2026, 3, 1, 23, 59, 58, 0), "01/03/2026 23:59:58"},
        {EncodeDateTime(2026, 3, 1, 0, 0, 1, 0), "01/03/2026 00:00:01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(s.StoredDateTimeText(c.value), c.text);
        s.AlarmMailSentAt = c.value;
        s.SaveSettings();
        EXPECT_EQ(Key().ReadString("AlarmMailSentAt"), c.text);
        reg_.CloseKey();
        TTestSettings t;
        // The preset 12345 makes sure the check passes only if the value was really read from the
        // store.
        t.AlarmMailSentAt = 12345;
        t.LoadSettings();
        EXPECT_NEAR(t.AlarmMailSentAt, c.value, 1e-9);
    }
}

// Unparseable date text gives the default 0 without an error, and the values read after it are
// still loaded.
TEST_F(ZephSettingsTest, UnreadableAlarmMailTimeTakesItsDefaultAndTheLaterValuesAreStillRead)
{
    TRegistry& r = Key();
    r.WriteString("AlarmMailSentAt", "not a date");
    r.WriteInteger("ProxyPort", 8080);
    r.WriteBool("TrayIcon", false);
    r.WriteString("Recall1", "C:\\x.ziv");
    r.CloseKey();
    TTestSettings s;
    s.AlarmMailSentAt = 99;
    s.LoadSettings();
    EXPECT_TRUE(s.Errors.empty());
    EXPECT_DOUBLE_EQ(s.AlarmMailSentAt, 0.0);
    EXPECT_EQ(s.ProxyPort, 8080);
    EXPECT_FALSE(s.TrayIcon);
    EXPECT_EQ(s.RecallItems[0].Caption, "C:\\x.ziv");
}

// Only the exact-case "<ZephApp>" is replaced, wherever it stands, even after "X:". The lower-case
// form and a path without the macro pass unchanged, and empty gives empty. Worked: the
// 310-character input becomes "/opt/zeph\\" plus the first 259 t's, 269 characters in all.
TEST_F(ZephSettingsTest, AppMacroIsReplacedByTheProgramFolder)
{
    const std::string tail300(300, 't');
    struct Case {
        std::string path, expanded;
    };
    const Case cases[] = {
        {"<ZephApp>\\Data", "/opt/zeph\\Data"},
        {"<ZephApp>", "/opt/zeph"},
        {"X:<ZephApp>\\Data", "X:/opt/zeph\\Data"},
        {"C:\\TARNWELL\\Comptage", "C:\\TARNWELL\\Comptage"},
        {"<zephapp>\\Data", "<zephapp>\\Data"},
        {"<ZephApp>\\" + tail300, "/opt/zeph\\" + tail300.substr(0, 259)},
        {"", ""},
    };
    TTestSettings s;
    for (const Case& c : cases)
        EXPECT_EQ(s.ExpandAppMacro(c.path), c.expanded) << c.path;
}

// The last segment of FolderZiv is replaced by the sibling's name, and both backslash and slash
// count as separators. A trailing backslash leaves an empty last segment, so the sibling becomes a
// child. "D:" is kept, and a bare or empty folder gives the bare name.
TEST_F(ZephSettingsTest, FoldersBesideTheDataFolder)
{
    struct Case {
        const char* folderZiv;
        const char* cashRegister;
        const char* alarms;
    };
    const Case cases[] = {
        {"C:\\TARNWELL\\Comptage", "C:\\TARNWELL\\Caisse", "C:\\TARNWELL\\Alarms"},
        {"C:\\TARNWELL\\Comptage\\", "C:\\TARNWELL\\Comptage\\Caisse", "C:\\TARNWELL\\Comptage\\Alarms"},
        {"D:\\Comptage", "D:\\Caisse", "D:\\Alarms"},
        {"D:Comptage", "D:Caisse", "D:Alarms"},
        {"Comptage", "Caisse", "Alarms"},
        {"/srv/zeph/Data", "/srv/zeph/Caisse", "/srv/zeph/Alarms"}, // a Linux path typed as such
        {"", "Caisse", "Alarms"},
    };
    TTestSettings s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folderZiv);
        s.FolderZiv = c.folderZiv;
        EXPECT_EQ(s.GetCashRegisterFolder(), c.cashRegister);
        EXPECT_EQ(s.GetAlarmsFolder(), c.alarms);
    }
    s.FolderZiv = "C:\\TARNWELL\\Comptage";
    EXPECT_EQ(s.GetFiltersFolder(), "C:\\TARNWELL\\Filters");
    EXPECT_EQ(s.GetMessagesFolder(), "C:\\TARNWELL\\Messages");
    EXPECT_EQ(s.GetAubadeFolder(), "C:\\TARNWELL\\Aubade");
    EXPECT_EQ(s.GetDetayFolder(), "C:\\TARNWELL\\Detay");
    EXPECT_EQ(s.GetRawCopyFolder(), "C:\\TARNWELL\\CompteursBrut");
}

// When the key cannot be opened, LoadSettings, SaveSettings and MigrateV30Data each show the same
// single error. None of them reads, writes or marks anything, so ShopName stays "Kept" and V30
// stays false.
TEST_F(ZephSettingsTest, KeyThatCannotBeOpenedIsReportedAndNothingIsReadOrWritten)
{
    // The store cannot be created below a plain file.
    testutil::writeFile(tmp_.file("plain"), "x");
    setenv("ZIV_REGISTRY_ROOT", tmp_.file("plain/registry").c_str(), 1);
    TTestSettings s;
    s.ShopName = "Kept";
    s.LoadSettings();
    ASSERT_EQ(s.Errors.size(), 1u);
    EXPECT_EQ(s.Errors[0].rfind("Error opening \\SOFTWARE\\TARNWELL\\ZEPH ", 0), 0u) << s.Errors[0];
    EXPECT_NE(s.Errors[0].find(" in Windows Registry"), std::string::npos);
    // The size check proves a non-empty detail sits between the key name and " in Windows
    // Registry".
    EXPECT_GT(s.Errors[0].size(), std::strlen("Error opening \\SOFTWARE\\TARNWELL\\ZEPH  in Windows Registry"));
    EXPECT_EQ(s.ShopName, "Kept");

    s.SaveSettings();
    ASSERT_EQ(s.Errors.size(), 2u);
    EXPECT_EQ(s.Errors[1], s.Errors[0]);

    s.MigrateV30Data();
    ASSERT_EQ(s.Errors.size(), 3u);
    EXPECT_EQ(s.Errors[2], s.Errors[0]);
    EXPECT_FALSE(s.V30);
}

// Construction already applies the defaults, and ApplyDefaults restores them after a change.
TEST_F(ZephSettingsTest, FreshSettingsHoldTheDefaultsBeforeAnyLoading)
{
    TTestSettings s;
    EXPECT_EQ(s.ShopName, "My Store");
    EXPECT_EQ(s.FolderZiv, "C:\\TARNWELL\\Comptage");
    EXPECT_DOUBLE_EQ(s.HStart, 1.0 / 3);
    EXPECT_DOUBLE_EQ(s.HStop, 11.0 / 12);
    EXPECT_EQ(s.OutputLSILDir, "C:\\FFDATA\\");
    EXPECT_EQ(s.ProxyPort, 3128);
    s.ShopName = "x";
    s.ApplyDefaults();
    EXPECT_EQ(s.ShopName, "My Store");
}

} // namespace
