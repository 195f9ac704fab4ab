// The one application object of the widget tests, made on first use.
#pragma once

#include <QApplication>

#include <clocale>
#include <cstdlib>

inline QApplication& TestApp()
{
    static QApplication* app = [] {
        // Forms are tested without a display.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "widgets_tests";
        static char* argv[] = {name, nullptr};
        auto* a = new QApplication(argc, argv);
        // Numbers in files never follow the user's locale.
        std::setlocale(LC_NUMERIC, "C");
        return a;
    }();
    return *app;
}
