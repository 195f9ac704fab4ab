#include "qtapp.h"
#include "testutil.h"
#include "zivwserv.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs body in a forked child and ends it with _exit, so the child skips the test framework's exit
// handlers. Returns the child's exit code, or -1 if it did not exit normally, for example when a
// signal killed it.
int InChild(const std::function<int()>& body)
{
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LocaleGuard {
public:
    // Restores the system locale on scope exit, so a failed expectation inside the loop cannot
    // leave a foreign locale for later tests.
    explicit LocaleGuard(const QLocale& l) { QLocale::setDefault(l); }
    ~LocaleGuard() { QLocale::setDefault(QLocale::system()); }
};

} // namespace

TEST(ZivWServ, FirstInstanceAcrossProcesses)
{
    testutil::TempDir tmp;
    ::setenv("XDG_RUNTIME_DIR", tmp.str().c_str(), 1);
    // A process that claims the name and ends frees it again.
    EXPECT_EQ(InChild([] { return IsFirstInstance("TZEPHMainScreen") ? 0 : 1; }), 0);
    // The child has ended, so this process can now take the name.
    EXPECT_TRUE(IsFirstInstance("TZEPHMainScreen"));
    // While this process holds the name, a child asking for it gets false and returns 1.
    EXPECT_EQ(InChild([] { return IsFirstInstance("TZEPHMainScreen") ? 0 : 1; }), 1);
    EXPECT_FALSE(IsFirstInstance("TZEPHMainScreen"));
    // Names are claimed independently: a different name is still free.
    EXPECT_TRUE(IsFirstInstance("TMainScreen"));
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(ZivWServ, LanguageAndCharset)
{
    testutil::EnsureQApplication();
    struct Case {
        QLocale locale;
        const char* lang;
        int charset;
    } cases[] = {
        {QLocale(QLocale::French, QLocale::France), "FR", DEFAULT_CHARSET},
        {QLocale(QLocale::Russian, QLocale::Russia), "RU", RUSSIAN_CHARSET},
        {QLocale(QLocale::English, QLocale::UnitedStates), "EN", DEFAULT_CHARSET},
        {QLocale(QLocale::German, QLocale::Switzerland), "DE", DEFAULT_CHARSET},
        {QLocale::c(), "EN", DEFAULT_CHARSET},
        {QLocale(QLocale::Japanese, QLocale::Japan), "JP", DEFAULT_CHARSET}, // "JPN", not ISO "ja"
    };
    for (const auto& c : cases) {
        LocaleGuard g(c.locale);
        EXPECT_EQ(GetUiLanguage(), c.lang);
        QWidget w;
        SetFontCharset(&w);
        // Of these cases, only the Russian locale gives RUSSIAN_CHARSET.
        EXPECT_EQ(w.property("Charset").toInt(), c.charset) << c.lang;
    }
}

TEST(ZivWServ, ProgramSetTextsRaiseNoUserSignals)
{
    testutil::EnsureQApplication();
    QLineEdit edit;
    QSignalSpy edited(&edit, &QLineEdit::textEdited);
    QSignalSpy changed(&edit, &QLineEdit::textChanged);
    SetEditText(&edit, "COM3");
    EXPECT_EQ(edit.text(), "COM3");
    EXPECT_EQ(edited.count(), 0);
    // Qt still emits textChanged once for a change made by the program; only textEdited, the user
    // signal, stays at zero.
    EXPECT_EQ(changed.count(), 1);
    // Windows-1252 bytes: euro sign, typographic apostrophe, oe ligature, e acute.
    SetEditText(&edit, "\x80 l\x92\x9C \xE9");
    EXPECT_EQ(edit.text(), QString::fromUtf8("\u20AC l\u2019\u0153 \u00E9"));

    QComboBox combo;
    combo.addItems({"ZIV01", "ZIV08", "VM4"});
    QSignalSpy activated(&combo, &QComboBox::activated);
    QSignalSpy indexChanged(&combo, &QComboBox::currentIndexChanged);
    SetComboIndex(&combo, 2);
    EXPECT_EQ(combo.currentIndex(), 2);
    // With three items, index 7 is out of range and leaves no current item (-1).
    SetComboIndex(&combo, 7);
    EXPECT_EQ(combo.currentIndex(), -1);
    EXPECT_EQ(activated.count(), 0);
    // The current index changed twice, yet both spies stay at zero: neither setter raises these
    // signals.
    EXPECT_EQ(indexChanged.count(), 0);
}

namespace {

class ScriptedBrowser : public IFolderBrowser {
public:
    bool answer = false;
    std::string chosen;
    std::string seenStart;
    // Records the starting folder it was handed, and overwrites Folder only when it answers yes.
    bool Browse(QWidget*, const std::string&, std::string& Folder) override
    {
        seenStart = Folder;
        if (answer)
            Folder = chosen;
        return answer;
    }
};

// Answers the next modal folder dialog.
void AnswerDialog(bool accept, const QString& folder = {})
{
    // Queued before Browse opens its modal dialog, this runs inside the dialog's own event loop. A
    // failing ASSERT here leaves only the lambda.
    QTimer::singleShot(0, [=] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        if (!accept) {
            dlg->reject();
            return;
        }
        // Both the directory and the selection are set, so that accepting returns exactly this
        // folder.
        dlg->setDirectory(folder);
        dlg->selectFile(folder);
        static_cast<QDialog*>(dlg)->accept();
    });
}

} // namespace

TEST(ZivWServ, BrowseForFolderKeepsFolderWhenCancelled)
{
    ScriptedBrowser browser;
    SetFolderBrowser(&browser);
    std::string folder = "C:\\Comptage";
    EXPECT_FALSE(BrowseForFolder(nullptr, "Data folder", 0, folder));
    EXPECT_EQ(folder, "C:\\Comptage");
    EXPECT_EQ(browser.seenStart, "C:\\Comptage");
    browser.answer = true;
    browser.chosen = "/srv/comptage";
    EXPECT_TRUE(BrowseForFolder(nullptr, "Data folder", 0, folder));
    EXPECT_EQ(folder, "/srv/comptage");
    // Unbinds the stack object so that later tests do not reach it once it is gone.
    SetFolderBrowser(nullptr);
}

TEST(ZivWServ, QtFolderDialogCancelAndChoose)
{
    testutil::EnsureQApplication();
    testutil::TempDir tmp;
    std::filesystem::create_directories(tmp.path() / "Data");
    TQtFolderBrowser browser;

    std::string folder = tmp.str();
    // Must come before Browse, which blocks until the dialog closes.
    AnswerDialog(false);
    EXPECT_FALSE(browser.Browse(nullptr, "Data folder", folder));
    EXPECT_EQ(folder, tmp.str());

    AnswerDialog(true, QString::fromStdString(tmp.file("Data")));
    EXPECT_TRUE(browser.Browse(nullptr, "Data folder", folder));
    EXPECT_EQ(folder, tmp.file("Data"));
}

TEST(ZivWServ, FlashWindowOnlyThroughABoundEntry)
{
    testutil::EnsureQApplication();
    QWidget w;
    FLASHWINFO info;
    info.hwnd = &w;
    info.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;

    // With an empty entry, FlashWindowSafe returns 0 without making any call.
    BindFlashWindowEntry({});
    EXPECT_EQ(FlashWindowSafe(info), 0);

    int calls = 0;
    BindFlashWindowEntry([&](const FLASHWINFO& i) {
        ++calls;
        EXPECT_EQ(i.hwnd, &w);
        return 7;
    });
    EXPECT_EQ(FlashWindowSafe(info), 7);
    EXPECT_EQ(calls, 1);
    // Unbinds the lambda, which captures locals of this test.
    BindFlashWindowEntry({});
}

TEST(ZivWServ, ForegroundNeedsAVisibleWindow)
{
    testutil::EnsureQApplication();
    // A null window and a hidden window are both refused; only a shown window succeeds.
    EXPECT_FALSE(ForceForegroundWindow(nullptr));
    QWidget w;
    EXPECT_FALSE(ForceForegroundWindow(&w));
    w.show();
    EXPECT_TRUE(ForceForegroundWindow(&w));
}

TEST(ZivWServ, SystemErrorTextsReachTheWindowHelpers)
{
    EXPECT_EQ(SysErrorText(2), "The system cannot find the file specified.");
    // An unknown code gives the fixed text "Unknown error".
    EXPECT_EQ(SysErrorText(0xDEAD), "Unknown error");
}
