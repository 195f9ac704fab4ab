// The import filters of older installations: one registry subkey per filter under
// HKLM "\Software\TARNWELL\Filters\ZIV", describing the columns of the box data files. The
// program reads them only to build a first box configuration when none exists yet.
#pragma once

#include "regsafe.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr const char* ZivFiltersKey = "\\Software\\TARNWELL\\Filters\\ZIV";
// Texts of the string table used here.
inline constexpr const char* SZivFilterDescription = "ZIV data";

constexpr int ZivFilterColumns = 8;
constexpr int ZivFilterDescriptionMax = 63;
constexpr int ZivFilterDefExtMax = 3;

struct TZivFilter {
    std::string Description = SZivFilterDescription; // at most 63 characters
    std::string DefExt = "ZIV";                      // at most 3 characters
    std::int32_t ColsNum = 4;
    std::array<bool, ZivFilterColumns> ColsEnabled{true, true, true, true, false, false, false, false};
    std::array<std::int32_t, ZivFilterColumns> ColsType{1, 1, 1, 1, 1, 1, 1, 1}; // 2 shop window, 1 other
    std::int32_t SkipFirstLines = 2;
    bool SkipWrong = true;
};

// Owns its records; Clear and destruction free them.
class TZivFilterList {
public:
    // Where registry errors go (an error dialog in the program); unassigned: the debug log.
    using TErrorEvent = std::function<void(const std::string& Message)>;

    TZivFilterList() = default;
    TZivFilterList(const TZivFilterList&) = delete;
    TZivFilterList& operator=(const TZivFilterList&) = delete;

    // Appends a record holding the defaults and returns it.
    TZivFilter* AddDefault();
    // Replaces the list by the filters of the registry (the filters key is created when
    // missing); with AddDefaultWhenEmpty, an empty result gets the default filter. Errors are
    // reported and never stop the loading: a filter that cannot be read keeps its defaults.
    void LoadFromRegistry(bool AddDefaultWhenEmpty);
    // Fills Record from the existing key KeyPath; what cannot be read keeps its default.
    void LoadFilter(TZivFilter& Record, TSafeRegistry& Registry, const std::string& KeyPath);
    // "Y" (capital only) enables a column; any text not of 8 letters reads as "YYYYNNNN".
    static void ParseColsEnabled(const std::string& Text, std::array<bool, ZivFilterColumns>& Flags);
    // "C" (capital only) is type 2, any other letter type 1; any text not of 8 letters reads
    // as "DDDDDDDD".
    static void ParseColsType(const std::string& Text, std::array<std::int32_t, ZivFilterColumns>& Types);
    void Clear();

    int Count() const { return static_cast<int>(Items_.size()); }
    TZivFilter& Items(int Index) { return *Items_.at(static_cast<size_t>(Index)); }
    const TZivFilter& Items(int Index) const { return *Items_.at(static_cast<size_t>(Index)); }

    TErrorEvent OnError;

private:
    void ReportError(const std::string& Message) const;

    std::vector<std::unique_ptr<TZivFilter>> Items_;
};
