// REYMARK import file: one comma-separated line per quarter hour of a day file with the raw
// counts of channels 1 to 16 and the shop's identifiers; one file per day, rewritten whole.
#pragma once

#include "datetime.h"

#include <cstdint>
#include <string>

struct TDayCountTable;
class TZivConfig;

// The settings the writer takes (defaults as the reporting program's).
struct TReymarkSettings {
    std::string Dir = "C:\\Reymark\\data"; // OutputReymarkDir
    std::string Brand = "RM";              // OutputReymarkBrand
    std::string Store = "001";             // OutputReymarkStore
    std::string Country = "5";             // OutputReymarkCountry
    std::string Serial = "0";              // OutputReymarkSerial
    bool RestrictStartStop = true;
    TDateTime HStart = 1.0 / 3.0;  // 8:00
    TDateTime HStop = 11.0 / 12.0; // 22:00
};

constexpr int ReymarkChannels = 16;

// "%s_RPTC_%d.txt" of the brand and the days from 1 January of the day's year to the day.
std::string ReymarkFileName(const std::string& Brand, TDateTime Day);

// The lines of the day's slots in the time window, each ended by CR LF.
std::string ReymarkText(const TDayCountTable& Day, const TZivConfig& DayConfig, const TReymarkSettings& Settings);

// Writes the file of one day file. A day file that does not exist is skipped. The file is
// replaced whole, so a failure leaves the previous one intact; the result is then 5, else 0.
// Mode is what the dispatch hands every day writer; REYMARK writes raw counts.
int ExportReymark(const std::string& DayFile, std::uint32_t Mode, const TReymarkSettings& Settings);
