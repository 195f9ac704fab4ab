// LSIL import file: half-hour totals per door (entries plus exits) in a daily comma-separated
// file named after the export date, merged by time.
#pragma once

#include "datetime.h"
#include "export_common.h"
#include "zivbuffers.h"

#include <cstdint>
#include <string>

class TKeyedFile;
class TZivConfig;

inline constexpr const char* LsilHeaderLine = "DateTime,01,02,03,04,05,06,07,08,09,10,11,12,13,14,15,16";
constexpr int LsilDoors = 16;

// The settings the writer takes (defaults as the reporting program's).
struct TLsilSettings {
    std::string Cc = "IN";           // OutputLSILCc
    std::string Code = "0000000001"; // OutputLSILCode
    std::string Dir = "C:\\FFDATA\\"; // OutputLSILDir
};

// Carried remainders of LSIL's halved channels for the whole run of the program; the
// start-up seeds them with the remainders loaded for the saving of day files.
TChannelCarries& LsilCarries();

// "%2.2s%10.10s.0000000000000000.%4.4d%2.2d%2.2d.traffic.csv" of Cc, the code (its first
// 10 characters, a shorter one followed by '0' up to 10) and the date of Today.
std::string LsilFileName(const std::string& Cc, const std::string& Code, TDateTime Today);

// Merges neighbouring records of the same half hour (date, hour, minute rounded down to 0
// or 30) into one record stamped with the half hour's start, channel counts added. Records
// whose date is invalid or later than today are left out without a message.
void MergeHalfHours(const TVm4DownloadBuffer& Copy, TVm4DownloadBuffer& Merged);

// The end of the merged record's half hour ("yyyy-mm-dd hh:nn:00"), then per door 1 to 16 a
// comma and, for an enabled door, its entries plus exits.
std::string FormatLsilLine(const TVm4CountRecord& HalfHour, const TZivConfig& Config, const TDoorSums& Sums);

// Writes the half hours of the copy into today's LSIL file in Settings.Dir, channels divided
// by the divisors of Mode with the LSIL carries. Result 0, or 5 after a file error (no
// error file is kept); errors of other kinds pass to the caller.
int ExportLsil(const TVm4DownloadBuffer& Copy, const TZivConfig& Config, std::uint32_t Mode,
               const TLsilSettings& Settings);
