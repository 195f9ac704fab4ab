#include "filelock.h"

#include "accessrights.h"
#include "savetarget.h"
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
#include <sys/sysmacros.h>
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
    int Folder = -1; // the lock file's folder, to remove it from when letting go
    std::string Name;
    int Depth = 0;
};

// The locks this thread holds, by folder (FolderKey) and lock file name: flock conflicts
// between two descriptors of one process too, so a nested lock must reuse the held one
// instead of waiting for itself.
thread_local std::map<std::string, THeldLock> HeldLocks;

// The walks of the locks this thread took by path, by that path (see HeldSaveTarget).
struct THeldPath {
    TSaveTarget Target;
    int Depth = 0;
};
thread_local std::map<std::string, THeldPath> HeldPaths;

std::string BaseInName(const std::string& Name)
{
    return Name.size() > MaxBaseInName ? Name.substr(0, MaxBaseInName) : Name;
}

std::string LockNameOf(const std::string& Name)
{
    return "." + BaseInName(Name) + LockSuffix;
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
std::string GuardName(const std::string& Tag)
{
    return "~" + Tag;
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

// Says what stands under Name in Folder when it is no regular file: the errno to fail with
// (ELOOP, ErrnoNotAFile) and what it is noted; else Err.
int NotALockFile(int Folder, const std::string& Name, int Err)
{
    struct stat st {};
    if (::fstatat(Folder, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        return NoteNotAFile(st.st_mode);
    return Err;
}

// Opens an existing lock file without following a link or blocking: for writing where this
// account may, else read-only. Keeps the first errno.
int OpenExisting(int Folder, const std::string& Name)
{
    constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = ::openat(Folder, Name.c_str(), O_RDWR | flags);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
        const int e = errno;
        fd = ::openat(Folder, Name.c_str(), O_RDONLY | flags);
        if (fd < 0)
            errno = e;
    }
    return fd;
}

// The entry of a lock file in HeldLocks.
std::string HeldKey(const std::string& FolderKey, const std::string& LockName)
{
    return FolderKey + LockName;
}

// Whether another thread or process holds the lock file LockName of Folder. A writer holds it
// for as long as its temporary file exists, wherever it runs: on another machine sharing the
// folder, its process id says nothing here. When the lock file cannot be looked at, it counts
// as held. A lock this thread holds is not probed (where flock is emulated with locks of the
// whole process, NFS, closing the probe's descriptor would let go of it); it counts as not
// held by anyone else, as this thread is then the file's only writer.
bool HeldByOthers(int Folder, const std::string& FolderKey, const std::string& LockName)
{
    if (HeldLocks.count(HeldKey(FolderKey, LockName)))
        return false;
    const int fd = OpenLockFileAt(Folder, LockName, false);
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
bool RemoveIdleLockFile(int Folder, const std::string& FolderKey, const std::string& Name)
{
    if (HeldLocks.count(HeldKey(FolderKey, Name)))
        return false; // ours, and not to be probed (see HeldByOthers)
    const int fd = OpenLockFileAt(Folder, Name, false);
    if (fd < 0)
        return false;
    bool removed = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && NamesOpenFile(Folder, Name, fd))
        removed = ::unlinkat(Folder, Name.c_str(), 0) == 0;
    ::close(fd);
    return removed;
}

// Gives a lock file just made its mode: 0660 for the suite's group, whatever the umask.
void OpenToGroup(int Fd, int Folder)
{
    struct stat folder {};
    GiveCreatedFileGroup(Fd, ::fstat(Folder, &folder) == 0 ? folder.st_gid : static_cast<gid_t>(-1));
    (void)::fchmod(Fd, 0660);
}

// Makes the lock file Name in Folder when nothing is there: whole under a name of its own,
// then linked under its name, so that no other account ever opens it before it has its mode.
// The descriptor, or -1 with errno EEXIST when something is there, another errno when the
// folder refuses it.
int MakeLockFile(int Folder, const std::string& Name)
{
    const std::string made = UniqueTempName(Name);
    const int fd =
        ::openat(Folder, made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0660);
    if (fd < 0)
        return -1;
    OpenToGroup(fd, Folder);
    int rc = ::linkat(Folder, made.c_str(), Folder, Name.c_str(), 0);
    if (rc != 0 && errno != EEXIST)
        rc = ::renameat2(Folder, made.c_str(), Folder, Name.c_str(), RENAME_NOREPLACE);
    const int e = errno;
    ::unlinkat(Folder, made.c_str(), 0);
    if (rc == 0)
        return fd;
    ::close(fd);
    if (e == EEXIST)
        return errno = EEXIST, -1;
    // A file system with neither hard links nor exclusive renames: made under its name.
    const int direct = ::openat(Folder, Name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0660);
    if (direct >= 0)
        OpenToGroup(direct, Folder);
    return direct;
}

} // namespace

int OpenLockFileAt(int Folder, const std::string& Name, bool Create, bool* FolderRefused)
{
    if (FolderRefused)
        *FolderRefused = false;
    for (int attempt = 0;; ++attempt) {
        if (Create) {
            const int fd = MakeLockFile(Folder, Name);
            if (fd >= 0)
                return fd;
            if (errno != EEXIST) {
                if (FolderRefused)
                    *FolderRefused = true;
                return -1;
            }
        }
        const int fd = OpenExisting(Folder, Name);
        if (fd < 0) {
            // Removed by its holder between the two opens: make it afresh.
            if (Create && errno == ENOENT && attempt < 100)
                continue;
            // What stands there, when it is no lock file, rather than what the open said of it
            // (a socket reads "not connected", a folder "access denied").
            errno = NotALockFile(Folder, Name, errno);
            return -1;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const int e = S_ISREG(st.st_mode) ? errno : NoteNotAFile(st.st_mode);
            ::close(fd);
            errno = e;
            return -1;
        }
        return fd;
    }
}

int OpenLockFile(const std::string& LockPath, bool Create, bool* FolderRefused)
{
    if (FolderRefused)
        *FolderRefused = false;
    const std::size_t slash = LockPath.find_last_of('/');
    TSaveTarget folder;
    if (!folder.ResolveFolder(slash == std::string::npos ? std::string(".") : LockPath.substr(0, slash + 1))) {
        if (FolderRefused)
            *FolderRefused = errno != ELOOP;
        return -1;
    }
    return OpenLockFileAt(folder.Folder(), slash == std::string::npos ? LockPath : LockPath.substr(slash + 1), Create,
                          FolderRefused);
}

std::string LockFilePathOf(const TSaveTarget& Target)
{
    return Target.FolderText() + LockNameOf(Target.Name());
}

std::string LockFileErrorText(const std::string& LockPath, int Err)
{
    std::string why;
    if (Err == ELOOP)
        why = "it is a symbolic link, not a lock file";
    else if (Err == ErrnoNotAFile)
        why = "it is " + NotedNotAFileKind() + ", not a lock file";
    else
        why = ErrnoText(Err);
    return "Cannot lock \"" + LockPath + "\": " + why;
}

bool TFileLock::Lock(const std::string& Path)
{
    if (Locked()) {
        if (path_ == Path)
            return true;
        Unlock();
    }
    // Within one thread the path's lock nests, and so does its walk: one walk for all.
    auto held = HeldPaths.find(Path);
    TSaveTarget target;
    if (held != HeldPaths.end() || target.Resolve(Path)) {
        if (!Lock(held != HeldPaths.end() ? held->second.Target : target))
            return false;
        if (held == HeldPaths.end())
            held = HeldPaths.emplace(Path, THeldPath{std::move(target), 0}).first;
        ++held->second.Depth;
        path_ = Path;
        return true;
    }
    const int e = errno;
    // A link not followed is refused: nothing behind it may be read for a write either. No
    // regular file under the name (a FIFO, a folder) is the file's own fault, which a read
    // names as well as a write; a folder missing or out of reach fails the write on its own,
    // and the caller names the file with the system's reason. A name that changed while it
    // was walked is refused too, naming it.
    refused_ = e == ELOOP || e == ErrnoChanged;
    std::string refusal;
    const bool noted = (refused_ || e == ErrnoNotAFile) && LastLockRefusal(e, refusal);
    error_ = noted ? refusal : "Cannot write \"" + Path + "\": " + ErrnoText(e);
    if (!noted)
        NoteLockRefusal(0, {});
    errno = e;
    return false;
}

THeldWalk::THeldWalk(const std::string& Path, TSaveTarget&& Target) : path_(Path)
{
    auto held = HeldPaths.find(Path);
    if (held == HeldPaths.end())
        held = HeldPaths.emplace(Path, THeldPath{std::move(Target), 0}).first;
    ++held->second.Depth;
}

THeldWalk::~THeldWalk()
{
    auto held = HeldPaths.find(path_);
    if (held != HeldPaths.end() && --held->second.Depth == 0)
        HeldPaths.erase(held);
}

TSaveTarget* HeldSaveTarget(const std::string& Path)
{
    auto held = HeldPaths.find(Path);
    return held == HeldPaths.end() ? nullptr : &held->second.Target;
}

TSaveTarget* SaveTargetOf(const std::string& Path, TSaveTarget& Own)
{
    if (TSaveTarget* held = HeldSaveTarget(Path))
        return held;
    return Own.Resolve(Path) ? &Own : nullptr;
}

TSaveTarget* ReadTargetOf(const std::string& Path, TSaveTarget& Own)
{
    if (TSaveTarget* held = HeldSaveTarget(Path))
        return held;
    return Own.ResolveForReading(Path) ? &Own : nullptr;
}

bool TFileLock::Lock(const TSaveTarget& Target)
{
    const std::string lockName = LockNameOf(Target.Name());
    const std::string key = HeldKey(Target.FolderKey(), lockName);
    if (Locked()) {
        if (key == key_)
            return true;
        Unlock();
    }
    error_.clear();
    refused_ = false;
    auto held = HeldLocks.find(key);
    if (held != HeldLocks.end()) {
        ++held->second.Depth;
        key_ = key;
        NoteLockRefusal(0, {});
        return true;
    }
    const std::string shown = Target.FolderText() + lockName;
    for (;;) {
        bool folderRefused = false;
        const int fd = OpenLockFileAt(Target.Folder(), lockName, true, &folderRefused);
        int rc = fd < 0 ? -1 : 0;
        while (rc == 0 && (rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR)
            rc = 0;
        if (rc != 0) {
            // Never written without it: two writers would mix their reading and writing.
            const int e = errno;
            if (fd >= 0)
                ::close(fd);
            error_ = LockFileErrorText(shown, e);
            refused_ = !folderRefused;
            // A folder that refuses the lock file is named too: the bare reason would not say where.
            NoteLockRefusal(e, error_);
            errno = e;
            return false;
        }
        if (NamesOpenFile(Target.Folder(), lockName, fd)) {
            const int folder = ::fcntl(Target.Folder(), F_DUPFD_CLOEXEC, 0);
            if (folder < 0) {
                const int e = errno;
                ::close(fd);
                error_ = LockFileErrorText(shown, e);
                NoteLockRefusal(e, error_);
                errno = e;
                return false;
            }
            HeldLocks[key] = THeldLock{fd, folder, lockName, 1};
            key_ = key;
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
    auto held = HeldLocks.find(key_);
    if (held != HeldLocks.end() && --held->second.Depth == 0) {
        ::unlinkat(held->second.Folder, held->second.Name.c_str(), 0); // while still holding it: see the header
        ::close(held->second.Fd);
        ::close(held->second.Folder);
        HeldLocks.erase(held);
    }
    key_.clear();
    if (!path_.empty()) {
        auto walked = HeldPaths.find(path_);
        if (walked != HeldPaths.end() && --walked->second.Depth == 0)
            HeldPaths.erase(walked);
        path_.clear();
    }
    errno = e;
}

std::string UniqueTempName(const std::string& Name)
{
    return "." + BaseInName(Name) + ".~" + std::to_string(getpid()) + "." + RandomHex() + TempSuffix;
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

std::string TStagingGuard::TempName(const TSaveTarget& Target)
{
    const std::string folderKey = Target.FolderKey();
    if (std::find(folders_.begin(), folders_.end(), folderKey) == folders_.end()) {
        // The guard's pseudo file in the same folder, held as any file's lock.
        TSaveTarget guard;
        auto lock = std::make_unique<TFileLock>();
        if (!Target.Sibling(GuardName(tag_), guard) || !lock->Lock(guard)) {
            const int e = errno;
            error_ = lock->Error().empty() ? LockFileErrorText(Target.FolderText() + GuardName(tag_), e) : lock->Error();
            errno = e;
            return {};
        }
        locks_.push_back(std::move(lock));
        folders_.push_back(folderKey);
    }
    return "." + BaseInName(Target.Name()) + ".~" + tag_ + TempSuffix;
}

int SweepStaleTempFilesAt(const TSaveTarget& Folder, std::chrono::seconds MaxAge, const std::string& ForName)
{
    const int listed = ::openat(Folder.Folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!dir) {
        if (listed >= 0)
            ::close(listed);
        return 0;
    }
    const int folder = Folder.Folder();
    const std::string folderKey = Folder.FolderKey();
    const time_t now = ::time(nullptr);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const pid_t owner = TempNameOwner(name);
        const bool lockFile = owner == 0 && IsLockName(name);
        if ((owner == 0 && !lockFile) || (!ForName.empty() && owner == 0))
            continue;
        if (!ForName.empty()) {
            std::string tag;
            if (TempNameTarget(name, tag) != BaseInName(ForName))
                continue;
        }
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            now - st.st_mtime < MaxAge.count())
            continue;
        if (lockFile) {
            removed += RemoveIdleLockFile(folder, folderKey, name);
            continue;
        }
        std::string tag;
        const std::string target = TempNameTarget(name, tag);
        if (ProcessGone(owner) && !HeldByOthers(folder, folderKey, LockNameOf(target)) &&
            !HeldByOthers(folder, folderKey, LockNameOf(GuardName(tag))) && ::unlinkat(folder, name.c_str(), 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

int SweepStaleTempFiles(const std::string& Folder, std::chrono::seconds MaxAge)
{
    TSaveTarget folder;
    if (!folder.ResolveFolder(Folder.empty() ? std::string(".") : Folder))
        return 0;
    return SweepStaleTempFilesAt(folder, MaxAge);
}

void SweepStaleTempFilesOnce(const TSaveTarget& Target)
{
    static std::mutex guard;
    static std::unordered_map<std::string, std::chrono::steady_clock::time_point> lastSweep;
    const auto now = std::chrono::steady_clock::now();
    // By the folder as named and as found: an inode number alone comes back for a new folder.
    const std::string key = Target.FolderText() + "|" + Target.FolderKey();
    {
        std::lock_guard<std::mutex> lock(guard);
        auto it = lastSweep.find(key);
        if (it != lastSweep.end() && now - it->second < SweepInterval)
            return;
        lastSweep[key] = now;
    }
    const int e = errno;
    SweepStaleTempFilesAt(Target, StaleAge);
    errno = e;
}

namespace {

// "process 1234 (velkor) of account 1001": the program's name and (effective) account as
// /proc shows them, where it does. Read from its status, which shows them whatever the
// process may be asked otherwise.
std::string ProcessText(long Pid)
{
    std::string text = "process " + std::to_string(Pid);
    std::FILE* f = std::fopen(("/proc/" + std::to_string(Pid) + "/status").c_str(), "re");
    if (!f)
        return text;
    std::string name, account;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        char value[64] = {};
        unsigned long real = 0, effective = 0;
        if (name.empty() && std::sscanf(line, "Name: %63[^\n]", value) == 1)
            name = value;
        else if (account.empty() && std::sscanf(line, "Uid: %lu %lu", &real, &effective) == 2)
            account = std::to_string(effective);
    }
    std::fclose(f);
    if (!name.empty())
        text += " (" + name + ")";
    if (!account.empty())
        text += " of account " + account;
    return text;
}

} // namespace

std::string FlockHolderText(const struct stat& St, bool* Held)
{
    if (Held)
        *Held = false;
    std::FILE* f = std::fopen("/proc/locks", "re");
    if (!f)
        return {};
    std::vector<long> pids;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        char kind[16] = {};
        long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:123456 0 EOF"; a waiter's line has "->" after
        // the number and does not match.
        if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &major, &minor, &inode) != 5 ||
            std::string(kind) != "FLOCK" || major != ::major(St.st_dev) || minor != ::minor(St.st_dev) ||
            inode != St.st_ino)
            continue;
        if (Held)
            *Held = true;
        if (pid > 0 && std::find(pids.begin(), pids.end(), pid) == pids.end())
            pids.push_back(pid);
    }
    std::fclose(f);
    std::string text;
    for (long pid : pids)
        text += (text.empty() ? "" : ", ") + ProcessText(pid);
    return text;
}
