// The monitor's application object: an error that escapes an event handler is written to
// the debug log instead of ending the program.
#pragma once

#include <QApplication>

class TVamoApplication : public QApplication {
public:
    TVamoApplication(int& Argc, char** Argv);
    bool notify(QObject* Receiver, QEvent* Event) override;
};
