// vamo: the concentrator monitor.
#include "Comserv.h"
#include "desktopsession.h"
#include "vamo_main.h"
#include "vamoapp.h"

#include <clocale>

int main(int argc, char** argv)
{
    // The desktop session is checked before any Qt application exists; when it cannot start, main
    // returns the code Refuse gives.
    TDesktopStart desktop("vamo", TDesktopNeed::Window, argc, argv);
    if (!desktop.CanStart())
        return desktop.Refuse();
    // BeforeApplication and AfterApplication bracket the construction of the application object.
    desktop.BeforeApplication();
    TVamoApplication app(argc, argv);
    desktop.AfterApplication();
    // Files are written locale-free, whatever Qt set.
    std::setlocale(LC_NUMERIC, "C");
    // The program folder is set up before the window, whose FormCreate builds file paths from it.
    InitProgramFolder();
    IgnoreFileSizeSignal();
    app.setApplicationName(QStringLiteral("Concentrator monitor"));
    TVamoMain form;
    form.show();
    return app.exec();
}
