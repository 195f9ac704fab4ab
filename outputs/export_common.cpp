/*
 * Shared helpers for the outside-file writers: divisors from Mode, division with a carried
 * remainder, reduction of a record to per-door sums, day-file reading, date checks and error-line
 * formatting. A writer derives its divisors once and then calls ReduceRecordToDoors for each
 * record with the same carry array, because the remainders build up from record to record. File
 * work runs inside RunFileStep. RunFileStep turns any std::exception into ExportFileError and
 * keeps its message in a thread-local slot that LastExportError returns.
 */
#include "export_common.h"

#include "clock.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"
#include "ziv_savefile.h"
#include "zivcfg.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>

TChannelDivisors ChannelDivisorsFromMode(std::uint32_t Mode)
{
    TChannelDivisors divisors{};
    for (int k = 1; k <= ExportChannels; ++k)
        divisors[k - 1] = (Mode & (1u << (11 + k))) != 0 ? 2 : 1;
    return divisors;
}

TChannelDivisors UndividedChannels()
{
    return TChannelDivisors{1, 1, 1, 1};
}

TChannelCarries CarriesFromReminders()
{
    TChannelCarries carries{};
    GetReminders(carries);
    return carries;
}

std::int32_t DivideWithCarry(std::int32_t Count, std::int32_t Divisor, std::int32_t& Carry)
{
    // The 64-bit working values keep Carry plus the remainder from overflowing, and the floor of 1
    // rules out division by zero.
    const std::int64_t d = Divisor < 1 ? 1 : Divisor;
    std::int64_t value = Count / d;
    // Trace with divisor 2 and carry 0: count 5 gives 2 with carry 1. A following count of 3 gives
    // 1, plus one more because the carry reaches 2, so 2 with carry 0.
    std::int64_t carry = static_cast<std::int64_t>(Carry) + Count % d;
    if (carry >= d) {
        ++value;
        carry = 0;
    }
    // Counts come from a device; keep an absurd one from wrapping around.
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    // After the reset check the carry is below d, so only the low end can leave int32 range. A
    // negative count gives a negative remainder.
    Carry = static_cast<std::int32_t>(carry < lo ? lo : carry);
    return static_cast<std::int32_t>(value > hi ? hi : value);
}

void TDoorSums::Clear()
{
    Entries.fill(0);
    Exits.fill(0);
}

void ReduceRecordToDoors(const TVm4CountRecord& Record, const TZivConfig& Config,
                         const TChannelDivisors& Divisors, TChannelCarries& Carries, TDoorSums& Sums)
{
    Sums.Clear();
    for (int k = 1; k <= ExportChannels; ++k) {
        const TZivColumn& column = Config.Column(k);
        // A column that is not imported is skipped before the division, so its carry stays where
        // it was.
        if (!column.Import)
            continue;
        const std::int32_t value = DivideWithCarry(Record.Counts[k - 1], Divisors[k - 1], Carries[k - 1]);
        if (column.DoorRef < 1 || column.DoorRef > ExportDoors)
            continue;
        // Several columns may name the same door and then add up. The 64-bit sums hold four int32
        // values without overflow.
        auto& sums = column.Exits ? Sums.Exits : Sums.Entries;
        sums[column.DoorRef - 1] += value;
    }
}

std::vector<int> EnabledDoorNumbers(const TZivConfig& Config)
{
    std::vector<int> doors;
    for (int n = 1; n <= ExportDoors; ++n)
        if (Config.Door(n).Enabled)
            doors.push_back(n);
    return doors;
}

bool ReadDayInput(const std::string& DayFile, TZivConfig& Config, TDayCountTable& Day)
{
    const std::string path = MapWindowsPath(DayFile);
    std::string bytes;
    if (!ReadFileBytes(path, bytes)) {
        // A missing file or folder means there is no input. Any other failure becomes
        // EDayInputError with the system error text.
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        throw EDayInputError("Cannot open file \"" + DayFile + "\". " + SysErrorText(ErrnoToWinError(errno)));
    }
    // Config takes the file's header from the bytes already read, before ReadDayFile parses the
    // data lines with it.
    Config.ReadHeader(bytes);
    switch (ReadDayFile(path, Day, Config)) {
    case TDayFileRead::Read:
        return true;
    case TDayFileRead::Missing:
        return false; // removed since the header was read
    case TDayFileRead::ReadError:
        break;
    }
    throw EDayInputError("Cannot read file \"" + DayFile + "\".");
}

bool IsValidRecordTime(std::int32_t Year, std::int32_t Month, std::int32_t Day)
{
    // This rejects values that do not fit a 16-bit word before TryEncodeDate sees them.
    constexpr std::int32_t maxWord = 65535;
    if (Year < 0 || Month < 0 || Day < 0 || Year > maxWord || Month > maxWord || Day > maxWord)
        return false;
    TDateTime date = 0;
    if (!TryEncodeDate(Year, Month, Day, date))
        return false;
    // Only whole days are compared: a record dated today passes at any hour, and one dated
    // tomorrow fails.
    return date <= std::floor(DateOf(Now()));
}

bool IsValidRecordTime(const TVm4CountRecord& Record)
{
    return IsValidRecordTime(Record.Year, Record.Month, Record.Day);
}

std::string WrongTimestampText(std::int32_t Year, std::int32_t Month, std::int32_t Day)
{
    char buf[48];
    // Values are printed unpadded, so year 2024, month 13, day 2 gives "2024/13/2".
    std::snprintf(buf, sizeof buf, "%d/%d/%d", Year, Month, Day);
    return std::string(SWrongTimestampFound) + buf;
}

std::string WrongTimestampText(const TVm4CountRecord& Record)
{
    return WrongTimestampText(Record.Year, Record.Month, Record.Day);
}

std::string FileErrorText(std::string_view Message)
{
    return std::string(SFileErrorPrefix) + std::string(Message);
}

namespace {

std::string SpacedStamp(TDateTime Now)
{
    const DateParts d = DecodeDate(Now);
    const TimeParts t = DecodeTime(Now);
    char buf[64];
    // The '/' and ':' separators are fixed here, unlike TabbedStamp, which takes them from
    // Settings.
    std::snprintf(buf, sizeof buf, "%2.2d/%2.2d/%4.4d %2.2d:%2.2d:%2.2d", d.Day, d.Month, d.Year, t.Hour, t.Minute,
                  t.Second);
    return buf;
}

std::string TabbedStamp(TDateTime Now, const FormatSettings& Settings)
{
    return FormatDateTime("dd/mm/yyyy", Now, Settings) + '\t' + FormatDateTime("hh:nn:ss", Now, Settings);
}

void AppendIgnoringErrors(const std::string& FileName, const std::string& Bytes)
{
    try {
        AppendFileBytes(MapWindowsPath(FileName), Bytes);
    } catch (...) {
        // An error file that cannot be written changes nothing for the writer.
    }
}

} // namespace

std::string FormatErrorLine(TErrorLineForm Form, int Code, std::string_view Text, TDateTime Now,
                            const FormatSettings& Settings)
{
    const std::string code = std::to_string(Code);
    switch (Form) {
    case TErrorLineForm::TabbedWithCode:
        return TabbedStamp(Now, Settings) + '\t' + code + '\t' + std::string(Text);
    case TErrorLineForm::Tabbed:
        return TabbedStamp(Now, Settings) + '\t' + std::string(Text);
    case TErrorLineForm::SpacedWithCode:
        return SpacedStamp(Now) + ' ' + code + ' ' + std::string(Text);
    case TErrorLineForm::Spaced:
        return SpacedStamp(Now) + ' ' + std::string(Text);
    case TErrorLineForm::CodeOnly:
        return code + '\t' + std::string(Text);
    }
    // This is reached only for a Form value outside the enumerators, and then gives the bare text.
    return std::string(Text);
}

std::string FormatCylandeErrorBlock(int Code, TDateTime Now)
{
    const DateParts d = DecodeDate(Now);
    const TimeParts t = DecodeTime(Now);
    char buf[96];
    std::string block = "@" + SpacedStamp(Now) + "\r\n";
    // Four lines for n = 1 to 4 follow the '@' line, each with zero counts and Code. Their time
    // has no seconds, while the '@' line has them.
    for (int n = 1; n <= 4; ++n) {
        std::snprintf(buf, sizeof buf, "%d\t%2.2d/%2.2d/%4.4d\t%2.2d:%2.2d\t0\t0\t%d\r\n", n, d.Day, d.Month, d.Year,
                      t.Hour, t.Minute, Code);
        block += buf;
    }
    return block;
}

void AppendErrorLine(const std::string& FileName, TErrorLineForm Form, int Code, std::string_view Text)
{
    // Now() is read at append time, so each line carries the moment it was written.
    AppendIgnoringErrors(FileName, FormatErrorLine(Form, Code, Text, Now(), UserFormatSettings()) + "\r\n");
}

void AppendCylandeErrorBlock(const std::string& FileName, int Code)
{
    AppendIgnoringErrors(FileName, FormatCylandeErrorBlock(Code, Now()));
}

// Only std::exception is caught; any other thrown type leaves this function.
int RunFileStep(const std::function<void()>& Body, const std::function<void(const std::string&)>& OnFileError)
{
    try {
        Body();
    } catch (const std::exception& e) {
        // The message is stored before the callback runs, so LastExportError holds it even if
        // OnFileError itself throws.
        SetLastExportError(e.what());
        if (OnFileError)
            OnFileError(e.what());
        return ExportFileError;
    }
    return ExportDone;
}

namespace {

// Each thread keeps its own message, which is empty until the first SetLastExportError on that
// thread.
thread_local std::string g_lastExportError;

} // namespace

const std::string& LastExportError()
{
    return g_lastExportError;
}

void SetLastExportError(const std::string& Message)
{
    g_lastExportError = Message;
}
