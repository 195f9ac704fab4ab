// The CYLANDE staging index ("index_cylande.txt") of n records with an empty line after each
// one (as an editor or another program may leave it): its loading, which drops the empty
// lines and keeps only the newest flag.
#include "benchfolder.h"
#include "datetime.h"
#include "index_cylande.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace {

BenchFolder& Folder()
{
    static BenchFolder folder("index-cylande-bench");
    return folder;
}

// Records a quarter hour apart, every other one sent, every hundredth flagged.
std::string IndexText(int Records)
{
    TIndexBase format(Folder().Path(), "");
    std::string t;
    const TDateTime first = EncodeDateTime(2020, 1, 1, 0, 15);
    for (int k = 0; k < Records; ++k) {
        const TDateTime time = IncMinute(first, 15 * k);
        t += std::string(k % 2 ? "*" : "-") + '\t' + (k % 100 == 0 ? "*" : "-") + '\t' + format.TimeText(time) +
             "\t1\t" + std::to_string(k % 17) + '\t' + std::to_string(k % 5) + "\r\n\r\n";
    }
    return t;
}

void BM_LoadWithEmptyLines(benchmark::State& State)
{
    BenchFolder& folder = Folder();
    static std::map<long, std::string> texts;
    std::string& text = texts[State.range(0)];
    if (text.empty())
        text = IndexText(static_cast<int>(State.range(0)));
    for (auto _ : State) {
        State.PauseTiming();
        WriteBenchFile(folder.File(CylandeIndexName), text);
        State.ResumeTiming();
        TIndexCylande index(folder.Path(), CylandeIndexName);
        index.Load();
        benchmark::DoNotOptimize(index.Lines.size());
    }
}
BENCHMARK(BM_LoadWithEmptyLines)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
