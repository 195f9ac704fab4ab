#include "scheduled_index.h"

#include "Comserv.h"
#include "clock.h"
#include "filelock.h"
#include "security.h"
#include "strutil.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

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

// Loads the lines of an index file; a missing file gives none.
std::vector<std::string> LoadIndex(const std::string& IndexFile)
{
    const std::string path = MapWindowsPath(IndexFile);
    std::string bytes;
    if (!ReadFileBytes(path, bytes)) {
        if (errno == ENOENT)
            return {};
        throw EScheduledIndexError("Cannot open file \"" + IndexFile + "\". " + ErrnoText(errno));
    }
    return SplitLines(bytes);
}

void SaveIndex(const std::string& IndexFile, const std::vector<std::string>& Lines)
{
    if (!WriteFileAtomic(MapWindowsPath(IndexFile), JoinLinesCRLF(Lines)))
        throw EScheduledIndexError("Cannot create file \"" + IndexFile + "\". " + ErrnoText(errno));
}

// Ordered by the due time as text without regard to case: with the year first and fixed
// widths that is the time order.
void SortIndex(std::vector<std::string>& Lines)
{
    std::stable_sort(Lines.begin(), Lines.end(), [](const std::string& a, const std::string& b) {
        return CompareText(Field(a, 0), Field(b, 0)) < 0;
    });
}

struct TListedFile {
    std::string Name;
    std::string Path;
    std::time_t Modified = 0;
};

// The regular files of a folder but the index itself; hidden files (a leading dot) are
// left out as Windows leaves out hidden and system files.
std::vector<TListedFile> ListFiles(const std::string& Folder, const std::string& IndexFile)
{
    namespace fs = std::filesystem;
    std::vector<TListedFile> files;
    const std::string folder = MapWindowsPath(Folder);
    const std::string index = fs::path(MapWindowsPath(IndexFile)).filename().string();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        throw EScheduledIndexError("Cannot list folder \"" + Folder + "\". " + ErrnoText(ec.value()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || name == index)
            continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        files.push_back({name, it->path().string(), st.st_mtime});
    }
    if (ec)
        throw EScheduledIndexError("Cannot list folder \"" + Folder + "\". " + ErrnoText(ec.value()));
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

void AddToIndexFile(const std::string& IndexFile, const std::string& FileName, TDateTime Due)
{
    TFileLock lock(MapWindowsPath(IndexFile));
    std::vector<std::string> lines = LoadIndex(IndexFile);
    const std::string line = FormatDueTime(Due) + '\t' + FileName;
    auto found = std::find_if(lines.begin(), lines.end(),
                              [&](const std::string& l) { return l.find(FileName) != std::string::npos; });
    if (found != lines.end())
        *found = line;
    else
        lines.push_back(line);
    if (lines.size() > static_cast<std::size_t>(SchedIndexMaxLines))
        lines.erase(lines.begin(), lines.end() - SchedIndexMaxLines);
    SortIndex(lines);
    SaveIndex(IndexFile, lines);
}

void ProcessIndexFile(const std::string& IndexFile, const std::function<bool(const std::string&)>& Handler)
{
    const std::int64_t now = ToMs(Now());
    TFileLock lock(MapWindowsPath(IndexFile));
    std::vector<std::string> lines = LoadIndex(IndexFile);
    try {
        for (std::size_t i = lines.size(); i-- > 0;) {
            const TDateTime due = ParseDueTime(Field(lines[i], 0));
            if (now > ToMs(due) && Handler(Field(lines[i], 1)))
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        }
    } catch (...) {
        // The lines handled so far stay dropped; the error itself is the one to report.
        try {
            SaveIndex(IndexFile, lines);
        } catch (...) {
        }
        throw;
    }
    SaveIndex(IndexFile, lines);
}

TScheduledIndex::TScheduledIndex(const std::string& Folder_, const std::string& IndexName)
    : Folder(Folder_), FileName(JoinPath(Folder_, IndexName.empty() ? std::string(SchedIndexName) : IndexName))
{
    const std::string path = MapWindowsPath(Folder);
    const std::error_code ec = CreateMappedFolder(Folder);
    if (ec)
        throw EScheduledIndexError("Cannot create folder \"" + Folder + "\". " + ErrnoText(ec.value()));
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
    std::vector<TListedFile> files = ListFiles(Folder, FileName);
    const std::size_t keep = MaxFiles < 0 ? 0 : static_cast<std::size_t>(MaxFiles);
    if (files.size() <= keep)
        return;
    // Last-write times in universal time, cut to whole minutes, oldest first.
    std::sort(files.begin(), files.end(),
              [](const TListedFile& a, const TListedFile& b) { return a.Modified / 60 < b.Modified / 60; });
    const std::size_t excess = files.size() - keep;
    for (std::size_t i = 0; i < excess; ++i)
        if (::unlink(files[i].Path.c_str()) != 0 && errno != ENOENT)
            throw EScheduledIndexError("Cannot delete file \"" + JoinPath(Folder, files[i].Name) + "\". " +
                                       ErrnoText(errno));
}

void TScheduledIndex::Rebuild()
{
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
    for (const TListedFile& f : ListFiles(Folder, FileName)) {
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
    SortIndex(lines);
    SaveIndex(FileName, lines);
}
