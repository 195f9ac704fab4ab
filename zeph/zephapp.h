// The reporting program's entry: the single-instance rule and what a later instance does,
// the start-up splash, the application object that logs escaping exceptions, and the main
// loop.
#pragma once

#include <QApplication>

#include <functional>
#include <string>
#include <vector>

class QLabel;

// What a later instance does.
enum class TSecondInstanceAction {
    Reactivated, // Ze_Reactivate was posted to the running window
    Warn         // "ZEPH is already running !"
};

// Finds the running main window; when found and Args hold no tray switch, posts
// Ze_Reactivate (both parameters 0) to it.
TSecondInstanceAction SignalFirstInstance(const std::vector<std::string>& Args);

inline constexpr const char* SZephAlreadyRunning = "ZEPH is already running !";

// The splash: one at most, shown from before the main window is made until both forms exist.
void ShowSplash();
void SetSplashText(const std::string& Text);
void HideSplash();
// The splash's status label while the splash exists, else nullptr.
QLabel* SplashLabel();

// The application's name and icon; captions are the window's own ("ZEPH: %s"), nothing
// appended.
void SetZephApplicationIdentity(QApplication& App);

class TZephApplication : public QApplication {
public:
    TZephApplication(int& Argc, char** Argv);
    // Exceptions that reach the event loop go to the application's exception event (the main
    // window's, while it lives) or to the debug log.
    bool notify(QObject* Receiver, QEvent* Event) override;
};

// The whole program.
int RunZeph(int Argc, char** Argv);
