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

// Reads "h[:n[:s[.z]]]" with the settings' time and decimal separators, with an AM/PM
// marker before or after and blanks between the parts ("8" is 08:00, "8 pm" is 20:00).
bool TryStrToTime(const std::string& text, TDateTime& out, const FormatSettings& fs);
// Reads "a/b[/c]" with the settings' date separator; the first of d, m, y in ShortDateFormat
// gives the order (day first, month first or year first; month first when none). A missing
// year is the current year; a two-digit year falls in the hundred years starting
// TwoDigitYearCenturyWindow years before the current one (1976..2075 in 2026).
bool TryStrToDate(const std::string& text, TDateTime& out, const FormatSettings& fs);
// A date, optionally followed by a time; or a time alone.
bool TryStrToDateTime(const std::string& text, TDateTime& out, const FormatSettings& fs);
