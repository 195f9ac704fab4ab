#include "filelock.h"

#include "accessrights.h"
#include "syserror.h"

#include <algorithm>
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
#include <vector>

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

// The name of the file a temporary name of ours (see TempNameOwner) was made for, and its tag
// ("<process id>.<hex>").
std::string TempNameTarget(const std::string& Name, std::string& Tag)
{
    const size_t end = Name.size() - std::strlen(TempSuffix);
    const size_t mark = Name.rfind(".~", end);
    Tag = Name.substr(mark + 2, end - mark - 2);
    return Name.substr(1, mark - 1);
}

// The pseudo file whose lock guards the temporary files of a staging tag in a folder.
std::string GuardPath(const std::string& Folder, const std::string& Tag)
{
    return Folder + "~" + Tag;
}

std::string RandomHex()
{
    unsigned int random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static std::atomic<unsigned int> counter{0};
        random = static_cast<unsigned int>(std::chrono::steady_clock::now().time_since_epoch().count()) ^ ++counter;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", random);
    return hex;
}

// The last lock refusal of this thread (see LastLockRefusal).
thread_local int RefusedErr = 0;
thread_local std::string RefusedText;

// Opens an existing lock file without following a link or blocking: for writing where this
// account may, else read-only. Keeps the first errno.
int OpenExisting(const std::string& LockPath)
{
    constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = ::open(LockPath.c_str(), O_RDWR | flags);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
        const int e = errno;
        fd = ::open(LockPath.c_str(), O_RDONLY | flags);
        if (fd < 0)
            errno = e;
    }
    return fd;
}

// Whether another thread or process holds the lock of the file Path. A writer holds it for as
// long as its temporary file exists, wherever it runs: on another machine sharing the folder,
// its process id says nothing here. When the lock file cannot be looked at, it counts as held.
// A lock this thread holds is not probed (where flock is emulated with locks of the whole
// process, NFS, closing the probe's descriptor would let go of it); it counts as not held by
// anyone else, as this thread is then the file's only writer.
bool HeldByOthers(const std::string& LockPath)
{
    if (HeldLocks.count(LockPath))
        return false;
    const int fd = OpenLockFile(LockPath, false);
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
        return false; // ours, and not to be probed (see HeldByOthers)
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

namespace {

// Gives a lock file just made its mode: 0660 for the suite's group, whatever the umask.
void OpenToGroup(int Fd)
{
    gid_t gid;
    if (ConfiguredSuiteGroupId(gid))
        (void)::fchown(Fd, static_cast<uid_t>(-1), gid);
    (void)::fchmod(Fd, 0660);
}

// Makes the lock file LockPath when nothing is there: whole under a name of its own, then
// linked under its name, so that no other account ever opens it before it has its mode.
// The descriptor, or -1 with errno EEXIST when something is there, another errno when the
// folder refuses it.
int MakeLockFile(const std::string& LockPath)
{
    const std::string made = UniqueTempPath(LockPath);
    const int fd = ::open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0660);
    if (fd < 0)
        return -1;
    OpenToGroup(fd);
    int rc = ::link(made.c_str(), LockPath.c_str());
    if (rc != 0 && errno != EEXIST)
        rc = ::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, LockPath.c_str(), RENAME_NOREPLACE);
    const int e = errno;
    ::unlink(made.c_str());
    if (rc == 0)
        return fd;
    ::close(fd);
    if (e == EEXIST)
        return errno = EEXIST, -1;
    // A file system with neither hard links nor exclusive renames: made under its name.
    const int direct =
        ::open(LockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0660);
    if (direct >= 0)
        OpenToGroup(direct);
    return direct;
}

} // namespace

int OpenLockFile(const std::string& LockPath, bool Create, bool* FolderRefused)
{
    if (FolderRefused)
        *FolderRefused = false;
    for (int attempt = 0;; ++attempt) {
        if (Create) {
            const int fd = MakeLockFile(LockPath);
            if (fd >= 0)
                return fd;
            if (errno != EEXIST) {
                if (FolderRefused)
                    *FolderRefused = true;
                return -1;
            }
        }
        const int fd = OpenExisting(LockPath);
        if (fd < 0) {
            // Removed by its holder between the two opens: make it afresh.
            if (Create && errno == ENOENT && attempt < 100)
                continue;
            // A folder in its place is no lock file either, not a matter of rights.
            if (errno == EISDIR)
                errno = EINVAL;
            return -1;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const int e = S_ISREG(st.st_mode) ? errno : EINVAL;
            ::close(fd);
            errno = e;
            return -1;
        }
        return fd;
    }
}

std::string LockFileErrorText(const std::string& LockPath, int Err)
{
    std::string why;
    if (Err == ELOOP)
        why = "it is a symbolic link, not a lock file";
    else if (Err == EINVAL)
        why = "it is not a regular file, not a lock file";
    else
        why = ErrnoText(Err);
    return "Cannot lock \"" + LockPath + "\": " + why;
}

void NoteLockRefusal(int Err, const std::string& Text)
{
    RefusedErr = Err;
    RefusedText = Text;
}

bool LastLockRefusal(int Err, std::string& Text)
{
    if (RefusedText.empty() || RefusedErr != Err)
        return false;
    Text = RefusedText;
    return true;
}

bool WriteTarget(const std::string& Path, std::string& Target)
{
    std::string path = Path;
    std::vector<uid_t> linkOwners;
    bool exists = false;
    uid_t owner = 0;
    for (;;) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            break; // missing (or out of reach): the save itself says what is wrong
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            owner = st.st_uid;
            break;
        }
        if (linkOwners.size() >= 40) {
            errno = ELOOP;
            return false;
        }
        linkOwners.push_back(st.st_uid);
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n <= 0 || static_cast<size_t>(n) >= buf.size()) {
            errno = n < 0 ? errno : ELOOP;
            return false;
        }
        std::string dest(buf.data(), static_cast<size_t>(n));
        if (dest[0] != '/') {
            const size_t slash = path.find_last_of('/');
            if (slash != std::string::npos)
                dest = path.substr(0, slash + 1) + dest;
        }
        path = dest;
    }
    const uid_t me = ::geteuid();
    for (uid_t made : linkOwners)
        if (made != me && made != 0 && !(exists && made == owner)) {
            NoteLockRefusal(ELOOP, "\"" + Path + "\" is a symbolic link of another account: not written through");
            errno = ELOOP;
            return false;
        }
    Target = path;
    return true;
}

bool TFileLock::Lock(const std::string& Path)
{
    std::string target;
    const std::string lockPath = LockPathOf(WriteTarget(Path, target) ? target : Path);
    if (Locked()) {
        if (lockPath == lockPath_)
            return true;
        Unlock();
    }
    error_.clear();
    refused_ = false;
    auto held = HeldLocks.find(lockPath);
    if (held != HeldLocks.end()) {
        ++held->second.Depth;
        lockPath_ = lockPath;
        NoteLockRefusal(0, {});
        return true;
    }
    for (;;) {
        bool folderRefused = false;
        const int fd = OpenLockFile(lockPath, true, &folderRefused);
        int rc = fd < 0 ? -1 : 0;
        while (rc == 0 && (rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR)
            rc = 0;
        if (rc != 0) {
            // Never written without it: two writers would mix their reading and writing.
            const int e = errno;
            if (fd >= 0)
                ::close(fd);
            error_ = LockFileErrorText(lockPath, e);
            refused_ = !folderRefused;
            NoteLockRefusal(refused_ ? e : 0, refused_ ? error_ : std::string());
            errno = e;
            return false;
        }
        struct stat locked {}, named {};
        if (::fstat(fd, &locked) == 0 && ::lstat(lockPath.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino) {
            HeldLocks[lockPath] = THeldLock{fd, 1};
            lockPath_ = lockPath;
            NoteLockRefusal(0, {});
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
    return folder + "." + name + ".~" + std::to_string(getpid()) + "." + RandomHex() + TempSuffix;
}

TStagingGuard::TStagingGuard() : tag_(std::to_string(getpid()) + "." + RandomHex()) {}

TStagingGuard::~TStagingGuard()
{
    Release();
}

void TStagingGuard::Release()
{
    // Let go in the reverse order of taking.
    while (!locks_.empty())
        locks_.pop_back();
    folders_.clear();
}

std::string TStagingGuard::TempPath(const std::string& Path)
{
    std::string folder, name;
    SplitPath(Path, folder, name);
    if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) {
        auto lock = std::make_unique<TFileLock>();
        if (!lock->Lock(GuardPath(folder, tag_))) {
            const int e = errno;
            error_ = lock->Error();
            errno = e;
            return {};
        }
        locks_.push_back(std::move(lock));
        folders_.push_back(folder);
    }
    return folder + "." + name + ".~" + tag_ + TempSuffix;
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
        if (lockFile) {
            removed += RemoveIdleLockFile(path);
            continue;
        }
        const std::string prefix = path.substr(0, path.size() - name.size());
        std::string tag;
        const std::string target = TempNameTarget(name, tag);
        if (ProcessGone(owner) && !HeldByOthers(LockPathOf(prefix + target)) &&
            !HeldByOthers(LockPathOf(GuardPath(prefix, tag))) && ::unlink(path.c_str()) == 0)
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
