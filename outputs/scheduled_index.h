// A list of files with the time each one is due, kept in an index file beside them: one
// line per file, the due time, a TAB and the bare file name, sorted by due time. Files
// whose time has come are handed to a handler and their lines dropped once it succeeds.
// The EASY output stages its per-quarter-hour files with it; the DOTSOFT output keeps its
// upload list in the same form (AddToIndexFile and ProcessIndexFile serve both).
#pragma once

#include "datetime.h"
#include "formatsettings.h"

#include <any>
#include <functional>
#include <stdexcept>
#include <string>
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

// Adds or replaces the line of FileName in the index file IndexFile (both paths may be
// Windows-shaped): the first line containing FileName anywhere is replaced, else the line
// is appended; the oldest lines are dropped down to 1024; the lines are sorted and saved.
void AddToIndexFile(const std::string& IndexFile, const std::string& FileName, TDateTime Due);
// Runs Handler (bare file name) on every line whose due time is strictly earlier than the
// local clock, last line first, dropping the line when it returns true. The index is saved
// also when the handler or the reading of a due time raises; the error then passes on.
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
