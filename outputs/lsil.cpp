#include "lsil.h"

#include "Comserv.h"
#include "clock.h"
#include "export_run.h"
#include "keyed_file.h"
#include "strutil.h"
#include "textfile.h"
#include "winpath.h"
#include "writer_support.h"
#include "zivcfg.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

TChannelCarries& LsilCarries()
{
    static TChannelCarries carries{};
    return carries;
}

std::string LsilFileName(const std::string& Cc, const std::string& Code, TDateTime Today)
{
    std::string code = Code.substr(0, 10);
    code.resize(10, '0');
    const DateParts d = DecodeDate(Today);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%2.2s%10.10s.0000000000000000.%4.4d%2.2d%2.2d.traffic.csv", Cc.c_str(),
                  code.c_str(), d.Year, d.Month, d.Day);
    return buf;
}

std::string FormatLsilLine(const TVm4CountRecord& HalfHour, const TZivConfig& Config, const TDoorSums& Sums)
{
    // The end of the half hour, which for 23:30 is midnight of the next day.
    std::int64_t minutes = std::int64_t{HalfHour.Hour} * 60 + HalfHour.Minute + 30;
    std::int64_t days = minutes / 1440;
    minutes %= 1440;
    if (minutes < 0) {
        minutes += 1440;
        --days;
    }
    const DateParts d =
        DecodeDate(EncodeDate(HalfHour.Year, HalfHour.Month, HalfHour.Day) + static_cast<double>(days));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%4.4d-%2.2d-%2.2d %2.2d:%2.2d:00", d.Year, d.Month, d.Day,
                  static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
    std::string line = buf;
    for (int n = 1; n <= LsilDoors; ++n) {
        line += ',';
        if (Config.Door(n).Enabled)
            line += std::to_string(Sums.Entries[n - 1] + Sums.Exits[n - 1]);
    }
    return line;
}

std::string LsilQuarterFileName(const std::string& LsilFileName)
{
    return LsilFileName + ".quarters";
}

namespace {

using TLsilValues = std::array<std::int64_t, LsilDoors>;

// A quarter hour's start in minutes since the day 0 of TDateTime; hours and minutes out of
// range roll over into the next hour or day as they would on a clock.
std::int64_t QuarterMinute(const TVm4CountRecord& r)
{
    const auto day = static_cast<std::int64_t>(std::floor(EncodeDate(r.Year, r.Month, r.Day)));
    std::int64_t minute = day * 1440 + std::int64_t{r.Hour} * 60 + r.Minute;
    // Down to the quarter, also below zero.
    minute -= ((minute % 15) + 15) % 15;
    return minute;
}

// The record that stands for the half hour holding Minute: its date and its start time.
TVm4CountRecord HalfHourRecord(std::int64_t Minute)
{
    Minute -= ((Minute % 30) + 30) % 30;
    const std::int64_t day = Minute >= 0 ? Minute / 1440 : -((-Minute + 1439) / 1440);
    const std::int64_t ofDay = Minute - day * 1440;
    const DateParts d = DecodeDate(static_cast<double>(day));
    TVm4CountRecord r{};
    r.Year = d.Year;
    r.Month = d.Month;
    r.Day = d.Day;
    r.Hour = static_cast<std::int32_t>(ofDay / 60);
    r.Minute = static_cast<std::int32_t>(ofDay % 60);
    return r;
}

std::string QuarterName(std::int64_t Minute)
{
    const std::int64_t ofDay = ((Minute % 1440) + 1440) % 1440;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%2.2d:%2.2d", static_cast<int>(ofDay / 60), static_cast<int>(ofDay % 60));
    return buf;
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b)
{
    if (b > 0 && a > INT64_MAX - b)
        return INT64_MAX;
    if (b < 0 && a < INT64_MIN - b)
        return INT64_MIN;
    return a + b;
}

// The 16 door values of an LSIL line; an empty field (a disabled door) is 0. A field that
// is no whole number is refused, naming the file and the line: the file keeps it.
TLsilValues LineValues(const std::string& Line, const std::string& File)
{
    TLsilValues values{};
    for (int n = 1; n <= LsilDoors; ++n) {
        const std::string field = Trim(GetField(Line, ',', n));
        if (field.empty())
            continue;
        if (!TryStrToInt64Strict(field, values[n - 1]))
            throw EKeyedFileError("File \"" + File + "\": the line \"" + Line + "\" holds a count that is no number.");
    }
    return values;
}

// Two lines of one half hour (an older file wrote a half hour's quarters as lines of their
// own): one line with the time and, door by door, the sum; a door empty in both stays empty.
std::string AddLsilLines(const std::string& Kept, const std::string& Later, const std::string& File)
{
    const TLsilValues a = LineValues(Kept, File);
    const TLsilValues b = LineValues(Later, File);
    std::string line = CopyChars(Kept, 1, 19);
    for (int n = 1; n <= LsilDoors; ++n) {
        line += ',';
        if (!Trim(GetField(Kept, ',', n)).empty() || !Trim(GetField(Later, ',', n)).empty())
            line += std::to_string(SaturatingAdd(a[n - 1], b[n - 1]));
    }
    return line;
}

// What the quarter file says of one half hour.
struct TLsilHalfHour {
    std::string Written;                         // the LSIL line as last written
    std::map<std::string, TLsilValues> Quarters; // by "hh:nn" of the quarter's start
};

// The quarter file of one LSIL file, held for the export run and written at its end (while
// the run still holds the LSIL file's lock, under which it is read too).
class TLsilQuarters final : public TRunHeld {
public:
    TLsilQuarters(std::string FileName, const TLsilFile& Lsil) : FileName_(std::move(FileName))
    {
        Load();
        // A half hour whose line is no longer the one written (the file was taken away,
        // replaced or edited) starts again from the line as it stands.
        for (auto it = HalfHours.begin(); it != HalfHours.end();) {
            const int at = Lsil.IndexOfKey(it->first);
            if (at < 0 || Lsil.DataLines()[static_cast<std::size_t>(at)] != it->second.Written)
                it = HalfHours.erase(it);
            else
                ++it;
        }
    }

    void SaveHeld() override
    {
        if (!Changed)
            return;
        std::string text;
        for (const auto& [key, half] : HalfHours) {
            text += half.Written;
            for (const auto& [quarter, values] : half.Quarters) {
                text += '\t' + quarter + '=';
                for (int n = 0; n < LsilDoors; ++n)
                    text += (n ? " " : "") + std::to_string(values[n]);
            }
            text += "\r\n";
        }
        if (!WriteFileAtomic(MapWindowsPath(FileName_), text))
            throw EKeyedFileError("Cannot create file \"" + FileName_ + "\". " + WriteErrorText(errno));
    }

    std::map<std::string, TLsilHalfHour> HalfHours; // by the LSIL line's key
    bool Changed = false;

private:
    void Load()
    {
        std::string bytes;
        if (!ReadFileBytes(MapWindowsPath(FileName_), bytes)) {
            if (errno == ENOENT)
                return;
            throw EKeyedFileError("Cannot open file \"" + FileName_ + "\". " + WriteErrorText(errno));
        }
        for (const std::string& line : SplitLines(bytes)) {
            // The writer's own file: a line it cannot read only loses what it knew of that
            // half hour, which then starts again from its LSIL line.
            std::vector<std::string> fields;
            std::size_t from = 0;
            for (;;) {
                const std::size_t tab = line.find('\t', from);
                fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
                if (tab == std::string::npos)
                    break;
                from = tab + 1;
            }
            TLsilHalfHour half;
            half.Written = fields[0];
            bool good = half.Written.size() >= 19;
            for (std::size_t f = 1; good && f < fields.size(); ++f) {
                const std::size_t eq = fields[f].find('=');
                if (eq != 5) {
                    good = false;
                    break;
                }
                TLsilValues values{};
                std::size_t pos = eq + 1;
                for (int n = 0; good && n < LsilDoors; ++n) {
                    const std::size_t blank = fields[f].find(' ', pos);
                    const std::size_t stop = blank == std::string::npos ? fields[f].size() : blank;
                    good = TryStrToInt64Strict(std::string_view(fields[f]).substr(pos, stop - pos), values[n]) &&
                           (n == LsilDoors - 1) == (blank == std::string::npos);
                    pos = stop + 1;
                }
                if (good)
                    half.Quarters[fields[f].substr(0, 5)] = values;
            }
            if (good)
                HalfHours[CopyChars(half.Written, 1, 19)] = std::move(half);
        }
    }

    std::string FileName_;
};

} // namespace

int ExportLsil(const TVm4DownloadBuffer& Copy, const TZivConfig& Config, std::uint32_t Mode,
               const TLsilSettings& Settings)
{
    const std::string name = LsilFileName(Settings.Cc, Settings.Code, Date());
    const std::string target = JoinPath(Settings.Dir, name);
    const std::string quarters = JoinPath(Settings.StateDir, LsilQuarterFileName(name));
    const TChannelDivisors divisors = ChannelDivisorsFromMode(Mode);
    TExportRunScope scope;
    const int result = RunFileStep(
        [&] {
            // Cc and code come from the settings: the name they make must stay in the folder.
            if (!TZivConfig::IsSafeShopCode(name))
                throw EZivConfigError("Cc or code not allowed in a file name: \"" + name + "\"");
            const int count = CopyRecordCount(Copy);

            TLsilFile& file = OpenRunKeyedFile<TLsilFile>(scope.Run(), target, "LSIL", nullptr);
            TLsilQuarters& held = scope.Run().Held<TLsilQuarters>(
                "LSIL\n" + MapWindowsPath(quarters), "LSIL",
                [&] {
                    // Once per run, before any line of it: an older file's lines of one half
                    // hour become one.
                    file.MergeSameKeys([&](const std::string& Kept, const std::string& Later) {
                        return AddLsilLines(Kept, Later, target);
                    });
                    return std::make_unique<TLsilQuarters>(quarters, file);
                },
                nullptr);

            // This read-out's quarter hours, door by door; records of one quarter add up.
            std::map<std::int64_t, TLsilValues> got;
            TDoorSums sums;
            for (int i = 0; i < count; ++i) {
                const TVm4CountRecord& r = Copy.Records[i];
                if (!IsValidRecordTime(r))
                    continue;
                ReduceRecordToDoors(r, Config, divisors, LsilCarries(), sums);
                TLsilValues& values = got[QuarterMinute(r)];
                for (int n = 0; n < LsilDoors; ++n)
                    values[n] = SaturatingAdd(values[n], SaturatingAdd(sums.Entries[n], sums.Exits[n]));
            }

            // Each half hour's new line, worked out before anything changes, so that a line
            // that cannot be read leaves the file and the record as they were.
            struct TNewLine {
                std::string Key;
                TVm4CountRecord Start;
                TLsilHalfHour Half;
            };
            std::vector<TNewLine> lines;
            for (const auto& [minute, values] : got) {
                const TVm4CountRecord start = HalfHourRecord(minute);
                const std::string key = CopyChars(FormatLsilLine(start, Config, TDoorSums{}), 1, 19);
                if (lines.empty() || lines.back().Key != key) {
                    TNewLine next{key, start, {}};
                    // The record of a half hour always matches its line (see TLsilQuarters).
                    if (auto known = held.HalfHours.find(key); known != held.HalfHours.end())
                        next.Half = known->second;
                    lines.push_back(std::move(next));
                }
                // A quarter given again replaces what it gave before.
                lines.back().Half.Quarters[QuarterName(minute)] = values;
            }
            for (TNewLine& l : lines) {
                // What the line holds besides the quarters recorded: an older writer's counts,
                // or another program's line.
                TLsilValues base{};
                if (const int at = file.IndexOfKey(l.Key); at >= 0) {
                    base = LineValues(file.DataLines()[static_cast<std::size_t>(at)], target);
                    if (auto known = held.HalfHours.find(l.Key); known != held.HalfHours.end())
                        for (const auto& [quarter, values] : known->second.Quarters)
                            for (int n = 0; n < LsilDoors; ++n)
                                base[n] = std::max<std::int64_t>(0, base[n] - values[n]);
                }
                TDoorSums total;
                for (int n = 0; n < LsilDoors; ++n) {
                    total.Entries[n] = base[n];
                    for (const auto& [quarter, values] : l.Half.Quarters)
                        total.Entries[n] = SaturatingAdd(total.Entries[n], values[n]);
                }
                l.Half.Written = FormatLsilLine(l.Start, Config, total);
            }
            if (file.HeaderCount() == 0)
                file.AddHeader(LsilHeaderLine);
            for (TNewLine& l : lines) {
                file.AddOrReplace(l.Half.Written);
                held.HalfHours[l.Key] = std::move(l.Half);
                held.Changed = true;
            }
        },
        nullptr);
    return scope.Finish(result);
}
