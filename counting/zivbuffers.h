// The fixed records that counts travel in: the two download buffers the box interface
// libraries fill (their layout is shared with those libraries byte for byte), the channel
// table the saving converts them into, and the day table that day files are read into and
// written from. Also the operations on them: conversions, day-table reading and writing,
// and the three edits of a VM4 buffer (channel 4 cleared, time filter, weekday coefficients).
//
// Arrays are 0-based here: Counts[0] is channel 1, Slots[0] is the quarter hour 00:00.
#pragma once

#include "datetime.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

class TZivConfig;

constexpr int Vm4MaxRecords = 576; // 6 days of 96 quarter hours
constexpr int ZivMaxHourRecords = 144;
constexpr int ZivHourRecordInts = 525;
constexpr int SlotsPerDay = 96;
constexpr int MaxChannels = 64;
constexpr int ChannelTableSlots = 576;

// ---- Download buffers (exchanged with the interface libraries as memory blocks) ----

static_assert(std::endian::native == std::endian::little,
              "the download buffers are little-endian records shared with the interface libraries");

struct TVm4CountRecord {
    std::int32_t Minute; // 0, 15, 30 or 45
    std::int32_t Hour;   // 0..23
    std::int32_t Day;
    std::int32_t Month;
    std::int32_t Year;      // four digits
    std::int32_t Counts[4]; // channels 1 to 4
    std::int32_t Flags;     // non-zero: halved without the carried remainder when saved
};

struct TVm4DownloadBuffer {
    std::int32_t Count; // valid records, at most 576
    TVm4CountRecord Records[Vm4MaxRecords];
};

// One hour of a ZIV box: 525 integers, see the index constants below.
struct TZivHourRecord {
    std::int32_t Values[ZivHourRecordInts];
};

// Indexes into TZivHourRecord::Values; q is the quarter (0..3 for minutes 0, 15, 30, 45),
// d the door (0..3 for doors 1 to 4).
constexpr int ZivIdxHour = 0;
constexpr int ZivIdxDay = 1;
constexpr int ZivIdxMonth = 2;
constexpr int ZivIdxYear = 3;
constexpr int ZivIdxAllEntries = 4;  // + q
constexpr int ZivIdxAllExits = 8;    // + q
constexpr int ZivIdxDoorEntries = 12; // + 4d + q
constexpr int ZivIdxDoorExits = 28;   // + 4d + q
constexpr int ZivIdxFlags = 524;

struct TZivDownloadBuffer {
    std::int32_t Count; // valid hour records, at most 144
    TZivHourRecord Records[ZivMaxHourRecords];
};

static_assert(sizeof(TVm4CountRecord) == 40);
static_assert(offsetof(TVm4CountRecord, Minute) == 0);
static_assert(offsetof(TVm4CountRecord, Hour) == 4);
static_assert(offsetof(TVm4CountRecord, Day) == 8);
static_assert(offsetof(TVm4CountRecord, Month) == 12);
static_assert(offsetof(TVm4CountRecord, Year) == 16);
static_assert(offsetof(TVm4CountRecord, Counts) == 20);
static_assert(offsetof(TVm4CountRecord, Flags) == 36);
static_assert(sizeof(TVm4DownloadBuffer) == 23044);
static_assert(offsetof(TVm4DownloadBuffer, Records) == 4);
static_assert(sizeof(TZivHourRecord) == 2100);
static_assert(sizeof(TZivDownloadBuffer) == 302404);
static_assert(offsetof(TZivDownloadBuffer, Records) == 4);

// ---- Tables ----

struct TCountSlot {
    std::int32_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Flags = 0;
    std::array<std::int32_t, MaxChannels> Counts{};
};

struct TChannelCountTable {
    std::int32_t Count = 0;        // slots in use
    std::int32_t ChannelCount = 0; // 4 from a VM4 buffer, 8 from a ZIV buffer
    std::array<TCountSlot, ChannelTableSlots> Slots{};
};

struct TDayCountTable {
    TDateTime Date = 0;
    double Coefficient = 1.0;     // becomes the "#K" value
    std::int32_t StaffPassages = 0; // becomes the "#F" value
    std::int32_t ChannelCount = 0;  // channels holding data, 0..64
    std::int32_t FirstSlot = SlotsPerDay; // 96 when no data
    std::int32_t LastSlot = -1;           // -1 when no data
    std::array<TCountSlot, SlotsPerDay> Slots{};
    std::array<bool, SlotsPerDay> Present{};
};

// Quarter hour of a time of day: hour x 4 + minute div 15 (the date part is ignored).
int SlotOfTime(TDateTime Time);

// ---- Conversions ----
// A Count that is negative or above the buffer's capacity is refused with std::out_of_range
// before the table is touched: the value comes from an outside library.
void Vm4ToChannelTable(const TVm4DownloadBuffer& Buffer, TChannelCountTable& Table);
void ZivToChannelTable(const TZivDownloadBuffer& Buffer, TChannelCountTable& Table);

// ---- Day table ----
// File names here are Linux paths (Windows-shaped ones are mapped by the caller).

// Clears the table for the day; an invalid date throws std::invalid_argument.
void InitDayTable(TDayCountTable& Day, int Year, int Month, int DayOfMonth);
// The date in the file name ("yymmdd" or "yyyymmdd"), or today when it holds none.
void InitDayTableFromFileName(TDayCountTable& Day, const std::string& FileName);
// Adds up to four counts into the slot of a time of day (Ch3, Ch4 only when not negative);
// returns the slot.
int AddSlotCounts(TDayCountTable& Day, int Ch1, int Count1, TDateTime Time, int Ch2, int Count2, int Ch3,
                  int Count3, int Ch4, int Count4);

enum class TDayFileRead {
    Read,     // the file was read (its lines may still have been malformed)
    Missing,  // no such file: the table is empty for the file's date
    ReadError // the file exists but could not be read completely
};

// Fills the table from a day file's data lines: a later line with the same time replaces an
// earlier one. Never throws; a missing, unreadable or malformed file leaves the table
// initialised for the file's date (or today). The result tells a missing file from one that
// could not be read, so that a caller does not rewrite a file from a partial table.
// A line dated on a day no day file's name can hold (before 1991, after 2090: a damaged line,
// a box whose clock was lost) is kept out of the table, as the day view passes it over: its
// counts are no counts of the file's day. Such lines go, as read, to PassedOver when given
// (a caller that rewrites the file keeps them elsewhere); otherwise the debug log names them.
TDayFileRead ReadDayFile(const std::string& FileName, TDayCountTable& Day, TZivConfig& Config,
                         std::vector<std::string>* PassedOver = nullptr);
// The log's line for the lines of FileName passed over by ReadDayFile; Where, when not empty,
// says where they were kept.
std::string PassedOverLinesText(const std::string& FileName, const std::vector<std::string>& Lines,
                                const std::string& Where = {});

// Whether data lines that begin with ShopCode stay data lines that read back: no control
// characters (a TAB or line break would shift or split the line), something left once the
// line is trimmed, no leading '#' (a header line) and neither "Magasin" nor "CNL" (title
// lines), since readers and the signature skip such lines and their counts would be lost.
bool ShopCodeFitsDataLines(std::string_view ShopCode);

// Writes the data lines (no header) of every slot up to LastSlot that holds data or lies
// between the quarter hours of From and To. Channels 0 means Day.ChannelCount, any other
// value is kept within 4..64. The file is replaced whole (temporary file renamed over it);
// a failure throws EZivDayFileError ("Cannot write <file>: <why>") and leaves the old file
// as it was. A shop code that
// does not fit data lines throws std::invalid_argument before the file is touched.
void WriteDayFile(const TDayCountTable& Day, const std::string& FileName, const std::string& ShopCode,
                  TDateTime From, TDateTime To, int Channels);

class TZivConfig;

// The data lines WriteDayFile writes, as text.
std::string DayFileDataText(const TDayCountTable& Day, const std::string& ShopCode, TDateTime From, TDateTime To,
                            int Channels);

// WriteDayFile with Config's header and a fresh signature, as one new file that replaces
// FileName in a single step (no reader sees the data without its header), under the file's
// lock. A failure leaves the old file as it was and throws an error that names FileName,
// never the temporary copy; a shop code that does not fit throws std::invalid_argument.
void WriteSignedDayFile(const TDayCountTable& Day, const std::string& FileName, TZivConfig& Config,
                        const std::string& ShopCode, TDateTime From, TDateTime To, int Channels);

// ---- Edits of a VM4 buffer ----

// Channel 4 set to 0 in all 576 records, whatever Count says (channel 4 wired as an alarm).
void ClearVm4Channel4(TVm4DownloadBuffer& Buffer);
// Keeps the records whose quarter hour lies between those of From and To (both included,
// dates ignored) at the start of the buffer and zeroes the rest.
void FilterVm4ByTime(TVm4DownloadBuffer& Buffer, TDateTime From, TDateTime To);
// Multiplies the counts of the first Count records by the coefficient of their weekday
// (Coefficients[0] Monday .. [6] Sunday), carrying the rounding differences across calls in
// the process-wide carries. A record whose fields form no date throws.
void ApplyWeekdayCoefficients(TVm4DownloadBuffer& Buffer, const std::array<double, 7>& Coefficients);

// One count times a coefficient: rounded to the nearest integer (ties to even), the
// difference added to Carry; once |Carry| exceeds 1 its whole part goes back into the count
// (never below 0). A result outside the 32-bit range throws std::out_of_range.
std::int32_t ApplyCoefficient(std::int32_t Count, double Coefficient, double& Carry);
