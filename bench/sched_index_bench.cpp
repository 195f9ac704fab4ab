// The scheduled upload index ("sched_index.txt", and "dotsoft_index.txt" through the same
// functions) when a shop's index has grown to n lines: one line added past the 1,024-line
// cap (the index loaded, the earliest lines dropped and logged, sorted, saved), and one
// processing run in which the earliest sixth of the lines is due and handled. The counter
// "logged" gives the lines the add wrote to debug.txt.
#include "benchfolder.h"
#include "clock.h"
#include "datetime.h"
#include "scheduled_index.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

const TDateTime FirstDue = EncodeDateTime(2020, 1, 1, 0, 0);

// n lines due a minute apart from FirstDue on, in due-time order.
std::string IndexText(int Lines)
{
    std::string text;
    for (int k = 0; k < Lines; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "f%07d.txt", k);
        text += FormatDueTime(IncMinute(FirstDue, k)) + '\t' + name + "\r\n";
    }
    return text;
}

BenchFolder& Folder()
{
    static BenchFolder folder("sched-index-bench");
    // debug.txt goes to the current folder.
    static const bool moved = ::chdir(folder.Path().c_str()) == 0;
    (void)moved;
    return folder;
}

std::size_t LineCount(const std::string& Path)
{
    std::string bytes;
    std::FILE* f = std::fopen(Path.c_str(), "rb");
    if (!f)
        return 0;
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    std::fclose(f);
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

void BM_AddPastTheCap(benchmark::State& State)
{
    BenchFolder& folder = Folder();
    const std::string index = folder.File("sched_index.txt");
    const std::string text = IndexText(static_cast<int>(State.range(0)));
    std::size_t logged = 0;
    for (auto _ : State) {
        State.PauseTiming();
        WriteBenchFile(index, text);
        WriteBenchFile(folder.File("debug.txt"), "");
        State.ResumeTiming();
        AddToIndexFile(index, "new.txt", IncMinute(FirstDue, static_cast<int>(State.range(0))));
        State.PauseTiming();
        logged += LineCount(folder.File("debug.txt"));
        State.ResumeTiming();
    }
    State.counters["logged"] = benchmark::Counter(static_cast<double>(logged), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AddPastTheCap)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ProcessDue(benchmark::State& State)
{
    BenchFolder& folder = Folder();
    const std::string index = folder.File("sched_index.txt");
    const int lines = static_cast<int>(State.range(0));
    const std::string text = IndexText(lines);
    // The earliest sixth is due.
    ScopedFixedClock clock(IncMinute(FirstDue, lines / 6));
    int handled = 0;
    for (auto _ : State) {
        State.PauseTiming();
        WriteBenchFile(index, text);
        State.ResumeTiming();
        ProcessIndexFile(index, [&](const std::string&) {
            ++handled;
            return true;
        });
    }
    State.counters["handled"] = benchmark::Counter(handled, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ProcessDue)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
