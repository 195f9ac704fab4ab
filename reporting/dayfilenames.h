// Day files named by their date (yyyymmdd or yymmdd, then an extension): the date a name
// stands for, and the newest day file of a folder. The acquisition and the day navigation
// both find the newest day this one way.
#pragma once

#include "datetime.h"

#include <string>

// The date of a day file's name: its first 8 characters as yyyymmdd (FourDigitYear) or its
// first 6 as yymmdd (years up to 90 are 20yy, the others 19yy); -1 when they form no date.
TDateTime DayFileNameDate(const std::string& Name, bool FourDigitYear);

// The file "*.<Extension>" of Folder (Windows-shaped or not) whose name gives the latest
// date, as Folder joined with the name found on disk; empty when the folder holds none or
// does not exist.
std::string LatestDayFileName(const std::string& Folder, const std::string& Extension, bool FourDigitYear);
