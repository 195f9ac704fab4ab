#include "counting_index.h"

#include "Comserv.h"
#include "security.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace {

constexpr const char* DefaultIndexName = "counting_index.txt";

// Lines of a file; false when it does not exist; raises when it exists and cannot be read.
bool ReadLinesIfExists(const std::string& FileName, std::vector<std::string>& Lines)
{
    Lines.clear();
    const std::string path = MapWindowsPath(FileName);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        throw ECountingIndexError("Cannot open file \"" + FileName + "\". " + ErrnoText(errno));
    }
    std::string bytes;
    if (!ReadFileBytes(path, bytes))
        throw ECountingIndexError("Cannot open file \"" + FileName + "\". " + ErrnoText(errno));
    Lines = SplitLines(bytes);
    return true;
}

void WriteLines(const std::string& FileName, const std::vector<std::string>& Lines)
{
    if (!WriteFileAtomic(MapWindowsPath(FileName), JoinLinesCRLF(Lines)))
        throw ECountingIndexError("Cannot create file \"" + FileName + "\". " + WriteErrorText(errno));
}

std::int64_t Milliseconds(TDateTime Time)
{
    return std::llround(Time * static_cast<double>(MSecsPerDay));
}

// Text after the mark's TAB split at TAB, at most MaxValues values, up to the first empty one.
std::vector<std::string> LineValues(const std::string& Line)
{
    std::vector<std::string> values;
    const auto first = Line.find('\t');
    if (first == std::string::npos)
        return values;
    const auto second = Line.find('\t', first + 1);
    if (second == std::string::npos)
        return values;
    std::size_t pos = second + 1;
    while (static_cast<int>(values.size()) < TCountingIndex::MaxValues) {
        const auto tab = Line.find('\t', pos);
        std::string value = Line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos);
        if (value.empty())
            break;
        values.push_back(std::move(value));
        if (tab == std::string::npos)
            break;
        pos = tab + 1;
    }
    return values;
}

std::string Field0(const std::string& Line)
{
    return Line.substr(0, Line.find('\t'));
}

} // namespace

bool TCountingOutputList::Find(const std::string& Line, int& Index) const
{
    const std::string key = LineKey(Line);
    int lo = 0;
    int hi = static_cast<int>(Lines.size()) - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = LineKey(Lines[static_cast<std::size_t>(mid)]).compare(key);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                lo = mid;
            }
        }
    }
    Index = lo;
    return found;
}

void TCountingOutputList::Place(const std::vector<std::string>& NewLines)
{
    if (NewLines.empty())
        return;
    std::vector<std::string> keys;
    keys.reserve(Lines.size());
    for (const std::string& line : Lines)
        keys.push_back(LineKey(line));
    // Only a list of one line per key, in order, is merged: where a key stands twice the
    // search takes whichever of the two its halving meets first.
    if (std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<>()) != keys.end()) {
        for (const std::string& line : NewLines) {
            int at = 0;
            if (Find(line, at))
                Lines[static_cast<std::size_t>(at)] = line;
            else
                Lines.insert(Lines.begin() + at, line);
        }
        return;
    }
    // In order, the search finds the line of a key, or the place before the first greater
    // key, and the list stays in order with one line per key: the last new line of each key
    // ends over the old line of that key, or alone in its place.
    std::map<std::string, const std::string*> newest;
    for (const std::string& line : NewLines)
        newest[LineKey(line)] = &line;
    std::vector<std::string> merged;
    merged.reserve(Lines.size() + newest.size());
    auto next = newest.begin();
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        for (; next != newest.end() && next->first < keys[i]; ++next)
            merged.push_back(*next->second);
        if (next != newest.end() && next->first == keys[i]) {
            merged.push_back(*next->second);
            ++next;
        } else {
            merged.push_back(std::move(Lines[i]));
        }
    }
    for (; next != newest.end(); ++next)
        merged.push_back(*next->second);
    Lines = std::move(merged);
}

std::string IndexValueText(const TIndexValue& Value)
{
    struct Visitor {
        std::string operator()(std::monostate) const
        {
            throw ECountingIndexError("TcountingIndex.Add : wrong field type");
        }
        std::string operator()(int v) const { return std::to_string(v); }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(bool v) const { return v ? "-1" : "0"; }
        std::string operator()(char v) const { return std::string(1, v); }
        std::string operator()(double v) const
        {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.15g", v); // "C" numeric locale: '.' as separator
            return buf;
        }
        std::string operator()(const std::string& v) const { return v; }
        std::string operator()(const TIndexClassName& v) const { return v.Name; }
    };
    return std::visit(Visitor{}, Value);
}

TCountingIndex::TCountingIndex(const std::string& IndexFolder, const std::string& IndexName)
    : Folder(IndexFolder), FileName(JoinPath(IndexFolder, IndexName.empty() ? DefaultIndexName : IndexName))
{
    IndexFormatSettings.DecimalSeparator = '.';
    IndexFormatSettings.DateSeparator = '/';
    IndexFormatSettings.TimeSeparator = ':';
    IndexFormatSettings.ShortDateFormat = "yyyy/mm/dd";
    IndexFormatSettings.ShortTimeFormat = "hh:nn";
    IndexFormatSettings.LongTimeFormat = "hh:nn:ss";

    const std::string path = MapWindowsPath(Folder);
    const std::error_code ec = CreateMappedFolder(Folder);
    if (ec)
        throw ECountingIndexError("Cannot create folder \"" + Folder + "\". " + FolderErrorText(Folder, ec));
    // Other accounts of the shop read and write the index too; a refused grant leaves the
    // folder usable by this program, so it is not an error here.
    GrantAccess(path, EveryoneSid(), FILE_ALL_ACCESS);
}

void TCountingIndex::BeforeExport(TCountingOutputList&) {}
void TCountingIndex::AfterExport(TCountingOutputList&) {}

std::string TCountingIndex::TimeText(TDateTime Time) const
{
    std::int64_t days = 0, ms = 0;
    SplitDateTime(Time, days, ms);
    if (ms == 0)
        return FormatDateTime("yyyy/mm/dd", Time, IndexFormatSettings);
    return FormatDateTime("yyyy/mm/dd hh:nn:ss", Time, IndexFormatSettings);
}

TDateTime TCountingIndex::ReadTimeText(const std::string& Text) const
{
    TDateTime t = 0;
    if (!TryStrToDateTime(Text, t, IndexFormatSettings))
        throw ECountingIndexError("'" + Text + "' is not a valid date and time");
    return t;
}

void TCountingIndex::Load()
{
    if (Held_ && HeldLoaded_)
        return;
    Lock.Lock(MapWindowsPath(FileName));
    if (Lock.Refused())
        throw ECountingIndexError(Lock.Error());
    ReadLinesIfExists(FileName, Lines);
    HeldLoaded_ = Held_;
}

void TCountingIndex::Save()
{
    if (Held_)
        return; // written by SaveHeld at the end of the run
    WriteLines(FileName, Lines);
    Lines.clear();
}

void TCountingIndex::HoldInMemory(const std::string& OutputFile)
{
    Held_ = true;
    HeldOutput_ = OutputFile;
}

void TCountingIndex::SaveHeld()
{
    if (HeldOutputLoaded_) {
        try {
            WriteLines(HeldOutput_, OutputList->Lines);
        } catch (...) {
            // The output file stays as it was: what the run exported waits in the index,
            // pending again, for a run that can write it.
            for (std::string& line : Lines) {
                const std::string time = Field0(line);
                if (HeldExported_.count(time) && line.size() > time.size() + 1 && line[time.size() + 1] == '-')
                    line[time.size() + 1] = '*';
            }
            try {
                WriteLines(FileName, Lines);
            } catch (...) {
            }
            throw;
        }
    }
    WriteLines(FileName, Lines);
}

bool TCountingIndex::Find(const std::string& Time, int& Index) const
{
    int lo = 0;
    int hi = static_cast<int>(Lines.size()) - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = Field0(Lines[static_cast<std::size_t>(mid)]).compare(Time);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                lo = mid;
            }
        }
    }
    Index = lo;
    return found;
}

void TCountingIndex::Add(const std::vector<TIndexValue>& Values, TDateTime RecordTime)
{
    std::string values;
    for (const TIndexValue& v : Values)
        values += '\t' + IndexValueText(v);
    const std::string time = TimeText(RecordTime);
    const std::string line = time + "\t*" + values;

    int at = 0;
    if (Find(time, at)) {
        std::string& old = Lines[static_cast<std::size_t>(at)];
        // Values of the stored line: what follows its time text and mark.
        const std::string oldValues = old.size() > time.size() + 2 ? old.substr(time.size() + 2) : std::string();
        if (oldValues != values)
            old = line;
    } else {
        Lines.insert(Lines.begin() + at, line);
    }
}

void TCountingIndex::ExportLines(TDateTime CurrentTime)
{
    BeforeExport(*OutputList);
    std::vector<std::string> outputLines;
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        std::string& line = Lines[i];
        const std::string time = Field0(line);
        // Held for a run, the same lines are read at every call: each time text once.
        TDateTime recordTime = 0;
        auto known = HeldTimes_.find(time);
        if (known != HeldTimes_.end()) {
            recordTime = known->second;
        } else {
            recordTime = ReadTimeText(time);
            if (Held_)
                HeldTimes_.emplace(time, recordTime);
        }
        const std::string mark = line.size() > time.size() + 1 ? line.substr(time.size() + 1, 1) : std::string();
        if (mark != "*")
            continue;
        if (i + 1 == Lines.size()) {
            // The newest record may still be counting: it waits for a record Delay later.
            if (Delay <= 0 ||
                Milliseconds(recordTime) + static_cast<std::int64_t>(Delay) * 1000 > Milliseconds(CurrentTime))
                continue;
        }
        const std::vector<std::string> values = LineValues(line);
        std::string out;
        FormatLine(values, out, recordTime);
        // Placed after the walk, all together: an error on the way leaves the list to the
        // caller, which empties or restores it.
        outputLines.push_back(std::move(out));

        if (Held_)
            HeldExported_.insert(time);
        std::string exported = time + "\t-";
        for (const std::string& v : values)
            exported += '\t' + v;
        line = std::move(exported);
    }
    OutputList->Place(outputLines);
    AfterExport(*OutputList);
}

void TCountingIndex::Export(const std::string& OutputFile, TDateTime CurrentTime)
{
    if (Held_) {
        if (!HeldOutputLoaded_) {
            if (!OutputList)
                OutputList = CreateOutputList();
            ReadLinesIfExists(HeldOutput_, OutputList->Lines);
            HeldOutputLoaded_ = true;
        }
        const std::vector<std::string> lines = Lines;
        const std::vector<std::string> output = OutputList->Lines;
        try {
            ExportLines(CurrentTime);
        } catch (...) {
            Lines = lines;
            OutputList->Lines = output;
            throw;
        }
        if (Lines.size() > MaxIndexLines)
            Lines.erase(Lines.begin(), Lines.end() - MaxIndexLines);
        return;
    }
    try {
        if (!OutputList)
            OutputList = CreateOutputList();
        ReadLinesIfExists(OutputFile, OutputList->Lines);
        ReadLinesIfExists(FileName, Lines);

        ExportLines(CurrentTime);
        WriteLines(OutputFile, OutputList->Lines);

        if (Lines.size() > MaxIndexLines)
            Lines.erase(Lines.begin(), Lines.end() - MaxIndexLines);
        WriteLines(FileName, Lines);
    } catch (...) {
        Lines.clear();
        if (OutputList)
            OutputList->Lines.clear();
        throw;
    }
    Lines.clear();
    OutputList->Lines.clear();
}
