#include "filebatch.h"

#include "filelock.h"
#include "syserror.h"
#include "textfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Up to this many files each is flushed on its own; more are flushed with one sync of
// their file system, which also flushes whatever else is waiting there.
constexpr std::size_t FilesFlushedOneByOne = 8;

bool WriteWhole(const TSaveTarget& Target, const std::string& Temp, std::string_view Bytes)
{
    // Never another writer's file: the name is ours alone, and it must be new.
    const int fd = ::openat(Target.Folder(), Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                            Target.Exists() ? 0600 : 0666);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    bool ok = TakeOverAttributes(fd, Target, TFileAccess::Normal);
    while (ok && done < Bytes.size()) {
        const ssize_t n = ::write(fd, Bytes.data() + done, Bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    const int e = errno;
    if (::close(fd) != 0 && ok)
        return false;
    errno = e;
    return ok;
}

// Flushes one file's data; errno set on failure.
bool SyncFile(int Folder, const std::string& Name)
{
    const int fd = ::openat(Folder, Name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    const int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

} // namespace

TAtomicFileBatch::~TAtomicFileBatch()
{
    for (const TStaged& f : Files_)
        ::unlinkat(f.Target.Folder(), f.Temp.c_str(), 0);
}

bool TAtomicFileBatch::Stage(const std::string& Path, std::string_view Bytes)
{
    auto staged = std::find_if(Files_.begin(), Files_.end(), [&](const TStaged& f) { return f.Path == Path; });
    if (staged != Files_.end()) {
        // Staged again: the new bytes take the old temporary name and the file's place in
        // the order.
        ::unlinkat(staged->Target.Folder(), staged->Temp.c_str(), 0);
    }
    // Under a lock this thread took by the same path, where that lock's walk went.
    TSaveTarget target;
    std::string tmp;
    const TSaveTarget* held = HeldSaveTarget(Path);
    bool written = held ? held->Duplicate(target) : target.Resolve(Path);
    if (written) {
        SweepStaleTempFilesOnce(target);
        tmp = Guard_.TempName(target);
        written = !tmp.empty() && WriteWhole(target, tmp, Bytes);
    }
    const int e = errno;
    if (!written && !tmp.empty())
        ::unlinkat(target.Folder(), tmp.c_str(), 0);
    if (staged != Files_.end()) {
        if (written) {
            staged->Target = std::move(target);
            staged->Temp = tmp;
        } else {
            Files_.erase(staged);
        }
    } else if (written) {
        Files_.push_back({Path, std::move(target), tmp});
    }
    if (!written)
        errno = e;
    return written;
}

std::vector<TAtomicFileBatch::TFailure> TAtomicFileBatch::Commit()
{
    std::vector<TFailure> failures;
    std::vector<TStaged> files;
    files.swap(Files_);

    // One flush per file system: the folders of the batch grouped by device.
    std::map<dev_t, int> devices; // a folder of each device
    if (files.size() > FilesFlushedOneByOne)
        for (const TStaged& f : files)
            devices.emplace(f.Target.FolderStat().st_dev, f.Target.Folder());
    std::map<dev_t, bool> flushed;
    for (const auto& [dev, folder] : devices) {
        const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        flushed[dev] = fd >= 0 && ::syncfs(fd) == 0;
        if (fd >= 0)
            ::close(fd);
    }

    for (const TStaged& f : files) {
        const std::string& p = f.Path;
        const int folder = f.Target.Folder();
        const char* tmp = f.Temp.c_str();
        // Where the file system could not be flushed as a whole, each file is.
        if (!flushed[f.Target.FolderStat().st_dev] && !SyncFile(folder, f.Temp)) {
            failures.push_back({p, errno, ErrnoText(errno)});
            ::unlinkat(folder, tmp, 0);
            continue;
        }
        // Under the file's lock, as every other save of a shared file; never without it.
        TFileLock lock;
        if (!lock.Lock(f.Target)) {
            failures.push_back({p, errno, lock.Error()});
            ::unlinkat(folder, tmp, 0);
        } else if (::renameat(folder, tmp, folder, f.Target.Name().c_str()) != 0) {
            failures.push_back({p, errno, ErrnoText(errno)});
            ::unlinkat(folder, tmp, 0);
        }
    }
    Guard_.Release();
    return failures;
}
