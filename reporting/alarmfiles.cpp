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

// The readable lines of the alarm files of the days from First up to Last (by date), in day
// and file order, each with its date-time. Missing files give nothing.
std::vector<std::pair<std::string, TDateTime>> ReadAlarmDays(const std::string& AlarmsFolder, TDateTime First,
                                                             TDateTime Last)
{
    // The folder is listed once; the days then only look their names up.
    std::map<std::string, std::string> onDisk; // lower-case name -> name on disk
    for (const TFoundFile& f : FindFiles(JoinPath(AlarmsFolder, "*.alr")))
        if (!f.IsDirectory)
            onDisk.emplace(LowerCase(f.Name), f.Name);

    const TDateTime last = DateOf(Last);
    // Names "yymmdd" repeat every hundred years: each file is read for its latest day only
    // (a mail never sent before would otherwise list every line twice).
    const TDateTime oldest = EncodeDate(std::max(1, YearOf(last) - 99), 1, 1);
    std::vector<std::pair<std::string, TDateTime>> lines;
    for (TDateTime day = std::max(DateOf(First), oldest); day <= last; day = IncDay(day)) {
        const auto found = onDisk.find(AlarmFileName(day));
        std::vector<std::string> fileLines;
        if (found == onDisk.end() ||
            !ReadTextLines(MapWindowsPath(JoinPath(AlarmsFolder, found->second)), fileLines))
            continue;
        for (const std::string& raw : fileLines) {
            const std::string line = Trim(raw);
            TDateTime when;
            if (!line.empty() && ParseAlarmLine(line, when))
                lines.emplace_back(line, when);
        }
    }
    return lines;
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
    // Each alarm quarter hour goes into a mail once, however often it was recorded.
    std::set<std::string> listed(Lines.begin(), Lines.end());
    std::vector<std::string> collected;
    for (const auto& [line, when] : ReadAlarmDays(AlarmsFolder, SentAt, Today))
        if (when > SentAt && listed.insert(line).second)
            collected.push_back(line);
    Lines.insert(Lines.begin(), collected.begin(), collected.end());
    if (Lines.size() > static_cast<size_t>(ZephMaxMailedAlarms))
        Lines.erase(Lines.begin(), Lines.end() - ZephMaxMailedAlarms);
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
