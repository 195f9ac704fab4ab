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
// Every step of a save works in the folder its walk ended at (TSaveTarget), never by a path
// resolved again: the lock file, the temporary file, the owner and mode, the rename, the sweep.
//
// A lock taken by a file's path keeps the walk it made (HeldSaveTarget): while it is held, a
// read, save, copy or append of that path in the same thread works on what that walk found,
// so that a read-modify-write reads the very file its save then replaces.
//
// Readers take no lock: a shared file is only ever replaced whole (see WriteFileAtomic).
// Locks are held only around file work, never while a user or an outside program is waited
// for, and several locks are always taken in one fixed order by the code that takes them.
#pragma once

#include "savetarget.h"
#include "syserror.h"

#include <chrono>
#include <memory>
#include <string>
#include <sys/stat.h>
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
    // The file is found as a save finds it (TSaveTarget): through a link, the lock is that of
    // its target. False (errno set, Error() naming the lock file or the file) when the lock
    // cannot be taken; the caller must not write the file then. Either the folder refuses a
    // lock file (missing, not writable: a write there fails on its own), or the lock is
    // Refused: what stands under the lock file's name is not a lock file this account can
    // open and lock (see OpenLockFile), or the file's name is a link a save does not follow.
    // Something other than a regular file in the file's place fails the lock unrefused: a
    // read of it says what it is, and so does the write (WriteErrorText).
    bool Lock(const std::string& Path);
    // The same for a file whose place a save has already decided.
    bool Lock(const TSaveTarget& Target);
    // Lets go; keeps errno, so that a write's error survives the unlocking after it.
    void Unlock();
    bool Locked() const { return !key_.empty(); }
    // Whether the last Lock failed at something that is there (see Lock): a caller that
    // reads before it writes stops at once then, with Error().
    bool Refused() const { return refused_; }
    // Why the last Lock failed, naming the lock file; empty after a lock was granted.
    const std::string& Error() const { return error_; }

private:
    std::string key_; // the held lock's entry (see HeldLocks)
    std::string path_; // the path it was taken by, if any (see HeldSaveTarget)
    std::string error_;
    bool refused_ = false;
};

// Makes Target, a place the caller already holds (a file of a folder it keeps open), the walk
// of Path for this thread while it lives (see HeldSaveTarget): every read, lock and save of
// Path meanwhile works there, never walking Path again, so that a folder moved away or
// renamed since is still the one worked in. A walk of Path already held stays the one.
class THeldWalk {
public:
    THeldWalk(const std::string& Path, TSaveTarget&& Target);
    ~THeldWalk();
    THeldWalk(const THeldWalk&) = delete;
    THeldWalk& operator=(const THeldWalk&) = delete;

private:
    std::string path_;
};

// While this thread holds a lock taken by the path Path (TFileLock::Lock with that very text),
// the walk that lock made, for every file operation of that path to work on: nullptr when no
// such lock is held. Valid until that lock is let go.
TSaveTarget* HeldSaveTarget(const std::string& Path);
// Where a save of Path goes, or a read of it finds the file: the held walk of Path where there
// is one, else Own walked now (TSaveTarget::Resolve, ResolveForReading). nullptr with errno
// set when the walk fails.
TSaveTarget* SaveTargetOf(const std::string& Path, TSaveTarget& Own);
TSaveTarget* ReadTargetOf(const std::string& Path, TSaveTarget& Own);

// Opens the lock file Name in the folder Folder (a descriptor, see TSaveTarget), made when
// missing if Create. Never follows a link and never blocks (a FIFO planted there would hang
// the open); anything but a regular file is refused (errno ELOOP for a link, ErrnoNotAFile
// otherwise, noting what it is). Only a lock file made by this call is given its mode: 0660
// whatever the umask, with the suite's group when one is configured, else the folder's
// (GiveCreatedFileGroup), so that every account of the suite can lock it. Opened for writing
// where this account may, else read-only (enough for flock on a local disk). -1 with errno
// set on failure; FolderRefused, when given, tells a lock file that could not be made
// (nothing there) from one that is there and refused.
int OpenLockFileAt(int Folder, const std::string& Name, bool Create, bool* FolderRefused = nullptr);
// The same by path: the folder of LockPath is walked as a save walks it.
int OpenLockFile(const std::string& LockPath, bool Create, bool* FolderRefused = nullptr);
// The lock file of Target's file as a path, for messages: the folder's text and ".<name>.~lock".
std::string LockFilePathOf(const TSaveTarget& Target);
// "Cannot lock ...": why the lock file LockPath could not be used, for an error shown to the
// user; says what stands there when it is no lock file.
std::string LockFileErrorText(const std::string& LockPath, int Err);
// A lock refused notes why (NoteLockRefusal of syserror.h, naming the lock file); a granted
// lock clears the note.

// Who holds an flock on the file St describes (its device and inode), as /proc/locks lists
// the locks of the whole machine: "process 1234 (velkor) of account 1001", several joined by
// ", "; empty when nobody holds one or it cannot be told. Held, when given, tells whether
// anybody holds one at all (a holder outside this process namespace has no number here).
std::string FlockHolderText(const struct stat& St, bool* Held = nullptr);

// A name in a folder for a new content of the file Name that no other writer uses:
// ".<name>.~<process id>.<8 hex digits>.tmp".
std::string UniqueTempName(const std::string& Name);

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
    // The temporary name in Target's folder for Target's file under this guard,
    // ".<name>.~<tag>.tmp" (the same name each time for one file); takes the guard's lock in
    // that folder first. Empty (errno set, Error() saying why) when that lock cannot be taken.
    std::string TempName(const TSaveTarget& Target);
    const std::string& Error() const { return error_; }
    // Lets go of the guard's locks once none of its temporary files is left.
    void Release();

private:
    std::string tag_; // "<process id>.<8 hex digits>"
    std::vector<std::unique_ptr<TFileLock>> locks_;
    std::vector<std::string> folders_; // FolderKey of each
    std::string error_;
};

// Writers that died in the middle of a save leave their temporary file behind, and now and
// then a lock file. Removes from Folder those of our own naming that are older than MaxAge
// and whose writer is gone: a temporary file whose process no longer runs here, whose file's
// lock nobody else holds (a lock this thread holds means this thread is that file's only
// writer now) and whose staging guard nobody holds; a lock file nobody holds. Any other file
// is left alone. Returns the number of files removed. With ForName, only the temporary files
// made for that file's name are looked at (no lock file): a writer that holds that file's lock
// clears what its own killed runs left, whatever their age.
int SweepStaleTempFiles(const std::string& Folder, std::chrono::seconds MaxAge);
int SweepStaleTempFilesAt(const TSaveTarget& Folder, std::chrono::seconds MaxAge,
                          const std::string& ForName = std::string());

// SweepStaleTempFiles of the folder of Target with a few minutes' age, at most once an hour
// per folder and process: called before a write into the folder, so that leftovers never pile
// up.
void SweepStaleTempFilesOnce(const TSaveTarget& Target);
