// Window helpers the three programs share: the single-instance test, bringing a window to
// the front, the system's error texts, the user-interface language and the font character
// set that follows from it, the folder picker and the flash-window call.
#pragma once

#include "cdomail.h"
#include "syserror.h" // SysErrorText

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QComboBox;
class QFontMetrics;
class QLineEdit;
class QLocale;
class QString;
class QWidget;

// True for the first process of the user session to ask for Name; later callers get false
// while the first one lives. The claim lasts until the process ends (a kill included).
bool IsFirstInstance(const std::string& Name);

// Raises and activates the window (restoring nothing); false when there is no window to
// bring forward (null or hidden).
bool ForceForegroundWindow(QWidget* Window);

// Two upper-case letters of the language of the default locale (FR, RU, EN); "EN" when the
// locale names no language.
std::string GetUiLanguage();
std::string GetUiLanguageOf(const QLocale& Locale);

constexpr int DEFAULT_CHARSET = 1;
constexpr int RUSSIAN_CHARSET = 204;
// RUSSIAN_CHARSET for "RU", DEFAULT_CHARSET for any other language.
int CharsetForLanguage(const std::string& Language);
// Qt fonts carry no character set (text is Unicode and Qt finds Cyrillic glyphs itself), so
// the set chosen for the UI language is kept on the widget as its property "Charset".
void SetFontCharset(QWidget* Widget);

// The suite's Windows-1252 text as Qt shows it (0x80..0x9F are not Latin-1 there: 0x80 is
// the euro sign, 0x92 the typographic apostrophe).
QString AnsiToQString(std::string_view Text);
// The text of a message box: AnsiToQString, with texts joined by a carriage return (the
// Windows box breaks the line there) on lines of their own.
QString MessageBoxText(std::string_view Text);
// Back to Windows-1252 bytes; a character the code page lacks becomes '?'.
std::string QStringToAnsi(const QString& Text);

// Text as a word-wrapping label may show it within Room pixels: a word wider than that (a
// long folder name) gets a break point of no width between its characters, so that it wraps
// instead of being cut off at the edge.
QString BreakableWithin(const QString& Text, const QFontMetrics& Fm, int Room);

// Why Text cannot become the suite's Windows-1252 text, naming its first character the code page
// lacks ("The character 'Ł' (U+0141) was not taken: the settings are Windows-1252 text, which
// has no place for it."); empty when every character fits.
QString AnsiRefusal(const QString& Text);
// Keeps Edit to text Windows-1252 can hold: what is typed or pasted holding a character the
// code page lacks is not taken (the edit keeps its text, so no '?' is ever stored in its place)
// and Refused is called with AnsiRefusal's text. Text set by the program is not checked: it
// comes from the suite's text.
void KeepEditAnsi(QLineEdit* Edit, std::function<void(const QString& Why)> Refused);

// Sets an edit's text as a program does (textChanged fires, textEdited does not).
void SetEditText(QLineEdit* Edit, const std::string& Text);
// Selects an item without raising any of the combo's signals (as no user choice was made);
// an index out of range clears the selection.
void SetComboIndex(QComboBox* Combo, int Index);

// The folder picker, behind an interface so that tests can answer it.
class IFolderBrowser {
public:
    virtual ~IFolderBrowser() = default;
    // Shows the picker starting at Folder; true with Folder set to the chosen folder, false
    // (Folder untouched) when the user cancels.
    virtual bool Browse(QWidget* Owner, const std::string& Title, std::string& Folder) = 0;
};

// The Qt folder dialog (folders only). A Windows-shaped start folder is mapped first.
class TQtFolderBrowser : public IFolderBrowser {
public:
    bool Browse(QWidget* Owner, const std::string& Title, std::string& Folder) override;
};

// Replaces the picker BrowseForFolder uses; nullptr brings back the Qt dialog.
void SetFolderBrowser(IFolderBrowser* Browser);

// Lets the user choose a folder; Flags is not used (callers pass 0). True with Folder set to
// the chosen folder; false with Folder unchanged when cancelled.
bool BrowseForFolder(QWidget* Owner, const std::string& Title, int Flags, std::string& Folder);

// Flash-window request, field for field as the programs fill it.
constexpr std::uint32_t FLASHW_STOP = 0;
constexpr std::uint32_t FLASHW_CAPTION = 1;
constexpr std::uint32_t FLASHW_TRAY = 2;
constexpr std::uint32_t FLASHW_ALL = 3;
constexpr std::uint32_t FLASHW_TIMER = 4;
constexpr std::uint32_t FLASHW_TIMERNOFG = 12;

struct FLASHWINFO {
    std::uint32_t cbSize = sizeof(FLASHWINFO);
    QWidget* hwnd = nullptr;
    std::uint32_t dwFlags = FLASHW_STOP;
    std::uint32_t uCount = 0;
    std::uint32_t dwTimeout = 0; // ms between flashes; 0 = the default rate
};

// The bound flash-window entry: returns whether the window was active before the call.
// Bound to the Qt alert as soon as an application object exists; tests may bind their own,
// an empty function unbinds it.
using TFlashWindowEntry = std::function<int(const FLASHWINFO&)>;
void BindFlashWindowEntry(TFlashWindowEntry Entry);

// Calls the bound entry, or returns 0 when none is bound.
int FlashWindowSafe(const FLASHWINFO& Info);
