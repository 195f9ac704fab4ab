// One QApplication for a test program, made on first use (widgets need it; tests run under
// QT_QPA_PLATFORM=offscreen).
#pragma once

#include <QApplication>
#include <clocale>
#include <cstdlib>

namespace testutil {

inline QApplication* EnsureQApplication()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own globals (the input device list among them) may go
    // first, and an application object freed after them crashes the test program.
    static QApplication* app = new QApplication(argc, argv);
    // Files are written locale-free, whatever Qt set.
    std::setlocale(LC_NUMERIC, "C");
    return app;
}

} // namespace testutil
