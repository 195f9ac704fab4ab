// CEGID import files: one fixed-width line without separators per quarter-hour record and
// door, merged into the file so that a record exported again replaces its earlier line. The
// plain CEGID writer lives here together with what it shares with the CEGID PGI writer (the
// run over the table copy and the error file "COMPTAGE.ERR").
#pragma once

#include "export_common.h"
#include "export_run.h"
#include "zivbuffers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TKeyedFile;
class TZivConfig;
struct TZivDoor;

inline constexpr const char* CegidFileName = "COMPTAGE.TXT";
inline constexpr const char* CegidErrorFileName = "COMPTAGE.ERR";

// The CEGID writer's carried remainders of channels 1 to 4, kept for the whole run of the
// program and never saved; the program seeds them at start with the remainders loaded for
// the saving of day files (CarriesFromReminders).
TChannelCarries& CegidCarries();

// "%5.5d" door, "%2.2d%2.2d%4.4d" day, month, year, "%2.2d:%2.2d" hour, minute, then the
// entries and the exits "%5.5d": 28 characters.
std::string FormatCegidLine(int Door, const TVm4CountRecord& Record, std::int64_t Entries, std::int64_t Exits);

// Writes the records of the table copy into "COMPTAGE.TXT" in Folder. Channels halved by
// Mode bits 12 to 15 are divided with the writer's carries; every enabled door gets a line
// per record, also without passages. A record whose date is invalid or after today is
// skipped with a line of code -12 in "COMPTAGE.ERR". Result ExportDone, or ExportFileError
// after an error reading or writing the file (then "File error: " and the message with
// code 5 in "COMPTAGE.ERR", the target and the carries as they were).
int ExportCegid(const TVm4DownloadBuffer& Copy, const TZivConfig& Config, std::uint32_t Mode,
                const std::string& Folder);

// Appends "dd/mm/yyyy hh:nn:ss", the code and the text to "COMPTAGE.ERR" in Folder; a
// failure to write it is ignored.
void WriteCegidError(int Code, const std::string& Text, const std::string& Folder);

// The run both CEGID writers share: divisors from Mode, the target opened by OpenTarget in
// the export run (loaded once per run, saved at its end, export_run.h), each valid record
// reduced to door sums with a working copy of Carries, a line from MakeLine for every
// enabled door that KeepDoor accepts. When the target cannot be saved, Carries go back to
// what they were when the run first opened it, so a failed run can be repeated with the
// same result. OpenTarget gets the run and the report of a failure at the run's end.
using TCegidLineMaker =
    std::function<std::string(int Door, const TVm4CountRecord& Record, std::int64_t Entries, std::int64_t Exits)>;
using TCegidTargetOpener = std::function<TKeyedFile&(TExportRun& Run, const TRunFailureReport& Report)>;
int RunCegidExport(const TVm4DownloadBuffer& Copy, const TZivConfig& Config, std::uint32_t Mode,
                   const std::string& Folder, TChannelCarries& Carries, const TCegidTargetOpener& OpenTarget,
                   const std::function<bool(const TZivDoor&)>& KeepDoor, const TCegidLineMaker& MakeLine);
