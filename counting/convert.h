// Readers of single lines of the cash-register and filter day files. Both accept lines
// written under other regional settings: dates are taken at fixed positions whatever their
// separators, amounts with ',' or '.', times with any character between hours and minutes.
#pragma once

#include "datetime.h"

#include <string>

// Cash-register line: store code | dd/mm/yy | hour | tickets | amount | articles | reserved |
// Date is 0 when the date is missing, invalid, later than tomorrow, or the amount is beyond
// 100 million. HourText is "hh:nn" or empty; Tickets and Reserved are -1 when unreadable
// or negative, Articles -1 when unreadable; Amount is 0 when unreadable.
void ParseCrLine(const std::string& Line, TDateTime& Date, std::string& HourText, int& Tickets,
                 double& Amount, int& Articles, int& Reserved);

// Amounts beyond this are taken for a damaged line by the cash-register reader.
inline constexpr double CrMaxAbsAmount = 100000000.0;
// The year the two digits (00..99) of a cash-register date stand for: 2000 + yy up to 90,
// 1900 + yy above.
int CrYearOfTwoDigits(int TwoDigits);

// Filter line: dd/mm/yyyy | from | to |
// All three are -1 when the date is no valid date; a time that does not read is -1, and the
// closing time is read only when the opening time read.
void ParseFifLine(const std::string& Line, TDateTime& Date, TDateTime& FromTime, TDateTime& ToTime);

// Path of today's cash-register or filter day file: the date "yymmdd" and Extension (".txt"
// or ".fif") in Folder, with one separator between them; the bare name when Folder is empty.
std::string DayFilePath(const std::string& Folder, const std::string& Extension);

// Reads a cash-register or filter store whole (Name as typed, mapped to the file system).
// False when the file does not exist; raises when it exists, or cannot be told missing,
// and cannot be read, so that an unreadable store is never taken for an empty one. A leading
// UTF-8 byte-order mark (an editor's) is taken off.
bool ReadLocalStore(const std::string& Name, std::string& Bytes);

// The text of a failed file operation: what, the name and the system's reason for errno.
std::string FileErrorText(const std::string& What, const std::string& Name, int Err);
