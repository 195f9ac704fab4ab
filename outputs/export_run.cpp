/*
 * Keeps one export run per thread: the thread-local pointer is set by the TExportRunScope that
 * creates a run, and nested scopes join it. Writers register indexes, keyed files and held objects
 * in Saved_, found by the name as given or as mapped. They stage small files into one atomic batch
 * per writer and queue end and after-end actions. Finish writes the changed indexes, commits the
 * staged batches except those of writers whose index failed, runs end actions until no more
 * arrive, then saves everything left in one batch. Failures are collected with their writer and
 * passed to its report rather than thrown, so the remaining work still happens.
 */
#include "export_run.h"

#include "Comserv.h"
#include "export_common.h"
#include "keyed_file.h"
#include "strutil.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <stdexcept>

namespace {

// Set only by the scope that creates a run and cleared by its Finish, so each thread sees only its
// own run.
thread_local TExportRun* CurrentRun = nullptr;

// Rethrows the captured exception to read what(); an exception not derived from std::exception
// gets a fixed text.
std::string MessageOf(const std::exception_ptr& Error)
{
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Empty bytes give an empty line rather than an error.
std::string FirstLineOf(const std::string& Bytes)
{
    const std::vector<std::string> lines = SplitLines(Bytes);
    return lines.empty() ? std::string() : lines.front();
}

} // namespace

// ---- TExportRun ----

TExportRun::~TExportRun() = default;

TExportRun* TExportRun::Current()
{
    return CurrentRun;
}

// On a hit by mapped path, the given name is cached so the next lookup of the same spelling skips
// the mapping.
std::size_t TExportRun::FindSaved(const std::string& FileName)
{
    // The name as given first: mapping a file not yet on disk lists its whole folder.
    auto byName = SavedByName_.find(FileName);
    if (byName != SavedByName_.end())
        return byName->second;
    auto byPath = SavedByPath_.find(MapWindowsPath(FileName));
    if (byPath == SavedByPath_.end())
        return NotSaved;
    SavedByName_[FileName] = byPath->second;
    return byPath->second;
}

// Both maps take Saved_.size() before push_back, which is the index the new entry gets; an earlier
// entry under the same path is shadowed, not removed.
void TExportRun::AddSaved(const std::string& FileName, TSaved Saved)
{
    SavedByPath_[MapWindowsPath(FileName)] = Saved_.size();
    SavedByName_[FileName] = Saved_.size();
    Saved_.push_back(std::move(Saved));
}

TIndexLines& TExportRun::Index(const std::string& IndexFile, const std::string& Writer, TRunFailureReport Report)
{
    const std::size_t found = FindSaved(IndexFile);
    // An entry whose index was already saved and reset, or one that holds a keyed file, does not
    // count: a fresh index is loaded from disk and both maps point to the new entry.
    if (found != NotSaved && Saved_[found].Index) {
        TSaved& saved = Saved_[found];
        // Made by a helper that reports to no one (a rebuild): the writer's report takes over.
        if (!saved.Report && Report) {
            saved.Writer = Writer;
            saved.Report = std::move(Report);
        }
        return *saved.Index;
    }
    auto index = std::make_unique<TIndexLines>(IndexFile);
    // Load runs before AddSaved, so a load that raises leaves nothing registered for the run.
    index->Load();
    AddSaved(IndexFile, TSaved{Writer, std::move(Report), std::move(index), nullptr, nullptr, {}});
    return *Saved_.back().Index;
}

bool TExportRun::HoldsIndex(const std::string& IndexFile)
{
    const std::size_t found = FindSaved(IndexFile);
    return found != NotSaved && Saved_[found].Index != nullptr;
}

TKeyedFile* TExportRun::FindKeyed(const std::string& FileName)
{
    const std::size_t found = FindSaved(FileName);
    return found == NotSaved ? nullptr : Saved_[found].Keyed.get();
}

// Held objects are found only by their key, never by path; after SaveOne has reset Other the
// lookup gives nullptr.
TRunHeld* TExportRun::FindHeld(const std::string& Key)
{
    auto found = HeldByKey_.find(Key);
    return found == HeldByKey_.end() ? nullptr : Saved_[found->second].Other.get();
}

// The entry goes only into HeldByKey_, so FindSaved never returns it.
void TExportRun::AdoptHeld(const std::string& Key, std::unique_ptr<TRunHeld> Held, const std::string& Writer,
                           TRunFailureReport Report)
{
    HeldByKey_[Key] = Saved_.size();
    Saved_.push_back(TSaved{Writer, std::move(Report), nullptr, nullptr, std::move(Held), {}});
}

// SaveOne writes the file and drops its objects; the emptied entry stays in Saved_, and the Keyed
// template then adopts a new file under the same name.
void TExportRun::SaveKeyedNow(const std::string& FileName)
{
    const std::size_t found = FindSaved(FileName);
    if (found != NotSaved)
        SaveOne(Saved_[found]);
}

void TExportRun::AdoptKeyed(const std::string& FileName, std::unique_ptr<TKeyedFile> File, const std::string& Writer,
                            TRunFailureReport Report)
{
    AddSaved(FileName, TSaved{Writer, std::move(Report), nullptr, std::move(File), nullptr, {}});
}

// Cached by the folder path as given; trailing slashes are trimmed but a lone "/" is kept, and a
// folder that cannot be opened gives an empty name list.
TExportRun::TFolder& TExportRun::Folder(const std::string& FolderPath)
{
    auto found = Folders_.find(FolderPath);
    if (found != Folders_.end())
        return found->second;
    // Mapped and listed once: looking a missing name up case-blind would list the whole
    // folder again for every new file.
    TFolder folder;
    folder.Mapped = MapWindowsPath(FolderPath);
    while (folder.Mapped.size() > 1 && folder.Mapped.back() == '/')
        folder.Mapped.pop_back();
    if (DIR* dir = ::opendir(folder.Mapped.c_str())) {
        while (dirent* ent = ::readdir(dir)) {
            const std::string name = ent->d_name;
            if (name == "." || name == "..")
                continue;
            // An exact match wins at lookup; among case-blind ones the first in byte order.
            auto [it, added] = folder.Names.emplace(UpperCase(name), name);
            // For example "Data.txt" and "DATA.TXT" share the key "DATA.TXT"; "DATA.TXT" is kept
            // because 'A' sorts before 'a'.
            if (!added && name < it->second)
                it->second = name;
        }
        ::closedir(dir);
    }
    return Folders_.emplace(FolderPath, std::move(folder)).first->second;
}

// Returns the path the name will use on disk: the name as written when it is new, already known
// with that spelling, or existing; otherwise the known spelling of another case.
std::string TExportRun::MapInFolder(const std::string& FolderPath, const std::string& Name)
{
    TFolder& folder = Folder(FolderPath);
    // The root folder gives an empty base so the path does not start with "//".
    const std::string base = folder.Mapped == "/" ? std::string() : folder.Mapped;
    const std::string exact = base + "/" + Name;
    auto found = folder.Names.find(UpperCase(Name));
    if (found == folder.Names.end()) {
        // A new name is recorded with its own spelling, so later requests in another case resolve
        // to the same file.
        folder.Names.emplace(UpperCase(Name), Name);
        return exact;
    }
    if (found->second == Name)
        return exact;
    // Another spelling is known; the name as written still wins when it exists.
    struct stat st {};
    if (::lstat(exact.c_str(), &st) == 0)
        return exact;
    return base + "/" + found->second;
}

// Staged_ is keyed by the mapped path, so two spellings that map to one file share one staged
// entry and one batch.
void TExportRun::StageFile(const std::string& FolderPath, const std::string& Name, const std::string& Bytes,
                           const std::string& Writer, TRunFailureReport Report)
{
    const std::string path = MapInFolder(FolderPath, Name);
    const std::string shown = JoinPath(FolderPath, Name);
    // A file staged again stays with the writer that staged it first: one batch holds it.
    auto earlier = Staged_.find(path);
    const std::string owner = earlier == Staged_.end() ? Writer : earlier->second.Writer;
    // Stage leaves errno set when it fails, which the message reports.
    if (!Batches_[owner].Stage(path, Bytes))
        throw std::runtime_error("Cannot create file \"" + shown + "\". " + ErrnoText(errno));
    // The latest bytes and report replace the earlier ones, but the first writer stays the owner.
    Staged_[path] = TStaged{shown, Bytes, owner, std::move(Report)};
}

void TExportRun::StageFile(const std::string& Path, const std::string& Bytes, const std::string& Writer,
                           TRunFailureReport Report)
{
    // A path with no separator goes to the empty folder; "/x" gives folder "/" and name "x".
    const std::size_t cut = Path.find_last_of("\\/");
    if (cut == std::string::npos)
        StageFile(std::string(), Path, Bytes, Writer, std::move(Report));
    else
        StageFile(Path.substr(0, cut == 0 ? 1 : cut), Path.substr(cut + 1), Bytes, Writer, std::move(Report));
}

bool TExportRun::FirstLine(const std::string& FolderPath, const std::string& Name, std::string& Line)
{
    const std::string path = MapInFolder(FolderPath, Name);
    auto staged = Staged_.find(path);
    std::string bytes;
    // Bytes staged in this run win over the disk, so a writer reads back what it is about to
    // leave.
    if (staged != Staged_.end()) {
        bytes = staged->second.Bytes;
    } else if (!ReadFileBytes(path, bytes)) {
        // A missing file or missing folder component means no file; any other read error raises.
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        throw std::runtime_error("Cannot open file \"" + JoinPath(FolderPath, Name) + "\". " + ErrnoText(errno));
    }
    if (bytes.empty())
        return false;
    Line = FirstLineOf(bytes);
    return true;
}

// An action is kept once per key: the first writer that asks for it is the one it reports to.
void TExportRun::AddOnce(std::vector<TEndAction>& Actions, const std::string& Key, const std::string& Writer,
                         std::function<void()> Action, TRunFailureReport Report)
{
    // A linear scan of Actions: a second registration under the same key is dropped, even from
    // another writer.
    for (const TEndAction& a : Actions)
        if (a.Key == Key)
            return;
    Actions.push_back({Key, Writer, std::move(Action), std::move(Report)});
}

void TExportRun::AtEnd(const std::string& Key, const std::string& Writer, std::function<void()> Action,
                       TRunFailureReport Report)
{
    AddOnce(EndActions_, Key, Writer, std::move(Action), std::move(Report));
}

void TExportRun::AfterEnd(const std::string& Key, const std::string& Writer, std::function<void()> Action,
                          TRunFailureReport Report)
{
    AddOnce(AfterEndActions_, Key, Writer, std::move(Action), std::move(Report));
}

// The failure is recorded even when the report itself raises.
void TExportRun::Fail(const std::string& Writer, const TRunFailureReport& Report, std::exception_ptr Error)
{
    const std::string message = MessageOf(Error);
    if (Report) {
        try {
            Report(message);
        } catch (...) {
            // An error file that cannot be written changes nothing.
        }
    }
    Failures_.push_back({Writer, message, Error});
}

// Saves in the order index, keyed file, held object; the first that raises skips the rest. All
// three are reset either way, so SaveAll never retries an entry that failed here.
void TExportRun::SaveOne(TSaved& Saved)
{
    try {
        if (Saved.Index)
            Saved.Index->Save();
        if (Saved.Keyed)
            Saved.Keyed->Save();
        if (Saved.Other)
            Saved.Other->SaveHeld();
    } catch (...) {
        Fail(Saved.Writer, Saved.Report, std::current_exception());
    }
    Saved.Index.reset();
    Saved.Keyed.reset();
    Saved.Other.reset();
}

namespace {

// A file of the run that cannot be written fails as its own Save would.
std::exception_ptr SaveError(bool IsIndex, const std::string& Shown, const std::string& Why)
{
    const std::string message = "Cannot create file \"" + Shown + "\". " + Why;
    if (IsIndex)
        return std::make_exception_ptr(EScheduledIndexError(message));
    return std::make_exception_ptr(EKeyedFileError(message));
}

} // namespace

std::set<std::string> TExportRun::SaveIndexesFirst()
{
    std::set<std::string> failed;
    // With nothing staged there is no file to order against, so the indexes are left for SaveAll.
    if (Staged_.empty())
        return failed;
    TAtomicFileBatch batch;
    std::map<std::string, std::size_t> owners; // mapped path -> index in Saved_
    std::map<std::size_t, std::string> texts;
    // Resetting Index keeps SaveAll from writing this index later; the writer's name held back in
    // the returned set drops its staged files in CommitStaged.
    auto fail = [&](std::size_t At, std::exception_ptr Error) {
        TSaved& saved = Saved_[At];
        Fail(saved.Writer, saved.Report, Error);
        failed.insert(saved.Writer);
        // Its files stay as they were; so must the index, which names them.
        saved.Index.reset();
    };
    for (std::size_t i = 0; i < Saved_.size(); ++i) {
        TSaved& saved = Saved_[i];
        if (!saved.Index)
            continue;
        try {
            std::string text = saved.Index->Text();
            // An index unchanged since it was last written by the run is not staged again.
            if (saved.Written && *saved.Written == text)
                continue;
            const std::string path = MapWindowsPath(saved.Index->FileName());
            if (!batch.Stage(path, text)) {
                fail(i, SaveError(true, saved.Index->FileName(), WriteErrorText(errno)));
                continue;
            }
            owners[path] = i;
            texts[i] = std::move(text);
        } catch (...) {
            fail(i, std::current_exception());
        }
    }
    // Commit failures are matched to their entry through the mapped path recorded in owners.
    for (const TAtomicFileBatch::TFailure& f : batch.Commit()) {
        const std::size_t at = owners[f.Path];
        texts.erase(at);
        fail(at, SaveError(true, Saved_[at].Index->FileName(), f.Text));
    }
    // Written is set only for indexes whose commit succeeded; SaveAll skips them unless the end
    // actions changed their text since.
    for (auto& [at, text] : texts)
        Saved_[at].Written = std::move(text);
    return failed;
}

void TExportRun::SaveAll()
{
    TAtomicFileBatch batch;
    std::map<std::string, std::size_t> owners; // mapped path -> index in Saved_
    for (std::size_t i = 0; i < Saved_.size(); ++i) {
        TSaved& saved = Saved_[i];
        // Held objects write themselves through SaveOne, one at a time, before the batch is
        // committed.
        if (saved.Other)
            SaveOne(saved);
        if (!saved.Index && !saved.Keyed)
            continue;
        const std::string& shown = saved.Index ? saved.Index->FileName() : saved.Keyed->FileName();
        try {
            const std::string path = MapWindowsPath(shown);
            const std::string text = saved.Index ? saved.Index->Text() : saved.Keyed->Text();
            if (saved.Index && saved.Written && *saved.Written == text)
                continue; // written before the files it lists, unchanged since
            // The read-only attribute of a keyed file is cleared before staging, so the rename can
            // replace it.
            if (saved.Keyed)
                ClearReadOnly(path);
            if (!batch.Stage(path, text)) {
                Fail(saved.Writer, saved.Report, SaveError(saved.Index != nullptr, shown, WriteErrorText(errno)));
                continue;
            }
            owners[path] = i;
        } catch (...) {
            Fail(saved.Writer, saved.Report, std::current_exception());
        }
    }
    for (const TAtomicFileBatch::TFailure& f : batch.Commit()) {
        TSaved& saved = Saved_[owners[f.Path]];
        const std::string& shown = saved.Index ? saved.Index->FileName() : saved.Keyed->FileName();
        Fail(saved.Writer, saved.Report, SaveError(saved.Index != nullptr, shown, f.Text));
    }
    // Every entry, written or failed, is dropped; the run keeps nothing after this.
    Saved_.clear();
}

void TExportRun::CommitStaged(const std::set<std::string>& HeldBack)
{
    // Each writer's batch is committed separately; a held-back batch is never committed and is
    // discarded with Batches_.
    for (auto& [writer, files] : Batches_) {
        if (HeldBack.count(writer))
            continue; // dropped with the batch: the old files stay
        for (const TAtomicFileBatch::TFailure& f : files.Commit()) {
            auto staged = Staged_.find(f.Path);
            // A failure whose path was not staged has no writer to report to and is skipped.
            if (staged == Staged_.end())
                continue;
            const TStaged& s = staged->second;
            Fail(s.Writer, s.Report,
                 std::make_exception_ptr(
                     std::runtime_error("Cannot create file \"" + s.Path + "\". " + f.Text)));
        }
    }
    Batches_.clear();
    Staged_.clear();
}

std::vector<TRunFailure> TExportRun::Finish()
{
    // Each round commits what the previous end actions staged; an action may stage files or
    // register further actions, which the next round handles, and the loop ends only when a round
    // finds no end actions.
    for (;;) {
        // 1. The indexes, then the small files they list, flushed together and each
        // renamed over its file.
        CommitStaged(SaveIndexesFirst());
        if (EndActions_.empty())
            break;
        // 2. The end actions; one that fails leaves the others to run. Work that arrives
        // while they run (handled messages while an upload is waited for) goes round again.
        std::vector<TEndAction> actions;
        actions.swap(EndActions_);
        for (TEndAction& action : actions) {
            try {
                action.Action();
            } catch (...) {
                Fail(action.Writer, action.Report, std::current_exception());
            }
        }
    }

    // 3. Each index and accumulated file, once, all flushed together as well.
    SaveAll();
    SavedByPath_.clear();
    SavedByName_.clear();
    HeldByKey_.clear();
    Folders_.clear();
    // Failures_ is moved out, so a second Finish would return nothing.
    return std::move(Failures_);
}

// ---- TExportRunScope ----

TExportRunScope::TExportRunScope()
{
    // A nested scope only joins: with Owner_ left null, its Finish and destructor do nothing.
    if (CurrentRun) {
        Run_ = CurrentRun;
        return;
    }
    Owner_.reset(new TExportRun());
    Run_ = Owner_.get();
    CurrentRun = Run_;
}

TExportRunScope::TExportRunScope(TEndHandler OnEnd) : TExportRunScope()
{
    OnEnd_ = std::move(OnEnd);
}

TExportRunScope::~TExportRunScope()
{
    if (!Owner_)
        return;
    try {
        // Ends a run left without Finish; any exception is swallowed because the reports already
        // told the writers.
        Finish();
    } catch (...) {
        // Never from a destructor; the writers were told through their reports.
    }
}

std::vector<TRunFailure> TExportRunScope::Finish()
{
    if (!Owner_)
        return {};
    // The run stays current while it ends: the end actions use its indexes.
    std::vector<TRunFailure> failures = Owner_->Finish();
    // The after-end actions are taken out before the run is destroyed and CurrentRun is cleared
    // first, so each action runs outside any run; a scope it opens starts a run of its own.
    std::vector<TExportRun::TEndAction> after;
    after.swap(Owner_->AfterEndActions_);
    CurrentRun = nullptr;
    Owner_.reset();
    for (TExportRun::TEndAction& action : after) {
        try {
            action.Action();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            const std::string message = MessageOf(error);
            if (action.Report) {
                try {
                    action.Report(message);
                } catch (...) {
                }
            }
            // Failures of after-end actions are reported and appended after those of the run
            // itself.
            failures.push_back({action.Writer, message, error});
        }
    }
    if (OnEnd_)
        OnEnd_(failures);
    // Owner_ is reset, so calling Finish again returns an empty list.
    return failures;
}

int TExportRunScope::Finish(int Result)
{
    const std::vector<TRunFailure> failures = Finish();
    if (failures.empty())
        return Result;
    // Only the first failure's message is kept as the last export error.
    SetLastExportError(failures.front().Message);
    return ExportFileError;
}

void TExportRunScope::FinishOrThrow()
{
    const std::vector<TRunFailure> failures = Finish();
    // The original exception of the first failure is raised again, keeping its type.
    if (!failures.empty())
        std::rethrow_exception(failures.front().Error);
}
