// The main of a benchmark program that needs widgets: one QApplication on the offscreen
// platform, numbers in files locale-free, then the benchmarks.
#pragma once

#include <QApplication>

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdlib>

inline int RunQtBenchmarks(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int qargc = 1;
    static char* qargv[] = {argv[0], nullptr};
    // Never freed: Qt's own globals may go first at exit.
    static QApplication* app = new QApplication(qargc, qargv);
    (void)app;
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
