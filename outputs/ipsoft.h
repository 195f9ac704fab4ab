// IPSOFT import files: one '|'-separated line per quarter hour with the shop's total entries
// and exits (all doors together), merged into "COMPTAGE.ZIV" and one file per month
// ("01.ZIV" to "12.ZIV") in "C:\COMPTAGE\IPSOFT".
#pragma once

#include "export_common.h"
#include "zivbuffers.h"

#include <string>

class TKeyedFile;
class TZivConfig;

inline constexpr const char* IpSoftFolder = "C:\\COMPTAGE\\IPSOFT";
inline constexpr const char* IpSoftAllFile = "COMPTAGE.ZIV";

// Carried remainders of IPSOFT's halved channels for the whole run of the program; the
// start-up seeds them with the remainders loaded for the saving of day files.
TChannelCarries& IpSoftCarries();

// "1|1|1|1|1|1|1|1|mm/dd/yyyy hh:nn|hhnn|entries|exits|1".
std::string FormatIpSoftLine(const TVm4CountRecord& Record, std::int64_t Entries, std::int64_t Exits);

// Adds one line per record of the copy (Month 0: every record; else only the records of
// that month) to File, dividing halved channels (Mode bits 12 to 15 of Config) with the
// IPSOFT carries. Record dates are not checked.
void WriteIpSoftLines(TKeyedFile& File, const TZivConfig& Config, const TVm4DownloadBuffer& Copy, int Month);

// Writes "COMPTAGE.ZIV" and the month files from the first record's month to the last's.
// Errors pass to the caller; the files saved before the error stay saved.
void ExportIpSoft(const TZivConfig& Config, const TVm4DownloadBuffer& Copy);
