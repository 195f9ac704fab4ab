// Whether a program has a desktop to show its windows on, decided before its application
// object is made: Qt ends the process with an abort when it cannot open its platform, so a
// run that a scheduled task starts would leave no day file and no word of why.
#pragma once

#include <QtGlobal>

#include <functional>
#include <string>
#include <vector>

// What a program does without a desktop session.
enum class TDesktopNeed {
    Window,    // nothing without its window: it says so on standard error and ends with 1
    Unattended // its work needs nobody to look: it runs on Qt's offscreen platform
};

// What the environment offers before the application object is made.
enum class TDesktopSession {
    Chosen,     // the user chose Qt's platform (QT_QPA_PLATFORM or -platform): left to Qt
    Reachable,  // the display that DISPLAY or WAYLAND_DISPLAY names answers
    Unset,      // neither DISPLAY nor WAYLAND_DISPLAY is set
    Unreachable // set, but no display it names can be connected to
};

// Looks at QT_QPA_PLATFORM, the -platform argument, DISPLAY (a connection to that X display is
// made and dropped) and WAYLAND_DISPLAY (its socket is connected to and closed).
TDesktopSession ProbeDesktopSession(int Argc, char** Argv);

// The start of a program's windows, made early in its start; when it cannot start, Refuse
// says why. BeforeApplication and AfterApplication go right around the application object's
// construction: a program without a desktop that needs none gets the offscreen platform for
// it, and a platform that still cannot be opened ends the process with the one line and exit
// code 1 instead of an abort (Qt's own warnings about it are held back; the others that came
// meanwhile are written once the application stands).
class TDesktopStart {
public:
    // Program names the program in the line; Hint, when not empty, is added after it.
    TDesktopStart(std::string Program, TDesktopNeed Need, int Argc, char** Argv, std::string Hint = {});
    ~TDesktopStart();
    TDesktopStart(const TDesktopStart&) = delete;
    TDesktopStart& operator=(const TDesktopStart&) = delete;

    bool CanStart() const { return Refusal_.empty(); }
    bool Offscreen() const { return Offscreen_; }
    // The line said when the program cannot start (empty when it can).
    const std::string& Refusal() const { return Refusal_; }
    // What is said when the platform cannot be opened all the same: the text, and the line
    // (the program's name before it).
    const std::string& FailedText() const { return FailedText_; }
    std::string FailedLine() const { return Program_ + ": " + FailedText_; }
    // Writes the refusal to standard error; returns the exit code, 1.
    int Refuse() const;

    void BeforeApplication();
    void AfterApplication();

    // Also given FailedText when the platform cannot be opened, before the process ends.
    std::function<void(const std::string&)> OnFailed;

private:
    std::string Text(const std::string& Reason) const;

    std::string Program_;
    std::string Hint_;
    std::string Refusal_;
    std::string FailedText_;
    bool Offscreen_ = false;
    bool Armed_ = false;
    bool PlatformSet_ = false;
    QtMessageHandler Previous_ = nullptr;
};
