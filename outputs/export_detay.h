// The DETAY writer: for every day file of the data folder that is newer than its DETAY file,
// a text file of 24 lines "hh:total" holding the day's entries of the doors of kind 'D' per
// hour, named "yymmdd.mon" in the folder "Detay" beside the data folder. It takes the data
// folder and picks the day files itself, so it catches day files written by other programs.
//
// It catches nothing: an unreadable day file or a DETAY file that cannot be written ends the
// scan with the error. Each DETAY file is written whole and renamed into place, so a failed
// run leaves the files it had not finished as they were.
#pragma once

#include "zivcfg.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

class EDetayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* DetayFolderName = "Detay";
inline constexpr const char* DetayFileExt = ".mon";

// Entries per hour of one day (index 0 to 23).
class TSourceDecoder {
public:
    void Clear();
    // An hour outside 0..23 raises std::out_of_range.
    std::int32_t GetHourTotal(int Hour) const;
    void AddToHour(int Hour, std::int32_t Value);

private:
    std::array<std::int32_t, 24> Totals_{};
};

// One run of the writer: the decoder and the configuration it reads day files with.
class TDetayWriter {
public:
    TDetayWriter();
    void ExportDetayFolder(const std::string& DataFolder, const std::string& DetayFolder);
    void WriteDetayFile(const std::string& DayFile, const std::string& DetayFile);
    // The day-file reader's data-line event: adds the line's TotalD to its hour.
    void AddDetayRecord(TZivConfig& Sender);

    TSourceDecoder Decoder;
    TZivConfig Config;
};

// The data folder's path up to and including its last separator, then "Detay": beside the
// data folder, or inside it when the data folder is given with a final separator.
std::string DetayFolderOf(const std::string& DataFolder);

// The writer: creates the DETAY folder (with its missing parents) and scans the data folder.
void ExportDetay(const std::string& DataFolder);
// The scan: each "*.ziv" of DataFolder named by a date and newer than its DETAY file
// (a missing one counts as the oldest) gets it rewritten.
void ExportDetayFolder(const std::string& DataFolder, const std::string& DetayFolder);
// One day: the 24 hour lines of DayFile written as DetayFile.
void WriteDetayFile(const std::string& DayFile, const std::string& DetayFile);
// The DETAY file text of a day's hour totals (24 lines "%2.2d:%d", CR LF).
std::string FormatDetayText(const TSourceDecoder& Decoder);
