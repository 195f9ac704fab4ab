// The CYLANDE writer: after each acquisition every quarter-hour record of the table copy,
// reduced to door entries and exits, is stored as one line of the staging index
// "index_cylande.txt" in the CYLANDE folder; the relay (ExportCylandeIndex) later turns the
// pending records into the outside system's file.
#pragma once

#include "export_common.h"

#include <cstdint>
#include <string>

inline constexpr const char* CylandeOutputFileName = "COMPTAGE.TXT";
inline constexpr const char* CylandeErrorFileName = "COMPTAGE.ERR";

// The writer's carried remainders of channels 1 to 4: seeded on first use with the
// remainders loaded for the day-file saving, then kept for the whole run of the program.
TChannelCarries& CylandeCarries();
// Seeds the carries again from the loaded remainders (start of the program, tests).
void ResetCylandeCarries();

// Stores the records of Buffer into the staging index of Folder. OutputFile (the setting
// OutputCYLANDEFile, in and out) becomes Folder joined with "COMPTAGE.TXT" before anything
// else. Records with an impossible date or time are skipped with a code-22 block in the
// folder's "COMPTAGE.ERR"; a file error gives ExportFileError and a code-21 block, and
// leaves the index as it was. Else ExportDone.
int ExportCylande(const TVm4DownloadBuffer& Buffer, const TZivConfig& Config, std::uint32_t Mode,
                  const std::string& Folder, std::string& OutputFile);
