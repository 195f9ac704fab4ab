// What the writers of outside import files share: the channel divisors taken from the box
// configuration's Mode, the division of halved channels with a remainder carried from one
// record to the next, the reduction of a record's four channels to door entries and exits,
// the check of record dates, the result codes and the lines of their error files.
//
// The writers run on the main thread one after the other; each keeps its own carry array
// for the whole run of the program (never saved, never shared with another writer).
#pragma once

#include "datetime.h"
#include "formatsettings.h"
#include "zivbuffers.h"

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class TZivConfig;

// Results of the writers. Records skipped or nothing to write still give ExportDone.
constexpr int ExportDone = 0;
constexpr int ExportFileError = 5;

// Codes of the error-file lines.
constexpr int ErrCodeWrongTimestamp = -12;
constexpr int ErrCodeFileError = 5;
constexpr int ErrCodeCylandeWrongTimestamp = 22;
constexpr int ErrCodeCylandeFileError = 21;

// Texts of the error lines.
inline constexpr const char* SWrongTimestampFound = "Wrong timestamp found ";
inline constexpr const char* SFileErrorPrefix = "File error: ";

// ---- Channels and doors ----

constexpr int ExportChannels = 4; // a VM4 record holds channels 1 to 4
constexpr int ExportDoors = 32;

// Element k-1 belongs to channel k.
using TChannelDivisors = std::array<std::int32_t, ExportChannels>;
using TChannelCarries = std::array<std::int32_t, ExportChannels>;

// Divisor 2 for channel k when Mode bit 11+k is set (bits 12 to 15), else 1.
TChannelDivisors ChannelDivisorsFromMode(std::uint32_t Mode);
// All four divisors 1: the writer keeps the raw counts.
TChannelDivisors UndividedChannels();

// The carried remainders of channels 1 to 4 that the saving of day files loaded at start;
// the writers that do not start from zero take their first carries from here.
TChannelCarries CarriesFromReminders();

// One count divided with carry: Count div Divisor (truncated toward zero), the rest
// (Count mod Divisor) added to Carry, and once Carry reaches Divisor one more unit and
// Carry back to 0. With Divisor 1 and Carry 0 the count comes back unchanged.
// A divisor below 1 is taken as 1 (the divisors come from ChannelDivisorsFromMode).
std::int32_t DivideWithCarry(std::int32_t Count, std::int32_t Divisor, std::int32_t& Carry);

// Per record: entries and exits of doors 1 to 32 (element n-1 is door n).
struct TDoorSums {
    std::array<std::int64_t, ExportDoors> Entries{};
    std::array<std::int64_t, ExportDoors> Exits{};
    void Clear();
};

// Clears Sums, then for each channel k (1..4) whose data column k has Import set divides
// the record's count with carry and adds the value to door DoorRef of that column, to its
// exits when the column's Exits flag is set, else to its entries. A column whose DoorRef
// lies outside 1..32 still moves its carry but adds to no door.
void ReduceRecordToDoors(const TVm4CountRecord& Record, const TZivConfig& Config,
                         const TChannelDivisors& Divisors, TChannelCarries& Carries, TDoorSums& Sums);

// Doors 1 to 32 in ascending order whose Enabled flag is set.
std::vector<int> EnabledDoorNumbers(const TZivConfig& Config);

// ---- Day input ----

// A day file that exists but cannot be read: the writer reports it as a file error rather
// than writing from a partial day.
class EDayInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a day file for a writer that takes day files: its own header into Config (a fresh
// configuration: doors, columns and Mode come from the file) and its data lines into Day.
// False when the file does not exist (the writer skips it silently); a file that exists but
// cannot be read raises EDayInputError. DayFile may be Windows-shaped.
bool ReadDayInput(const std::string& DayFile, TZivConfig& Config, TDayCountTable& Day);

// ---- Record dates ----

// Year, month and day (each at most 65535, none negative) form a date not later than today
// by the local clock; the time of day plays no part.
bool IsValidRecordTime(std::int32_t Year, std::int32_t Month, std::int32_t Day);
bool IsValidRecordTime(const TVm4CountRecord& Record);
// "Wrong timestamp found " and year/month/day as they stand ("%d/%d/%d").
std::string WrongTimestampText(std::int32_t Year, std::int32_t Month, std::int32_t Day);
std::string WrongTimestampText(const TVm4CountRecord& Record);
// "File error: " and the message.
std::string FileErrorText(std::string_view Message);

// ---- Error files ----

enum class TErrorLineForm {
    TabbedWithCode, // "dd/mm/yyyy" TAB "hh:nn:ss" TAB code TAB text (regional separators)
    Tabbed,         // "dd/mm/yyyy" TAB "hh:nn:ss" TAB text (regional separators)
    SpacedWithCode, // "dd/mm/yyyy hh:nn:ss" blank code blank text ('/' and ':' as written)
    Spaced,         // "dd/mm/yyyy hh:nn:ss" blank text
    CodeOnly        // code TAB text, no time stamp
};

// One error line without its line end, stamped with Now (and, for the tabbed forms, the
// date and time separators of Settings).
std::string FormatErrorLine(TErrorLineForm Form, int Code, std::string_view Text, TDateTime Now,
                            const FormatSettings& Settings);

// The five-line block of the CYLANDE error file for Code at Now, each line ended by CR LF.
std::string FormatCylandeErrorBlock(int Code, TDateTime Now);

// Appends one line (CR LF ended) to the error file, creating it when missing; the time
// stamp is the local clock now and the separators the user's. FileName may be
// Windows-shaped. Failing to write the error file is ignored: it must not change the
// writer's result.
void AppendErrorLine(const std::string& FileName, TErrorLineForm Form, int Code, std::string_view Text);
// The same for the CYLANDE block.
void AppendCylandeErrorBlock(const std::string& FileName, int Code);

// Runs Body; an error of the general class (any std::exception) raised by it is handed to
// OnFileError with its message and gives ExportFileError, else ExportDone. The writers use
// it around the part of their run that reads and writes files; they write their target at
// the end, so an error leaves the target as it was.
int RunFileStep(const std::function<void()>& Body, const std::function<void(const std::string&)>& OnFileError);

// The message of the error behind the last ExportFileError of a writer on this thread (set
// by RunFileStep and wherever a writer turns an error into that result); the dispatch clears
// it before a writer runs and logs it with the writer's failure.
const std::string& LastExportError();
void SetLastExportError(const std::string& Message);
