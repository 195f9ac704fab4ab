// Files that several programs of the suite rewrite (day files, cash-register and filter
// files, INI files, status and index files): an advisory lock held around each
// read-modify-write, and the temporary names under which new contents are written.
//
// The lock is a flock on a hidden lock file beside the data file, ".<name>.~lock", not on the
// data file itself: every save renames a new file over the old one, so a lock taken on the
// data file's inode would stay behind on the replaced file while the next writer locks the
// new one. The holder removes the lock file when it lets go; a waiter that then holds the
// lock of a removed file sees that the name is gone or names another file, and starts
// again. So only the lock the name currently refers to counts, and no lock files pile up.
//
// Readers take no lock: a shared file is only ever replaced whole (see WriteFileAtomic).
// Locks are held only around file work, never while a user or an outside program is waited
// for, and several locks are always taken in one fixed order by the code that takes them.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class TFileLock {
public:
    TFileLock() = default;
    // Waits for the lock of Path (see Lock).
    explicit TFileLock(const std::string& Path) { Lock(Path); }
    ~TFileLock() { Unlock(); }
    // A lock belongs to the thread that took it.
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    // Waits until this process holds the lock of the file Path (a Linux path), first letting
    // go of a lock held for another file. Within one thread the same file's lock nests: an
    // inner lock is granted at once and the file stays locked until the outermost one ends.
    // When Path is a link that a save follows (WriteTarget), the lock is that of its target.
    // False (errno set, Error() naming the lock file) when the lock cannot be taken; the
    // caller must not write the file then. Either the folder refuses a lock file (missing,
    // not writable: a write there fails on its own, and says so better), or the lock is
    // Refused: what stands under the lock file's name is not a lock file this account can
    // open and lock (see OpenLockFile), although the file itself might be writable.
    bool Lock(const std::string& Path);
    // Lets go; keeps errno, so that a write's error survives the unlocking after it.
    void Unlock();
    bool Locked() const { return !lockPath_.empty(); }
    // Whether the last Lock failed at a lock file that is there (see Lock): a caller that
    // reads before it writes stops at once then, with Error().
    bool Refused() const { return refused_; }
    // Why the last Lock failed, naming the lock file; empty after a lock was granted.
    const std::string& Error() const { return error_; }

private:
    std::string lockPath_;
    std::string error_;
    bool refused_ = false;
};

// Opens the lock file LockPath, made when missing if Create. Never follows a link and never
// blocks (a FIFO planted there would hang the open); anything but a regular file is refused
// (errno ELOOP for a link, EINVAL otherwise). Only a lock file made by this call is given its
// mode: 0660 whatever the umask, with the suite's group when one is configured (else the
// folder's), so that every account of the suite can lock it. Opened for writing where this
// account may, else read-only (enough for flock on a local disk). -1 with errno set on failure;
// FolderRefused, when given, tells a lock file that could not be made (nothing there) from
// one that is there and refused.
int OpenLockFile(const std::string& LockPath, bool Create, bool* FolderRefused = nullptr);
// "Cannot lock ...": why the lock file LockPath could not be used, for an error shown to the user.
std::string LockFileErrorText(const std::string& LockPath, int Err);
// When the last lock this thread asked for was refused with Err, the text of that refusal
// (naming the lock file) in Text, and true. NoteLockRefusal records a refusal of a save made
// before its lock (a link not followed); a granted lock clears it.
bool LastLockRefusal(int Err, std::string& Text);
void NoteLockRefusal(int Err, const std::string& Text);

// Where a save of Path goes: Path itself, or when Path is a symbolic link (or a chain of
// them), the file it leads to, so that the link stays and its target gets the new contents.
// A link is followed only when this account, root or the owner of the file it leads to made
// it: a link another account planted must not turn a save against a file that account could
// not write. False (errno ELOOP) for a link that is not followed; a link of another account
// is then the refusal that WriteErrorText names.
bool WriteTarget(const std::string& Path, std::string& Target);

// A name in Path's folder for a new content of Path that no other writer uses:
// ".<name>.~<process id>.<8 hex digits>.tmp".
std::string UniqueTempPath(const std::string& Path);

// Temporary files made now and renamed over their files later, outside those files' locks
// (TAtomicFileBatch): all take one tag, and while the guard lives it holds in each of their
// folders the lock of that tag, which every sweep, on any machine sharing the folder,
// respects. A guard belongs to the thread that made it.
class TStagingGuard {
public:
    TStagingGuard();
    ~TStagingGuard();
    TStagingGuard(const TStagingGuard&) = delete;
    TStagingGuard& operator=(const TStagingGuard&) = delete;
    // The temporary name for Path under this guard, ".<name>.~<tag>.tmp" (the same name each
    // time for one Path); takes the guard's lock in Path's folder first. Empty (errno set,
    // Error() saying why) when that lock cannot be taken.
    std::string TempPath(const std::string& Path);
    const std::string& Error() const { return error_; }
    // Lets go of the guard's locks once none of its temporary files is left.
    void Release();

private:
    std::string tag_; // "<process id>.<8 hex digits>"
    std::vector<std::unique_ptr<TFileLock>> locks_;
    std::vector<std::string> folders_;
    std::string error_;
};

// Writers that died in the middle of a save leave their temporary file behind, and now and
// then a lock file. Removes from Folder those of our own naming that are older than MaxAge
// and whose writer is gone: a temporary file whose process no longer runs here, whose file's
// lock nobody else holds (a lock this thread holds means this thread is that file's only
// writer now) and whose staging guard nobody holds; a lock file nobody holds. Any other file
// is left alone. Returns the number of files removed.
int SweepStaleTempFiles(const std::string& Folder, std::chrono::seconds MaxAge);

// SweepStaleTempFiles with a few minutes' age, at most once an hour per folder and process:
// called before a write into the folder, so that leftovers never pile up.
void SweepStaleTempFilesOnce(const std::string& Folder);
