// The main window when what the user hands it cannot be written out, driven offscreen through
// its own actions and buttons: recorded hours and typed figures stay in the local stores
// and are sent once the outgoing folder is back; failures of what the user started are shown
// as well as logged, the window's own work only logs; letters in the sales box store
// nothing; the first window fits the screen and its caption is its own.
#include "zephmain.h"
#include "zephapp.h"
#include "zephmsgs.h"

#include "Comserv.h"
#include "clock.h"
#include "crdwl.h"
#include "formatsettings.h"
#include "qtapp.h"
#include "registry.h"
#include "testutil.h"
#include "winmsg.h"
#include "zivwserv.h"
#include "zephshop.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

using zephtest::ZephKey;
const TDateTime Day = EncodeDate(2026, 12, 11);

class TFailScreen : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;
    using TZEPHMainScreen::ForwardNewData;

    std::vector<std::string> Errors;
    std::function<void(TCRImportDlg&)> RunImport;

protected:
    void ShowErrorDialog(const std::string& Text) override { Errors.push_back(Text); }
    void ExecCrImportDialog(TCRImportDlg& Dlg) override
    {
        if (RunImport)
            RunImport(Dlg);
        else
            TZEPHMainScreen::ExecCrImportDialog(Dlg);
    }
    bool DownloaderAvailable() override { return true; }
};

class TAnswerFolder : public IFolderBrowser {
public:
    bool Browse(QWidget*, const std::string&, std::string& Folder) override
    {
        Folder = Answer;
        return !Answer.empty();
    }
    std::string Answer;
};

std::string DayFileText(const std::vector<std::pair<std::string, int>>& Quarters)
{
    std::string t = "#TZIV01\r\n# Shop name: Test\r\n#D1DEntrance\r\n#C1YE1\r\n#R1111111111111111\r\n#K1.000\r\n"
                    "#F0\r\n#S\r\nMagasin \tDate \tHeure \t CANALS\r\n\t\t\tCNL1\r\n";
    for (const auto& [time, count] : Quarters)
        t += "001\t11/12/2026\t" + time + "\t " + std::to_string(count) + "\r\n";
    return t;
}

class ZephFailures : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        savedFormats_ = UserFormatSettings();
        FormatSettings f;
        f.DecimalSeparator = '.';
        f.ThousandSeparator = ',';
        SetUserFormatSettings(f);
        shop_ = std::make_unique<zephtest::TShop>(dir, "D:\\Shop\\Counts");
        shop_->SetEnv("ZIV_PRINT_PDF", dir.file("report.pdf"));
        SetFolderBrowser(&folders);
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(reg.OpenKey(ZephKey, true));
        reg.WriteString("DataRetrieveMode", "sdmInterrog");
        reg.WriteString("CRMode", "crInternal");
        reg.CloseKey();
        fs::create_directories(dir.file("drive/Shop/Counts"));
        writeFile(dir.file("drive/Shop/Counts/261211.ZIV"), DayFileText({{"10:00", 5}, {"11:00", 7}}));
    }
    void TearDown() override
    {
        delete window;
        SetFolderBrowser(nullptr);
        shop_.reset();
        SetUserFormatSettings(savedFormats_);
    }

    TFailScreen* Start()
    {
        window = new TFailScreen(std::vector<std::string>{});
        window->FormCreate();
        window->TmrMain->stop();
        window->ShowDay(Day);
        EXPECT_EQ(window->Navigator()->GetDate(), Day);
        return window;
    }

    void Block(const std::string& Folder) { zephtest::BlockFolder(dir, Folder); }
    void Unblock(const std::string& Folder) { zephtest::UnblockFolder(dir, Folder); }
    std::string Log() { return fs::exists(dir.file("zephlog.txt")) ? readFile(dir.file("zephlog.txt")) : ""; }

    const TFifRecord* StoredHours()
    {
        stored_ = std::make_unique<TFifLocalFile>();
        stored_->LoadFile(dir.file("prog/ZEPH.FIF"));
        return stored_->FindByDate(Day);
    }

    TempDir dir;
    TAnswerFolder folders;
    TFailScreen* window = nullptr;
    FormatSettings savedFormats_;
    std::unique_ptr<TFifLocalFile> stored_;
    std::unique_ptr<zephtest::TShop> shop_;
    ScopedFixedClock clock_{EncodeDateTime(2026, 12, 12, 9, 0)};
};

// ---- Recorded hours and typed figures when their day file cannot be written ----

TEST_F(ZephFailures, RecordedHoursStayStoredAndShownUntilTheFiltersFolderIsBack)
{
    auto* w = Start();
    Block("drive/Shop/Filters");
    // 08:00 -> 07:45, 22:00 -> 21:30.
    w->BtnStartMinus->click();
    w->BtnStopMinus->click();
    w->BtnStopMinus->click();
    ASSERT_TRUE(w->AcFltSave->isVisible());

    w->AcFltSave->trigger();
    // Said to the user and to the log, naming the day file.
    ASSERT_EQ(w->Errors.size(), 1u);
    EXPECT_NE(w->Errors[0].find("261212.fif"), std::string::npos) << w->Errors[0];
    EXPECT_NE(Log().find("ZEPH exception: " + w->Errors[0]), std::string::npos) << Log();
    // The local store has the hours; the button stays for another try.
    const TFifRecord* stored = StoredHours();
    ASSERT_NE(stored, nullptr);
    EXPECT_DOUBLE_EQ(stored->FromTime, EncodeTime(7, 45, 0, 0));
    EXPECT_DOUBLE_EQ(stored->ToTime, EncodeTime(21, 30, 0, 0));
    EXPECT_TRUE(w->AcFltSave->isVisible());
    EXPECT_TRUE(w->FifLocalFile()->Modified);

    // The window's own forward (another day shown, the close) does not put the default hours
    // back over recorded ones: it logs, says it on the status line, and shows nothing.
    w->Errors.clear();
    w->ForwardNewData(std::string(), true);
    EXPECT_TRUE(w->Errors.empty());
    EXPECT_NE(w->StatusText().find("261212.fif"), std::string::npos) << w->StatusText();
    EXPECT_NE(Log().find("ForwardNewData: "), std::string::npos) << Log();
    ASSERT_NE(StoredHours(), nullptr);
    EXPECT_DOUBLE_EQ(StoredHours()->FromTime, EncodeTime(7, 45, 0, 0));

    // The folder is back: the next forward sends the recorded hours and the button goes.
    Unblock("drive/Shop/Filters");
    w->ForwardNewData(std::string(), true);
    EXPECT_TRUE(w->Errors.empty());
    TFifLocalFile sent;
    sent.LoadFile(dir.file("drive/Shop/Filters/261212.fif"));
    ASSERT_NE(sent.FindByDate(Day), nullptr);
    EXPECT_DOUBLE_EQ(sent.FindByDate(Day)->FromTime, EncodeTime(7, 45, 0, 0));
    EXPECT_DOUBLE_EQ(sent.FindByDate(Day)->ToTime, EncodeTime(21, 30, 0, 0));
    EXPECT_FALSE(w->FifLocalFile()->Modified);
    EXPECT_FALSE(w->AcFltSave->isVisible());
}

TEST_F(ZephFailures, RecordedHoursOutliveAFailureOfBothTheLocalStoreAndTheFiltersFolder)
{
    auto* w = Start();
    // A full disk, say: neither the outgoing day file nor the local store can be written.
    Block("drive/Shop/Filters");
    fs::remove(dir.file("prog/ZEPH.FIF"));
    fs::create_directories(dir.file("prog/ZEPH.FIF/x"));
    // 08:00 -> 08:15, 22:00 -> 22:15.
    w->BtnStartPlus->click();
    w->BtnStopPlus->click();
    w->AcFltSave->trigger();
    ASSERT_EQ(w->Errors.size(), 1u);
    EXPECT_NE(w->Errors[0].find("ZEPH.FIF"), std::string::npos) << w->Errors[0];
    // Hours not recorded are not sent: they go out with the save that records them.
    EXPECT_EQ(w->Errors[0].find("261212.fif"), std::string::npos) << w->Errors[0];
    EXPECT_TRUE(w->AcFltSave->isVisible());
    EXPECT_TRUE(w->FifLocalFile()->FindByDate(Day)->Modified);

    // Room again; the window's own next forward (another day shown, the close) sends the
    // hours the user recorded, not the default hours.
    fs::remove_all(dir.file("prog/ZEPH.FIF"));
    Unblock("drive/Shop/Filters");
    w->Errors.clear();
    w->ForwardNewData(std::string(), true);
    EXPECT_TRUE(w->Errors.empty());
    TFifLocalFile sent;
    sent.LoadFile(dir.file("drive/Shop/Filters/261212.fif"));
    for (const TFifRecord* rec : {static_cast<const TFifRecord*>(sent.FindByDate(Day)), StoredHours()}) {
        ASSERT_NE(rec, nullptr);
        EXPECT_DOUBLE_EQ(rec->FromTime, EncodeTime(8, 15, 0, 0));
        EXPECT_DOUBLE_EQ(rec->ToTime, EncodeTime(22, 15, 0, 0));
    }
    EXPECT_FALSE(w->FifLocalFile()->Modified);
}

TEST_F(ZephFailures, TypedFiguresAreStoredAtOnceAndSentOnceWhenTheCaisseFolderIsBack)
{
    auto* w = Start();
    Block("drive/Shop/Caisse");
    w->EdTickets->setText(QStringLiteral("17"));
    w->EdSales->setText(QStringLiteral("250.5"));

    w->BtnSaveData->click();
    ASSERT_EQ(w->Errors.size(), 1u);
    EXPECT_NE(w->Errors[0].find("261212.txt"), std::string::npos) << w->Errors[0];
    TCrLocalFile stored;
    stored.LoadFromFile(dir.file("prog/ZEPHCR.TXT"));
    ASSERT_NE(stored.FindByDate(Day), nullptr);
    EXPECT_EQ(stored.FindByDate(Day)->Tickets, 17);
    EXPECT_DOUBLE_EQ(stored.FindByDate(Day)->Amount, 250.5);
    EXPECT_TRUE(w->CrLocalFile()->Modified);

    // Back: the day goes out once, also when saved again afterwards.
    Unblock("drive/Shop/Caisse");
    w->Errors.clear();
    w->BtnSaveData->click();
    w->BtnSaveData->click();
    EXPECT_TRUE(w->Errors.empty());
    EXPECT_FALSE(w->CrLocalFile()->Modified);
    EXPECT_EQ(readFile(dir.file("drive/Shop/Caisse/261212.txt")),
              " 001 | 11/12/26 | 22 |     17 |     250.50 |      0 |      0 |\r\n");
}

// ---- Failures of what the user started, and of the window's own work ----

TEST_F(ZephFailures, FailedUserActionsAreShownAndLogged)
{
    auto* w = Start();
    // Print without a printer.
    w->ReportPrinter().setOutputFileName(QString());
    w->AcPrintSilent->trigger();
    EXPECT_EQ(w->Errors, std::vector<std::string>{"Target printer not specified."});
    EXPECT_NE(Log().find("ZEPH exception: Target printer not specified."), std::string::npos) << Log();

    // The store of an import cannot be replaced: said, and the old figures stay.
    w->Errors.clear();
    w->CrLocalFile()->AddValues(Day - 3, 18, 4, 40, 5, false);
    w->BtnSaveData->click();
    fs::remove(dir.file("prog/ZEPHCR.TXT"));
    fs::create_directories(dir.file("prog/ZEPHCR.TXT"));
    fs::create_directories(dir.file("caisse"));
    writeFile(dir.file("caisse/a.txt"), " 001 | 10/12/26 | 18 |     12 |     100.50 |     30 |      0 |\r\n");
    folders.Answer = dir.file("caisse");
    w->Errors.clear();
    w->AcCRLoad->trigger();
    ASSERT_EQ(w->Errors.size(), 1u);
    EXPECT_NE(w->Errors[0].find("ZEPHCR.TXT"), std::string::npos) << w->Errors[0];
    EXPECT_NE(w->CrLocalFile()->FindByDate(Day - 3), nullptr);
    EXPECT_EQ(w->CrLocalFile()->FindByDate(Day - 1), nullptr);

    // An acquisition without its data folder: by hand it is shown; run by the scheduler it
    // is logged and on the status line only.
    w->DataRetrieveMode = TDataRetrieveMode::sdmFiles;
    w->FolderZiv = "D:\\Nowhere";
    w->AcZiv->setEnabled(true);
    struct Case {
        const char* How;
        std::function<void()> Run;
        bool Shown;
    } cases[] = {
        {"by hand", [w] { w->AcZiv->trigger(); }, true},
        {"by the scheduler", [w] { w->ExecuteAcZiv(1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.How);
        w->Errors.clear();
        w->SetStatusText(std::string());
        c.Run();
        EXPECT_EQ(w->Errors.size(), c.Shown ? 1u : 0u);
        EXPECT_FALSE(w->StatusText().empty());
        EXPECT_NE(Log().find("AcZIVExecute: "), std::string::npos);
    }
}

TEST_F(ZephFailures, AConcentratorThatDoesNotAnswerIsShownOnlyToTheUserWhoAskedForTheRead)
{
    // No detector program beside zeph: no concentrator is found.
    auto* w = Start();
    w->AcZiv->setEnabled(true);
    const std::string messages = dir.file("drive/Shop/Messages/261212.msg");
    struct Case {
        const char* How;
        std::function<void()> Run;
        bool Shown;
    } cases[] = {
        {"by the scheduler", [w] { w->ExecuteAcZiv(1); }, false},
        {"by hand", [w] { w->AcZiv->trigger(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.How);
        w->Errors.clear();
        fs::remove(messages);
        c.Run();
        EXPECT_EQ(w->Errors, c.Shown ? std::vector<std::string>{"Counting concentrator not found"}
                                     : std::vector<std::string>{});
        EXPECT_EQ(Log().find("AcZIVExecute: Counting concentrator not found") != std::string::npos, c.Shown) << Log();
        // The message file has its line either way.
        ASSERT_TRUE(fs::exists(messages));
        EXPECT_NE(readFile(messages).find("Concentrator does not respond: "), std::string::npos);
    }
}

TEST_F(ZephFailures, AnotherProgramsMessageOnlyLogsItsFailureEvenInsideAUserAction)
{
    auto* w = Start();
    // The filter store cannot be read back: the reload another program asks for fails.
    fs::remove(dir.file("prog/ZEPH.FIF"));
    fs::create_directories(dir.file("prog/ZEPH.FIF/x"));
    const std::string before = Log();
    w->RunUserAction([&] {
        ASSERT_TRUE(PostClassMessage(ZephWindowClass, SuiteMessages().Ta_FifChanged, 0, 0));
        for (int i = 0; i < 50 && Log() == before; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    });
    EXPECT_NE(Log(), before);
    EXPECT_TRUE(w->Errors.empty());
}

// ---- The sales box ----

TEST_F(ZephFailures, LettersInTheSalesBoxStoreAndHandOnNothing)
{
    writeFile(dir.file("prog/ZEPHCR.TXT"), " 001 | 11/12/26 | 22 |      7 |      70.00 |      8 |      0 |\r\n");
    auto* w = Start();
    ASSERT_EQ(w->EdSales->text().toStdString(), "70.00");
    ASSERT_FALSE(w->CrLocalFile()->Modified);
    for (const char* typed : {"7O", "abc", "", "  "}) {
        SCOPED_TRACE(typed);
        w->EdSales->setText(QString::fromLatin1(typed));
        EXPECT_FALSE(w->CrLocalFile()->Modified);
        EXPECT_DOUBLE_EQ(w->CrLocalFile()->FindByDate(Day)->Amount, 70.0);
    }
    w->EdSales->setText(QStringLiteral("abc"));
    EXPECT_EQ(w->EdSales->palette().color(QPalette::Base), QColor(255, 0, 0));
    // Nothing goes out at the next change of day or at the close.
    w->ForwardNewData(std::string(), true);
    EXPECT_FALSE(fs::exists(dir.file("drive/Shop/Caisse/261212.txt")));
    EXPECT_NE(readFile(dir.file("prog/ZEPHCR.TXT")).find("70.00"), std::string::npos);

    // A number is stored and handed on.
    w->EdSales->setText(QStringLiteral("80.25"));
    EXPECT_TRUE(w->CrLocalFile()->Modified);
    w->ForwardNewData(std::string(), true);
    EXPECT_NE(readFile(dir.file("drive/Shop/Caisse/261212.txt")).find("80.25"), std::string::npos);
}

// ---- The first window ----

TEST_F(ZephFailures, TheFirstWindowFitsTheScreenAtAnyFontSize)
{
    const QFont font = QApplication::font();
    for (double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        QFont f = font;
        f.setPointSizeF(font.pointSizeF() * scale);
        QApplication::setFont(f);
        auto* w = Start();
        w->ShowAtStart();
        QCoreApplication::processEvents();
        const QRect area = w->screen()->availableGeometry();
        EXPECT_TRUE(area.contains(w->frameGeometry())) << area.width() << "x" << area.height() << " "
                                                        << w->frameGeometry().width() << "x"
                                                        << w->frameGeometry().height();
        delete window;
        window = nullptr;
    }
    QApplication::setFont(font);
}

TEST_F(ZephFailures, TheCaptionIsTheWindowsOwn)
{
    auto* w = Start();
    EXPECT_EQ(w->windowTitle().toStdString(), "ZEPH: 261211.ZIV");
    // No display name of the application's own, which platforms append to captions.
    const QString name = QCoreApplication::applicationName();
    SetZephApplicationIdentity(*qApp);
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("ZEPH"));
    QCoreApplication::setApplicationName(QStringLiteral("probe"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("probe"));
    QCoreApplication::setApplicationName(name);
}

} // namespace
