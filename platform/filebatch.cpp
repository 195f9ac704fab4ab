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

std::string FolderOf(const std::string& Path)
{
    const std::size_t slash = Path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : Path.substr(0, slash);
}

bool WriteWhole(const std::string& Path, const std::string& Target, std::string_view Bytes)
{
    // Never another writer's file: the name is ours alone, and it must be new.
    struct stat old {};
    const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          ::stat(Target.c_str(), &old) == 0 ? 0600 : 0666);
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
bool SyncFile(const std::string& Path)
{
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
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
        ::unlink(f.Temp.c_str());
}

bool TAtomicFileBatch::Stage(const std::string& Path, std::string_view Bytes)
{
    auto staged = std::find_if(Files_.begin(), Files_.end(), [&](const TStaged& f) { return f.Path == Path; });
    if (staged != Files_.end()) {
        // Staged again: the new bytes take the old temporary name and the file's place in
        // the order.
        ::unlink(staged->Temp.c_str());
    }
    std::string target;
    std::string tmp;
    bool written = WriteTarget(Path, target);
    if (written) {
        SweepStaleTempFilesOnce(FolderOf(target));
        tmp = Guard_.TempPath(target);
        written = !tmp.empty() && WriteWhole(tmp, target, Bytes);
    }
    const int e = errno;
    if (staged != Files_.end()) {
        if (written)
            staged->Temp = tmp;
        else
            Files_.erase(staged);
    } else if (written) {
        Files_.push_back({Path, target, tmp});
    }
    if (!written) {
        if (!tmp.empty())
            ::unlink(tmp.c_str());
        errno = e;
    }
    return written;
}

std::vector<TAtomicFileBatch::TFailure> TAtomicFileBatch::Commit()
{
    std::vector<TFailure> failures;
    std::vector<TStaged> files;
    files.swap(Files_);

    // One flush per file system: the folders of the batch grouped by device.
    std::map<dev_t, std::string> devices;
    for (const TStaged& f : files) {
        if (files.size() <= FilesFlushedOneByOne)
            break;
        struct stat st {};
        const std::string folder = FolderOf(f.Target);
        if (::stat(folder.c_str(), &st) == 0)
            devices.emplace(st.st_dev, folder);
    }
    std::map<dev_t, bool> flushed;
    for (const auto& [dev, folder] : devices) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        flushed[dev] = fd >= 0 && ::syncfs(fd) == 0;
        if (fd >= 0)
            ::close(fd);
    }

    for (const TStaged& f : files) {
        const std::string& p = f.Path;
        const std::string& tmp = f.Temp;
        struct stat st {};
        const bool known = ::stat(FolderOf(f.Target).c_str(), &st) == 0;
        // Where the file system could not be flushed as a whole, each file is.
        if (!known || !flushed[st.st_dev]) {
            if (!SyncFile(tmp)) {
                failures.push_back({p, errno, ErrnoText(errno)});
                ::unlink(tmp.c_str());
                continue;
            }
        }
        // Under the file's lock, as every other save of a shared file; never without it.
        TFileLock lock(f.Target);
        if (!lock.Locked()) {
            failures.push_back({p, errno, lock.Error()});
            ::unlink(tmp.c_str());
        } else if (::rename(tmp.c_str(), f.Target.c_str()) != 0) {
            failures.push_back({p, errno, ErrnoText(errno)});
            ::unlink(tmp.c_str());
        }
    }
    Guard_.Release();
    return failures;
}
