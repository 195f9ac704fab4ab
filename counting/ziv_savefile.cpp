#include "ziv_savefile.h"

#include "Comserv.h"
#include "clock.h"
#include "countingstate.h"
#include "debuglog.h"
#include "filelock.h"
#include "inifile.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"
#include "zivcfg.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* RawFolderName = "CompteursBrut";
constexpr const char* SectionGeneral = "General";
constexpr const char* SectionReminders = "Reminders";

struct TSaveParams {
    std::string DataFolder;
    TZivConfig* Config;
    std::string ShopCode;
    std::vector<std::string>* SavedFiles;
    bool CoefFlag;
    const std::array<double, 7>* Coefficients;
    bool StaffFlag;
    const std::array<std::int32_t, 7>* StaffCounts;
    TDateTime From, To;
};

// Puts a configuration field back when the scope ends, also after an error.
template <typename T>
class TRestore {
public:
    TRestore(T& Field, T Temporary) : Field_(Field), Saved_(Field) { Field_ = Temporary; }
    ~TRestore() { Field_ = Saved_; }
    TRestore(const TRestore&) = delete;
    TRestore& operator=(const TRestore&) = delete;

private:
    T& Field_;
    T Saved_;
};

bool SameDate(const TCountSlot& a, const TCountSlot& b)
{
    return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day;
}

// The text of DataFolder up to and including its last separator, then "CompteursBrut": for
// a folder given without a trailing separator the raw folder is its sibling.
std::string RawFolder(const std::string& DataFolder)
{
    size_t sep = DataFolder.find_last_of("\\/");
    std::string base = sep == std::string::npos ? std::string() : DataFolder.substr(0, sep + 1);
    return base + RawFolderName;
}

std::string ErrorFileName(TDateTime Today)
{
    DateParts p = DecodeDate(Today);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%4.4d%2.2d%2.2d.err", p.Year, p.Month, p.Day);
    return buf;
}

// A file of a run that could not be saved, with one reason: whatever step failed (its walk,
// its lock, its reading for the merge), the file is what the user is told of.
[[noreturn]] void CannotWrite(const std::string& FileName, const std::string& Reason)
{
    throw std::runtime_error("Cannot write " + FileName + ": " + Reason);
}

// Takes the lock of a file the run reads and writes back. A lock that cannot be taken fails
// the file at once: a folder that refuses the lock file refuses the file too, and something
// in the lock file's place is named as such.
void LockForSave(TFileLock& Lock, const std::string& FileName)
{
    TSaveTarget target;
    if (!target.Resolve(FileName)) {
        const int e = errno;
        std::string link;
        CannotWrite(FileName, e == ELOOP && LastLockRefusal(ELOOP, link) ? link : ErrnoText(e));
    }
    if (Lock.Lock(target))
        return;
    const int e = errno;
    if (!Lock.Refused())
        CannotWrite(FileName, ErrnoText(e));
    const std::string lockFile = LockFilePathOf(target);
    if (e == ELOOP || e == ErrnoNotAFile)
        CannotWrite(FileName, "Its lock file " + lockFile + " is " +
                                  (e == ELOOP ? std::string("a symbolic link") : NotedNotAFileKind()) +
                                  ", not a lock file.");
    CannotWrite(FileName, ErrnoText(e) + " (its lock file " + lockFile + ")");
}

// The working day from a file that is merged and written back. A file that exists but could
// not be read completely must not be rebuilt from what little was read.
// Lines of the file dated on a day no day file can be named for are passed over, into
// PassedOver: the caller keeps them (in the error file), since the rewrite drops them.
void ReadForMerge(const std::string& FileName, TDayCountTable& Day, TZivConfig& Config,
                  std::vector<std::string>& PassedOver)
{
    errno = 0;
    if (ReadDayFile(FileName, Day, Config, &PassedOver) == TDayFileRead::ReadError) {
        const int e = errno;
        CannotWrite(FileName, e != 0 ? ErrnoText(e) : std::string("It could not be read whole."));
    }
}

// Lines of a day file passed over by its merge (dated on a day no day file can be named for)
// are kept in today's error file before the day file is rewritten without them, and named in
// the log. What cannot be kept there fails the day file: its lines stay where they are.
void KeepInErrorFile(const std::vector<std::string>& Lines, const std::string& DayFile, const TSaveParams& P)
{
    if (Lines.empty())
        return;
    const std::string errFile = MapWindowsPath(JoinPath(P.DataFolder, ErrorFileName(Date())));
    std::string text;
    for (const std::string& line : Lines)
        text += line + "\r\n";
    if (!AppendFileBytes(errFile, text))
        CannotWrite(DayFile, "Its lines dated outside " + std::to_string(FirstFileNameYear) + "-" +
                                 std::to_string(LastFileNameYear) + " cannot be kept in " + errFile + ": " +
                                 WriteErrorText(errno));
    WriteLog(3, PassedOverLinesText(DayFile, Lines, errFile));
}

void WriteWithHeader(const TDayCountTable& Day, const std::string& FileName, const TSaveParams& P)
{
    WriteSignedDayFile(Day, FileName, *P.Config, P.ShopCode, P.From, P.To, 0);
}

// A slot of the run replaces the quarter hour of the working day (a quarter hour read again
// is overwritten, not added); halved channels are divided, carrying the odd unit in Carries.
void MergeSlot(TDayCountTable& Day, const TCountSlot& Slot, int TableChannels,
               const std::array<std::int32_t, MaxChannels>& Divisors, std::array<std::int32_t, MaxChannels>& Carries)
{
    std::int64_t index = std::int64_t{Slot.Hour} * 4 + Slot.Minute / 15;
    int i = static_cast<int>(std::clamp<std::int64_t>(index, 0, SlotsPerDay - 1));
    TCountSlot& target = Day.Slots[i];
    target.Counts = Slot.Counts;
    Day.Present[i] = true;
    Day.FirstSlot = std::min(Day.FirstSlot, i);
    Day.LastSlot = std::max(Day.LastSlot, i);
    Day.ChannelCount = std::max(Day.ChannelCount, std::clamp(TableChannels, 0, MaxChannels));

    for (int c = 0; c < Day.ChannelCount; ++c) {
        std::int32_t d = Divisors[c];
        // A channel counted whole keeps its count, and the unit a halved read of the same
        // day carries stays for the next halved read: it was never counted here.
        if (d <= 1)
            continue;
        std::int32_t& count = target.Counts[c];
        if (Slot.Flags != 0) {
            count /= d;
            continue;
        }
        std::int32_t r = count % d + Carries[c];
        Carries[c] = r;
        count /= d;
        if (r >= d) {
            Carries[c] = 0;
            count += 1;
        }
    }
}

// Weekday coefficients over one working day, with a fresh carry per channel.
void ApplyDayCoefficients(TDayCountTable& Day, const std::array<double, 7>& Coefficients)
{
    std::array<double, MaxChannels> carry{};
    for (int i = 0; i <= Day.LastSlot && i < SlotsPerDay; ++i) {
        if (!Day.Present[i])
            continue;
        const TCountSlot& s = Day.Slots[i];
        double coef = Coefficients[DayOfTheWeek(EncodeDate(s.Year, s.Month, s.Day)) - 1];
        Day.Coefficient = coef;
        for (int c = 0; c < Day.ChannelCount; ++c)
            Day.Slots[i].Counts[c] = ApplyCoefficient(Day.Slots[i].Counts[c], coef, carry[c]);
    }
}

// Takes the weekday's number of staff passages out of the day's entries and, separately,
// out of its exits, one unit at a time at random places.
void RemoveStaffPassages(TDayCountTable& Day, const TZivConfig& Config, const std::array<std::int32_t, 7>& StaffCounts,
                         TCountingState& State)
{
    if (Day.LastSlot < Day.FirstSlot)
        return;
    std::int32_t k = StaffCounts[DayOfTheWeek(Day.Date) - 1];
    if (k == 0)
        return;
    Day.StaffPassages = k;

    for (bool exits : {false, true}) {
        std::array<std::int64_t, MaxChannels> totals{};
        std::int64_t sum = 0;
        for (int i = 0; i <= Day.LastSlot; ++i) {
            if (!Day.Present[i])
                continue;
            for (int c = 0; c < Day.ChannelCount; ++c)
                if (Config.Column(c + 1).Exits == exits)
                    totals[c] += Day.Slots[i].Counts[c];
        }
        for (int c = 0; c < Day.ChannelCount; ++c)
            sum += totals[c];

        std::int32_t removed = 0;
        while (sum > 0 && removed < k) {
            int c = State.Random(Day.ChannelCount);
            int i = State.Random(Day.LastSlot + 1);
            if (totals[c] < 1 || !Day.Present[i] || Day.Slots[i].Counts[c] < 1)
                continue;
            --Day.Slots[i].Counts[c];
            --totals[c];
            --sum;
            ++removed;
        }
    }
}

// One run of consecutive slots of the same date.
void SaveRun(const TChannelCountTable& Table, int First, int Last, const TSaveParams& P)
{
    TCountingState& state = CountingState();
    TDayCountTable& day = state.WorkDay;
    TZivConfig& config = *P.Config;
    // The carries move on only with counts that reached their file: a run that fails to be
    // written is saved again later (the box hands it out again, or the next read carries on
    // from here), and carrying its odd units now would count them twice.
    std::array<std::int32_t, MaxChannels> carries = state.ChannelReminders;
    auto mergeRun = [&] {
        for (int i = First; i <= Last; ++i)
            MergeSlot(day, Table.Slots[i], Table.ChannelCount, state.ChannelDivisors, carries);
    };

    const TCountSlot& s0 = Table.Slots[First];
    TDateTime today = Date();
    TDateTime runDate = 0;
    bool valid = TryEncodeDate(s0.Year, s0.Month, s0.Day, runDate) && s0.Hour >= 0 && s0.Hour <= 23 &&
                 s0.Minute >= 0 && s0.Minute <= 59;
    // A day whose year the file's two-digit name cannot hold (a box whose clock was reset
    // hands back 1970) would be saved as a day of another century, or merged into one.
    if (!valid || runDate > today || !FileNameHoldsDate(runDate)) {
        // Counts the day files cannot take: kept aside under today's date, with their times.
        std::string errFile = MapWindowsPath(JoinPath(P.DataFolder, ErrorFileName(today)));
        TFileLock errLock;
        LockForSave(errLock, errFile);
        std::vector<std::string> kept;
        ReadForMerge(errFile, day, config, kept);
        mergeRun();
        // Lines a day file's save kept here, as they were read: written back with the rest.
        std::string text = DayFileDataText(day, P.ShopCode, P.From, P.To, 0);
        for (const std::string& line : kept)
            text += line + "\r\n";
        if (!WriteFileAtomic(errFile, text))
            CannotWrite(errFile, WriteErrorText(errno));
        state.ChannelReminders = carries;
        return;
    }

    std::string name = config.DayFileName(runDate, P.ShopCode);
    std::string dayFile = MapWindowsPath(JoinPath(P.DataFolder, name));
    // Other programs save into the same folder: each file merged here stays locked from its
    // reading to its writing (the day file first, then its raw copy), so no save is lost.
    TFileLock dayLock;
    LockForSave(dayLock, dayFile);
    if (P.CoefFlag || P.StaffFlag) {
        // The raw copy takes the counts as read; the day file is rebuilt from it each time.
        std::string rawFile = MapWindowsPath(JoinPath(RawFolder(P.DataFolder), name));
        TFileLock rawLock;
        LockForSave(rawLock, rawFile);
        std::vector<std::string> passedOver;
        ReadForMerge(rawFile, day, config, passedOver);
        KeepInErrorFile(passedOver, rawFile, P);
        mergeRun();
        WriteWithHeader(day, rawFile, P);
        if (P.CoefFlag) {
            ApplyDayCoefficients(day, *P.Coefficients);
            TRestore<double> coef(config.Coefficient, day.Coefficient);
            WriteWithHeader(day, dayFile, P);
        } else {
            ReadForMerge(rawFile, day, config, passedOver);
            RemoveStaffPassages(day, config, *P.StaffCounts, state);
            TRestore<std::int32_t> staff(config.StaffPassages, day.StaffPassages);
            WriteWithHeader(day, dayFile, P);
        }
    } else {
        std::vector<std::string> passedOver;
        ReadForMerge(dayFile, day, config, passedOver);
        KeepInErrorFile(passedOver, dayFile, P);
        mergeRun();
        WriteWithHeader(day, dayFile, P);
    }
    state.ChannelReminders = carries;
    P.SavedFiles->push_back(dayFile);
}

// Control characters shown as '?': one log line stays one line.
std::string Visible(std::string Text)
{
    for (char& c : Text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    return Text;
}

// The days of the table's slots from First on, each once, in table order.
std::vector<std::string> DaysFrom(const TChannelCountTable& Table, int First)
{
    std::vector<std::string> days;
    char text[32];
    for (int i = std::max(First, 0); i < Table.Count; ++i) {
        const TCountSlot& s = Table.Slots[i];
        std::snprintf(text, sizeof text, "%2.2d/%2.2d/%4.4d", s.Day, s.Month, s.Year);
        if (std::find(days.begin(), days.end(), text) == days.end())
            days.emplace_back(text);
    }
    return days;
}

// The reason of a failed save and the days it left unsaved, for the caller to report.
void NoteSaveFailure(const std::string& Reason, std::vector<std::string> UnsavedDays)
{
    CountingState().LastSaveError = Reason;
    CountingState().LastUnsavedDays = std::move(UnsavedDays);
}

int SaveCounts(TSaveParams P, bool HasBuffer, const std::function<void(TChannelCountTable&)>& Convert)
{
    CountingState().LastSaveError.clear();
    CountingState().LastUnsavedDays.clear();
    std::unique_ptr<TChannelCountTable> table;
    // The first slot not saved yet: a failure leaves it and every later one unsaved.
    int unsavedFrom = 0;
    auto unsavedDays = [&] { return table ? DaysFrom(*table, unsavedFrom) : std::vector<std::string>{}; };
    try {
        // A path Windows refuses (also one that names no share, as \\\srv\share) is no data
        // folder, even where its mapping happens to exist (the drive root for \\).
        if (!WindowsPathRefusal(P.DataFolder).empty() || !FolderExists(MapWindowsPath(P.DataFolder)))
            throw EZivSaveError(ZivSaveNoFolder);
        if (!HasBuffer || !P.Config || !P.SavedFiles)
            throw EZivSaveError(ZivSaveBadParameters);
        P.SavedFiles->clear();

        table = std::make_unique<TChannelCountTable>();
        Convert(*table);
        if (table->Count == 0)
            return ZivSaveDone;
        if (P.ShopCode.empty())
            P.ShopCode = "001";
        // Lines that readers would skip or split lose their counts: refuse before any file or
        // carried remainder has changed.
        if (!ShopCodeFitsDataLines(P.ShopCode))
            throw std::invalid_argument("Shop code not usable in data lines: \"" + Visible(P.ShopCode) + "\"");
        // Nor may a day file's name be one Windows cannot hold (the shop code as its extension).
        (void)P.Config->DayFileName(0, P.ShopCode);
        SetChannelDivisors(P.Config->Mode);

        int first = 0;
        for (int i = 1; i <= table->Count; ++i) {
            if (i == table->Count || !SameDate(table->Slots[i], table->Slots[first])) {
                SaveRun(*table, first, i - 1, P);
                first = unsavedFrom = i;
            }
        }
        return ZivSaveDone;
    } catch (const EZivSaveError& e) {
        // No folder: nothing of a buffer that was read reached a day file.
        if (e.Code == ZivSaveNoFolder && HasBuffer && !table) {
            try {
                table = std::make_unique<TChannelCountTable>();
                Convert(*table);
            } catch (...) {
                table.reset();
            }
        }
        NoteSaveFailure(e.Code == ZivSaveNoFolder ? "Directory does not exist" : "Save parameters wrong",
                        unsavedDays());
        return e.Code;
    } catch (const std::exception& e) {
        // The result code says only that it failed: the reason is kept for the caller.
        NoteSaveFailure(e.what(), unsavedDays());
        return ZivSaveFailed;
    } catch (...) {
        NoteSaveFailure("unknown error", unsavedDays());
        return ZivSaveFailed;
    }
}

} // namespace

int SaveVm4Counts(const std::string& DataFolder, const TVm4DownloadBuffer* Buffer, TZivConfig* Config,
                  const std::string& ShopCode, std::vector<std::string>* SavedFiles, bool CoefFlag,
                  const std::array<double, 7>& Coefficients, bool StaffFlag,
                  const std::array<std::int32_t, 7>& StaffCounts, TDateTime From, TDateTime To)
{
    TSaveParams p{DataFolder, Config,       ShopCode, SavedFiles, CoefFlag, &Coefficients,
                  StaffFlag,  &StaffCounts, From,     To};
    return SaveCounts(p, Buffer != nullptr, [Buffer](TChannelCountTable& t) { Vm4ToChannelTable(*Buffer, t); });
}

int SaveZivCounts(const std::string& DataFolder, const TZivDownloadBuffer* Buffer, TZivConfig* Config,
                  const std::string& ShopCode, std::vector<std::string>* SavedFiles, bool CoefFlag,
                  const std::array<double, 7>& Coefficients, bool StaffFlag,
                  const std::array<std::int32_t, 7>& StaffCounts, TDateTime From, TDateTime To)
{
    TSaveParams p{DataFolder, Config,       ShopCode, SavedFiles, CoefFlag, &Coefficients,
                  StaffFlag,  &StaffCounts, From,     To};
    return SaveCounts(p, Buffer != nullptr, [Buffer](TChannelCountTable& t) { ZivToChannelTable(*Buffer, t); });
}

void SetChannelDivisors(std::uint32_t Mode)
{
    auto& divisors = CountingState().ChannelDivisors;
    divisors.fill(1);
    for (int i = 0; i < 16; ++i)
        if (Mode & (1u << (12 + i)))
            divisors[i] = 2;
}

void GetReminders(std::span<std::int32_t> Values)
{
    const auto& reminders = CountingState().ChannelReminders;
    for (size_t i = 0; i < Values.size(); ++i)
        Values[i] = i < reminders.size() ? reminders[i] : 0;
}

void SetReminders(std::span<const std::int32_t> Values)
{
    auto& reminders = CountingState().ChannelReminders;
    for (size_t i = 0; i < reminders.size(); ++i)
        reminders[i] = i < Values.size() ? Values[i] : 0;
}

const std::string& LastSaveError()
{
    return CountingState().LastSaveError;
}

const std::vector<std::string>& LastUnsavedDays()
{
    return CountingState().LastUnsavedDays;
}

namespace {

// Remainders this account could not read are still owed to the day (see SaveReminders).
void CheckRemaindersReadable(const std::string& Path)
{
    TIniFile(Path).CheckReadable();
}

} // namespace

void SaveReminders(const std::string& FileName)
{
    const auto& reminders = CountingState().ChannelReminders;
    const std::string path = MapWindowsPath(FileName);
    // Remainders this account could not read are still owed to the day: another account's
    // file stays for the one that can read it, rather than being replaced by carries that
    // started from nothing.
    CheckRemaindersReadable(path);
    // The keys are changed in the file as it stands (its encoding, mark, line ends and
    // comments stay) and written in one step: a crash or a full disk half-way must never
    // leave the day of writing above the remainders of another day.
    TIniFile ini(path);
    ini.BeginUpdate();
    ini.WriteInteger(SectionGeneral, "Date", static_cast<int>(std::floor(Date())));
    ini.WriteInteger(SectionGeneral, "NumChannels", MaxChannels);
    for (int c = 0; c < MaxChannels; ++c)
        ini.WriteInteger(SectionReminders, "Channel" + std::to_string(c + 1), reminders[c]);
    try {
        ini.EndUpdate();
    } catch (const EIniFileException& e) {
        // Said as the suite says a failed save: "Cannot write <file>: <why>"; a file that
        // cannot be read keeps its own "Cannot read <file>: <why>".
        const std::string what = e.what();
        const std::string unable = "Unable to write to " + path + ": ";
        if (what.rfind(unable, 0) == 0)
            throw std::runtime_error("Cannot write " + path + ": " + what.substr(unable.size()));
        throw std::runtime_error(what);
    }
}

void LoadReminders(const std::string& FileName)
{
    auto& reminders = CountingState().ChannelReminders;
    reminders.fill(0);
    const std::string path = MapWindowsPath(FileName);
    // A file that is there but cannot be read (another account's, a FIFO or folder in its
    // place) is said by the INI reader, not taken as no remainders.
    try {
        TIniFile ini(path);
        // Remainders belong to the day they were carried on; another day starts from zero.
        if (ini.ReadInteger(SectionGeneral, "Date", 0) != static_cast<int>(std::floor(Date())))
            return;
        int channels = std::min(ini.ReadInteger(SectionGeneral, "NumChannels", MaxChannels), MaxChannels);
        // A halved channel carries at most one unit; any other value is a damaged file and
        // would hold back (or overflow) the carry for many quarter hours: it carries nothing.
        for (int c = 0; c < channels; ++c) {
            const int value = ini.ReadInteger(SectionReminders, "Channel" + std::to_string(c + 1), 0);
            reminders[c] = value == 1 ? 1 : 0;
        }
    } catch (...) {
        // Not read whole (a folder in its place): nothing of it is carried.
        reminders.fill(0);
        throw;
    }
}
