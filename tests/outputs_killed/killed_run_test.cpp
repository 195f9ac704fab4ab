// Writers whose files are sent by an index line (the DOTSOFT upload list, the EASY pending
// index), and LSIL with its record of quarters, killed at every point of their run and run
// again: the folder must end exactly as after one run that was never interrupted, with no
// temporary file left behind. The points are the renames that put files in
// place, the only moments at which what is on disk changes; this program stands in for the
// C library's rename to count them and to kill itself at the chosen one. The killing runs
// in a forked child, the second run in this process.
#include "clock.h"
#include "dotsoft.h"
#include "easy.h"
#include "fiflocal.h"
#include "lsil.h"
#include "testutil.h"
#include "zivcfg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Renames still allowed before the process kills itself; -1: no limit.
std::atomic<long> RenamesLeft{-1};
std::atomic<long> RenamesDone{0};

} // namespace

namespace {

// Counts a rename about to happen, and kills the process at the chosen one.
void BeforeRename()
{
    if (RenamesLeft.load() == 0)
        ::raise(SIGKILL);
    if (RenamesLeft.load() > 0)
        --RenamesLeft;
    ++RenamesDone;
}

} // namespace

// Every rename of the program, the writers' included, comes here first: by path, or in an
// opened folder as the saves of shared files make it.
extern "C" int rename(const char* From, const char* To) noexcept
{
    using TRename = int (*)(const char*, const char*);
    static const TRename real = reinterpret_cast<TRename>(::dlsym(RTLD_NEXT, "rename"));
    BeforeRename();
    return real(From, To);
}

extern "C" int renameat(int FromFolder, const char* From, int ToFolder, const char* To) noexcept
{
    using TRenameAt = int (*)(int, const char*, int, const char*);
    static const TRenameAt real = reinterpret_cast<TRenameAt>(::dlsym(RTLD_NEXT, "renameat"));
    BeforeRename();
    return real(FromFolder, From, ToFolder, To);
}

namespace {

// The temporary files of writers under Root (hidden, named ".<file>.~<process>.<hex>.tmp").
std::vector<std::string> TempFiles(const fs::path& Root)
{
    std::vector<std::string> temps;
    for (const auto& e : fs::recursive_directory_iterator(Root)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.size() > 4 && name[0] == '.' && name.substr(name.size() - 4) == ".tmp")
            temps.push_back(fs::relative(e.path(), Root).string());
    }
    return temps;
}

// Every file under Root by its relative path, with its content; hidden files (temporary
// files and locks) left out.
std::map<std::string, std::string> Tree(const fs::path& Root)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(Root)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || name.empty() || name[0] == '.')
            continue;
        files[fs::relative(e.path(), Root).string()] = testutil::readFile(e.path().string());
    }
    return files;
}

// Runs Body in a child that kills itself before its rename number Allowed + 1. True when the
// child was killed, false when it ended first (Allowed beyond its renames).
bool RunKilledAfter(long Allowed, const std::function<void()>& Body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        RenamesLeft = Allowed;
        Body();
        ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        return true;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return false;
}

// The renames of one run of Body.
long RenamesOf(const std::function<void()>& Body)
{
    const long before = RenamesDone.load();
    Body();
    return RenamesDone.load() - before;
}

// Prepare makes the state before the run in a folder; Run is the run itself. The run,
// killed after k renames for every k and then run again, must leave what one whole run
// leaves.
void ExpectKilledRunsEndAsAWholeRun(const std::function<void(const fs::path&)>& Prepare,
                                    const std::function<void(const fs::path&)>& Run, std::size_t MinimumFiles,
                                    const char* NoTempsUnder = nullptr)
{
    testutil::TempDir dir;
    const fs::path whole = dir.path() / "whole";
    Prepare(whole);
    const long renames = RenamesOf([&] { Run(whole); });
    const std::map<std::string, std::string> expected = Tree(whole);
    ASSERT_GE(expected.size(), MinimumFiles);
    ASSERT_GT(renames, static_cast<long>(MinimumFiles) / 2);

    for (long k = 0; k <= renames; ++k) {
        SCOPED_TRACE("killed after " + std::to_string(k) + " of " + std::to_string(renames) + " renames");
        const fs::path killed = dir.path() / ("killed" + std::to_string(k));
        Prepare(killed);
        EXPECT_EQ(RunKilledAfter(k, [&] { Run(killed); }), k < renames);
        Run(killed);
        EXPECT_EQ(Tree(killed), expected);
        if (NoTempsUnder)
            EXPECT_EQ(TempFiles(killed / NoTempsUnder), std::vector<std::string>{});
    }
}

// A day file of 11/12/2026 of 96 quarter hours (or the first Quarters of them), channel 1
// entries and channel 2 exits of door 1.
std::string DayText(int Quarters, int Changed = -1)
{
    TZivConfig config;
    config.SetDeviceType("VM4");
    for (int k = 1; k <= ZivMaxColumns; ++k)
        config.Column(k) = TZivColumn{};
    config.Column(1) = {true, false, 1, 0, ""};
    config.Column(2) = {true, true, 1, 0, ""};
    std::string text = config.GetHeaderText();
    text += std::string(ZivTitleLine1) + "\r\n" + std::string(ZivTitleLine2) + "\r\n";
    for (int q = 0; q < Quarters; ++q) {
        const std::int32_t counts[4] = {q + (q == Changed ? 50 : 1), q % 7, 0, 0};
        text += FormatDataLine("S1", EncodeDate(2026, 12, 11), q / 4, (q % 4) * 15, counts) + "\r\n";
    }
    return text;
}

} // namespace

TEST(KilledExportRun, DotsoftUploadListEndsAsAfterOneWholeRun)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 23, 50));
    // Before the run: the morning was written; the run brings the rest of the day and a
    // changed morning half hour. No upload is configured, so the list keeps every line.
    const auto prepare = [](const fs::path& Folder) {
        fs::create_directories(Folder / "out");
        fs::create_directories(Folder / "prog");
        testutil::writeFile((Folder / "261211.ziv").string(), DayText(40));
        ASSERT_EQ(ExportDotsoft((Folder / "261211.ziv").string(), 7, (Folder / "out").string(), "6", "004", false, 0,
                                0, (Folder / "prog").string()),
                  0);
        testutil::writeFile((Folder / "261211.ziv").string(), DayText(96, 9));
    };
    const auto run = [](const fs::path& Folder) {
        ExportDotsoft((Folder / "261211.ziv").string(), 7, (Folder / "out").string(), "6", "004", false, 0, 0,
                      (Folder / "prog").string());
    };
    ExpectKilledRunsEndAsAWholeRun(prepare, run, 48);

    // The whole run's list, worked out by hand: 48 half hours, each due 31 minutes after its
    // start.
    testutil::TempDir dir;
    prepare(dir.path());
    run(dir.path());
    const std::string list = testutil::readFile((dir.path() / "out" / "dotsoft_index.txt").string());
    std::string expected;
    for (int h = 0; h < 48; ++h) {
        const int due = h * 30 + 31; // minutes from the day's start; the last one is past midnight
        char line[96];
        std::snprintf(line, sizeof line, "2026-12-%2.2d %2.2d:%2.2d:00\tcomptage_6_20261211%2.2d%2.2d00.txt\r\n",
                      11 + due / 1440, due % 1440 / 60, due % 60, h / 2, (h % 2) * 30);
        expected += line;
    }
    EXPECT_EQ(list, expected);
}

TEST(KilledExportRun, EasyPendingIndexAndMergedOutputEndAsAfterOneWholeRun)
{
    // Records from 8:00 to 12:00; at 12:00 those up to 11:30 are due and merged, 11:45 and
    // 12:00 stay pending.
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 12, 0));
    TZivConfig config;
    for (int n = 1; n <= ZivMaxDoors; ++n)
        config.Door(n).Enabled = n == 1;
    for (int k = 1; k <= ZivMaxColumns; ++k)
        config.Column(k) = TZivColumn{};
    config.Column(1) = {true, false, 1, 0, ""};
    TFifLocalFile filter;
    filter.SetDefaultHours(EncodeTime(8, 0, 0, 0), EncodeTime(20, 0, 0, 0));
    const auto buffer = [](int FromQuarter, int ToQuarter, int Changed) {
        auto b = std::make_unique<TVm4DownloadBuffer>();
        *b = TVm4DownloadBuffer{};
        for (int q = FromQuarter; q <= ToQuarter; ++q) {
            TVm4CountRecord& r = b->Records[b->Count++];
            r.Year = 2026;
            r.Month = 12;
            r.Day = 11;
            r.Hour = q / 4;
            r.Minute = (q % 4) * 15;
            r.Counts[0] = q + (q == Changed ? 40 : 0);
        }
        return b;
    };
    // Before the run: a read-out at 9:40 left 8:00 to 9:30, merged up to 9:15.
    const auto prepare = [&](const fs::path& Folder) {
        clock.Set(EncodeDateTime(2026, 12, 11, 9, 40));
        fs::create_directories(Folder);
        EXPECT_EQ(ExportEasy(*buffer(32, 38, -1), config, 7, Folder.string(), Folder.string(), false, filter), 0);
        clock.Set(EncodeDateTime(2026, 12, 11, 12, 0));
    };
    // The run: 8:00 to 12:00, 8:30 read again with other counts.
    const auto run = [&](const fs::path& Folder) {
        ExportEasy(*buffer(32, 48, 34), config, 7, Folder.string(), Folder.string(), false, filter);
    };
    ExpectKilledRunsEndAsAWholeRun(prepare, run, 17);

    testutil::TempDir dir;
    prepare(dir.path());
    run(dir.path());
    EXPECT_EQ(testutil::readFile((dir.path() / "index" / "sched_index.txt").string()),
              "2026-12-11 12:05:00\t2026-12-11-11-45.txt\r\n"
              "2026-12-11 12:20:00\t2026-12-11-12-00.txt\r\n");
    std::string merged;
    for (int q = 32; q <= 46; ++q) {
        char line[64];
        std::snprintf(line, sizeof line, "11/12/2026;%2.2d:%2.2d;%d;0;0;0;0;0;000000\r\n", q / 4, (q % 4) * 15,
                      q + (q == 34 ? 40 : 0));
        merged += line;
    }
    EXPECT_EQ(testutil::readFile((dir.path() / "COMPTAGE.TXT").string()), merged);
}

// LSIL's day as its killed runs meet it: door 1 of channel 1's entries and channel 2's
// exits; the morning's quarters read out and written (file and record), the day file saved
// with the whole day; the run hands out the rest of the day.
struct TLsilDayRun {
    TLsilDayRun()
    {
        config.SetDeviceType("VM4");
        for (int n = 1; n <= ZivMaxDoors; ++n)
            config.Door(n).Enabled = n == 1;
        for (int k = 1; k <= ZivMaxColumns; ++k)
            config.Column(k) = TZivColumn{};
        config.Column(1) = {true, false, 1, 0, ""};
        config.Column(2) = {true, true, 1, 0, ""};
    }
    static TLsilSettings Settings(const fs::path& Folder)
    {
        TLsilSettings s;
        s.Dir = (Folder / "out").string();
        s.StateDir = (Folder / "state").string();
        s.DayFolder = (Folder / "counts").string();
        return s;
    }
    // The read-outs so far: the morning's quarters, one record each.
    static std::unique_ptr<TVm4DownloadBuffer> Buffer(int FromQuarter, int ToQuarter)
    {
        auto b = std::make_unique<TVm4DownloadBuffer>();
        *b = TVm4DownloadBuffer{};
        for (int q = FromQuarter; q <= ToQuarter; ++q) {
            TVm4CountRecord& r = b->Records[b->Count++];
            r.Year = 2026;
            r.Month = 12;
            r.Day = 11;
            r.Hour = q / 4;
            r.Minute = (q % 4) * 15;
            r.Counts[0] = q + 1;
            r.Counts[1] = q % 7;
        }
        return b;
    }
    void Prepare(const fs::path& Folder) const
    {
        for (const char* sub : {"out", "state", "counts"})
            fs::create_directories(Folder / sub);
        testutil::writeFile((Folder / "counts" / "261211.ziv").string(), DayText(40));
        LsilCarries() = TChannelCarries{};
        ASSERT_EQ(ExportLsil(*Buffer(0, 39), config, 7, Settings(Folder)), 0);
        testutil::writeFile((Folder / "counts" / "261211.ziv").string(), DayText(96));
    }
    void Run(const fs::path& Folder) const
    {
        LsilCarries() = TChannelCarries{};
        ExportLsil(*Buffer(39, 95), config, 7, Settings(Folder));
    }
    static std::string File(const fs::path& Folder)
    {
        return (Folder / "out" / "IN0000000001.0000000000000000.20261211.traffic.csv").string();
    }

    ScopedFixedClock clock{EncodeDateTime(2026, 12, 11, 23, 50)};
    TZivConfig config;
};

// LSIL killed at each rename (its record of quarters, then its file in the receiving system's
// folder) and run again: the file and the record end as after one whole run, and no temporary
// file stays in the receiving system's folder.
TEST(KilledExportRun, LsilFileAndRecordEndAsAfterOneWholeRunWithoutTemporaryFiles)
{
    const TLsilDayRun day;
    ExpectKilledRunsEndAsAWholeRun([&](const fs::path& F) { day.Prepare(F); }, [&](const fs::path& F) { day.Run(F); },
                                   2, "out");
}

// The same with the file damaged before the run (its last bytes NUL): it is set aside just
// before the rebuilt file takes its place. Killed at each rename and run again, the file and
// the record end as after one whole run, no temporary file stays, and the damaged file is
// kept under a name that says so, whole, however often the runs met it.
TEST(KilledExportRun, LsilFileSetAsideAndRebuiltEndsAsAfterOneWholeRun)
{
    const TLsilDayRun day;
    testutil::TempDir dir;
    std::string damaged;
    const auto prepare = [&](const fs::path& Folder) {
        day.Prepare(Folder);
        std::string text = testutil::readFile(TLsilDayRun::File(Folder));
        text.replace(text.size() - 20, 20, std::string(20, '\0'));
        testutil::writeFile(TLsilDayRun::File(Folder), text);
        damaged = text;
    };
    // The set-aside files, the rest of the folder's files by their content.
    const auto asides = [](std::map<std::string, std::string>& Tree) {
        std::vector<std::string> kept;
        for (auto it = Tree.begin(); it != Tree.end();)
            if (it->first.find(".traffic.csv.damaged-") != std::string::npos) {
                kept.push_back(it->second);
                it = Tree.erase(it);
            } else {
                ++it;
            }
        return kept;
    };
    const fs::path whole = dir.path() / "whole";
    prepare(whole);
    const long renames = RenamesOf([&] { day.Run(whole); });
    std::map<std::string, std::string> expected = Tree(whole);
    ASSERT_EQ(asides(expected), std::vector<std::string>{damaged});
    ASSERT_EQ(expected.count("out/IN0000000001.0000000000000000.20261211.traffic.csv"), 1u);
    EXPECT_EQ(expected["out/IN0000000001.0000000000000000.20261211.traffic.csv"].find('\0'), std::string::npos);
    ASSERT_GE(renames, 2);

    for (long k = 0; k <= renames; ++k) {
        SCOPED_TRACE("killed after " + std::to_string(k) + " of " + std::to_string(renames) + " renames");
        const fs::path killed = dir.path() / ("killed" + std::to_string(k));
        prepare(killed);
        EXPECT_EQ(RunKilledAfter(k, [&] { day.Run(killed); }), k < renames);
        day.Run(killed);
        std::map<std::string, std::string> got = Tree(killed);
        const std::vector<std::string> kept = asides(got);
        EXPECT_EQ(got, expected);
        ASSERT_FALSE(kept.empty());
        for (const std::string& k : kept)
            EXPECT_EQ(k, damaged);
        EXPECT_EQ(TempFiles(killed / "out"), std::vector<std::string>{});
    }
}
