#include "lsil.h"

#include "Comserv.h"
#include "counting_export.h"
#include "clock.h"
#include "export_run.h"
#include "filelock.h"
#include "formatsettings.h"
#include "keyed_file.h"
#include "savetarget.h"
#include "strutil.h"
#include "textfile.h"
#include "winpath.h"
#include "writer_support.h"
#include "zivcfg.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unistd.h>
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
// Each line's fields are its own: a line whose time is shorter than the key (a line the
// writer did not make) keeps its time field as it stands, so no count moves to another door.
std::string AddLsilLines(const std::string& Kept, const std::string& Later, const std::string& File)
{
    const TLsilValues a = LineValues(Kept, File);
    const TLsilValues b = LineValues(Later, File);
    std::string line = GetField(Kept, ',', 0);
    for (int n = 1; n <= LsilDoors; ++n) {
        line += ',';
        if (!Trim(GetField(Kept, ',', n)).empty() || !Trim(GetField(Later, ',', n)).empty())
            line += std::to_string(SaturatingAdd(a[n - 1], b[n - 1]));
    }
    return line;
}

// What the record says of one half hour.
struct TLsilHalfHour {
    std::string Written;                         // the LSIL line as last written
    TLsilValues Base{};                          // what the line held before the writer knew it
    std::map<std::string, TLsilValues> Quarters; // by "hh:nn" of the quarter's start
};

// The door values a half hour's line holds: its base, then its quarters in order, each
// added without overflow (the same order whenever it is worked out).
TLsilValues HalfHourTotal(const TLsilHalfHour& Half)
{
    TLsilValues total = Half.Base;
    for (const auto& [quarter, values] : Half.Quarters)
        for (int n = 0; n < LsilDoors; ++n)
            total[n] = SaturatingAdd(total[n], values[n]);
    return total;
}

// True when the written line says what the half hour adds up to: every door field it holds
// is the door's total. A record line cut short or damaged fails here.
bool AddsUp(const TLsilHalfHour& Half)
{
    if (Half.Written.size() < 19 || std::count(Half.Written.begin(), Half.Written.end(), ',') != LsilDoors)
        return false;
    const TLsilValues total = HalfHourTotal(Half);
    for (int n = 1; n <= LsilDoors; ++n) {
        const std::string field = GetField(Half.Written, ',', n);
        if (field.empty())
            continue; // a door disabled when the line was written
        std::int64_t value = 0;
        if (!TryStrToInt64Strict(field, value) || value != total[n - 1])
            return false;
    }
    return true;
}

std::string ValuesText(const TLsilValues& Values)
{
    std::string text;
    for (int n = 0; n < LsilDoors; ++n)
        text += (n ? " " : "") + std::to_string(Values[n]);
    return text;
}

// "name=v1 ... v16" into Name and Values; false when the field has another form.
bool ReadValuesField(const std::string& Field, std::string& Name, TLsilValues& Values)
{
    const std::size_t eq = Field.find('=');
    if (eq == std::string::npos)
        return false;
    Name = Field.substr(0, eq);
    std::size_t pos = eq + 1;
    for (int n = 0; n < LsilDoors; ++n) {
        const std::size_t blank = Field.find(' ', pos);
        const std::size_t stop = blank == std::string::npos ? Field.size() : blank;
        if (!TryStrToInt64Strict(std::string_view(Field).substr(pos, stop - pos), Values[n]) ||
            (n == LsilDoors - 1) != (blank == std::string::npos))
            return false;
        pos = stop + 1;
    }
    return true;
}

// A quarter's name "hh:nn" of a quarter start.
bool IsQuarterName(const std::string& Name)
{
    return Name.size() == 5 && Name[2] == ':' && std::isdigit(static_cast<unsigned char>(Name[0])) &&
           std::isdigit(static_cast<unsigned char>(Name[1])) && std::isdigit(static_cast<unsigned char>(Name[3])) &&
           std::isdigit(static_cast<unsigned char>(Name[4]));
}

// A data line of the LSIL file the writer can take: the end of a half hour
// "yyyy-mm-dd hh:nn:00", then 16 door fields, each empty or a whole number.
bool LsilLineReads(const std::string& Line)
{
    if (std::count(Line.begin(), Line.end(), ',') != LsilDoors)
        return false;
    const std::string time = GetField(Line, ',', 0);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    TDateTime date = 0;
    if (time.size() != 19 || time[4] != '-' || time[7] != '-' || time[10] != ' ' || time[13] != ':' ||
        time[16] != ':' || time.substr(17) != "00" || !TryStrToIntStrict(time.substr(0, 4), y) ||
        !TryStrToIntStrict(time.substr(5, 2), mo) || !TryStrToIntStrict(time.substr(8, 2), d) ||
        !TryStrToIntStrict(time.substr(11, 2), h) || !TryStrToIntStrict(time.substr(14, 2), mi) ||
        !TryEncodeDate(y, mo, d, date) || h < 0 || h > 23 || (mi != 0 && mi != 30))
        return false;
    for (int n = 1; n <= LsilDoors; ++n) {
        const std::string field = Trim(GetField(Line, ',', n));
        std::int64_t value = 0;
        if (!field.empty() && !TryStrToInt64Strict(field, value))
            return false;
    }
    return true;
}

// A line as it may be quoted in the log: control characters (NUL bytes among them) as '?'.
std::string Quoted(const std::string& Line)
{
    std::string text = Line.substr(0, 80);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    return "\"" + text + (Line.size() > 80 ? "...\"" : "\"");
}

// An LSIL file the writer cannot read (NUL bytes, lines it cannot take) is set aside under a
// name that says so and rebuilt: from its lines the writer can take, the record of quarters
// and the day's counts. It is set aside by a second name (a hard link) just before the
// rebuilt file is renamed over it (where no second name may be given, a copy): at no moment is
// there no file, and a kill between the two leaves both.
struct TLsilSetAside {
    bool Pending = false;
    std::string Bytes;              // the file as checked
    std::string Why;                // what the writer cannot read
    std::vector<std::string> Lines; // what it can
};

TLsilSetAside CheckLsilFile(const std::string& Target, const TFileLock& Lock)
{
    TLsilSetAside aside;
    std::string bytes;
    // Unlocked, missing or unreadable: the load says so.
    if (!Lock.Locked() || !ReadFileBytes(MapWindowsPath(Target), bytes))
        return aside;
    if (bytes.find('\0') != std::string::npos)
        aside.Why = "it holds NUL bytes";
    for (const std::string& line : SplitLines(bytes)) {
        if (line.empty())
            continue;
        // The header is taken as the writer writes it: one cut short or changed would stay
        // at the file's head for the rest of the day, a data line would not be read as one.
        if (line.find('\0') == std::string::npos &&
            (line.find("DateTime") != std::string::npos ? TrimRight(line) == LsilHeaderLine : LsilLineReads(line))) {
            aside.Lines.push_back(line);
            continue;
        }
        if (aside.Why.empty())
            aside.Why = "its line " + Quoted(line) + " cannot be read";
    }
    aside.Pending = !aside.Why.empty();
    if (aside.Pending)
        aside.Bytes = std::move(bytes);
    return aside;
}

// The LSIL file and its record of quarters, held for the export run and written at its end
// together: the record first, then the LSIL file; when the LSIL file cannot be written the
// record is put back as it was, and when the record cannot be written the LSIL file is not
// written at all. Either way the next run finds the two in step, or finds that a line is not
// the one recorded and rebuilds its half hour.
class TLsilHeld final : public TRunHeld {
    // Taken first: the file is checked, and set aside, under the lock its load then takes.
    TFileLock TargetLock_;
    TLsilSetAside Aside_;

public:
    TLsilHeld(const std::string& Target, std::string RecordFile)
        : TargetLock_(MapWindowsPath(Target)), Aside_(CheckLsilFile(Target, TargetLock_)),
          File(Aside_.Pending ? TLsilFile(Target, Aside_.Lines) : TLsilFile(Target)),
          RecordFile_(std::move(RecordFile))
    {
        // Once per run, before any line of it: an older file's lines of one half hour become
        // one.
        File.MergeSameKeys(
            [&](const std::string& Kept, const std::string& Later) { return AddLsilLines(Kept, Later, Target); });
        LoadRecord();
        if (Aside_.Pending) {
            // What the writer delivered and recorded and the file can no longer show comes back.
            for (const auto& [key, half] : HalfHours)
                if (File.IndexOfKey(key) < 0)
                    File.AddOrReplace(half.Written);
            // In time order again: a line begins with its time.
            File.Sort();
            Changed = true;
            SetAsideNow = true;
            Note = "LSIL: the file " + Target + " cannot be read (" + Aside_.Why + "); it is set aside as " +
                   AsideName(Target) + " and rebuilt from its lines that can be read, the record of quarters and the "
                   "day's counts.";
        }
    }

    void SaveHeld() override
    {
        if (!Changed)
            return;
        const std::string record = MapWindowsPath(RecordFile_);
        if (!WriteFileAtomic(record, RecordText()))
            throw EKeyedFileError("Cannot create file \"" + RecordFile_ + "\". " + WriteErrorText(errno) +
                                  " The LSIL file was left as it was.");
        try {
            SetAside();
            SweepKilledRuns();
            File.Save();
        } catch (...) {
            // Back as it was, so that the record does not speak of lines the file lacks.
            // A record that could not be read stays as written: its lines no longer match.
            if (OldRecord_)
                (void)WriteFileAtomic(record, *OldRecord_);
            else if (RecordWhy_.empty())
                (void)WriteFileAtomic(record, std::string()); // there was none: it holds no line
            throw;
        }
        OldRecord_ = RecordText();
        RecordRead_ = true;
        RecordWhy_.clear();
        Changed = false;
    }

    // The record cannot say whether the half hour of Key was written: it is missing, cannot be
    // read, or its line of Key is damaged.
    bool RecordCannotList(const std::string& Key) const
    {
        return !RecordRead_ || !RecordWhy_.empty() || Damaged_.count(Key) > 0;
    }

    // Why the record cannot tell what the half hour of Key holds, or empty when it can.
    std::string Untold(const std::string& Key) const
    {
        const int at = File.IndexOfKey(Key);
        const auto known = HalfHours.find(Key);
        // A line this run wrote is known whatever became of the record it read.
        if (known != HalfHours.end() && at >= 0 &&
            File.DataLines()[static_cast<std::size_t>(at)] == known->second.Written)
            return std::string();
        if (!RecordWhy_.empty())
            return RecordWhy_;
        if (known == HalfHours.end()) {
            if (Damaged_.count(Key))
                return "its line in the record of quarters is damaged";
            if (at < 0)
                return std::string(); // a half hour the file has never held
            return RecordRead_ ? "the record of quarters does not hold its line" : "the record of quarters is missing";
        }
        if (at < 0)
            return "its line was taken away since it was written";
        if (File.DataLines()[static_cast<std::size_t>(at)] != known->second.Written)
            return "its line was changed since it was written";
        return std::string();
    }

    TLsilFile File;
    std::map<std::string, TLsilHalfHour> HalfHours; // by the LSIL line's key
    bool Changed = false;
    // For the log, once: the file set aside and rebuilt.
    std::string Note;
    // Once: the file was set aside and rebuilt from its lines that read and the record; what
    // it held beyond those only the day's counts can give back.
    bool SetAsideNow = false;

private:
    // "<name>.damaged-<yyyymmddhhnnss>", the time of the check: beside the file, out of the
    // names the receiving system reads.
    std::string AsideName(const std::string& Target)
    {
        if (AsideName_.empty()) {
            const std::size_t cut = Target.find_last_of("\\/");
            AsideName_ = (cut == std::string::npos ? Target : Target.substr(cut + 1)) + ".damaged-" +
                         FormatDateTime("yyyymmddhhnnss", Now(), FixedFormatSettings());
        }
        return AsideName_;
    }

    // Gives the damaged file its second name, in the folder its lock found, before the
    // rebuilt file takes its place; a name already there gets a number after it.
    void SetAside()
    {
        if (!Aside_.Pending)
            return;
        const std::string path = MapWindowsPath(File.FileName());
        TSaveTarget* held = HeldSaveTarget(path);
        if (!held)
            throw EKeyedFileError("Cannot set aside the damaged file \"" + File.FileName() + "\". " +
                                  WriteErrorText(errno) + " It was left as it was.");
        for (int n = 1;; ++n) {
            const std::string name = n == 1 ? AsideName_ : AsideName_ + "-" + std::to_string(n);
            if (::linkat(held->Folder(), held->Name().c_str(), held->Folder(), name.c_str(), 0) == 0)
                break;
            // A second name refused for the file itself, not for its folder: another
            // account's file this one may replace but not link (protected hard links), or a
            // file system without hard links (a shared Windows folder). A copy of it, made
            // under the file's lock, keeps it as well.
            if (errno == EPERM) {
                // The bytes checked under the lock, written beside the file in the folder the
                // lock found.
                TSaveTarget copy;
                if (held->Sibling(name, copy) && WriteNewFileAt(copy, Aside_.Bytes))
                    break;
            }
            if (errno == ENOENT)
                break; // taken away meanwhile: nothing left to keep
            if (errno != EEXIST || n >= 100)
                throw EKeyedFileError("Cannot set aside the damaged file \"" + File.FileName() + "\" as " + name +
                                      ": " + WriteErrorText(errno) + " It was left as it was.");
        }
        Aside_.Pending = false;
    }

    // A run killed just before its rename left its temporary file beside the file, in the
    // receiving system's folder. This run holds the file's lock, so no writer of the file is
    // at work: what writers gone left for it goes now, not once it has aged.
    void SweepKilledRuns()
    {
        if (const TSaveTarget* held = HeldSaveTarget(MapWindowsPath(File.FileName())))
            SweepStaleTempFilesAt(*held, std::chrono::seconds(0), held->Name());
    }

    std::string AsideName_;
    void LoadRecord()
    {
        std::string bytes;
        if (!ReadFileBytes(MapWindowsPath(RecordFile_), bytes)) {
            if (errno == ENOENT || errno == ENOTDIR)
                return;
            RecordWhy_ = "the record of quarters cannot be read: " + WriteErrorText(errno);
            return;
        }
        RecordRead_ = true;
        OldRecord_ = bytes;
        // A file holding NUL bytes was cut short or damaged: none of it is believed.
        if (bytes.find('\0') != std::string::npos) {
            RecordWhy_ = "the record of quarters is damaged: it holds NUL bytes";
            return;
        }
        for (const std::string& line : SplitLines(bytes)) {
            if (line.empty())
                continue;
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
            bool good = true;
            bool base = false;
            for (std::size_t f = 1; good && f < fields.size(); ++f) {
                std::string name;
                TLsilValues values{};
                good = ReadValuesField(fields[f], name, values);
                if (!good)
                    break;
                if (name == "base" && !base && half.Quarters.empty()) {
                    half.Base = values;
                    base = true;
                } else if (IsQuarterName(name) && !half.Quarters.count(name)) {
                    half.Quarters[name] = values;
                } else {
                    good = false;
                }
            }
            const std::string key = CopyChars(half.Written, 1, 19);
            // A line that does not add up tells nothing of its half hour, which is rebuilt.
            if (good && AddsUp(half)) {
                Damaged_.erase(key);
                HalfHours[key] = std::move(half);
            } else {
                HalfHours.erase(key);
                Damaged_.insert(key);
            }
        }
    }

    // The half hours whose lines the file still holds as written.
    std::string RecordText() const
    {
        std::string text;
        for (const auto& [key, half] : HalfHours) {
            const int at = File.IndexOfKey(key);
            if (at < 0 || File.DataLines()[static_cast<std::size_t>(at)] != half.Written)
                continue;
            text += half.Written;
            if (half.Base != TLsilValues{})
                text += "\tbase=" + ValuesText(half.Base);
            for (const auto& [quarter, values] : half.Quarters)
                text += '\t' + quarter + '=' + ValuesText(values);
            text += "\r\n";
        }
        return text;
    }

    std::string RecordFile_;
    std::string RecordWhy_;          // why none of the record is believed
    bool RecordRead_ = false;        // the record was there and read
    std::optional<std::string> OldRecord_; // the record as it stands on disk
    std::set<std::string> Damaged_;  // keys of record lines that tell nothing
};

// Text ended by one full stop: the reasons it may end with (a system's sentence) have theirs.
std::string EndSentence(std::string Text)
{
    if (Text.empty() || Text.back() != '.')
        Text += '.';
    return Text;
}

// The quarters of one day as the dispatch would hand them to the writer from its day file:
// each read once a run.
struct TLsilDay {
    bool Read = false;
    // There but not to be believed (damaged, changed since it was saved, unreadable): what
    // LSIL wrote of its half hours stands.
    bool Damaged = false;
    std::string File; // as shown
    std::string Why;  // when not read
    std::map<std::int64_t, TLsilValues> Quarters;
};

// A data line of a day file that reads whole: shop code, a date "dd/mm/yyyy", a time
// "hh:nn" of the day, then at least one count, every count a whole number.
bool DayLineReads(const std::string& Line)
{
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t tab = Line.find('\t', from);
        fields.push_back(Trim(Line.substr(from, tab == std::string::npos ? std::string::npos : tab - from)));
        if (tab == std::string::npos)
            break;
        from = tab + 1;
    }
    if (fields.size() < 4)
        return false;
    const std::string& date = fields[1];
    const std::string& time = fields[2];
    int d = 0, m = 0, y = 0, h = 0, n = 0;
    TDateTime encoded = 0;
    if (date.size() != 10 || date[2] != '/' || date[5] != '/' || !TryStrToIntStrict(date.substr(0, 2), d) ||
        !TryStrToIntStrict(date.substr(3, 2), m) || !TryStrToIntStrict(date.substr(6, 4), y) ||
        !TryEncodeDate(y, m, d, encoded))
        return false;
    if (time.size() != 5 || time[2] != ':' || !TryStrToIntStrict(time.substr(0, 2), h) ||
        !TryStrToIntStrict(time.substr(3, 2), n) || h < 0 || h > 23 || n < 0 || n > 59)
        return false;
    for (std::size_t f = 3; f < fields.size(); ++f) {
        int count = 0;
        if (!TryStrToIntStrict(fields[f], count))
            return false;
    }
    return true;
}

// Why the bytes of a day file cannot be believed, or empty when they hold: no NUL byte, the
// signature of its "#S" line is that of its data lines as they stand, and every data line
// reads whole. Signature receives the signature that holds.
std::string DayFileDamage(const std::string& Bytes, std::string& Signature)
{
    if (Bytes.find('\0') != std::string::npos)
        return "it holds NUL bytes";
    std::vector<std::string> lines;
    std::string stored;
    for (const std::string& line : SplitLines(Bytes)) {
        if (TZivConfig::IsHeaderLine(line)) {
            if (line[1] == 'S')
                stored = Trim(line.substr(2));
        } else if (TZivConfig::IsDataLine(line)) {
            lines.push_back(line);
        }
    }
    if (DayFileSignature(lines) != stored)
        return "its signature does not hold: it was changed or damaged since it was saved";
    for (const std::string& line : lines)
        if (!DayLineReads(line))
            return "its line \"" + line + "\" cannot be read";
    Signature = stored;
    return std::string();
}

TLsilDay ReadLsilDay(TDateTime Day, const TZivConfig& Config, const TChannelDivisors& Divisors,
                     const TLsilSettings& Settings)
{
    TLsilDay day;
    if (Trim(Settings.DayFolder).empty()) {
        day.Why = "no data folder is set";
        return day;
    }
    bool named = false;
    try {
        day.File = JoinPath(Settings.DayFolder, Config.DayFileName(Day, Settings.ShopCode));
        named = true;
        // Believed only where it holds, as read: a half hour rebuilt from a day file damaged
        // or changed since it was saved would take back counts the receiving system has.
        std::string bytes;
        if (!ReadFileBytes(MapWindowsPath(day.File), bytes)) {
            if (errno == ENOENT || errno == ENOTDIR) {
                day.Why = "there is no such file";
            } else {
                day.Damaged = true;
                day.Why = "it cannot be read: " + WriteErrorText(errno);
            }
            return day;
        }
        std::string signature;
        const std::string damage = DayFileDamage(bytes, signature);
        if (!damage.empty()) {
            day.Damaged = true;
            day.Why = damage;
            return day;
        }
        TZivConfig fileConfig;
        auto buffer = std::make_unique<TVm4DownloadBuffer>();
        TDateTime latest = 0;
        // The counts are those of the file checked: another save meanwhile changes the signature.
        if (!DayFileToVm4Buffer(day.File, fileConfig, *buffer, latest) || Trim(fileConfig.StoredSignature) != signature) {
            day.Damaged = true;
            day.Why = "it changed while it was read";
            return day;
        }
        if (Settings.ClearChannel4)
            ClearVm4Channel4(*buffer);
        if (Settings.RestrictStartStop)
            FilterVm4ByTime(*buffer, Settings.HStart, Settings.HStop);
        // Halved as the writer halves, with carries of their own: these quarters were divided
        // once already, when they were handed out.
        TChannelCarries carries{};
        TDoorSums sums;
        for (int i = 0; i < buffer->Count; ++i) {
            const TVm4CountRecord& r = buffer->Records[i];
            ReduceRecordToDoors(r, Config, Divisors, carries, sums);
            TLsilValues& values = day.Quarters[QuarterMinute(r)];
            for (int n = 0; n < LsilDoors; ++n)
                values[n] = SaturatingAdd(values[n], SaturatingAdd(sums.Entries[n], sums.Exits[n]));
        }
        day.Read = true;
    } catch (const std::exception& e) {
        day.Damaged = named;
        day.Why = e.what();
    }
    return day;
}

} // namespace

int ExportLsil(const TVm4DownloadBuffer& Copy, const TZivConfig& Config, std::uint32_t Mode,
               const TLsilSettings& Settings)
{
    const std::string name = LsilFileName(Settings.Cc, Settings.Code, Date());
    const std::string target = JoinPath(Settings.Dir, name);
    const std::string quarters = JoinPath(Settings.StateDir, LsilQuarterFileName(name));
    const TChannelDivisors divisors = ChannelDivisorsFromMode(Mode);
    TExportRunScope scope;
    std::vector<std::string> notes;
    const int result = RunFileStep(
        [&] {
            // Cc and code come from the settings: the name they make must stay in the folder.
            if (!TZivConfig::IsSafeShopCode(name))
                throw EZivConfigError("Cc or code not allowed in a file name: \"" + name + "\"");
            const int count = CopyRecordCount(Copy);

            TLsilHeld& held = scope.Run().Held<TLsilHeld>(
                "LSIL\n" + MapWindowsPath(target) + "\n" + MapWindowsPath(quarters), "LSIL",
                [&] { return std::make_unique<TLsilHeld>(target, quarters); }, nullptr);
            TLsilFile& file = held.File;
            if (!held.Note.empty())
                notes.push_back(std::move(held.Note));
            held.Note.clear();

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
                std::int64_t Start = 0;
                TVm4CountRecord Record{};
                TLsilHalfHour Half;
                std::map<std::string, TLsilValues> Given; // this read-out's quarters
                bool Kept = false; // the line stays as it stands
            };
            std::vector<TNewLine> lines;
            for (const auto& [minute, values] : got) {
                const TVm4CountRecord start = HalfHourRecord(minute);
                const std::string key = CopyChars(FormatLsilLine(start, Config, TDoorSums{}), 1, 19);
                if (lines.empty() || lines.back().Key != key)
                    lines.push_back({key, minute - (((minute % 30) + 30) % 30), start, {}, {}, false});
                lines.back().Given[QuarterName(minute)] = values;
            }

            std::map<std::int64_t, TLsilDay> days; // by day number
            const auto dayOf = [&](std::int64_t DayNumber) -> const TLsilDay& {
                auto found = days.find(DayNumber);
                if (found == days.end())
                    found = days.emplace(DayNumber,
                                         ReadLsilDay(static_cast<double>(DayNumber), Config, divisors, Settings))
                                .first;
                return found->second;
            };
            bool restored = false;
            if (held.SetAsideNow) {
                // The set-aside file's lines that could not be read are lost to the rebuilt one
                // unless the record gives them back; where the record cannot tell (missing,
                // unreadable, its line damaged), the day's half hours come from the day's
                // counts, where they hold, so that a half hour delivered is not taken away from
                // the receiving system.
                held.SetAsideNow = false;
                const TLsilDay& today = dayOf(static_cast<std::int64_t>(std::floor(Date())));
                for (const auto& [minute, values] : today.Quarters) {
                    (void)values;
                    const std::int64_t start = minute - (((minute % 30) + 30) % 30);
                    const TVm4CountRecord record = HalfHourRecord(start);
                    const std::string key = CopyChars(FormatLsilLine(record, Config, TDoorSums{}), 1, 19);
                    // The record lists the half hours written: one it could list but does not was
                    // never delivered.
                    if (file.IndexOfKey(key) >= 0 || held.HalfHours.count(key) || !held.RecordCannotList(key) ||
                        std::any_of(lines.begin(), lines.end(), [&](const TNewLine& l) { return l.Key == key; }))
                        continue;
                    lines.push_back({key, start, record, {}, {}, false});
                    restored = true;
                }
                if (restored)
                    std::sort(lines.begin(), lines.end(),
                              [](const TNewLine& a, const TNewLine& b) { return a.Start < b.Start; });
            }
            // The half hours rebuilt, and those left as they stand, by what was said of them.
            std::map<std::string, std::vector<std::string>> rebuilt;
            std::map<std::string, std::vector<std::string>> kept;
            for (TNewLine& l : lines) {
                const std::string why = held.Untold(l.Key);
                const int at = file.IndexOfKey(l.Key);
                // The record tells: its quarters, those handed out again in their place.
                if (why.empty() && at >= 0)
                    l.Half = held.HalfHours.at(l.Key);
                // What the day's counts as saved hold of the half hour besides this read-out's
                // quarters and those recorded: all of it where the record cannot tell, or a
                // quarter whose export failed, or one handed out before this file began.
                const std::int64_t dayNumber = l.Start >= 0 ? l.Start / 1440 : -((-l.Start + 1439) / 1440);
                const TLsilDay& day = dayOf(dayNumber);
                if (day.Read) {
                    bool fromDay = false;
                    for (auto q = day.Quarters.lower_bound(l.Start); q != day.Quarters.end() && q->first < l.Start + 30;
                         ++q) {
                        const std::string quarter = QuarterName(q->first);
                        if (!l.Given.count(quarter) && !l.Half.Quarters.count(quarter)) {
                            l.Half.Quarters[quarter] = q->second;
                            fromDay = true;
                        }
                    }
                    if (!why.empty() || fromDay)
                        rebuilt["from the day's counts in " + day.File + ", because " +
                                (why.empty() ? std::string("the record of quarters lacks quarters the day holds")
                                             : why)]
                            .push_back(l.Key);
                } else if (!why.empty() && day.Damaged && at >= 0 && !held.HalfHours.count(l.Key)) {
                    // Neither the record nor the day's counts can tell what the line holds: it
                    // stays as it stands, what was delivered is never taken back. Where the
                    // record knows the half hour, its quarters tell what was delivered (below).
                    l.Kept = true;
                    kept["because " + why + ", and the day's counts in " + day.File + " cannot be believed: " +
                         day.Why]
                        .push_back(l.Key);
                    continue;
                } else if (!why.empty()) {
                    // Nothing to rebuild from: what the record knew of it, else the line as it
                    // stands, with this read-out's quarters added.
                    if (auto known = held.HalfHours.find(l.Key); known != held.HalfHours.end())
                        l.Half = known->second;
                    else if (at >= 0)
                        l.Half.Base = LineValues(file.DataLines()[static_cast<std::size_t>(at)], target);
                    rebuilt["without the day's counts (" + (day.File.empty() ? std::string() : day.File + ": ") +
                            day.Why + "), because " + why + "; this read-out's quarters were added to " +
                            (held.HalfHours.count(l.Key) ? "the quarters recorded" : "the line as it stood")]
                        .push_back(l.Key);
                }
                // A quarter given again replaces what it gave before.
                for (const auto& [quarter, values] : l.Given)
                    l.Half.Quarters[quarter] = values;
                TDoorSums total;
                const TLsilValues values = HalfHourTotal(l.Half);
                for (int n = 0; n < LsilDoors; ++n)
                    total.Entries[n] = values[n];
                l.Half.Written = FormatLsilLine(l.Record, Config, total);
            }
            for (const auto& [how, keys] : rebuilt) {
                std::string list;
                for (const std::string& k : keys)
                    list += (list.empty() ? "" : ", ") + k;
                notes.push_back(EndSentence("LSIL: the half hours ending " + list + " of " + name + " were rebuilt " + how));
            }
            for (const auto& [why, keys] : kept) {
                std::string list;
                for (const std::string& k : keys)
                    list += (list.empty() ? "" : ", ") + k;
                notes.push_back(EndSentence("LSIL: the half hours ending " + list + " of " + name +
                                            " were left as they stand " + why));
            }
            if (file.HeaderCount() == 0)
                file.AddHeader(LsilHeaderLine);
            for (TNewLine& l : lines) {
                if (l.Kept)
                    continue;
                file.AddOrReplace(l.Half.Written);
                held.HalfHours[l.Key] = std::move(l.Half);
            }
            // In time order again: the half hours given back lie before those of the read-out.
            if (restored)
                file.Sort();
            held.Changed = true;
        },
        nullptr);
    if (Settings.Log)
        for (const std::string& note : notes)
            Settings.Log(note);
    // Alone, the end of its run (the record and the file written) is part of the result.
    const std::vector<TRunFailure> failures = scope.Finish();
    if (!failures.empty()) {
        SetLastExportError(failures.front().Message);
        return ExportFileError;
    }
    return result;
}
