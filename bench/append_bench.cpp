// What an append of one log line costs when appends to one file take turns under the file's
// lock (AppendFileBytes), against the same append made alone: the file found as a save finds
// it, opened for appending, the line written, closed, with no lock. One writer, and two
// threads appending to the same file at once (each thread stands for a program). The file is
// emptied now and then so that its size stays small.
#include "savetarget.h"
#include "textfile.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string Line = "11/12/2026 17:05:09\tOutput LSIL failed (5): Cc or code not allowed in a file name\r\n";

class LogFolder {
public:
    LogFolder() : root_(fs::temp_directory_path() / ("append-bench-" + std::to_string(::getpid())))
    {
        fs::create_directories(root_);
    }
    ~LogFolder()
    {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string File() const { return (root_ / "debug.txt").string(); }

private:
    fs::path root_;
};

LogFolder& Folder()
{
    static LogFolder folder;
    return folder;
}

// The append without taking turns: what an append did before it took the file's lock.
bool AppendAlone(const std::string& Path, const std::string& Bytes)
{
    TSaveTarget target;
    if (!target.Resolve(Path))
        return false;
    const int fd = ::openat(target.Folder(), target.Name().c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, Bytes.data(), Bytes.size()) == static_cast<ssize_t>(Bytes.size());
    return ::close(fd) == 0 && ok;
}

template <bool TakingTurns>
void BM_Append(benchmark::State& state)
{
    const std::string file = Folder().File();
    if (state.thread_index() == 0)
        ::truncate(file.c_str(), 0);
    std::int64_t n = 0;
    for (auto _ : state) {
        const bool ok = TakingTurns ? AppendFileBytes(file, Line) : AppendAlone(file, Line);
        if (!ok) {
            state.SkipWithError("append failed");
            break;
        }
        if (state.thread_index() == 0 && ++n % 20000 == 0) {
            state.PauseTiming();
            ::truncate(file.c_str(), 0);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK_TEMPLATE(BM_Append, true)->Name("AppendTakingTurns")->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Append, false)->Name("AppendAlone")->Threads(1)->Threads(2)->UseRealTime();

BENCHMARK_MAIN();
