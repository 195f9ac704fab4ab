#include "keyed_file.h"

#include "Comserv.h"
#include "strutil.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <sys/stat.h>

namespace {

} // namespace

std::string CopyChars(std::string_view Line, int Start, int Count)
{
    if (Start < 1)
        Start = 1;
    if (Count <= 0 || static_cast<std::size_t>(Start) > Line.size())
        return {};
    return std::string(Line.substr(static_cast<std::size_t>(Start - 1), static_cast<std::size_t>(Count)));
}

TKeyedFile::TKeyedFile(std::string FileName) : FileName_(std::move(FileName)) {}

bool TKeyedFile::LockAndClear(const std::string& Path)
{
    HeaderLines_.clear();
    DataLines_.clear();
    Keys_.clear();
    Index_.clear();

    Lock_.Lock(Path);
    if (Lock_.Refused())
        throw EKeyedFileError(Lock_.Error());
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return false; // no file yet: it starts empty
        throw EKeyedFileError("Cannot open file \"" + FileName_ + "\". " + ErrnoText(errno));
    }
    return true;
}

void TKeyedFile::Load()
{
    const std::string path = MapWindowsPath(FileName_);
    if (!LockAndClear(path))
        return;
    std::string bytes;
    if (!ReadFileBytes(path, bytes))
        throw EKeyedFileError("Cannot open file \"" + FileName_ + "\". " + ErrnoText(errno));
    // A text file holding NUL bytes is damaged (often a file cut short by a crash); the lines
    // around them cannot be trusted to be kept, so it is refused rather than rewritten.
    if (bytes.find('\0') != std::string::npos)
        throw EKeyedFileError("File \"" + FileName_ + "\" is damaged: it holds NUL bytes.");
    TakeLines(SplitLines(bytes));
}

void TKeyedFile::LoadFromLines(const std::vector<std::string>& Lines)
{
    LockAndClear(MapWindowsPath(FileName_));
    TakeLines(Lines);
}

void TKeyedFile::TakeLines(const std::vector<std::string>& Lines)
{
    for (const std::string& line : Lines) {
        if (line.empty())
            continue;
        if (IsDataLine(line))
            AppendDataLine(line);
        else
            HeaderLines_.push_back(line);
    }
}

void TKeyedFile::AddHeader(const std::string& Line)
{
    HeaderLines_.push_back(Line);
}

void TKeyedFile::AppendDataLine(const std::string& Line)
{
    std::string key = GetKey(Line);
    Index_[UpperCase(key)] = DataLines_.size();
    Keys_.push_back(std::move(key));
    DataLines_.push_back(Line);
}

int TKeyedFile::IndexOfKey(std::string_view Key) const
{
    auto it = Index_.find(UpperCase(Key));
    return it == Index_.end() ? -1 : static_cast<int>(it->second);
}

void TKeyedFile::AddOrReplace(const std::string& Line)
{
    if (Line.empty())
        return;
    const std::string key = GetKey(Line);
    const int i = IndexOfKey(key);
    if (i >= 0) {
        DataLines_[static_cast<std::size_t>(i)] = Line;
        return;
    }
    AppendDataLine(Line);
}

void TKeyedFile::Sort()
{
    std::vector<std::size_t> order(DataLines_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return CompareText(DataLines_[a], DataLines_[b]) < 0;
    });
    std::vector<std::string> lines, keys;
    lines.reserve(order.size());
    keys.reserve(order.size());
    for (std::size_t i : order) {
        lines.push_back(std::move(DataLines_[i]));
        keys.push_back(std::move(Keys_[i]));
    }
    DataLines_ = std::move(lines);
    Keys_ = std::move(keys);
    RebuildIndex();
}

void TKeyedFile::MergeSameKeys(
    const std::function<std::string(const std::string& Kept, const std::string& Later)>& Merge)
{
    std::vector<std::string> lines, keys;
    std::unordered_map<std::string, std::size_t> first; // upper-case key -> index in lines
    for (std::size_t i = 0; i < DataLines_.size(); ++i) {
        const auto [at, added] = first.emplace(UpperCase(Keys_[i]), lines.size());
        // Copied, not moved: a Merge that raises leaves the file as it was.
        if (added) {
            lines.push_back(DataLines_[i]);
            keys.push_back(Keys_[i]);
        } else {
            lines[at->second] = Merge(lines[at->second], DataLines_[i]);
        }
    }
    DataLines_ = std::move(lines);
    Keys_ = std::move(keys);
    RebuildIndex();
}

void TKeyedFile::RebuildIndex()
{
    // Among equal keys the last line in the new order is the one found, as after a load.
    Index_.clear();
    for (std::size_t i = 0; i < Keys_.size(); ++i)
        Index_[UpperCase(Keys_[i])] = i;
}

std::string TKeyedFile::Text() const
{
    const std::string eol = LfOnly ? "\n" : "\r\n";
    std::string text;
    std::size_t total = 0;
    for (const auto& l : HeaderLines_)
        total += l.size() + eol.size();
    for (const auto& l : DataLines_)
        total += l.size() + eol.size();
    text.reserve(total);
    for (const auto& l : HeaderLines_)
        text.append(l).append(eol);
    for (const auto& l : DataLines_)
        text.append(l).append(eol);
    return text;
}

void ClearReadOnly(const std::string& Path)
{
    // The file a save goes to (never through another account's link); its mode carries over
    // to the new file. A failure here shows in the save itself.
    (void)ClearReadOnlyAttribute(Path);
}

void TKeyedFile::Save() const
{
    const std::string text = Text();
    // Written beside the old file and renamed over it: a read-only old file is replaced by
    // a normal one, and a failure leaves the old file whole.
    ClearReadOnly(MapWindowsPath(FileName_));
    if (!WriteFileAtomic(MapWindowsPath(FileName_), text))
        throw EKeyedFileError("Cannot create file \"" + FileName_ + "\". " + WriteErrorText(errno));
}

// ---- Formats ----

namespace {

std::string TabKey(const std::string& Line)
{
    return GetField(Line, '\t', 0) + GetField(Line, '\t', 1) + GetField(Line, '\t', 2);
}

} // namespace

TAdvantageFile::TAdvantageFile(const std::string& FileName) : TKeyedFile(FileName)
{
    Load();
}
bool TAdvantageFile::IsDataLine(const std::string&) const
{
    return true;
}
std::string TAdvantageFile::GetKey(const std::string& Line) const
{
    return TabKey(Line);
}

TCegidFile::TCegidFile(const std::string& FileName) : TKeyedFile(FileName)
{
    Load();
}
bool TCegidFile::IsDataLine(const std::string&) const
{
    return true;
}
std::string TCegidFile::GetKey(const std::string& Line) const
{
    return CopyChars(Line, 1, 18);
}

TCegidPgiFile::TCegidPgiFile(const std::string& FileName, bool RetailMode, bool RetailZuvori)
    : TKeyedFile(FileName), RetailMode(RetailMode), RetailZuvori(RetailZuvori)
{
    Load();
}
bool TCegidPgiFile::IsDataLine(const std::string&) const
{
    return true;
}
std::string TCegidPgiFile::GetKey(const std::string& Line) const
{
    // Door, date and time (and the shop), never a count: a record exported again with other
    // counts must replace its line, not add a second one.
    if (!RetailMode)
        return CopyChars(Line, 1, 17);
    if (RetailZuvori)
        return CopyChars(Line, 10, 18);
    return CopyChars(Line, 7, 17) + CopyChars(Line, 34, 4);
}

TEasyFile::TEasyFile(const std::string& FileName) : TKeyedFile(FileName)
{
    Load();
}
bool TEasyFile::IsDataLine(const std::string&) const
{
    return true;
}
std::string TEasyFile::GetKey(const std::string& Line) const
{
    return CopyChars(Line, 1, 16);
}

TIpSoftFile::TIpSoftFile(const std::string& FileName) : TKeyedFile(FileName)
{
    Load();
}
bool TIpSoftFile::IsDataLine(const std::string&) const
{
    return true;
}
std::string TIpSoftFile::GetKey(const std::string& Line) const
{
    return CopyChars(Line, 17, 16);
}

TLsilFile::TLsilFile(const std::string& FileName) : TKeyedFile(FileName)
{
    Load();
}
TLsilFile::TLsilFile(const std::string& FileName, const std::vector<std::string>& Lines) : TKeyedFile(FileName)
{
    LoadFromLines(Lines);
}
bool TLsilFile::IsDataLine(const std::string& Line) const
{
    return Line.find("DateTime") == std::string::npos;
}
std::string TLsilFile::GetKey(const std::string& Line) const
{
    // The time alone: a line holds the whole half hour, whatever its counts.
    return CopyChars(Line, 1, 19);
}

TWinParfFile::TWinParfFile(const std::string& FileName) : TKeyedFile(FileName)
{
    Load();
}
bool TWinParfFile::IsDataLine(const std::string&) const
{
    return true;
}
std::string TWinParfFile::GetKey(const std::string& Line) const
{
    return CopyChars(Line, 1, 22);
}

TGenerixFile::TGenerixFile(const std::string& FileName) : TKeyedFile(FileName)
{
    Load();
}
bool TGenerixFile::IsDataLine(const std::string&) const
{
    return true;
}
std::string TGenerixFile::GetKey(const std::string& Line) const
{
    return TabKey(Line);
}

TVcsFile::TVcsFile(const std::string& FileName) : TKeyedFile(FileName)
{
    Load();
}
bool TVcsFile::IsDataLine(const std::string&) const
{
    return true;
}
std::string TVcsFile::GetKey(const std::string& Line) const
{
    return TabKey(Line);
}

TBrickstreamFile::TBrickstreamFile(const std::string& FileName) : TKeyedFile(FileName)
{
    Load();
}
bool TBrickstreamFile::IsDataLine(const std::string&) const
{
    return true;
}
std::string TBrickstreamFile::GetKey(const std::string& Line) const
{
    return GetField(Line, '|', 1) + "|" + GetField(Line, '|', 2) + "|" + GetField(Line, '|', 6) +
           GetField(Line, '|', 3);
}
