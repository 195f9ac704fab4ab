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
#include <string>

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
    // False (errno set) when no lock file can be made there, for example in a folder this
    // account cannot write: the caller goes on unlocked, and its write fails on its own.
    bool Lock(const std::string& Path);
    // Lets go; keeps errno, so that a write's error survives the unlocking after it.
    void Unlock();
    bool Locked() const { return !lockPath_.empty(); }

private:
    std::string lockPath_;
};

// A name in Path's folder for a new content of Path that no other writer uses:
// ".<name>.~<process id>.<8 hex digits>.tmp".
std::string UniqueTempPath(const std::string& Path);

// Writers that died in the middle of a save leave their temporary file behind, and now and
// then a lock file. Removes from Folder those of our own naming that are older than MaxAge
// and whose writer is gone (a temporary file's process no longer runs here and nobody holds
// the lock of the file it was made for; nobody holds the lock of a lock file). Any other file
// is left alone. Returns the number of files removed.
int SweepStaleTempFiles(const std::string& Folder, std::chrono::seconds MaxAge);

// SweepStaleTempFiles with a few minutes' age, at most once an hour per folder and process:
// called before a write into the folder, so that leftovers never pile up.
void SweepStaleTempFilesOnce(const std::string& Folder);
