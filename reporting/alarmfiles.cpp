#include "alarmfiles.h"

#include "Comserv.h"
#include "strutil.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace {

std::string DayName(TDateTime Day, const char* Extension)
{
    return FormatDateTime("yymmdd", Day, FixedFormatSettings()) + Extension;
}

bool ReadNumber(const std::string& Line, size_t Start, size_t Count, int& Value)
{
    if (Line.size() < Start + Count)
        return false;
    return TryStrToIntStrict(std::string_view(Line).substr(Start, Count), Value);
}

} // namespace

std::string MessageFileName(TDateTime Day) { return DayName(Day, ".msg"); }
std::string AlarmFileName(TDateTime Day) { return DayName(Day, ".alr"); }

std::string MessageTimeText(TDateTime Now, const FormatSettings& Settings)
{
    return FormatDateTime("ddddd  t", Now, Settings);
}

std::string ChannelListText(const std::string& ChannelAlarms)
{
    std::string list;
    for (size_t i = 0; i < ChannelAlarms.size(); ++i) {
        if (ChannelAlarms[i] != '1')
            continue;
        if (!list.empty())
            list += ", ";
        list += std::to_string(i + 1);
    }
    return list;
}

std::string PowerBreakdownLine(TDateTime Now, const FormatSettings& Settings)
{
    return "Power breakdown: reported by concentrator at " + MessageTimeText(Now, Settings);
}

std::string ChannelAlarmsLine(const std::string& ChannelAlarms, TDateTime Now, const FormatSettings& Settings)
{
    return "Alarm detected on channels: " + ChannelListText(ChannelAlarms) + " at " + MessageTimeText(Now, Settings);
}

std::string NoResponseLine(TDateTime Now, const FormatSettings& Settings)
{
    return "Concentrator does not respond: " + MessageTimeText(Now, Settings);
}

std::string AlarmSlotLine(const TVm4CountRecord& Record)
{
    char line[64];
    std::snprintf(line, sizeof(line), "%2.2d/%2.2d/%4.4d %2.2d:%2.2d", Record.Day, Record.Month, Record.Year,
                  Record.Hour, Record.Minute);
    return line;
}

std::vector<std::string> AlarmSlotLines(const TVm4DownloadBuffer& Buffer)
{
    std::vector<std::string> lines;
    const int count = std::clamp<int>(Buffer.Count, 0, Vm4MaxRecords);
    for (int i = 0; i < count; ++i)
        if (Buffer.Records[i].Counts[3] > 0)
            lines.push_back(AlarmSlotLine(Buffer.Records[i]));
    return lines;
}

bool ParseAlarmLine(const std::string& Line, TDateTime& When)
{
    int day, month, year, hour, minute;
    if (!ReadNumber(Line, 0, 2, day) || !ReadNumber(Line, 3, 2, month) || !ReadNumber(Line, 6, 4, year) ||
        !ReadNumber(Line, 11, 2, hour) || !ReadNumber(Line, 14, 2, minute))
        return false;
    TDateTime date, time;
    if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, 0, 0, time))
        return false;
    When = date + time;
    return true;
}

void AppendFileLines(const std::string& FileName, const std::vector<std::string>& Lines)
{
    if (Lines.empty())
        return;
    const std::string path = MapWindowsPath(FileName);
    if (!AppendFileBytes(path, JoinLinesCRLF(Lines)))
        throw EAlarmFileError("Cannot write file \"" + FileName + "\". " + SysErrorText(ErrnoToWinError(errno)));
}

std::int64_t WholeMinutesBetween(TDateTime A, TDateTime B)
{
    // In milliseconds, so that exactly n minutes apart is never n - 1 through rounding.
    const std::int64_t a = std::llround(A * MSecsPerDay);
    const std::int64_t b = std::llround(B * MSecsPerDay);
    const std::int64_t diff = a > b ? a - b : b - a;
    return diff / 60000;
}

namespace {

using TAlarmLines = std::vector<std::pair<std::string, TDateTime>>;

// The alarm files of a folder, listed once; each day then only looks its name up.
class TAlarmFolder {
public:
    explicit TAlarmFolder(const std::string& Folder) : FFolder(Folder)
    {
        for (const TFoundFile& f : FindFiles(JoinPath(Folder, "*.alr")))
            if (!f.IsDirectory)
                FOnDisk.emplace(LowerCase(f.Name), f.Name); // lower-case name -> name on disk
    }

    // Adds the readable lines of the file of Day that lie after its first From bytes (all of
    // them when the file is not that long), each with its date-time. Returns the file's size;
    // a missing file gives nothing and 0.
    int ReadDay(TDateTime Day, int From, TAlarmLines& Lines) const
    {
        const auto found = FOnDisk.find(AlarmFileName(Day));
        std::string bytes;
        if (found == FOnDisk.end() || !ReadFileBytes(MapWindowsPath(JoinPath(FFolder, found->second)), bytes))
            return 0;
        const size_t start = From > 0 && static_cast<size_t>(From) <= bytes.size() ? static_cast<size_t>(From) : 0;
        for (const std::string& raw : SplitLines(std::string_view(bytes).substr(start))) {
            const std::string line = Trim(raw);
            TDateTime when;
            if (!line.empty() && ParseAlarmLine(line, when))
                Lines.emplace_back(line, when);
        }
        return static_cast<int>(std::min<size_t>(bytes.size(), std::numeric_limits<int>::max()));
    }

private:
    std::string FFolder;
    std::map<std::string, std::string> FOnDisk;
};

// Names "yymmdd" repeat every hundred years: each file is read for its latest day only (a
// mail never sent before would otherwise list every line twice).
TDateTime OldestReadDay(TDateTime Last)
{
    return EncodeDate(std::max(1, YearOf(Last) - 99), 1, 1);
}

// The readable lines of the alarm files of the days from First up to Last (by date), in day
// and file order, each with its date-time. Missing files give nothing.
TAlarmLines ReadAlarmDays(const std::string& AlarmsFolder, TDateTime First, TDateTime Last)
{
    const TAlarmFolder folder(AlarmsFolder);
    const TDateTime last = DateOf(Last);
    TAlarmLines lines;
    for (TDateTime day = std::max(DateOf(First), OldestReadDay(last)); day <= last; day = IncDay(day))
        folder.ReadDay(day, 0, lines);
    return lines;
}

// Puts the collected lines not listed yet before Lines, then keeps the newest lines.
void PutBefore(const TAlarmLines& Collected, std::vector<std::string>& Lines)
{
    // Each alarm quarter hour goes into a mail once, however often it was recorded.
    std::set<std::string> listed(Lines.begin(), Lines.end());
    std::vector<std::string> fresh;
    for (const auto& [line, when] : Collected)
        if (listed.insert(line).second)
            fresh.push_back(line);
    Lines.insert(Lines.begin(), fresh.begin(), fresh.end());
    if (Lines.size() > static_cast<size_t>(ZephMaxMailedAlarms))
        Lines.erase(Lines.begin(), Lines.end() - ZephMaxMailedAlarms);
}

} // namespace

std::vector<std::string> UnrecordedAlarmLines(const std::string& AlarmsFolder, const std::vector<std::string>& Lines,
                                              TDateTime Today)
{
    // A quarter hour is recorded on its own day at the earliest, so the files from the day of
    // the oldest line on hold every earlier record of these lines.
    TDateTime first = DateOf(Today);
    for (const std::string& line : Lines) {
        TDateTime when;
        if (ParseAlarmLine(line, when))
            first = std::min(first, DateOf(when));
    }
    std::set<std::string> known;
    for (const auto& [line, when] : ReadAlarmDays(AlarmsFolder, first, Today))
        known.insert(line);
    std::vector<std::string> fresh;
    for (const std::string& line : Lines)
        if (known.insert(line).second)
            fresh.push_back(line);
    return fresh;
}

void CollectAlarmLines(const std::string& AlarmsFolder, TDateTime SentAt, TDateTime Today,
                       std::vector<std::string>& Lines)
{
    TAlarmLines collected;
    for (const auto& entry : ReadAlarmDays(AlarmsFolder, SentAt, Today))
        if (entry.second > SentAt)
            collected.push_back(entry);
    PutBefore(collected, Lines);
}

TAlarmMailMark CollectAlarmLinesSince(const std::string& AlarmsFolder, const TAlarmMailMark& Mark, TDateTime SentAt,
                                      TDateTime Today, std::vector<std::string>& Lines)
{
    const TDateTime today = DateOf(Today);
    const TAlarmFolder folder(AlarmsFolder);
    TAlarmMailMark now{today, 0};
    if (Mark.Day <= 0) {
        // Only the date of the last mail is known: what is dated after it.
        CollectAlarmLines(AlarmsFolder, SentAt, Today, Lines);
        TAlarmLines ignored;
        now.Size = folder.ReadDay(today, 0, ignored);
        return now;
    }
    const TDateTime markDay = DateOf(Mark.Day) <= today ? DateOf(Mark.Day) : today;
    const int markSize = DateOf(Mark.Day) <= today ? Mark.Size : 0;
    TAlarmLines collected;
    for (TDateTime day = std::max(markDay, OldestReadDay(today)); day <= today; day = IncDay(day)) {
        const int size = folder.ReadDay(day, day == markDay ? markSize : 0, collected);
        if (day == today)
            now.Size = size;
    }
    PutBefore(collected, Lines);
    return now;
}

std::vector<std::string> ReadCommaText(const std::string& Text)
{
    std::vector<std::string> items;
    size_t i = 0;
    const size_t n = Text.size();
    auto skipBlanks = [&] {
        while (i < n && static_cast<unsigned char>(Text[i]) <= ' ')
            ++i;
    };
    skipBlanks();
    while (i < n) {
        std::string item;
        if (Text[i] == '"') {
            ++i;
            while (i < n) {
                if (Text[i] == '"') {
                    if (i + 1 < n && Text[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += Text[i++];
            }
            // Anything between the closing quote and the next comma belongs to no item.
            while (i < n && Text[i] != ',')
                ++i;
        } else {
            while (i < n && Text[i] != ',')
                item += Text[i++];
        }
        items.push_back(item);
        if (i < n && Text[i] == ',') {
            ++i;
            skipBlanks();
            if (i == n)
                items.emplace_back();
        } else
            skipBlanks();
    }
    return items;
}

std::string CommaText(const std::vector<std::string>& Items)
{
    std::string text;
    for (size_t k = 0; k < Items.size(); ++k) {
        const std::string& s = Items[k];
        const bool quote = std::any_of(s.begin(), s.end(), [](char c) {
            return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',';
        });
        if (k > 0)
            text += ',';
        if (!quote) {
            text += s;
            continue;
        }
        text += '"';
        for (char c : s) {
            if (c == '"')
                text += '"';
            text += c;
        }
        text += '"';
    }
    return text;
}

std::string AlarmMailBodyText(const std::string& ConfiguredBody, const std::vector<std::string>& AlarmLines)
{
    std::vector<std::string> lines = ReadCommaText(ConfiguredBody);
    lines.emplace_back();
    lines.emplace_back(SZephAlarmDetectedAt);
    lines.insert(lines.end(), AlarmLines.begin(), AlarmLines.end());
    return CommaText(lines);
}
