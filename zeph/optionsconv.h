// Conversions between the stored settings and the texts and numbers the
// parameters dialog shows: times of day split into spin-edit hours and minutes,
// the port address in hexadecimal, the correction coefficients in the user's
// number format, address lists and the comma-separated list the alarm message
// is stored as.
#pragma once

#include "datetime.h"

#include <string>
#include <vector>

struct TSpinTime {
    int Hours = 0;
    int Minutes = 0;
};

// Hours and minutes of a stored time for the opening-hours spin edits, each
// then held to its edit's range: 24:00 shows as 23:00, 08:10 as 8 and 10.
TSpinTime SplitSpinTime(TDateTime Value, int MaxHours = 23, int MaxMinutes = 45);
// Hours / 24 + minutes / 1440.
TDateTime JoinSpinTime(int Hours, int Minutes);

// "%4.4x": at least four lower-case hexadecimal digits.
std::string FormatDosPort(int Port);
// The trimmed text as a hexadecimal number; false when it is empty or not one.
bool TryParseHex(const std::string& Text, int& Value);
// The port address typed, 0x3F8 when the text is not hexadecimal.
int ParseDosPort(const std::string& Text);

// The number in the user's format (its decimal separator), in its shortest
// general form.
std::string FormatCoefficient(double Value);
// The trimmed text read in the user's number format; false when it is not a
// number. A separator other than the user's one makes the text unreadable.
bool ParseCoefficient(const std::string& Text, double& Value);
// The trimmed text as a decimal integer; false when it is not one.
bool ParseStaffCount(const std::string& Text, int& Value);

// Trimmed, then every pair of blanks replaced by one until none is left.
std::string SqueezeBlanks(const std::string& Text);

// A list stored as a comma-separated text: items are quoted when they hold
// blanks, commas or quotes (quotes doubled inside) or are empty.
std::string LinesToCommaText(const std::vector<std::string>& Lines);
// The list back: quoted items keep their blanks and commas; outside quotes
// blanks separate items too.
std::vector<std::string> CommaTextToLines(const std::string& Text);
