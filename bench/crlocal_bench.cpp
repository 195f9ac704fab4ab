// The cash-register store on a file of the outside product that holds n days, oldest first:
// the import of the "Load caisse files..." dialog (the file merged apart, then its days
// collected into the dialog's store oldest first, as the dialog does), and the reading of a
// store of n days (the reporting program's start, and the read-back after an import).
#include "benchfolder.h"
#include "clock.h"
#include "crlocal.h"
#include "datetime.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

const TDateTime Today = EncodeDate(2026, 12, 11);

// Days Today - n + 1 .. Today, oldest first.
std::string CrFileText(int Days)
{
    std::string t;
    for (int k = Days - 1; k >= 0; --k) {
        int y, m, d;
        DecodeDate(Today - k, y, m, d);
        char line[128];
        std::snprintf(line, sizeof line, " 001 | %02d/%02d/%02d | %02d | %6d | %10.2f | %6d | %6d |\r\n", d, m, y % 100,
                      8 + k % 12, 100 + k % 57, 1000.25 + k % 91, 300 + k % 13, 0);
        t += line;
    }
    return t;
}

const std::string& CrFile(int Days)
{
    static ScopedFixedClock clock(Today + 0.5);
    static BenchFolder folder("crlocal-bench");
    return folder.Input("cr" + std::to_string(Days) + ".txt", [Days] { return CrFileText(Days); });
}

void BM_MergeAndCollect(benchmark::State& State)
{
    const std::string& file = CrFile(static_cast<int>(State.range(0)));
    for (auto _ : State) {
        TCrLocalFile one;
        one.MergeFile(file, true, 0, 0, 0);
        TCrLocalFile collected;
        for (auto it = one.Items.rbegin(); it != one.Items.rend(); ++it)
            collected.AddValues((*it)->Date, (*it)->Hour, (*it)->Tickets, (*it)->Amount, (*it)->Articles, true);
        benchmark::DoNotOptimize(collected.Count());
    }
}
BENCHMARK(BM_MergeAndCollect)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LoadStore(benchmark::State& State)
{
    const std::string& file = CrFile(static_cast<int>(State.range(0)));
    for (auto _ : State) {
        TCrLocalFile store;
        store.LoadFromFile(file);
        benchmark::DoNotOptimize(store.Count());
    }
}
BENCHMARK(BM_LoadStore)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
