#include "dirdesc.h"

#include "Comserv.h"
#include "clock.h"
#include "filelock.h"
#include "formatsettings.h"
#include "strutil.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>

namespace {

// A file whose time differs by this many whole seconds or less is unchanged (file systems
// keep times to 2 seconds, and copies may round them).
constexpr std::int64_t ToleranceSeconds = 2;

// Minutes to add to local time to get UTC, as the system stands now.
int SystemBias()
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    if (!localtime_r(&now, &local))
        return 0;
    return static_cast<int>(-local.tm_gmtoff / 60);
}

// Last-write time of a file as a UTC date-time, to the millisecond.
TDateTime FileTimeUtc(const struct stat& st)
{
    const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    std::int64_t days = ms / MSecsPerDay;
    std::int64_t rest = ms % MSecsPerDay;
    if (rest < 0) {
        rest += MSecsPerDay;
        --days;
    }
    // 25569: 01/01/1970 counted from 30/12/1899.
    return static_cast<TDateTime>(days + 25569) + static_cast<TDateTime>(rest) / MSecsPerDay;
}

std::int64_t ToMSecs(TDateTime dt)
{
    std::int64_t days = 0, ms = 0;
    SplitDateTime(dt, days, ms);
    return days * MSecsPerDay + ms;
}

// Whole seconds from b to a (negative when a is earlier).
std::int64_t WholeSecondsFrom(TDateTime b, TDateTime a)
{
    return (ToMSecs(a) - ToMSecs(b)) / 1000;
}

// Number at fixed 1-based positions of a time text, or the default when it is no number.
int FieldAt(const std::string& text, size_t start, size_t count, int def)
{
    if (text.size() < start - 1 + count)
        return def;
    return StrToIntDef(std::string_view(text).substr(start - 1, count), def);
}

// "yyyy/mm/dd hh:nn:ss.zzz[ UTC]" with any separators; false when the fields form no time.
bool DecodeStatusTime(const std::string& text, int bias, TDateTime& out)
{
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(FieldAt(text, 1, 4, 2000), FieldAt(text, 6, 2, 1), FieldAt(text, 9, 2, 1), date) ||
        !TryEncodeTime(FieldAt(text, 12, 2, 0), FieldAt(text, 15, 2, 0), FieldAt(text, 18, 2, 0),
                       FieldAt(text, 21, 3, 1), time))
        return false;
    out = date + time;
    // Older lists carry local times.
    if (text.find("UTC") == std::string::npos)
        out = IncMinute(out, bias);
    return true;
}

bool HasExtension(const std::string& name, std::string_view ext)
{
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && SameText(std::string_view(name).substr(dot), ext);
}

} // namespace

TDirectoryList::TDirectoryList(const std::string& Folder, const std::string& Extension,
                               const std::string& HandlerText, TDateTime Since, const std::string& StatusFileName)
    : Folder_(Folder), Extension_(Extension), HandlerText_(HandlerText), Since_(Since),
      StatusFileName_(StatusFileName.empty() ? "dirlist.dst" : StatusFileName)
{
    if (Folder_.size() > 1 && (Folder_.back() == '\\' || Folder_.back() == '/'))
        Folder_.pop_back();
    if (!FolderExists(MapWindowsPath(Folder_)))
        throw std::runtime_error("Directory does not exist\"" + Folder_ + "\"");
    Scan();
}

TDirectoryList::~TDirectoryList()
{
    ClearEntries();
}

void TDirectoryList::ClearEntries()
{
    Entries_.clear();
}

TDirEntry* TDirectoryList::Find(const std::string& Name)
{
    auto it = std::lower_bound(Entries_.begin(), Entries_.end(), Name,
                               [](const auto& e, const std::string& n) { return CompareText(e.first, n) < 0; });
    TDirEntry* found = nullptr;
    // Names that differ only in case can both exist here; the exact one is preferred.
    for (; it != Entries_.end() && SameText(it->first, Name); ++it) {
        if (it->first == Name)
            return &it->second;
        if (!found)
            found = &it->second;
    }
    return found;
}

void TDirectoryList::Scan()
{
    const int bias = SystemBias();
    ClearEntries();

    const std::string mask = "*." + Extension_;
    const std::string folder = MapWindowsPath(Folder_);
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* de = ::readdir(dir)) {
            const std::string name = de->d_name;
            // Hidden files (our own temporary status file among them) are not listed.
            if (name.empty() || name[0] == '.')
                continue;
            if (!MatchesMask(name, mask))
                continue;
            if (HasExtension(name, ".dst") || SameText(name, StatusFileName_))
                continue;
            struct stat st {};
            if (::stat(JoinPath(folder, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            TDirEntry entry;
            entry.Size = static_cast<std::int64_t>(st.st_size);
            entry.Time = FileTimeUtc(st);
            entry.Changed = true;
            Entries_.emplace_back(name, entry);
        }
        ::closedir(dir);
    }
    std::stable_sort(Entries_.begin(), Entries_.end(),
                     [](const auto& a, const auto& b) { return CompareText(a.first, b.first) < 0; });

    ReadStatus(bias);
}

void TDirectoryList::ReadStatus(int Bias)
{
    std::vector<std::string> lines;
    // A missing or unreadable list makes every file new.
    if (!ReadTextLines(MapWindowsPath(JoinPath(Folder_, StatusFileName_)), lines))
        return;
    for (const std::string& raw : lines) {
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        const std::string name = GetTabField(line, 0);
        std::int64_t size = 0;
        if (!TryStrToInt64Strict(Trim(GetTabField(line, 1)), size))
            size = 0;
        TDateTime listed = 0;
        // A damaged line ends the reading: the files after it count as changed.
        if (size < 0 || !DecodeStatusTime(GetTabField(line, 2), Bias, listed))
            return;
        TDirEntry* entry = Find(name);
        if (!entry)
            continue;
        const std::int64_t apart = WholeSecondsFrom(listed, entry->Time);
        entry->Changed = entry->Size != size || apart > ToleranceSeconds || apart < -ToleranceSeconds ||
                         (Since_ > 0 && WholeSecondsFrom(Since_, entry->Time) > ToleranceSeconds);
    }
}

void TDirectoryList::ForEachChanged(bool Forward, const THandler& Handler)
{
    bool Continue = true;
    const int n = Count();
    for (int k = 0; k < n && Continue; ++k) {
        auto& [name, entry] = Entries_[static_cast<size_t>(Forward ? k : n - 1 - k)];
        if (!entry.Changed)
            continue;
        try {
            if (Handler(JoinPath(Folder_, name), HandlerText_, Continue))
                entry.Changed = false;
        } catch (...) {
            // The file stays changed and is offered again next run.
        }
    }
}

void TDirectoryList::SaveStatus()
{
    const std::string name = JoinPath(Folder_, StatusFileName_);
    const std::string path = MapWindowsPath(name);
    // Another run on this folder may have saved the status file since it was read: the files
    // it handled and listed (unchanged since) stay listed, so that they are not handed over
    // twice; our own list decides for every other file. The lock keeps the reading and the
    // writing of the file together.
    TFileLock lock(path);
    if (lock.Refused())
        throw std::runtime_error("Cannot write " + name + ": " + lock.Error());
    std::vector<bool> ours;
    ours.reserve(Entries_.size());
    for (const auto& entry : Entries_)
        ours.push_back(entry.second.Changed);
    ReadStatus(SystemBias());
    for (size_t i = 0; i < Entries_.size(); ++i)
        Entries_[i].second.Changed = ours[i] && Entries_[i].second.Changed;

    const FormatSettings& fs = UserFormatSettings();
    std::vector<std::string> lines;
    lines.push_back("# directory status file ");
    lines.push_back("# directory: " + Folder_);
    lines.push_back("# file mask: *." + Extension_);
    lines.push_back("# last update: " + FormatDateTime("yyyy/mm/dd hh:nn:ss:zzz", Now(), fs) + " " +
                    FormatUtcOffset(SystemBias()));
    for (const auto& [name, entry] : Entries_) {
        if (entry.Changed)
            continue;
        // The size and time seen at the scan are kept: a file rewritten while it was handled
        // must come up as changed next run.
        struct stat st {};
        if (::stat(MapWindowsPath(JoinPath(Folder_, name)).c_str(), &st) != 0)
            continue;
        lines.push_back(name + "\t" + std::to_string(entry.Size) + "\t" +
                        FormatDateTime("yyyy/mm/dd hh:nn:ss.zzz", entry.Time, fs) + " UTC");
    }
    if (!WriteFileAtomic(path, JoinLinesCRLF(lines)))
        throw std::runtime_error("Cannot write " + name + ": " + WriteErrorText(errno));
}
