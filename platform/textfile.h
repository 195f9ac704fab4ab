// Reading and writing text files as bytes. Readers accept CR LF and LF; writers use CR LF.
// Files that others read are replaced atomically: written whole to a temporary file in the
// same folder, flushed, then renamed over the old one (see filelock.h for the locking).
#pragma once

#include "savetarget.h"

#include <string>
#include <string_view>
#include <vector>

// Splits bytes into lines; a line end is LF with an optional CR before it. A last line
// without a line end is kept; the empty text after a final line end is not a line.
std::vector<std::string> SplitLines(std::string_view bytes);
// Joins lines, each followed by CR LF.
std::string JoinLinesCRLF(const std::vector<std::string>& lines);

// Whole file as bytes; false (and errno set) when it cannot be read. The file is found as a
// save finds it (TSaveTarget::ResolveForReading: never through another account's link, errno
// ELOOP, WriteErrorText naming the link), or, while this thread holds the file's lock taken by
// the same path, it is the file that lock's walk found (HeldSaveTarget), which that save then
// replaces. Anything but a regular file (a FIFO, a socket, a folder) is refused at once, never
// waited for: errno ErrnoNotAFile, whose ErrnoText says what it is. A path that ends in "/"
// after a file's name is refused (ENOTDIR).
bool ReadFileBytes(const std::string& path, std::string& out);
// The same for the file a walk found (TSaveTarget::OpenForReading): Target then describes the
// file read, for the save that replaces it.
bool ReadFileBytes(TSaveTarget& Target, std::string& out);
// Lines of a text file; false when it cannot be read.
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines);

// Who may read a file the suite writes.
enum class TFileAccess {
    Normal, // for the suite's group to read and write, others as the umask says
    // The file holds a secret (a password): 0660 with the suite's group as owner group, or
    // 0600 when the file cannot be given to that group; never readable by others.
    Secret,
};

// Writes bytes to a new temporary file of its own (UniqueTempName) beside path, flushes them
// to disk and renames it over path, under path's lock (TFileLock, nesting with a lock the
// caller holds for a read-modify-write): two writers never mix their bytes, the last one wins
// whole. Where the file goes is decided once (TSaveTarget; under a lock the caller took by
// the same path, that lock's walk): every step works in the folder that walk ended at. A path
// that is a symbolic link keeps it: the link's target is replaced. The new file takes the
// owner, group and mode of the file it replaces as it stands once the lock is held (see
// TakeOverAttributes); a link put in its place by then fails the save. When the
// lock cannot be taken nothing is written. On failure the old file is untouched, the
// temporary file is removed, errno is kept and false is returned (WriteErrorText says why).
// Stale temporary files of crashed writers in the folder are swept now and then
// (SweepStaleTempFilesOnce).
bool WriteFileAtomic(const std::string& path, std::string_view bytes, TFileAccess access = TFileAccess::Normal);

// Why a save of a shared file (WriteFileAtomic, CopyFileAtomic, AppendFileBytes, TFileLock)
// or a read of one (ReadFileBytes) just failed with Err, for an error shown to the user: the
// refusal naming the lock file, the link or the name that stopped it, else the system's
// sentence for Err.
std::string WriteErrorText(int Err);

// Gives Fd, the new temporary file (nothing written yet) that is to replace Target's file, the
// owner, group and mode that file has as Target last saw it, as far as this account may set
// them: the owner only root may give (a file another account rewrites becomes that account's),
// a group only one of its members (else it stays as the folder gave it); set-id bits are not
// carried over. A new file takes its folder's group, or the configured suite group, and is
// readable and writable for that group whatever the umask, never writable by others
// (ShareCreatedWithSuite). A secret (Access) is never
// open to more than its group: the old mode where it is tighter than 0660, else 0660 (a new
// secret); with the configured suite group that could not be given, 0600. False (errno set)
// when the mode cannot be set.
bool TakeOverAttributes(int Fd, const TSaveTarget& Target, TFileAccess Access);

// Replaces Target with Source's bytes as they are now (WriteFileAtomic), holding Target's lock
// from the reading on: when programs each copy a file they have just changed (the second copy
// of a day or message file), a later copy is never an older reading of it than an earlier
// one. Source is read as ReadFileBytes reads it: found as a save finds a file, never through
// another account's link. Without Replace a Target that exists is left as it is (errno
// EEXIST). False (errno set, WriteErrorText saying why) when Source cannot be read or Target
// cannot be written.
bool CopyFileAtomic(const std::string& Source, const std::string& Target, bool Replace = true);

// Makes Target's file (a place already walked, e.g. TSaveTarget::Sibling of a held file) with
// Bytes, as WriteFileAtomic would, but only where no file is there yet (errno EEXIST
// otherwise). False (errno set, WriteErrorText saying why) when it cannot be made.
bool WriteNewFileAt(TSaveTarget& Target, std::string_view Bytes);

// Gives a read-only file back its owner's write right (the Windows read-only attribute
// cleared), as a save of it would find it: the file is found as a save finds it (TSaveTarget,
// never through another account's link) and its mode is changed on what that walk found,
// never through a link. True when it is writable for its owner now or does not exist; false
// (errno set) otherwise.
bool ClearReadOnlyAttribute(const std::string& Path);

// Appends bytes to a file, creating it when missing; false (errno set) on any failure. The
// file is found as a save finds it, and appends of the suite to one file take turns under the
// file's lock (TFileLock), so that bytes are written whole, never with another writer's between
// their parts. An append that fails (a full disk) leaves the file as it was: cut back to its
// old length, or removed when this call made it. A file that only a failed close (a network
// file system) reports as unwritten may keep them. Where this account may make no lock file
// (a folder it may not write), or may not open the one there (another account's without
// rights for it), it appends alone. A file made here is the suite's group's, readable and
// writable for it whatever the umask (others may read it where the umask lets them), never
// writable by others (ShareCreatedWithSuite). ForGroup: a file every account of the suite
// appends to (its logs): one of this account's own that lacks the group's rights (made before
// the group was set) is given them as it is appended to, unless its owner made it read-only.
bool AppendFileBytes(const std::string& path, std::string_view bytes, bool ForGroup = false);
