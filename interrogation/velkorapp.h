// The application object of the box interrogation program: exceptions that reach the event
// loop are logged instead of ending the program, and the user's date and time formats are
// taken from the locale.
#pragma once

#include "formatsettings.h"

#include <QApplication>

#include <functional>
#include <string>

class QLocale;

// Date and time formats of a locale in the Delphi-style notation FormatDateTime reads.
FormatSettings FormatSettingsFromLocale(const QLocale& Locale);

class TVelkorApplication : public QApplication {
public:
    TVelkorApplication(int& Argc, char** Argv);
    bool notify(QObject* Receiver, QEvent* Event) override;
    // Shown an exception's text; unassigned: the debug log only.
    std::function<void(const std::string&)> OnException;
};

// Said after the window's refusal to start without a desktop session.
inline constexpr const char* SVelkorWithoutDesktop = "velkor -A reads the box without one";

// The whole program: version, program folder, application, window, editor, loop.
int RunVelkor(int Argc, char** Argv);
