#include "velkorrunlock.h"

#include "filelock.h"

#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds PollInterval{100};

} // namespace

std::string TVelkorRunLock::LockPathOf(const std::string& Path)
{
    const std::size_t slash = Path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    return folder + "." + name + ".~run";
}

bool TVelkorRunLock::Acquire(const std::string& Path, std::chrono::milliseconds Wait,
                             const std::function<void()>& OnBusy)
{
    Release();
    error_.clear();
    const std::string lockPath = LockPathOf(Path);
    const auto deadline = std::chrono::steady_clock::now() + Wait;
    bool told = false;
    for (;;) {
        bool folderRefused = false;
        const int fd = OpenLockFile(lockPath, true, &folderRefused);
        if (fd < 0) {
            if (folderRefused)
                return true;
            error_ = LockFileErrorText(lockPath, errno);
            return false;
        }
        // Polled, not waited for in the kernel: the wait must end.
        int rc;
        while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
               std::chrono::steady_clock::now() < deadline) {
            if (!told && OnBusy)
                OnBusy();
            told = true;
            std::this_thread::sleep_for(PollInterval);
        }
        if (rc != 0) {
            const int e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK || e == EINTR) {
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Wait).count();
                error_ = "Another run of Velkor still holds " + Path + " after " + std::to_string(seconds) +
                         " seconds (lock file " + lockPath + ")";
            } else {
                error_ = LockFileErrorText(lockPath, e);
            }
            return false;
        }
        struct stat locked {}, named {};
        if (::fstat(fd, &locked) == 0 && ::lstat(lockPath.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino) {
            fd_ = fd;
            lockPath_ = lockPath;
            return true;
        }
        // The holder removed this lock file as it let go: lock the one there now.
        ::close(fd);
    }
}

void TVelkorRunLock::Release()
{
    if (fd_ < 0)
        return;
    const int e = errno;
    ::unlink(lockPath_.c_str());
    ::close(fd_);
    fd_ = -1;
    lockPath_.clear();
    errno = e;
}
