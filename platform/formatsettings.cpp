/*
 * Formats dates and times by Delphi-style patterns and reads dates and times back from text, both
 * under a FormatSettings. FormatInto walks a pattern left to right, turning each run of one letter
 * into a part of the decoded date-time, and it may descend once into a named format. The Scan
 * helpers share one position in the text, skip blanks before each part and advance it past what
 * they read. The TryStr functions accept only when that position reaches the end of the text. The
 * user's settings are one pointer under a mutex, and each Set copies the settings into a store
 * that is kept for the process.
 */
#include "formatsettings.h"

#include "clock.h"

#include <cctype>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Guards g_user; a null g_user means the fixed settings are in use.
std::mutex g_userMutex;
FormatSettings* g_user = nullptr;

// Zeros go between the sign and the digits: Pad(-5, 3) is "-005" and Pad(5, 2) is "05". A longer
// number is never cut.
std::string Pad(int value, int width)
{
    std::string s = std::to_string(value < 0 ? -value : value);
    while (static_cast<int>(s.size()) < width)
        s.insert(s.begin(), '0');
    return value < 0 ? "-" + s : s;
}

// False when s ends before all of what has matched. An empty what matches anywhere, so callers
// must not pass one.
bool StartsWithCI(const std::string& s, size_t pos, const char* what)
{
    for (size_t i = 0; what[i]; ++i) {
        if (pos + i >= s.size() ||
            std::tolower(static_cast<unsigned char>(s[pos + i])) != std::tolower(static_cast<unsigned char>(what[i])))
            return false;
    }
    return true;
}

// Decides for the whole pattern whether hours print on a 12-hour clock. Text in quotes is skipped,
// so "'am/pm'" is a literal and does not count; an unclosed quote hides the rest of the pattern.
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
    // A format may name another one ("ddddd", "t", "c") once; deeper nesting writes nothing.
    if (depth > 1)
        return;
    int year, month, day, hour, minute, second, msec;
    DecodeDate(dt, year, month, day);
    DecodeTime(dt, hour, minute, second, msec);
    // Found once for the whole pattern, so the "hh" in "hh:nn am/pm" already prints 12-hour time
    // although the marker comes after it.
    const bool ampm = HasAmPm(fmt);
    // When set, an "m" run prints minutes, not the month: in "hh:mm" the "mm" is the minute.
    bool lastWasHour = false;
    size_t i = 0;
    while (i < fmt.size()) {
        const char c = fmt[i];
        const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Counts the letters of one kind from i, without regard to case: "YyyY" is a run of 4.
        auto run = [&](char ch) {
            size_t n = 0;
            while (i + n < fmt.size() && std::tolower(static_cast<unsigned char>(fmt[i + n])) == ch)
                ++n;
            return n;
        };
        // Quoted text is copied without its quotes. An unclosed quote takes the rest of the
        // pattern, and i then passes the end, which ends the loop.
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
        // The marker keeps the case written in the pattern. Before noon it is the first two
        // letters ("am" or "AM"), after noon the two letters after the slash.
        if (StartsWithCI(fmt, i, "am/pm")) {
            out += hour < 12 ? std::string(fmt, i, 2) : std::string(fmt, i + 3, 2);
            i += 5;
            lastWasHour = false;
            continue;
        }
        if (StartsWithCI(fmt, i, "a/p")) {
            out += hour < 12 ? fmt[i] : fmt[i + 2];
            i += 3;
            lastWasHour = false;
            continue;
        }
        if (StartsWithCI(fmt, i, "ampm")) {
            out += hour < 12 ? fs.TimeAMString : fs.TimePMString;
            i += 4;
            lastWasHour = false;
            continue;
        }
        switch (lc) {
        case 'y': {
            size_t n = run('y');
            // "y" and "yy" give the year modulo 100, and three or more letters give the full year:
            // in 2026 "yy" is "26" and "yyy" is "2026".
            out += n <= 2 ? Pad(year % 100, 2) : Pad(year, 4);
            i += n;
            break;
        }
        case 'm': {
            size_t n = run('m');
            // The h case leaves with continue, so the letter check at the bottom never clears
            // lastWasHour after an hour. This case clears it itself.
            if (lastWasHour) {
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
                // 12-hour clock: hour 0 shows as 12 and hour 13 shows as 1.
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
            // The run sets the minimum width, at most 3: 7 ms is "7" under "z" and "007" under
            // "zzz". Under "z", 123 ms is still "123".
            out += Pad(msec, static_cast<int>(n < 3 ? n : 3));
            i += n;
            break;
        }
        case 't': {
            size_t n = run('t');
            FormatInto(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, dt, fs, depth + 1);
            i += n;
            break;
        }
        // The short date, then the long time only when the time is not midnight. Milliseconds are
        // not tested, so 00:00:00.500 prints the date alone.
        case 'c':
            FormatInto(out, fs.ShortDateFormat, dt, fs, depth + 1);
            if (hour != 0 || minute != 0 || second != 0) {
                out += ' ';
                FormatInto(out, fs.LongTimeFormat, dt, fs, depth + 1);
            }
            ++i;
            break;
        // Any other character, digits included, is copied as it is.
        default:
            out += c;
            ++i;
            break;
        }
        // Separators, blanks and quoted text between "h" and "m" keep "m" the minute; any
        // other letter ends that.
        if (std::isalpha(static_cast<unsigned char>(c)))
            lastWasHour = false;
    }
}

// Only spaces count as blanks; a tab stops the scan.
void SkipBlanks(const std::string& s, size_t& pos)
{
    while (pos < s.size() && s[pos] == ' ')
        ++pos;
}

// A number after optional blanks, as the classic date and time readers take it: digits are
// read while the value is below 1000, so at most four of them count.
bool ScanNumber(const std::string& s, size_t& pos, int& value, int& digits)
{
    SkipBlanks(s, pos);
    value = 0;
    digits = 0;
    // The loop stops once value reaches 1000. "12345" reads as 1234 and leaves pos at "5", so the
    // caller's check that the whole text was read fails.
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && value < 1000) {
        value = value * 10 + (s[pos] - '0');
        ++pos;
        ++digits;
    }
    return digits > 0;
}

bool ScanChar(const std::string& s, size_t& pos, char ch)
{
    SkipBlanks(s, pos);
    if (pos < s.size() && s[pos] == ch) {
        ++pos;
        return true;
    }
    return false;
}

// A symbol such as "AM" after optional blanks, without regard to case.
bool ScanSymbol(const std::string& s, size_t& pos, const std::string& symbol)
{
    SkipBlanks(s, pos);
    // An empty symbol would match without moving pos; it is refused instead.
    if (symbol.empty() || !StartsWithCI(s, pos, symbol.c_str()))
        return false;
    pos += symbol.size();
    return true;
}

// -1 when no AM or PM marker is at pos, else 0 (AM) or 12 (PM).
int ScanAmPm(const std::string& s, size_t& pos, const FormatSettings& fs)
{
    // The settings' own markers are tried first, then English "AM" and "PM" as a fallback.
    if (ScanSymbol(s, pos, fs.TimeAMString) || ScanSymbol(s, pos, "AM"))
        return 0;
    if (ScanSymbol(s, pos, fs.TimePMString) || ScanSymbol(s, pos, "PM"))
        return 12;
    return -1;
}

} // namespace

const FormatSettings& FixedFormatSettings()
{
    // Built on first use from the struct's member defaults.
    static const FormatSettings fixed;
    return fixed;
}

const FormatSettings& UserFormatSettings()
{
    std::lock_guard<std::mutex> lock(g_userMutex);
    // The reference outlives the lock. That holds because no settings object is ever freed.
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
    // An empty format means "c": the date, and the time when it is not midnight.
    FormatInto(out, format.empty() ? std::string("c") : format, dt, fs, 0);
    return out;
}

std::string FormatDateTime(const std::string& format, TDateTime dt)
{
    return FormatDateTime(format, dt, UserFormatSettings());
}

namespace {

bool ScanTime(const std::string& text, size_t& pos, TDateTime& out, const FormatSettings& fs)
{
    // Hour, then optionally minutes, seconds and milliseconds; an AM/PM marker before or
    // after; blanks allowed between the parts. A lone hour reads as that hour sharp.
    int baseHour = ScanAmPm(text, pos, fs);
    int hour = 0, minute = 0, second = 0, msec = 0, digits = 0;
    if (!ScanNumber(text, pos, hour, digits))
        return false;
    // Minutes are read only after a time separator, and milliseconds only after seconds and a
    // decimal separator.
    if (ScanChar(text, pos, fs.TimeSeparator)) {
        if (!ScanNumber(text, pos, minute, digits))
            return false;
        if (ScanChar(text, pos, fs.TimeSeparator)) {
            if (!ScanNumber(text, pos, second, digits))
                return false;
            if (ScanChar(text, pos, fs.DecimalSeparator) && !ScanNumber(text, pos, msec, digits))
                return false;
        }
    }
    if (baseHour < 0)
        baseHour = ScanAmPm(text, pos, fs);
    // With a marker the hour must be 1 to 12. "12 am" becomes 0, "12 pm" becomes 12 and "8 pm"
    // becomes 20; "0 pm" and "13 am" fail.
    if (baseHour >= 0) {
        if (hour == 0 || hour > 12)
            return false;
        if (hour == 12)
            hour = 0;
        hour += baseHour;
    }
    SkipBlanks(text, pos);
    return TryEncodeTime(hour, minute, second, msec, out);
}

bool ScanDate(const std::string& text, size_t& pos, TDateTime& out, const FormatSettings& fs)
{
    // The order of day, month and year is told by the first of them in the short date
    // format; month first when it names none.
    enum { MDY, DMY, YMD } order = MDY;
    // "dd/mm/yyyy" gives DMY, "yyyy-mm-dd" gives YMD, and "mm/dd/yy" gives MDY.
    for (char c : fs.ShortDateFormat) {
        const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lc == 'y' || lc == 'm' || lc == 'd') {
            order = lc == 'y' ? YMD : lc == 'm' ? MDY : DMY;
            break;
        }
    }
    int n1 = 0, n2 = 0, n3 = 0, l1 = 0, l2 = 0, l3 = 0;
    if (!ScanNumber(text, pos, n1, l1) || !ScanChar(text, pos, fs.DateSeparator) ||
        !ScanNumber(text, pos, n2, l2))
        return false;
    // The current year is read once and serves both the missing year and the two-digit window.
    const int currentYear = YearOf(Now());
    int year = 0, month = 0, day = 0;
    if (ScanChar(text, pos, fs.DateSeparator)) {
        if (!ScanNumber(text, pos, n3, l3))
            return false;
        // The digits actually typed for the year decide the window; under YMD they are the first
        // field's.
        int yearLen = l3;
        switch (order) {
        case MDY: year = n3; month = n1; day = n2; break;
        case DMY: year = n3; month = n2; day = n1; break;
        case YMD: year = n1; month = n2; day = n3; yearLen = l1; break;
        }
        // Traced for 2026 with a window of 50: the base is 1976. "80" becomes 1980 and stays,
        // while "25" becomes 1925, which is below 1976, so it becomes 2025. A one-digit "5"
        // becomes 2005. With a window of 0 every year lands in 2000..2099.
        if (yearLen <= 2) {
            // A two-digit year falls in the hundred years that begin
            // TwoDigitYearCenturyWindow years before the current one.
            const int centuryBase = currentYear - fs.TwoDigitYearCenturyWindow;
            year += centuryBase / 100 * 100;
            if (fs.TwoDigitYearCenturyWindow > 0 && year < centuryBase)
                year += 100;
        }
    } else {
        // Only two fields: the year is the current one, and YMD reads them month first like MDY.
        year = currentYear;
        if (order == DMY) {
            day = n1;
            month = n2;
        } else {
            month = n1;
            day = n2;
        }
    }
    // One separator after the last field is accepted, so "25/12/" reads.
    ScanChar(text, pos, fs.DateSeparator);
    SkipBlanks(text, pos);
    return TryEncodeDate(year, month, day, out);
}

} // namespace

bool TryStrToTime(const std::string& text, TDateTime& out, const FormatSettings& fs)
{
    size_t pos = 0;
    TDateTime t;
    // Text left after the time, such as "8:30x", rejects the whole text.
    if (!ScanTime(text, pos, t, fs) || pos != text.size())
        return false;
    out = t;
    return true;
}

bool TryStrToDate(const std::string& text, TDateTime& out, const FormatSettings& fs)
{
    size_t pos = 0;
    TDateTime d;
    if (!ScanDate(text, pos, d, fs) || pos != text.size())
        return false;
    out = d;
    return true;
}

bool TryStrToDateTime(const std::string& text, TDateTime& out, const FormatSettings& fs)
{
    // A date, then a time unless the text ends there; failing that, a time alone.
    size_t pos = 0;
    TDateTime d = 0, t = 0;
    // ScanTime skips the blanks between date and time itself. When the date reads but the time
    // after it does not, the whole text is tried again as a time alone from its start.
    if (ScanDate(text, pos, d, fs) && (pos == text.size() || (ScanTime(text, pos, t, fs) && pos == text.size()))) {
        // Before 30/12/1899 the time counts away from zero, as the date-time stores it.
        out = d >= 0 ? d + t : d - t;
        return true;
    }
    // Text that does not begin with a date, such as "8:30" or "8 pm", reads here as a time on day
    // zero.
    return TryStrToTime(text, out, fs);
}
