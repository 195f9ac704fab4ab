// The ACE output's counting index exported into an output file of n hourly lines while n
// pending records, all older than the output's lines, wait in the index: each pending hour
// goes to its sorted place near the start of the output. Sizes are n x n.
#include "ace_index.h"
#include "benchfolder.h"
#include "datetime.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

const TDateTime FirstHour = EncodeDateTime(1990, 1, 1, 0, 0);

BenchFolder& Folder()
{
    static BenchFolder folder("ace-index-bench");
    return folder;
}

struct TInputs {
    std::string Index;
    std::string Output;
};

// Pending records of hours 0 .. n-1 after FirstHour; output lines of hours n .. 2n-1.
TInputs Inputs(int Lines)
{
    TAceIndex format(Folder().File("index"), "");
    TInputs in;
    for (int k = 0; k < Lines; ++k) {
        const TDateTime pending = IncMinute(FirstHour, 60LL * k);
        in.Index += format.TimeText(pending) + "\t*\t" + std::to_string(k % 97) + "\r\n";
        const TDateTime output = IncMinute(FirstHour, 60LL * (Lines + k));
        in.Output += FormatDateTime("dd/mm/yyyy", output, format.LineFormatSettings) + '\t' +
                     FormatDateTime("hh", output, format.LineFormatSettings) + '\t' + std::to_string(k % 89) + "\r\n";
    }
    return in;
}

void BM_ExportOlderPending(benchmark::State& State)
{
    static std::map<long, TInputs> inputs;
    TInputs& in = inputs[State.range(0)];
    if (in.Index.empty())
        in = Inputs(static_cast<int>(State.range(0)));
    BenchFolder& folder = Folder();
    const std::string output = folder.File("COMPTAGE.TXT");
    for (auto _ : State) {
        State.PauseTiming();
        TAceIndex index(folder.File("index"), "");
        WriteBenchFile(folder.File("index/counting_index.txt"), in.Index);
        WriteBenchFile(output, in.Output);
        State.ResumeTiming();
        index.Export(output, EncodeDate(2200, 1, 1));
    }
}
BENCHMARK(BM_ExportOlderPending)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
