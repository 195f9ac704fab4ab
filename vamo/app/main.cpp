// vamo: the concentrator monitor.
#include "Comserv.h"
#include "vamo_main.h"
#include "vamoapp.h"

#include <clocale>

int main(int argc, char** argv)
{
    TVamoApplication app(argc, argv);
    // Files are written locale-free, whatever Qt set.
    std::setlocale(LC_NUMERIC, "C");
    InitProgramFolder();
    IgnoreFileSizeSignal();
    app.setApplicationName(QStringLiteral("Concentrator monitor"));
    TVamoMain form;
    form.show();
    return app.exec();
}
