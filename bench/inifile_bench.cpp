// Cost of reading the section names of a large INI file (TIniFile::ReadSections), the list
// the concentrator monitor walks before it erases old device sections. The file holds n
// sections of two keys each, every name different; each iteration reads the file afresh
// through a new object, as a program does. A second benchmark asks an object that has read
// the file already, so that only the listing is timed. The time should grow with n, not
// with n².
#include "inifile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class TBenchFile {
public:
    TBenchFile()
    {
        std::string tmpl = (fs::temp_directory_path() / "ini-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        Folder = tmpl;
    }
    ~TBenchFile()
    {
        std::error_code ec;
        fs::remove_all(Folder, ec);
    }
    // A file of Sections sections "[Section<i>]" with two keys each.
    std::string Write(int Sections)
    {
        const std::string path = (Folder / ("sections" + std::to_string(Sections) + ".ini")).string();
        std::ofstream out(path, std::ios::binary);
        out << "; written by the benchmark\r\n";
        for (int i = 0; i < Sections; ++i)
            out << "[Section" << i << "]\r\nName=Shop " << i << "\r\nCount=" << i * 7 << "\r\n";
        return path;
    }

    fs::path Folder;
};

// Lists the sections through ini, once per iteration.
void TimeReadSections(benchmark::State& State, const std::function<TIniFile&()>& Ini)
{
    const std::size_t sections = static_cast<std::size_t>(State.range(0));
    for (auto _ : State) {
        const std::vector<std::string> names = Ini().ReadSections();
        if (names.size() != sections)
            State.SkipWithError("wrong number of sections");
        benchmark::DoNotOptimize(names.data());
    }
    State.counters["sections"] = static_cast<double>(sections);
}

void BM_IniReadSections(benchmark::State& State)
{
    TBenchFile folder;
    const std::string file = folder.Write(static_cast<int>(State.range(0)));
    std::optional<TIniFile> ini;
    TimeReadSections(State, [&]() -> TIniFile& { return ini.emplace(file); });
}
BENCHMARK(BM_IniReadSections)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

void BM_IniReadSectionsOfAFileRead(benchmark::State& State)
{
    TBenchFile folder;
    TIniFile ini(folder.Write(static_cast<int>(State.range(0))));
    ini.CheckReadable(); // reads the file; unchanged, it is not read again
    TimeReadSections(State, [&]() -> TIniFile& { return ini; });
}
BENCHMARK(BM_IniReadSectionsOfAFileRead)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

} // namespace

BENCHMARK_MAIN();
