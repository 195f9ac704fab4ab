#include "velkorrunlock.h"

#include "filelock.h"
#include "syserror.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds PollInterval{100};

// Why the walk to the lock file's folder failed with Err: the refusal the walk noted (the
// link or the name that stopped it) where there is one, else the system's reason.
std::string RefusalText(const std::string& LockPath, int Err)
{
    std::string refusal;
    if (LastLockRefusal(Err, refusal))
        return "Cannot lock \"" + LockPath + "\": " + refusal;
    return LockFileErrorText(LockPath, Err);
}

} // namespace

std::string TVelkorRunLock::LockPathOf(const std::string& Path)
{
    const std::size_t slash = Path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    return folder + "." + name + ".~run";
}

bool TVelkorRunLock::Acquire(const std::string& Path, std::chrono::milliseconds Wait,
                             const std::function<void()>& OnBusy, const TVelkorPause& Pause)
{
    Release();
    error_.clear();
    const std::string lockPath = LockPathOf(Path);
    // Without a folder in the path (npos + 1 is 0): the current folder.
    const std::size_t slash = lockPath.find_last_of('/');
    const std::string folderPath = lockPath.substr(0, slash + 1);
    const std::string name = lockPath.substr(slash + 1);
    const auto deadline = std::chrono::steady_clock::now() + Wait;
    bool told = false;
    // A name swapped while it was walked (another account turning the folder into a link and
    // back) is walked once more; what fails twice is refused with its reason, as a held lock
    // is. Only a folder that is not there lets the run go on unlocked: there is nothing to
    // take turns on, and the remainders cannot be written there either (their save says so).
    for (int walk = 0;; ++walk) {
        const bool lastWalk = walk >= 1;
        // The folder is walked once and held: the lock file is made, checked and removed in
        // it, whatever a link on the way to it is turned to meanwhile.
        TSaveTarget folder;
        if (!folder.ResolveFolder(folderPath)) {
            const int e = errno;
            if (e == ENOENT && lastWalk)
                return true;
            if (!lastWalk)
                continue;
            error_ = RefusalText(lockPath, e);
            return false;
        }
        for (;;) {
            bool folderRefused = false;
            const int fd = OpenLockFileAt(folder.Folder(), name, true, &folderRefused);
            if (fd < 0) {
                const int e = errno;
                // The folder held was removed since the walk: walked again, it is found
                // missing or where it stands now.
                if (folderRefused && e == ENOENT && !lastWalk)
                    break;
                if (folderRefused && e == ENOENT)
                    return true;
                error_ = LockFileErrorText(lockPath, e);
                return false;
            }
            // Polled, not waited for in the kernel: the wait must end.
            int rc;
            while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
                   std::chrono::steady_clock::now() < deadline) {
                if (!told && OnBusy)
                    OnBusy();
                told = true;
                if (Pause)
                    Pause(PollInterval);
                else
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
            if (NamesOpenFile(folder.Folder(), name, fd)) {
                fd_ = fd;
                folder_ = std::move(folder);
                name_ = name;
                return true;
            }
            // The holder removed this lock file as it let go: lock the one there now.
            ::close(fd);
        }
    }
}

void TVelkorRunLock::Release()
{
    if (fd_ < 0)
        return;
    const int e = errno;
    // Removed while still held, and only when the name still stands for the file locked: a
    // file put in its place is another's.
    if (NamesOpenFile(folder_.Folder(), name_, fd_))
        ::unlinkat(folder_.Folder(), name_.c_str(), 0);
    ::close(fd_);
    fd_ = -1;
    folder_.Close();
    name_.clear();
    errno = e;
}
