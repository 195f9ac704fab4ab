// A list of files with the time each one is due, kept in an index file beside them: one
// line per file, the due time, a TAB and the bare file name, sorted by due time. Files
// whose time has come are handed to a handler and their lines dropped once it succeeds.
// The EASY output stages its per-quarter-hour files with it; the DOTSOFT output keeps its
// upload list in the same form (AddToIndexFile and ProcessIndexFile serve both).
#pragma once

#include "datetime.h"
#include "filelock.h"
#include "formatsettings.h"
#include "textfile.h"

#include <any>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

// Reading or writing an index or its folder failed, or a due time could not be read.
class EScheduledIndexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* SchedIndexName = "sched_index.txt";
constexpr int SchedIndexMaxLines = 1024;
constexpr int SchedIndexMaxFiles = 8192;

// Date and time form of the index files: year first with '-' between the date parts,
// "hh:nn:ss" for the time.
const FormatSettings& IndexFormatSettings();
// "yyyy-mm-dd hh:nn:ss", or the date alone at exactly midnight.
std::string FormatDueTime(TDateTime Due);
// Reads a due time written by FormatDueTime; raises EScheduledIndexError quoting the text.
TDateTime ParseDueTime(const std::string& Text);

// Values handed through Process to the handler unchanged.
using TIndexArguments = std::vector<std::any>;
// Handler of a due file: (folder, bare file name, arguments); true drops the file's line.
using TIndexHandler = std::function<bool(const std::string&, const std::string&, const TIndexArguments&)>;

// The lines of one index file held in memory: loaded once, changed by any number of Add
// and Process calls, saved once. Within an export run (export_run.h) every writer call
// shares the one copy of each index, so a run reads and writes each index file once.
class TIndexLines {
public:
    // IndexFile may be Windows-shaped; nothing is read yet.
    explicit TIndexLines(std::string IndexFile);

    // Reads the index file; a missing file gives no lines. Raises EScheduledIndexError
    // when it exists but cannot be read.
    void Load();
    // Writes all lines whole (CR LF ended) over the index file; raises EScheduledIndexError
    // and leaves the old file when it cannot be written.
    void Save() const;

    // Replaces the line whose file-name field is exactly FileName (the first such line),
    // else appends the new line and drops the first lines down to 1024, each written to the
    // debug log; then the lines are in due-time order (equal due times keep their order).
    void Add(const std::string& FileName, TDateTime Due);
    // Runs Handler (bare file name) on every line whose due time is strictly earlier than
    // Now, last line first, dropping the line when it returns true. An error of the handler
    // or of reading a due time passes on; the lines dropped so far stay dropped.
    void Process(TDateTime Now, const std::function<bool(const std::string&)>& Handler);
    // Replaces all lines with Lines, sorted by due time; no line limit.
    void Assign(const std::vector<std::string>& Lines);

    std::vector<std::string> Lines() const;
    // The whole file as Save writes it.
    std::string Text() const { return JoinLinesCRLF(Lines()); }
    const std::string& FileName() const { return FileName_; }

private:
    struct TEntry {
        std::string Line;
        std::string Key;  // the due-time field, trimmed, in upper case: the sort key
        std::string Name; // the file-name field, trimmed
    };
    static TEntry MakeEntry(std::string Line);
    void Erase(std::size_t Index);
    // One line of Name less in Names_.
    void ForgetName(const std::string& Name);
    // Drops the first Count lines to keep the limit, each written to the debug log.
    void DropFirst(std::size_t Count);
    // Takes out the lines marked in Drop, keeping the order of the others.
    void EraseMarked(const std::vector<char>& Drop);
    void SortAll();

    std::string FileName_;
    // Taken by Load and held to the end of the object, so that no other program's change
    // to the index falls between its reading and its writing.
    TFileLock Lock_;
    std::vector<TEntry> Entries_;
    // Lines per file name, so that a new name needs no search.
    std::unordered_map<std::string, int> Names_;
    // True once the lines are known to be in due-time order and within the limit.
    bool Sorted_ = false;
};

// Adds or replaces the line of FileName in the index file IndexFile (both paths may be
// Windows-shaped), as TIndexLines::Add. Within an export run the run's copy of the index is
// changed and saved at the run's end; otherwise the file is loaded and saved at once.
void AddToIndexFile(const std::string& IndexFile, const std::string& FileName, TDateTime Due);
// Runs Handler (bare file name) on every line whose due time is strictly earlier than the
// local clock, as TIndexLines::Process. The index is saved also when the handler or the
// reading of a due time raises (at once, or at the end of the export run); the error then
// passes on.
void ProcessIndexFile(const std::string& IndexFile, const std::function<bool(const std::string&)>& Handler);

class TScheduledIndex {
public:
    // Sets the fields (an empty name means "sched_index.txt"), creates Folder with its
    // missing parents and opens it to everyone, inherited by its files. Raises
    // EScheduledIndexError when the folder cannot be made.
    TScheduledIndex(const std::string& Folder, const std::string& IndexName = {});

    void Add(const std::string& FileName, TDateTime Due);
    // Handles the due files (see ProcessIndexFile), then keeps at most MaxFiles files in
    // Folder, deleting the oldest by last-write minute; the index file is never deleted.
    void Process(const TIndexHandler& Handler, const TIndexArguments& Arguments);
    // Builds the index from the files of Folder when the index file is missing: each file is
    // due at TimeCallback (its name), or at its last-write minute plus 5 minutes.
    void Rebuild();

    std::string Folder;
    std::string FileName; // Folder, a separator, the index name
    int MaxFiles = SchedIndexMaxFiles;
    std::function<TDateTime(const std::string&)> TimeCallback;
    // The form of the due times (IndexFormatSettings).
    ::FormatSettings FormatSettings = IndexFormatSettings();

private:
    void EnforceMaxFiles();
};
