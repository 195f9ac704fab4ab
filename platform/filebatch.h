// Many small files replaced together, each whole or not at all. Every file is written at
// once to a temporary file of its own beside it; Commit makes all of them durable (a
// large batch in one flush per file system, a small one file by file), then renames each
// over its file. A crash before a rename
// leaves that file as it was; a crash after it finds the new file complete. One flush for
// a whole batch instead of one per file keeps the cost of a run of exports flat.
#pragma once

#include "filelock.h"

#include <string>
#include <string_view>
#include <vector>

class TAtomicFileBatch {
public:
    TAtomicFileBatch() = default;
    TAtomicFileBatch(const TAtomicFileBatch&) = delete;
    TAtomicFileBatch& operator=(const TAtomicFileBatch&) = delete;
    // Temporary files never committed are removed; their files stay as they were.
    ~TAtomicFileBatch();

    // Writes Bytes to a new temporary file beside Path (beside its target when Path is a link;
    // where it goes is decided here, see TSaveTarget), with the owner, group and mode of the file it replaces. Until the
    // batch ends the sweep of stale temporary files leaves it alone, on every machine sharing
    // the folder. False with errno set when it cannot be written (WriteErrorText says why);
    // the temporary file is then removed. Staging a path again replaces its earlier bytes.
    bool Stage(const std::string& Path, std::string_view Bytes);

    struct TFailure {
        std::string Path;
        int Error = 0;    // errno
        std::string Text; // why, for the user: a refused lock names its lock file
    };
    // Flushes every staged file to disk, then renames each over its path, in staging order,
    // each under its file's lock. Files that could not be flushed, locked or renamed keep
    // their old content and are returned. The batch is empty afterwards.
    std::vector<TFailure> Commit();

    bool Empty() const { return Files_.empty(); }

private:
    struct TStaged {
        std::string Path;
        TSaveTarget Target; // where the save of Path goes, decided at staging
        std::string Temp;   // the temporary file's name in Target's folder
    };
    std::vector<TStaged> Files_; // staging order, each path once
    TStagingGuard Guard_;        // declared last: let go after the temporary files are gone
};
