// The EASY output: each quarter-hour record of the opening hours becomes a one-line file in
// the folder "index" under the output folder, scheduled 20 minutes after the start of its
// quarter hour; files whose time has come are merged into "COMPTAGE.TXT", one line per
// quarter hour. Errors go to "COMPTAGE.ERR" in the error folder.
#pragma once

#include "datetime.h"
#include "export_common.h"
#include "scheduled_index.h"
#include "zivbuffers.h"

#include <cstdint>
#include <string>

class TZivConfig;
class TFifLocalFile;

inline constexpr const char* EasyIndexFolder = "index";
inline constexpr const char* EasyOutputName = "COMPTAGE.TXT";
inline constexpr const char* EasyErrorName = "COMPTAGE.ERR";
constexpr int EasyDoorFields = 6;

// The carried remainders of the EASY writer: zero at program start, kept for the whole run.
TChannelCarries& EasyCarries();

// Due time of an EASY file from its name "yyyy-mm-dd-hh-nn.txt" (a folder part is ignored):
// that date and time plus 20 minutes; a missing or non-numeric field takes 2010, 1, 1, 0 or
// 0. A combination that is no date and time raises EScheduledIndexError.
TDateTime EasyFileTime(const std::string& FilePath);

// "yyyy-mm-dd-hh-nn.txt" of a record.
std::string EasyRecordFileName(const TVm4CountRecord& Record);
// "dd/mm/yyyy;hh:nn;e1;e2;e3;e4;e5;e6;000000": the entries of the first six enabled doors,
// "0" for each missing one.
std::string EasyLine(const TVm4CountRecord& Record, const TZivConfig& Config, const TDoorSums& Sums);

// Handler of due EASY files: the first line of the file, when there is one, goes into the
// TEasyFile* held in Arguments[0]. Always true, so the line of a vanished file is dropped.
bool EasyMergeHandler(const std::string& Folder, const std::string& FileName, const TIndexArguments& Arguments);

// Whether a record lies inside the opening hours of the filter file: its date and time are
// valid, the file has a record for its date or a default record, and its time is at least
// the opening time and earlier than the closing time. No hours at all: outside.
bool EasyInsideOpeningHours(const TVm4CountRecord& Record, const TFifLocalFile& Filter);

// The EASY writer (table input). OutputDir holds "COMPTAGE.TXT" and the folder "index";
// ErrorDir holds "COMPTAGE.ERR" (the dispatch gives OutputEASYDir for both). Divide halves
// the channels Mode halves, with carried remainders; off, raw counts are summed. Returns 0
// or 5. An error while preparing the index (folder, rebuild) passes to the caller.
int ExportEasy(const TVm4DownloadBuffer& Buffer, const TZivConfig& Config, std::uint32_t Mode,
               const std::string& OutputDir, const std::string& ErrorDir, bool Divide, const TFifLocalFile& Filter);
