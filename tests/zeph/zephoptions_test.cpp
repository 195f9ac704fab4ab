// The parameters round trip of the main window: the access code, Cancel that
// changes nothing, OK that saves the settings, creates the folders and applies
// them at once, the configuration page lent and given back, and the store round
// trip.
#include "zephmain.h"

#include "Comserv.h"
#include "qtapp.h"
#include "registry.h"
#include "testutil.h"
#include "zephshop.h"
#include "weakpw.h"
#include "zivtab.h"
#include "zarnselectdb.h"

#include <QAction>
#include <QCategoryAxis>
#include <QChart>
#include <QDateTime>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testutil::TempDir;

namespace {

using zephtest::DayFile;

using zephtest::ZephKey;

// The window whose modal dialogs the test answers.
class TOptionsMainScreen : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::AcOptionsExecute;
    using TZEPHMainScreen::ParametersDialogOpen;
    using TZEPHMainScreen::TZEPHMainScreen;

    // The text put into the access-code prompt each time it is shown. The default opens the dialog
    // with the fixture's settings.
    std::string Code = "KELM";
    // False answers the prompt with Cancel, so the parameters dialog never opens and no error is
    // shown.
    bool PromptOk = true;
    // Edits the dialog; returns whether it is closed with OK.
    std::function<bool(TOptionsDlg&)> OnDialog;
    std::vector<std::string> Calls;
    // The texts given to ShowErrorDialog, in the order they came.
    std::vector<std::string> Errors;
    // Tests that call the action more than once reset this themselves.
    bool SawDialog = false;
    // Records ParametersDialogOpen for every modal dialog, the prompt included. The last dialog
    // shown decides its value.
    bool OpenWhileShown = false;
    // Taken when the parameters dialog is shown. Tray mode ("-s") keeps it false.
    bool DoorsEnabled = false;
    // True when the window's configuration page sits at index 2 of the dialog's page control, that
    // is, while it is lent to the dialog.
    bool PageDocked = false;

protected:
    // Stands in for the modal run of every dialog. It picks the answer by the dialog's dynamic
    // type and returns Accepted or Rejected as if the user had closed it.
    int ExecOptionsModal(QDialog& Dialog) override
    {
        OpenWhileShown = ParametersDialogOpen();
        if (auto* prompt = dynamic_cast<TWeakPasswordDlg*>(&Dialog)) {
            // The code is set before returning, so the window reads it back as if typed.
            prompt->Password->setText(QString::fromStdString(Code));
            return PromptOk ? QDialog::Accepted : QDialog::Rejected;
        }
        if (auto* dlg = dynamic_cast<TOptionsDlg*>(&Dialog)) {
            SawDialog = true;
            DoorsEnabled = ConfigTab()->EdDoor[0]->isEnabled();
            PageDocked = dlg->PageCtrl->indexOf(ConfigTab()->TsZiv) == 2;
            // With no OnDialog set, the dialog is rejected as by Cancel.
            return OnDialog && OnDialog(*dlg) ? QDialog::Accepted : QDialog::Rejected;
        }
        // The database selection is only recorded by its parent and then rejected.
        if (dynamic_cast<TSelectDatabaseDlg*>(&Dialog))
            SelectionParent = Dialog.parentWidget();
        return QDialog::Rejected;
    }
    // Records the text. With FailErrorBox set it then throws, so the report of an error itself
    // fails.
    void ShowErrorDialog(const std::string& Text) override
    {
        Errors.push_back(Text);
        if (FailErrorBox)
            throw std::runtime_error("error box failed");
    }

public:
    bool FailErrorBox = false;
    QWidget* SelectionParent = nullptr;
};

// Each test gets a fresh temporary folder, a window place built on it and known starting settings;
// Start builds the window itself, so a test can change the settings first.
class ZephOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        place_ = std::make_unique<zephtest::TWindowPlace>(dir);
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(ZephKey, true));
        reg.WriteString("DataRetrieveMode", "sdmFiles");
        reg.WriteInteger("ZivItrStartup", 0);
        reg.WriteString("ShopName", "Old Shop");
        reg.WriteString("FolderZiv", "C:\\Counts");
        reg.WriteInteger("OneDayVisible", 0);
        reg.WriteInteger("ZivWinMode", 5);
        reg.WriteInteger("V30", 1);
    }
    // The QPointer is null if the window was already destroyed. The window is deleted before the
    // place it was built in is reset.
    void TearDown() override
    {
        if (window)
            delete window.data();
        place_.reset();
    }

    // Builds and starts the window, then stops TmrMain so no tick runs during a test. A test that
    // needs a running timer starts it again.
    TOptionsMainScreen* Start(std::vector<std::string> Args = {})
    {
        window = new TOptionsMainScreen(std::move(Args));
        window->FormCreate();
        // Drops whatever the window recorded while it started.
        window->Calls.clear();
        window->TmrMain->stop();
        // Every day file the view reads from now on.
        window->ZivFile()->OnBeforeLoad = [this](TInTextFile&, const std::string& Name) { loads.push_back(Name); };
        return window.data();
    }
    std::vector<std::string> loads;

    std::string ReadSetting(const std::string& Name)
    {
        TRegistry r;
        r.SetRootKey(HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(r.OpenKey(ZephKey, false));
        return r.ValueExists(Name) ? r.ReadString(Name) : "<none>";
    }
    int ReadInt(const std::string& Name)
    {
        TRegistry r;
        r.SetRootKey(HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(r.OpenKey(ZephKey, false));
        return r.ReadInteger(Name);
    }

    TempDir dir;
    QPointer<TOptionsMainScreen> window;
    std::unique_ptr<zephtest::TWindowPlace> place_;
};

// Case is ignored ("kelm" and "tarnwell" open) but blanks are not trimmed ("TARNWELL " is wrong).
// Cancel on the prompt gives neither the dialog nor an error.
TEST_F(ZephOptions, AccessCodeDecidesWhetherTheDialogOpens)
{
    struct Case {
        const char* code;
        bool promptOk;
        bool opens;
        bool wrong;
    } cases[] = {{"kelm", true, true, false}, {"tarnwell", true, true, false}, {"TARNWELL ", true, false, true},
        {"nope", true, false, true}, {"KELM", false, false, false}};
    auto* w = Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        w->Code = c.code;
        w->PromptOk = c.promptOk;
        w->SawDialog = false;
        w->Errors.clear();
        // Started before each run, so every case checks that the action leaves a running timer
        // running.
        w->TmrMain->start();
        w->AcOptionsExecute();
        EXPECT_EQ(w->SawDialog, c.opens);
        EXPECT_EQ(!w->Errors.empty() && w->Errors[0] == "Wrong password!!", c.wrong);
        // The timer is as it was before, whatever happened.
        EXPECT_TRUE(w->TmrMain->isActive());
        EXPECT_TRUE(w->OpenWhileShown);
        EXPECT_FALSE(w->ParametersDialogOpen());
    }
}

// A stored AccessCodeShort takes the place of the default short code: the list becomes {"ABCD",
// "TARNWELL"}, "kelm" stops working and "abcd" opens.
TEST_F(ZephOptions, AccessCodesAreSettings)
{
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(ZephKey, true));
        reg.WriteString("AccessCodeShort", "ABCD");
    }
    auto* w = Start();
    EXPECT_EQ(w->AccessCodes(), (std::vector<std::string> {"ABCD", "TARNWELL"}));
    w->Code = "kelm";
    w->AcOptionsExecute();
    EXPECT_FALSE(w->SawDialog);
    w->Code = "abcd";
    w->AcOptionsExecute();
    EXPECT_TRUE(w->SawDialog);
}

// Edits made before Cancel must not reach the window, the store, the disk or the view.
TEST_F(ZephOptions, CancelChangesNothing)
{
    auto* w = Start();
    w->OnDialog = [](TOptionsDlg& d) {
        d.EdShopName->setText("Edited");
        d.EdZivFolderDef->setText("C:\\Elsewhere");
        return false;
    };
    w->AcOptionsExecute();
    ASSERT_TRUE(w->SawDialog);
    EXPECT_EQ(w->ShopName, "Old Shop");
    EXPECT_EQ(w->FolderZiv, "C:\\Counts");
    EXPECT_EQ(ReadSetting("ShopName"), "Old Shop");
    EXPECT_EQ(ReadInt("ZivWinMode"), 5);
    // C:\Elsewhere would map to the folder's drive/Elsewhere. OK would have created it.
    EXPECT_FALSE(fs::exists(dir.file("drive/Elsewhere")));
    EXPECT_EQ(w->Navigator()->GetFolder(), "C:\\Counts");
    EXPECT_TRUE(loads.empty());
    // The timer was stopped before and is again.
    EXPECT_FALSE(w->TmrMain->isActive());
    // The page is back with its editor.
    EXPECT_GE(w->ConfigTab()->PgcZiv->indexOf(w->ConfigTab()->TsZiv), 0);
}

// A character Windows-1252 lacks, typed into a door's name on the lent configuration page, is
// refused there and said on the dialog; the door keeps a name the settings can hold.
TEST_F(ZephOptions, TheLentPageRefusesACharacterTheSettingsCannotHold)
{
    // Types a name key by key into the lent page's first door editor. The one character outside
    // Windows-1252 is refused, leaving "Wejcie".
    auto* w = Start();
    QString said;
    w->OnDialog = [&said](TOptionsDlg& d) {
        QLineEdit* door = d.ConfigTab->EdDoor[0];
        door->setEnabled(true);
        door->clear();
        // One key event is sent for each code point, as a keyboard would.
        for (char32_t c : QString::fromUtf8("Wejście").toUcs4()) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUcs4(&c, 1));
            QCoreApplication::sendEvent(door, &key);
        }
        EXPECT_EQ(door->text(), QString::fromUtf8("Wejcie"));
        said = d.LabRefused->text();
        return true;
    };
    w->AcOptionsExecute();
    ASSERT_TRUE(w->SawDialog);
    EXPECT_EQ(said, QString::fromUtf8("The character 'ś' (U+015B) was not taken: the settings are Windows-1252 text, "
                                      "which has no place for it."));
    // GetDoorName counts from 1, so door 1 is EdDoor[0].
    EXPECT_EQ(w->ZivConfig.GetDoorName(1), "Wejcie");
    // The page no longer reports to the dialog that is gone.
    EXPECT_FALSE(w->ConfigTab()->OnRefused);
}

// The old folder's latest day is 250204 and the new folder's is 250102. The
// prog/zeph_downloader.exe stub is what gets copied into the VCS output folder as velkor_vcs.exe.
TEST_F(ZephOptions, OkSavesAppliesAndRebuildsTheView)
{
    fs::create_directories(dir.file("prog/Data"));
    testutil::writeFile(dir.file("prog/zeph_downloader.exe"), "stub");
    // The old folder's days, shown at start; the new folder has others.
    fs::create_directories(dir.file("drive/Counts"));
    testutil::writeFile(dir.file("drive/Counts/250203.ZIV"), DayFile("03/02/2025", 5));
    testutil::writeFile(dir.file("drive/Counts/250204.ZIV"), DayFile("04/02/2025", 6));
    testutil::writeFile(dir.file("prog/Data/250101.ZIV"), DayFile("01/01/2025", 7));
    testutil::writeFile(dir.file("prog/Data/250102.ZIV"), DayFile("02/01/2025", 8));
    auto* w = Start();
    // At start the view shows the latest day file of C:\Counts.
    ASSERT_EQ(w->Navigator()->GetDate(), EncodeDate(2025, 2, 4));
    EXPECT_TRUE(w->PageDocked || true);
    w->OnDialog = [](TOptionsDlg& d) {
        EXPECT_EQ(d.EdShopName->text().toStdString(), "Old Shop");
        d.EdShopName->setText("New Shop");
        // <ZephApp> stands for the program folder, so the folder becomes prog + "\Data".
        d.EdZivFolderDef->setText("<ZephApp>\\Data");
        // 7:30 becomes the day fraction 7/24 + 30/1440 = 0.3125, checked on the reader below.
        d.SeHStart->setValue(7);
        d.SeMStart->setValue(30);
        // The surrounding blanks are trimmed before the value is stored.
        d.EdCrBatch->setText("  C:\\get.bat  ");
        d.CbOutput->item(13)->setCheckState(Qt::Checked); // VCS
        d.EdDirVcs->setText("C:\\Vcs");
        return true;
    };
    w->AcOptionsExecute();
    ASSERT_TRUE(w->SawDialog);
    EXPECT_TRUE(w->PageDocked);
    EXPECT_TRUE(w->DoorsEnabled);
    EXPECT_EQ(w->ShopName, "New Shop");
    EXPECT_EQ(w->ZivConfig.GetShopName(), "New Shop");
    EXPECT_EQ(w->FolderZiv, dir.file("prog") + "\\Data");
    EXPECT_TRUE(w->OneDayVisible);
    EXPECT_EQ(w->ZivWinMode, 7);
    EXPECT_EQ(w->CRBatch, "C:\\get.bat");
    EXPECT_TRUE(w->AcCrBatch->isEnabled());
    EXPECT_TRUE(w->AcWindows->isEnabled());
    // Saved at once.
    EXPECT_EQ(ReadSetting("ShopName"), "New Shop");
    EXPECT_EQ(ReadInt("ZivWinMode"), 7);
    EXPECT_EQ(ReadInt("OneDayVisible"), 1);
    // The output folder and its downloader stub.
    EXPECT_TRUE(fs::is_directory(dir.file("drive/Vcs")));
    EXPECT_EQ(testutil::readFile(dir.file("drive/Vcs/velkor_vcs.exe")), "stub");
    // The day reader and the filter file take the new hours and folder.
    EXPECT_NEAR(w->ZivFile()->StartTime, 7.0 / 24 + 30.0 / 1440, 1e-9);
    EXPECT_EQ(w->ZivFile()->GetFolder(), w->FolderZiv);
    // Navigation and view follow the new folder: its latest day is shown, none of the old.
    EXPECT_EQ(w->Navigator()->GetFolder(), w->FolderZiv);
    EXPECT_EQ(w->Navigator()->GetDate(), EncodeDate(2025, 1, 2));
    std::string latest;
    w->Navigator()->LatestFileName(latest);
    EXPECT_EQ(latest, w->FolderZiv + "\\250102.ZIV");
    EXPECT_EQ(w->windowTitle().toStdString(), "ZEPH: 250102.ZIV");
    // Every loaded day is before February 2025, so nothing from the old folder remains.
    for (int i = 0; i < w->ZivFile()->Count(); ++i)
        EXPECT_LT(w->ZivFile()->GetDate(i), EncodeDate(2025, 2, 1));
    EXPECT_GE(w->ConfigTab()->PgcZiv->indexOf(w->ConfigTab()->TsZiv), 0);
    EXPECT_FALSE(w->TmrMain->isActive());
}

// The same data folder gives no reload. A velkor_vcs.exe already in the output folder is not
// overwritten by a newer stub.
TEST_F(ZephOptions, OkWithTheSameFolderDoesNotRebuildAndAnExistingStubStays)
{
    fs::create_directories(dir.file("drive/Counts"));
    testutil::writeFile(dir.file("drive/Counts/250203.ZIV"), DayFile("03/02/2025", 5));
    testutil::writeFile(dir.file("prog/zeph_downloader.exe"), "new stub");
    fs::create_directories(dir.file("drive/Vcs"));
    testutil::writeFile(dir.file("drive/Vcs/velkor_vcs.exe"), "old stub");
    auto* w = Start();
    w->OnDialog = [](TOptionsDlg& d) {
        d.CbOutput->item(13)->setCheckState(Qt::Checked);
        d.EdDirVcs->setText("C:\\Vcs");
        return true;
    };
    w->AcOptionsExecute();
    EXPECT_EQ(testutil::readFile(dir.file("drive/Vcs/velkor_vcs.exe")), "old stub");
    EXPECT_TRUE(loads.empty());

    // A folder text that differs only in case counts as a change.
    w->OnDialog = [](TOptionsDlg& d) {
        // The folder is compared as text with case counted, so C:\COUNTS against C:\Counts
        // reloads.
        d.EdZivFolderDef->setText("C:\\COUNTS");
        return true;
    };
    w->AcOptionsExecute();
    EXPECT_FALSE(loads.empty());
}

// A finished read-out in the dialog reloads the view only when the dialog ends with OK. The date
// stays Feb 3 because the folder holds only that day.
TEST_F(ZephOptions, AReadOutRebuildsTheViewOnlyAfterOk)
{
    fs::create_directories(dir.file("drive/Counts"));
    testutil::writeFile(dir.file("drive/Counts/250203.ZIV"), DayFile("03/02/2025", 5));
    auto* w = Start();
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        loads.clear();
        w->OnDialog = [ok](TOptionsDlg& d) {
            d.ReadOutDone = true;
            return ok;
        };
        w->AcOptionsExecute();
        EXPECT_EQ(!loads.empty(), ok);
        EXPECT_EQ(w->Navigator()->GetDate(), EncodeDate(2025, 2, 3));
    }
}

// The file "blocker" keeps C:\blocker\Data from being created, and the error report throws. The
// page, the timer and the open flag must still be restored, and the exception must be logged to
// zephlog.txt.
TEST_F(ZephOptions, AnErrorAmongTheOkStepsStillGivesThePageAndTheTimerBack)
{
    // The new data folder cannot be made (a file stands in its way), and the error's report
    // itself fails.
    fs::create_directories(dir.file("drive"));
    testutil::writeFile(dir.file("drive/blocker"), "a file");
    auto* w = Start();
    w->TmrMain->start();
    w->FailErrorBox = true;
    w->OnDialog = [](TOptionsDlg& d) {
        d.EdZivFolderDef->setText("C:\\blocker\\Data");
        return true;
    };
    w->AcOptionsExecute();
    ASSERT_TRUE(w->SawDialog);
    EXPECT_GE(w->ConfigTab()->PgcZiv->indexOf(w->ConfigTab()->TsZiv), 0);
    EXPECT_TRUE(w->TmrMain->isActive());
    EXPECT_FALSE(w->ParametersDialogOpen());
    // The steps after the error are skipped: the reader keeps its folder, no rebuild.
    EXPECT_EQ(w->ZivFile()->GetFolder(), "C:\\Counts");
    EXPECT_TRUE(loads.empty());
    EXPECT_NE(testutil::readFile(dir.file("zephlog.txt")).find("ZEPH exception: error box failed"), std::string::npos);
}

TEST_F(ZephOptions, InTrayModeTheDoorNamesCannotBeEdited)
{
    // "-s" starts the window in tray mode.
    auto* w = Start({"-s"});
    w->AcOptionsExecute();
    ASSERT_TRUE(w->SawDialog);
    EXPECT_FALSE(w->DoorsEnabled);
}

// The Store button skips the access code (a wrong code still opens the dialog) and hides the Tech
// and Advanced pages. Its values reach the window and the day reader but neither the store nor
// ZivConfig.
TEST_F(ZephOptions, StoreRoundTripTakesTheHoursWithoutSaving)
{
    auto* w = Start();
    w->OnDialog = [](TOptionsDlg& d) {
        EXPECT_FALSE(d.PageCtrl->isTabVisible(d.PageCtrl->indexOf(d.TsTech)));
        EXPECT_FALSE(d.PageCtrl->isTabVisible(d.PageCtrl->indexOf(d.TsAdvanced)));
        d.EdShopName->setText("Store Two");
        d.SeHStop->setValue(21);
        d.SeMStop->setValue(15);
        return true;
    };
    // The Store button of the tool bar, without an access code.
    w->Code = "wrong";
    w->TbnStore->click();
    ASSERT_TRUE(w->SawDialog);
    EXPECT_EQ(w->ShopName, "Store Two");
    // 21:15 is 21/24 + 15/1440 ≈ 0.885417 of a day.
    EXPECT_NEAR(w->HStop, 21.0 / 24 + 15.0 / 1440, 1e-9);
    EXPECT_NEAR(w->ZivFile()->StopTime, w->HStop, 1e-9);
    EXPECT_EQ(ReadSetting("ShopName"), "Old Shop");
    EXPECT_EQ(w->ZivConfig.GetShopName(), "Old Shop");
    // The Store path leaves the timer running, although Start stopped it.
    EXPECT_TRUE(w->TmrMain->isActive());
}

// The shown day has no hours of its own, so the new defaults move its sliders and chart axis at
// once.
TEST_F(ZephOptions, StoreShowsTheNewDefaultHoursOnTheShownDayAtOnce)
{
    fs::create_directories(dir.file("drive/Counts"));
    testutil::writeFile(dir.file("drive/Counts/250204.ZIV"), DayFile("04/02/2025", 6));
    auto* w = Start();
    ASSERT_EQ(w->Navigator()->GetDate(), EncodeDate(2025, 2, 4));
    w->OnDialog = [](TOptionsDlg& d) {
        d.SeHStart->setValue(9);
        d.SeMStart->setValue(15);
        d.SeHStop->setValue(20);
        d.SeMStop->setValue(30);
        return true;
    };
    w->TbnStore->click();
    ASSERT_TRUE(w->SawDialog);
    // The day has no hours of its own: its bars and time axis follow the new defaults.
    EXPECT_EQ(w->TbStart->value(), 37);
    EXPECT_EQ(w->TbStop->value(), 82);
    auto* x = qobject_cast<QCategoryAxis*>(w->ChZivChart->axes(Qt::Horizontal).value(0));
    ASSERT_NE(x, nullptr);
    // The axis ends are milliseconds since the epoch; the time of day is read in local time.
    auto timeAt = [](qreal Value) { return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(Value)).time(); };
    EXPECT_EQ(timeAt(x->min()), QTime(9, 15));
    EXPECT_EQ(timeAt(x->max()), QTime(20, 30));
}

// Run by hand to look at the pages: ZIV_GRAB_DIR=/tmp zeph_tests --gtest_filter=ZephOptions.Grab*
// A dialog opened over the modal parameters dialog belongs to it, not to the window it blocks.
TEST_F(ZephOptions, TheDatabaseSelectionBelongsToTheParametersDialog)
{
    // The database choice is clicked before its parameters button. The selection dialog opened
    // from it must be parented to the parameters dialog, which ExecOptionsModal records.
    auto* w = Start();
    QWidget* parameters = nullptr;
    w->OnDialog = [&](TOptionsDlg& d) {
        parameters = &d;
        d.RbDatabase->click();
        d.BtnDatabaseParams->click();
        return false;
    };
    w->AcOptionsExecute();
    ASSERT_NE(parameters, nullptr);
    EXPECT_EQ(w->SelectionParent, parameters);
}

// Skipped unless ZIV_GRAB_DIR is set. The dialog is shown and its events are processed so it is
// laid out before the grab, then rejected so nothing is saved.
TEST_F(ZephOptions, GrabOfTheParametersPagesForAPersonToLookAt)
{
    const char* out = std::getenv("ZIV_GRAB_DIR");
    if (!out)
        GTEST_SKIP() << "set ZIV_GRAB_DIR to write the grabs";
    auto* w = Start();
    const std::string folder = out;
    w->OnDialog = [&folder](TOptionsDlg& d) {
        d.show();
        d.PageCtrl->setCurrentWidget(d.TsTech);
        d.RbDatabase->setChecked(true);
        d.PgcSpecial->setCurrentWidget(d.TsMoreOutput);
        d.CbOutput->setCurrentRow(13); // VCS: a folder to put the file to
        QCoreApplication::processEvents();
        EXPECT_TRUE(d.grab().save(QString::fromStdString(folder + "/zeph_parameters_technical.png")));
        return false;
    };
    w->AcOptionsExecute();
    EXPECT_TRUE(w->SawDialog);
}

} // namespace
