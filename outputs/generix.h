// GENERIX import files: per half hour and enabled door, the door's entries and exits from
// one day file, TAB-separated, merged into a file named after the day ("mmdd0000.zul").
#pragma once

#include "datetime.h"
#include "export_common.h"

#include <array>
#include <cstdint>
#include <string>

class TKeyedFile;
class TZivConfig;

// The settings the writer takes (defaults as the reporting program's).
struct TGenerixSettings {
    std::string Dir = "C:\\AGIL\\AGILStore\\FRQ\\Vidage"; // OutputGenerixDir
    bool RestrictStartStop = true;
    TDateTime HStart = 1.0 / 3.0;   // 8:00
    TDateTime HStop = 11.0 / 12.0;  // 22:00
};

// Per door (element n-1 is door n): the door's exits are written as its entries again.
using TGenerixHalvedDoors = std::array<bool, ExportDoors>;

// "mmddhhnn" of the day at midnight, then Extension (".zul" or ".err").
std::string GenerixFileName(TDateTime Day, const std::string& Extension);

// One line per door enabled in DayConfig: door, "dd/mm/yyyy", "hh:nn" of the half hour,
// entries "%4.4d", exits "%4.4d" (the entries again for a halved door), "1".
void WriteGenerixHalfHour(TKeyedFile& File, const TZivConfig& DayConfig, const TDoorSums& Sums,
                          const TGenerixHalvedDoors& Halved, int Year, int Month, int Day, int Hour, int Minute);

// Appends the text (tabbed form, no code) to the error file.
void WriteGenerixError(const std::string& Text, const std::string& ErrorFile);

// Writes the half hours of one day file, its doors and columns from its own header, the
// halving flags from Mode (the box configuration's). A day file that does not exist is
// skipped. Result 0, or 5 after a file error, whose message goes to the day's error file
// once the file names are known.
int ExportGenerix(const std::string& DayFile, std::uint32_t Mode, const TGenerixSettings& Settings);
