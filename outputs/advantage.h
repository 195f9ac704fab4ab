// ADVANTAGE import file: one TAB-separated line per quarter hour with the shop id and the
// shop's total entries and exits (all doors together), merged into "C:\COMPTAGE\COMPTEUR.TXT".
#pragma once

#include "export_common.h"
#include "zivbuffers.h"

#include <string>

class TKeyedFile;
class TZivConfig;

inline constexpr const char* AdvantageFolder = "C:\\COMPTAGE";
inline constexpr const char* AdvantageFile = "COMPTEUR.TXT";
inline constexpr const char* AdvantageErrorFile = "COMPTEUR.ERR";

// Carried remainders of ADVANTAGE's halved channels for the whole run of the program; the
// start-up seeds them with the remainders loaded for the saving of day files.
TChannelCarries& AdvantageCarries();

// ShopId as it stands, "dd/mm/yyyy", "hh:nn", entries, exits, TAB-separated.
std::string FormatAdvantageLine(const std::string& ShopId, const TVm4CountRecord& Record, std::int64_t Entries,
                                std::int64_t Exits);

// One line per record of the copy, halved channels (Mode bits 12 to 15 of Config) divided
// with the ADVANTAGE carries. Record dates are not checked.
void WriteAdvantageLines(TKeyedFile& File, const std::string& ShopId, const TZivConfig& Config,
                         const TVm4DownloadBuffer& Copy);

// Appends the time-stamped text (spaced form, no code) to the error file.
void WriteAdvantageError(const std::string& ErrorFile, const std::string& Text);

// Merges the copy's lines into "COMPTEUR.TXT". A file error is written to "COMPTEUR.ERR",
// leaves the target as it was and gives 5 (its message in LastExportError), so that the
// dispatch names the failure as any writer's; else 0. A folder "C:\COMPTAGE" that cannot be
// made, and errors of other kinds, pass to the caller.
int ExportAdvantage(const std::string& ShopId, const TZivConfig& Config, const TVm4DownloadBuffer& Copy);
