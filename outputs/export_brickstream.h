// BRICKSTREAM import files: for one day file, per quarter hour and enabled door, a
// '|'-separated line with the quarter's passages and the day's running totals, merged into
// "BRK.PCNT.yymmdd.dat". Counts are written as the day file holds them; for a door counted
// on a halved channel the exits repeat the entries.
#pragma once

#include "datetime.h"

#include <array>
#include <cstdint>
#include <string>

class TZivConfig;

// The settings the writer takes, with their defaults.
struct TBrickstreamSettings {
    std::string Folder = "C:\\BRICKSTREAM\\Data"; // OutputBrickstreamDir
    std::string DivId = "001";                    // OutputBrickstreamDivId
    std::string StrId = "001";                    // OutputBrickstreamStrId
    bool RestrictStartStop = true;
    TDateTime HStart = 8.0 / 24.0;  // 8:00
    TDateTime HStop = 22.0 / 24.0;  // 22:00
};

// "BRK.PCNT." + the day as "yymmdd" + ".dat".
std::string BrickstreamFileName(TDateTime Day);

// Doors 1 to 32 (element n-1 is door n) counted by an imported channel 1 to 8, among the
// day's ChannelCount channels, that Mode halves (bit 11 + channel).
std::array<bool, 32> BrickstreamHalvedDoors(const TZivConfig& Config, std::uint32_t Mode, int ChannelCount);

// Reads the day file (its own header and counts; a missing file is skipped) and merges its
// lines into the BRICKSTREAM file of its day in Settings.Folder: the slots holding data,
// within HStart..HStop when RestrictStartStop is set, in slot order; running totals start
// with the first slot written. Result ExportDone, or ExportFileError when reading or
// writing a file failed (nothing else is written or logged; the target stays as it was).
int ExportBrickstream(const std::string& DayFile, const TBrickstreamSettings& Settings);
