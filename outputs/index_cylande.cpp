/*
 * Keeps the staging index as an in-memory list of lines sorted by their time text. Load takes the
 * file lock, reads the file and cleans it; writers call AddRecord or StoreLine; Save trims the
 * list and writes it back. Export parses every line, finds the slots holding a pending record, and
 * replays all lines of those slots through the virtual StartSlot and AddToSlot between BeginExport
 * and FinishExport. TIndexCylande sums each slot's door fields, turns an unflagged slot into
 * target lines while marking its records sent, and appends the new lines at the end.
 * ExportCylandeIndex runs Load, Export and Save once and turns any exception into false.
 */
#include "index_cylande.h"

#include "Comserv.h"
#include "security.h"
#include "strutil.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

namespace {

// The index's own date and time form: year first, '/' and ':' whatever the user's settings.
::FormatSettings IndexFormatSettings()
{
    ::FormatSettings fs;
    fs.DecimalSeparator = '.';
    fs.DateSeparator = '/';
    fs.TimeSeparator = ':';
    fs.ShortDateFormat = "yyyy/mm/dd";
    fs.ShortTimeFormat = "hh:nn";
    fs.LongTimeFormat = "hh:nn:ss";
    return fs;
}

// Positions of the first three TABs of an index line; false when it has fewer.
bool FindFirstTabs(const std::string& Line, std::size_t (&Tabs)[3])
{
    std::size_t from = 0;
    // Each search starts just after the previous TAB, so the positions strictly increase and the
    // fields between them may be empty.
    for (std::size_t& tab : Tabs) {
        tab = Line.find('\t', from);
        if (tab == std::string::npos)
            return false;
        from = tab + 1;
    }
    return true;
}

bool IsMark(std::string_view Field)
{
    return Field == "-" || Field == "*";
}

// Minutes since 30/12/1899 of the start of the slot holding Time.
std::int64_t SlotKey(TDateTime Time, int SlotMinutes)
{
    std::int64_t days = 0, ms = 0;
    SplitDateTime(Time, days, ms);
    // A SlotMinutes below 1 is treated as 1, so the modulo never divides by zero.
    const int slot = SlotMinutes < 1 ? 1 : SlotMinutes;
    const std::int64_t minute = ms / 60000;
    // With 30-minute slots, 10:47 is minute 647, and 647 - 647 % 30 = 630, which is 10:30; the
    // days add whole multiples of MinsPerDay.
    return days * MinsPerDay + (minute - minute % slot);
}

TDateTime SlotStartOfKey(std::int64_t Key)
{
    // Rounds toward minus infinity for negative keys so that the minute stays between 0 and
    // MinsPerDay - 1. Taking MinsPerDay as 1440, key -10 gives day -1 and minute 1430.
    const std::int64_t days = Key >= 0 ? Key / MinsPerDay : -((-Key + MinsPerDay - 1) / MinsPerDay);
    const std::int64_t minute = Key - days * MinsPerDay;
    return static_cast<TDateTime>(days) + static_cast<TDateTime>(minute * 60000) / static_cast<TDateTime>(MSecsPerDay);
}

// The text after the third TAB split at TAB, at most MaxIndexFields values, up to the first
// empty one.
std::vector<std::string> RecordFields(const std::string& Line, std::size_t ThirdTab)
{
    std::vector<std::string> fields;
    std::size_t from = ThirdTab + 1;
    while (static_cast<int>(fields.size()) < MaxIndexFields) {
        const std::size_t tab = Line.find('\t', from);
        std::string field = Line.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
        // The first empty field ends the record, so a doubled or trailing TAB stops the reading
        // and later fields are never seen.
        if (field.empty())
            break;
        fields.push_back(std::move(field));
        if (tab == std::string::npos)
            break;
        from = tab + 1;
    }
    return fields;
}

std::int64_t FieldValue(const std::string& Field)
{
    // Text that is not a number counts as 0 instead of failing the export.
    return StrToIntDef(Field, 0);
}

// Reads a whole text file that may be missing (no lines); one that exists but cannot be
// read raises.
std::vector<std::string> ReadLinesIfExists(const std::string& FileName)
{
    std::string bytes;
    if (!ReadFileBytes(MapWindowsPath(FileName), bytes)) {
        // Only a missing file reads as empty. Any other failure raises, so the caller never
        // rewrites a file it could not read.
        if (errno == ENOENT)
            return {};
        throw EIndexError("Cannot open file \"" + FileName + "\". " + ErrnoText(errno));
    }
    return SplitLines(bytes);
}

void WriteLines(const std::string& FileName, const std::vector<std::string>& Lines)
{
    if (!WriteFileAtomic(MapWindowsPath(FileName), JoinLinesCRLF(Lines)))
        throw EIndexError("Cannot create file \"" + FileName + "\". " + WriteErrorText(errno));
}

} // namespace

// ---- TIndexBase ----

TIndexBase::TIndexBase(const std::string& Folder_, const std::string& IndexName)
    : Folder(Folder_), FileName(Folder_ + "\\" + (IndexName.empty() ? DefaultIndexName : IndexName)),
      FormatSettings(IndexFormatSettings())
{
    const std::string path = MapWindowsPath(Folder);
    const std::error_code ec = CreateMappedFolder(Folder);
    if (ec)
        throw EIndexError("Cannot create folder \"" + Folder + "\". " + FolderErrorText(Folder, ec));
    // Other accounts of the shop write here too; a folder of another account keeps its rights.
    GrantAccess(path, EveryoneSid(), FILE_ALL_ACCESS);
}

void TIndexBase::Load()
{
    // The lock is taken before reading, so no other run can change the file between this read and
    // Save; a refused lock raises before Lines is touched.
    Lock.Lock(MapWindowsPath(FileName));
    if (Lock.Refused())
        throw EIndexError(Lock.Error());
    Lines = ReadLinesIfExists(FileName);
    // Cleaning right away lets StoreLine and FindTime rely on the mark and time layout of every
    // line.
    RemoveBadLines();
}

void TIndexBase::Save()
{
    // Lines is sorted by time, so the kept tail holds the newest lines: 1030 lines keep the last
    // 1024.
    std::vector<std::string> kept(Lines.size() > MaxIndexLines ? Lines.end() - MaxIndexLines : Lines.begin(),
                                  Lines.end());
    WriteLines(FileName, kept);
    // Reached only when WriteLines did not raise, so a failed write keeps Lines for another try.
    Lines.clear();
}

void TIndexBase::RemoveBadLines()
{
    // Judged from the newest line back, as the flag rule needs; the bad lines are then taken
    // out together, so that a file of many bad lines costs one move of the good ones.
    std::vector<char> bad(Lines.size(), 0);
    bool flagSeen = false;
    // i-- > 0 walks from the last index down to 0 without the unsigned index wrapping.
    for (std::size_t i = Lines.size(); i-- > 0;) {
        std::string& line = Lines[i];
        std::size_t tabs[3];
        TDateTime time = 0;
        if (!FindFirstTabs(line, tabs) || !IsMark(std::string_view(line).substr(0, tabs[0])) ||
            !IsMark(std::string_view(line).substr(tabs[0] + 1, tabs[1] - tabs[0] - 1)) ||
            !TryReadTime(line.substr(tabs[1] + 1, tabs[2] - tabs[1] - 1), time) || time == 0) {
            bad[i] = 1;
            continue;
        }
        // Walking backwards, the first flagged line met is the newest; every older flagged line
        // has its flag mark turned to '-' in place.
        if (line[tabs[0] + 1] == '*') {
            if (flagSeen)
                line[tabs[0] + 1] = '-';
            flagSeen = true;
        }
    }
    std::size_t kept = 0;
    // Good lines move down in their original order, so the time order is kept.
    for (std::size_t i = 0; i < Lines.size(); ++i)
        if (!bad[i]) {
            if (kept != i)
                Lines[kept] = std::move(Lines[i]);
            ++kept;
        }
    Lines.resize(kept);
}

std::string TIndexBase::TimeText(TDateTime Time) const
{
    std::int64_t days = 0, ms = 0;
    SplitDateTime(Time, days, ms);
    std::string text = FormatDateTime("yyyy/mm/dd", Time, FormatSettings);
    // At midnight the text is the date alone. It is a prefix of the same day's later times, so it
    // still sorts before them byte by byte.
    if (ms != 0)
        text += " " + FormatDateTime("hh:nn:ss", Time, FormatSettings);
    return text;
}

bool TIndexBase::TryReadTime(const std::string& Text, TDateTime& Time) const
{
    return TryStrToDateTime(Text, Time, FormatSettings);
}

void TIndexBase::AddRecord(const std::vector<std::string>& Fields, bool Flagged, TDateTime Time)
{
    std::string joined;
    for (const std::string& f : Fields)
        joined += "\t" + f;
    StoreLine(joined, Flagged, Time);
}

void TIndexBase::StoreLine(const std::string& JoinedFields, bool Flagged, TDateTime Time)
{
    const std::string timeText = TimeText(Time);
    const char flag = Flagged ? '*' : '-';
    // A stored line is always pending; whatever sent mark the old line had is not carried over.
    std::string line = std::string("-\t") + flag + "\t" + timeText + JoinedFields;
    int i = 0;
    // When the time is new, FindTime has left i at the insertion point that keeps Lines sorted.
    if (!FindTime(timeText, i)) {
        Lines.insert(Lines.begin() + i, std::move(line));
        return;
    }
    std::string& old = Lines[static_cast<std::size_t>(i)];
    std::size_t tabs[3];
    // Compares from the third TAB onwards, which is exactly the joined fields with their leading
    // TABs, and then the flag mark. A sent line whose fields and flag are unchanged therefore
    // stays sent.
    const bool same = FindFirstTabs(old, tabs) && old.compare(tabs[2], std::string::npos, JoinedFields) == 0 &&
                      tabs[0] + 1 < old.size() && old[tabs[0] + 1] == flag;
    if (!same)
        old = std::move(line);
}

void TIndexBase::MarkSent(TDateTime Time)
{
    int i = 0;
    // Only the first character changes, so the flag and the fields are kept; a time without a line
    // is ignored.
    if (FindTime(TimeText(Time), i) && !Lines[static_cast<std::size_t>(i)].empty())
        Lines[static_cast<std::size_t>(i)][0] = '*';
}

bool TIndexBase::FindTime(const std::string& TimeText, int& Index) const
{
    int lo = 0, hi = static_cast<int>(Lines.size()) - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = GetTabField(Lines[static_cast<std::size_t>(mid)], 2).compare(TimeText);
        if (c == 0) {
            Index = mid;
            return true;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    // On a miss, lo is the first line with a greater time, so inserting there keeps the order.
    Index = lo;
    return false;
}

void TIndexBase::Export(const std::string& TargetFolder, const std::string& TargetName)
{
    BeginExport(TargetFolder, TargetName);
    try {
        struct TParsed {
            bool Sent;
            bool Flagged;
            TDateTime Time;
            std::int64_t Slot;
            std::size_t ThirdTab;
        };
        std::vector<TParsed> parsed;
        parsed.reserve(Lines.size());
        std::set<std::int64_t> pendingSlots;
        for (const std::string& line : Lines) {
            std::size_t tabs[3];
            TDateTime time = 0;
            if (!FindFirstTabs(line, tabs) || !TryReadTime(line.substr(tabs[1] + 1, tabs[2] - tabs[1] - 1), time))
                throw EIndexError("Unreadable line in \"" + FileName + "\": " + line);
            const TParsed p{line[0] == '*', line[tabs[0] + 1] == '*', time, SlotKey(time, SlotMinutes), tabs[2]};
            // Collects every slot that holds at least one pending line; a sent line is replayed
            // only when its slot is in this set.
            if (!p.Sent)
                pendingSlots.insert(p.Slot);
            parsed.push_back(p);
        }

        bool first = true;
        std::int64_t previous = 0;
        // The records are already in time order, so the lines of a slot follow each other.
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            const TParsed& p = parsed[i];
            // With 30-minute slots, a sent 10:05 line and a pending 10:20 line share the 10:00
            // slot, so both are handed over and the slot's sums include both.
            if (p.Sent && pendingSlots.count(p.Slot) == 0)
                continue;
            const std::vector<std::string> fields = RecordFields(Lines[i], p.ThirdTab);
            const TDateTime slotStart = SlotStartOfKey(p.Slot);
            // The first kept line, and any line whose slot differs from the previous kept line's,
            // opens a slot; the others add to the open one.
            if (first || p.Slot != previous)
                StartSlot(fields, p.Flagged, p.Time, slotStart);
            else
                AddToSlot(fields, p.Flagged, p.Time, slotStart);
            first = false;
            previous = p.Slot;
        }
    } catch (...) {
        // FinishExport runs on both paths. In TIndexCylande this means the lines flushed before
        // the failure are still appended.
        FinishExport();
        throw;
    }
    FinishExport();
}

void TIndexBase::StartSlot(const std::vector<std::string>&, bool, TDateTime, TDateTime) {}
void TIndexBase::AddToSlot(const std::vector<std::string>&, bool, TDateTime, TDateTime) {}
void TIndexBase::BeginExport(const std::string&, const std::string&) {}
void TIndexBase::FinishExport() {}

// ---- TIndexCylande ----

TIndexCylande::TIndexCylande(const std::string& Folder_, const std::string& IndexName)
    : TIndexBase(Folder_, IndexName)
{
    // Set after the base constructor, so the base's default of 15 does not apply to this index.
    SlotMinutes = 30;
}

void TIndexCylande::BeginExport(const std::string& TargetFolder, const std::string& TargetName)
{
    TargetLines.clear();
    NewLines.clear();
    SlotTime = -1;
    SlotTimes.clear();
    SlotFlagged = false;
    Accums.clear();
    const bool hasSeparator = !TargetFolder.empty() && (TargetFolder.back() == '\\' || TargetFolder.back() == '/');
    // A separator is added only when the folder does not already end in one.
    TargetFile = TargetFolder + (hasSeparator ? "" : "\\") + TargetName;
}

void TIndexCylande::StartSlot(const std::vector<std::string>& Fields, bool Flagged, TDateTime RecordTime,
                              TDateTime SlotStart)
{
    if (SlotOpen())
        FlushSlot();
    Accums.clear();
    // All fields of the slot's first record are kept, including the door numbers at positions 0,
    // 3, 6 and so on.
    for (const std::string& f : Fields)
        Accums.push_back(FieldValue(f));
    SlotTime = SlotStart;
    SlotTimes.assign(1, RecordTime);
    SlotFlagged = Flagged;
}

void TIndexCylande::AddToSlot(const std::vector<std::string>& Fields, bool Flagged, TDateTime RecordTime,
                              TDateTime)
{
    if (Flagged)
        SlotFlagged = true;
    SlotTimes.push_back(RecordTime);
    if (Accums.size() < Fields.size())
        Accums.resize(Fields.size(), 0);
    // Fields are taken in threes (door, entries, exits). Only entries and exits are added; a
    // trailing incomplete group is not summed. For example, {1,10,5} plus {1,3,2} gives {1,13,7}.
    for (std::size_t t = 0; t + 2 < Fields.size(); t += 3) {
        Accums[t + 1] += FieldValue(Fields[t + 1]);
        Accums[t + 2] += FieldValue(Fields[t + 2]);
    }
}

void TIndexCylande::FlushSlot()
{
    // A flagged record holds its whole slot back until it is released.
    if (SlotFlagged)
        return;
    const std::string date = FormatDateTime("ddmmyyyy", SlotTime, FixedFormatSettings());
    const std::string time = FormatDateTime("hh:nn", SlotTime, UserFormatSettings());
    for (std::size_t t = 0; t + 2 < Accums.size(); t += 3)
        NewLines.push_back(date + ";" + time + ";" + std::to_string(Accums[t]) + ";" + std::to_string(Accums[t + 1]) +
                           ";" + std::to_string(Accums[t + 2]));
    // Records are marked sent only when their slot is flushed. A held-back slot keeps them
    // pending, so the next export offers it again.
    for (TDateTime t : SlotTimes)
        MarkSent(t);
}

void TIndexCylande::FinishExport()
{
    // Flushes the last slot, since no later StartSlot will close it.
    if (SlotOpen())
        FlushSlot();
    SlotTime = -1;
    SlotTimes.clear();
    SlotFlagged = false;
    Accums.clear();
    // The target is read only now and rewritten whole, with the existing lines first and the new
    // lines after them.
    TargetLines = ReadLinesIfExists(TargetFile);
    TargetLines.insert(TargetLines.end(), NewLines.begin(), NewLines.end());
    WriteLines(TargetFile, TargetLines);
}

// ---- Relay ----

bool ExportCylandeIndex(const std::string& StagingFolder, const std::string& TargetFile, std::string* Why)
{
    try {
        // Splits after the last '\\', '/' or ':' so the folder keeps its separator: "D:\\x\\f.txt"
        // gives "D:\\x\\" and "f.txt". Without any of them, the folder is empty.
        const std::size_t cut = TargetFile.find_last_of("\\/:");
        const std::string folder = cut == std::string::npos ? std::string() : TargetFile.substr(0, cut + 1);
        const std::string name = cut == std::string::npos ? TargetFile : TargetFile.substr(cut + 1);
        TIndexCylande index(StagingFolder, CylandeIndexName);
        index.Load();
        index.Export(folder, name);
        // Save runs only after Export returned, so a failed export leaves the index file unchanged
        // and the sent marks set in memory die with the object.
        index.Save();
        return true;
    } catch (const std::exception& e) {
        // The index stays as it was for the next relay.
        if (Why)
            *Why = e.what();
        return false;
    } catch (...) {
        if (Why)
            *Why = "unknown error";
        return false;
    }
}
