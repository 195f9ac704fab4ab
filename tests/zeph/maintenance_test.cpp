// The maintenance action: the remote-support choice asked first, the two instruction pages,
// and one start of the chosen program from the program folder about a second after the
// pages appear, through stand-in programs that record their start. A missing program is
// reported and leaves the pages usable.
#include "maintenance.h"
#include "remote_access.h"
#include "zephmain.h"

#include "Comserv.h"
#include "qtapp.h"
#include "registry.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QGroupBox>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>
#include <QTimer>
#include <QAction>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testutil::TempDir;

namespace {

// The choice dialog answered by the test; start errors recorded instead of shown.
class TTestMaintenanceDlg : public TMaintenanceDlg {
public:
    // Choice is the radio index the access dialog is set to and Result is what its run reports;
    // (1, Rejected) stands for the close box pressed with "Team Viewer" selected.
    TTestMaintenanceDlg(QWidget* Owner, int Choice, int Result)
        : TMaintenanceDlg(Owner), FChoice(Choice), FResult(Result)
    {
    }
    // Texts that ShowStartError would have shown, one entry per refused start, so a test can count
    // them without a message box.
    std::vector<std::string> StartErrors;
    bool AccessAsked = false;
    // Whether TmrMaint was already running when the access dialog was asked; the tests expect
    // false, so the delayed start is armed only after the choice.
    bool TimerRanBeforeChoice = false;

protected:
    // Replaces the modal run: it records the call, checks that the dialog is owned by this
    // maintenance dialog, sets the answer and returns Result at once.
    int ExecAccessDialog(TRaccessDlg& Dlg) override
    {
        AccessAsked = true;
        TimerRanBeforeChoice = TmrMaint->isActive();
        EXPECT_EQ(Dlg.parent(), this);
        Dlg.SetItemIndex(FChoice);
        return FResult;
    }
    void ShowStartError(const std::string& Text) override { StartErrors.push_back(Text); }

private:
    int FChoice;
    int FResult;
};

// Main screen whose maintenance dialog is created and run by the test, so the action can be driven
// without a modal event loop.
class TMaintTestScreen : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;
    // A QPointer turns null once the dialog it points to is destroyed, which is how the last test
    // sees that the action released the dialog.
    QPointer<TTestMaintenanceDlg> Shown;
    std::function<void(TTestMaintenanceDlg&)> WhileShown;

protected:
    // Every dialog made here answers choice 1 with OK, that is Team Viewer, so the action test
    // stands in only TeamViewerQS_fr.
    std::unique_ptr<TMaintenanceDlg> CreateMaintenanceDlg() override
    {
        auto dlg = std::make_unique<TTestMaintenanceDlg>(this, 1, QDialog::Accepted);
        Shown = dlg.get();
        return dlg;
    }
    // Shows the dialog without blocking and returns its result as it stands after WhileShown;
    // WhileShown must close the dialog itself, for example by clicking OK.
    int ExecMaintenanceDlg(TMaintenanceDlg& Dlg) override
    {
        EXPECT_EQ(Dlg.parent(), this);
        Dlg.show();
        if (WhileShown)
            WhileShown(static_cast<TTestMaintenanceDlg&>(Dlg));
        return Dlg.result();
    }
};

class Maintenance : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        ::chmod(dir.str().c_str(), 0700);
        fs::create_directories(dir.file("prog"));
        SetProgramFolderForTesting(dir.file("prog"));
    }
    void TearDown() override { SetProgramFolderForTesting(GetProgramFolder()); }

    // A stand-in that appends its name and working folder to "started.txt" beside the test.
    void StandIn(const std::string& Name)
    {
        const std::string path = dir.file("prog/" + Name);
        // Each start appends one line "name folder" to started.txt, e.g. "AnyDesk /tmp/x/prog", so
        // two starts leave two lines and fail the single-line checks below.
        testutil::writeFile(path, "#!/bin/sh\necho \"$(basename \"$0\") $(pwd)\" >> '" + dir.file("started.txt") + "'\n");
        ::chmod(path.c_str(), 0755);
    }
    // An empty string means nothing has started yet.
    std::string Started() const
    {
        return fs::exists(dir.file("started.txt")) ? testutil::readFile(dir.file("started.txt")) : std::string();
    }
    // Runs the event loop for Ms milliseconds, or until Until holds.
    static void Wait(int Ms, const std::function<bool()>& Until = {})
    {
        // Events are processed in 20 ms slices with a 10 ms sleep between them, so the dialog's
        // timers can fire while the test waits; without Until the full Ms always elapses.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < Ms && !(Until && Until())) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
    }

    TempDir dir;
    // A program that cannot start is also written to "debug.txt" of the current folder.
    testutil::ChangeDir cwd{dir.path()};
};

TEST_F(Maintenance, ThePagesHoldTheInstructionsInThreeLanguages)
{
    // Choice 0 with Rejected keeps AnyDesk; the timer is stopped right after FormCreate so that no
    // start is attempted while the pages are checked.
    TTestMaintenanceDlg dlg(nullptr, 0, QDialog::Rejected);
    EXPECT_FALSE(dlg.TmrMaint->isActive());
    EXPECT_EQ(dlg.TmrMaint->interval(), 1000);
    dlg.FormCreate();
    dlg.TmrMaint->stop();

    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Maintenance"));
    ASSERT_EQ(dlg.PgcMaintenance->count(), 2);
    EXPECT_EQ(dlg.PgcMaintenance->tabText(0), QStringLiteral("1"));
    EXPECT_EQ(dlg.PgcMaintenance->tabText(1), QStringLiteral("2"));
    EXPECT_EQ(dlg.PgcMaintenance->widget(0), dlg.TabSheet1);
    const std::vector<std::pair<QLabel*, const char*>> texts = {
        {dlg.LabWarn1_1, "V+ must be yellow"},
        {dlg.LabWarn1_2, "V+ doit \u00eatre alllum\u00e9 en jaune"},
        {dlg.LabWarn1_3, "V + deve essere alllum\u00e9 giallo"},
        {dlg.LabAdv1_1, "If not lighten, check power supply"},
        {dlg.LabAdv1_2, "Si V+ n\u2019est pas allum\u00e9, verifier l\u2019adaptateur"},
        {dlg.LabAdv1_3, "Verificare che il trasformatore \u00e8 nella presa di corrente?"},
        {dlg.LabWarn2_1, "If V+ is OK"},
        {dlg.LabWarn2_2, "Si V+ est correct"},
        {dlg.LabWarn2_3, "Se V+ OK"},
        {dlg.LabAdv2_1, "Unplug USB, and PUT IT Back"},
        {dlg.LabAdv2_2, "Enlever la prise USB COTE PC et la remettre"},
        {dlg.LabAdv2_3, "Rimuovere il PC USB COTE e ritorno"},
    };
    for (const auto& [label, text] : texts) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_EQ(label->text(), QString::fromUtf8(text));
        // Integer arithmetic: 27 * 96 = 2592, and 2592 / 120 = 21 pixels, the 27-pixel font scaled
        // from 120 to 96 dots per inch.
        EXPECT_EQ(label->font().pixelSize(), 27 * 96 / 120);
    }
    EXPECT_TRUE(dlg.TabSheet1->isAncestorOf(dlg.LabWarn1_1));
    EXPECT_TRUE(dlg.TabSheet2->isAncestorOf(dlg.LabAdv2_3));
    for (QLabel* image : {dlg.ImgMaint1, dlg.Image1, dlg.Image2})
        EXPECT_FALSE(image->pixmap().isNull()) << image->objectName().toStdString();
    EXPECT_TRUE(dlg.TabSheet1->isAncestorOf(dlg.ImgMaint1));
    EXPECT_TRUE(dlg.TabSheet2->isAncestorOf(dlg.Image2));
    EXPECT_EQ(dlg.BtnOk->text(), QStringLiteral("OK"));
    EXPECT_TRUE(dlg.BtnOk->isDefault());
    EXPECT_TRUE(dlg.PnButtons->isAncestorOf(dlg.BtnOk));
    // Fixed size: 810 pixels square at 120 dots per inch.
    EXPECT_EQ(dlg.minimumSize(), QSize(648, 648));
    EXPECT_EQ(dlg.maximumSize(), QSize(648, 648));
    dlg.BtnOk->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(Maintenance, TheChoiceDialogOffersAnyDeskFirstAndTeamViewer)
{
    TRaccessDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Remote Access"));
    EXPECT_EQ(dlg.RgAccess->title(), QStringLiteral("Select remote access system to be used"));
    EXPECT_EQ(dlg.RbAnyDesk->text(), QStringLiteral("AnyDesk"));
    EXPECT_EQ(dlg.RbTeamViewer->text(), QStringLiteral("Team Viewer"));
    // With nothing changed, index 0 (AnyDesk) is selected, so UseTeamViewer is false until the
    // other button is checked.
    EXPECT_EQ(dlg.ItemIndex(), 0);
    EXPECT_FALSE(dlg.UseTeamViewer());
    dlg.RbTeamViewer->setChecked(true);
    EXPECT_TRUE(dlg.UseTeamViewer());
    EXPECT_TRUE(dlg.BtnOk->isDefault());
    dlg.BtnOk->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(Maintenance, TheChosenProgramStartsOnceAboutASecondLaterFromTheProgramFolder)
{
    StandIn("AnyDesk");
    StandIn("TeamViewerQS_fr");
    struct Case {
        int Selected;
        int Result;
        const char* Program;
    };
    // Only OK with "Team Viewer" selected picks it; the close box keeps AnyDesk.
    const std::vector<Case> cases = {
        {1, QDialog::Accepted, "TeamViewerQS_fr"},
        {1, QDialog::Rejected, "AnyDesk"},
        {0, QDialog::Accepted, "AnyDesk"},
    };
    // Each case uses a fresh dialog and an emptied started.txt, so the lines come from that case
    // alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Program);
        fs::remove(dir.file("started.txt"));
        TTestMaintenanceDlg dlg(nullptr, c.Selected, c.Result);
        dlg.FormCreate();
        EXPECT_TRUE(dlg.AccessAsked);
        EXPECT_FALSE(dlg.TimerRanBeforeChoice);
        // RemoteChoice is 0 for AnyDesk and 1 for Team Viewer, fixed as soon as FormCreate has
        // asked.
        EXPECT_EQ(dlg.RemoteChoice(), std::string(c.Program) == "AnyDesk" ? 0 : 1);
        dlg.show();
        // Nothing may start within 700 ms of showing; then the test waits up to 3 s for the first
        // start and 1.3 s more, so a second start would still show up as an extra line.
        Wait(700);
        EXPECT_EQ(Started(), "");
        Wait(3000, [&] { return !Started().empty(); });
        Wait(1300);
        EXPECT_EQ(Started(), std::string(c.Program) + " " + dir.file("prog") + "\n");
        EXPECT_FALSE(dlg.TmrMaint->isActive());
        EXPECT_TRUE(dlg.StartErrors.empty());
    }
}

TEST_F(Maintenance, AMissingProgramIsReportedAndThePagesStayUsable)
{
    TTestMaintenanceDlg dlg(nullptr, 0, QDialog::Accepted);
    dlg.FormCreate();
    dlg.show();
    Wait(3000, [&] { return !dlg.StartErrors.empty(); });
    ASSERT_EQ(dlg.StartErrors.size(), 1u);
    const std::string& text = dlg.StartErrors[0];
    // rfind with position 0 returning 0 checks that the text begins with this prefix.
    EXPECT_EQ(text.rfind("Cannot start the remote support program " + dir.file("prog/AnyDesk") + ": ", 0), 0u)
        << text;
    EXPECT_NE(text.find("cannot find the file"), std::string::npos) << text;
    EXPECT_TRUE(dlg.isVisible());
    dlg.PgcMaintenance->setCurrentIndex(1);
    dlg.BtnOk->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    // A file that is there but may not be run is refused the same way.
    testutil::writeFile(dir.file("prog/TeamViewerQS_fr"), "not a program");
    ::chmod(dir.file("prog/TeamViewerQS_fr").c_str(), 0644);
    dlg.StartErrors.clear();
    // Called directly, the start runs at once, so the refusal is recorded before the call returns.
    dlg.StartTeamViewer();
    ASSERT_EQ(dlg.StartErrors.size(), 1u);
    EXPECT_NE(dlg.StartErrors[0].find(dir.file("prog/TeamViewerQS_fr")), std::string::npos);
}

TEST_F(Maintenance, TheActionAsksShowsThePagesStartsTheProgramAndReleasesTheDialog)
{
    StandIn("TeamViewerQS_fr");
    // The screen's registry, drive and runtime folder are all placed under the temporary folder,
    // and the settings below are written before FormCreate reads them.
    auto env1 = std::make_unique<testutil::ScopedEnv>("XDG_RUNTIME_DIR", dir.str());
    auto env2 = std::make_unique<testutil::ScopedEnv>("ZIV_REGISTRY_ROOT", dir.file("registry"));
    auto env3 = std::make_unique<testutil::ScopedEnv>("ZIV_DRIVE_ROOT", dir.file("drive"));
    testutil::ChangeDir cwd(dir.path());
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", true));
        reg.WriteString("DataRetrieveMode", "sdmFiles");
        reg.WriteInteger("ZivItrStartup", 0);
    }
    auto* w = new TMaintTestScreen(std::vector<std::string>{});
    w->FormCreate();
    EXPECT_EQ(w->TbnMaintenance->defaultAction(), w->AcMaintenance);
    EXPECT_EQ(w->AcMaintenance->text(), QStringLiteral("Maintenance"));
    w->WhileShown = [&](TTestMaintenanceDlg& Dlg) {
        EXPECT_TRUE(Dlg.AccessAsked);
        Wait(3000, [&] { return !Started().empty(); });
        Dlg.BtnOk->click();
    };
    // The menu item of the About menu runs the action.
    w->MniMaintenance->trigger();
    EXPECT_EQ(Started(), "TeamViewerQS_fr " + dir.file("prog") + "\n");
    // Released when the action ends.
    EXPECT_TRUE(w->Shown.isNull());
    delete w;
}

} // namespace
