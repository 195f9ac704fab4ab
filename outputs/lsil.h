// LSIL import file: half-hour totals per door (entries plus exits) in a daily comma-separated
// file named after the export date, merged by time.
#pragma once

#include "datetime.h"
#include "export_common.h"
#include "zivbuffers.h"

#include <cstdint>
#include <functional>
#include <string>

class TKeyedFile;
class TZivConfig;

inline constexpr const char* LsilHeaderLine = "DateTime,01,02,03,04,05,06,07,08,09,10,11,12,13,14,15,16";
constexpr int LsilDoors = 16;

// The settings the writer takes (defaults as the reporting program's).
struct TLsilSettings {
    std::string Cc = "IN";           // OutputLSILCc
    std::string Code = "0000000001"; // OutputLSILCode
    std::string Dir = "C:\\FFDATA\\"; // OutputLSILDir
    // The writer's own folder for its record of quarters: the receiving system's folder
    // holds only what it reads.
    std::string StateDir = "C:\\Comptage\\LSIL\\";
    // Where the day's counts as saved are read when the record cannot tell what a half hour
    // holds already: the data folder (empty: no day file to read), the shop code of the day
    // files' names, and the edits the dispatch makes to its copy (channel 4 cleared as the
    // alarm input, the opening hours).
    std::string DayFolder;
    std::string ShopCode;
    bool ClearChannel4 = false;
    bool RestrictStartStop = false;
    TDateTime HStart = 0;
    TDateTime HStop = 0;
    // Receives the lines that name the half hours rebuilt from the day's counts, and why.
    std::function<void(const std::string&)> Log;
};

// Carried remainders of LSIL's halved channels for the whole run of the program; the
// start-up seeds them with the remainders loaded for the saving of day files.
TChannelCarries& LsilCarries();

// "%2.2s%10.10s.0000000000000000.%4.4d%2.2d%2.2d.traffic.csv" of Cc, the code (its first
// 10 characters, a shorter one followed by '0' up to 10) and the date of Today.
std::string LsilFileName(const std::string& Cc, const std::string& Code, TDateTime Today);

// The file (in the writer's own folder) that records, for each half-hour line the writer made, the
// line as written and the quarter hours in it with their door values: a half hour whose
// quarters come in several read-outs adds them up, and a quarter hour handed out again
// (after a failed save) replaces its own values instead of being counted twice. One line
// per half hour: the LSIL line as written, then per quarter a TAB, its start "hh:nn", '='
// and the 16 door values separated by blanks; a line that held counts of its own before
// the writer knew it keeps them in a field "base=" of the same form. A line of the record
// is believed only when its line's counts are its base plus its quarters and the LSIL file
// still holds that line; otherwise, or when the record is missing or cannot be read, the
// half hour is rebuilt from the day file: its quarters as saved, halved as the writer
// halves, those of the read-out in their place. The day file is believed only where it
// holds (no NUL byte, its signature that of its data lines, every line read whole): from
// one that does not, a line the file holds and the record knows nothing of stays as it stands
// and Settings.Log names the day file's damage.
std::string LsilQuarterFileName(const std::string& LsilFileName);

// Writes the half hours of the copy into today's LSIL file in Settings.Dir (its record of
// quarters in Settings.StateDir, which must exist), channels divided
// by the divisors of Mode with the LSIL carries. The record is written before the LSIL file
// and put back when the LSIL file cannot be written; a record that cannot be written leaves
// the LSIL file as it was. An LSIL file the writer cannot read (NUL bytes, a line that is no
// LSIL line) is kept beside it as "<name>.damaged-<yyyymmddhhnnss>" and rebuilt from its
// lines that read, the record and the day file (the export day's half hours neither knows, where
// the day file holds), which Settings.Log says. Result 0, or 5
// after a file error (no error file is kept); errors of other kinds pass to the caller.
int ExportLsil(const TVm4DownloadBuffer& Copy, const TZivConfig& Config, std::uint32_t Mode,
               const TLsilSettings& Settings);
