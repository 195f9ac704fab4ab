// Reading and writing text files as bytes. Readers accept CR LF and LF; writers use CR LF.
// Files that others read are replaced atomically: written whole to a temporary file in the
// same folder, flushed, then renamed over the old one (see filelock.h for the locking).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits bytes into lines; a line end is LF with an optional CR before it. A last line
// without a line end is kept; the empty text after a final line end is not a line.
std::vector<std::string> SplitLines(std::string_view bytes);
// Joins lines, each followed by CR LF.
std::string JoinLinesCRLF(const std::vector<std::string>& lines);

// Whole file as bytes; false (and errno set) when it cannot be read.
bool ReadFileBytes(const std::string& path, std::string& out);
// Lines of a text file; false when it cannot be read.
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines);

// Who may read a file the suite writes.
enum class TFileAccess {
    Normal, // as the umask says
    // The file holds a secret (a password): 0660 with the suite's group as owner group, or
    // 0600 when the file cannot be given to that group; never readable by others.
    Secret,
};

// Writes bytes to a new temporary file of its own (UniqueTempPath) beside path, flushes them
// to disk and renames it over path, under path's lock (TFileLock, nesting with a lock the
// caller holds for a read-modify-write): two writers never mix their bytes, the last one wins
// whole. On failure the old file is untouched, the temporary file is removed, errno is kept
// and false is returned. Stale temporary files of crashed writers in the folder are swept
// now and then (SweepStaleTempFilesOnce).
bool WriteFileAtomic(const std::string& path, std::string_view bytes, TFileAccess access = TFileAccess::Normal);

// Replaces Target with Source's bytes as they are now (WriteFileAtomic), holding Target's lock
// from the reading on: when programs each copy a file they have just changed (the second copy
// of a day or message file), a later copy is never an older reading of it than an earlier
// one. False (errno set) when Source cannot be read or Target cannot be written.
bool CopyFileAtomic(const std::string& Source, const std::string& Target);

// Appends bytes to a file, creating it when missing; false on any failure.
bool AppendFileBytes(const std::string& path, std::string_view bytes);
