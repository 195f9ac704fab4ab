/*
 * Keeps a time-ordered list of quarter hours, each flagged as sent in an earlier run or not, and
 * reads and writes it as "yyyy/mm/dd hh:nn; 1" or "; 0" lines using fixed format settings.
 * LoadFromFile rebuilds Items from the file and drops lines whose time does not parse or is not
 * positive. MarkIfNew then flags the quarter hours met in this run. SaveToFile turns every New
 * element into Sent and replaces the file. Times are compared as rounded milliseconds, so values
 * that differ only by floating error count as the same time.
 */
#include "index_file.h"

#include "Comserv.h"
#include "strutil.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <sys/stat.h>

namespace {

// A TDateTime counts days, so 0.5 rounds to 43,200,000 ms; rounding makes equal clock times
// compare equal despite floating error.
std::int64_t Milliseconds(TDateTime Time)
{
    return std::llround(Time * static_cast<double>(MSecsPerDay));
}

// Whole seconds between two times, truncated toward zero.
std::int64_t SecondsBetween(TDateTime A, TDateTime B)
{
    // For example, 1,500 ms gives 1 and 999 ms gives 0, so Sort treats times less than a second
    // apart as equal.
    return (Milliseconds(A) - Milliseconds(B)) / 1000;
}

bool IsDecimalNumber(const std::string& Text)
{
    // An optional single sign followed by at least one digit; "" and "-" alone are not numbers.
    std::size_t i = 0;
    if (!Text.empty() && (Text[0] == '-' || Text[0] == '+'))
        i = 1;
    if (i >= Text.size())
        return false;
    for (; i < Text.size(); ++i)
        if (Text[i] < '0' || Text[i] > '9')
            return false;
    return true;
}

} // namespace

bool IndexFlagValue(const std::string& Text)
{
    if (IsDecimalNumber(Text))
        return Text.find_first_not_of("+-0") != std::string::npos;
    if (SameText(Text, "False"))
        return false;
    return true; // "True" and anything that does not read
}

TIndexFile::TIndexFile()
{
    // These settings are fixed rather than taken from the locale, so the file reads back the same
    // wherever it was written.
    IndexFormatSettings.DecimalSeparator = '.';
    IndexFormatSettings.DateSeparator = '/';
    IndexFormatSettings.TimeSeparator = ':';
    IndexFormatSettings.ShortDateFormat = "yyyy/mm/dd";
    IndexFormatSettings.ShortTimeFormat = "hh:nn";
    IndexFormatSettings.LongTimeFormat = "hh:nn:ss";
}

void TIndexFile::LoadFromFile(const std::string& Path)
{
    Items.clear();
    const std::string path = MapWindowsPath(Path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A missing file or folder is a first run: Items stays empty and nothing is raised.
        if (errno == ENOENT || errno == ENOTDIR)
            return;
        throw EIndexFileError("Cannot open file \"" + Path + "\". " + SysErrorText(ErrnoToWinError(errno)));
    }
    std::string bytes;
    if (!ReadFileBytes(path, bytes))
        throw EIndexFileError("Cannot open file \"" + Path + "\". " + SysErrorText(ErrnoToWinError(errno)));
    for (const std::string& line : SplitLines(bytes)) {
        const std::string timeText = Trim(GetField(line, ';', 0));
        const std::string flagText = Trim(GetField(line, ';', 1));
        TDateTime time = 0;
        if (!TryStrToDateTime(timeText, time, IndexFormatSettings))
            time = 0;
        if (time <= 0)
            continue;
        auto element = std::make_unique<TIndexElement>();
        element->Time = time;
        element->Sent = IndexFlagValue(flagText);
        element->New = false;
        Items.push_back(std::move(element));
    }
    Sort();
}

void TIndexFile::Sort()
{
    std::stable_sort(Items.begin(), Items.end(),
                     [](const auto& a, const auto& b) { return SecondsBetween(a->Time, b->Time) < 0; });
}

void TIndexFile::SaveToFile(const std::string& Path)
{
    Sort();
    // New elements become Sent only here, so a quarter hour marked in a run that never saves stays
    // unsent in the file.
    for (auto& element : Items)
        if (element->New)
            element->Sent = true;
    std::vector<std::string> lines;
    lines.reserve(Items.size());
    for (const auto& element : Items)
        lines.push_back(FormatDateTime("yyyy/mm/dd hh:nn", element->Time, IndexFormatSettings) + "; " +
                        (element->Sent ? "1" : "0"));
    if (!WriteFileAtomic(MapWindowsPath(Path), JoinLinesCRLF(lines)))
        throw EIndexFileError("Cannot create file \"" + Path + "\". " + WriteErrorText(errno));
}

bool TIndexFile::MarkIfNew(TDateTime Time)
{
    if (TIndexElement* element = FindTime(Time)) {
        // A quarter hour already sent returns false; an unsent one is offered again.
        element->New = !element->Sent;
        return element->New;
    }
    // Sent false, New true; it is appended unsorted, and SaveToFile sorts before writing.
    Add(TIndexElement{Time, false, true});
    return true;
}

void TIndexFile::Add(const TIndexElement& Element)
{
    Items.push_back(std::make_unique<TIndexElement>(Element));
}

void TIndexFile::PurgeBefore(TDateTime Time)
{
    // Compared in rounded milliseconds, so an element at exactly Time is kept.
    std::erase_if(Items, [&](const auto& e) { return Milliseconds(e->Time) < Milliseconds(Time); });
}

TIndexElement* TIndexFile::FindTime(TDateTime Time)
{
    // Searching from the end finds the most recently added match first; for example, 999 ms apart
    // matches, but 1,000 ms does not.
    for (auto it = Items.rbegin(); it != Items.rend(); ++it)
        if (std::llabs(Milliseconds((*it)->Time) - Milliseconds(Time)) < 1000)
            return it->get();
    return nullptr;
}
