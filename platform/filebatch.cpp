#include "filebatch.h"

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

std::string TempOf(const std::string& Path)
{
    return Path + ".tmp";
}

std::string FolderOf(const std::string& Path)
{
    const std::size_t slash = Path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : Path.substr(0, slash);
}

bool WriteWhole(const std::string& Path, std::string_view Bytes)
{
    const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    bool ok = true;
    while (done < Bytes.size()) {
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
    for (const std::string& p : Paths_)
        ::unlink(TempOf(p).c_str());
}

bool TAtomicFileBatch::Stage(const std::string& Path, std::string_view Bytes)
{
    const std::string tmp = TempOf(Path);
    if (!WriteWhole(tmp, Bytes)) {
        const int e = errno;
        ::unlink(tmp.c_str());
        Paths_.erase(std::remove(Paths_.begin(), Paths_.end(), Path), Paths_.end());
        errno = e;
        return false;
    }
    if (std::find(Paths_.begin(), Paths_.end(), Path) == Paths_.end())
        Paths_.push_back(Path);
    return true;
}

std::vector<TAtomicFileBatch::TFailure> TAtomicFileBatch::Commit()
{
    std::vector<TFailure> failures;
    std::vector<std::string> paths;
    paths.swap(Paths_);

    // One flush per file system: the folders of the batch grouped by device.
    std::map<dev_t, std::string> devices;
    for (const std::string& p : paths) {
        if (paths.size() <= FilesFlushedOneByOne)
            break;
        struct stat st {};
        const std::string folder = FolderOf(p);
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

    for (const std::string& p : paths) {
        const std::string tmp = TempOf(p);
        struct stat st {};
        const bool known = ::stat(FolderOf(p).c_str(), &st) == 0;
        // Where the file system could not be flushed as a whole, each file is.
        if (!known || !flushed[st.st_dev]) {
            if (!SyncFile(tmp)) {
                failures.push_back({p, errno});
                ::unlink(tmp.c_str());
                continue;
            }
        }
        if (::rename(tmp.c_str(), p.c_str()) != 0) {
            failures.push_back({p, errno});
            ::unlink(tmp.c_str());
        }
    }
    return failures;
}
