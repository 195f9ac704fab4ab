/*
 * Provides helpers shared across the suite: a program folder computed once under a mutex that
 * tests may replace, path joining and a case-insensitive file search, splitters for delimited text
 * lines, and conversions between TDateTime values, time texts, date-named files and Windows file
 * times. ProgramFolder fills the folder on first use, so InitProgramFolder exports whichever
 * folder is set when it runs. The period bounds build on the datetime library's decoders and
 * SafeEncodeDate.
 */
#include "Comserv.h"

#include "dynlib.h"
#include "strutil.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Guards g_programFolder and g_programFolderSetForTesting; every function here that touches either
// takes it.
std::mutex g_folderMutex;
// Allocated on first use and never freed, so the reference ProgramFolder returns stays valid for
// the whole process and sees later test overrides.
std::string* g_programFolder = nullptr;
bool g_programFolderSetForTesting = false;

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Any backslash, or a drive letter and colon at the start as in "C:data", makes JoinPath separate
// with '\'.
bool IsWindowsShaped(const std::string& path)
{
    return path.find('\\') != std::string::npos ||
           (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])));
}

// 01/01/1601 as a date-time.
constexpr double FileTimeEpoch = -109205.0;
constexpr double FileTicksPerDay = 864000000000.0;

} // namespace

std::string GetProgramFolder()
{
    return ExecutableFolder();
}

const std::string& ProgramFolder()
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    if (!g_programFolder)
        g_programFolder = new std::string(GetProgramFolder());
    return *g_programFolder;
}

void SetProgramFolderForTesting(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    if (!g_programFolder)
        g_programFolder = new std::string;
    *g_programFolder = folder;
    // Setting the folder the program really runs from makes ProgramFolderIsTheProgramsOwn true
    // again.
    g_programFolderSetForTesting = folder != GetProgramFolder();
}

bool ProgramFolderIsTheProgramsOwn()
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    return !g_programFolderSetForTesting;
}

void InitProgramFolder()
{
    // A test override made before this call is what TEMP and TMP receive; setenv's last argument
    // replaces values already set.
    const std::string& folder = ProgramFolder();
    ::setenv("TEMP", folder.c_str(), 1);
    ::setenv("TMP", folder.c_str(), 1);
}

void IgnoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

bool FolderExists(const std::string& Path)
{
    struct stat st;
    // stat follows links, so a link to a folder counts as an existing folder.
    return !Path.empty() && ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string JoinPath(const std::string& Folder, const std::string& FileName)
{
    if (Folder.empty()) {
        char cwd[PATH_MAX + 1];
        if (!::getcwd(cwd, sizeof cwd))
            return FileName;
        // Expanded as a full path is: "." and ".." steps resolved.
        return (std::filesystem::path(cwd) / FileName).lexically_normal().string();
    }
    if (IsSeparator(Folder.back()))
        return Folder + FileName;
    return Folder + (IsWindowsShaped(Folder) ? '\\' : '/') + FileName;
}

std::string FindFileInTree(const std::string& Folder, const std::string& FileName, bool Recursive)
{
    if (!FolderExists(Folder))
        return {};
    DIR* dir = ::opendir(Folder.c_str());
    if (!dir)
        return {};
    // Subfolders are searched only after this folder's whole listing, so a match directly in
    // Folder wins over a deeper one.
    std::vector<std::string> subfolders;
    std::string found;
    while (struct dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        const std::string full = JoinPath(Folder, name);
        struct stat st;
        // lstat: a link to a folder is neither searched nor compared as a file.
        if (::lstat(full.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (Recursive && name != "." && name != "..")
                subfolders.push_back(full);
            continue;
        }
        // A link to a file, or a broken link whose stat fails, still reaches the name test.
        if (S_ISLNK(st.st_mode)) {
            struct stat target;
            if (::stat(full.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
                continue;
        }
        if (SameText(name, FileName)) {
            found = Folder;
            break;
        }
    }
    ::closedir(dir);
    if (!found.empty())
        return found;
    for (const auto& sub : subfolders) {
        std::string r = FindFileInTree(sub, FileName, Recursive);
        if (!r.empty())
            return r;
    }
    return {};
}

bool RewindTextFile(std::istream& File)
{
    // A stream whose read failed before end of file is refused; after reaching the end, clear
    // drops the eof and fail flags so seekg can act.
    if (!File.good() && !File.eof())
        return false;
    File.clear();
    File.seekg(0, std::ios::beg);
    return !File.fail();
}

std::string GetField(const std::string& Text, char Delimiter, int Index)
{
    if (Index < 0)
        return {};
    // Skips Index delimiters: Index 2 of "a\tb\tc" starts after the second tab and gives "c".
    size_t start = 0;
    for (int i = 0; i < Index; ++i) {
        size_t p = Text.find(Delimiter, start);
        if (p == std::string::npos)
            return {};
        start = p + 1;
    }
    size_t end = Text.find(Delimiter, start);
    std::string field = Text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (field.size() > 255)
        field.resize(255);
    return field;
}

std::string GetTabField(const std::string& Text, int Index)
{
    return GetField(Text, '\t', Index);
}

int CountChar(const std::string& Text, char Ch)
{
    int n = 0;
    for (char c : Text)
        n += c == Ch;
    return n;
}

int CountTabs(const std::string& Text)
{
    return CountChar(Text, '\t');
}

std::string ExtractWord(const std::string& Text, int N, char Delimiter)
{
    if (N < 1)
        N = 1;
    size_t start = 0;
    // Unlike GetField, the field is not cut at 255 characters.
    for (int i = 1; i < N; ++i) {
        size_t p = Text.find(Delimiter, start);
        if (p == std::string::npos)
            return {};
        start = p + 1;
    }
    size_t end = Text.find(Delimiter, start);
    return Text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int ParseIntAt(const std::string& Text, int Start, int& Count)
{
    // Start 0, a non-positive Count or a Start past the end yields 0 with Count 0.
    if (Start < 1 || Count <= 0 || static_cast<size_t>(Start) > Text.size()) {
        Count = 0;
        return 0;
    }
    // Count is trimmed to the characters left, then shrinks by one per try: Text "12ab", Start 1,
    // Count 4 tries "12ab" and "12a" before "12", which TryStrToIntStrict reads as 12, setting
    // Count to 2.
    int n = std::min<int>(Count, static_cast<int>(Text.size()) - (Start - 1));
    for (; n >= 1; --n) {
        int v;
        if (TryStrToIntStrict(std::string_view(Text).substr(Start - 1, n), v)) {
            Count = n;
            return v;
        }
    }
    Count = 0;
    return 0;
}

TDateTime TimeTextToTime(const std::string& Text, const FormatSettings& Settings)
{
    std::string s = Text;
    // The third character is overwritten with the settings' separator, so "14.30" reads as 14:30
    // under ':' settings.
    if (s.size() > 2)
        s[2] = Settings.TimeSeparator;
    TDateTime t;
    if (!TryStrToTime(s, t, Settings))
        return -1;
    return t;
}

TDateTime TimeTextToTime(const std::string& Text)
{
    return TimeTextToTime(Text, UserFormatSettings());
}

int HourOfTimeValue(TDateTime T)
{
    // One second is added so a value a hair below a whole hour still gives that hour; 23:59:59 and
    // later reach 24 and are capped to 23.
    double h = (T + 1.0 / 86400.0) * 24.0;
    if (!(h >= 0)) // negative, or no number at all
        return 0;
    int hour = h >= 24 ? 24 : static_cast<int>(h);
    return hour > 23 ? 23 : hour;
}

int HourOfTimeText(const std::string& Text, const FormatSettings& Settings)
{
    TDateTime t = TimeTextToTime(Text, Settings);
    return t < 0 ? 0 : HourOfTimeValue(t);
}

int HourOfTimeText(const std::string& Text)
{
    return HourOfTimeText(Text, UserFormatSettings());
}

int HourOfTime(TDateTime T)
{
    return DecodeTime(T).Hour;
}

TDateTime SafeEncodeDate(int Year, int Month, int Day)
{
    TDateTime d;
    return TryEncodeDate(Year, Month, Day, d) ? d : 0;
}

TDateTime DateFromFileName(const std::string& Name)
{
    // A drive ("C:261211.ziv") ends the folder part as a separator does.
    size_t slash = Name.find_last_of("\\/:");
    std::string base = slash == std::string::npos ? Name : Name.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base.resize(dot);
    // A non-digit anywhere in the name without its extension gives -1; digits only also keep
    // std::stoi from throwing.
    for (char c : base)
        if (c < '0' || c > '9')
            return -1;
    int year, month, day;
    if (base.size() == 8) {
        year = std::stoi(base.substr(0, 4));
        month = std::stoi(base.substr(4, 2));
        day = std::stoi(base.substr(6, 2));
    } else if (base.size() == 6) {
        year = std::stoi(base.substr(0, 2));
        // "261211" is day 11 of month 12 of 2026; "910101" falls in 1991.
        year += year <= 90 ? 2000 : 1900;
        month = std::stoi(base.substr(2, 2));
        day = std::stoi(base.substr(4, 2));
    } else {
        return -1;
    }
    TDateTime d;
    return TryEncodeDate(year, month, day, d) ? d : -1;
}

bool FileNameHoldsDate(TDateTime Day)
{
    if (!std::isfinite(Day))
        return false;
    const double first = EncodeDate(FirstFileNameYear, 1, 1);
    const double afterLast = EncodeDate(LastFileNameYear + 1, 1, 1);
    return Day >= first && Day < afterLast;
}

TDateTime FileTimeToDateTime(std::uint64_t FileTime)
{
    // Whole milliseconds, as the system's file-time conversion keeps them.
    std::uint64_t ms = FileTime / 10000;
    // Example: 864000000000 ticks are 86400000 ms, one whole day, giving FileTimeEpoch + 1.
    std::uint64_t days = ms / 86400000ULL;
    std::uint64_t rest = ms % 86400000ULL;
    return FileTimeEpoch + static_cast<double>(days) + static_cast<double>(rest) / 86400000.0;
}

TDateTime FileTimeToLocalDateTime(std::uint64_t FileTime)
{
    // Offset of local time at that instant, from the C library's zone rules.
    std::int64_t unixSeconds = static_cast<std::int64_t>(FileTime / 10000000ULL) - 11644473600LL;
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_gmtoff is seconds east of UTC, scaled to 100-ns ticks; a result before the file-time
    // epoch is clamped to 0.
    std::int64_t shifted = static_cast<std::int64_t>(FileTime) + static_cast<std::int64_t>(tm.tm_gmtoff) * 10000000LL;
    return FileTimeToDateTime(shifted < 0 ? 0 : static_cast<std::uint64_t>(shifted));
}

std::uint64_t DateTimeToFileTime(TDateTime Value)
{
    std::int64_t days, ms;
    SplitDateTime(Value, days, ms);
    // Whole days from FileTimeEpoch times 86400000 plus the day's milliseconds, then 10000 ticks
    // each; values before the epoch give 0.
    std::int64_t total = (days - static_cast<std::int64_t>(FileTimeEpoch)) * 86400000LL + ms;
    return total < 0 ? 0 : static_cast<std::uint64_t>(total) * 10000ULL;
}

std::string FormatUtcOffset(int Bias)
{
    const int a = Bias < 0 ? -Bias : Bias;
    char buf[32];
    // Bias 0 gives "(UTC +00:00)"; Bias 330 gives "(UTC -05:30)".
    std::snprintf(buf, sizeof buf, "(UTC %s%2.2d:%2.2d)", Bias <= 0 ? "+" : "-", a / 60, a % 60);
    return buf;
}

TDateTime WeekStart(TDateTime D)
{
    TDateTime d = DateOf(D);
    // Steps back to the day DayOfTheWeek numbers 1, after DateOf drops the time.
    return d - (DayOfTheWeek(d) - 1);
}

TDateTime MonthStart(TDateTime D)
{
    DateParts p = DecodeDate(D);
    return SafeEncodeDate(p.Year, p.Month, 1);
}

TDateTime MonthEnd(TDateTime D)
{
    DateParts p = DecodeDate(D);
    return SafeEncodeDate(p.Year, p.Month, DaysInAMonth(p.Year, p.Month));
}

TDateTime QuarterStart(TDateTime D)
{
    DateParts p = DecodeDate(D);
    return SafeEncodeDate(p.Year, (p.Month - 1) / 3 * 3 + 1, 1);
}

TDateTime QuarterEnd(TDateTime D)
{
    DateParts p = DecodeDate(D);
    // Month 5: (5-1)/3*3+3 = 6, the quarter's last month, ending on its DaysInAMonth day.
    const int m = (p.Month - 1) / 3 * 3 + 3;
    return SafeEncodeDate(p.Year, m, DaysInAMonth(p.Year, m));
}

TDateTime YearStart(TDateTime D)
{
    return SafeEncodeDate(DecodeDate(D).Year, 1, 1);
}
