#include "zephapp.h"

#include "Comserv.h"
#include "debuglog.h"
#include "desktopsession.h"
#include "velkorapp.h"
#include "verinfo.h"
#include "winmsg.h"
#include "zephmain.h"
#include "zephmsgs.h"
#include "zivtab.h"
#include "zivwserv.h"

#include <QDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QStyle>
#include <QVBoxLayout>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace {

QPointer<QDialog> g_splash;
QPointer<QLabel> g_splashLabel;

// SIGTERM and SIGHUP (the end of the session, a shutdown, a service stop) reach the event
// loop through this pipe.
int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int Signal)
{
    // Only what a signal handler may do: one byte down the pipe, errno kept.
    const int saved = errno;
    const char byte = static_cast<char>(Signal);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

// From now on the two signals no longer end the process; they wait in the pipe until
// WatchTerminationSignals hands them to the window.
void CatchTerminationSignals()
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

// Calls OnSignal in the event loop for the signals caught (also for those that came before).
void WatchTerminationSignals(QObject* Parent, std::function<void()> OnSignal)
{
    if (g_signalPipe[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, Parent);
    QObject::connect(notifier, &QSocketNotifier::activated, Parent, [OnSignal = std::move(OnSignal)] {
        char bytes[16];
        while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        OnSignal();
    });
}

} // namespace

TSecondInstanceAction SignalFirstInstance(const std::vector<std::string>& Args)
{
    RegisterSuiteMessages();
    if (FindWindowClass(ZephWindowClass) && !HasTraySwitch(Args) &&
        PostClassMessage(ZephWindowClass, SuiteMessages().Ze_Reactivate, 0, 0))
        return TSecondInstanceAction::Reactivated;
    return TSecondInstanceAction::Warn;
}

void ShowSplash()
{
    if (!g_splash) {
        auto* dlg = new QDialog(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        dlg->setObjectName(QStringLiteral("SplashDlg"));
        dlg->setWindowTitle(QStringLiteral("ZEPH"));
        auto* layout = new QVBoxLayout(dlg);
        auto* picture = new QLabel(dlg);
        picture->setObjectName(QStringLiteral("ImgSplash"));
        picture->setAlignment(Qt::AlignCenter);
        picture->setText(QStringLiteral("<h1>ZEPH</h1>"));
        layout->addWidget(picture);
        auto* label = new QLabel(dlg);
        label->setObjectName(QStringLiteral("LabMsgSplash"));
        label->setMinimumWidth(300);
        layout->addWidget(label);
        g_splash = dlg;
        g_splashLabel = label;
        dlg->show();
    }
    g_splash->repaint();
}

void SetSplashText(const std::string& Text)
{
    if (!g_splash || !g_splashLabel)
        return;
    g_splashLabel->setText(AnsiToQString(Text));
    g_splashLabel->repaint();
}

void HideSplash()
{
    if (!g_splash)
        return;
    if (g_splash->isVisible())
        g_splash->hide();
    delete g_splash.data();
    g_splash = nullptr;
    g_splashLabel = nullptr;
}

QLabel* SplashLabel()
{
    return g_splashLabel.data();
}

void SetZephApplicationIdentity(QApplication& App)
{
    QApplication::setApplicationName(QStringLiteral("ZEPH"));
    // No display name of its own: the platform would append it to every caption ("ZEPH:
    // 261213.ziv - ZEPH"); the application's name stands for it where one is asked for.
    QApplication::setWindowIcon(App.style()->standardIcon(QStyle::SP_ComputerIcon));
}

TZephApplication::TZephApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

bool TZephApplication::notify(QObject* Receiver, QEvent* Event)
{
    try {
        return QApplication::notify(Receiver, Event);
    } catch (const std::exception& e) {
        if (TZEPHMainScreen* w = ExceptionWindow())
            w->AppException(e);
        else
            WriteLog(3, std::string("ZEPH exception: ") + e.what());
    } catch (...) {
        if (TZEPHMainScreen* w = ExceptionWindow())
            w->AppException(std::string("Unknown error"));
        else
            WriteLog(3, "ZEPH exception");
    }
    return false;
}

int RunZeph(int Argc, char** Argv)
{
    TDesktopStart desktop("zeph", TDesktopNeed::Window, Argc, Argv);
    if (!desktop.CanStart())
        return desktop.Refuse();

    TVersionData version;
    version.Major = 1;
    version.Minor = 0;
    version.FileDescription = "ZEPH";
    SetProgramVersion(version);
    InitProgramFolder();
    IgnoreFileSizeSignal();
    RegisterSuiteMessages();

    std::vector<std::string> args;
    for (int i = 1; i < Argc; ++i)
        args.emplace_back(Argv[i]);

    const bool first = IsFirstInstance(ZephWindowClass);
    desktop.BeforeApplication();
    TZephApplication app(Argc, Argv);
    desktop.AfterApplication();
    std::setlocale(LC_NUMERIC, "C");
    if (!first) {
        if (SignalFirstInstance(args) == TSecondInstanceAction::Reactivated)
            return 0;
        QMessageBox::warning(nullptr, QStringLiteral("ZEPH"), QString::fromLatin1(SZephAlreadyRunning),
                             QMessageBox::Ok);
        return 0;
    }

    // A signal that comes during the start-up is handled once the window is complete.
    CatchTerminationSignals();
    SetZephApplicationIdentity(app);
    SetUserFormatSettings(FormatSettingsFromLocale(QLocale()));

    ShowSplash();
    QPointer<TZEPHMainScreen> window;
    std::unique_ptr<TZivConfigTab> editor;
    try {
        window = new TZEPHMainScreen(args);
        window->FormCreate();
        // The parameters dialog later borrows this form's page.
        editor = std::make_unique<TZivConfigTab>();
        window->SetConfigTab(editor.get());
    } catch (...) {
        HideSplash();
        throw;
    }
    HideSplash();
    // The program ends when the main window is gone, also while it sits in the tray.
    app.setQuitOnLastWindowClosed(false);
    QObject::connect(window.data(), &QObject::destroyed, &app, &QApplication::quit);
    // Killed is closed as Exit closes: settings, recall list, remainders and pending edits saved.
    WatchTerminationSignals(&app, [window] {
        if (window)
            window->CloseWhenIdle();
    });
    window->ShowAtStart();
    const int rc = app.exec();
    delete window.data();
    return rc;
}
