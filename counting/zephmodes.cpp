/*
 * Converts the three mode enums to and from names through tables indexed by the enum value, and
 * appends time-stamped lines to the application log. Names and enum values must stay in the same
 * order, since each value is a position in its table. An unknown value or text falls back to entry
 * 0. Log writing catches every error, so callers never see a failure.
 */
#include "zephmodes.h"

#include "clock.h"
#include "formatsettings.h"
#include "textfile.h"

#include <array>

namespace {

constexpr std::array<const char*, 3> DataRetrieveModeNames{"sdmInterrog", "sdmFiles", "sdmDatabase"};
constexpr std::array<const char*, 6> CRModeNames{"crInternal",  "crLocalOnly", "crBatchSync",
                                                 "crBatchHour", "crBatchTime", "crExternal"};
constexpr std::array<const char*, 3> CSModeNames{"csNever", "csSync", "csTime"};

template <typename E, size_t N>
std::string ToStr(E value, const std::array<const char*, N>& names)
{
    const int i = static_cast<int>(value);
    // Out of range falls back to entry 0: static_cast<TCSMode>(5) gives "csNever".
    return names[i >= 0 && i < static_cast<int>(N) ? i : 0];
}

template <typename E, size_t N>
E FromStr(const std::string& text, const std::array<const char*, N>& names)
{
    // Linear, exact search: "sdmfiles" matches nothing and gives sdmInterrog.
    for (size_t i = 0; i < N; ++i)
        if (text == names[i])
            return static_cast<E>(i);
    return static_cast<E>(0);
}

} // namespace

std::string DataRetrieveModeToStr(TDataRetrieveMode Value) { return ToStr(Value, DataRetrieveModeNames); }
std::string CRModeToStr(TCRMode Value) { return ToStr(Value, CRModeNames); }
std::string CSModeToStr(TCSMode Value) { return ToStr(Value, CSModeNames); }

TDataRetrieveMode StrToDataRetrieveMode(const std::string& Text)
{
    return FromStr<TDataRetrieveMode>(Text, DataRetrieveModeNames);
}
TCRMode StrToCRMode(const std::string& Text) { return FromStr<TCRMode>(Text, CRModeNames); }
TCSMode StrToCSMode(const std::string& Text) { return FromStr<TCSMode>(Text, CSModeNames); }

void WriteAppLog(const std::string& Text)
{
    WriteAppLogLines({Text});
}

void WriteAppLogLines(const std::vector<std::string>& Lines)
{
    try {
        // Stamped once, so every line of one call carries the same time.
        const std::string stamp = FormatDateTime("ddddd hh:nn:ss  ", Now());
        std::string text;
        for (const std::string& line : Lines)
            text += stamp + line + "\r\n";
        AppendFileBytes("zephlog.txt", text, true);
    } catch (...) {
        // The lines are lost; the caller is not told.
    }
}
