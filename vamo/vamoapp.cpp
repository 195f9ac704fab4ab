/*
 * Passes each event on to normal Qt dispatch; if a handler throws, writes the error's text to the
 * debug log and reports the event unhandled.
 */
#include "vamoapp.h"

#include "debuglog.h"

#include <exception>

TVamoApplication::TVamoApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

bool TVamoApplication::notify(QObject* Receiver, QEvent* Event)
{
    try {
        return QApplication::notify(Receiver, Event);
    } catch (const std::exception& e) {
        WriteLog(3, e.what());
    } catch (...) {
        WriteLog(3, "unknown error");
    }
    return false;
}
