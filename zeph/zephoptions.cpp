// The parameters round trip of the main window: the access code, the dialog
// filled from the settings, and on OK the settings read back, saved and applied
// at once; and the short round trip for the shop name and opening hours.
#include "zephmain.h"
#include "flagscope.h"
#include "dbchoice.h"
#include "options.h"
#include "zarnselectdb.h"

#include "Comserv.h"
#include "debuglog.h"
#include "registry.h"
#include "strutil.h"
#include "weakpw.h"
#include "winpath.h"
#include "zivtab.h"
#include "zivwserv.h"

#include <QAction>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>

#include <cmath>
#include <system_error>

namespace {


// Gives the main timer its remembered state when the round trip ends, however
// it ends.
class TTimerRestore {
public:
    TTimerRestore(QTimer* Timer, bool Active)
        : Timer_(Timer)
        , Active_(Active)
    {
    }
    ~TTimerRestore()
    {
        if (Active_)
            Timer_->start();
        else
            Timer_->stop();
    }
    TTimerRestore(const TTimerRestore&) = delete;
    TTimerRestore& operator=(const TTimerRestore&) = delete;

private:
    QTimer* Timer_;
    bool Active_;
};

} // namespace

TZivConfigTab* TZEPHMainScreen::ConfigTab()
{
    if (!FConfigTab) {
        FConfigTab = new TZivConfigTab(this);
        FConfigTab->hide();
    }
    return FConfigTab;
}

std::vector<std::string> TZEPHMainScreen::AccessCodes() const
{
    std::vector<std::string> codes {DefaultAccessCodeShort, DefaultAccessCodeLong};
    TRegistry r;
    r.SetRootKey(HKEY_LOCAL_MACHINE);
    if (r.OpenKeyReadOnly(ZephSettingsKey)) {
        if (r.ValueExists("AccessCodeShort"))
            codes[0] = r.ReadString("AccessCodeShort");
        if (r.ValueExists("AccessCodeLong"))
            codes[1] = r.ReadString("AccessCodeLong");
    }
    return codes;
}

bool TZEPHMainScreen::ParametersDialogOpen() const
{
    return FOptionsOpen;
}

int TZEPHMainScreen::ExecOptionsModal(QDialog& Dialog)
{
    return Dialog.exec();
}

void TZEPHMainScreen::ShowOptionsMessage(TOptionsMsg Kind, const std::string& Text)
{
    if (Kind == TOptionsMsg::Error)
        ShowErrorDialog(Text);
    else
        QMessageBox::information(DialogParent(), QString::fromLatin1(ZephTitle), MessageBoxText(Text), QMessageBox::Ok);
}

void TZEPHMainScreen::PrepareOptionsDialog(TOptionsDlg& Dlg)
{
    // The dialogs it opens belong to it (until it is gone).
    FOptionsDialog = &Dlg;
    Dlg.ExecDialog = [this](QDialog& d) { return ExecOptionsModal(d); };
    Dlg.MessageBox = [this](TOptionsMsg k, const std::string& t) { ShowOptionsMessage(k, t); };
    Dlg.SelectDatabase = [this](TDbSelection& v) { return SelectDatabase(v); };
    Dlg.SendSecureMail = [this](const TSecureMailRequest& r, std::string& e) { return SendSecureMail(r, e); };
    Dlg.OnException = [this](const std::exception& e) { AppException(e); };
    if (VersionInfo())
        Dlg.VersionText = VersionInfo()->GetVersionText(2);
}

void TZEPHMainScreen::AcOptionsExecute()
{
    bool rebuild = false;
    try {
        TTimerRestore timer(TmrMain, TmrMain->isActive());
        ForwardNewData(std::string(), true);
        TmrMain->stop();
        TFlagScope open(FOptionsOpen);

        TWeakPasswordDlg prompt(this);
        prompt.SetMasked(MaskPwd);
        // Started from the tray, the prompt would open behind other programs' windows.
        if (TrayMode())
            QTimer::singleShot(0, &prompt, [&prompt] { ForceForegroundWindow(&prompt); });
        if (ExecOptionsModal(prompt) != QDialog::Accepted)
            return;
        if (!IsAccessCode(prompt.Text(), AccessCodes())) {
            ShowErrorDialog(SWrongPassword);
            return;
        }

        TOptionsDlg dlg(this);
        PrepareOptionsDialog(dlg);
        TZivConfigTab* tab = ConfigTab();
        for (QLineEdit* door : tab->EdDoor)
            if (door)
                door->setEnabled(!TrayMode());
        TZivPageLoan loan(*tab, dlg.PageCtrl, 2);
        tab->SetConfig(ZivConfig);
        dlg.ConfigTab = tab;
        // What the lent page refuses is said on the dialog, for as long as the dialog lives.
        struct TRefusalsShown {
            TZivConfigTab* Tab;
            ~TRefusalsShown() { Tab->OnRefused = nullptr; }
        } shown{tab};
        tab->OnRefused = [&dlg](const QString& Why) { dlg.LabRefused->setText(Why); };
        dlg.WriteSettings(*this, CashRegisterProgramFolder, CentralClientFolder);
        if (ExecOptionsModal(dlg) == QDialog::Accepted)
            rebuild = ApplyOptions(dlg);
        else
            StartScheduler();
    } catch (const std::exception& e) {
        AppException(e);
        return;
    }
    if (!rebuild)
        return;
    try {
        RebuildDayView();
    } catch (const std::exception& e) {
        AppException(e);
    }
}

void TZEPHMainScreen::RebuildDayView()
{
    // The current day again from the folder as it is now; a folder without that day (a new
    // data folder) shows its latest day.
    const TDateTime current = NavigatorDate();
    FZivFile->Rescan();
    if (current > 0)
        ShowDay(current);
    if (!(current > 0) || !FZivFile->FindSeries(std::floor(current)))
        ReloadDayFiles();
    UpdateTotals();
    UpdateCaption();
}

bool TZEPHMainScreen::ApplyOptions(TOptionsDlg& Dlg)
{
    const bool rebuild = FolderZiv != QStringToAnsi(Dlg.EdZivFolderDef->text()) || Dlg.ReadOutDone;

    Dlg.ReadSettings(*this);
    FolderZiv = ExpandAppMacro(FolderZiv);
    OneDayVisible = true;
    SetCrBatch(Trim(CRBatch));

    ZivConfig = Dlg.ConfigTab ? Dlg.ConfigTab->GetConfig() : ZivConfig;
    ZivConfig.SetShopName(ShopName);
    SetupNavigation();

    SaveSettingsAndBox();
    CreateDataFolders();
    RefreshView();
    AcWindows->setEnabled(DataRetrieveMode != TDataRetrieveMode::sdmInterrog || ZivConfig.HasWindowDoors());
    CreateOutputFolders();
    PlaceDownloaderStub(OutputVCS, OutputVCSDir, "velkor_vcs.exe");
    PlaceDownloaderStub(OutputCYLANDE, OutputCYLANDEDir, "velkor_cylande.exe");

    FZivFile->SetConfig(ZivConfig);
    FZivFile->StartTime = HStart;
    FZivFile->StopTime = HStop;
    FZivFile->SetFolder(FolderZiv);
    FFifLocal->SetDefaultHours(HStart, HStop);
    // Another device type or download program may have been chosen.
    AcZiv->setEnabled(DownloaderAvailable());
    ForwardNewData(std::string(), true);
    StartScheduler();
    return rebuild;
}

void TZEPHMainScreen::PlaceDownloaderStub(bool On, const std::string& Folder, const std::string& Name)
{
    if (On)
        DeployDownloaderStub(Folder, Name);
}

void TZEPHMainScreen::AcStoreExecute()
{
    try {
        const bool active = TmrMain->isActive();
        ForwardNewData(std::string(), true);
        TFlagScope open(FOptionsOpen);
        TOptionsDlg dlg(this);
        PrepareOptionsDialog(dlg);
        TmrMain->stop();
        dlg.WriteStoreSettings(*this);
        const int tech = dlg.PageCtrl->indexOf(dlg.TsTech);
        const int advanced = dlg.PageCtrl->indexOf(dlg.TsAdvanced);
        dlg.PageCtrl->setTabVisible(tech, false);
        dlg.PageCtrl->setTabVisible(advanced, false);
        dlg.PageCtrl->setCurrentWidget(dlg.TsGeneral);
        if (ExecOptionsModal(dlg) == QDialog::Accepted) {
            dlg.ReadStoreSettings(*this);
            FZivFile->StartTime = HStart;
            FZivFile->StopTime = HStop;
            FFifLocal->SetDefaultHours(HStart, HStop);
            // A day without hours of its own shows the new defaults at once.
            UpdateTimeAxis();
            UpdateTotals();
            ForwardNewData(std::string(), true);
            StartScheduler();
        } else if (active) {
            TmrMain->start();
        }
    } catch (const std::exception& e) {
        AppException(e);
    }
}

// The parameters dialog's database button: the selection dialog with the current values;
// on OK the five values come back, the shop name normalised. A refused shop name goes to
// the application log and nothing is taken back.
bool TZEPHMainScreen::SelectDatabase(TDbSelection& Values)
{
    TSelectDatabaseDlg dlg(DialogParent());
    dlg.SetTitle(SSelectDatabaseTitle);
    dlg.Host = Values.Host;
    dlg.Database = Values.Database;
    dlg.UserName = Values.UserName;
    dlg.Password = Values.Password;
    dlg.SetShopName(Values.ShopName);
    dlg.SetShopListVisible(true);
    if (ExecOptionsModal(dlg) != QDialog::Accepted)
        return false;
    try {
        const std::string shop = NormalizeShopName(dlg.GetShopName());
        Values.ShopName = shop;
        Values.Host = dlg.GetHost();
        Values.Database = dlg.GetDatabase();
        Values.UserName = dlg.GetUserName();
        Values.Password = dlg.GetPassword();
        return true;
    } catch (const std::exception& e) {
        AppException(e);
        return false;
    }
}
