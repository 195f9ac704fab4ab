#include "formatsettings.h"

#include "clock.h"

#include <cctype>
#include <memory>
#include <mutex>
#include <vector>

namespace {

std::mutex g_userMutex;
FormatSettings* g_user = nullptr;

std::string Pad(int value, int width)
{
    std::string s = std::to_string(value < 0 ? -value : value);
    while (static_cast<int>(s.size()) < width)
        s.insert(s.begin(), '0');
    return value < 0 ? "-" + s : s;
}

bool StartsWithCI(const std::string& s, size_t pos, const char* what)
{
    for (size_t i = 0; what[i]; ++i) {
        if (pos + i >= s.size() ||
            std::tolower(static_cast<unsigned char>(s[pos + i])) != std::tolower(static_cast<unsigned char>(what[i])))
            return false;
    }
    return true;
}

bool HasAmPm(const std::string& fmt)
{
    bool inQuote = false;
    char q = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (inQuote) {
            if (c == q)
                inQuote = false;
            continue;
        }
        if (c == '"' || c == '\'') {
            inQuote = true;
            q = c;
            continue;
        }
        if (StartsWithCI(fmt, i, "am/pm") || StartsWithCI(fmt, i, "a/p") || StartsWithCI(fmt, i, "ampm"))
            return true;
    }
    return false;
}

void FormatInto(std::string& out, const std::string& fmt, TDateTime dt, const FormatSettings& fs,
                int depth)
{
    if (depth > 2)
        return;
    int year, month, day, hour, minute, second, msec;
    DecodeDate(dt, year, month, day);
    DecodeTime(dt, hour, minute, second, msec);
    const bool ampm = HasAmPm(fmt);
    bool lastWasHour = false;
    size_t i = 0;
    while (i < fmt.size()) {
        const char c = fmt[i];
        const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto run = [&](char ch) {
            size_t n = 0;
            while (i + n < fmt.size() && std::tolower(static_cast<unsigned char>(fmt[i + n])) == ch)
                ++n;
            return n;
        };
        if (c == '"' || c == '\'') {
            size_t end = fmt.find(c, i + 1);
            if (end == std::string::npos)
                end = fmt.size();
            out.append(fmt, i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        if (c == '/') {
            out += fs.DateSeparator;
            ++i;
            continue;
        }
        if (c == ':') {
            out += fs.TimeSeparator;
            ++i;
            continue;
        }
        if (StartsWithCI(fmt, i, "am/pm")) {
            out += hour < 12 ? std::string(fmt, i, 2) : std::string(fmt, i + 3, 2);
            i += 5;
            continue;
        }
        if (StartsWithCI(fmt, i, "a/p")) {
            out += hour < 12 ? fmt[i] : fmt[i + 2];
            i += 3;
            continue;
        }
        if (StartsWithCI(fmt, i, "ampm")) {
            out += hour < 12 ? fs.TimeAMString : fs.TimePMString;
            i += 4;
            continue;
        }
        switch (lc) {
        case 'y': {
            size_t n = run('y');
            out += n <= 2 ? Pad(year % 100, 2) : Pad(year, 4);
            i += n;
            break;
        }
        case 'm': {
            size_t n = run('m');
            if (lastWasHour && n <= 2) {
                out += n == 1 ? std::to_string(minute) : Pad(minute, 2);
            } else if (n == 1) {
                out += std::to_string(month);
            } else if (n == 2) {
                out += Pad(month, 2);
            } else if (n == 3) {
                out += fs.ShortMonthNames[month - 1];
            } else {
                out += fs.LongMonthNames[month - 1];
            }
            i += n;
            lastWasHour = false;
            continue;
        }
        case 'd': {
            size_t n = run('d');
            if (n == 1)
                out += std::to_string(day);
            else if (n == 2)
                out += Pad(day, 2);
            else if (n == 3)
                out += fs.ShortDayNames[DayOfWeek(dt) - 1];
            else if (n == 4)
                out += fs.LongDayNames[DayOfWeek(dt) - 1];
            else if (n == 5)
                FormatInto(out, fs.ShortDateFormat, dt, fs, depth + 1);
            else
                FormatInto(out, fs.LongDateFormat, dt, fs, depth + 1);
            i += n;
            break;
        }
        case 'h': {
            size_t n = run('h');
            int h = hour;
            if (ampm) {
                h = hour % 12;
                if (h == 0)
                    h = 12;
            }
            out += n == 1 ? std::to_string(h) : Pad(h, 2);
            i += n;
            lastWasHour = true;
            continue;
        }
        case 'n': {
            size_t n = run('n');
            out += n == 1 ? std::to_string(minute) : Pad(minute, 2);
            i += n;
            break;
        }
        case 's': {
            size_t n = run('s');
            out += n == 1 ? std::to_string(second) : Pad(second, 2);
            i += n;
            break;
        }
        case 'z': {
            size_t n = run('z');
            out += n >= 3 ? Pad(msec, 3) : std::to_string(msec);
            i += n;
            break;
        }
        case 't': {
            size_t n = run('t');
            FormatInto(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, dt, fs, depth + 1);
            i += n;
            break;
        }
        case 'c':
            FormatInto(out, fs.ShortDateFormat, dt, fs, depth + 1);
            if (TimeOf(dt) != 0) {
                out += ' ';
                FormatInto(out, fs.LongTimeFormat, dt, fs, depth + 1);
            }
            ++i;
            break;
        default:
            out += c;
            ++i;
            break;
        }
        // A blank or other literal between "h" and "m" keeps "m" as the minute in Delphi;
        // only date/time specifiers reset that.
        if (lc == 'y' || lc == 'd' || lc == 's' || lc == 'z' || lc == 'n' || lc == 't' || lc == 'c')
            lastWasHour = false;
    }
}

// Reads an unsigned decimal number of at most maxDigits at pos.
bool ReadNumber(const std::string& s, size_t& pos, int& value, int& digits, int maxDigits = 9)
{
    value = 0;
    digits = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && digits < maxDigits) {
        value = value * 10 + (s[pos] - '0');
        ++pos;
        ++digits;
    }
    return digits > 0;
}

void SkipBlanks(const std::string& s, size_t& pos)
{
    while (pos < s.size() && s[pos] == ' ')
        ++pos;
}

} // namespace

const FormatSettings& FixedFormatSettings()
{
    static const FormatSettings fixed;
    return fixed;
}

const FormatSettings& UserFormatSettings()
{
    std::lock_guard<std::mutex> lock(g_userMutex);
    return g_user ? *g_user : FixedFormatSettings();
}

void SetUserFormatSettings(const FormatSettings& fs)
{
    std::lock_guard<std::mutex> lock(g_userMutex);
    // Kept alive for the process: references handed out earlier must stay valid.
    static std::vector<std::unique_ptr<FormatSettings>> keep;
    keep.push_back(std::make_unique<FormatSettings>(fs));
    g_user = keep.back().get();
}

std::string FormatDateTime(const std::string& format, TDateTime dt, const FormatSettings& fs)
{
    std::string out;
    FormatInto(out, format.empty() ? std::string("c") : format, dt, fs, 0);
    return out;
}

std::string FormatDateTime(const std::string& format, TDateTime dt)
{
    return FormatDateTime(format, dt, UserFormatSettings());
}

bool TryStrToTime(const std::string& text, TDateTime& out, const FormatSettings& fs)
{
    size_t pos = 0;
    SkipBlanks(text, pos);
    int parts[4] = {0, 0, 0, 0};
    int count = 0;
    int value, digits;
    if (!ReadNumber(text, pos, value, digits))
        return false;
    parts[count++] = value;
    while (count < 3 && pos < text.size() && text[pos] == fs.TimeSeparator) {
        ++pos;
        if (!ReadNumber(text, pos, value, digits))
            return false;
        parts[count++] = value;
    }
    if (count == 3 && pos < text.size() && text[pos] == fs.DecimalSeparator) {
        ++pos;
        if (!ReadNumber(text, pos, value, digits, 3))
            return false;
        parts[3] = value;
    }
    SkipBlanks(text, pos);
    int hour = parts[0];
    if (pos < text.size()) {
        std::string rest = text.substr(pos);
        while (!rest.empty() && rest.back() == ' ')
            rest.pop_back();
        auto same = [&](const std::string& a) {
            if (a.size() != rest.size() || a.empty())
                return false;
            for (size_t i = 0; i < a.size(); ++i)
                if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(rest[i])))
                    return false;
            return true;
        };
        bool am = same(fs.TimeAMString) || same("AM");
        bool pm = same(fs.TimePMString) || same("PM");
        if (!am && !pm)
            return false;
        if (hour > 12)
            return false;
        if (am && hour == 12)
            hour = 0;
        if (pm && hour < 12)
            hour += 12;
    }
    if (count < 2)
        return false; // a lone number is no time
    return TryEncodeTime(hour, parts[1], parts[2], parts[3], out);
}

bool TryStrToDate(const std::string& text, TDateTime& out, const FormatSettings& fs)
{
    // Order of the fields from the short date format.
    char order[3] = {'d', 'm', 'y'};
    int n = 0;
    for (char c : fs.ShortDateFormat) {
        char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if ((lc == 'd' || lc == 'm' || lc == 'y') && n < 3) {
            bool seen = false;
            for (int k = 0; k < n; ++k)
                seen = seen || order[k] == lc;
            if (!seen)
                order[n++] = lc;
        }
    }
    if (n != 3) {
        order[0] = 'd';
        order[1] = 'm';
        order[2] = 'y';
    }
    size_t pos = 0;
    SkipBlanks(text, pos);
    int vals[3] = {0, 0, 0};
    int digs[3] = {0, 0, 0};
    int count = 0;
    while (count < 3) {
        if (!ReadNumber(text, pos, vals[count], digs[count], 4))
            return false;
        ++count;
        if (pos < text.size() && text[pos] == fs.DateSeparator)
            ++pos;
        else
            break;
    }
    SkipBlanks(text, pos);
    if (pos != text.size() || count < 2)
        return false;
    int year = -1, month = 0, day = 0, yearDigits = 0;
    if (count == 3) {
        for (int k = 0; k < 3; ++k) {
            if (order[k] == 'y') {
                year = vals[k];
                yearDigits = digs[k];
            } else if (order[k] == 'm') {
                month = vals[k];
            } else {
                day = vals[k];
            }
        }
    } else {
        // Two fields: day and month in the order they have in the format.
        int k = 0;
        for (int o = 0; o < 3; ++o) {
            if (order[o] == 'y')
                continue;
            (order[o] == 'm' ? month : day) = vals[k++];
        }
    }
    const int currentYear = YearOf(Now());
    if (year < 0) {
        year = currentYear;
    } else if (yearDigits <= 2) {
        int century = currentYear - currentYear % 100;
        year += century;
        if (fs.TwoDigitYearCenturyWindow > 0) {
            int threshold = currentYear - fs.TwoDigitYearCenturyWindow;
            if (year < threshold)
                year += 100;
            else if (year > threshold + 100)
                year -= 100;
        }
    }
    return TryEncodeDate(year, month, day, out);
}

bool TryStrToDateTime(const std::string& text, TDateTime& out, const FormatSettings& fs)
{
    std::string s = text;
    while (!s.empty() && s.front() == ' ')
        s.erase(s.begin());
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    TDateTime d = 0, t = 0;
    size_t blank = s.find(' ');
    if (blank == std::string::npos) {
        if (TryStrToDate(s, d, fs)) {
            out = d;
            return true;
        }
        if (TryStrToTime(s, t, fs)) {
            out = t;
            return true;
        }
        return false;
    }
    if (!TryStrToDate(s.substr(0, blank), d, fs) || !TryStrToTime(s.substr(blank + 1), t, fs))
        return false;
    out = d + t;
    return true;
}
