// The filter store ("ZEPH.FIF") of n days written oldest first, the default hours last: its
// reading at the reporting program's start.
#include "benchfolder.h"
#include "datetime.h"
#include "fiflocal.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// Starting in 1900 puts every generated day after the default line's 30/12/1899 date.
const TDateTime FirstDay = EncodeDate(1900, 1, 1);

std::string FifFileText(int Days)
{
    std::string t;
    for (int k = 0; k < Days; ++k) {
        int y, m, d;
        DecodeDate(FirstDay + k, y, m, d);
        char line[64];
        // For k = 5 this writes " 06/01/1900 | 09:15 | 19:00 |".
        std::snprintf(line, sizeof line, " %02d/%02d/%04d | %02d:%02d | %02d:00 |\r\n", d, m, y, 7 + k % 3,
                      k % 4 * 15, 18 + k % 4);
        t += line;
    }
    return t + " 30/12/1899 | 09:00 | 19:00 |\r\n";
}

const std::string& FifFile(int Days)
{
    static BenchFolder folder("fiflocal-bench");
    // Input writes each size's file once, so the timed loop only reads it.
    return folder.Input("ZEPH" + std::to_string(Days) + ".FIF", [Days] { return FifFileText(Days); });
}

void BM_LoadOldestFirst(benchmark::State& State)
{
    const std::string& file = FifFile(static_cast<int>(State.range(0)));
    for (auto _ : State) {
        TFifLocalFile fif;
        fif.LoadFile(file);
        benchmark::DoNotOptimize(fif.Count());
    }
}
BENCHMARK(BM_LoadOldestFirst)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
