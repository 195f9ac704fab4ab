// Opening day files by hand: a dated file of the data folder shown as that day, any other
// file alone, the recall list of the files shown before (newest first, three entries, no
// duplicates) and its menu, the file dialog's start, and files that cannot be read: a clear
// error, the file offered in the text editor, nothing shown or listed changed.
#include "zephmain.h"
#include "dataerr.h"
#include <QLabel>

#include "Comserv.h"
#include "qtapp.h"
#include "registry.h"
#include "testutil.h"
#include "zephshop.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testutil::TempDir;
using testutil::readFile;
using testutil::writeFile;

namespace {

using zephtest::ZephKey;

// The window as it ships; only the file dialog, the modal data-error dialog and the text
// editor it may start are answered here.
class TOpenTestScreen : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;

    std::vector<std::string> Calls;
    std::vector<std::string> DataErrors;
    bool AskNotepad = false;
    // The file dialog: what it was started on, and what it answers (empty: cancelled).
    std::string DialogName, DialogFolder, DialogAnswer;

protected:
    void ShowErrorDialog(const std::string& Text) override { Calls.push_back("Error " + Text); }
    int ExecModal(QDialog& Dialog) override
    {
        auto* dlg = dynamic_cast<TDataErrDlg*>(&Dialog);
        DataErrors.push_back(dlg ? dlg->LabErrMessage->text().toStdString() : "not the data-error dialog");
        return AskNotepad ? mrYes : mrOk;
    }
    void OpenNotepad(const std::string& FileName) override { Calls.push_back("Notepad " + FileName); }
    bool OpenFileDialog(std::string& FileName, const std::string& Folder) override
    {
        DialogName = FileName;
        DialogFolder = Folder;
        if (DialogAnswer.empty())
            return false;
        FileName = DialogAnswer;
        return true;
    }
};

std::string DayFileText(const std::string& DateText, int Visitors)
{
    return "#TZIV01\r\n# Shop name: Test\r\n#D1DEntrance\r\n#C1YE1\r\n#S\r\n"
           "Magasin \tDate \tHeure \t CANALS\r\n\t\t\tCNL1\r\n"
           "001\t" + DateText + "\t10:00\t " + std::to_string(Visitors) + "\r\n"
           "001\t" + DateText + "\t10:15\t 1\r\n";
}

class ZephOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        fs::create_directories(dir.file("elsewhere"));
        place_ = std::make_unique<zephtest::TWindowPlace>(dir);
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(reg.OpenKey(ZephKey, true));
        reg.WriteString("DataRetrieveMode", "sdmFiles");
        reg.WriteInteger("ZivItrStartup", 0);
        reg.WriteString("FolderZiv", "C:\\TARNWELL\\Comptage");
        reg.CloseKey();
    }
    void TearDown() override
    {
        if (window)
            delete window.data();
        place_.reset();
    }

    TOpenTestScreen* Start()
    {
        window = new TOpenTestScreen(std::vector<std::string>{});
        window->FormCreate();
        window->Calls.clear();
        return window.data();
    }

    // A file outside the data folder.
    std::string Other(const std::string& Name, int Visitors = 5, const std::string& Date = "05/03/2009")
    {
        const std::string path = dir.file("elsewhere/" + Name);
        writeFile(path, DayFileText(Date, Visitors));
        return path;
    }
    std::string DataFolder() const { return dir.file("drive/TARNWELL/Comptage"); }

    static std::vector<std::string> Recall(const TZEPHMainScreen& W)
    {
        std::vector<std::string> out;
        for (const TRecallItem& i : W.RecallItems)
            if (i.Visible)
                out.push_back(i.Caption);
        return out;
    }
    static std::vector<std::string> RecallMenu(const TZEPHMainScreen& W)
    {
        std::vector<std::string> out;
        for (QAction* a : {W.MniRecall1, W.MniRecall2, W.MniRecall3})
            out.push_back(a->isVisible() ? a->text().toStdString() : "-");
        return out;
    }

    TempDir dir;
    QPointer<TOpenTestScreen> window;
    std::unique_ptr<zephtest::TWindowPlace> place_;
};

TEST_F(ZephOpen, AFileOutsideTheDataFolderIsShownAloneAsItsOwnDay)
{
    auto* w = Start();
    const std::string a = Other("visits.ziv", 7);
    w->LoadDayFile(a);

    EXPECT_EQ(w->StatusText(), "Data file loaded");
    EXPECT_TRUE(w->DataErrors.empty());
    ASSERT_EQ(w->ZivFile()->Count(), 1);
    EXPECT_EQ(w->ZivFile()->GetDate(0), EncodeDate(2009, 3, 5));
    EXPECT_EQ(w->ZivFile()->GetSeries(0)->DoorTotals[40], 7);
    EXPECT_EQ(w->ZivFile()->GetSeries(0)->DoorTotals[41], 1);
    EXPECT_EQ(w->ZivFile()->FileName, a);
    // No day of the folder is current: the panel names the file, no weekday, no figures.
    EXPECT_EQ(w->Navigator()->GetDate(), -1);
    EXPECT_EQ(w->LabNavDate->text().toStdString(), "visits.ziv");
    EXPECT_EQ(w->LabNavDay->text().toStdString(), "");
    EXPECT_EQ(w->windowTitle().toStdString(), "ZEPH: VISITS.ZIV"); // the day names its file in upper case
    EXPECT_TRUE(w->EdTickets->isHidden());
    EXPECT_FALSE(w->BtnSerUp->isEnabled());
    // Nothing was shown before: nothing to recall.
    EXPECT_TRUE(Recall(*w).empty());
}

TEST_F(ZephOpen, ADatedFileOfTheDataFolderIsShownAsThatDayWhateverTheLetterCase)
{
    auto* w = Start();
    ASSERT_TRUE(fs::is_directory(DataFolder()));
    writeFile(DataFolder() + "/090305.ZIV", DayFileText("05/03/2009", 3));
    writeFile(DataFolder() + "/090306.ZIV", DayFileText("06/03/2009", 4));
    writeFile(DataFolder() + "/notes.ziv", DayFileText("07/03/2009", 5));

    struct Case {
        std::string Path;
        TDateTime Day; // -1: shown alone
        int Visitors;
    };
    const std::vector<Case> cases = {
        {dir.file("drive/TARNWELL/COMPTAGE/090305.ZIV"), EncodeDate(2009, 3, 5), 3},
        {dir.file("drive/tarnwell/comptage/090306.ziv"), EncodeDate(2009, 3, 6), 4},
        {"c:\\tarnwell\\COMPTAGE\\090305.ziv", EncodeDate(2009, 3, 5), 3},
        // No date in the name: alone, like a file of another folder.
        {DataFolder() + "/notes.ziv", -1, 5},
        {"C:\\TARNWELL\\Comptage\\090306.ZIV", EncodeDate(2009, 3, 6), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        w->LoadDayFile(c.Path);
        EXPECT_EQ(w->StatusText(), "Data file loaded");
        EXPECT_EQ(w->Navigator()->GetDate(), c.Day);
        // The day drawn on top is the one of the file.
        ASSERT_GT(w->ChartSeriesCount(), 0);
        const TDateSeries* shown = w->ChartSeries(w->ChartSeriesCount() - 1);
        EXPECT_EQ(w->VisibleSeriesCount(), 1);
        EXPECT_TRUE(shown->Active);
        EXPECT_EQ(shown->DoorTotals[40], c.Visitors);
        if (c.Day > 0) {
            EXPECT_EQ(shown->Date, c.Day);
        }
    }
}

TEST_F(ZephOpen, TheRecallListHoldsTheFilesShownBeforeNewestFirstThreeAtMost)
{
    auto* w = Start();
    const std::string a = Other("a.ziv"), b = Other("b.ziv"), c = Other("c.ziv"), d = Other("d.ziv"),
                      e = Other("e.ziv");
    w->LoadDayFile(a);
    w->LoadDayFile(a);
    w->LoadDayFile(b);
    w->LoadDayFile(c);
    // Each load adds the file shown before it; a listed name is not added again.
    EXPECT_EQ(Recall(*w), (std::vector<std::string>{b, a}));
    EXPECT_EQ(RecallMenu(*w), (std::vector<std::string>{b, a, "-"}));

    w->LoadDayFile(d);
    EXPECT_EQ(Recall(*w), (std::vector<std::string>{c, b, a}));
    w->LoadDayFile(e);
    EXPECT_EQ(Recall(*w), (std::vector<std::string>{d, c, b}));
    EXPECT_EQ(RecallMenu(*w), (std::vector<std::string>{d, c, b}));

    // A listed file shown again moves nothing: the list already holds it.
    w->LoadDayFile(c);
    EXPECT_EQ(Recall(*w), (std::vector<std::string>{e, d, c}));
}

TEST_F(ZephOpen, ChoosingARecallItemLoadsItAndPutsTheFileShownUntilThenOnTop)
{
    auto* w = Start();
    const std::string a = Other("a.ziv", 11), b = Other("b.ziv", 12), c = Other("c.ziv", 13),
                      d = Other("d.ziv", 14);
    for (const std::string& f : {a, b, c, d})
        w->LoadDayFile(f);
    ASSERT_EQ(Recall(*w), (std::vector<std::string>{c, b, a}));

    // The items hang under the open button.
    EXPECT_EQ(w->TbnOpen->menu(), w->PmRecall);
    EXPECT_EQ(w->TbnOpen->defaultAction(), w->AcOpen);
    w->MniRecall2->trigger();
    EXPECT_EQ(w->ZivFile()->FileName, b);
    EXPECT_EQ(w->ZivFile()->GetSeries(0)->DoorTotals[40], 12);
    // d goes on top; b, the chosen file, stays listed until another file is loaded.
    EXPECT_EQ(Recall(*w), (std::vector<std::string>{d, c, b}));
    w->MniRecall1->trigger();
    EXPECT_EQ(w->ZivFile()->FileName, d);
    EXPECT_EQ(Recall(*w), (std::vector<std::string>{d, c, b}));
}

TEST_F(ZephOpen, RecallItemsComeFromTheSettingsAndPathsShowTheirAmpersands)
{
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(ZephKey, false));
    reg.WriteString("Recall1", "C:\\R&D\\x.ziv");
    reg.WriteString("Recall2", "C:\\Data\\y.ziv");
    reg.CloseKey();
    auto* w = Start();
    EXPECT_EQ(RecallMenu(*w), (std::vector<std::string>{"C:\\R&&D\\x.ziv", "C:\\Data\\y.ziv", "-"}));
    EXPECT_EQ(w->MniRecall1->objectName().toStdString(), "MniRecall1");
    EXPECT_EQ(w->PmRecall->actions().size(), 3);
    // The item's path, not its menu form, is what loads.
    w->MniRecall1->trigger();
    ASSERT_FALSE(w->DataErrors.empty());
    EXPECT_EQ(w->DataErrors.back(), "File does not exist x.ziv");
}

TEST_F(ZephOpen, AFileThatCannotBeReadIsReportedAndChangesNothingShownOrListed)
{
    auto* w = Start();
    const std::string a = Other("a.ziv", 21), b = Other("b.ziv", 22);
    w->LoadDayFile(a);
    w->LoadDayFile(b);
    ASSERT_EQ(Recall(*w), (std::vector<std::string>{a}));
    fs::create_directory(dir.file("elsewhere/folder.ziv"));

    struct Case {
        std::string Path;
        std::string Message;
    };
    const std::vector<Case> cases = {
        {dir.file("elsewhere/missing.ziv"), "File does not exist missing.ziv"},
        {dir.file("elsewhere/folder.ziv"), "File cannot be read folder.ziv"},
        {"C:\\TARNWELL\\Comptage\\090305.ZIV", "File does not exist 090305.ZIV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        w->Calls.clear();
        w->DataErrors.clear();
        w->ProgressBar->setValue(60);
        w->LoadDayFile(c.Path);
        EXPECT_EQ(w->DataErrors, (std::vector<std::string>{c.Message}));
        EXPECT_EQ(w->StatusText(), "Error loading file: " + c.Message);
        EXPECT_EQ(w->ProgressBar->value(), 0);
        EXPECT_TRUE(w->Calls.empty());
        // The file shown before is still shown and not listed.
        EXPECT_EQ(w->ZivFile()->FileName, b);
        ASSERT_EQ(w->ZivFile()->Count(), 1);
        EXPECT_EQ(w->ZivFile()->GetSeries(0)->DoorTotals[40], 22);
        EXPECT_EQ(Recall(*w), (std::vector<std::string>{a}));
    }
}

TEST_F(ZephOpen, AMalformedLineGoesToTheDataErrorDialogWhichMayOpenTheFile)
{
    auto* w = Start();
    const std::string a = Other("a.ziv", 21), b = Other("b.ziv", 22);
    w->LoadDayFile(a);
    const std::string before = readFile(b);
    // The reader raises its malformed-line error while it reads the file.
    w->ZivFile()->OnProgress = [](TInTextFile&, int Percent) {
        if (Percent >= 50)
            throw EWrongData("Wrong data");
    };
    for (bool notepad : {false, true}) {
        SCOPED_TRACE(notepad);
        w->Calls.clear();
        w->DataErrors.clear();
        w->AskNotepad = notepad;
        w->LoadDayFile(b);
        ASSERT_EQ(w->DataErrors.size(), 1u);
        EXPECT_EQ(w->DataErrors[0], "Wrong data");
        EXPECT_EQ(w->StatusText(), "Error loading file: " + w->DataErrors[0]);
        EXPECT_EQ(w->Calls, notepad ? std::vector<std::string>{"Notepad " + b} : std::vector<std::string>{});
        // Not listed: the load failed. The file itself is untouched.
        EXPECT_TRUE(Recall(*w).empty());
        EXPECT_EQ(readFile(b), before);
    }
}

TEST_F(ZephOpen, AnyOtherErrorOfTheLoadGoesToTheApplicationLog)
{
    auto* w = Start();
    const std::string a = Other("a.ziv");
    w->ZivFile()->OnProgress = [](TInTextFile&, int) { throw std::logic_error("broken view"); };
    w->LoadDayFile(a);
    EXPECT_TRUE(w->DataErrors.empty());
    EXPECT_EQ(w->StatusText().rfind("Error loading file: broken view", 0), 0u);
    EXPECT_NE(readFile(dir.file("zephlog.txt")).find("ZEPH exception: broken view"), std::string::npos);
    EXPECT_EQ(w->windowTitle().toStdString(), "ZEPH");
}

TEST_F(ZephOpen, TheOpenDialogStartsOnTheFileShownOrInTheDataFolder)
{
    auto* w = Start();
    const std::string a = Other("a.ziv", 4);
    // Cancelled: nothing is loaded.
    w->AcOpen->trigger();
    EXPECT_EQ(w->DialogName, "");
    EXPECT_EQ(w->DialogFolder, "C:\\TARNWELL\\Comptage");
    EXPECT_TRUE(w->Calls.empty());

    w->DialogAnswer = a;
    w->AcOpen->trigger();
    EXPECT_EQ(w->ZivFile()->FileName, a);
    EXPECT_EQ(w->StatusText(), "Data file loaded");

    w->DialogAnswer.clear();
    w->AcOpen->trigger();
    EXPECT_EQ(w->DialogName, a);
    EXPECT_EQ(w->DialogFolder, "");
}

} // namespace

