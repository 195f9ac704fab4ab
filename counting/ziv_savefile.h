// Saving downloaded counts: a box's or concentrator's download buffer becomes day files.
// The buffer is cut into days; each day is merged with the file already on disk, halved
// channels are divided by two with the odd unit carried from one quarter hour to the next,
// weekday coefficients or staff removal may be applied (keeping an untouched raw copy in
// "CompteursBrut"), and every file gets its header and signature. Records dated after
// today go to today's ".err" file instead.
//
// The carried remainders survive a restart through a small INI file valid for the day it
// was written. All of this keeps process-wide state (see countingstate.h): callers stay on
// one thread and never save two buffers at once.
#pragma once

#include "datetime.h"
#include "zivbuffers.h"

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

class TZivConfig;

// Results of SaveVm4Counts and SaveZivCounts. After a result other than 0, LastSaveError
// gives its reason (the file and the system's error) and LastUnsavedDays the days left
// unsaved, for the caller to report.
constexpr int ZivSaveDone = 0;
constexpr int ZivSaveFailed = 1;        // any other error; days saved before it stay saved
constexpr int ZivSaveBadParameters = 3; // no buffer, no configuration or no file list
constexpr int ZivSaveNoFolder = 6;      // the data folder does not exist

class EZivSaveError : public std::runtime_error {
public:
    explicit EZivSaveError(int Code) : std::runtime_error(""), Code(Code) {}
    int Code;
};

// DataFolder may be Windows-shaped ("C:\Comptage"); files are touched through the path
// mapping and SavedFiles lists the paths as touched. Coefficients and StaffCounts are indexed by weekday, [0] Monday .. [6] Sunday. From and To
// are the times of day between which every quarter hour is written, empty or not (the
// read-out passes 08:00 and 22:00). SavedFiles is cleared and receives the full name of
// every day file written, in the order written (".err" files are not listed); after a failure
// it holds the files written before it. The carried remainders change only with the runs
// that reached their file: a run that failed leaves them as it found them.
int SaveVm4Counts(const std::string& DataFolder, const TVm4DownloadBuffer* Buffer, TZivConfig* Config,
                  const std::string& ShopCode, std::vector<std::string>* SavedFiles, bool CoefFlag,
                  const std::array<double, 7>& Coefficients, bool StaffFlag,
                  const std::array<std::int32_t, 7>& StaffCounts, TDateTime From, TDateTime To);
int SaveZivCounts(const std::string& DataFolder, const TZivDownloadBuffer* Buffer, TZivConfig* Config,
                  const std::string& ShopCode, std::vector<std::string>* SavedFiles, bool CoefFlag,
                  const std::array<double, 7>& Coefficients, bool StaffFlag,
                  const std::array<std::int32_t, 7>& StaffCounts, TDateTime From, TDateTime To);

// Divisor 2 for each channel 1..16 whose Mode bit 12+i is set, 1 for every other channel.
void SetChannelDivisors(std::uint32_t Mode);

// The remainders file: section "General" with "Date" (today as a day number) and
// "NumChannels", section "Reminders" with "Channel1".."Channel64". Saving replaces the file
// whole in one step and throws when it cannot (the old file then stays); loading reads the
// remainders only when the file was written today, a value other than 0 or 1 loads as 0,
// and a missing file loads as all zero. A file that exists but cannot be read (of another
// account, a folder in its place) loads as all zero and throws "Cannot read <file>: <why>",
// and saving leaves it as it is and throws: its remainders are still owed to the day.
void SaveReminders(const std::string& FileName);
void LoadReminders(const std::string& FileName);

// Copies the remainders into Values (element i is channel i+1); elements from 64 on are set
// to 0. Never writes beyond Values.
void GetReminders(std::span<std::int32_t> Values);
// The reverse: the remainders from Values (element i is channel i+1); channels beyond Values
// carry 0.
void SetReminders(std::span<const std::int32_t> Values);

// Why the last SaveVm4Counts or SaveZivCounts failed: for a file that could not be saved,
// "Cannot write <file>: <reason>" with one reason ("Access is denied."), whatever step of it
// failed; empty after a save that ended well.
const std::string& LastSaveError();
// The days ("dd/mm/yyyy", in the buffer's order) whose records the last failed save wrote to
// no file: those of the run that failed and of every run after it (all of them when the data
// folder is missing). Empty after a save that ended well.
const std::vector<std::string>& LastUnsavedDays();
