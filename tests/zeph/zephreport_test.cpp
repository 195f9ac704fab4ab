// The main window's printed report, cash-register import and editing of a day's figures and
// hours, driven offscreen: printing into a PDF file with and without the printer set-up,
// importing folders of good and damaged cash-register files, typing figures and moving the
// opening hours.
#include "zephmain.h"

#include "crdwl.h"
#include "Repdate.h"
#include "clock.h"
#include "Comserv.h"
#include "formatsettings.h"
#include "qtapp.h"
#include "registry.h"
#include "testutil.h"
#include "zivwserv.h"

#include <QAction>
#include <QChart>
#include <QCategoryAxis>
#include <QDateTime>
#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPrinter>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testutil::TempDir;

namespace {

// Settings key that SetUp creates under HKEY_LOCAL_MACHINE and fills before any test starts the
// window, so each window reads these values from the temporary registry root.
const std::string ZephKey = "\\SOFTWARE\\TARNWELL\\ZEPH";
// The one day every test shows and stores figures for. ShowDay writes its counts into 261211.ZIV,
// and the tests pin the clock to 09:00 on the following day.
const TDateTime Day = EncodeDate(2026, 12, 11);

// Stands in for the modal parts of the main window so that tests run without blocking. The printer
// set-up answers from SetupAnswer and counts its calls, error boxes are collected in Errors, and
// modal dialogs and the import dialog go through the optional callbacks. When a callback is unset,
// the window's own behaviour runs. RunDayDateDialog is made public so a test can call it.
class TReportScreen : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;

    // Returned by the printer set-up; false acts as a cancelled set-up, and then no PDF is
    // written.
    bool SetupAnswer = true;
    // PrintReport(false) leaves this at 0, and each PrintReport(true) raises it by one.
    int SetupCalls = 0;
    // Error texts in the order they were raised, in place of message boxes.
    std::vector<std::string> Errors;
    // Replaces the modal run of the import dialog when set.
    std::function<void(TCRImportDlg&)> RunImport;
    // Answers the other modal dialogs when set.
    std::function<int(QDialog&)> RunModal;
    using TZEPHMainScreen::RunDayDateDialog;

protected:
    // Counts the call before answering, so a test can tell whether the set-up was offered at all.
    bool ReportPrinterSetup(QPrinter&) override
    {
        ++SetupCalls;
        return SetupAnswer;
    }
    // Records the text rather than opening a box, so a test can compare exact messages.
    void ShowErrorDialog(const std::string& Text) override { Errors.push_back(Text); }
    // Falls back to the window's real modal run when no callback is set, so tests that never set
    // RunModal still get working dialogs.
    int ExecModal(QDialog& Dialog) override
    {
        if (RunModal)
            return RunModal(Dialog);
        return TZEPHMainScreen::ExecModal(Dialog);
    }
    // With RunImport unset, the real import dialog runs; one import test relies on that dialog
    // starting and closing by itself.
    void ExecCrImportDialog(TCRImportDlg& Dlg) override
    {
        if (RunImport)
            RunImport(Dlg);
        else
            TZEPHMainScreen::ExecCrImportDialog(Dlg);
    }
};

// Answers the folder picker.
class TAnswerFolder : public IFolderBrowser {
public:
    // Records the title and the offered start folder on every call, including cancelled ones. An
    // empty Answer is a cancel: it returns false and leaves Folder as offered.
    bool Browse(QWidget*, const std::string& Title, std::string& Folder) override
    {
        Titles.push_back(Title);
        Starts.push_back(Folder);
        if (Answer.empty())
            return false;
        Folder = Answer;
        return true;
    }
    // Folder handed back on each call; an empty value makes every browse a cancel.
    std::string Answer;
    // One entry per call, which lets a test count how often the picker opened.
    std::vector<std::string> Titles, Starts;
};

// A day file of the shop as a box writes it: door 1 the visitors (column 1), door 2 a shop
// window (column 2, left empty here).
std::string DayFileText(const std::vector<std::pair<std::string, int>>& Quarters,
                        const std::string& Date = "11/12/2026")
{
    // The header and column lines are copied as they stand; only the rows after them depend on the
    // arguments.
    std::string t = "#TZIV01\r\n# Shop name: Test\r\n#D1DEntrance\r\n#D2CWindow\r\n#D3DSide\r\n#D4DBack\r\n"
                    "#C1YE1\r\n#C2YE2\r\n#R1111111111111111\r\n#K1.000\r\n#F0\r\n#S\r\n"
                    "Magasin \tDate \tHeure \t CANALS\t\t\t\r\n\t\t\tCNL1\tCNL2\tCNL3\tCNL4\r\n";
    // Each pair adds one tab-separated row with the count in the first channel and 0 in the
    // second. For example, {"09:00", 40} gives "001\t<Date>\t09:00\t 40\t 0\r\n".
    for (const auto& [time, count] : Quarters)
        t += "001\t" + Date + "\t" + time + "\t " + std::to_string(count) + "\t 0\r\n";
    return t;
}

// Gives each test its own temporary folder, registry root, drive root, PDF target and working
// directory, and restores the shared process state afterwards.
class ZephReport : public ::testing::Test {
protected:
    // The number format is set first, so the figures print with ',' for thousands and '.' for
    // decimals; for example, 1234.56 rounds to "1,235" in the report.
    void SetUp() override
    {
        testutil::EnsureQApplication();
        // Kept so that TearDown can put the process-wide format settings back.
        savedFormats_ = UserFormatSettings();
        FormatSettings f;
        f.ThousandSeparator = ',';
        f.DecimalSeparator = '.';
        SetUserFormatSettings(f);
        ::chmod(dir.str().c_str(), 0700);
        // Program folder, which holds the cash-register store prog/ZEPHCR.TXT that the tests
        // pre-fill and read back.
        fs::create_directories(dir.file("prog"));
        // The temporary folder serves as the runtime directory, which is why its mode was set to
        // 0700 just before: Qt expects a private runtime directory.
        env_.push_back(std::make_unique<testutil::ScopedEnv>("XDG_RUNTIME_DIR", dir.str()));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("ZIV_REGISTRY_ROOT", dir.file("registry")));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("ZIV_DRIVE_ROOT", dir.file("drive")));
        // The report prints into this file, so a test can check whether printing happened and read
        // its text.
        env_.push_back(std::make_unique<testutil::ScopedEnv>("ZIV_PRINT_PDF", dir.file("report.pdf")));
        // The working directory moves into the temporary folder until TearDown resets it.
        cwd_ = std::make_unique<testutil::ChangeDir>(dir.path());
        // "caisse" receives the cash-register files to import; "empty" stays without any .txt
        // file.
        for (const char* folder : {"caisse", "empty"})
            fs::create_directories(dir.file(folder));
        SetProgramFolderForTesting(dir.file("prog"));
        // The window asks this picker for folders. TearDown unsets it because the picker is a
        // fixture member.
        SetFolderBrowser(&folders);
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        // True creates the key, which the fresh registry root does not yet hold.
        ASSERT_TRUE(reg.OpenKey(ZephKey, true));
        // This mode lets the cash-register import run; one test shows that sdmFiles and
        // sdmDatabase make the import do nothing.
        reg.WriteString("DataRetrieveMode", "sdmInterrog");
        reg.WriteInteger("ZivItrStartup", 0);
        reg.WriteString("ShopName", "Rue Haute");
        // ShowDay writes the day files to drive/Shop/Counts in the temporary folder, so the tests
        // rely on this path being looked up under the drive root set above.
        reg.WriteString("FolderZiv", "D:\\Shop\\Counts");
        reg.WriteInteger("V30", 1);
        reg.CloseKey();
    }
    // The window is deleted first, while the picker, environment and working directory it was
    // built with still exist. Deleting a null window is harmless when a test never called Start.
    void TearDown() override
    {
        delete window;
        SetFolderBrowser(nullptr);
        cwd_.reset();
        SetProgramFolderForTesting(GetProgramFolder());
        env_.clear();
        SetUserFormatSettings(savedFormats_);
    }

    // Builds the window with no command-line arguments and runs its creation step, which loads the
    // store from the program folder. The fixture owns the window and deletes it in TearDown.
    TReportScreen* Start()
    {
        window = new TReportScreen(std::vector<std::string>{});
        window->FormCreate();
        return window;
    }

    // Loads the day file and shows only that day.
    void ShowDay(TReportScreen& w, const std::vector<std::pair<std::string, int>>& Quarters)
    {
        // The file must exist and the list be rescanned before ShowDay, or the day has no data to
        // show; the assertion confirms the navigator landed on Day.
        fs::create_directories(dir.file("drive/Shop/Counts"));
        testutil::writeFile(dir.file("drive/Shop/Counts/261211.ZIV"), DayFileText(Quarters));
        w.ZivFile()->Rescan();
        w.ShowDay(Day);
        ASSERT_EQ(w.Navigator()->GetDate(), Day);
    }

    // Returns the PDF's text, laid out as printed. It is empty when no PDF exists or pdftotext
    // cannot run, and the tests treat an empty result as a missing tool.
    std::string PdfText()
    {
        const std::string file = dir.file("report.pdf");
        if (!fs::exists(file))
            return {};
        std::string out;
        // The path is single-quoted for the shell, and the tool's error output is discarded.
        const std::string cmd = "pdftotext -layout '" + file + "' - 2>/dev/null";
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n = 0;
            // Reads in 4096-byte chunks until fread returns 0 at the end of the output.
            while ((n = fread(buf, 1, sizeof buf, p)) > 0)
                out.append(buf, n);
            pclose(p);
        }
        return out;
    }

    // Declared first, so it is destroyed after every member that points into it.
    TempDir dir;
    TAnswerFolder folders;
    TReportScreen* window = nullptr;
    FormatSettings savedFormats_;
    std::vector<std::unique_ptr<testutil::ScopedEnv>> env_;
    std::unique_ptr<testutil::ChangeDir> cwd_;
};

// ---- Printing ----

TEST_F(ZephReport, PrintsTheShownDayWithItsFiguresAndOpeningHours)
{
    // Fixes "now", which the report's date and the import's date checks depend on.
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 12, 9, 0));
    auto* w = Start();
    // The 08:45 and 18:15 rows fall outside the hours set next, and their large counts would show
    // in the total if they were not excluded: 40 + 20 + 40 = 100 visitors.
    ShowDay(*w, {{"08:45", 700}, {"09:00", 40}, {"12:30", 20}, {"18:00", 40}, {"18:15", 900}});
    w->FifLocalFile()->SetHours(Day, EncodeTime(9, 0, 0, 0), EncodeTime(18, 0, 0, 0));
    // Stores hour 18, 10 tickets, 1234.56 in sales and 26 articles for Day. The expected "123"
    // matches 1234.56 / 10.
    w->CrLocalFile()->AddValues(Day, 18, 10, 1234.56, 26, false);

    // False skips the printer set-up, so SetupCalls must stay 0.
    w->PrintReport(false);
    EXPECT_EQ(w->SetupCalls, 0);
    EXPECT_TRUE(w->Errors.empty());
    ASSERT_TRUE(fs::exists(dir.file("report.pdf")));
    const std::string text = PdfText();
    ASSERT_FALSE(text.empty()) << "pdftotext (poppler-utils) is needed";
    // 09:00 .. 18:00 hold 40 + 20 + 40 visitors; 10 tickets of 100 visitors is 10 %.
    for (const char* expected : {"Rue Haute", "261211.ZIV", "Data included: 11/12/2026 Friday,", "09:00 - 18:00",
                                 "100", "1,235", "123", "10.0%", "Article per check"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // Times outside the day's opening hours appear nowhere in the printed text.
    EXPECT_EQ(text.find("08:45"), std::string::npos);
    EXPECT_EQ(text.find("18:15"), std::string::npos);
}

// With neither opening hours nor cash-register figures stored for the day, the report falls back
// to 08:00 - 22:00 and prints "***" where a figure is unknown.
TEST_F(ZephReport, WithoutTheDaysRecordsTheDefaultHoursAndUnknownFiguresPrint)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 12, 9, 0));
    auto* w = Start();
    ShowDay(*w, {{"10:00", 5}});
    w->PrintReport(false);
    const std::string text = PdfText();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("08:00 - 22:00"), std::string::npos) << text;
    EXPECT_NE(text.find("***"), std::string::npos) << text;
}

TEST_F(ZephReport, ThePrinterSetUpDecidesWhetherItPrints)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 12, 9, 0));
    auto* w = Start();
    ShowDay(*w, {{"10:00", 5}});
    // A cancelled set-up prints nothing and creates no file; the second round shows that accepting
    // it prints.
    w->SetupAnswer = false;
    w->PrintReport(true);
    EXPECT_EQ(w->SetupCalls, 1);
    EXPECT_FALSE(fs::exists(dir.file("report.pdf")));

    w->SetupAnswer = true;
    w->PrintReport(true);
    EXPECT_EQ(w->SetupCalls, 2);
    EXPECT_TRUE(fs::exists(dir.file("report.pdf")));
}

TEST_F(ZephReport, NoPrinterAndNoDataPrintNothing)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 12, 9, 0));
    auto* w = Start();
    // No day shown: the report says so and prints nothing.
    for (int i = 0; i < w->ZivFile()->Count(); ++i)
        w->ZivFile()->GetSeries(i)->Active = false;
    w->PrintReport(false);
    EXPECT_EQ(w->Errors, std::vector<std::string>{"No data to print"});
    EXPECT_FALSE(fs::exists(dir.file("report.pdf")));
    // The actions' enabled state is only refreshed by this call, so it follows each change of
    // shown data.
    w->UpdatePrintActions();
    EXPECT_FALSE(w->AcPrint->isEnabled());
    EXPECT_FALSE(w->AcPrintSilent->isEnabled());

    // Showing a day with counts enables printing again.
    ShowDay(*w, {{"10:00", 5}});
    w->UpdatePrintActions();
    EXPECT_TRUE(w->AcPrint->isEnabled());
    // A PDF target without a file is no printer; even a cancelled set-up reports it.
    w->ReportPrinter().setOutputFileName(QString());
    // The set-up is answered "cancel", yet the missing target is still reported, by an exception
    // rather than through Errors.
    w->SetupAnswer = false;
    try {
        w->PrintReport(true);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Target printer not specified.");
    }
    // The window then reports no printer available.
    EXPECT_FALSE(w->PrinterAvailable());
}

// ---- Import ----

const std::string Line10a = " 001 | 10/12/26 | 18 |     12 |     100.50 |     30 |      0 |\r\n";
// Same day as Line10a but written with a decimal comma; the import reads both forms, which makes
// 100.50 + 50.25 = 150.75.
const std::string Line10b = " 001 | 10/12/26 | 19 |     12 |      50,25 |      5 |      0 |\r\n";
// A second day, so the import yields two records.
const std::string Line09 = " 001 | 09/12/26 | 17 |      3 |      20.00 |      4 |      0 |\r\n";

// An ASSERT failure here returns from this helper only; the test goes on, with the date in the
// message.
void ExpectRecord(const TCrLocalFile& f, TDateTime D, int Hour, int Tickets, double Amount, int Articles)
{
    const TCrRecord* r = f.FindByDate(D);
    ASSERT_NE(r, nullptr) << D;
    EXPECT_EQ(r->Hour, Hour);
    EXPECT_EQ(r->Tickets, Tickets);
    EXPECT_DOUBLE_EQ(r->Amount, Amount);
    EXPECT_EQ(r->Articles, Articles);
}

// Importing a folder adds up the lines for each day and replaces the whole store, both on disk and
// in the window.
TEST_F(ZephReport, ImportAddsUpTheFolderAndReplacesTheStore)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 12, 9, 0));
    // A day that no imported file holds; after the import it is gone (checked below), which shows
    // the store is replaced rather than merged.
    testutil::writeFile(dir.file("prog/ZEPHCR.TXT"), " 001 | 01/12/26 | 18 |      7 |      70.00 |      8 |      0 |\r\n");
    auto* w = Start();
    // Start already loaded the pre-filled store.
    ASSERT_EQ(w->CrLocalFile()->Count(), 1);
    // A folder named like a .txt file; the test expects no error and two days, so it is passed
    // over.
    fs::create_directories(dir.file("caisse/sub.txt"));
    testutil::writeFile(dir.file("caisse/a.txt"), Line10a);
    // The upper-case name is still read, and the extra "\n" only adds an empty line.
    testutil::writeFile(dir.file("caisse/B.TXT"), Line10b + "\n" + Line09);
    // Not a .txt file: it is not checked and raises no error.
    testutil::writeFile(dir.file("caisse/notes.csv"), "not a cash-register file\r\n");
    folders.Answer = dir.file("caisse");

    // Nothing replaces the modal run here.
    w->AcCRLoadExecute(); // the real modal run: starts by itself and closes after the last file
    EXPECT_EQ(folders.Titles, std::vector<std::string>{"Select directory where CR files are stored"});
    // The picker is offered this start folder rather than the registry's FolderZiv value.
    EXPECT_EQ(folders.Starts, std::vector<std::string>{"c:\\tarnwell\\caisse"});
    EXPECT_TRUE(w->Errors.empty());

    // 12 + 12 tickets, 100.50 + 50.25, 30 + 5 articles; the last file gives the hour.
    TCrLocalFile stored;
    stored.LoadFromFile(dir.file("prog/ZEPHCR.TXT"));
    EXPECT_EQ(stored.Count(), 2);
    ExpectRecord(stored, EncodeDate(2026, 12, 10), 19, 24, 150.75, 35);
    ExpectRecord(stored, EncodeDate(2026, 12, 9), 17, 3, 20.0, 4);
    EXPECT_EQ(stored.FindByDate(EncodeDate(2026, 12, 1)), nullptr);
    // The window's own store now matches the file on disk.
    EXPECT_EQ(w->CrLocalFile()->Count(), 2);
    ExpectRecord(*w->CrLocalFile(), EncodeDate(2026, 12, 10), 19, 24, 150.75, 35);
    // No temporary copy of the store is left behind after the save.
    EXPECT_FALSE(fs::exists(dir.file("prog/ZEPHCR.TXT.tmp")));
}

// Checks one line at a time against the syntax rules, with the clock pinned so that "tomorrow" has
// a fixed meaning.
TEST_F(ZephReport, DamagedLinesAreNamedWithTheirLine)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 12, 9, 0));
    struct Case {
        std::string Line;
        std::string Error; // empty: the line is good
    } cases[] = {
        {" 001 | 10/12/26 | 18:30 | 12 | 100,5 | 30 | 0 |", ""},
        {" 001 | 13/12/26 | 18 | 12 | 1.00 | 3 |", ""}, // tomorrow is taken, the reserved field may lack
        {"garbage", "not a cash-register line (line 1)"},
        {"\xEF\xBB\xBF", ""}, // an editor's UTF-8 mark on a line of its own
        {" 001 | 32/12/26 | 18 | 1 | 1.00 | 1 | 0 |", "wrong date \"32/12/26\" (line 1)"},
        {" 001 | 14/12/26 | 18 | 1 | 1.00 | 1 | 0 |", "wrong date (after tomorrow) \"14/12/26\" (line 1)"},
        {" 001 | 10/12/26 | 25 | 1 | 1.00 | 1 | 0 |", "wrong hour \"25\" (line 1)"},
        {" 001 | 10/12/26 | 18 | -3 | 1.00 | 1 | 0 |", "wrong number of tickets \"-3\" (line 1)"},
        {" 001 | 10/12/26 | 18 | 5Y | 1.00 | 1 | 0 |", "wrong number of tickets \"5Y\" (line 1)"},
        {" 001 | 10/12/26 | 18 | 5 | 12,3x | 1 | 0 |", "wrong sales value \"12,3x\" (line 1)"},
        {" 001 | 10/12/26 | 18 | 5 |  | 1 | 0 |", "wrong sales value \"\" (line 1)"},
        {" 001 | 10/12/26 | 18 | 5 | 200000000 | 1 | 0 |", "wrong sales value \"200000000\" (line 1)"},
        {" 001 | 10/12/26 | 18 | 5 | 1.00 | a | 0 |", "wrong number of articles \"a\" (line 1)"},
    };
    for (const Case& c : cases) {
        testutil::writeFile(dir.file("one.txt"), c.Line + "\r\n");
        std::string error;
        try {
            CheckCrImportFile(dir.file("one.txt"));
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.Error) << c.Line;
    }
    // Empty lines and LF endings are fine; the number counts every line.
    testutil::writeFile(dir.file("two.txt"), "\n" + Line10a + "\n \n 001 | 10/12/26 | xx | 1 | 1 | 1 | 0 |\n");
    try {
        CheckCrImportFile(dir.file("two.txt"));
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "wrong hour \"xx\" (line 5)");
    }
}

// Runs the dialog's work as its timer would, then the buttons in turn.
void RunWithButtons(TCRImportDlg& Dlg, const std::vector<QPushButton* TCRImportDlg::*>& Buttons,
                    std::vector<std::pair<std::string, std::string>>& Shown)
{
    // Calls the timer handler directly, which runs the import until it stops on an error or
    // finishes.
    Dlg.TmrAutostartTimer();
    for (auto button : Buttons) {
        ASSERT_FALSE(Dlg.InProgressMode());
        // A button is clicked only while the dialog has stopped and shows that button.
        ASSERT_TRUE((Dlg.*button)->isVisibleTo(&Dlg));
        // Records the file label and error text shown at each stop, before the click moves on.
        Shown.push_back({Dlg.LabErrFile->text().toStdString(), Dlg.LabErrText->text().toStdString()});
        (Dlg.*button)->click();
    }
}

// One bad line refuses its whole file. After "ignore this", the import goes on and only the good
// files are stored.
TEST_F(ZephReport, ADamagedFileStopsTheImportUntilIgnored)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 12, 9, 0));
    auto* w = Start();
    testutil::writeFile(dir.file("caisse/a.txt"), Line10a);
    // Its good first line is not taken either: a damaged file is refused whole.
    testutil::writeFile(dir.file("caisse/b.txt"), Line09 + " 001 | 10/12/26 | 18 | 1O | 5.00 | 1 | 0 |\r\n");
    // c.txt adds to a.txt's day, giving the same totals as in the first import test.
    testutil::writeFile(dir.file("caisse/c.txt"), Line10b);
    folders.Answer = dir.file("caisse");
    std::vector<std::pair<std::string, std::string>> shown;
    int result = -1;
    // Replaces the modal run; the title changes from its starting text to the folder's name once
    // the work runs.
    w->RunImport = [&](TCRImportDlg& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Loading caisse files");
        // With no ticket limit set, the dialog's maximum is 0.
        EXPECT_EQ(d.MaxTickets, 0);
        RunWithButtons(d, {&TCRImportDlg::BtnIgnoreThis}, shown);
        EXPECT_EQ(d.windowTitle().toStdString(), "Importing files from " + dir.file("caisse"));
        // Read after the last button; ignoring the file still ends the dialog accepted.
        result = d.result();
    };
    w->AcCRLoadExecute();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Import error in b.txt");
    EXPECT_EQ(shown[0].second, "wrong number of tickets \"1O\" (line 2)");
    EXPECT_EQ(result, QDialog::Accepted);
    TCrLocalFile stored;
    stored.LoadFromFile(dir.file("prog/ZEPHCR.TXT"));
    // Line09 came only from b.txt, so its day is absent.
    EXPECT_EQ(stored.Count(), 1);
    ExpectRecord(stored, EncodeDate(2026, 12, 10), 19, 24, 150.75, 35);
}

// The window's limits reach the dialog, and a figure above them refuses its file. "Ignore all"
// skips every later refusal without stopping.
TEST_F(ZephReport, LimitsRefuseAFileAndIgnoreAllGoesOn)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 12, 9, 0));
    auto* w = Start();
    // 600 tickets in a.txt exceeds this limit, and 2000.00 in b.txt exceeds LimitSales.
    w->LimitTickets = 500;
    w->LimitSales = 1000;
    testutil::writeFile(dir.file("caisse/a.txt"), Line09 + " 001 | 10/12/26 | 18 |    600 |      50.00 |      5 |      0 |\r\n");
    testutil::writeFile(dir.file("caisse/b.txt"), " 001 | 08/12/26 | 18 |      1 |    2000.00 |      5 |      0 |\r\n");
    testutil::writeFile(dir.file("caisse/c.txt"), Line10b);
    folders.Answer = dir.file("caisse");
    std::vector<std::pair<std::string, std::string>> shown;
    w->RunImport = [&](TCRImportDlg& d) {
        EXPECT_EQ(d.MaxTickets, 500);
        EXPECT_DOUBLE_EQ(d.MaxAmount, 1000);
        // Only one stop is expected, although b.txt is refused too.
        RunWithButtons(d, {&TCRImportDlg::BtnIgnoreAll}, shown);
        // b.txt fails too, unseen: ignore-all goes on.
        EXPECT_EQ(d.LabErrFile->text().toStdString(), "Import error in b.txt");
        // Limit errors carry the day and the value formatted with SetUp's separators, unlike
        // syntax errors, which quote the raw text and the line.
        EXPECT_EQ(d.LabErrText->text().toStdString(), "08/12/2026 - wrong sales value 2,000.00");
    };
    w->AcCRLoadExecute();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Import error in a.txt");
    EXPECT_EQ(shown[0].second, "10/12/2026 - wrong number of tickets 600");
    // Only c.txt is taken: a refused file adds none of its days.
    TCrLocalFile stored;
    stored.LoadFromFile(dir.file("prog/ZEPHCR.TXT"));
    EXPECT_EQ(stored.Count(), 1);
    // a.txt's good Line09 is dropped with its file, so only c.txt's figures remain.
    ExpectRecord(stored, EncodeDate(2026, 12, 10), 19, 12, 50.25, 5);
}

// Three ways of ending without new data leave the stored file byte for byte as it was.
TEST_F(ZephReport, AbortCancelAndOtherModesKeepTheStore)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 12, 9, 0));
    const std::string before = " 001 | 01/12/26 | 18 |      7 |      70.00 |      8 |      0 |\r\n";
    // Written before Start, so the window loads this one day.
    testutil::writeFile(dir.file("prog/ZEPHCR.TXT"), before);
    auto* w = Start();
    testutil::writeFile(dir.file("caisse/a.txt"), Line10a);
    testutil::writeFile(dir.file("caisse/b.txt"), "damaged\r\n");
    // The only file in "empty" is not a .txt file, so there is nothing to import.
    testutil::writeFile(dir.file("empty/readme.doc"), "");
    const std::string absence = "Absence of the caisse data or caisse file import error.\n"
                                "Exising CR data are remain untouched.\nAll new data are ignored.";

    // Abort after a good file: nothing collected, the absence message.
    folders.Answer = dir.file("caisse");
    std::vector<std::pair<std::string, std::string>> shown;
    // The first stop is b.txt, the damaged file. Aborting there rejects the dialog and drops
    // a.txt's figures too.
    w->RunImport = [&](TCRImportDlg& d) {
        RunWithButtons(d, {&TCRImportDlg::BtnAbort}, shown);
        EXPECT_EQ(d.result(), QDialog::Rejected);
    };
    w->AcCRLoadExecute();
    // The window reports the absence message through the error hook.
    EXPECT_EQ(w->Errors, std::vector<std::string>{absence});
    EXPECT_EQ(testutil::readFile(dir.file("prog/ZEPHCR.TXT")), before);
    ExpectRecord(*w->CrLocalFile(), EncodeDate(2026, 12, 1), 18, 7, 70.0, 8);

    // A folder without cash-register files: the dialog closes at once.
    w->Errors.clear();
    // The real dialog runs and closes at once, giving the same message.
    folders.Answer = dir.file("empty");
    w->RunImport = nullptr;
    w->AcCRLoadExecute();
    EXPECT_EQ(w->Errors, std::vector<std::string>{absence});
    EXPECT_EQ(testutil::readFile(dir.file("prog/ZEPHCR.TXT")), before);

    // The folder picker cancelled, or another way of getting counts: nothing at all.
    w->Errors.clear();
    // A cancelled picker ends the action silently.
    folders.Answer.clear();
    w->AcCRLoadExecute();
    folders.Answer = dir.file("caisse");
    // In these modes the action opens no picker and changes nothing.
    for (auto mode : {TDataRetrieveMode::sdmFiles, TDataRetrieveMode::sdmDatabase}) {
        w->DataRetrieveMode = mode;
        w->AcCRLoadExecute();
    }
    // 3 = the abort run, the empty-folder run and the cancelled run; the two other modes add none.
    EXPECT_EQ(folders.Titles.size(), 3u);
    EXPECT_TRUE(w->Errors.empty());
    EXPECT_EQ(testutil::readFile(dir.file("prog/ZEPHCR.TXT")), before);
}

// ---- Editing ----

QColor Base(QLineEdit* E)
{
    // Background colour of a box, which turns red when its text is refused.
    return E->palette().color(QPalette::Base);
}

// Typed figures are checked box by box and stored for the shown day. The store on disk changes
// only on save.
TEST_F(ZephReport, TypedFiguresAreCheckedAndStoredForTheShownDay)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 12, 9, 0));
    // Day already has 7 tickets, 70.00 and 8 articles stored at hour 18; the typed figures then
    // overwrite them.
    testutil::writeFile(dir.file("prog/ZEPHCR.TXT"), " 001 | 11/12/26 | 18 |      7 |      70.00 |      8 |      0 |\r\n");
    auto* w = Start();
    ShowDay(*w, {{"10:00", 5}});
    const QColor red(255, 0, 0);
    // The unmarked colour a box returns to when its text is accepted.
    const QColor window = w->EdTickets->style()->standardPalette().color(QPalette::Base);
    // These hours close at 19:30, so every typed record gets hour 19.
    w->FifLocalFile()->SetHours(Day, EncodeTime(9, 0, 0, 0), EncodeTime(19, 30, 0, 0));

    // The rows run in order on the same day, so a figure that a row leaves alone keeps the
    // previous row's value. For example, row 3 keeps 600 tickets from row 2. A limit of 0 sets no
    // ticket limit, which is why 600 is red only in row 1.
    struct Case {
        int LimitTickets;
        std::string Tickets, Sales, Articles;
        bool TicketsRed, SalesRed, ArticlesRed;
        int StoredTickets;
        double StoredSales;
        int StoredArticles;
    } cases[] = {
        {500, "600", "10.5", "3", true, false, false, 600, 10.5, 3},
        {0, "600", "10.5", "3", false, false, false, 600, 10.5, 3},
        // Letters in the sales box: red, and the day keeps all its figures.
        {500, " 42 ", "abc", "", false, true, false, 600, 10.5, 3},
        // An empty sales box leaves the stored amount.
        {500, " 42 ", "", "", false, false, false, 42, 10.5, 3},
        // Not a number: the box is red and the stored tickets stay.
        {500, "4x", "", "-2", true, false, true, 42, 10.5, 3},
        {500, "", "-5", "9", false, true, false, 42, 0, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Tickets + "/" + c.Sales + "/" + c.Articles);
        w->LimitTickets = c.LimitTickets;
        // Tickets and sales are set with Updating raised so their change handlers store nothing.
        // Articles is set with it lowered, and CrDataChange then checks all three boxes.
        w->Updating = true;
        w->EdTickets->setText(QString::fromStdString(c.Tickets));
        w->EdSales->setText(QString::fromStdString(c.Sales));
        w->Updating = false;
        w->EdArticles->setText(QString::fromStdString(c.Articles));
        w->CrDataChange();
        EXPECT_EQ(Base(w->EdTickets), c.TicketsRed ? red : window);
        EXPECT_EQ(Base(w->EdSales), c.SalesRed ? red : window);
        EXPECT_EQ(Base(w->EdArticles), c.ArticlesRed ? red : window);
        // The hour of the day's closing time.
        ExpectRecord(*w->CrLocalFile(), Day, 19, c.StoredTickets, c.StoredSales, c.StoredArticles);
        // The in-memory store is marked changed; the file is written only on save.
        EXPECT_TRUE(w->CrLocalFile()->Modified);
    }
    // The ratios follow the typed figures: 42 tickets of 5 visitors.
    EXPECT_EQ(w->PnTx->text().toStdString(), "840.0");

    // While the view fills the boxes nothing is stored.
    w->Updating = true;
    // The change is shown but not stored while Updating is raised.
    w->EdTickets->setText(QStringLiteral("77"));
    EXPECT_EQ(w->CrLocalFile()->FindByDate(Day)->Tickets, 42);
    w->Updating = false;

    // The old store on disk is untouched until the figures are handed over.
    TCrLocalFile disk;
    disk.LoadFromFile(dir.file("prog/ZEPHCR.TXT"));
    ExpectRecord(disk, Day, 18, 7, 70.0, 8);
    // Writing the store clears Modified.
    w->AcSaveDataExecute();
    EXPECT_FALSE(w->CrLocalFile()->Modified);
    disk.LoadFromFile(dir.file("prog/ZEPHCR.TXT"));
    // Hour 19 comes from the 19:30 closing time, and the 0 sales from the last row.
    ExpectRecord(disk, Day, 19, 42, 0, 9);

    // Another day without hours of its own takes the default closing hour (22:00); the day
    // view's save button hands the figures over the same way.
    testutil::writeFile(dir.file("drive/Shop/Counts/261210.ZIV"), DayFileText({{"10:00", 3}}, "10/12/2026"));
    // The new day file must be found before that day can be shown.
    w->ZivFile()->Rescan();
    w->ShowDay(Day - 1);
    ASSERT_EQ(w->Navigator()->GetDate(), Day - 1);
    // With Updating lowered, a change in one box stores the record at once, without calling
    // CrDataChange.
    w->EdTickets->setText(QStringLiteral("5"));
    const TCrRecord* other = w->CrLocalFile()->FindByDate(Day - 1);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->Hour, 22);
    EXPECT_EQ(other->Tickets, 5);
    // The button writes the store to disk just as AcSaveDataExecute did.
    w->BtnSaveData->click();
    disk.LoadFromFile(dir.file("prog/ZEPHCR.TXT"));
    ASSERT_NE(disk.FindByDate(Day - 1), nullptr);
    EXPECT_EQ(disk.FindByDate(Day - 1)->Tickets, 5);
}

TEST_F(ZephReport, TheFileMenuHoldsTheImportAndThePrint)
{
    auto* w = Start();
    // Found by object name in the menu bar.
    auto* file = w->menuBar()->findChild<QMenu*>(QStringLiteral("MnuFile"));
    ASSERT_NE(file, nullptr);
    const QList<QAction*> items = file->actions();
    const qsizetype load = items.indexOf(w->MniFileCRLoad);
    ASSERT_GE(load, 0);
    // QList::value returns null past the end, so a missing print item fails the comparison instead
    // of crashing.
    EXPECT_EQ(items.value(load + 1), w->MniFilePrint);
    // The print item is usable exactly when its action is.
    EXPECT_EQ(w->MniFilePrint->isEnabled(), w->AcPrint->isEnabled());
}

// Enter (key 13) moves focus from sales to tickets, then to articles, and back to sales; any other
// key keeps it.
TEST_F(ZephReport, EnterMovesAroundTheFigures)
{
    auto* w = Start();
    // The day view shows the boxes with a single day shown; here its totals are counted only.
    for (QLineEdit* e : {w->EdSales, w->EdTickets, w->EdArticles})
        e->show();
    // The window and boxes must be visible for focus to move to them.
    w->show();
    w->CrDataKeyUp(w->EdSales, 13);
    EXPECT_EQ(w->focusWidget(), w->EdTickets);
    w->CrDataKeyUp(w->EdTickets, 13);
    EXPECT_EQ(w->focusWidget(), w->EdArticles);
    w->CrDataKeyUp(w->EdArticles, 65);
    EXPECT_EQ(w->focusWidget(), w->EdArticles);
    w->CrDataKeyUp(w->EdArticles, 13);
    EXPECT_EQ(w->focusWidget(), w->EdSales);
}

// The hour buttons move the sliders and store the opening hours at once, swapping them if needed
// so that the start stays before the stop.
TEST_F(ZephReport, ThePlusMinusButtonsMoveAndStoreTheHoursInOrder)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 12, 9, 0));
    auto* w = Start();
    ShowDay(*w, {{"10:00", 5}});
    // The start slider is disabled, yet the buttons still move it.
    EXPECT_FALSE(w->TbStart->isEnabled());
    EXPECT_FALSE(w->AcFltSave->isVisible());
    // Sliders count quarter hours: 40 × 15 min = 10:00 and 41 = 10:15. With Updating raised,
    // nothing is stored.
    w->Updating = true;
    w->TbStart->setValue(40); // 10:00
    w->TbStop->setValue(41);  // 10:15
    w->Updating = false;
    EXPECT_EQ(w->FifLocalFile()->FindByDate(Day), nullptr);

    // The stop goes 41 → 40 → 39; 39 (09:45) is before the start at 40, so the stored pair becomes
    // 39 and 40.
    w->BtnStopMinus->click();
    w->BtnStopMinus->click(); // 09:45, before the opening
    EXPECT_TRUE(w->AcFltSave->isVisible());
    // Stored in order, the bars follow the stored hours at once.
    EXPECT_EQ(w->TbStart->value(), 39);
    EXPECT_EQ(w->TbStop->value(), 40);
    EXPECT_EQ(w->LabT1Val->text().toStdString(), "09:45");
    EXPECT_EQ(w->LabT2Val->text().toStdString(), "10:00");
    // The chart's time axis shows them in order.
    auto* axis = qobject_cast<QCategoryAxis*>(w->ChZivChart->axes(Qt::Horizontal).value(0));
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(axis->min())).time(), QTime(9, 45));
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(axis->max())).time(), QTime(10, 0));
    EXPECT_EQ(axis->categoriesLabels(), QStringList{"10:00"});
    const TFifRecord* r = w->FifLocalFile()->FindByDate(Day);
    ASSERT_NE(r, nullptr);
    EXPECT_DOUBLE_EQ(r->FromTime, EncodeTime(9, 45, 0, 0));
    EXPECT_DOUBLE_EQ(r->ToTime, EncodeTime(10, 0, 0, 0));

    // Start 39 → 40, back to 39; then stop 40 → 41.
    w->BtnStartPlus->click();
    EXPECT_EQ(w->TbStart->value(), 40);
    w->BtnStartMinus->click();
    w->BtnStopPlus->click();
    EXPECT_EQ(w->TbStart->value(), 39);
    EXPECT_EQ(w->TbStop->value(), 41);

    // Recorded by the user: the hours stay as moved and reach the day's filter file.
    const TDateTime from = r->FromTime, to = r->ToTime;
    // Saving writes the day's hours, clears Modified and hides the action; the hours stay exactly
    // as moved.
    w->AcFltSave->trigger();
    EXPECT_FALSE(w->FifLocalFile()->Modified);
    ASSERT_NE(w->FifLocalFile()->FindByDate(Day), nullptr);
    EXPECT_DOUBLE_EQ(w->FifLocalFile()->FindByDate(Day)->FromTime, from);
    EXPECT_DOUBLE_EQ(w->FifLocalFile()->FindByDate(Day)->ToTime, to);
    EXPECT_FALSE(w->AcFltSave->isVisible());
}

// ---- The calendar's day ----

TEST_F(ZephReport, TheCalendarAsksForADayWithThePeriodDialog)
{
    // The calendar asks for its day through the period dialog set to a single day, and gets 0 when
    // the dialog is cancelled.
    auto* w = Start();
    int type = 0;
    TDateTime offered = 0;
    bool oneDateBox = false;
    // Any other dialog is rejected. For the period dialog, this records what it was opened with,
    // picks a date and presses OK.
    w->RunModal = [&](QDialog& Dialog) {
        auto* dlg = dynamic_cast<TReportDateDlg*>(&Dialog);
        if (!dlg)
            return static_cast<int>(QDialog::Rejected);
        type = dlg->PeriodType();
        offered = dlg->InitialDate();
        // Only the "from" box is shown for a single day.
        oneDateBox = dlg->DateFrom->isVisibleTo(dlg) && !dlg->DateTo->isVisibleTo(dlg);
        dlg->DateFrom->setDate(QDate(2026, 11, 3));
        dlg->OKBtnClick();
        return dlg->result();
    };
    // The picked date is returned, not the offered one.
    EXPECT_DOUBLE_EQ(w->RunDayDateDialog(Day), EncodeDate(2026, 11, 3));
    EXPECT_EQ(type, TReportDateDlg::ptDay);
    EXPECT_DOUBLE_EQ(offered, Day);
    EXPECT_TRUE(oneDateBox);

    // Cancelled: no day, even after a date was typed.
    w->RunModal = [](QDialog& Dialog) {
        // Cancelling after typing a date still returns 0.
        auto* dlg = dynamic_cast<TReportDateDlg*>(&Dialog);
        if (dlg) {
            dlg->DateFrom->setDate(QDate(2026, 11, 4));
            dlg->CancelBtnClick();
        }
        return Dialog.result();
    };
    EXPECT_DOUBLE_EQ(w->RunDayDateDialog(Day), 0);
}

} // namespace
