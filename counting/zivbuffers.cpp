/*
 * Turns the two download buffers into a channel table, builds and fills 96-slot day tables, and
 * writes them back as data lines, plain or signed through TZivConfig, each written as one
 * whole-file replacement. ReadDayFile first sets the table to the file's date (or today), then
 * merges the file's lines into the slots, so a missing or unreadable file still leaves a usable
 * empty table. The VM4 edits work on the buffer in place before it is converted.
 * ApplyWeekdayCoefficients keeps its rounding carries in CountingState(), so successive buffers
 * share them.
 */
#include "zivbuffers.h"

#include "Comserv.h"
#include "clock.h"
#include "countingstate.h"
#include "debuglog.h"
#include "strutil.h"
#include "textfile.h"
#include "zivcfg.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

// Capacity is inclusive, so a full buffer passes, and the check runs before anything is written.
void CheckCount(std::int32_t Count, int Capacity, const char* What)
{
    if (Count < 0 || Count > Capacity)
        throw std::out_of_range(std::string(What) + ": record count " + std::to_string(Count) +
                                " outside 0.." + std::to_string(Capacity));
}

// Wide enough for any hour and minute an outside record may carry.
std::int64_t RecordSlot(std::int32_t Hour, std::int32_t Minute)
{
    // For example, hour 10 and minute 37 give slot 40 + 2 = 42.
    return std::int64_t{Hour} * 4 + Minute / 15;
}

// For example, index 37 gives hour 9 and minute 15.
void StampSlot(TCountSlot& Slot, int Year, int Month, int Day, int Index)
{
    Slot.Year = Year;
    Slot.Month = Month;
    Slot.Day = Day;
    Slot.Hour = Index / 4;
    Slot.Minute = (Index % 4) * 15;
}

// FirstSlot starts at 96 and LastSlot at -1, so the first mark sets both.
void MarkPresent(TDayCountTable& Day, int Slot)
{
    Day.Present[Slot] = true;
    Day.FirstSlot = std::min(Day.FirstSlot, Slot);
    Day.LastSlot = std::max(Day.LastSlot, Slot);
}

} // namespace

// For example, 14:50 gives 56 + 3 = 59.
int SlotOfTime(TDateTime Time)
{
    TimeParts t = DecodeTime(Time);
    return t.Hour * 4 + t.Minute / 15;
}

// ---- Conversions ----

void Vm4ToChannelTable(const TVm4DownloadBuffer& Buffer, TChannelCountTable& Table)
{
    CheckCount(Buffer.Count, Vm4MaxRecords, "VM4 buffer");
    Table = TChannelCountTable{};
    // Each record becomes one slot in the same order; channels 5..64 keep the zeros from the reset
    // above.
    for (int i = 0; i < Buffer.Count; ++i) {
        const TVm4CountRecord& r = Buffer.Records[i];
        TCountSlot& s = Table.Slots[i];
        s.Year = r.Year;
        s.Month = r.Month;
        s.Day = r.Day;
        s.Hour = r.Hour;
        s.Minute = r.Minute;
        s.Flags = r.Flags;
        for (int c = 0; c < 4; ++c)
            s.Counts[c] = r.Counts[c];
    }
    Table.Count = Buffer.Count;
    Table.ChannelCount = 4;
}

// Each hour record becomes four quarter-hour slots, so 144 hours fill exactly the 576 table slots.
// Door entries become channels 1..4 and door exits channels 5..8; the all-door totals are not
// copied.
void ZivToChannelTable(const TZivDownloadBuffer& Buffer, TChannelCountTable& Table)
{
    CheckCount(Buffer.Count, ZivMaxHourRecords, "ZIV buffer");
    Table = TChannelCountTable{};
    int n = 0;
    for (int h = 0; h < Buffer.Count; ++h) {
        const std::int32_t* v = Buffer.Records[h].Values;
        for (int q = 0; q < 4; ++q) {
            TCountSlot& s = Table.Slots[n++];
            s.Year = v[ZivIdxYear];
            s.Month = v[ZivIdxMonth];
            s.Day = v[ZivIdxDay];
            s.Hour = v[ZivIdxHour];
            s.Minute = q * 15;
            s.Flags = v[ZivIdxFlags];
            for (int d = 0; d < 4; ++d) {
                // For example, door 2 (d 1) in quarter 2 reads index 12 + 4 + 2 = 18 for entries
                // and 28 + 4 + 2 = 34 for exits.
                s.Counts[d] = v[ZivIdxDoorEntries + 4 * d + q];
                s.Counts[4 + d] = v[ZivIdxDoorExits + 4 * d + q];
            }
        }
    }
    Table.Count = n;
    Table.ChannelCount = 8;
}

// ---- Day table ----

void InitDayTable(TDayCountTable& Day, int Year, int Month, int DayOfMonth)
{
    // The date is encoded before the reset, so an invalid date leaves the old table intact.
    TDateTime date = EncodeDate(Year, Month, DayOfMonth); // throws on an invalid date
    Day = TDayCountTable{};
    Day.Date = date;
    // Every slot, empty or not, carries its date and time, so empty quarter hours written between
    // From and To still get full dates.
    for (int i = 0; i < SlotsPerDay; ++i)
        StampSlot(Day.Slots[i], Year, Month, DayOfMonth, i);
}

namespace {

void InitDayTableForDate(TDayCountTable& Day, TDateTime Date)
{
    DateParts p = DecodeDate(Date);
    InitDayTable(Day, p.Year, p.Month, p.Day);
}

} // namespace

void InitDayTableFromFileName(TDayCountTable& Day, const std::string& FileName)
{
    // DateFromFileName's -1.0 means the name holds no date.
    TDateTime d = DateFromFileName(FileName);
    InitDayTableForDate(Day, d != -1.0 ? d : Date());
}

int AddSlotCounts(TDayCountTable& Day, int Ch1, int Count1, TDateTime Time, int Ch2, int Count2, int Ch3,
                  int Count3, int Ch4, int Count4)
{
    // Whole minutes of the value (rounded to the millisecond), so that a time outside the
    // day clamps to its first or last quarter hour.
    double ms = std::nearbyint(Time * static_cast<double>(MSecsPerDay));
    double minutes = std::floor(ms / 60000.0);
    // For example, 0.5 is 43200000 ms, 720 minutes, slot 48. Any value of 1440 minutes or more,
    // including a value with a date part, lands in slot 95; a negative value lands in slot 0.
    int slot = minutes < 0 ? 0 : minutes >= SlotsPerDay * 15 ? SlotsPerDay - 1 : static_cast<int>(minutes) / 15;

    int highest = -1;
    // Channel numbers are clamped into 0..63, so a bad one adds into channel 1 or 64 instead of
    // writing outside the array. Counts are added, not replaced.
    auto add = [&](int ch, int count) {
        ch = std::clamp(ch, 0, MaxChannels - 1);
        Day.Slots[slot].Counts[ch] += count;
        highest = std::max(highest, ch);
    };
    add(Ch1, Count1);
    add(Ch2, Count2);
    if (Ch3 >= 0)
        add(Ch3, Count3);
    if (Ch4 >= 0)
        add(Ch4, Count4);
    MarkPresent(Day, slot);
    // ChannelCount only grows, so reading or adding never hides channels already known.
    Day.ChannelCount = std::max(Day.ChannelCount, highest + 1);
    return slot;
}

namespace {

// Characters From..From+Count-1 (from 1) of Text as an integer; false when they are not one.
bool IntAt(const std::string& Text, size_t From, size_t Count, int& Value)
{
    // From counts from 1: IntAt("14:30", 4, 2) reads "30". A text too short fails instead of
    // reading past its end.
    if (Text.size() < From - 1 + Count)
        return false;
    return TryStrToIntStrict(std::string_view(Text).substr(From - 1, Count), Value);
}

// The date of a data line's date field as the day table reads it: "dd/mm/yyyy", "dd/mm/yy"
// (always 20yy), or "dd/mm" in the year of BaseDate.
bool DataLineDate(const std::string& Field, TDateTime BaseDate, TDateTime& Result)
{
    int day, month, year;
    if (!IntAt(Field, 1, 2, day) || !IntAt(Field, 4, 2, month))
        return false;
    if (Field.size() == 10) {
        if (!IntAt(Field, 7, 4, year))
            return false;
    } else if (Field.size() == 8) {
        if (!IntAt(Field, 7, 2, year))
            return false;
        // For example, "05/03/24" gives 2024. Any length other than 8 or 10 takes BaseDate's year.
        // TryEncodeDate then refuses days such as 31/02.
        year += 2000;
    } else {
        year = YearOf(BaseDate);
    }
    return TryEncodeDate(year, month, day, Result);
}

} // namespace

std::string PassedOverLinesText(const std::string& FileName, const std::vector<std::string>& Lines,
                                const std::string& Where)
{
    std::string text = "Day file " + FileName + ": " + std::to_string(Lines.size()) +
                       " line(s) passed over, dated outside " + std::to_string(FirstFileNameYear) + "-" +
                       std::to_string(LastFileNameYear);
    if (!Where.empty())
        text += ", kept in " + Where;
    if (!Lines.empty())
        text += " (first: " + Trim(GetTabField(Lines.front(), 1)) + " " + Trim(GetTabField(Lines.front(), 2)) + ")";
    return text;
}

TDayFileRead ReadDayFile(const std::string& FileName, TDayCountTable& Day, TZivConfig& Config,
                         std::vector<std::string>* PassedOver)
{
    std::vector<std::string> passedOver;
    if (PassedOver)
        PassedOver->clear();
    InitDayTableFromFileName(Day, FileName);

    // Tell a file that is not there from one that is there but cannot be read: only the
    // first may be rebuilt from an empty table.
    std::string bytes;
    if (!ReadFileBytes(FileName, bytes)) {
        // Only "no such file" counts as missing; any other failure becomes ReadError, so the
        // caller does not rebuild the file from an empty table.
        if (errno == ENOENT || errno == ENOTDIR)
            return TDayFileRead::Missing;
        return TDayFileRead::ReadError;
    }
    std::vector<std::string> lines;
    try {
        // A failure here leaves the table empty but dated, and the result stops the caller from
        // rewriting the file.
        Config.ReadDataLines(FileName, lines);
    } catch (...) {
        return TDayFileRead::ReadError;
    }

    try {
        if (!lines.empty()) {
            TDateTime lastDate;
            // A last line of a day no day file can be named for (a damaged line, a box whose
            // clock was lost: 29/12/1899) does not date the table: rewritten, every line of
            // the file would carry that date and the day's counts would leave their day.
            if (DataLineDate(Trim(GetTabField(lines.back(), 1)), Day.Date, lastDate) && lastDate != Day.Date &&
                FileNameHoldsDate(lastDate))
                InitDayTableForDate(Day, lastDate);
        }
        for (const std::string& line : lines) {
            // A line of a day the file cannot be named for is no count of this day: merged into
            // its time slot, it would be written back under the file's date.
            TDateTime lineDate;
            // A line whose date field does not parse is not passed over: its time alone places it
            // in this day.
            if (DataLineDate(Trim(GetTabField(line, 1)), Day.Date, lineDate) && !FileNameHoldsDate(lineDate)) {
                passedOver.push_back(line);
                continue;
            }
            std::string time = Trim(GetTabField(line, 2));
            int hour, minute;
            // A line without a valid hh:mm time is skipped silently and marks no slot.
            if (!IntAt(time, 1, 2, hour) || !IntAt(time, 4, 2, minute) || hour < 0 || hour > 23 || minute < 0 ||
                minute > 59)
                continue;
            // Values are assigned, not added: a later line with the same time replaces the
            // channels it has, and channels beyond its last field keep the earlier line's values.
            int slot = hour * 4 + minute / 15;
            MarkPresent(Day, slot);
            int n = 0;
            // Reading stops at the first empty or non-integer field, so n is the number of
            // channels this line supplied.
            for (; n < MaxChannels; ++n) {
                int value;
                std::string field = Trim(GetTabField(line, 3 + n));
                if (field.empty() || !TryStrToIntStrict(field, value))
                    break;
                Day.Slots[slot].Counts[n] = value;
            }
            Day.ChannelCount = std::max(Day.ChannelCount, n);
        }
    } catch (...) {
        // What was read stays.
    }
    // The passed-over lines go either to the caller or to the log at level 3, never to both.
    if (PassedOver)
        *PassedOver = std::move(passedOver);
    else if (!passedOver.empty())
        WriteLog(3, PassedOverLinesText(FileName, passedOver));
    return TDayFileRead::Read;
}

bool ShopCodeFitsDataLines(std::string_view ShopCode)
{
    // Control characters are checked on the untrimmed code; emptiness and a leading '#' are
    // checked after trimming.
    for (char c : ShopCode)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    const std::string trimmed = Trim(ShopCode);
    return !trimmed.empty() && trimmed[0] != '#' && ShopCode.find("Magasin") == std::string_view::npos &&
           ShopCode.find("CNL") == std::string_view::npos;
}

std::string DayFileDataText(const TDayCountTable& Day, const std::string& ShopCode, TDateTime From, TDateTime To,
                            int Channels)
{
    if (!ShopCodeFitsDataLines(ShopCode))
        throw std::invalid_argument("Shop code not usable in data lines: \"" + ShopCode + "\"");
    // Channels 0 uses the table's own count; otherwise 2 becomes 4 and 100 becomes 64. The second
    // clamp keeps a stray ChannelCount within the array.
    int channels = Channels == 0 ? Day.ChannelCount : std::clamp(Channels, 4, MaxChannels);
    channels = std::clamp(channels, 0, MaxChannels);
    int fromSlot = SlotOfTime(From);
    int toSlot = SlotOfTime(To);

    std::string text;
    char buf[32];
    // Writing stops at LastSlot, so quarter hours after the last data are never written, even
    // inside From..To; a table with no data writes nothing.
    for (int i = 0; i <= Day.LastSlot && i < SlotsPerDay; ++i) {
        if (!Day.Present[i] && (i < fromSlot || i > toSlot))
            continue;
        const TCountSlot& s = Day.Slots[i];
        text += ShopCode;
        // A line reads shop code, then "\t05/03/2024\t14:30", then a tab and space before each
        // count, ending in CR LF.
        std::snprintf(buf, sizeof buf, "\t%2.2d/%2.2d/%4.4d\t%2.2d:%2.2d", s.Day, s.Month, s.Year, s.Hour, s.Minute);
        text += buf;
        for (int c = 0; c < channels; ++c) {
            text += "\t ";
            text += std::to_string(s.Counts[c]);
        }
        text += "\r\n";
    }
    return text;
}

void WriteDayFile(const TDayCountTable& Day, const std::string& FileName, const std::string& ShopCode,
                  TDateTime From, TDateTime To, int Channels)
{
    const std::string text = DayFileDataText(Day, ShopCode, From, To, Channels);
    // errno is read straight after the failed write, before anything else can change it.
    if (!WriteFileAtomic(FileName, text))
        throw EZivDayFileError("Cannot write " + FileName + ": " + WriteErrorText(errno));
}

void WriteSignedDayFile(const TDayCountTable& Day, const std::string& FileName, TZivConfig& Config,
                        const std::string& ShopCode, TDateTime From, TDateTime To, int Channels)
{
    // Data lines and header made in memory and written once: no staging copy to rewrite.
    const std::string text = Config.SignedDayFileText(DayFileDataText(Day, ShopCode, From, To, Channels));
    if (!WriteFileAtomic(FileName, text))
        throw EZivDayFileError("Cannot write " + FileName + ": " + WriteErrorText(errno));
}

// ---- Edits of a VM4 buffer ----

void ClearVm4Channel4(TVm4DownloadBuffer& Buffer)
{
    // Every one of the 576 records is cleared, including those beyond Count.
    for (TVm4CountRecord& r : Buffer.Records)
        r.Counts[3] = 0;
}

void FilterVm4ByTime(TVm4DownloadBuffer& Buffer, TDateTime From, TDateTime To)
{
    CheckCount(Buffer.Count, Vm4MaxRecords, "VM4 buffer");
    int fromSlot = SlotOfTime(From);
    int toSlot = SlotOfTime(To);
    int kept = 0;
    // Records are compacted in place, keeping their order; kept never passes i, so no unread
    // record is overwritten.
    for (int i = 0; i < Buffer.Count; ++i) {
        const TVm4CountRecord& r = Buffer.Records[i];
        std::int64_t slot = RecordSlot(r.Hour, r.Minute);
        if (slot >= fromSlot && slot <= toSlot)
            Buffer.Records[kept++] = r;
    }
    // The tail is zeroed so no stale record survives beyond the new Count.
    for (int i = kept; i < Vm4MaxRecords; ++i)
        Buffer.Records[i] = TVm4CountRecord{};
    Buffer.Count = kept;
}

// Trace with 3 and 0.5 each time: 1.5 rounds to 2 with carry -0.5; the next call gives 2 with
// carry -1.0, which is not above 1; the third reaches -1.5, so 1 is taken back, giving 1 with
// carry -0.5.
std::int32_t ApplyCoefficient(std::int32_t Count, double Coefficient, double& Carry)
{
    double x = static_cast<double>(Count) * Coefficient;
    double n = std::nearbyint(x); // ties to even under the default rounding mode
    // Written as a negation so a NaN product also throws instead of being converted.
    if (!(n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max()))
        throw std::out_of_range("count times coefficient outside the integer range");
    Carry += x - n;
    std::int64_t result = static_cast<std::int64_t>(n);
    if (std::fabs(Carry) > 1.0) {
        double whole = std::trunc(Carry);
        result += static_cast<std::int64_t>(whole);
        Carry -= whole;
        // The floor at 0 applies only when a carried unit is taken back.
        if (result < 0)
            result = 0;
    }
    // The carried unit can push a count at the top of the range past it, hence a second check.
    if (result > std::numeric_limits<std::int32_t>::max())
        throw std::out_of_range("count times coefficient outside the integer range");
    return static_cast<std::int32_t>(result);
}

void ApplyWeekdayCoefficients(TVm4DownloadBuffer& Buffer, const std::array<double, 7>& Coefficients)
{
    CheckCount(Buffer.Count, Vm4MaxRecords, "VM4 buffer");
    // One carry per channel, kept across records, buffers and days for the whole process.
    std::array<double, 4>& carry = CountingState().WeekdayCarry;
    for (int i = 0; i < Buffer.Count; ++i) {
        TVm4CountRecord& r = Buffer.Records[i];
        // Each date and time field must lie within 0..65535 before the date is encoded.
        for (std::int32_t field : {r.Hour, r.Minute, r.Day, r.Month, r.Year})
            if (field < 0 || field > 65535)
                throw std::out_of_range("VM4 record " + std::to_string(i) + ": date or time field out of range");
        TDateTime date;
        if (!TryEncodeDate(r.Year, r.Month, r.Day, date))
            throw std::invalid_argument("VM4 record " + std::to_string(i) + ": invalid date");
        // DayOfTheWeek gives 1 for Monday through 7 for Sunday, so subtracting 1 indexes
        // Coefficients from 0.
        double coef = Coefficients[DayOfTheWeek(date) - 1];
        for (int c = 0; c < 4; ++c)
            r.Counts[c] = ApplyCoefficient(r.Counts[c], coef, carry[c]);
    }
}
