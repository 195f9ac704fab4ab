// Common helpers shared by all three programs: the program folder, paths, the field
// splitters of the suite's text files, date and time conversions and calendar bounds.
// None of them raises: bad input gives a documented neutral value.
#pragma once

#include "datetime.h"
#include "formatsettings.h"

#include <cstdint>
#include <istream>
#include <string>

// Folder of the running program's file, without a trailing separator.
std::string GetProgramFolder();
// The same, computed once per process (tests may override it).
const std::string& ProgramFolder();
void SetProgramFolderForTesting(const std::string& folder);
// Whether ProgramFolder is the folder that held the program's file at start (not one a test
// set): the program's own files lie there beside it.
bool ProgramFolderIsTheProgramsOwn();
// Start of each program: fixes the program folder and points TEMP and TMP at it, so every
// temporary file of the process and of the programs it starts lies beside the program.
void InitProgramFolder();
// Start of each program: a write past the file-size limit fails with EFBIG (said as a full
// disk, the old file kept, nothing left behind) instead of killing the process by SIGXFSZ
// half-way through a save.
void IgnoreFileSizeSignal();

bool FolderExists(const std::string& Path);
// Empty Folder: FileName made absolute against the current folder; Folder ending in a
// separator: Folder + FileName; otherwise one separator between them ('\' for a
// Windows-shaped folder, '/' for a Linux one).
std::string JoinPath(const std::string& Folder, const std::string& FileName);
// The folder (not the file path) holding a file named FileName, compared without regard to
// case; subfolders searched depth first in listing order when Recursive. Links to folders
// are not followed, so a link cycle cannot make the search endless.
std::string FindFileInTree(const std::string& Folder, const std::string& FileName, bool Recursive);
// Moves a text stream open for reading back to its start; false when that fails.
bool RewindTextFile(std::istream& File);

// Field Index (from 0) of Text split at Delimiter; empty when there are fewer fields; a
// field longer than 255 characters is cut at 255.
std::string GetField(const std::string& Text, char Delimiter, int Index);
std::string GetTabField(const std::string& Text, int Index);
int CountTabs(const std::string& Text);
int CountChar(const std::string& Text, char Ch);
// The N-th field (from 1); N of 1 or less gives the first field.
std::string ExtractWord(const std::string& Text, int N, char Delimiter);
// Reads Count characters from Start (from 1) as an integer, one fewer each time they do not
// read; Count receives the number used (0 and result 0 when nothing reads).
int ParseIntAt(const std::string& Text, int Start, int& Count);

// A time text "hh?nn" read whatever separator it was written with; -1 when it does not read.
TDateTime TimeTextToTime(const std::string& Text, const FormatSettings& Settings);
TDateTime TimeTextToTime(const std::string& Text);
int HourOfTimeText(const std::string& Text, const FormatSettings& Settings);
int HourOfTimeText(const std::string& Text);
int HourOfTimeValue(TDateTime T);
int HourOfTime(TDateTime T);
// The date, or 0 when the three values form no valid date.
TDateTime SafeEncodeDate(int Year, int Month, int Day);
// Date of a file named yyyymmdd or yymmdd (years up to 90 are 20yy); -1 otherwise.
TDateTime DateFromFileName(const std::string& Name);
// Years a day file's six-digit name "yymmdd" reads back as themselves: 1991 to 2090.
constexpr int FirstFileNameYear = 1991;
constexpr int LastFileNameYear = 2090;
// True for a date in those years; a date outside them (among them the day 29/12/1899,
// which is -1, the "no date" of the readers) would be saved under a name of another century.
bool FileNameHoldsDate(TDateTime Day);

// Windows file time: 100-nanosecond intervals since 01/01/1601.
TDateTime FileTimeToDateTime(std::uint64_t FileTime);
// The same after conversion from UTC to local time.
TDateTime FileTimeToLocalDateTime(std::uint64_t FileTime);
std::uint64_t DateTimeToFileTime(TDateTime Value);
// "(UTC +02:00)" for a Bias of -120 minutes (UTC minus local time).
std::string FormatUtcOffset(int Bias);

TDateTime WeekStart(TDateTime D);
TDateTime MonthStart(TDateTime D);
TDateTime MonthEnd(TDateTime D);
TDateTime QuarterStart(TDateTime D);
TDateTime QuarterEnd(TDateTime D);
TDateTime YearStart(TDateTime D);
