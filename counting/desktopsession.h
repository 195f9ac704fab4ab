// Whether a program has a desktop to show its windows on, decided around the making of its
// application object: Qt ends the process with an abort when it cannot open its platform, and
// waits without end on a display that takes the connection and never answers, so a run that a
// scheduled task starts would leave no day file and no word of why.
//
// The display is opened by Qt alone: no connection of our own runs before Qt's, as a busy
// display that has just seen a connection come and go may turn the next one away.
#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// What a program does without a desktop session.
enum class TDesktopNeed {
    Window,    // nothing without its window: it says so on standard error and ends with 1
    Unattended // its work needs nobody to look: it runs on Qt's offscreen platform
};

// What the environment names before the application object is made; nothing is connected to.
enum class TDesktopSession {
    Chosen, // the user chose Qt's platform (QT_QPA_PLATFORM or -platform): left as chosen
    Named,  // DISPLAY or WAYLAND_DISPLAY is set: Qt tries it
    Unset   // neither DISPLAY nor WAYLAND_DISPLAY is set
};

TDesktopSession DesktopSessionOf(int Argc, char** Argv);

// The start of a program's windows, made early in its start; when it cannot start, Refuse
// says why. BeforeApplication and AfterApplication go right around the application object's
// construction.
// - No display named: a program that needs none gets the offscreen platform; one that needs
//   its window is refused before anything is tried.
// - A display named and no platform chosen: the unattended run has Qt try the display's
//   platforms and then offscreen, so a display Qt cannot use leaves it unseen.
// - Qt's platform may take AnswerTime to open its display. The unattended run whose platform
//   was left to it is given no more to open it, bring its window up and begin its work
//   (WorkBegins): past that it starts again from the beginning, unseen (same process, same
//   arguments, offscreen); the lines it wrote to the debug log meanwhile are not written again
//   by the new start. Any other run gives up a display that has said
//   nothing for AnswerTime (a display reached over the network may answer slowly, and is
//   waited for while it answers, up to SlowDisplayTime in all); it says its one line and ends
//   with 1.
// - A run whose platform cannot open an X display whose socket is there (or that is reached
//   over the network) starts again from the beginning after a short pause, DisplayTries times
//   in all: a busy server turns part of a burst of new connections away. The unattended run
//   whose platform was left to it goes on unseen instead.
// - A platform that cannot be opened all the same ends the process with the one line and exit
//   code 1 instead of an abort. Qt's own warnings about it are held back; the others that came
//   meanwhile are written once the application stands.
class TDesktopStart {
public:
    static constexpr std::chrono::seconds AnswerTime{5};
    static constexpr std::chrono::seconds SlowDisplayTime{60};
    // How often the watchdog looks for a word from the display.
    static constexpr std::chrono::milliseconds CheckEvery{250};
    static constexpr int DisplayTries = 3;
    static constexpr std::chrono::milliseconds TryPause{400};

    // Program names the program in the line; Hint, when not empty, is added after it.
    TDesktopStart(std::string Program, TDesktopNeed Need, int Argc, char** Argv, std::string Hint = {});
    ~TDesktopStart();
    TDesktopStart(const TDesktopStart&) = delete;
    TDesktopStart& operator=(const TDesktopStart&) = delete;

    bool CanStart() const { return Refusal_.empty(); }
    // The run goes on without a display (known once the application stands).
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
    // The unattended run whose platform was left to it and that got a display is started
    // again unseen, within AnswerTime of its start, until its windows stand and its work
    // begins: the program says so here, before it does anything that must not be done twice.
    // From here on, each line of the debug log is written (see AlreadySaid).
    void WorkBegins();

    // Also given the text said when the platform cannot be opened or its display does not
    // answer, before the process ends.
    std::function<void(const std::string&)> OnFailed;

private:
    std::string Text(const std::string& Reason) const;
    // With the watchdog's lock held, when the display has not answered in time.
    [[noreturn]] void GiveUp();
    // Both return only when the start again could not be made.
    void RestartUnseen();
    void TryAgain();
    // The run can no longer start again: the watchdog ends, and what is written is no more kept.
    void StopWatching();
    // Replaces this run by a new one of the same program, with the same arguments, and tells it
    // what this one wrote to the debug log.
    void Restart(std::vector<std::string>& Env);

    friend void HoldQtMessage(QtMsgType, const QMessageLogContext&, const QString&);

    std::string Program_;
    std::string Hint_;
    std::string Refusal_;
    std::string FailedText_;
    std::string SilentText_; // what is said when the display does not answer
    bool Offscreen_ = false;
    bool Armed_ = false;
    bool PlatformSet_ = false;
    // Qt's platform opens a display: its time to do so is bounded.
    bool Watched_ = false;
    // The platforms are Qt's then offscreen: a display that does not answer restarts the run.
    bool Fallback_ = false;
    // The display could not be opened this many times before this run began.
    int Tries_ = 0;
    bool MayTryAgain_ = false;
    QtMessageHandler Previous_ = nullptr;
    // For a start again: the arguments as given, the environment without the platform set
    // here, and the descriptors open when the program began.
    std::vector<std::string> Args_;
    std::vector<std::string> RestartEnv_;
    std::vector<int> OpenAtStart_;
    std::thread Watchdog_;
};
