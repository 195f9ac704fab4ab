// The run shared by the ACE and ALVEON writers: a day file turned into VM4 records, then the
// records staged in the counting index of the output folder and the index exported into the
// output file. The two differ only in what this unit's TCountingOutput says.
#pragma once

#include "export_common.h"

#include <cstdint>
#include <string>

class TZivConfig;

enum class TCountingOutput { Ace, Alveon };

// Fills Buffer (emptied first) from the day file: one record per present quarter hour, at
// most 576, with channels 1 to 4 that the day holds multiplied by their divisor from the
// file's Mode (the writer divides them again with its carry, so a halved channel comes out
// as the day file's count). Config receives the file's header; CurrentTime the latest
// record time (0 without records). False when the file does not exist; a file that cannot
// be read raises EDayInputError.
bool DayFileToVm4Buffer(const std::string& DayFile, TZivConfig& Config, TVm4DownloadBuffer& Buffer,
                        TDateTime& CurrentTime);

// ExportAce or ExportAlveon.
int ExportCountingOutput(TCountingOutput Output, const TVm4DownloadBuffer& Buffer, const TZivConfig& Config,
                         std::uint32_t Mode, TDateTime CurrentTime, bool NoDivide, const std::string& OutputFileName,
                         const std::string& OutputFolder);

// ExportAceDayFile or ExportAlveonDayFile.
int ExportCountingDayFile(TCountingOutput Output, const std::string& DayFile, const std::string& OutputFolder,
                          bool RestrictStartStop, TDateTime HStart, TDateTime HStop,
                          const std::string& OutputFileName, bool NoDivide);
