// Day navigation over a folder of 1, 365 and 1,826 day files named as boxes write them
// ("yymmdd.ziv", lower case): a step to the next day with data as the reporting program takes
// it (the next loaded day, else a seek from the latest loaded day's file, the next page loaded
// when the day is not, then both buttons' states), on average over a walk through the folder
// and at the edge of the loaded days, and a jump to a date (the days around it loaded in
// place of the window). Besides the time, the counter "listings" says how many
// times a whole folder was read per operation.
#include "clock.h"
#include "datetime.h"
#include "winpath.h"
#include "zivfile.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const TDateTime FirstDay = EncodeDate(2020, 1, 1);

std::string DayFileText(TDateTime Day, int Seed)
{
    int y, m, d;
    DecodeDate(Day, y, m, d);
    std::string t = "#TZIV01\r\n# Shop name: Bench\r\n#D1DEntrance\r\n#D2CWindow\r\n#C1YE1\r\n#C2YE2\r\n"
                    "#R1111111111111111\r\n#K1.000\r\n#F0\r\n#S\r\n"
                    "Magasin \tDate \tHeure \t CANALS\t\t\t\r\n\t\t\tCNL1\tCNL2\tCNL3\tCNL4\r\n";
    // Opening hours 08:00 to 22:00, a line per quarter hour.
    for (int q = 32; q < 88; ++q) {
        char line[96];
        std::snprintf(line, sizeof line, "001\t%02d/%02d/%04d\t%02d:%02d\t %d\t %d\r\n", d, m, y, q / 4, q % 4 * 15,
                      (Seed * 7 + q) % 50, (Seed + q) % 9);
        t += line;
    }
    return t;
}

// A folder of Count consecutive day files from FirstDay on, all before the clock's today.
class DayFolder {
public:
    explicit DayFolder(int Count)
        : dir_(fs::temp_directory_path() / ("daynav-bench-" + std::to_string(::getpid()) + "-" + std::to_string(Count)))
    {
        fs::create_directories(dir_);
        for (int k = 0; k < Count; ++k) {
            int y, m, d;
            DecodeDate(FirstDay + k, y, m, d);
            char name[16];
            std::snprintf(name, sizeof name, "%02d%02d%02d.ziv", y % 100, m, d);
            std::ofstream(dir_ / name, std::ios::binary) << DayFileText(FirstDay + k, k);
        }
        Count_ = Count;
    }
    ~DayFolder()
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Path() const { return dir_.string(); }
    int Count() const { return Count_; }

private:
    fs::path dir_;
    int Count_ = 0;
};

// One folder per size for the whole run.
DayFolder& Folder(int Count)
{
    static ScopedFixedClock today(FirstDay + 2000.5);
    static std::map<int, std::unique_ptr<DayFolder>> folders;
    auto& f = folders[Count];
    if (!f)
        f = std::make_unique<DayFolder>(Count);
    return *f;
}

// The next day with data after Day as the navigator finds it; -1 when none.
TDateTime NextDay(TZivFile& Zf, TDateTime Day)
{
    TDateTime next = Zf.AdjacentDate(false, Day);
    if (next > 0)
        return next;
    const TDateSeries* s = Zf.FindSeries(std::floor(Day));
    if (!s)
        return -1;
    TDateTime found = s->Date;
    if (Zf.SeekDayWithData(s->GetLastFileName(), false, found) && found > 0)
        return found;
    return -1;
}

// Whether a step is possible each way from Day, as the buttons are updated after a step.
void ButtonStates(TZivFile& Zf, TDateTime Day, bool& Prev, bool& Next)
{
    Prev = Zf.AdjacentDate(true, Day) > 0;
    if (!Prev)
        if (const TDateSeries* e = Zf.EarliestSeries()) {
            TDateTime d = e->Date;
            Prev = Zf.SeekDayWithData(e->FirstFile, true, d) && d > 0;
        }
    Next = Zf.AdjacentDate(false, Day) > 0;
    if (!Next)
        if (const TDateSeries* l = Zf.LatestSeries()) {
            TDateTime d = l->Date;
            Next = Zf.SeekDayWithData(l->GetLastFileName(), false, d) && d > 0;
        }
}

// One step forward from Day as the navigator and the window take it: the next day with data,
// its page loaded when it is not, then the buttons. Returns the day reached (Day when there is
// none) and whether a further step is possible.
TDateTime StepForward(TZivFile& Zf, TDateTime Day, bool& More)
{
    const TDateTime next = NextDay(Zf, Day);
    if (next > 0 && !Zf.FindSeries(next))
        Zf.Navigate(1, 0);
    const TDateTime reached = next > 0 ? next : Day;
    bool prev = false;
    ButtonStates(Zf, reached, prev, More);
    benchmark::DoNotOptimize(prev);
    return reached;
}

// Runs Run, adding the folder listings it made to Total.
template <class Fn>
void CountListings(std::uint64_t& Total, Fn&& Run)
{
    const std::uint64_t before = FolderListingCount();
    Run();
    Total += FolderListingCount() - before;
}

void ReportListings(benchmark::State& State, std::uint64_t Listings)
{
    State.counters["listings"] =
        benchmark::Counter(static_cast<double>(Listings), benchmark::Counter::kAvgIterations);
}

// Steps forward through the whole folder from its first day, starting over at its end.
void BM_NavigationStep(benchmark::State& State)
{
    DayFolder& folder = Folder(static_cast<int>(State.range(0)));
    TZivFile zf;
    zf.SetFolder(folder.Path());
    TDateTime day = FirstDay;
    zf.Navigate(0, day);
    std::uint64_t listings = 0;
    for (auto _ : State) {
        bool more = false;
        CountListings(listings, [&] { day = StepForward(zf, day, more); });
        if (!more && folder.Count() > 1) {
            State.PauseTiming();
            day = FirstDay;
            zf.Navigate(0, day);
            State.ResumeTiming();
        }
    }
    ReportListings(State, listings);
}
BENCHMARK(BM_NavigationStep)->Arg(1)->Arg(365)->Arg(1826)->Unit(benchmark::kMillisecond);

// From windows spread over the folder: the step that leaves the loaded days (the seek beyond
// the latest loaded day and the next page of files), or a jump to a date (the calendar, a
// recalled day).
void OverSpreadWindows(benchmark::State& State, bool PageStep)
{
    DayFolder& folder = Folder(static_cast<int>(State.range(0)));
    TZivFile zf;
    zf.SetFolder(folder.Path());
    std::uint64_t listings = 0;
    int k = 0;
    for (auto _ : State) {
        k = (k + 97) % folder.Count();
        const TDateTime target = FirstDay + k;
        if (PageStep) {
            State.PauseTiming();
            zf.Navigate(0, target);
            const TDateTime day = zf.LatestSeries()->Date;
            State.ResumeTiming();
            bool more = false;
            CountListings(listings, [&] { StepForward(zf, day, more); });
        } else {
            CountListings(listings, [&] {
                zf.Navigate(0, target);
                benchmark::DoNotOptimize(zf.FindSeries(target));
            });
        }
    }
    ReportListings(State, listings);
}

void BM_NavigationPageStep(benchmark::State& State)
{
    OverSpreadWindows(State, true);
}
BENCHMARK(BM_NavigationPageStep)->Arg(1)->Arg(365)->Arg(1826)->Unit(benchmark::kMillisecond);

void BM_DateJump(benchmark::State& State)
{
    OverSpreadWindows(State, false);
}
BENCHMARK(BM_DateJump)->Arg(1)->Arg(365)->Arg(1826)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
