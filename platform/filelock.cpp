#include "filelock.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

constexpr const char* LockSuffix = ".~lock";
constexpr const char* TempSuffix = ".tmp";
// Names stay well below NAME_MAX with our prefix and suffix; a longer name only shares its
// lock with names of the same first 200 bytes.
constexpr size_t MaxBaseInName = 200;
constexpr std::chrono::minutes StaleAge{10};
constexpr std::chrono::hours SweepInterval{1};

struct THeldLock {
    int Fd = -1;
    int Depth = 0;
};

// The locks this thread holds, by lock file: flock conflicts between two descriptors of one
// process too, so a nested lock must reuse the held one instead of waiting for itself.
thread_local std::map<std::string, THeldLock> HeldLocks;

void SplitPath(const std::string& Path, std::string& Folder, std::string& Name)
{
    const size_t slash = Path.find_last_of('/');
    Folder = slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
    Name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    if (Name.size() > MaxBaseInName)
        Name.resize(MaxBaseInName);
}

std::string LockPathOf(const std::string& Path)
{
    std::string folder, name;
    SplitPath(Path, folder, name);
    return folder + "." + name + LockSuffix;
}

bool EndsWith(const std::string& Text, const char* Suffix)
{
    const size_t n = std::strlen(Suffix);
    return Text.size() >= n && Text.compare(Text.size() - n, n, Suffix) == 0;
}

bool AllOf(const std::string& Text, size_t From, size_t To, const char* Allowed)
{
    if (From >= To)
        return false;
    for (size_t i = From; i < To; ++i)
        if (!std::strchr(Allowed, Text[i]))
            return false;
    return true;
}

// The writer's process id when Name is one of our temporary names, else 0.
pid_t TempNameOwner(const std::string& Name)
{
    if (Name.size() < 2 || Name[0] != '.' || !EndsWith(Name, TempSuffix))
        return 0;
    const size_t end = Name.size() - std::strlen(TempSuffix);
    const size_t mark = Name.rfind(".~", end);
    if (mark == std::string::npos || mark == 0)
        return 0;
    const size_t dot = Name.find('.', mark + 2);
    if (dot == std::string::npos || dot > end || end - dot != 9)
        return 0;
    if (!AllOf(Name, mark + 2, dot, "0123456789") || !AllOf(Name, dot + 1, end, "0123456789abcdef"))
        return 0;
    long pid = std::strtol(Name.c_str() + mark + 2, nullptr, 10);
    return pid > 0 && pid <= 0x3FFFFFFF ? static_cast<pid_t>(pid) : 0;
}

// The name of the file a temporary name of ours (see TempNameOwner) was made for.
std::string TempNameTarget(const std::string& Name)
{
    const size_t mark = Name.rfind(".~", Name.size() - std::strlen(TempSuffix));
    return Name.substr(1, mark - 1);
}

// Opens a lock file, made when missing if Create. For writing where this account may: over NFS
// an exclusive flock needs a descriptor open for writing (it becomes a lock of the whole file
// there). Else read-only, which is enough for flock on a local disk and lets an account of the
// group lock a lock file another account made without group write. Keeps the first errno.
int OpenLockFile(const std::string& LockPath, bool Create)
{
    const int flags = O_CLOEXEC | O_NOFOLLOW | (Create ? O_CREAT : 0);
    int fd = ::open(LockPath.c_str(), O_RDWR | flags, 0660);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        const int e = errno;
        fd = ::open(LockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            errno = e;
    }
    return fd;
}

// Whether someone holds the lock of the file Path. A writer holds it for as long as its
// temporary file exists, wherever it runs: on another machine sharing the folder, its
// process id says nothing here. When the lock file cannot be looked at, it counts as held.
bool LockHeld(const std::string& Path)
{
    // A lock this thread holds is not probed: where flock is emulated with locks of the whole
    // process (NFS), closing the probe's descriptor would let go of it.
    const std::string lockPath = LockPathOf(Path);
    if (HeldLocks.count(lockPath))
        return true;
    const int fd = OpenLockFile(lockPath, false);
    if (fd < 0)
        return errno != ENOENT;
    // Shared and never waited for: nobody's lock is disturbed, no lock file removed.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

bool IsLockName(const std::string& Name)
{
    return Name.size() > std::strlen(LockSuffix) + 1 && Name[0] == '.' && EndsWith(Name, LockSuffix);
}

bool ProcessGone(pid_t Pid)
{
    return Pid != getpid() && ::kill(Pid, 0) != 0 && errno == ESRCH;
}

// Removes a lock file nobody holds. Taking its lock first keeps to the rule that only a
// holder removes the name, so a writer that opened it a moment ago starts again safely.
bool RemoveIdleLockFile(const std::string& Path)
{
    if (HeldLocks.count(Path))
        return false; // ours, and not to be probed (see LockHeld)
    const int fd = OpenLockFile(Path, false);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat held {}, named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(Path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        removed = ::unlink(Path.c_str()) == 0;
    ::close(fd);
    return removed;
}

} // namespace

bool TFileLock::Lock(const std::string& Path)
{
    const std::string lockPath = LockPathOf(Path);
    if (Locked()) {
        if (lockPath == lockPath_)
            return true;
        Unlock();
    }
    auto held = HeldLocks.find(lockPath);
    if (held != HeldLocks.end()) {
        ++held->second.Depth;
        lockPath_ = lockPath;
        return true;
    }
    for (;;) {
        const int fd = OpenLockFile(lockPath, true);
        if (fd < 0)
            return false;
        int rc;
        while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            const int e = errno;
            ::close(fd);
            errno = e;
            return false;
        }
        struct stat locked {}, named {};
        if (::fstat(fd, &locked) == 0 && ::lstat(lockPath.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino) {
            HeldLocks[lockPath] = THeldLock{fd, 1};
            lockPath_ = lockPath;
            return true;
        }
        // The last holder removed this lock file while we waited: lock the one there now.
        ::close(fd);
    }
}

void TFileLock::Unlock()
{
    if (!Locked())
        return;
    const int e = errno;
    auto held = HeldLocks.find(lockPath_);
    if (held != HeldLocks.end() && --held->second.Depth == 0) {
        ::unlink(lockPath_.c_str()); // while still holding it: see the header
        ::close(held->second.Fd);
        HeldLocks.erase(held);
    }
    lockPath_.clear();
    errno = e;
}

std::string UniqueTempPath(const std::string& Path)
{
    std::string folder, name;
    SplitPath(Path, folder, name);
    unsigned int random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static std::atomic<unsigned int> counter{0};
        random = static_cast<unsigned int>(std::chrono::steady_clock::now().time_since_epoch().count()) ^ ++counter;
    }
    char tail[48];
    std::snprintf(tail, sizeof tail, ".~%ld.%08x%s", static_cast<long>(getpid()), random, TempSuffix);
    return folder + "." + name + tail;
}

int SweepStaleTempFiles(const std::string& Folder, std::chrono::seconds MaxAge)
{
    const std::string folder = Folder.empty() ? std::string(".") : Folder;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    const time_t now = ::time(nullptr);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const pid_t owner = TempNameOwner(name);
        const bool lockFile = owner == 0 && IsLockName(name);
        if (owner == 0 && !lockFile)
            continue;
        const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || now - st.st_mtime < MaxAge.count())
            continue;
        if (lockFile ? RemoveIdleLockFile(path)
                     : ProcessGone(owner) && !LockHeld(path.substr(0, path.size() - name.size()) + TempNameTarget(name)) &&
                           ::unlink(path.c_str()) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

void SweepStaleTempFilesOnce(const std::string& Folder)
{
    static std::mutex guard;
    static std::unordered_map<std::string, std::chrono::steady_clock::time_point> lastSweep;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(guard);
        auto it = lastSweep.find(Folder);
        if (it != lastSweep.end() && now - it->second < SweepInterval)
            return;
        lastSweep[Folder] = now;
    }
    const int e = errno;
    SweepStaleTempFiles(Folder, StaleAge);
    errno = e;
}
