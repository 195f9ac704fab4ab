/*
 * Converts between stored settings and the texts and numbers the parameters dialog shows: day
 * fractions to spin-edit hours and minutes and back, port addresses to and from hexadecimal,
 * coefficients through the user's decimal separator, blank squeezing for address lists, and line
 * lists to and from one comma-separated text. The functions keep no state and can be called in any
 * order.
 */
#include "optionsconv.h"

#include "formatsettings.h"
#include "strutil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

TSpinTime SplitSpinTime(TDateTime Value, int MaxHours, int MaxMinutes)
{
    // One second is added before each floor so a value a rounding error below a whole hour or
    // minute still counts as it: 08:10 gives floor(490 - tiny + 1/60) = 490 minutes, 490 - 480 =
    // 10.
    const double second = 1.0 / 86400;
    TSpinTime t;
    // Held at 24 so 1.0 splits as 24 and 0 before the range clamp below turns it into 23:00.
    t.Hours = std::min(static_cast<int>(std::floor(Value * 24 + second)), 24);
    t.Minutes = std::max(static_cast<int>(std::floor(Value * 1440 + second)) - 60 * t.Hours, 0);
    // The clamps come after the split, so with the default maximum 45, 08:50 shows as 8 and 45.
    t.Hours = std::clamp(t.Hours, 0, MaxHours);
    t.Minutes = std::clamp(t.Minutes, 0, MaxMinutes);
    return t;
}

TDateTime JoinSpinTime(int Hours, int Minutes)
{
    return Hours / 24.0 + Minutes / 1440.0;
}

std::string FormatDosPort(int Port)
{
    char buf[16];
    // The cast makes a negative port print as its 32-bit pattern; 0x3F8 prints as "03f8".
    std::snprintf(buf, sizeof buf, "%4.4x", static_cast<unsigned>(Port));
    return buf;
}

bool TryParseHex(const std::string& Text, int& Value)
{
    const std::string t = Trim(Text);
    // Eight digits at most keep the value within 32 bits before the range check.
    if (t.empty() || t.size() > 8)
        return false;
    unsigned long v = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * 16 + d;
    }
    // Values past the int range, such as "80000000", are refused rather than turned negative.
    if (v > 0x7FFFFFFFul)
        return false;
    Value = static_cast<int>(v);
    return true;
}

int ParseDosPort(const std::string& Text)
{
    int v = 0;
    return TryParseHex(Text, v) ? v : 0x3F8;
}

std::string FormatCoefficient(double Value)
{
    std::string s = FloatToStrFixed(Value);
    const char sep = UserFormatSettings().DecimalSeparator;
    // Each '.' becomes the user's separator, so 1.25 shows as "1,25" where the separator is a
    // comma.
    std::replace(s.begin(), s.end(), '.', sep);
    return s;
}

bool ParseCoefficient(const std::string& Text, double& Value)
{
    std::string t = Trim(Text);
    const char sep = UserFormatSettings().DecimalSeparator;
    // With a separator other than '.', a '.' makes the text unreadable ("1.5" fails under ',');
    // the user's separator is turned into '.' for the fixed-format parser.
    if (sep != '.') {
        if (t.find('.') != std::string::npos)
            return false;
        std::replace(t.begin(), t.end(), sep, '.');
    }
    double v = 0;
    // Infinities and NaN are refused even when the parser takes them; Value changes only on
    // success.
    if (!TryStrToFloatFixed(t, v) || !std::isfinite(v))
        return false;
    Value = v;
    return true;
}

bool ParseStaffCount(const std::string& Text, int& Value)
{
    return TryStrToIntStrict(Trim(Text), Value);
}

std::string SqueezeBlanks(const std::string& Text)
{
    std::string s = Trim(Text);
    std::string::size_type p;
    // Each pass deletes one blank of the first double pair, so "a    b" becomes "a b"; only spaces
    // count.
    while ((p = s.find("  ")) != std::string::npos)
        s.erase(p, 1);
    return s;
}

std::string LinesToCommaText(const std::vector<std::string>& Lines)
{
    std::string out;
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        if (i)
            out += ',';
        const std::string& l = Lines[i];
        // Empty items, control characters, blanks, commas and quotes force quoting: {"a b", "c"}
        // gives "\"a b\",c".
        const bool quote = l.empty() || std::any_of(l.begin(), l.end(), [](char c) {
            return static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"';
        });
        if (!quote) {
            out += l;
            continue;
        }
        out += '"';
        for (char c : l) {
            // An inner quote is doubled: say"x" is written as "say""x""".
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::vector<std::string> CommaTextToLines(const std::string& Text)
{
    auto blank = [](char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; };
    std::vector<std::string> lines;
    std::size_t p = 0;
    const std::size_t n = Text.size();
    while (p < n && blank(Text[p]))
        ++p;
    while (p < n) {
        std::string item;
        // A quoted item runs to its closing quote or the end of the text; text right after the
        // closing quote starts a new item.
        if (Text[p] == '"') {
            ++p;
            while (p < n) {
                if (Text[p] == '"') {
                    if (p + 1 < n && Text[p + 1] == '"') {
                        item += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += Text[p++];
            }
        } else {
            // Outside quotes an item stops at a blank or comma, so "a b" reads as two items; ",a"
            // reads as an empty item then "a".
            while (p < n && !blank(Text[p]) && Text[p] != ',')
                item += Text[p++];
        }
        lines.push_back(item);
        while (p < n && blank(Text[p]))
            ++p;
        if (p < n && Text[p] == ',') {
            // A comma at the very end adds an empty last item: "a," gives {"a", ""}.
            if (p + 1 == n)
                lines.emplace_back();
            do
                ++p;
            while (p < n && blank(Text[p]));
        }
    }
    return lines;
}
