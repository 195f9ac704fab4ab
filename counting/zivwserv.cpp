/*
 * Qt-based window helpers shared by the programs: a per-session single-instance claim,
 * locale-to-language mapping, conversion between the suite's Windows-1252 bytes and QString, an
 * edit validator that refuses what the code page cannot hold, a replaceable folder picker and a
 * replaceable flash-window entry. The claims and the flash entry are file-level state, each behind
 * its own mutex. SetFolderBrowser and BindFlashWindowEntry swap what BrowseForFolder and
 * FlashWindowSafe call.
 */
#include "zivwserv.h"

#include "debuglog.h"
#include "singleinstance.h"
#include "strutil.h"
#include "textencoding.h"
#include "winpath.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QValidator>
#include <QWidget>

#include <memory>
#include <mutex>
#include <vector>

namespace {

std::mutex g_instanceMutex;
// Claims held for the life of the process.
std::vector<std::unique_ptr<TSingleInstanceLock>> g_instanceLocks;

// Not owned here; null makes BrowseForFolder use its own Qt dialog.
IFolderBrowser* g_folderBrowser = nullptr;

std::mutex g_flashMutex;
// Set by any BindFlashWindowEntry call, even one with an empty function, which then also turns off
// the Qt fallback.
bool g_flashBoundByCaller = false;
TFlashWindowEntry g_flashEntry;

// Returns 1 if the top-level window was active before the call, else 0; a null window also gives
// 0.
int QtFlashWindow(const FLASHWINFO& Info)
{
    if (!Info.hwnd)
        return 0;
    QWidget* top = Info.hwnd->window();
    int wasActive = top->isActiveWindow() ? 1 : 0;
    if (Info.dwFlags == FLASHW_STOP)
        return wasActive;
    int duration = 0; // until the window is activated
    // Without the timer bit the alert lasts count times interval: uCount 3 with dwTimeout 0 gives
    // 3 × 500 = 1500 ms. FLASHW_TIMERNOFG (12) contains the timer bit (4), so it alerts until the
    // window is activated.
    if (!(Info.dwFlags & FLASHW_TIMER) && Info.uCount > 0)
        duration = int(Info.uCount * (Info.dwTimeout ? Info.dwTimeout : 500));
    QApplication::alert(top, duration);
    return wasActive;
}

} // namespace

bool IsFirstInstance(const std::string& Name)
{
    // A lock that is acquired is moved into g_instanceLocks, which keeps the claim until the
    // process ends.
    auto lock = TSingleInstanceLock::TryAcquire("Local\\" + Name);
    if (lock) {
        std::lock_guard<std::mutex> g(g_instanceMutex);
        g_instanceLocks.push_back(std::move(lock));
        return true;
    }
    // Only AlreadyExists means another instance holds the name.
    std::uint32_t err = GetLastError();
    if (err == winerr::AlreadyExists)
        return false;
    // No way to tell: let the program run rather than refuse to start at all.
    WriteLog(3, "IsFirstInstance " + Name + ": " + SysErrorText(err));
    return true;
}

bool ForceForegroundWindow(QWidget* Window)
{
    if (!Window)
        return false;
    QWidget* top = Window->window();
    if (!top->isVisible())
        return false;
    top->raise();
    top->activateWindow();
    return true;
}

std::string GetUiLanguageOf(const QLocale& Locale)
{
    if (Locale.language() == QLocale::C || Locale.language() == QLocale::AnyLanguage)
        return "EN";
    // The system's abbreviations start like the ISO codes, except for these.
    struct Exception {
        QLocale::Language language;
        const char* abbrev;
    } const exceptions[] = {
        {QLocale::Chinese, "CH"},
        {QLocale::Japanese, "JP"},
        {QLocale::NorwegianBokmal, "NO"},
        {QLocale::Indonesian, "IN"},
    };
    for (const auto& e : exceptions)
        if (Locale.language() == e.language)
            return e.abbrev;
    // The ISO code is upper-cased and cut to two letters: French's "fr" gives "FR".
    std::string code = QLocale::languageToCode(Locale.language()).toStdString();
    if (code.empty())
        return "EN";
    return UpperCase(code).substr(0, 2);
}

std::string GetUiLanguage()
{
    return GetUiLanguageOf(QLocale());
}

int CharsetForLanguage(const std::string& Language)
{
    return Language == "RU" ? RUSSIAN_CHARSET : DEFAULT_CHARSET;
}

void SetFontCharset(QWidget* Widget)
{
    if (Widget)
        Widget->setProperty("Charset", CharsetForLanguage(GetUiLanguage()));
}

QString AnsiToQString(std::string_view Text)
{
    QString out;
    // One UTF-16 unit per byte, so the reserve is exact.
    out.reserve(qsizetype(Text.size()));
    for (unsigned char c : Text)
        out += QChar(char16_t(AnsiCharToUnicode(c)));
    return out;
}

QString MessageBoxText(std::string_view Text)
{
    QString out = AnsiToQString(Text);
    // CRLF is replaced first: replacing lone CRs first would turn each CRLF into two newlines.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

std::string QStringToAnsi(const QString& Text)
{
    std::string s;
    s.reserve(static_cast<std::size_t>(Text.size()));
    for (QChar ch : Text) {
        char out;
        if (!UnicodeToAnsiChar(ch.unicode(), out))
            out = '?';
        s += out;
    }
    return s;
}

namespace {

// Accepts what Windows-1252 can hold; anything else is refused and said.
class TAnsiValidator : public QValidator {
public:
    TAnsiValidator(QObject* Parent, std::function<void(const QString&)> Refused)
        : QValidator(Parent), Refused_(std::move(Refused))
    {
    }
    // Invalid makes the edit refuse the change and keep its text; Refused_ hears why on every
    // refused attempt.
    State validate(QString& Input, int&) const override
    {
        const QString why = AnsiRefusal(Input);
        if (why.isEmpty())
            return Acceptable;
        if (Refused_)
            Refused_(why);
        return Invalid;
    }

private:
    std::function<void(const QString&)> Refused_;
};

} // namespace

// Text as a word-wrapping label may show it within Room pixels: a word wider than that (a
// long folder name) gets a break point of no width between its characters, so that it
// wraps instead of being cut off at the edge.
QString BreakableWithin(const QString& Text, const QFontMetrics& Fm, int Room)
{
    static const QChar ZeroWidthSpace(0x200B);
    QString out;
    qsizetype at = 0;
    while (at < Text.size()) {
        qsizetype end = at;
        // Each word is measured on its own, not the line it ends up on.
        while (end < Text.size() && !Text[end].isSpace())
            ++end;
        const QString word = Text.mid(at, end - at);
        if (Fm.horizontalAdvance(word) <= Room) {
            out += word;
        } else {
            for (qsizetype i = 0; i < word.size(); ++i) {
                // Breaks go before every character but the first, except before low surrogates, so
                // a surrogate pair stays whole: a too-wide "abc" becomes a, ZWSP, b, ZWSP, c.
                if (i > 0 && !word[i].isLowSurrogate())
                    out += ZeroWidthSpace;
                out += word[i];
            }
        }
        at = end;
        // Whitespace is copied unchanged.
        while (at < Text.size() && Text[at].isSpace())
            out += Text[at++];
    }
    return out;
}

QString AnsiRefusal(const QString& Text)
{
    // Whole code points, so a character outside the BMP is named once rather than as two halves;
    // only the first refused one is reported.
    for (char32_t c : Text.toUcs4()) {
        char out;
        if (UnicodeToAnsiChar(c, out))
            continue;
        // At least four upper-case digits: 0x141 gives 0141, while 0x1F600 stays 1F600.
        const QString hex = QString::number(quint32(c), 16).toUpper().rightJustified(4, QLatin1Char('0'));
        return QStringLiteral("The character '") + QString::fromUcs4(&c, 1) + QStringLiteral("' (U+") + hex +
               QStringLiteral(") was not taken: the settings are Windows-1252 text, which has no place for it.");
    }
    return {};
}

void KeepEditAnsi(QLineEdit* Edit, std::function<void(const QString& Why)> Refused)
{
    if (Edit)
        Edit->setValidator(new TAnsiValidator(Edit, std::move(Refused)));
}

void SetEditText(QLineEdit* Edit, const std::string& Text)
{
    if (Edit)
        Edit->setText(AnsiToQString(Text));
}

void SetComboIndex(QComboBox* Combo, int Index)
{
    if (!Combo)
        return;
    QSignalBlocker block(Combo);
    Combo->setCurrentIndex(Index >= 0 && Index < Combo->count() ? Index : -1);
}

bool TQtFolderBrowser::Browse(QWidget* Owner, const std::string& Title, std::string& Folder)
{
    QFileDialog dialog(Owner, AnsiToQString(Title));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // A Windows-shaped stored folder is mapped to a local path, then decoded with the file-name
    // encoding.
    if (!Folder.empty())
        dialog.setDirectory(QFile::decodeName(MapWindowsPath(Folder).c_str()));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return false;
    // Folder is written only after an accepted dialog that has a selection.
    Folder = QFile::encodeName(chosen.first()).toStdString();
    return true;
}

void SetFolderBrowser(IFolderBrowser* Browser)
{
    g_folderBrowser = Browser;
}

bool BrowseForFolder(QWidget* Owner, const std::string& Title, int Flags, std::string& Folder)
{
    static TQtFolderBrowser qtBrowser;
    IFolderBrowser& browser = g_folderBrowser ? *g_folderBrowser : qtBrowser;
    // Browse works on a copy, so Folder changes only when it returns true.
    std::string chosen = Folder;
    if (!browser.Browse(Owner, Title, chosen))
        return false;
    Folder = chosen;
    return true;
}

void BindFlashWindowEntry(TFlashWindowEntry Entry)
{
    std::lock_guard<std::mutex> g(g_flashMutex);
    g_flashBoundByCaller = true;
    g_flashEntry = std::move(Entry);
}

int FlashWindowSafe(const FLASHWINFO& Info)
{
    TFlashWindowEntry entry;
    {
        std::lock_guard<std::mutex> g(g_flashMutex);
        // The entry is copied under the lock and called after the lock is released, so an entry
        // may rebind without deadlock. The Qt alert is the fallback only under a QApplication,
        // since it needs widgets; otherwise the result is 0.
        if (g_flashBoundByCaller)
            entry = g_flashEntry;
        else if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            entry = QtFlashWindow;
    }
    return entry ? entry(Info) : 0;
}
