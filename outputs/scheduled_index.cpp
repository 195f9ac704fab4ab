#include "scheduled_index.h"

#include "Comserv.h"
#include "debuglog.h"
#include "clock.h"
#include "export_run.h"
#include "filelock.h"
#include "savetarget.h"
#include "security.h"
#include "strutil.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Date-times compared in whole milliseconds, as the file form keeps them.
std::int64_t ToMs(TDateTime dt)
{
    std::int64_t days = 0, ms = 0;
    SplitDateTime(dt, days, ms);
    return days * MSecsPerDay + ms;
}

std::string Field(const std::string& Line, int Index)
{
    return Trim(GetField(Line, '\t', Index));
}

struct TListedFile {
    std::string Name;
    std::time_t Modified = 0;
};

// The index folder, found as a save finds a folder and held open: what is listed there is
// what is removed, whatever another account swaps along its path meanwhile.
void HoldFolder(const std::string& Folder, TSaveTarget& Held)
{
    if (!Held.ResolveFolder(MapWindowsPath(Folder)))
        throw EScheduledIndexError("Cannot list folder \"" + Folder + "\". " + WriteErrorText(errno));
}

// The regular files of the held folder but the index itself; hidden files (a leading dot) are
// left out as Windows leaves out hidden and system files.
std::vector<TListedFile> ListFiles(const TSaveTarget& Held, const std::string& Folder, const std::string& IndexFile)
{
    std::vector<TListedFile> files;
    const std::string index = std::filesystem::path(MapWindowsPath(IndexFile)).filename().string();
    const int listed = ::openat(Held.Folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!dir) {
        const int e = errno;
        if (listed >= 0)
            ::close(listed);
        throw EScheduledIndexError("Cannot list folder \"" + Folder + "\". " + ErrnoText(e));
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st {};
        if (name.empty() || name[0] == '.' || name == index ||
            ::fstatat(Held.Folder(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            errno = 0;
            continue;
        }
        files.push_back({name, st.st_mtime});
        errno = 0;
    }
    const int e = errno;
    ::closedir(dir);
    if (e != 0)
        throw EScheduledIndexError("Cannot list folder \"" + Folder + "\". " + ErrnoText(e));
    return files;
}

} // namespace

const FormatSettings& IndexFormatSettings()
{
    static const FormatSettings fs = [] {
        FormatSettings s;
        s.DecimalSeparator = '.';
        s.DateSeparator = '-';
        s.ShortDateFormat = "yyyy/mm/dd";
        s.TimeSeparator = ':';
        s.ShortTimeFormat = "hh:nn";
        s.LongTimeFormat = "hh:nn:ss";
        return s;
    }();
    return fs;
}

std::string FormatDueTime(TDateTime Due)
{
    const DateParts d = DecodeDate(Due);
    const TimeParts t = DecodeTime(Due);
    char buf[64];
    if (t.Hour == 0 && t.Minute == 0 && t.Second == 0 && t.MSec == 0)
        std::snprintf(buf, sizeof buf, "%4.4d-%2.2d-%2.2d", d.Year, d.Month, d.Day);
    else
        std::snprintf(buf, sizeof buf, "%4.4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d", d.Year, d.Month, d.Day, t.Hour,
                      t.Minute, t.Second);
    return buf;
}

TDateTime ParseDueTime(const std::string& Text)
{
    TDateTime due = 0;
    if (!TryStrToDateTime(Text, due, IndexFormatSettings()))
        throw EScheduledIndexError("'" + Text + "' is not a valid date and time");
    return due;
}

// ---- TIndexLines ----

TIndexLines::TIndexLines(std::string IndexFile) : FileName_(std::move(IndexFile)) {}

TIndexLines::TEntry TIndexLines::MakeEntry(std::string Line)
{
    TEntry e;
    e.Key = UpperCase(Field(Line, 0));
    e.Name = Field(Line, 1);
    e.Line = std::move(Line);
    return e;
}

void TIndexLines::Load()
{
    Entries_.clear();
    Names_.clear();
    Sorted_ = false;
    const std::string path = MapWindowsPath(FileName_);
    Lock_.Lock(path);
    if (Lock_.Refused())
        throw EScheduledIndexError(Lock_.Error());
    std::string bytes;
    if (!ReadFileBytes(path, bytes)) {
        if (errno == ENOENT)
            return;
        throw EScheduledIndexError("Cannot open file \"" + FileName_ + "\". " + ErrnoText(errno));
    }
    std::vector<std::string> lines = SplitLines(bytes);
    Entries_.reserve(lines.size());
    Names_.reserve(lines.size());
    for (std::string& line : lines) {
        Entries_.push_back(MakeEntry(std::move(line)));
        ++Names_[Entries_.back().Name];
    }
}

void TIndexLines::Save() const
{
    if (!WriteFileAtomic(MapWindowsPath(FileName_), JoinLinesCRLF(Lines())))
        throw EScheduledIndexError("Cannot create file \"" + FileName_ + "\". " + WriteErrorText(errno));
}

std::vector<std::string> TIndexLines::Lines() const
{
    std::vector<std::string> lines;
    lines.reserve(Entries_.size());
    for (const TEntry& e : Entries_)
        lines.push_back(e.Line);
    return lines;
}

// The limit keeps the index small, but the file of a dropped line is never handed on:
// each one is written to the debug log so that it can be found and sent by hand. A file
// that has grown far past the limit loses its lines all at once: one move of the rest, one
// append to the log.
void TIndexLines::DropFirst(std::size_t Count)
{
    Count = std::min(Count, Entries_.size());
    if (Count == 0)
        return;
    const std::string prefix =
        "Index \"" + FileName_ + "\" holds " + std::to_string(SchedIndexMaxLines) + " lines: dropped \"";
    std::vector<std::string> logged;
    logged.reserve(Count);
    for (std::size_t i = 0; i < Count; ++i)
        logged.push_back(prefix + Entries_[i].Line + "\"");
    WriteLogLines(2, logged);
    // Most lines gone: the names of the rest are counted afresh.
    const bool recount = Count > Entries_.size() / 2;
    if (!recount)
        for (std::size_t i = 0; i < Count; ++i)
            ForgetName(Entries_[i].Name);
    Entries_.erase(Entries_.begin(), Entries_.begin() + static_cast<std::ptrdiff_t>(Count));
    if (recount) {
        Names_.clear();
        for (const TEntry& e : Entries_)
            ++Names_[e.Name];
    }
}

void TIndexLines::EraseMarked(const std::vector<char>& Drop)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < Entries_.size(); ++i) {
        if (Drop[i]) {
            ForgetName(Entries_[i].Name);
            continue;
        }
        if (kept != i)
            Entries_[kept] = std::move(Entries_[i]);
        ++kept;
    }
    Entries_.resize(kept);
}

void TIndexLines::Erase(std::size_t Index)
{
    ForgetName(Entries_[Index].Name);
    Entries_.erase(Entries_.begin() + static_cast<std::ptrdiff_t>(Index));
}

void TIndexLines::ForgetName(const std::string& Name)
{
    auto name = Names_.find(Name);
    if (name != Names_.end() && --name->second <= 0)
        Names_.erase(name);
}

// Ordered by the due time as text without regard to case (the keys are in upper case):
// with the year first and fixed widths that is the time order.
void TIndexLines::SortAll()
{
    std::stable_sort(Entries_.begin(), Entries_.end(), [](const TEntry& a, const TEntry& b) { return a.Key < b.Key; });
    Sorted_ = true;
}

void TIndexLines::Add(const std::string& FileName, TDateTime Due)
{
    TEntry entry = MakeEntry(FormatDueTime(Due) + '\t' + FileName);
    // The line of the file is the one whose name field is the name: "a.txt" must not take
    // the line of "data.txt".
    std::size_t found = Entries_.size();
    if (Names_.count(entry.Name))
        for (std::size_t i = 0; i < Entries_.size(); ++i)
            if (Entries_[i].Name == entry.Name) {
                found = i;
                break;
            }

    if (!Sorted_) {
        // Lines as loaded: replace or append, drop the first lines over the limit, sort.
        if (found < Entries_.size()) {
            Erase(found);
            Entries_.insert(Entries_.begin() + static_cast<std::ptrdiff_t>(found), entry);
        } else {
            Entries_.push_back(entry);
        }
        ++Names_[entry.Name];
        if (Entries_.size() > static_cast<std::size_t>(SchedIndexMaxLines))
            DropFirst(Entries_.size() - static_cast<std::size_t>(SchedIndexMaxLines));
        SortAll();
        return;
    }

    // Lines in order: the new line goes where a stable sort would put it. A replaced line
    // keeps its place among the lines of equal due time; before them when it came earlier
    // in the order, after them when it came later; an appended line after them.
    auto lower = [&] {
        return std::lower_bound(Entries_.begin(), Entries_.end(), entry,
                                [](const TEntry& a, const TEntry& b) { return a.Key < b.Key; });
    };
    auto upper = [&] {
        return std::upper_bound(Entries_.begin(), Entries_.end(), entry,
                                [](const TEntry& a, const TEntry& b) { return a.Key < b.Key; });
    };
    if (found < Entries_.size()) {
        const std::string oldKey = Entries_[found].Key;
        Erase(found);
        ++Names_[entry.Name];
        if (oldKey < entry.Key)
            Entries_.insert(lower(), std::move(entry));
        else if (entry.Key < oldKey)
            Entries_.insert(upper(), std::move(entry));
        else
            Entries_.insert(Entries_.begin() + static_cast<std::ptrdiff_t>(found), std::move(entry));
        return;
    }
    if (Entries_.size() >= static_cast<std::size_t>(SchedIndexMaxLines))
        DropFirst(Entries_.size() - static_cast<std::size_t>(SchedIndexMaxLines) + 1);
    ++Names_[entry.Name];
    Entries_.insert(upper(), std::move(entry));
}

void TIndexLines::Process(TDateTime NowTime, const std::function<bool(const std::string&)>& Handler)
{
    const std::int64_t now = ToMs(NowTime);
    // Handled lines are taken out together at the end, also when an error stops the walk:
    // many due lines cost one move of the rest.
    std::vector<char> handled(Entries_.size(), 0);
    try {
        for (std::size_t i = Entries_.size(); i-- > 0;) {
            const TDateTime due = ParseDueTime(Field(Entries_[i].Line, 0));
            if (now > ToMs(due) && Handler(Entries_[i].Name))
                handled[i] = 1;
        }
    } catch (...) {
        EraseMarked(handled);
        throw;
    }
    EraseMarked(handled);
}

void TIndexLines::Assign(const std::vector<std::string>& Lines)
{
    Entries_.clear();
    Names_.clear();
    for (const std::string& line : Lines) {
        Entries_.push_back(MakeEntry(line));
        ++Names_[Entries_.back().Name];
    }
    SortAll();
    // No limit here; the next Add takes the lines as loaded.
    Sorted_ = Entries_.size() <= static_cast<std::size_t>(SchedIndexMaxLines);
}

// ---- Index files, within a run or on their own ----

void AddToIndexFile(const std::string& IndexFile, const std::string& FileName, TDateTime Due)
{
    TExportRunScope scope;
    scope.Run().Index(IndexFile, std::string(), nullptr).Add(FileName, Due);
    scope.FinishOrThrow();
}

void ProcessIndexFile(const std::string& IndexFile, const std::function<bool(const std::string&)>& Handler)
{
    TExportRunScope scope;
    TIndexLines& index = scope.Run().Index(IndexFile, std::string(), nullptr);
    try {
        index.Process(Now(), Handler);
    } catch (...) {
        // The lines handled so far stay dropped; the error itself is the one to report.
        try {
            scope.FinishOrThrow();
        } catch (...) {
        }
        throw;
    }
    scope.FinishOrThrow();
}

TScheduledIndex::TScheduledIndex(const std::string& Folder_, const std::string& IndexName)
    : Folder(Folder_), FileName(JoinPath(Folder_, IndexName.empty() ? std::string(SchedIndexName) : IndexName))
{
    const std::string path = MapWindowsPath(Folder);
    const std::error_code ec = CreateMappedFolder(Folder);
    if (ec)
        throw EScheduledIndexError("Cannot create folder \"" + Folder + "\". " + FolderErrorText(Folder, ec));
    // Opened to everyone so that the other programs of the shop can read the staged files;
    // a folder that belongs to another account keeps its rights and is still used.
    GrantAccess(path, EveryoneSid(), FILE_ALL_ACCESS);
}

void TScheduledIndex::Add(const std::string& Name, TDateTime Due)
{
    AddToIndexFile(FileName, Name, Due);
}

void TScheduledIndex::Process(const TIndexHandler& Handler, const TIndexArguments& Arguments)
{
    ProcessIndexFile(FileName, [&](const std::string& Name) { return Handler(Folder, Name, Arguments); });
    EnforceMaxFiles();
}

void TScheduledIndex::EnforceMaxFiles()
{
    TSaveTarget held;
    HoldFolder(Folder, held);
    std::vector<TListedFile> files = ListFiles(held, Folder, FileName);
    const std::size_t keep = MaxFiles < 0 ? 0 : static_cast<std::size_t>(MaxFiles);
    if (files.size() <= keep)
        return;
    // Last-write times in universal time, cut to whole minutes, oldest first.
    std::sort(files.begin(), files.end(),
              [](const TListedFile& a, const TListedFile& b) { return a.Modified / 60 < b.Modified / 60; });
    const std::size_t excess = files.size() - keep;
    for (std::size_t i = 0; i < excess; ++i)
        if (::unlinkat(held.Folder(), files[i].Name.c_str(), 0) != 0 && errno != ENOENT)
            throw EScheduledIndexError("Cannot delete file \"" + JoinPath(Folder, files[i].Name) + "\". " +
                                       ErrnoText(errno));
}

void TScheduledIndex::Rebuild()
{
    TExportRunScope scope;
    if (scope.Run().HoldsIndex(FileName))
        return;
    struct stat st {};
    const std::string index = MapWindowsPath(FileName);
    if (::stat(index.c_str(), &st) == 0)
        return;
    if (errno != ENOENT)
        throw EScheduledIndexError("Cannot open file \"" + FileName + "\". " + ErrnoText(errno));

    struct TStamped {
        std::string Name;
        TDateTime Minute;
    };
    std::vector<TStamped> files;
    TSaveTarget held;
    HoldFolder(Folder, held);
    for (const TListedFile& f : ListFiles(held, Folder, FileName)) {
        std::tm local {};
        localtime_r(&f.Modified, &local);
        const TDateTime minute = EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                                local.tm_hour, local.tm_min);
        files.push_back({f.Name, minute});
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const TStamped& a, const TStamped& b) { return a.Minute < b.Minute; });

    std::vector<std::string> lines;
    lines.reserve(files.size());
    for (const TStamped& f : files) {
        const TDateTime due = TimeCallback ? TimeCallback(f.Name) : IncMinute(f.Minute, 5);
        lines.push_back(FormatDueTime(due) + '\t' + f.Name);
    }
    scope.Run().Index(FileName, std::string(), nullptr).Assign(lines);
    scope.FinishOrThrow();
}
