// Speed of the suite's SHA-1 against libcrypto's on a 1 MiB buffer, in one run.
// After the benchmarks it prints one line with the ratio of the two throughputs.
#include "cipher.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

const std::string& MiB()
{
    // The buffer is built once, on the first call, from a fixed seed, taking the top byte of each
    // generator step, so both hashes read identical bytes and its generation never falls inside a
    // timed loop.
    static const std::string Data = [] {
        std::string D(1 << 20, '\0');
        std::uint32_t X = 12345;
        for (auto& C : D) {
            X = X * 1103515245u + 12345u;
            C = static_cast<char>(X >> 24);
        }
        return D;
    }();
    return Data;
}

void OwnSha1(const std::string& Data)
{
    std::string Digest = TCipherHash::DigestBuffer<TCipherHashAlg2>(Data.data(), Data.size());
    benchmark::DoNotOptimize(Digest);
}

void OpenSslSha1(const std::string& Data)
{
    unsigned char Md[EVP_MAX_MD_SIZE];
    unsigned int Len = 0;
    EVP_Digest(Data.data(), Data.size(), Md, &Len, EVP_sha1(), nullptr);
    // DoNotOptimize keeps the digest from being dropped as an unused result.
    benchmark::DoNotOptimize(Md);
}

void BM_TCipherHashAlg2(benchmark::State& State)
{
    for (auto _ : State)
        OwnSha1(MiB());
    // Bytes processed are iterations times 1,048,576, so the report shows throughput.
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * MiB().size());
}
BENCHMARK(BM_TCipherHashAlg2);

void BM_OpenSslSha1(benchmark::State& State)
{
    for (auto _ : State)
        OpenSslSha1(MiB());
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * MiB().size());
}
BENCHMARK(BM_OpenSslSha1);

// Best of several timed batches, in MiB/s.
template <class F>
double BestRate(F Hash)
{
    using Clock = std::chrono::steady_clock;
    double Best = 0;
    // Each of 7 rounds hashes 40 MiB; a round of 0.1 s gives 400 MiB/s, and only the fastest round
    // is kept.
    for (int Round = 0; Round < 7; ++Round) {
        const auto T0 = Clock::now();
        for (int I = 0; I < 40; ++I)
            Hash(MiB());
        const double Seconds = std::chrono::duration<double>(Clock::now() - T0).count();
        Best = std::max(Best, 40 / Seconds);
    }
    return Best;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // These run after the benchmarks; a ratio above 1 means the suite's hash is faster.
    const double Own = BestRate(OwnSha1);
    const double Ssl = BestRate(OpenSslSha1);
    std::printf("SHA-1 1 MiB: TCipherHashAlg2 %.0f MiB/s, OpenSSL %.0f MiB/s, ratio %.2f\n", Own,
                Ssl, Own / Ssl);
    return 0;
}
