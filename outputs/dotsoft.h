// The DOTSOFT output: one small file per half hour of opening, holding one line with the
// entries and exits of that half hour, written into the output folder; each file is
// uploaded by FTP (curl_helper) one minute after its half hour has ended, from the upload
// list "dotsoft_index.txt", when "ftp_dotsoft.txt" in the reporting program's folder holds
// a destination and a log-in.
#pragma once

#include "datetime.h"

#include <cstdint>
#include <functional>
#include <string>

inline constexpr const char* DotsoftIndexName = "dotsoft_index.txt";
inline constexpr const char* DotsoftErrorName = "dotsoft.err";
inline constexpr const char* DotsoftCurlConfigName = "ftp_dotsoft.txt";

// One half hour: the date and time of its start and its sums.
struct TDotsoftHalfHour {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0; // Minute 0 or 30
    std::int64_t Entries = 0;
    std::int64_t Exits = 0;
};

// "comptage_<code>_yyyymmddhhnn00.txt". A code holding a folder separator is refused
// (std::invalid_argument): it would place the file outside the output folder.
std::string DotsoftFileName(const std::string& FileCode, const TDotsoftHalfHour& Half);
// "<line code>;ddmmyyyy;hhnn;hhnn;eeee;xxxx;0;" with the end 30 minutes after the start,
// its hour taken modulo 24.
std::string DotsoftLine(const std::string& LineCode, const TDotsoftHalfHour& Half);

// The upload list "dotsoft_index.txt" of Folder: entries as in the scheduled index, no cap
// on the files of the folder. The handler takes (folder, bare file name).
void AddToDotsoftIndex(const std::string& Folder, const std::string& FileName, TDateTime Due);
void ProcessDotsoftIndex(const std::string& Folder,
                         const std::function<bool(const std::string&, const std::string&)>& Handler);
// Uploads the file when it still exists in Folder (with ConfigFile, the reporting program's
// "ftp_dotsoft.txt"); true unless the upload raises, which then passes on.
bool DotsoftUploadHandler(const std::string& Folder, const std::string& FileName, const std::string& ConfigFile);

// The DOTSOFT writer (day input). ProgramDir is the reporting program's folder, where
// "ftp_dotsoft.txt" and the curl program lie. Mode plays no part in the counts. Returns 0,
// also for a day file that does not exist, or 5 after writing the error's message to
// "dotsoft.err" in OutputDir.
int ExportDotsoft(const std::string& DayFile, std::uint32_t Mode, const std::string& OutputDir,
                  const std::string& FileCode, const std::string& LineCode, bool RestrictStartStop, TDateTime HStart,
                  TDateTime HStop, const std::string& ProgramDir);
