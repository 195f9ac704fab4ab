// Speed of the day file on a full day of 96 quarter hours by 64 channels: writing its text,
// parsing it, reading and verifying its signature, signing its data lines, each beside
// libcrypto's SHA-1 over the same bytes, in one run. After the benchmarks it prints the
// cost of each operation as a multiple of hashing the file's bytes with libcrypto.
#include "zivcfg.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct DayFixture {
    TZivConfig Config;
    std::vector<std::vector<std::int32_t>> Counts; // 96 slots of 64 counts
    std::vector<std::string> DataLines;
    std::string FileBytes;
    std::string DataBytes; // the signed bytes: data lines with CR LF
    std::string Path;

    DayFixture()
    {
        Config.SetDeviceType("KXR");
        for (int n = 1; n <= 64; ++n)
            Config.Column(n) = {true, n > 32, (n - 1) % 32 + 1, 0, ""};
        for (int n = 1; n <= 32; ++n)
            Config.SetDoorName(n, "Door " + std::to_string(n));
        Config.SyncDoorsAndColumns();

        std::uint32_t x = 2024;
        Counts.assign(96, std::vector<std::int32_t>(64));
        for (auto& slot : Counts)
            for (auto& c : slot) {
                x = x * 1103515245u + 12345u;
                c = static_cast<std::int32_t>((x >> 16) % 400);
            }
        FileBytes = WriteText();
        for (const auto& l : DataLines)
            DataBytes += l + "\r\n";

        const auto dir = std::filesystem::temp_directory_path() / ("dayfile-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        Path = (dir / "240305.ziv").string();
        std::ofstream(Path, std::ios::binary) << FileBytes;
    }
    ~DayFixture()
    {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(Path).parent_path(), ec);
    }

    // The whole file as a writer produces it: header with signature, titles, data lines.
    std::string WriteText()
    {
        const TDateTime day = EncodeDate(2024, 3, 5);
        DataLines.clear();
        for (int q = 0; q < 96; ++q)
            DataLines.push_back(FormatDataLine("001", day, q / 4, q % 4 * 15, Counts[q]));
        Config.StoredSignature = DayFileSignature(DataLines);
        std::string text = Config.GetHeaderText();
        text += ZivTitleLine1;
        text += "\r\n";
        text += ZivTitleLine2;
        text += "\r\n";
        for (const auto& l : DataLines) {
            text += l;
            text += "\r\n";
        }
        return text;
    }
};

DayFixture& Day()
{
    static DayFixture f;
    return f;
}

void OpenSslSha1(const std::string& bytes)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
    benchmark::DoNotOptimize(md);
}

void SetBytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(Day().FileBytes.size()));
}

void BM_DayFile_Write(benchmark::State& state)
{
    for (auto _ : state) {
        std::string text = Day().WriteText();
        benchmark::DoNotOptimize(text);
    }
    SetBytes(state);
}
BENCHMARK(BM_DayFile_Write);

void BM_DayFile_Parse(benchmark::State& state)
{
    TZivConfig c;
    std::int64_t total = 0;
    c.OnDataLine = [&](TZivConfig& cfg) { total += cfg.GetLineData().TotalD; };
    for (auto _ : state) {
        c.ParseDayFile(Day().Path, false);
        if (c.ComputedSignature != c.StoredSignature)
            state.SkipWithError("signature mismatch");
    }
    benchmark::DoNotOptimize(total);
    SetBytes(state);
}
BENCHMARK(BM_DayFile_Parse);

void BM_DayFile_ReadAndVerify(benchmark::State& state)
{
    TZivConfig c;
    std::vector<std::string> lines;
    for (auto _ : state) {
        c.ReadDataLines(Day().Path, lines);
        if (DayFileSignature(lines) != c.StoredSignature)
            state.SkipWithError("signature mismatch");
    }
    SetBytes(state);
}
BENCHMARK(BM_DayFile_ReadAndVerify);

void BM_DayFile_Sign(benchmark::State& state)
{
    for (auto _ : state) {
        std::string s = DayFileSignature(Day().DataLines);
        benchmark::DoNotOptimize(s);
    }
    SetBytes(state);
}
BENCHMARK(BM_DayFile_Sign);

void BM_DayFile_OpenSslSha1(benchmark::State& state)
{
    for (auto _ : state)
        OpenSslSha1(Day().FileBytes);
    SetBytes(state);
}
BENCHMARK(BM_DayFile_OpenSslSha1);

// Keeps each benchmark's time per iteration for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the best run stands for each benchmark (a shared machine only
        // ever makes a run slower).
        for (const auto& r : runs) {
            if (r.error_occurred || r.iterations <= 0 || r.run_type != Run::RT_Iteration)
                continue;
            const std::string name = r.run_name.function_name;
            const double t = r.GetAdjustedRealTime();
            auto it = Times.find(name);
            if (it == Times.end() || t < it->second)
                Times[name] = t;
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto hash = reporter.Times.find("BM_DayFile_OpenSslSha1");
    if (hash == reporter.Times.end() || hash->second <= 0)
        return 0;
    std::printf("day file of %zu bytes; cost as a multiple of libcrypto SHA-1 over the same bytes:\n",
                Day().FileBytes.size());
    for (const auto& [name, t] : reporter.Times)
        if (name != hash->first)
            std::printf("  %-28s %6.2f\n", name.c_str(), t / hash->second);
    return 0;
}
