#include "zephapp.h"

#include "Comserv.h"
#include "debuglog.h"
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
#include <QStyle>
#include <QVBoxLayout>

#include <clocale>
#include <exception>

namespace {

QPointer<QDialog> g_splash;
QPointer<QLabel> g_splashLabel;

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
    TVersionData version;
    version.Major = 1;
    version.Minor = 0;
    version.FileDescription = "ZEPH";
    SetProgramVersion(version);
    InitProgramFolder();
    RegisterSuiteMessages();

    std::vector<std::string> args;
    for (int i = 1; i < Argc; ++i)
        args.emplace_back(Argv[i]);

    const bool first = IsFirstInstance(ZephWindowClass);
    TZephApplication app(Argc, Argv);
    std::setlocale(LC_NUMERIC, "C");
    if (!first) {
        if (SignalFirstInstance(args) == TSecondInstanceAction::Reactivated)
            return 0;
        QMessageBox::warning(nullptr, QStringLiteral("ZEPH"), QString::fromLatin1(SZephAlreadyRunning),
                             QMessageBox::Ok);
        return 0;
    }

    QApplication::setApplicationName(QStringLiteral("ZEPH"));
    QApplication::setApplicationDisplayName(QStringLiteral("ZEPH"));
    QApplication::setWindowIcon(app.style()->standardIcon(QStyle::SP_ComputerIcon));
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
    window->ShowAtStart();
    const int rc = app.exec();
    delete window.data();
    return rc;
}
