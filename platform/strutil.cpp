/*
 * Locale-independent text helpers in which only ASCII letters have case. They cover strict number
 * parsing built on std::from_chars, case conversion and case-insensitive comparison, removal of
 * repeated names under that comparison, trimming, splitting and number formatting. The integer
 * parsers are layered: StrToIntStrict and StrToIntDef call TryStrToIntStrict, which narrows the
 * result of TryStrToInt64Strict. The parsers write their output only on success.
 */
#include "strutil.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

bool TryStrToInt64Strict(std::string_view text, std::int64_t& out)
{
    // No whitespace or other padding is accepted anywhere; "42 " and " 42" both fail.
    if (text.empty())
        return false;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars accepts a leading '-' but not '+', so a '+' is stepped over here.
    if (*first == '+') {
        ++first;
        // One sign only: "+-5" is no number.
        if (first != last && *first == '-')
            return false;
    }
    // Nothing is left after the sign: "+" and "-" alone are no number.
    if (first == last || (*first == '-' && first + 1 == last))
        return false;
    std::int64_t v = 0;
    auto res = std::from_chars(first, last, v, 10);
    // The whole text must be digits, so "0x10" stops after the 0 and fails. Values outside int64
    // make from_chars report out of range.
    if (res.ec != std::errc() || res.ptr != last)
        return false;
    out = v;
    return true;
}

bool TryStrToIntStrict(std::string_view text, int& out)
{
    std::int64_t v;
    // Limits the result to the range of a 32-bit int; "2147483648" parses as int64 but is rejected
    // here.
    if (!TryStrToInt64Strict(text, v) || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

std::optional<int> StrToIntStrict(std::string_view text)
{
    int v;
    if (TryStrToIntStrict(text, v))
        return v;
    return std::nullopt;
}

int StrToIntDef(std::string_view text, int def)
{
    int v;
    // Returns def for any text TryStrToIntStrict rejects, including numbers out of range.
    return TryStrToIntStrict(text, v) ? v : def;
}

std::string UpperCase(std::string_view s)
{
    std::string r(s);
    // Only ASCII letters change; the bytes of multi-byte characters pass through unchanged.
    for (char& c : r)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string LowerCase(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

int CompareText(std::string_view a, std::string_view b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Bytes are compared unsigned after folding a-z to upper case, so non-ASCII bytes sort
        // after all ASCII ones.
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'a' && ca <= 'z')
            ca = static_cast<unsigned char>(ca - 32);
        if (cb >= 'a' && cb <= 'z')
            cb = static_cast<unsigned char>(cb - 32);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // Texts equal up to the shorter length: the shorter sorts first, so "ab" comes before "abc".
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b)
{
    // Texts of different lengths can never be equal, so they skip the loop.
    return a.size() == b.size() && CompareText(a, b) == 0;
}

namespace {

// FNV-1a of the upper-case text: names that SameText finds equal hash alike.
std::uint64_t HashText(std::string_view s)
{
    std::uint64_t h = 14695981039346656037ull;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 'a' && u <= 'z')
            u = static_cast<unsigned char>(u - 32);
        h = (h ^ u) * 1099511628211ull;
    }
    return h;
}

} // namespace

// Returns, in ascending order, the index of the first occurrence of each name under SameText.
// Example: {"a", "B", "A", "b"} gives {0, 1}.
std::vector<std::size_t> FirstOfEachText(const std::vector<std::string_view>& names)
{
    // Sorted by hash, then position: equal names meet in one run, earliest first. A flat
    // array sorts faster than a hash set of strings fills.
    std::vector<std::pair<std::uint64_t, std::size_t>> keyed;
    keyed.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        keyed.emplace_back(HashText(names[i]), i);
    std::sort(keyed.begin(), keyed.end());
    std::vector<char> first(names.size(), 0);
    std::vector<std::size_t> distinct; // first positions of the names met in this run
    for (std::size_t i = 0; i < keyed.size();) {
        std::size_t end = i;
        distinct.clear();
        // Each run shares one hash; distinct holds the first position of every different name met
        // in the run, so two different names whose hashes collide each keep their first entry.
        for (; end < keyed.size() && keyed[end].first == keyed[i].first; ++end) {
            const std::size_t pos = keyed[end].second;
            bool seen = false;
            // Names of one hash are nearly always one name: this list stays short.
            for (std::size_t d : distinct)
                seen = seen || SameText(names[d], names[pos]);
            if (!seen) {
                distinct.push_back(pos);
                first[pos] = 1;
            }
        }
        i = end;
    }
    // Positions are gathered in index order, not hash order.
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (first[i])
            out.push_back(i);
    return out;
}

std::string TrimLeft(std::string_view s)
{
    size_t i = 0;
    // Every byte up to and including space counts as blank, so tabs and other control characters
    // are trimmed, while bytes above 127 are kept.
    while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ')
        ++i;
    return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s)
{
    size_t n = s.size();
    while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ')
        --n;
    return std::string(s.substr(0, n));
}

std::string Trim(std::string_view s)
{
    return TrimLeft(TrimRight(s));
}

bool StartsText(std::string_view prefix, std::string_view s)
{
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsText(std::string_view suffix, std::string_view s)
{
    return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

std::vector<std::string> SplitString(std::string_view s, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        // Every separator produces a piece: "a,,b" gives {"a", "", "b"}, a trailing separator
        // gives a final empty piece, and empty input gives one empty string.
        size_t p = s.find(sep, start);
        if (p == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            break;
        }
        out.emplace_back(s.substr(start, p - start));
        start = p + 1;
    }
    return out;
}

std::string FormatFixed(double value, int decimals)
{
    // Fixed notation with exactly decimals digits after the point, rounded.
    return fmt::format("{:.{}f}", value, decimals);
}

std::string FloatToStrFixed(double value)
{
    // fmt's default format: the shortest text that reads back as the same value, so the result is
    // not always in fixed notation.
    return fmt::format("{}", value);
}

bool TryStrToFloatFixed(std::string_view text, double& out)
{
    if (text.empty())
        return false;
    const char* first = text.data();
    const char* last = first + text.size();
    // The same sign rule as the integer parser.
    if (*first == '+') {
        ++first;
        if (first != last && *first == '-')
            return false;
    }
    double v = 0;
    // Accepts fixed and exponent forms, and the whole text must be consumed; "inf" and "nan",
    // which from_chars accepts, are refused by the finite check.
    auto res = std::from_chars(first, last, v, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != last || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

std::string FormatThousands(std::int64_t value, char thousandSeparator)
{
    const unsigned long long magnitude =
        value < 0 ? static_cast<unsigned long long>(-(value + 1)) + 1ULL : static_cast<unsigned long long>(value);
    const std::string digits = std::to_string(magnitude);
    std::string out;
    int n = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        // Puts a separator before every group of three digits counted from the right, so 1234567
        // with ',' gives 1,234,567; a '\0' separator turns grouping off.
        if (n > 0 && n % 3 == 0 && thousandSeparator)
            out.insert(out.begin(), thousandSeparator);
        out.insert(out.begin(), *it);
        ++n;
    }
    return value < 0 ? "-" + out : out;
}
