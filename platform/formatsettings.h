// Regional settings and the Delphi-style formatter of dates, times and numbers.
// The programs fill FormatSettings from the user's locale; files use FixedFormatSettings().
#pragma once

#include "datetime.h"

#include <array>
#include <string>

struct FormatSettings {
    char DateSeparator = '/';
    char TimeSeparator = ':';
    std::string ShortDateFormat = "dd/mm/yyyy";
    std::string LongDateFormat = "dddd d mmmm yyyy";
    std::string ShortTimeFormat = "hh:nn";
    std::string LongTimeFormat = "hh:nn:ss";
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",
                                               "May",     "June",     "July",      "August",
                                               "September", "October", "November", "December"};
    // Sunday first, as Delphi keeps them.
    std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
    // Two-digit years are read within this many years of the current year (Delphi: 50).
    int TwoDigitYearCenturyWindow = 50;
};

// Settings for files: "dd/mm/yyyy", "hh:nn:ss", '/', ':', '.' whatever the user's locale.
const FormatSettings& FixedFormatSettings();

// The user's settings. Defaults to FixedFormatSettings() until a program sets them (from QLocale).
const FormatSettings& UserFormatSettings();
void SetUserFormatSettings(const FormatSettings& fs);

// Delphi FormatDateTime: d dd ddd dddd ddddd dddddd m mm mmm mmmm yy yyyy h hh n nn s ss
// z zzz t tt am/pm a/p ampm, '/' and ':' as the separators of the settings, text in quotes.
std::string FormatDateTime(const std::string& format, TDateTime dt, const FormatSettings& fs);
std::string FormatDateTime(const std::string& format, TDateTime dt);

// Reads "h:n[:s[.z]]" with the settings' time separator, optionally followed by AM/PM.
bool TryStrToTime(const std::string& text, TDateTime& out, const FormatSettings& fs);
// Reads a date in the order of ShortDateFormat with the settings' date separator; a missing
// year means the current year, a two-digit year is placed by TwoDigitYearCenturyWindow.
bool TryStrToDate(const std::string& text, TDateTime& out, const FormatSettings& fs);
// Date, blank, time (either part may be missing).
bool TryStrToDateTime(const std::string& text, TDateTime& out, const FormatSettings& fs);
