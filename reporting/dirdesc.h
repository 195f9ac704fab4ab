// The directory status file of a watched folder: which day files were already handed on,
// with the size and time each had then, so that each run finds the files that are new or
// changed since. One object per run: create (scans the folder and reads the status file),
// walk the changed files, save the status file.
#pragma once

#include "datetime.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct TDirEntry {
    std::int64_t Size = 0; // bytes
    TDateTime Time = 0;    // last write, UTC
    bool Changed = true;   // new or changed, still to be handled
};

class TDirectoryList {
public:
    // Called with the file's path and the handler text; returns true when the file was
    // handled. Setting Continue to false ends the walk after this file.
    using THandler = std::function<bool(const std::string& FileName, const std::string& HandlerText, bool& Continue)>;

    // Scans Folder for "*.<Extension>" and compares with the status file StatusFileName
    // ("dirlist.dst" when empty). Raises when the folder does not exist. Since > 0 marks as
    // changed every file written more than 2 seconds after it.
    TDirectoryList(const std::string& Folder, const std::string& Extension, const std::string& HandlerText = {},
                   TDateTime Since = 0, const std::string& StatusFileName = {});
    ~TDirectoryList();
    TDirectoryList(const TDirectoryList&) = delete;
    TDirectoryList& operator=(const TDirectoryList&) = delete;

    // Offers each changed file to Handler, in ascending name order when Forward, else in
    // descending order. A file the handler refuses or throws on stays changed.
    void ForEachChanged(bool Forward, const THandler& Handler);
    // Writes the status file with every handled file, as it was at the scan, under the
    // file's lock; a file that another run listed since (and that has not changed since our
    // scan) stays listed.
    void SaveStatus();
    void ClearEntries();

    int Count() const { return static_cast<int>(Entries_.size()); }
    const std::string& Name(int Index) const { return Entries_.at(static_cast<size_t>(Index)).first; }
    const TDirEntry& Entry(int Index) const { return Entries_.at(static_cast<size_t>(Index)).second; }
    const std::string& Folder() const { return Folder_; }
    const std::string& StatusFileName() const { return StatusFileName_; }

private:
    void Scan();
    void ReadStatus(int Bias);
    TDirEntry* Find(const std::string& Name);

    std::string Folder_;
    std::string Extension_;
    std::string HandlerText_;
    TDateTime Since_ = 0;
    std::string StatusFileName_;
    // File names without folder, sorted without regard to case.
    std::vector<std::pair<std::string, TDirEntry>> Entries_;
};
