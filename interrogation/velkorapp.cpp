#include "velkorapp.h"

#include "Comserv.h"
#include "debuglog.h"
#include "desktopsession.h"
#include "mainscr.h"
#include "velkorcmd.h"
#include "velkoropts.h"
#include "verinfo.h"
#include "zivtab.h"
#include "zivwserv.h"

#include <QLocale>

#include <algorithm>
#include <clocale>
#include <exception>

namespace {

// Qt's date pattern letters become Delphi's: "M" month, "m" minute, "AP" am/pm.
std::string QtToDelphi(const QString& Pattern, bool Time)
{
    std::string out;
    const std::string p = Pattern.toStdString();
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\'') {
            const std::size_t end = p.find('\'', i + 1);
            out += '"' + p.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1) + '"';
            if (end == std::string::npos)
                break;
            i = end;
        } else if (c == 'M')
            out += 'm';
        else if (c == 'm')
            out += 'n';
        else if (c == 'H')
            out += 'h';
        else if (c == 'A' || c == 'a') {
            out += "ampm";
            if (i + 1 < p.size() && (p[i + 1] == 'P' || p[i + 1] == 'p'))
                ++i;
        } else if (c == 'y' || c == 'd' || c == 'h' || c == 's' || (Time && c == ' ') || !std::isalpha(static_cast<unsigned char>(c)))
            out += c;
    }
    return out;
}

char FirstSeparator(const QString& Pattern, char Default)
{
    for (QChar ch : Pattern)
        if (!ch.isLetter() && ch != QLatin1Char(' ') && ch != QLatin1Char('\''))
            return static_cast<char>(ch.toLatin1());
    return Default;
}

} // namespace

FormatSettings FormatSettingsFromLocale(const QLocale& Locale)
{
    FormatSettings fs = FixedFormatSettings();
    const QString date = Locale.dateFormat(QLocale::ShortFormat);
    const QString time = Locale.timeFormat(QLocale::LongFormat);
    const QString shortTime = Locale.timeFormat(QLocale::ShortFormat);
    fs.DateSeparator = FirstSeparator(date, '/');
    fs.TimeSeparator = FirstSeparator(shortTime, ':');
    fs.ShortDateFormat = QtToDelphi(date, false);
    fs.ShortTimeFormat = QtToDelphi(shortTime, true);
    // Long time formats may carry a time zone ("t"), which has no Delphi letter.
    std::string longTime = QtToDelphi(time, true);
    while (!longTime.empty() && (longTime.back() == ' ' || longTime.back() == 't'))
        longTime.pop_back();
    fs.LongTimeFormat = longTime.empty() ? "hh:nn:ss" : longTime;
    if (fs.ShortDateFormat.empty())
        fs.ShortDateFormat = "dd/mm/yyyy";
    if (fs.ShortTimeFormat.empty())
        fs.ShortTimeFormat = "hh:nn";
    const QString dec = Locale.decimalPoint();
    const QString group = Locale.groupSeparator();
    fs.DecimalSeparator = dec.isEmpty() ? '.' : static_cast<char>(dec.at(0).toLatin1());
    fs.ThousandSeparator = group.isEmpty() ? ',' : static_cast<char>(group.at(0).toLatin1());
    if (fs.ThousandSeparator == 0)
        fs.ThousandSeparator = ' ';
    // Names of days and months in the user's language (Delphi keeps Sunday first), as the
    // suite's Windows-1252 text.
    auto ansi = [](const QString& Text) { return QStringToAnsi(Text); };
    for (int i = 0; i < 7; ++i) {
        const int qtDay = i == 0 ? 7 : i;
        fs.LongDayNames[static_cast<size_t>(i)] = ansi(Locale.dayName(qtDay, QLocale::LongFormat));
        fs.ShortDayNames[static_cast<size_t>(i)] = ansi(Locale.dayName(qtDay, QLocale::ShortFormat));
    }
    for (int m = 0; m < 12; ++m) {
        fs.LongMonthNames[static_cast<size_t>(m)] = ansi(Locale.monthName(m + 1, QLocale::LongFormat));
        fs.ShortMonthNames[static_cast<size_t>(m)] = ansi(Locale.monthName(m + 1, QLocale::ShortFormat));
    }
    return fs;
}

TVelkorApplication::TVelkorApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

bool TVelkorApplication::notify(QObject* Receiver, QEvent* Event)
{
    try {
        return QApplication::notify(Receiver, Event);
    } catch (const std::exception& e) {
        WriteLog(3, std::string("VELKOR exception: ") + e.what());
        if (OnException)
            OnException(e.what());
    } catch (...) {
        WriteLog(3, "VELKOR exception");
        if (OnException)
            OnException("Unknown error");
    }
    return false;
}

int RunVelkor(int Argc, char** Argv)
{
    TVersionData version;
    version.Major = 1;
    version.Minor = 0;
    version.FileDescription = "Velkor";
    SetProgramVersion(version);
    InitProgramFolder();
    IgnoreFileSizeSignal();

    // A run that nobody watches (the command line's automatic mode, or the settings' automatic
    // start) needs no desktop: a scheduled task has none. The window itself needs one.
    TVelkorStartup startup;
    ParseVelkorCommandLine(std::vector<std::string>(Argv + std::min(Argc, 1), Argv + Argc), startup);
    std::string folder = ProgramFolder();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    // Settings that cannot be read are said by the window; here they start nothing.
    TVelkorOptions options;
    LoadVelkorOptions(folder + VelkorIniName, options, {});
    const bool unattended = startup.AutomaticMode || options.Autostart;
    TDesktopStart desktop("velkor", unattended ? TDesktopNeed::Unattended : TDesktopNeed::Window, Argc, Argv,
                          unattended ? std::string() : std::string(SVelkorWithoutDesktop));
    if (!desktop.CanStart())
        return desktop.Refuse();
    if (unattended)
        desktop.OnFailed = [](const std::string& Text) { WriteLog(3, SVelkorAutoFailed + Text); };

    desktop.BeforeApplication();
    TVelkorApplication app(Argc, Argv);
    desktop.AfterApplication();
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Velkor"));
    QApplication::setApplicationDisplayName(QStringLiteral("Velkor"));
    SetUserFormatSettings(FormatSettingsFromLocale(QLocale()));

    std::vector<std::string> args;
    for (int i = 1; i < Argc; ++i)
        args.emplace_back(Argv[i]);

    // The editor outlives the window, which gives its page back when it goes.
    TZivConfigTab editor;
    TMainScreen window(args);
    window.AttachConfigTab(&editor);
    window.LoadBoxConfig();
    app.OnException = [&window](const std::string& text) { window.ShowError(text); };
    // Up to the read, a display that froze while the window came up leaves the run unseen.
    window.OnAutomaticRead = [&desktop] { desktop.WorkBegins(); };
    window.ShowAtStart();
    const int rc = app.exec();
    return rc != 0 ? rc : window.ExitCode();
}
