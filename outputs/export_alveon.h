// ALVEON output: the shop's entries per quarter hour in "statcpt.txt",
// "00001;dd/mm/yyyy;hh:nn;nnnnn;00001", staged through the counting index.
#pragma once

#include "export_common.h"

#include <cstdint>
#include <string>

class TZivConfig;

inline constexpr const char* AlveonOutputFileName = "statcpt.txt";
inline constexpr const char* AlveonErrorFileName = "statcpt_err.txt";
// The ALVEON error lines carry this code, for wrong record dates and file errors alike.
constexpr int ErrCodeAlveon = 0;

// What the dispatch hands the ALVEON writer.
struct TAlveonSettings {
    std::string OutputALVEONDir = "c:\\Comptage";
    bool RestrictStartStop = true;
    TDateTime HStart = 8.0 / 24.0;
    TDateTime HStop = 22.0 / 24.0;
};

// The ALVEON writer's carried remainders of channels 1 to 4: zero at start, kept for the run
// of the program.
TChannelCarries& AlveonCarries();

// Writes one index record per quarter-hour record of Buffer and exports the index into the
// output file (OutputFileName or "statcpt.txt" in OutputFolder). Returns 0, or 5 after a
// file error; error lines go to "statcpt_err.txt" with code 0.
int ExportAlveon(const TVm4DownloadBuffer& Buffer, const TZivConfig& Config, std::uint32_t Mode,
                 TDateTime CurrentTime, bool NoDivide, const std::string& OutputFileName,
                 const std::string& OutputFolder);

int ExportAlveonDayFile(const std::string& DayFile, const std::string& OutputFolder, bool RestrictStartStop,
                        TDateTime HStart, TDateTime HStop, const std::string& OutputFileName, bool NoDivide);
int ExportAlveonDayFile(const std::string& DayFile, const TAlveonSettings& Settings);
