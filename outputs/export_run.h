// One run of the exports: the dispatch of one acquisition's new counts (a read-out, or a
// folder scan of up to 64 delivered day files) to the writers. Files that every writer
// call would otherwise read and rewrite whole (staging and upload indexes, accumulated
// import files) are loaded once, kept in memory while the run lasts and written once at
// its end; the small per-quarter-hour and per-half-hour files of the run are flushed to
// disk together. A run that fails half-way still writes what was done.
//
// A writer opens a TExportRunScope around its work: inside a run it joins it, outside one
// the scope is a run of its own that ends with the writer call, so that the writer behaves
// as a single call always did. The end of a run:
//  1. the indexes are written as they stand, then the staged small files are flushed
//     together and renamed over their files: a file is never on disk with its new content
//     while the index line that sends it is not (a writer skips a file that already holds
//     its line, so such a file would never be sent); a writer whose index cannot be written
//     keeps its old files, to be staged again by the next run;
//  2. the end actions run, in the order registered (merges of due files, uploads);
//  3. each index and accumulated file is written whole, once: what a writer holds itself
//     (TRunHeld) by its own atomic writes, the others staged in one batch of atomic writes
//     (platform filebatch.h: each file the whole new one or the old one), flushed together;
//  4. the run is over; the actions to do after it run (uploads of what it wrote).
// A failure in any step is handed to the report of the writer concerned (its error file)
// and the remaining work still happens.
#pragma once

#include "filebatch.h"
#include "scheduled_index.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class TKeyedFile;

// Something a writer keeps in memory for a run and writes at its end itself.
class TRunHeld {
public:
    virtual ~TRunHeld() = default;
    // Writes what the run gathered; raises on failure.
    virtual void SaveHeld() = 0;
};

// Tells a writer of a failure at the end of the run (it appends to its error file).
using TRunFailureReport = std::function<void(const std::string& Message)>;

struct TRunFailure {
    std::string Writer; // "CEGID", "DOTSOFT", ...
    std::string Message;
    std::exception_ptr Error;
};

class TExportRun {
public:
    TExportRun(const TExportRun&) = delete;
    TExportRun& operator=(const TExportRun&) = delete;

    // The run in progress on this thread, or nullptr.
    static TExportRun* Current();

    // The index file's lines, loaded on first use in the run (a load error passes on and
    // nothing is kept) and saved at its end.
    TIndexLines& Index(const std::string& IndexFile, const std::string& Writer, TRunFailureReport Report);
    // True when the run already holds the index file's lines.
    bool HoldsIndex(const std::string& IndexFile);

    // The keyed file FileName, made and loaded by Open on first use in the run (an error
    // passes on and nothing is kept) and saved at its end. Two writers that name the same
    // file with different formats each get their own: the first one's is written before
    // the second loads it, so each sees the other's lines as a single call would.
    template <class T>
    T& Keyed(const std::string& FileName, const std::string& Writer, const std::function<std::unique_ptr<T>()>& Open,
             TRunFailureReport Report)
    {
        if (TKeyedFile* found = FindKeyed(FileName)) {
            if (T* same = dynamic_cast<T*>(found))
                return *same;
            SaveKeyedNow(FileName);
        }
        std::unique_ptr<T> file = Open();
        T& ref = *file;
        AdoptKeyed(FileName, std::move(file), Writer, std::move(Report));
        return ref;
    }

    // The object held under Key for the run, made by Make on first use (an error passes on
    // and nothing is kept); its SaveHeld runs at the end of the run.
    template <class T>
    T& Held(const std::string& Key, const std::string& Writer, const std::function<std::unique_ptr<T>()>& Make,
            TRunFailureReport Report)
    {
        if (T* found = dynamic_cast<T*>(FindHeld(Key)))
            return *found;
        std::unique_ptr<T> held = Make();
        T& ref = *held;
        AdoptHeld(Key, std::move(held), Writer, std::move(Report));
        return ref;
    }

    // Writes Bytes as the file Name of Folder (Windows-shaped) at the end of the run, whole
    // or not at all. The bytes go to a temporary file at once; raises std::runtime_error
    // "Cannot create file ..." when that cannot be written.
    void StageFile(const std::string& Folder, const std::string& Name, const std::string& Bytes,
                   const std::string& Writer, TRunFailureReport Report);
    // The same for a file given by its whole path.
    void StageFile(const std::string& Path, const std::string& Bytes, const std::string& Writer,
                   TRunFailureReport Report);
    // The first line of the file Name of Folder as the run will leave it: what was staged
    // in the run, else what is on disk. False when there is no such file or it is empty;
    // raises std::runtime_error when it exists but cannot be read.
    bool FirstLine(const std::string& Folder, const std::string& Name, std::string& Line);

    // Work to do once at the end of the run, before the indexes and files are saved. Key
    // tells the actions apart: a writer called for many day files registers its action
    // once (the first registration stands).
    void AtEnd(const std::string& Key, const std::string& Writer, std::function<void()> Action,
               TRunFailureReport Report);
    // Work to do once the run's files are all written and the run is over (uploads: no
    // outside program is waited for while the run holds its files). Keyed as AtEnd; the
    // action runs outside any run, so what it reads and writes it does on its own.
    void AfterEnd(const std::string& Key, const std::string& Writer, std::function<void()> Action,
                  TRunFailureReport Report);

private:
    friend class TExportRunScope;
    TExportRun() = default;

public:
    ~TExportRun();

private:

    struct TSaved {
        std::string Writer;
        TRunFailureReport Report;
        std::unique_ptr<TIndexLines> Index;
        std::unique_ptr<TKeyedFile> Keyed;
        std::unique_ptr<TRunHeld> Other;
        // The index text last written by the run; not written again when unchanged.
        std::optional<std::string> Written;
    };
    struct TStaged {
        std::string Path; // as shown in messages
        std::string Bytes;
        std::string Writer;
        TRunFailureReport Report;
    };
    struct TEndAction {
        std::string Key;
        std::string Writer;
        std::function<void()> Action;
        TRunFailureReport Report;
    };
    // A folder as mapped once for the run, with its entries by upper-case name.
    struct TFolder {
        std::string Mapped;
        std::unordered_map<std::string, std::string> Names;
    };

    static constexpr std::size_t NotSaved = static_cast<std::size_t>(-1);
    // Index in Saved_ of the file FileName, found by the name as given or as mapped.
    std::size_t FindSaved(const std::string& FileName);
    void AddSaved(const std::string& FileName, TSaved Saved);
    TKeyedFile* FindKeyed(const std::string& FileName);
    TRunHeld* FindHeld(const std::string& Key);
    void AdoptHeld(const std::string& Key, std::unique_ptr<TRunHeld> Held, const std::string& Writer,
                   TRunFailureReport Report);
    // Writes the run's copy of FileName now and forgets it.
    void SaveKeyedNow(const std::string& FileName);
    void AdoptKeyed(const std::string& FileName, std::unique_ptr<TKeyedFile> File, const std::string& Writer,
                    TRunFailureReport Report);
    TFolder& Folder(const std::string& Folder);
    std::string MapInFolder(const std::string& Folder, const std::string& Name);
    void Fail(const std::string& Writer, const TRunFailureReport& Report, std::exception_ptr Error);
    void SaveOne(TSaved& Saved);
    // Writes the run's indexes before the files they list are renamed into place; the
    // writers whose index could not be written.
    std::set<std::string> SaveIndexesFirst();
    // Flushes and renames the staged small files, but for the writers in Held back, whose
    // staged files are dropped.
    void CommitStaged(const std::set<std::string>& HeldBack);
    // Stages every index and accumulated file of the run and commits them in one batch.
    void SaveAll();
    std::vector<TRunFailure> Finish();

    std::vector<TSaved> Saved_;                      // order of first use
    std::map<std::string, std::size_t> SavedByPath_; // mapped path -> index in Saved_
    std::unordered_map<std::string, std::size_t> SavedByName_; // path as given -> index
    std::unordered_map<std::string, std::size_t> HeldByKey_;
    std::map<std::string, TAtomicFileBatch> Batches_; // writer -> its staged small files
    std::map<std::string, TStaged> Staged_; // mapped path -> staged file
    static void AddOnce(std::vector<TEndAction>& Actions, const std::string& Key, const std::string& Writer,
                        std::function<void()> Action, TRunFailureReport Report);
    std::vector<TEndAction> EndActions_;
    std::vector<TEndAction> AfterEndActions_;
    std::map<std::string, TFolder> Folders_;
    std::vector<TRunFailure> Failures_;
};

// Begins a run, or joins the one in progress. A scope that began its run ends it with
// Finish, or, when left without it (an error), in its destructor, which still writes what
// was done and reports failures to the writers but passes nothing on.
class TExportRunScope {
public:
    using TEndHandler = std::function<void(const std::vector<TRunFailure>&)>;
    TExportRunScope();
    // OnEnd receives the failures when this scope ends its run, by Finish or on an error
    // (the caller logs them).
    explicit TExportRunScope(TEndHandler OnEnd);
    ~TExportRunScope();
    TExportRunScope(const TExportRunScope&) = delete;
    TExportRunScope& operator=(const TExportRunScope&) = delete;

    TExportRun& Run() { return *Run_; }
    // True when this scope began the run (and so ends it).
    bool Owns() const { return Owner_ != nullptr; }

    // Ends the run when this scope began it; the failures, each already reported to its
    // writer. Nothing when it joined a run.
    std::vector<TRunFailure> Finish();
    // For a writer's result: Result, or 5 when this scope ended its run with a failure (whose
    // message then becomes LastExportError).
    int Finish(int Result);
    // Ends the run when this scope began it and raises the first failure again.
    void FinishOrThrow();

private:
    TExportRun* Run_ = nullptr;
    std::unique_ptr<TExportRun> Owner_;
    TEndHandler OnEnd_;
};

// The keyed file T (made as T(FileName, Args...)) of the run, loaded on first use and saved
// at the run's end.
template <class T, class... A>
T& OpenRunKeyedFile(TExportRun& Run, const std::string& FileName, const std::string& Writer,
                    TRunFailureReport Report, A... Args)
{
    return Run.Keyed<T>(
        FileName, Writer, [&] { return std::make_unique<T>(FileName, Args...); }, std::move(Report));
}
