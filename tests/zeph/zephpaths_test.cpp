// The user's paths through the main window as it ships: opening a file alone and a day of
// the data folder, then typing a figure; hours moved but not recorded when the view changes;
// the silent print of the tool bar; the captions, menus and tool bar as the user sees them;
// the weekday under the user's language. Only the file dialog, the printer set-up and the
// tray are answered here.
#include "zephmain.h"

#include "Comserv.h"
#include "clock.h"
#include "formatsettings.h"
#include "navf.h"
#include "qtapp.h"
#include "registry.h"
#include "testutil.h"
#include "velkorapp.h"
#include "zephshop.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>
#include <QPushButton>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using testutil::TempDir;

namespace {

using zephtest::DayFile;

class TPathWindow : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;
    std::string DialogAnswer;
    int PrinterSetUps = 0;

protected:
    bool ShellAddTrayIcon(const TNotifyIconData&) override { return false; }
    bool OpenFileDialog(std::string& FileName, const std::string&) override
    {
        if (DialogAnswer.empty())
            return false;
        FileName = DialogAnswer;
        return true;
    }
    bool ReportPrinterSetup(QPrinter&) override
    {
        ++PrinterSetUps;
        return true;
    }
};

class ZephPaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        saved_ = UserFormatSettings();
        SetUserFormatSettings(FixedFormatSettings());
        shop_ = std::make_unique<zephtest::TShop>(dir);
        shop_->SetEnv("ZIV_PRINT_PDF", dir.file("report.pdf"));
        fs::create_directories(dir.file("drive/Counts"));
        fs::create_directories(dir.file("elsewhere"));
        for (const char* day : {"02/01/2025", "31/01/2025", "03/02/2025", "04/02/2025"}) {
            const std::string d = day;
            Day(d.substr(8, 2) + d.substr(3, 2) + d.substr(0, 2) + ".ZIV", d, 100);
        }
    }
    void TearDown() override
    {
        delete window;
        shop_.reset();
        SetUserFormatSettings(saved_);
    }

    void Day(const std::string& Name, const std::string& Date, int Visitors)
    {
        testutil::writeFile(dir.file("drive/Counts/" + Name), DayFile(Date, Visitors));
    }
    TPathWindow* Start()
    {
        window = new TPathWindow(std::vector<std::string>{});
        window->FormCreate();
        return window;
    }
    // Opens a file through the Open button, as the user does.
    static void Open(TPathWindow* W, const std::string& Path)
    {
        W->DialogAnswer = Path;
        W->TbnOpen->click();
    }
    static const TDateSeries* Shown(TPathWindow* W)
    {
        return W->ChartSeriesCount() ? W->ChartSeries(W->ChartSeriesCount() - 1) : nullptr;
    }
    static std::string Text(const QWidget* W)
    {
        if (auto* l = qobject_cast<const QLabel*>(W))
            return l->text().toStdString();
        if (auto* e = qobject_cast<const QLineEdit*>(W))
            return e->text().toStdString();
        if (auto* b = qobject_cast<const QAbstractButton*>(W))
            return b->text().toStdString();
        return "?";
    }

    TempDir dir;
    ScopedFixedClock clock_{EncodeDateTime(2025, 2, 4, 12, 0)};
    TPathWindow* window = nullptr;
    FormatSettings saved_;
    std::unique_ptr<zephtest::TShop> shop_;
};

TEST_F(ZephPaths, OpenAloneThenADayOfTheFolderThenTypeAFigure)
{
    const TDateTime jan2 = EncodeDate(2025, 1, 2), jan31 = EncodeDate(2025, 1, 31), feb4 = EncodeDate(2025, 2, 4);
    testutil::writeFile(dir.file("elsewhere/250131.ZIV"), DayFile("30/01/2025", 40) + "001\t31/01/2025\t10:00\t 55\r\n");
    auto* w = Start();
    w->CrLocalFile()->AddValues(feb4, 19, 9, 90.0, 12, false);
    w->ShowDay(feb4);
    ASSERT_EQ(w->Navigator()->GetDate(), feb4);
    EXPECT_EQ(Text(w->PnTx), "9.0");

    // From another folder: its own day alone, no figures of the day shown before.
    Open(w, dir.file("elsewhere/250131.ZIV"));
    EXPECT_EQ(w->Navigator()->GetDate(), -1);
    EXPECT_EQ(Text(w->LabNavDate), "250131.ZIV");
    EXPECT_EQ(Text(w->LabNavDay), "");
    EXPECT_EQ(w->windowTitle().toStdString(), "ZEPH: 250131.ZIV");
    ASSERT_EQ(w->ZivFile()->Count(), 1);
    EXPECT_EQ(Shown(w)->Date, jan31);
    EXPECT_EQ(Text(w->PnTotal), "55");
    EXPECT_TRUE(w->EdTickets->isHidden());
    EXPECT_TRUE(w->PnTx->isHidden());
    EXPECT_FALSE(w->TbnNavPrev->isEnabled());

    // A dated file of the data folder: that day of the folder, the navigator on it.
    Open(w, dir.file("drive/Counts/250102.ZIV"));
    EXPECT_EQ(w->Navigator()->GetDate(), jan2);
    EXPECT_EQ(Text(w->LabNavDate), "02/01/2025");
    EXPECT_EQ(Text(w->LabNavDay), "Thursday");
    EXPECT_EQ(w->windowTitle().toStdString(), "ZEPH: 250102.ZIV");
    ASSERT_NE(Shown(w), nullptr);
    EXPECT_EQ(Shown(w)->Date, jan2);
    EXPECT_EQ(w->VisibleSeriesCount(), 1);
    EXPECT_FALSE(w->EdTickets->isHidden());
    EXPECT_EQ(Text(w->EdTickets), "");
    EXPECT_TRUE(w->TbnNavNext->isEnabled());

    // The figure typed goes to the day shown, not to the day shown before.
    w->EdTickets->setText("12");
    ASSERT_NE(w->CrLocalFile()->FindByDate(jan2), nullptr);
    EXPECT_EQ(w->CrLocalFile()->FindByDate(jan2)->Tickets, 12);
    EXPECT_EQ(w->CrLocalFile()->FindByDate(feb4)->Tickets, 9);
    EXPECT_EQ(Text(w->PnTx), "12.0");
    // The files shown before are on the recall list, newest first.
    EXPECT_EQ(w->MniRecall1->text().toStdString(), dir.file("elsewhere/250131.ZIV"));
}

TEST_F(ZephPaths, HoursMovedButNotRecordedGoBackWhenTheViewChangesAndStayWhenRecorded)
{
    const TDateTime feb3 = EncodeDate(2025, 2, 3), feb4 = EncodeDate(2025, 2, 4);
    auto* w = Start();
    ASSERT_EQ(w->Navigator()->GetDate(), feb4);
    // Closing a quarter earlier on 4 Feb, not recorded: opening a file hands it on as the
    // program's own change, so the day gets the default hours back.
    w->BtnStopMinus->click();
    ASSERT_TRUE(w->AcFltSave->isVisible());
    ASSERT_NE(w->FifLocalFile()->FindByDate(feb4), nullptr);
    EXPECT_NEAR(w->FifLocalFile()->FindByDate(feb4)->ToTime, 21.75 / 24, 1e-9);
    Open(w, dir.file("drive/Counts/250203.ZIV"));
    ASSERT_EQ(w->Navigator()->GetDate(), feb3);
    EXPECT_NEAR(w->FifLocalFile()->FindByDate(feb4)->ToTime, 22.0 / 24, 1e-9);
    EXPECT_FALSE(w->AcFltSave->isVisible());

    // Recorded by the user, the hours of 3 Feb stay as moved.
    w->BtnStopMinus->click();
    w->BtnSaveFilter->click();
    Open(w, dir.file("drive/Counts/250204.ZIV"));
    ASSERT_EQ(w->Navigator()->GetDate(), feb4);
    EXPECT_NEAR(w->FifLocalFile()->FindByDate(feb3)->ToTime, 21.75 / 24, 1e-9);
}

TEST_F(ZephPaths, DownloadShowsTheLatestDayItBrought)
{
    // Files mode takes the day files others deliver; the box library need only be there.
    testutil::writeFile(dir.file("prog/libzivintr.so"), "");
    shop_->SetEnv("ZIV_LIB_ZIVINTR", dir.file("prog/libzivintr.so"));
    shop_->SetEnv("ZIV_LIB_VM4INTR", dir.file("prog/libzivintr.so"));
    fs::remove(dir.file("drive/Counts/250204.ZIV"));
    auto* w = Start();
    ASSERT_TRUE(w->TbnZiv->isEnabled());
    w->TbnNavPrev->click();
    ASSERT_LT(w->Navigator()->GetDate(), EncodeDate(2025, 2, 3));
    // Today's file arrives; the download takes it and shows it.
    Day("250204.ZIV", "04/02/2025", 77);
    w->TbnZiv->click();
    EXPECT_EQ(w->Navigator()->GetDate(), EncodeDate(2025, 2, 4));
    EXPECT_EQ(w->windowTitle().toStdString(), "ZEPH: 250204.ZIV");
    ASSERT_NE(Shown(w), nullptr);
    EXPECT_EQ(Shown(w)->Date, EncodeDate(2025, 2, 4));
    EXPECT_EQ(Text(w->PnTotal), "77");
}

TEST_F(ZephPaths, TheToolBarPrintsTheShownDayWithoutThePrinterSetUp)
{
    auto* w = Start();
    ASSERT_TRUE(w->TbnPrint->isEnabled());
    EXPECT_EQ(w->TbnPrint->defaultAction(), w->AcPrintSilent);
    w->TbnPrint->click();
    EXPECT_EQ(w->PrinterSetUps, 0);
    ASSERT_TRUE(fs::exists(dir.file("report.pdf")));
    EXPECT_GT(fs::file_size(dir.file("report.pdf")), 0u);
    // The File menu's print asks for the printer first.
    fs::remove(dir.file("report.pdf"));
    w->MniFilePrint->trigger();
    EXPECT_EQ(w->PrinterSetUps, 1);
    EXPECT_TRUE(fs::exists(dir.file("report.pdf")));
}

TEST_F(ZephPaths, CaptionsMenusAndToolBarAsTheUserSeesThem)
{
    auto* w = Start();
    auto texts = [](const QList<QAction*>& Actions) {
        std::vector<std::string> out;
        for (QAction* a : Actions)
            out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        return out;
    };
    EXPECT_EQ(texts(w->menuBar()->actions()), (std::vector<std::string>{"&File", "&View", "&About"}));
    const QList<QAction*> menus = w->menuBar()->actions();
    EXPECT_EQ(texts(menus[0]->menu()->actions()),
              (std::vector<std::string>{"&Open", "Load caisse files...", "&Print...", "P&arameters...", "-", "E&xit"}));
    EXPECT_EQ(texts(menus[1]->menu()->actions()), (std::vector<std::string>{"&Visitors", "&Windows"}));
    EXPECT_EQ(texts(menus[2]->menu()->actions()), (std::vector<std::string>{"About ZEPH", "Maintenance"}));
    EXPECT_TRUE(w->MniViewVisitors->isChecked());
    EXPECT_FALSE(w->MniViewWindows->isChecked());

    std::vector<std::string> buttons;
    for (QToolButton* b : w->TbMain->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (b->objectName().startsWith(QStringLiteral("Tbn")))
            buttons.push_back(b->objectName().toStdString() + " " + Text(b));
    EXPECT_EQ(buttons, (std::vector<std::string>{"TbnOpen Open", "TbnZiv Download from ZIV", "TbnStore Store",
                                                 "TbnPrint Print", "TbnCalendar Calendar", "TbnMaintenance Maint."}));
    EXPECT_EQ(Text(w->TbnNavPrev), "Prior record");
    EXPECT_EQ(Text(w->TbnNavNext), "Next record");
    EXPECT_EQ(Text(w->TbnVisitors), "Visitors");
    EXPECT_EQ(Text(w->TbnWindows), "Windows");
    for (auto [label, text] : std::initializer_list<std::pair<QWidget*, const char*>>{
             {w->LabTotal, "Visitors"},
             {w->LabTickets, "Tickets"},
             {w->LabSales, "Sales"},
             {w->LabArticles, "Articles"},
             {w->LabAvSales, "Average"},
             {w->LabAvArticles, "Art. per check"},
             {w->BtnSaveFilter, "Record schedules for this day"},
             {w->BtnSaveData, "Save data"}})
        EXPECT_EQ(Text(label), text) << label->objectName().toStdString();
    EXPECT_EQ(w->PgCtrl->tabText(0).toStdString(), "Graph");
    EXPECT_EQ(w->PgCtrl->tabText(1).toStdString(), "Source data");
    EXPECT_EQ(w->LvData->headerItem()->text(0).toStdString(), "Time");
    EXPECT_EQ(w->MniRestore->text().toStdString(), "Restore");
    EXPECT_EQ(w->MniClose->text().toStdString(), "Exit");

    // Run by hand to look at the window: ZIV_GRAB_DIR=/tmp zeph_tests --gtest_filter=ZephPaths.Captions*
    if (const char* out = std::getenv("ZIV_GRAB_DIR")) {
        w->resize(1000, 650);
        w->show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(w->grab().save(QString::fromStdString(std::string(out) + "/zeph_window.png")));
        w->menuBar()->actions()[0]->menu()->popup(w->mapToGlobal(QPoint(0, 20)));
        QCoreApplication::processEvents();
        EXPECT_TRUE(w->menuBar()->actions()[0]->menu()->grab().save(
            QString::fromStdString(std::string(out) + "/zeph_file_menu.png")));
    }
}

TEST_F(ZephPaths, TheWeekdayIsNamedInTheUsersLanguage)
{
    struct Case {
        const char* Locale;
        const char* Weekday;
    } cases[] = {{"C", "Tuesday"}, {"fr_FR", "mardi"}, {"de_DE", "Dienstag"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Locale);
        SetUserFormatSettings(FormatSettingsFromLocale(QLocale(QString::fromLatin1(c.Locale))));
        auto* w = Start();
        EXPECT_EQ(w->Navigator()->GetDate(), EncodeDate(2025, 2, 4));
        EXPECT_EQ(Text(w->LabNavDay), c.Weekday);
        EXPECT_NE(Text(w->LabNavDate), "");
        delete w;
        window = nullptr;
    }
}

} // namespace
