// Text helpers over 8-bit strings: strict integer parsing, case-blind comparison,
// locale-free number formatting for files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The whole text must be an optional sign and decimal digits that fit: "5Y", " 5", "" fail.
bool TryStrToIntStrict(std::string_view text, int& out);
bool TryStrToInt64Strict(std::string_view text, std::int64_t& out);
std::optional<int> StrToIntStrict(std::string_view text);
// Like Delphi StrToIntDef, but strict: anything else than a whole decimal number gives def.
int StrToIntDef(std::string_view text, int def);

// ASCII case folding (file names, keys and codes of the suite are ASCII or Windows-1252;
// bytes above 127 are left as they are).
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
// Positions, in order, of the names that no earlier name equals by SameText: each name once,
// in its first spelling. Costs n log n however many names repeat (lists of sections, keys
// and values that other programs may have made long).
std::vector<std::size_t> FirstOfEachText(const std::vector<std::string_view>& names);

// Removes blanks and control characters at both ends (Delphi Trim).
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

bool StartsText(std::string_view prefix, std::string_view s);
bool EndsText(std::string_view suffix, std::string_view s);

std::vector<std::string> SplitString(std::string_view s, char sep);

// Locale-free fixed-point formatting with '.' (files): FormatFixed(1.5, 2) == "1.50".
std::string FormatFixed(double value, int decimals);
// Locale-free shortest round-trip text of a double.
std::string FloatToStrFixed(double value);
// Parses a decimal number with '.' (files); the whole text must be the number.
bool TryStrToFloatFixed(std::string_view text, double& out);
// Integer with a thousands separator ("%.0n" of the user's settings: 12,345).
std::string FormatThousands(std::int64_t value, char thousandSeparator);
