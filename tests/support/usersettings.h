// Regional settings for tests: a scope that sets the user's settings and puts the old ones
// back, and the settings of a machine that writes dates and times with dots and decimals
// with a comma.
#pragma once

#include "formatsettings.h"

namespace testutil {

class UserSettings {
public:
    explicit UserSettings(const FormatSettings& fs) : old_(UserFormatSettings()) { SetUserFormatSettings(fs); }
    ~UserSettings() { SetUserFormatSettings(old_); }
    UserSettings(const UserSettings&) = delete;
    UserSettings& operator=(const UserSettings&) = delete;

private:
    FormatSettings old_;
};

// '.' between date parts and between time parts, ',' for decimals, ' ' for thousands.
inline FormatSettings DotCommaSettings()
{
    FormatSettings fs;
    fs.DateSeparator = '.';
    fs.TimeSeparator = '.';
    fs.DecimalSeparator = ',';
    fs.ThousandSeparator = ' ';
    fs.ShortDateFormat = "dd/mm/yyyy";
    return fs;
}

} // namespace testutil
