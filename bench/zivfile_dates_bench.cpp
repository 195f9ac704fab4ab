// The day-file reader on one day file that holds many dates (n days of four quarter hours
// each, oldest first): the reload of the reporting program's start (the window of days
// trimmed to the latest ones) and a jump to a date in the middle of the file.
#include "benchfolder.h"
#include "clock.h"
#include "datetime.h"
#include "zivfile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

const TDateTime FirstDay = EncodeDate(1950, 1, 1);

std::string DayFileText(int Dates)
{
    std::string t = "#TZIV01\r\n# Shop name: Bench\r\n#D1DEntrance\r\n#D2CWindow\r\n#C1YE1\r\n#C2YE2\r\n"
                    "#R1111111111111111\r\n#K1.000\r\n#F0\r\n#S\r\n"
                    "Magasin \tDate \tHeure \t CANALS\t\t\t\r\n\t\t\tCNL1\tCNL2\tCNL3\tCNL4\r\n";
    for (int k = 0; k < Dates; ++k) {
        int y, m, d;
        DecodeDate(FirstDay + k, y, m, d);
        for (int q = 40; q < 44; ++q) {
            char line[96];
            std::snprintf(line, sizeof line, "001\t%02d/%02d/%04d\t%02d:%02d\t %d\t %d\r\n", d, m, y, q / 4,
                          q % 4 * 15, (k * 7 + q) % 50, (k + q) % 9);
            t += line;
        }
    }
    return t;
}

// A folder holding the one day file of Dates dates, for the whole run.
const BenchFolder& Folder(int Dates)
{
    static ScopedFixedClock today(EncodeDate(2100, 1, 1) + 0.5);
    static std::map<int, std::unique_ptr<BenchFolder>> folders;
    auto& f = folders[Dates];
    if (!f) {
        f = std::make_unique<BenchFolder>("zivfile-dates-bench-" + std::to_string(Dates));
        WriteBenchFile(f->File("200101.ziv"), DayFileText(Dates));
    }
    return *f;
}

void BM_ReloadOneFileOfManyDates(benchmark::State& State)
{
    const BenchFolder& folder = Folder(static_cast<int>(State.range(0)));
    for (auto _ : State) {
        TZivFile zf;
        zf.SetFolder(folder.Path());
        zf.Reload();
        benchmark::DoNotOptimize(zf.Count());
    }
}
BENCHMARK(BM_ReloadOneFileOfManyDates)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_JumpIntoOneFileOfManyDates(benchmark::State& State)
{
    const int dates = static_cast<int>(State.range(0));
    const BenchFolder& folder = Folder(dates);
    TZivFile zf;
    zf.SetFolder(folder.Path());
    for (auto _ : State) {
        zf.Navigate(0, FirstDay + dates / 2);
        benchmark::DoNotOptimize(zf.Count());
    }
}
BENCHMARK(BM_JumpIntoOneFileOfManyDates)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
