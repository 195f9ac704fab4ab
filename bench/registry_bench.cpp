// Cost of the registry store on the reporting program's two heavy users: saving and loading
// the box configuration (97 keys, 451 values), and the store work of a first start (the two
// migrations, the settings, the box configuration) on an empty store. Each benchmark reports
// the time and, as the counter "writes", how many times the store file was rewritten (each
// rewrite is a whole-file write with fsync).
// Then the same store holding one key of many values (what any program of the group may
// leave there): one registry call, and the reporting program's start, each at n and 10n
// values. Every call reads the whole store, so its time should grow with n, not with n².
#include "registry.h"
#include "regstore.h"
#include "zephsettings.h"
#include "zivcfg.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string BoxKey = "\\Software\\TARNWELL\\ZIV Box";

// A registry store and a drive root of their own for the whole run.
class StoreFolder {
public:
    StoreFolder()
        : root_(fs::temp_directory_path() / ("registry-bench-" + std::to_string(::getpid())))
    {
        fs::create_directories(root_ / "drive");
        setenv("ZIV_REGISTRY_ROOT", (root_ / "registry").c_str(), 1);
        setenv("ZIV_DRIVE_ROOT", (root_ / "drive").c_str(), 1);
        SetZivConfigErrorReporter([](const std::string&) {});
    }
    ~StoreFolder()
    {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void Wipe()
    {
        std::error_code ec;
        fs::remove_all(root_ / "registry", ec);
    }

private:
    fs::path root_;
};

StoreFolder& Store()
{
    static StoreFolder store;
    return store;
}

// A configuration that uses every door and column, so that no value is a default.
TZivConfig FullConfig()
{
    TZivConfig c;
    c.SetDeviceType("KXR");
    for (int n = 1; n <= 32; ++n)
        c.SetDoorName(n, "Entrance " + std::to_string(n));
    for (int n = 1; n <= 64; ++n)
        c.Column(n) = {true, n > 32, (n - 1) % 32 + 1, 0, "col" + std::to_string(n)};
    c.SyncDoorsAndColumns();
    return c;
}

// Runs fn, adding the store rewrites it made to total.
template <class Fn>
void CountWrites(std::uint64_t& total, Fn&& fn)
{
    const std::uint64_t before = regstore::StoreWriteCount();
    fn();
    total += regstore::StoreWriteCount() - before;
}

void ReportWrites(benchmark::State& state, std::uint64_t writes)
{
    state.counters["writes"] =
        benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kAvgIterations);
}

// A save that changes one value of a configuration already stored: the daily case (the
// options dialog's OK, the program's close).
void BM_BoxConfigSave(benchmark::State& state)
{
    Store().Wipe();
    TZivConfig config = FullConfig();
    config.SaveToRegistry(HKEY_LOCAL_MACHINE, BoxKey);
    std::uint64_t writes = 0;
    int port = 1;
    for (auto _ : state) {
        config.SetPort("COM" + std::to_string(port++ % 8 + 1));
        CountWrites(writes, [&] { config.SaveToRegistry(HKEY_LOCAL_MACHINE, BoxKey); });
    }
    ReportWrites(state, writes);
}
BENCHMARK(BM_BoxConfigSave)->Unit(benchmark::kMillisecond);

// The first save into an empty store: every key and value is created.
void BM_BoxConfigFirstSave(benchmark::State& state)
{
    const TZivConfig config = FullConfig();
    std::uint64_t writes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Store().Wipe();
        state.ResumeTiming();
        CountWrites(writes, [&] { config.SaveToRegistry(HKEY_LOCAL_MACHINE, BoxKey); });
    }
    ReportWrites(state, writes);
}
BENCHMARK(BM_BoxConfigFirstSave)->Unit(benchmark::kMillisecond);

// Loading a stored configuration (every key is opened with its grant).
void BM_BoxConfigLoad(benchmark::State& state)
{
    Store().Wipe();
    FullConfig().SaveToRegistry(HKEY_LOCAL_MACHINE, BoxKey);
    std::uint64_t writes = 0;
    for (auto _ : state) {
        TZivConfig config;
        CountWrites(writes, [&] { config.LoadFromRegistry(HKEY_LOCAL_MACHINE, BoxKey); });
        benchmark::DoNotOptimize(config.Mode);
    }
    ReportWrites(state, writes);
}
BENCHMARK(BM_BoxConfigLoad)->Unit(benchmark::kMillisecond);

class QuietSettings : public TZEPHSettings {
protected:
    void ShowErrorDialog(const std::string&) override {}
};

// The store work of the reporting program's start, in its order: the data move, the box
// configuration migration, the settings, the box configuration.
void StartStoreWork(QuietSettings& settings)
{
    settings.MigrateV30Data();
    settings.MigrateBoxSettings();
    settings.LoadSettings();
    settings.ZivConfig.LoadFromRegistry(HKEY_LOCAL_MACHINE, BoxKey);
}

// Times starts over the store as it stands, or over an empty one when wipeFirst.
void TimeStarts(benchmark::State& state, bool wipeFirst)
{
    std::uint64_t writes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (wipeFirst)
            Store().Wipe();
        QuietSettings settings;
        state.ResumeTiming();
        CountWrites(writes, [&] { StartStoreWork(settings); });
    }
    ReportWrites(state, writes);
}

// A first start, on an empty store.
void BM_ZephFirstStart(benchmark::State& state)
{
    TimeStarts(state, true);
}
BENCHMARK(BM_ZephFirstStart)->Unit(benchmark::kMillisecond);

// The settings saved on close and after the options dialog, over stored settings.
void BM_ZephSaveSettings(benchmark::State& state)
{
    Store().Wipe();
    QuietSettings settings;
    settings.SaveSettings();
    std::uint64_t writes = 0;
    int n = 0;
    for (auto _ : state) {
        settings.ShopName = "Shop " + std::to_string(++n);
        CountWrites(writes, [&] { settings.SaveSettings(); });
    }
    ReportWrites(state, writes);
}
BENCHMARK(BM_ZephSaveSettings)->Unit(benchmark::kMillisecond);

// Adds to the store file a key of Values string values. The store's format takes a key's
// lines anywhere in the file, so they are appended: building the key through the registry
// would cost more than what is measured.
void AddKeyOfManyValues(int Values)
{
    std::ofstream out(TRegistry::StoreFile(HKEY_LOCAL_MACHINE), std::ios::binary | std::ios::app);
    out << "K\tSOFTWARE\\Other\\Many values\r\n";
    for (int i = 0; i < Values; ++i)
        out << "V\tSZ\tValue " << i << "\tText of value " << i << "\r\n";
}

// One read of one setting: open the settings key, read a value.
void BM_RegistryCallWithKeyOfManyValues(benchmark::State& state)
{
    Store().Wipe();
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        reg.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", true);
        reg.WriteString("ShopName", "Bench shop");
    }
    AddKeyOfManyValues(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        if (!reg.OpenKeyReadOnly("\\SOFTWARE\\TARNWELL\\ZEPH") || reg.ReadString("ShopName") != "Bench shop")
            state.SkipWithError("the setting did not read");
    }
    state.counters["values"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_RegistryCallWithKeyOfManyValues)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

// The store work of the reporting program's start over stored settings and box configuration,
// with a key of many values beside them.
void BM_ZephStartWithKeyOfManyValues(benchmark::State& state)
{
    Store().Wipe();
    {
        QuietSettings first;
        StartStoreWork(first);
        first.SaveSettings();
        FullConfig().SaveToRegistry(HKEY_LOCAL_MACHINE, BoxKey);
    }
    AddKeyOfManyValues(static_cast<int>(state.range(0)));
    TimeStarts(state, false);
    state.counters["values"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ZephStartWithKeyOfManyValues)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

} // namespace

BENCHMARK_MAIN();
