// The parameters dialog without the main window: every setting written into its
// control and read back, the conversions with their fallbacks, the rules
// between controls, and the buttons that act at once (maintenance read-out,
// database selection and download, test mail).
#include "options.h"
#include "optionsconv.h"
#include "weakpw.h"

#include "Comserv.h"
#include "dbdownload.h"
#include "formatsettings.h"
#include "qtapp.h"
#include "testutil.h"
#include "zephsettings.h"
#include "zivdwl.h"
#include "zivtab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using testutil::TempDir;

namespace {

// Returns the edit's text as std::string so expectations can compare it with plain string
// literals.
std::string Txt(const QLineEdit* Edit)
{
    return Edit->text().toStdString();
}

// Settings that differ from the defaults in every field the dialog carries.
void FillSettings(TZEPHSettings& S)
{
    // Every value here is meant to be one the dialog can hold unchanged. The round-trip test then
    // shows any field that is lost or altered on its way through a control.
    S.ShopName = "Rue Haute";
    S.FolderZiv = "D:\\Shop\\Counts";
    S.DataRetrieveMode = TDataRetrieveMode::sdmDatabase;
    S.DbHost = "db.local";
    S.DbDatabase = "C:\\Base\\Shops\\zarn.fdb";
    S.DbShopname = "SHOP1";
    S.DbUsername = "reader";
    S.DbPassword = "secret";
    // 1440 has to be one of the frequency combo's entries, since the round trip expects it back.
    // An unlisted count such as 48 is replaced on reading.
    S.ZivItrFreq = 1440;
    S.ZivItrStartup = false;
    S.ZivItrOnHour = false;
    S.ZivShopId = "042";
    S.Ziv2ndCopy = true;
    S.Ziv2ndCopyDir = "E:\\Copy";
    S.CloseConsole = false;
    S.DosModule = true;
    // Shown in its edit as hexadecimal text and parsed back from it, so 0x2F8 has to survive
    // FormatDosPort followed by ParseDosPort.
    S.DosPort = 0x2F8;
    S.UseDosIrq = true;
    S.DosIrq = 7;
    // Times are fractions of a day split into hour and minute spin boxes: 9/24 + 30/1440 is 09:30
    // and 20/24 + 45/1440 is 20:45.
    S.HStart = 9.0 / 24 + 30.0 / 1440;
    S.HStop = 20.0 / 24 + 45.0 / 1440;
    S.RestrictStartStop = false;
    S.OneDayVisible = false;
    S.AutoLoadLast = false;
    S.FileY4 = true;
    S.TrayIcon = false;
    S.RunMinimized = true;
    S.MaskPwd = true;
    S.CRMode = TCRMode::crBatchTime;
    S.CRExactTime = 18.0 / 24 + 5.0 / 1440;
    S.CSMode = TCSMode::csTime;
    S.CSExcatTime = 21.0 / 24 + 50.0 / 1440;
    S.CRBatch = "C:\\Caisse\\get.bat";
    S.CRSendInternal = false;
    S.LimitSales = 5000;
    S.LimitTickets = 300;
    S.LimitArticles = 900;
    S.AutoUpdateTOVI = true;
    S.OutputDETAY = true;
    S.OutputEASY = true;
    S.OutputEASYDivide = true;
    S.OutputEASYDir = "C:\\Easy";
    S.OutputCEGIDDir = "C:\\Cegid";
    S.OutputCEGIDPGI = true;
    S.OutputCEGIDPGIRetailMode = true;
    S.OutputCEGIDPGIDir = "C:\\Pgi";
    S.OutputCEGIDPGIShopId = "00042";
    S.OutputCEGIDPGICode = "GCEC9";
    S.OutputCYLANDE = true;
    S.OutputCYLANDEDir = "C:\\Cyl";
    S.OutputCylande217 = true;
    S.OutputCYLANDEnoDivide = true;
    S.OutputLSIL = true;
    S.OutputLSILCode = "LS7";
    S.OutputLSILCc = "PK";
    S.OutputGenerix = true;
    S.OutputGenerixDir = "C:\\Gen";
    S.OutputREYMARK = true;
    S.OutputReymarkDir = "C:\\Rey";
    S.OutputReymarkBrand = "Brand";
    S.OutputReymarkStore = "ST01";
    S.OutputReymarkCountry = "FR";
    S.OutputReymarkSerial = "SER123";
    S.OutputDOTSOFT = true;
    S.OutputDotsoftDir = "C:\\Dot";
    S.OutputDotsoftCode = "F1";
    S.OutputDotsoftLCode = "L1";
    S.OutputBrickstreamDir = "C:\\Brick";
    S.OutputBrickstreamDivId = "D1";
    S.OutputBrickstreamStrId = "S1";
    S.OutputVCS = true;
    S.OutputVCSDir = "C:\\Vcs";
    S.OutputVCSNoErr = false;
    S.OutputIPSOFT = true;
    S.OutputADVANTAGE = true;
    S.OutputAUBADE = true;
    S.OutputBRICKSTREAM = true;
    S.OutputACE = true;
    S.OutputACEDir = "C:\\Ace";
    S.OutputALVEON = true;
    S.OutputALVEONDir = "C:\\Alveon";
    S.OutputWINPARF = true;
    S.OutputWINPARFMemn = "M77";
    S.OutputWINPARFDir = "C:\\Wprf";
    S.UseCorrCoeffs = true;
    // Seven coefficients, one for each edit EdCorr[0] to EdCorr[6]. Their values are written and
    // re-parsed as text under the user's decimal separator.
    S.CorrCoeff = {0.5, 1.25, 1, 2, 0.75, 1.5, 3};
    S.UseStaffRemoval = false;
    S.StaffCoeff = {1, 2, 3, 4, 5, 6, 7};
    S.AlarmUse4 = true;
    S.AlarmSound = true;
    S.AlarmMail = true;
    S.AlarmMailDelay = 360;
    // Only a single blank between addresses, so the blank squeezing applied on reading leaves this
    // text unchanged.
    S.AlarmMailAddr = "a@x.org b@y.org";
    // Comma text with quoted fields. Going into the body memo and back exercises CommaTextToLines
    // and LinesToCommaText together, including the quoted field that holds a comma.
    S.AlarmMailBody = "\"Alarm in shop\",\"door, left\",plain";
    S.AlarmMailDefault = false;
    S.AlarmMailUser = "me@x.org";
    S.AlarmMailPassword = "pw";
    S.AlarmMailPop3Host = "pop.x.org";
    S.AlarmMailPop3Port = 995;
    S.AlarmMailSmtpHost = "smtp.x.org";
    S.AlarmMailSmtpPort = 587;
    // Type 2 survives the round trip as it stands, unlike types 3 and -4 in the out-of-range cases
    // below, which come back as 1 and 0.
    S.ProxyType = 2;
    S.ProxyAddr = "proxy.x.org";
    S.ProxyPort = 8080;
}

// Each setting as text, to compare what went in with what came out.
const std::vector<std::pair<const char*, std::function<std::string(const TZEPHSettings&)>>> Fields = {
#define F(name)                                                                                                        \
    {                                                                                                                  \
#name, [](const TZEPHSettings& s) { return ::testing::PrintToString(s.name); }                                 \
    }
    F(ShopName),
    F(FolderZiv),
    F(DbHost),
    F(DbDatabase),
    F(DbShopname),
    F(DbUsername),
    F(DbPassword),
    F(ZivItrFreq),
    F(ZivItrStartup),
    F(ZivItrOnHour),
    F(ZivShopId),
    F(Ziv2ndCopy),
    F(Ziv2ndCopyDir),
    F(CloseConsole),
    F(DosModule),
    F(DosPort),
    F(UseDosIrq),
    F(DosIrq),
    F(RestrictStartStop),
    F(OneDayVisible),
    F(AutoLoadLast),
    F(FileY4),
    F(TrayIcon),
    F(RunMinimized),
    F(MaskPwd),
    F(CRBatch),
    F(CRSendInternal),
    F(LimitSales),
    F(LimitTickets),
    F(LimitArticles),
    F(AutoUpdateTOVI),
    F(OutputDETAY),
    F(OutputEASY),
    F(OutputEASYDivide),
    F(OutputEASYDir),
    F(OutputCEGIDDir),
    F(OutputCEGIDPGI),
    F(OutputCEGIDPGIRetailMode),
    F(OutputCEGIDPGIDir),
    F(OutputCEGIDPGIShopId),
    F(OutputCEGIDPGICode),
    F(OutputCYLANDE),
    F(OutputCYLANDEDir),
    F(OutputCylande217),
    F(OutputCYLANDEnoDivide),
    F(OutputLSIL),
    F(OutputLSILCode),
    F(OutputLSILCc),
    F(OutputGenerix),
    F(OutputGenerixDir),
    F(OutputREYMARK),
    F(OutputReymarkDir),
    F(OutputReymarkBrand),
    F(OutputReymarkStore),
    F(OutputReymarkCountry),
    F(OutputReymarkSerial),
    F(OutputDOTSOFT),
    F(OutputDotsoftDir),
    F(OutputDotsoftCode),
    F(OutputDotsoftLCode),
    F(OutputBrickstreamDir),
    F(OutputBrickstreamDivId),
    F(OutputBrickstreamStrId),
    F(OutputVCS),
    F(OutputVCSDir),
    F(OutputVCSNoErr),
    F(OutputIPSOFT),
    F(OutputADVANTAGE),
    F(OutputAUBADE),
    F(OutputBRICKSTREAM),
    F(OutputACE),
    F(OutputACEDir),
    F(OutputALVEON),
    F(OutputALVEONDir),
    F(OutputWINPARF),
    F(OutputWINPARFMemn),
    F(OutputWINPARFDir),
    F(UseCorrCoeffs),
    F(CorrCoeff),
    F(UseStaffRemoval),
    F(StaffCoeff),
    F(AlarmUse4),
    F(AlarmSound),
    F(AlarmMail),
    F(AlarmMailDelay),
    F(AlarmMailAddr),
    F(AlarmMailBody),
    F(AlarmMailDefault),
    F(AlarmMailUser),
    F(AlarmMailPassword),
    F(AlarmMailPop3Host),
    F(AlarmMailPop3Port),
    F(AlarmMailSmtpHost),
    F(AlarmMailSmtpPort),
    F(ProxyType),
    F(ProxyAddr),
    F(ProxyPort),
#undef F
};

// Each test gets a fresh dialog in a temporary directory. The dialog's message boxes and caught
// exceptions are recorded here rather than shown, so tests can assert on their kind, text and
// count.
class OptionsDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A QApplication has to exist before any widget is built.
        testutil::EnsureQApplication();
        // ZIV_DRIVE_ROOT points at "drive" inside the temp dir. The maintenance tests name folders
        // as C:\Data\... and then find them under drive/Data, so drive-letter paths land in the
        // temp tree.
        env_ = std::make_unique<testutil::ScopedEnv>("ZIV_DRIVE_ROOT", dir.file("drive"));
        dlg = std::make_unique<TOptionsDlg>();
        // Each message is stored as "E:" or "I:" followed by its text, so one string comparison
        // checks both the kind and the wording.
        dlg->MessageBox = [this](TOptionsMsg k, const std::string& t) {
            Messages.push_back((k == TOptionsMsg::Error ? "E:" : "I:") + t);
        };
        // Only the what() text is kept; the exception itself goes no further than the dialog's
        // handler.
        dlg->OnException = [this](const std::exception& e) { Exceptions.push_back(e.what()); };
    }

    // Writes In into the dialog and reads it back into a fresh settings object.
    void RoundTrip(const TZEPHSettings& In, TZEPHSettings& Out, const std::string& Tovi = "C:\\Tovi")
    {
        // The second location is non-empty, which shows PnCs in the same way SetKadrixLocation
        // does in the rules test.
        dlg->WriteSettings(In, Tovi, "C:\\Kadrix");
        // Out is filled only from the controls, so anything WriteSettings did not put into a
        // control cannot come back from In.
        dlg->ReadSettings(Out);
    }

    // Declared first, so it is destroyed last: the environment variable and the dialog go before
    // the directory they refer to.
    TempDir dir;
    std::unique_ptr<testutil::ScopedEnv> env_;
    // Held by pointer so a test can replace it with a fresh dialog partway through.
    std::unique_ptr<TOptionsDlg> dlg;
    // Recorded in the order they were raised; tests use back() for the latest one.
    std::vector<std::string> Messages;
    std::vector<std::string> Exceptions;
};

// Two passes, one from each side of every switch, and each field is compared through its printed
// text.
TEST_F(OptionsDlgTest, EverySettingTravelsThroughItsControlAndBack)
{
    TZEPHSettings in, out;
    FillSettings(in);
    RoundTrip(in, out);
    // PrintToString makes every field comparable as text, including the coefficient arrays. The
    // streamed name identifies which field failed.
    for (const auto& [name, get] : Fields)
        EXPECT_EQ(get(out), get(in)) << name;
    // The times are rebuilt from hour and minute spin boxes in floating point, so they are
    // compared within 1e-9 instead of exactly.
    EXPECT_NEAR(out.HStart, in.HStart, 1e-9);
    EXPECT_NEAR(out.HStop, in.HStop, 1e-9);
    EXPECT_NEAR(out.CRExactTime, in.CRExactTime, 1e-9);
    EXPECT_NEAR(out.CSExcatTime, in.CSExcatTime, 1e-9);
    // The enum modes sit outside the Fields table and are checked one by one.
    EXPECT_EQ(out.DataRetrieveMode, TDataRetrieveMode::sdmDatabase);
    EXPECT_EQ(out.CRMode, TCRMode::crBatchTime);
    EXPECT_EQ(out.CSMode, TCSMode::csTime);
    // Values the dialog always gives, whatever was stored.
    EXPECT_EQ(out.ZivWinMode, 7);
    EXPECT_FALSE(out.OutputCEGID);
    EXPECT_FALSE(out.OutputCEGIDPGIRetailZuvori);
    EXPECT_EQ(out.OutputCYLANDEFile, "COMPTAGE.TXT");
    EXPECT_EQ(out.OutputLSILDir, "C:\\FFDATA\\");
    // Equals AlarmMailUser from FillSettings, since the reading dialog derives it from the mail
    // user.
    EXPECT_EQ(out.AlarmMailAddrSelf, "me@x.org");

    // The second pass from the other side of every switch.
    TZEPHSettings in2, out2;
    // Apart from these switches in2 keeps its defaults, so the table also checks that default
    // values pass through unchanged.
    in2.DataRetrieveMode = TDataRetrieveMode::sdmFiles;
    in2.CRMode = TCRMode::crBatchHour;
    in2.CSMode = TCSMode::csSync;
    in2.ZivItrFreq = 24;
    in2.UseStaffRemoval = true;
    in2.ProxyType = 1;
    // A dialog lives for one showing: a fresh one, as "CEGID PGI" is only ever
    // left checked.
    dlg = std::make_unique<TOptionsDlg>();
    RoundTrip(in2, out2);
    for (const auto& [name, get] : Fields)
        EXPECT_EQ(get(out2), get(in2)) << name;
    // These are the other members of each radio group, not the ones used in the first pass.
    EXPECT_EQ(out2.DataRetrieveMode, TDataRetrieveMode::sdmFiles);
    EXPECT_EQ(out2.CRMode, TCRMode::crBatchHour);
    EXPECT_EQ(out2.CSMode, TCSMode::csSync);
}

// Each case stores an out-of-range or awkward value, checks what the dialog shows for it, and
// checks what reading back then saves.
TEST_F(OptionsDlgTest, StoredValuesOutsideTheControlsComeBackAsTheDialogShowsThem)
{
    struct Case {
        const char* what;
        std::function<void(TZEPHSettings&)> stored;
        std::function<void(const TOptionsDlg&)> shown;
        std::function<void(const TZEPHSettings&)> saved;
    };
    const Case cases[] = {
        {"24:00 opening", [](TZEPHSettings& s) { s.HStart = 1.0; },
            [](const TOptionsDlg& d) {
                // 1.0 is 24:00, but the hour spin box shows 23 with minute 0, so the saved value
                // becomes 23/24.
                EXPECT_EQ(d.SeHStart->value(), 23);
                EXPECT_EQ(d.SeMStart->value(), 0);
            },
            [](const TZEPHSettings& s) { EXPECT_NEAR(s.HStart, 23.0 / 24, 1e-12); }},
        {"08:10 opening", [](TZEPHSettings& s) { s.HStart = 8.0 / 24 + 10.0 / 1440; },
            [](const TOptionsDlg& d) {
                // 8/24 + 10/1440 is not an exact binary fraction, so this checks that the minute
                // conversion yields 10 and not 9.
                EXPECT_EQ(d.SeHStart->value(), 8);
                EXPECT_EQ(d.SeMStart->value(), 10);
            },
            [](const TZEPHSettings& s) { EXPECT_NEAR(s.HStart, 8.0 / 24 + 10.0 / 1440, 1e-12); }},
        {"port 0", [](TZEPHSettings& s) { s.DosPort = 0; },
            [](const TOptionsDlg& d) { EXPECT_EQ(Txt(d.EdDosPort), "0000"); },
            [](const TZEPHSettings& s) { EXPECT_EQ(s.DosPort, 0); }},
        {"frequency 48", [](TZEPHSettings& s) { s.ZivItrFreq = 48; },
            [](const TOptionsDlg& d) { EXPECT_EQ(d.CbItrFreq->currentText().toStdString(), "Every 15 minutes"); },
            [](const TZEPHSettings& s) { EXPECT_EQ(s.ZivItrFreq, 96); }},
        {"external cash register", [](TZEPHSettings& s) { s.CRMode = TCRMode::crExternal; },
            [](const TOptionsDlg& d) { EXPECT_TRUE(d.RbCrLocal->isChecked()); },
            [](const TZEPHSettings& s) { EXPECT_EQ(s.CRMode, TCRMode::crLocalOnly); }},
        {"mail delay 30", [](TZEPHSettings& s) { s.AlarmMailDelay = 30; },
            [](const TOptionsDlg& d) { EXPECT_EQ(d.CbAlarmMailDelay->currentText().toStdString(), "day"); },
            [](const TZEPHSettings& s) { EXPECT_EQ(s.AlarmMailDelay, 1440); }},
        {"proxy type 3", [](TZEPHSettings& s) { s.ProxyType = 3; },
            [](const TOptionsDlg& d) {
                // Type 3 checks the proxy radio and selects "SOCKS", whose saved value is 1.
                EXPECT_TRUE(d.RbConnProxy->isChecked());
                EXPECT_EQ(d.CbProxyType->currentText().toStdString(), "SOCKS");
            },
            [](const TZEPHSettings& s) { EXPECT_EQ(s.ProxyType, 1); }},
        {"unknown LS country", [](TZEPHSettings& s) { s.OutputLSILCc = "XX"; },
            [](const TOptionsDlg& d) { EXPECT_EQ(d.CbLsilCc->currentText().toStdString(), "IN"); },
            [](const TZEPHSettings& s) { EXPECT_EQ(s.OutputLSILCc, "IN"); }},
        {"long Reymark codes",
            [](TZEPHSettings& s) {
                // Country is trimmed and cut to 2 characters (" FRA " becomes "FR"), store is cut
                // to 10 and serial to 16.
                s.OutputReymarkCountry = " FRA ";
                s.OutputReymarkStore = "ABCDEFGHIJKL";
                s.OutputReymarkSerial = "0123456789ABCDEFGH";
            },
            [](const TOptionsDlg& d) { EXPECT_EQ(Txt(d.EdCountryReymark), "FR"); },
            [](const TZEPHSettings& s) {
                EXPECT_EQ(s.OutputReymarkCountry, "FR");
                EXPECT_EQ(s.OutputReymarkStore, "ABCDEFGHIJ");
                EXPECT_EQ(s.OutputReymarkSerial, "0123456789ABCDEF");
            }},
        {"empty shop code", [](TZEPHSettings& s) { s.ZivShopId = "  "; }, [](const TOptionsDlg&) {},
            [](const TZEPHSettings& s) { EXPECT_EQ(s.ZivShopId, "001"); }},
        {"negative proxy type", [](TZEPHSettings& s) { s.ProxyType = -4; },
            [](const TOptionsDlg& d) { EXPECT_TRUE(d.RbConnDirect->isChecked()); },
            [](const TZEPHSettings& s) { EXPECT_EQ(s.ProxyType, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A dialog on the stack for each case, so nothing checked or enabled carries over from the
        // case before.
        TOptionsDlg d;
        TZEPHSettings in, out;
        c.stored(in);
        // Empty locations: only the stored settings matter here.
        d.WriteSettings(in, {}, {});
        c.shown(d);
        d.ReadSettings(out);
        c.saved(out);
    }
}

// Text typed straight into the edits after writing, so the parse fallbacks on reading are what get
// tested.
TEST_F(OptionsDlgTest, UnreadableTextsGiveTheirFallbacks)
{
    TZEPHSettings in, out;
    dlg->WriteSettings(in, {}, {});
    // Parsed as hexadecimal: 3*256 + 15*16 + 8 = 1016.
    dlg->EdDosPort->setText("3F8");
    dlg->ReadSettings(out);
    EXPECT_EQ(out.DosPort, 1016);

    // ParseDosPort's fallback is also 1016 (0x3F8), so after "zz" the port still reads 1016.
    dlg->EdDosPort->setText("zz");
    dlg->EdLimitSales->setText("12a");
    dlg->EdLimitTickets->setText("");
    dlg->EdCorr[2]->setText("abc");
    dlg->EdStaff[4]->setText("3x");
    dlg->EdPop3Port->setText("pop");
    dlg->EdSmtpPort->setText("");
    dlg->EdProxyPort->setText("-");
    dlg->EdAlarmMailAddr->setText("  a@x.org     b@y.org  ");
    dlg->ReadSettings(out);
    EXPECT_EQ(out.DosPort, 1016);
    // Non-numeric or empty limits read as 0.
    EXPECT_EQ(out.LimitSales, 0);
    EXPECT_EQ(out.LimitTickets, 0);
    // An unreadable coefficient reads as 1.0 and an unreadable staff value as 0. The ports fall
    // back to 110, 25 and 3128.
    EXPECT_DOUBLE_EQ(out.CorrCoeff[2], 1.0);
    EXPECT_EQ(out.StaffCoeff[4], 0);
    EXPECT_EQ(out.AlarmMailPop3Port, 110);
    EXPECT_EQ(out.AlarmMailSmtpPort, 25);
    EXPECT_EQ(out.ProxyPort, 3128);
    EXPECT_EQ(out.AlarmMailAddr, "a@x.org b@y.org");
    // Typing a port that is not hexadecimal warns and keeps the text.
    ASSERT_FALSE(Messages.empty());
    EXPECT_EQ(Messages.back(), "E:DOS port must be valid hexadecimal number (port address)");
    EXPECT_EQ(Txt(dlg->EdDosPort), "zz");
    // An unreadable coefficient turns its edit red.
    EXPECT_EQ(dlg->EdCorr[2]->palette().color(QPalette::Base), QColor(Qt::red));
    dlg->EdCorr[2]->setText("1.5");
    // The red background goes as soon as the text parses, so the check runs on each change and not
    // only when reading.
    EXPECT_NE(dlg->EdCorr[2]->palette().color(QPalette::Base), QColor(Qt::red));
}

// Turning hourly interrogation on checks the close-console box only when done by the user.
// WriteSettings leaves it as stored.
TEST_F(OptionsDlgTest, PeriodicInterrogationChecksClosingOnlyByHand)
{
    TZEPHSettings in;
    in.ZivItrOnHour = false;
    dlg->WriteSettings(in, {}, {});
    // The frequency combo is usable only while interrogation on the hour is checked.
    EXPECT_FALSE(dlg->CbItrFreq->isEnabled());
    in.ZivItrOnHour = true;
    in.CloseConsole = false;
    dlg->WriteSettings(in, {}, {});
    EXPECT_FALSE(dlg->CbConClose->isChecked());
    EXPECT_TRUE(dlg->CbItrFreq->isEnabled());
    // Unchecked first so that click() toggles it back on through a user action, which fires the
    // handler that checks CbConClose.
    dlg->CbItrOnHour->setChecked(false);
    dlg->CbItrOnHour->click();
    EXPECT_TRUE(dlg->CbConClose->isChecked());
}

TEST_F(OptionsDlgTest, ModePagesAndDatabaseButtonsFollowTheDataMode)
{
    // Finds the page's index in PageCtrl and asks whether that tab is visible.
    auto tabShown = [this](QWidget* page) { return dlg->PageCtrl->isTabVisible(dlg->PageCtrl->indexOf(page)); };
    TZEPHSettings in;
    in.DataRetrieveMode = TDataRetrieveMode::sdmFiles;
    dlg->WriteSettings(in, {}, {});
    // In files mode the advanced page is hidden and the download button is disabled.
    EXPECT_FALSE(tabShown(dlg->TsAdvanced));
    EXPECT_FALSE(dlg->BtnDownload->isEnabled());
    // Database mode enables the download and database-parameter buttons but still keeps the
    // advanced page hidden.
    dlg->RbDatabase->click();
    EXPECT_TRUE(dlg->BtnDownload->isEnabled());
    EXPECT_TRUE(dlg->BtnDatabaseParams->isEnabled());
    EXPECT_FALSE(tabShown(dlg->TsAdvanced));
    // Interrogation mode shows the advanced page, disables the database parameters, moves both tab
    // controls to TsTech and TsMoreOutput, and hides TsCentral.
    dlg->RbInterrog->click();
    EXPECT_TRUE(tabShown(dlg->TsAdvanced));
    EXPECT_FALSE(dlg->BtnDatabaseParams->isEnabled());
    EXPECT_EQ(dlg->PageCtrl->currentWidget(), dlg->TsTech);
    EXPECT_EQ(dlg->PgcSpecial->currentWidget(), dlg->TsMoreOutput);
    EXPECT_FALSE(dlg->PgcSpecial->isTabVisible(dlg->PgcSpecial->indexOf(dlg->TsCentral)));
}

TEST_F(OptionsDlgTest, CashRegisterCentralAndOutsideProgramRules)
{
    TZEPHSettings in;
    in.CRMode = TCRMode::crBatchTime;
    in.CSMode = TCSMode::csNever;
    dlg->WriteSettings(in, {}, {});
    // With crBatchTime the batch edit and the register's hour and minute controls are active,
    // while the central time stays hidden for csNever.
    EXPECT_TRUE(dlg->EdCrBatch->isEnabled());
    EXPECT_FALSE(dlg->CbSendInternalCr->isEnabled());
    EXPECT_FALSE(dlg->SeCrH->isHidden());
    EXPECT_FALSE(dlg->LabCrM->isHidden());
    EXPECT_TRUE(dlg->SeCsH->isHidden());
    // The index is changed first and the handler is then called directly. Index 2 shows the
    // central minute control.
    dlg->CbCentral->setCurrentIndex(2);
    dlg->CbCentralClick();
    EXPECT_FALSE(dlg->SeCsM->isHidden());
    // Internal mode disables the batch edit and the synch combo, enables sending internally, and
    // hides the register hour.
    dlg->RbCrInternal->click();
    EXPECT_FALSE(dlg->EdCrBatch->isEnabled());
    EXPECT_FALSE(dlg->CbSynch->isEnabled());
    EXPECT_TRUE(dlg->CbSendInternalCr->isEnabled());
    EXPECT_TRUE(dlg->SeCrH->isHidden());

    // Centralisation panel and cash-register product.
    EXPECT_TRUE(dlg->PnCs->isHidden());
    EXPECT_FALSE(dlg->LabNoKadrix->isHidden());
    dlg->SetKadrixLocation("C:\\Kadrix");
    EXPECT_FALSE(dlg->PnCs->isHidden());
    EXPECT_TRUE(dlg->LabNoKadrix->isHidden());
    in.AutoUpdateTOVI = true;
    // A non-empty first location enables the update box, keeps its stored check, and names the
    // location in the tooltip after a \r.
    dlg->WriteSettings(in, "C:\\Tovi", {});
    EXPECT_TRUE(dlg->CbUpdateToviDb->isEnabled());
    EXPECT_TRUE(dlg->CbUpdateToviDb->isChecked());
    EXPECT_EQ(dlg->CbUpdateToviDb->toolTip().toStdString(),
        "A possibility to update TOVI database after each device "
        "interrogation\rTOVI is located at C:\\Tovi");
    // Clearing the location disables the box, unchecks it whatever was stored, and empties the
    // tooltip.
    dlg->SetToviLocation({});
    EXPECT_FALSE(dlg->CbUpdateToviDb->isEnabled());
    EXPECT_FALSE(dlg->CbUpdateToviDb->isChecked());
    EXPECT_TRUE(dlg->CbUpdateToviDb->toolTip().isEmpty());

    // The outside download program.
    dlg->CbDosZiv->setChecked(true);
    dlg->CbDosIrq->setChecked(true);
    EXPECT_TRUE(dlg->EdDosPort->isEnabled());
    EXPECT_TRUE(dlg->SeDosIrq->isEnabled());
    dlg->CbDosZiv->setChecked(false);
    EXPECT_FALSE(dlg->CbDosIrq->isChecked());
    EXPECT_FALSE(dlg->CbDosIrq->isEnabled());
    EXPECT_FALSE(dlg->SeDosIrq->isEnabled());
    EXPECT_FALSE(dlg->EdDosPort->isEnabled());
}

// The two correction switches exclude each other, and each enables only its own seven edits.
TEST_F(OptionsDlgTest, CorrectionSwitchesExcludeEachOther)
{
    dlg->CbUseCorr->setChecked(true);
    EXPECT_TRUE(dlg->EdCorr[0]->isEnabled());
    EXPECT_FALSE(dlg->EdStaff[0]->isEnabled());
    // Checking staff removal unchecks the correction switch, and every one of the seven edits
    // follows.
    dlg->CbUseStaffRem->setChecked(true);
    EXPECT_FALSE(dlg->CbUseCorr->isChecked());
    for (int i = 0; i < 7; ++i) {
        EXPECT_FALSE(dlg->EdCorr[i]->isEnabled());
        EXPECT_TRUE(dlg->EdStaff[i]->isEnabled());
    }
    dlg->CbUseCorr->setChecked(true);
    EXPECT_FALSE(dlg->CbUseStaffRem->isChecked());
    EXPECT_TRUE(dlg->EdCorr[6]->isEnabled());
    EXPECT_FALSE(dlg->EdStaff[6]->isEnabled());
}

// The filters work on key presses, so QTest::keyClicks is used and not setText, which would bypass
// them.
TEST_F(OptionsDlgTest, KeyFiltersDropWhatANumberCannotHold)
{
    dlg->CbUseCorr->setChecked(true);
    dlg->CbUseStaffRem->setChecked(false);
    dlg->EdCorr[0]->clear();
    // Under the format settings in force the comma is not accepted, so "1,5" becomes "15".
    QTest::keyClicks(dlg->EdCorr[0], "1,5");
    EXPECT_EQ(Txt(dlg->EdCorr[0]), "15");
    dlg->EdCorr[0]->clear();
    QTest::keyClicks(dlg->EdCorr[0], "1.5x");
    EXPECT_EQ(Txt(dlg->EdCorr[0]), "1.5");
    // Both switches are turned on first so the SMTP port edit is enabled.
    dlg->CbAlarmUse4->setChecked(true);
    dlg->CbAlarmMail->setChecked(true);
    dlg->EdSmtpPort->clear();
    // The port edit keeps digits only: "2.5a" becomes "25".
    QTest::keyClicks(dlg->EdSmtpPort, "2.5a");
    EXPECT_EQ(Txt(dlg->EdSmtpPort), "25");
}

TEST_F(OptionsDlgTest, AlarmAndMailControlsFollowTheirSwitches)
{
    TZEPHSettings in;
    // With AlarmUse4 off every alarm control is disabled. With the default mail server the server
    // fields are hidden.
    in.AlarmUse4 = false;
    in.AlarmMail = false;
    in.AlarmMailDefault = true;
    dlg->WriteSettings(in, {}, {});
    EXPECT_FALSE(dlg->CbAlarmSound->isEnabled());
    EXPECT_FALSE(dlg->CbAlarmMail->isEnabled());
    EXPECT_FALSE(dlg->EdAlarmMailAddr->isEnabled());
    EXPECT_TRUE(dlg->EdSmtpHost->isHidden());
    // Turning on the alarm enables the mail switch but not the address, which waits for the mail
    // switch itself.
    dlg->CbAlarmUse4->setChecked(true);
    EXPECT_TRUE(dlg->CbAlarmMail->isEnabled());
    EXPECT_FALSE(dlg->EdAlarmMailAddr->isEnabled());
    dlg->CbAlarmMail->setChecked(true);
    EXPECT_TRUE(dlg->EdAlarmMailAddr->isEnabled());
    EXPECT_TRUE(dlg->BtnAlarmMailTest->isEnabled());
    EXPECT_TRUE(dlg->CbAlarmMailDelay->isEnabled());
    // Leaving the default server reveals the server fields. The password is masked while CbMaskPsw
    // is checked.
    dlg->CbAlarmMailDefault->setChecked(false);
    EXPECT_FALSE(dlg->EdSmtpHost->isHidden());
    EXPECT_FALSE(dlg->EdAlarmMailPassword->isHidden());
    EXPECT_EQ(dlg->EdAlarmMailPassword->echoMode(), QLineEdit::Password);
    // Only checks that unchecking CbMaskPsw does not give Normal echo.
    dlg->CbMaskPsw->setChecked(false);
    EXPECT_NE(dlg->EdAlarmMailPassword->echoMode(), QLineEdit::Normal);
    // Turning the alarm off disables address and body again, yet the test button stays enabled.
    dlg->CbAlarmUse4->setChecked(false);
    EXPECT_FALSE(dlg->EdAlarmMailAddr->isEnabled());
    EXPECT_FALSE(dlg->MemAlarmMailBody->isEnabled());
    EXPECT_TRUE(dlg->BtnAlarmMailTest->isEnabled());

    // Proxy fields stay disabled until the proxy radio is clicked.
    EXPECT_FALSE(dlg->EdProxyAddr->isEnabled());
    dlg->RbConnProxy->click();
    EXPECT_TRUE(dlg->EdProxyAddr->isEnabled());
    EXPECT_TRUE(dlg->CbProxyType->isEnabled());
    EXPECT_FALSE(dlg->EdCodeCegidPgi->isEnabled());
    // The code edit is usable only with RbCegidPgiBusiness.
    dlg->RbCegidPgiBusiness->click();
    EXPECT_TRUE(dlg->EdCodeCegidPgi->isEnabled());
}

TEST_F(OptionsDlgTest, ShowingPicksTheFirstCheckedOutputAndTheDatabaseText)
{
    TZEPHSettings in;
    dlg->WriteSettings(in, {}, {});
    // FormShow writes the database text and selects the first checked output. With defaults that
    // is "[undefined]" and no row (-1).
    dlg->FormShow();
    EXPECT_EQ(dlg->RbDatabase->text().toStdString(), "Database [undefined]");
    EXPECT_EQ(dlg->CbOutput->currentRow(), -1);
    in.OutputDOTSOFT = true;
    in.OutputVCS = true;
    in.DbHost = "srv";
    in.DbDatabase = "C:\\Data\\Base\\zarn.fdb";
    in.DbShopname = "S1";
    dlg->WriteSettings(in, {}, {});
    dlg->FormShow();
    // The text is host, then the name of the folder holding the database file, then the shop:
    // C:\Data\Base\zarn.fdb gives "Base".
    EXPECT_EQ(dlg->RbDatabase->text().toStdString(), "Database [srv: Base/S1]");
    // Row 7 is chosen although VCS is checked too, because the first checked row in list order
    // wins and the stacked page follows it.
    EXPECT_EQ(dlg->CbOutput->currentRow(), 7);
    EXPECT_EQ(dlg->PnOutputs->currentWidget(), dlg->PnOutDotsoft);
    // Selecting a row switches PnOutputs to that output's page.
    dlg->CbOutput->setCurrentRow(12);
    EXPECT_EQ(dlg->PnOutputs->currentWidget(), dlg->PnOutLsil);
}

TEST_F(OptionsDlgTest, BrickstreamHasAnItemOfItsOwnThatShowsItsFolderDivisionAndStore)
{
    // 16 rows, with this output alone in the last one.
    ASSERT_EQ(dlg->CbOutput->count(), 16);
    EXPECT_EQ(dlg->CbOutput->item(15)->text().toStdString(), "BRICKSTREAM");
    // Its switch no longer follows AUBADE's, either way.
    struct Case {
        bool Brickstream, Aubade;
    } cases[] = {{true, false}, {false, true}, {true, true}, {false, false}};
    // The fixture's dialog is reused for all four cases, so WriteSettings has to reset both check
    // states each time.
    for (const Case& c : cases) {
        TZEPHSettings in, out;
        in.OutputBRICKSTREAM = c.Brickstream;
        in.OutputAUBADE = c.Aubade;
        in.OutputBrickstreamDir = "C:\\Brick";
        RoundTrip(in, out);
        EXPECT_EQ(out.OutputBRICKSTREAM, c.Brickstream);
        EXPECT_EQ(out.OutputAUBADE, c.Aubade);
        // The row's check box mirrors OutputBRICKSTREAM, independently of OutputAUBADE.
        EXPECT_EQ(dlg->CbOutput->item(15)->checkState() == Qt::Checked, c.Brickstream);
        EXPECT_EQ(out.OutputBrickstreamDir, "C:\\Brick");
    }
    dlg->CbOutput->setCurrentRow(15);
    EXPECT_EQ(dlg->PnOutputs->currentWidget(), dlg->PnOutBrickstream);
    // Folder, division and store edits all live on that row's page.
    EXPECT_TRUE(dlg->PnOutBrickstream->isAncestorOf(dlg->EdDirBrick));
    EXPECT_TRUE(dlg->PnOutBrickstream->isAncestorOf(dlg->EdDividBrick));
    EXPECT_TRUE(dlg->PnOutBrickstream->isAncestorOf(dlg->EdStridBrick));
    // Shown first when it is the only output on.
    TZEPHSettings only;
    only.OutputBRICKSTREAM = true;
    dlg->WriteSettings(only, {}, {});
    dlg->FormShow();
    // With no other output checked, FormShow lands on row 15.
    EXPECT_EQ(dlg->CbOutput->currentRow(), 15);
    EXPECT_EQ(dlg->PnOutputs->currentWidget(), dlg->PnOutBrickstream);
}

TEST_F(OptionsDlgTest, TheConfigurationPageSetsTheHeightButNeverBelowTheFirst)
{
    // The height the dialog starts with is the lower bound for any later height.
    const int initial = dlg->InitialHeight();
    // Asking for 10 leaves the height at the initial value.
    QCoreApplication::sendEvent(dlg.get(), new TTabHeightEvent(10));
    EXPECT_EQ(dlg->height(), initial);
    TTabHeightEvent tall(initial + 200);
    QCoreApplication::sendEvent(dlg.get(), &tall);
    // A taller request grows the dialog beyond the requested tab height itself.
    EXPECT_GT(dlg->height(), initial + 200);
}

TEST_F(OptionsDlgTest, MaintenanceFolderIsBesideOrInsideTheDataFolder)
{
    // Without a trailing backslash the folder goes beside the last part, "Shop". With one it goes
    // inside "Shop".
    EXPECT_EQ(TOptionsDlg::MaintenanceFolder("C:\\Data\\Shop"), "C:\\Data\\Maintenance");
    EXPECT_EQ(TOptionsDlg::MaintenanceFolder("C:\\Data\\Shop\\"), "C:\\Data\\Shop\\Maintenance");
}

TEST_F(OptionsDlgTest, MaintenanceReadOutHandsItsSettingsAndMarksTheDialog)
{
    // The typed folder, blank shop code and coefficients are taken from the edits as they are,
    // unsaved.
    dlg->EdZivFolderDef->setText("C:\\Data\\Shop");
    dlg->EdShopId->setText("  ");
    dlg->CbUseCorr->setChecked(true);
    dlg->EdCorr[1]->setText("2.5");
    dlg->EdCorr[2]->setText("bad");
    std::string folder;
    std::uint32_t flags = 0;
    std::string shop;
    bool coef = false;
    std::array<double, 7> coeffs {};
    // Stands in for running the modal box. It captures what the read-out dialog was given and adds
    // a saved file for the dialog to process once the box ends.
    dlg->ExecDialog = [&](QDialog& d) {
        auto* z = dynamic_cast<TZivDownloadDlg*>(&d);
        EXPECT_NE(z, nullptr);
        if (!z)
            return 0;
        folder = z->Readout().DataFolder;
        flags = z->Readout().DllFlags;
        shop = z->Readout().ShopCode();
        coef = z->Readout().CoefFlag;
        coeffs = z->Readout().Coefficients;
        EXPECT_FALSE(z->AutoClose());
        // A day file the read-out wrote under an old header.
        const std::string file = dir.file("drive/Data/Maintenance/001_20240305.ZIV");
        testutil::writeFile(file, "#TKXR\r\n#S1234\r\n001\t05/03/2024\t10:00\t 4\t 0\r\n");
        // Listed as saved, so after the box closes the dialog re-signs this file.
        z->Readout().SavedFiles.push_back(file);
        return 0;
    };
    // The button for the current read-out.
    dlg->BtnCurrH->click();
    // Re-signed with the read-out's configuration: the old signature is gone, the data stay.
    const std::string signedFile = testutil::readFile(dir.file("drive/Data/Maintenance/001_20240305.ZIV"));
    EXPECT_EQ(signedFile.find("#S1234"), std::string::npos);
    EXPECT_NE(signedFile.find("001\t05/03/2024\t10:00\t 4\t 0"), std::string::npos);
    EXPECT_TRUE(Exceptions.empty());
    // Beside "Shop", as MaintenanceFolder gives for a path without a trailing backslash.
    EXPECT_EQ(folder, "C:\\Data\\Maintenance");
    EXPECT_EQ(flags, 7u | 32u);
    // The blank shop code is passed as "001".
    EXPECT_EQ(shop, "001");
    EXPECT_TRUE(coef);
    EXPECT_DOUBLE_EQ(coeffs[1], 2.5);
    // "bad" is passed as 1.0, the same fallback ReadSettings uses.
    EXPECT_DOUBLE_EQ(coeffs[2], 1.0);
    // The folder is created under the drive root before the box runs.
    EXPECT_TRUE(fs::is_directory(dir.file("drive/Data/Maintenance")));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "I:Data are written to C:\\Data\\Maintenance");
    // Marks the dialog once a read-out has run.
    EXPECT_TRUE(dlg->ReadOutDone);
}

TEST_F(OptionsDlgTest, AMaintenanceFolderThatCannotBeMadeEndsBeforeTheBox)
{
    // A file named Block sits where the folder C:\Data\Block\Maintenance would have to be created,
    // so creation fails.
    fs::create_directories(dir.file("drive/Data"));
    testutil::writeFile(dir.file("drive/Data/Block"), "not a folder");
    dlg->EdZivFolderDef->setText("C:\\Data\\Block\\Shop");
    bool shown = false;
    dlg->ExecDialog = [&](QDialog&) {
        shown = true;
        return 0;
    };
    dlg->BtnAllH->click();
    // The failure ends the action before the box: nothing is shown, nothing is marked, and no
    // information message is raised.
    EXPECT_FALSE(shown);
    EXPECT_FALSE(dlg->ReadOutDone);
    ASSERT_EQ(Exceptions.size(), 1u);
    // Only the prefix is compared, because the error code that follows depends on the system.
    EXPECT_EQ(Exceptions[0].rfind("Directory creation error for C:\\Data\\Block\\Maintenance. Code ", 0), 0u)
        << Exceptions[0];
    EXPECT_TRUE(Messages.empty());
}

TEST_F(OptionsDlgTest, DatabaseSelectionTakesTheValuesBackOnlyOnOk)
{
    TZEPHSettings in, out;
    in.DbHost = "old";
    in.DataRetrieveMode = TDataRetrieveMode::sdmDatabase;
    dlg->WriteSettings(in, {}, {});
    // Returning false means Cancel: the change to Host is discarded and the dialog keeps "old".
    dlg->SelectDatabase = [](TDbSelection& v) {
        EXPECT_EQ(v.Host, "old");
        v.Host = "new";
        return false;
    };
    dlg->BtnDatabaseParams->click();
    EXPECT_EQ(dlg->DbHost, "old");
    dlg->SelectDatabase = [](TDbSelection& v) {
        // Order: host, database file, user, password, shop, as the asserts below confirm.
        v = {"srv", "C:\\Db\\Zarn\\z.fdb", "user", "pw", "SHOP"};
        return true;
    };
    dlg->BtnDatabaseParams->click();
    // The radio text is rebuilt at once, with "Zarn" taken from the database file's folder.
    EXPECT_EQ(dlg->RbDatabase->text().toStdString(), "Database [srv: Zarn/SHOP]");
    dlg->ReadSettings(out);
    EXPECT_EQ(out.DbHost, "srv");
    EXPECT_EQ(out.DbDatabase, "C:\\Db\\Zarn\\z.fdb");
    EXPECT_EQ(out.DbUsername, "user");
    EXPECT_EQ(out.DbPassword, "pw");
    EXPECT_EQ(out.DbShopname, "SHOP");
}

// The download dialog gets the folder as typed in the edit, not the one that was stored, along
// with the stored database values.
TEST_F(OptionsDlgTest, DatabaseDownloadGetsTheFolderAsTyped)
{
    TZEPHSettings in;
    in.DataRetrieveMode = TDataRetrieveMode::sdmDatabase;
    in.DbHost = "srv";
    in.DbShopname = "S";
    in.DbPassword = "pw";
    dlg->WriteSettings(in, {}, {});
    dlg->EdZivFolderDef->setText("D:\\Typed");
    bool shown = false;
    dlg->ExecDialog = [&](QDialog& d) {
        auto* db = dynamic_cast<TDbDownloadDlg*>(&d);
        EXPECT_NE(db, nullptr);
        if (db) {
            shown = true;
            EXPECT_EQ(db->DataFolder, "D:\\Typed");
            EXPECT_EQ(db->Host, "srv");
            EXPECT_EQ(db->ShopName, "S");
            EXPECT_EQ(db->Password, "pw");
        }
        return 0;
    };
    dlg->BtnDownload->click();
    EXPECT_TRUE(shown);
}

// The request is built from the controls as they stand, unsaved, and both failure and success are
// reported by message box.
TEST_F(OptionsDlgTest, TestMailSendsTheUnsavedValues)
{
    TZEPHSettings in;
    in.AlarmUse4 = true;
    in.AlarmMail = true;
    in.AlarmMailDefault = false;
    in.AlarmMailAddr = "ops@x.org";
    // 200 characters are cut to 127 and the 70-character password to 63. The user is trimmed.
    in.AlarmMailSmtpHost = std::string(200, 's');
    in.AlarmMailSmtpPort = 465;
    in.AlarmMailUser = " me@x.org ";
    in.AlarmMailPassword = std::string(70, 'p');
    in.ProxyType = 2;
    in.ProxyAddr = "px";
    in.ProxyPort = 81;
    dlg->WriteSettings(in, {}, {});
    // The version is placed in the body's first field.
    dlg->VersionText = "4.2.1";
    // The typed addresses are squeezed to single blanks before use as recipients.
    dlg->EdAlarmMailAddr->setText("a@x.org   b@x.org");
    TSecureMailRequest sent;
    // Reports failure with an error text. The error message then gives the recipients, \r\n, and
    // that text.
    dlg->SendSecureMail = [&](const TSecureMailRequest& r, std::string& e) {
        sent = r;
        e = "connection refused";
        return false;
    };
    dlg->BtnAlarmMailTest->click();
    EXPECT_EQ(sent.Recipients, "a@x.org b@x.org");
    EXPECT_EQ(sent.Subject, "Alarm Test Message");
    EXPECT_EQ(sent.Body,
        "\"ZEPH 4.2.1\",\"This is a test meassage.\","
        "\"It is generated to check out e-mail accessibility.\"");
    ASSERT_TRUE(sent.HasServer);
    EXPECT_EQ(sent.Server.SmtpHost.size(), 127u);
    EXPECT_EQ(sent.Server.SmtpPort, 465);
    EXPECT_EQ(sent.Server.User, "me@x.org");
    EXPECT_EQ(sent.Server.Password.size(), 63u);
    EXPECT_EQ(sent.ProxyType, 2);
    EXPECT_EQ(sent.ProxyAddr, "px");
    EXPECT_EQ(sent.ProxyPort, 81);
    EXPECT_TRUE(sent.Extra.empty());
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "E:E-mail: failed to send to a@x.org b@x.org\r\nconnection refused");

    // With the default server checked no server is sent, and success gives an information message.
    dlg->CbAlarmMailDefault->setChecked(true);
    dlg->SendSecureMail = [&](const TSecureMailRequest& r, std::string&) {
        sent = r;
        return true;
    };
    dlg->BtnAlarmMailTest->click();
    EXPECT_FALSE(sent.HasServer);
    EXPECT_EQ(Messages.back(), "I:E-mail: was sent to a@x.org b@x.org successfully.");
    // The busy cursor set during sending has been removed again.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(OptionsConv, TextsAndNumbers)
{
    // Four lowercase hex digits, zero-padded. Wider values are not cut.
    EXPECT_EQ(FormatDosPort(0x3F8), "03f8");
    EXPECT_EQ(FormatDosPort(0x12345), "12345");
    struct {
        const char* text;
        int port;
    } ports[] = {{"3F8", 1016}, {" 2f8 ", 0x2F8}, {"", 1016}, {"3G8", 1016}, {"-1", 1016}, {"123456789", 1016}};
    for (const auto& p : ports)
        EXPECT_EQ(ParseDosPort(p.text), p.port) << p.text;
    EXPECT_EQ(SqueezeBlanks("  a   b  c "), "a b c");
    const std::vector<std::string> lines = {"plain", "with blank", "a,b", "say \"hi\"", ""};
    const std::string text = LinesToCommaText(lines);
    // Fields with a blank, comma or quote are quoted, with inner quotes doubled, and an empty
    // field becomes "".
    EXPECT_EQ(text, "plain,\"with blank\",\"a,b\",\"say \"\"hi\"\"\",\"\"");
    EXPECT_EQ(CommaTextToLines(text), lines);
    // Unquoted blanks split fields as commas do, and a trailing comma adds an empty last field.
    EXPECT_EQ(CommaTextToLines("one two,three,"), (std::vector<std::string> {"one", "two", "three", ""}));
    EXPECT_TRUE(CommaTextToLines("").empty());

    // The format settings are process-wide, so the originals are saved and restored for later
    // tests.
    FormatSettings fs = UserFormatSettings();
    const FormatSettings saved = fs;
    fs.DecimalSeparator = ',';
    SetUserFormatSettings(fs);
    double v = 0;
    // Blanks are trimmed and the comma is read as the decimal separator. A dot is then refused.
    EXPECT_TRUE(ParseCoefficient(" 1,25 ", v));
    EXPECT_DOUBLE_EQ(v, 1.25);
    EXPECT_FALSE(ParseCoefficient("1.25", v));
    EXPECT_EQ(FormatCoefficient(0.5), "0,5");
    SetUserFormatSettings(saved);
    // With the original settings, whole values print without a fraction.
    EXPECT_EQ(FormatCoefficient(1.0), "1");
    EXPECT_FALSE(ParseCoefficient("", v));
}

TEST(AccessCode, CaseIsIgnoredButNothingIsTrimmed)
{
    // Case is ignored but blanks are not trimmed, and a prefix of a code does not match.
    const std::vector<std::string> codes = {DefaultAccessCodeShort, DefaultAccessCodeLong};
    EXPECT_TRUE(IsAccessCode("kelm", codes));
    EXPECT_TRUE(IsAccessCode("TarnWell", codes));
    EXPECT_FALSE(IsAccessCode("TARNWELL ", codes));
    EXPECT_FALSE(IsAccessCode("", codes));
    // Empty input matches nothing, even an empty code.
    EXPECT_FALSE(IsAccessCode("", {""}));
    EXPECT_FALSE(IsAccessCode("KEL", codes));
}

} // namespace

// A character Windows-1252 lacks, typed or pasted into a setting, is refused where it is
// given, naming it; the settings read back hold what the edit could hold and no '?'.
TEST_F(OptionsDlgTest, ACharacterTheSettingsCannotHoldIsRefusedWhereItIsGiven)
{
    // The fixture is used here too, outside the anonymous namespace.
    TZEPHSettings in, out;
    FillSettings(in);
    dlg->WriteSettings(in, "C:\\Tovi", "C:\\Kadrix");
    // The label is found by object name and starts empty.
    auto* said = dlg->findChild<QLabel*>(QStringLiteral("LabRefused"));
    ASSERT_NE(said, nullptr);
    EXPECT_TRUE(said->text().isEmpty());
    // %1 is the refused character and %2 its code point in four hex digits.
    const QString why = QString::fromUtf8("The character '%1' (U+%2) was not taken: the settings are Windows-1252 "
                                          "text, which has no place for it.");

    dlg->EdShopName->clear();
    // Typed as a keyboard gives it, a key event with its text (QTest types ASCII only).
    for (char32_t c : QString::fromUtf8("Łódź").toUcs4()) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUcs4(&c, 1));
        QCoreApplication::sendEvent(dlg->EdShopName, &key);
    }
    EXPECT_EQ(dlg->EdShopName->text(), QString::fromUtf8("ód"));
    // The label names the last refusal.
    EXPECT_EQ(said->text(), why.arg(QString::fromUtf8("ź"), QStringLiteral("017A")));
    dlg->EdZivFolderDef->selectAll();
    // A paste with one refused character is refused whole, so the edit keeps the value from
    // FillSettings and the label names the first refused character.
    dlg->EdZivFolderDef->insert(QString::fromUtf8("C:\\Łódź\\Comptage"));
    EXPECT_EQ(dlg->EdZivFolderDef->text(), QString::fromUtf8("D:\\Shop\\Counts"));
    EXPECT_EQ(said->text(), why.arg(QString::fromUtf8("Ł"), QStringLiteral("0141")));

    dlg->ReadSettings(out);
    // ó is stored as its Windows-1252 byte 0xF3.
    EXPECT_EQ(out.ShopName, "\xF3" "d");
    EXPECT_EQ(out.FolderZiv, "D:\\Shop\\Counts");
    // Spin boxes keep their own check: still numbers.
    EXPECT_EQ(out.AlarmMailSmtpPort, in.AlarmMailSmtpPort);
}
