// Small pieces the IPSOFT, ADVANTAGE, AUBADE, LSIL, GENERIX and REYMARK writers share: the
// fixed folders they create themselves, the records of a table copy, and the quarter hours
// of a day file that fall in the opening-hours window.
#pragma once

#include "datetime.h"
#include "export_common.h"
#include "zivbuffers.h"

#include <cstdint>
#include <string>

class TZivConfig;

// Creates a folder with its missing parents. Windows-shaped paths are mapped. A folder that
// cannot be created raises std::runtime_error naming it and why (a file in its way, a parent
// without rights), so the caller says that rather than a later failure to open a file in it.
void ForceExportFolder(const std::string& Folder);

// Number of records of a table copy; a Count outside 0..576 (the copy comes from an outside
// library's buffer) raises std::out_of_range before any record is read.
int CopyRecordCount(const TVm4DownloadBuffer& Copy);

// The quarter hours a day writer walks: with RestrictStartStop, the slot of HStart to the
// slot of HStop (both included); otherwise the table's first to its last slot. Only slots
// that hold data and lie in both ranges are taken (TakesSlot).
struct TDaySlotWindow {
    int First = 0;
    int Last = -1;
    bool TakesSlot(const TDayCountTable& Day, int Slot) const;
};
TDaySlotWindow DaySlotWindow(const TDayCountTable& Day, bool RestrictStartStop, TDateTime HStart, TDateTime HStop);

// Entries and exits of the whole shop in one record: each imported channel 1 to 4 divided
// with carry and added to the exits when its column is an exits column, else to the
// entries; doors play no part.
struct TShopTotals {
    std::int64_t Entries = 0;
    std::int64_t Exits = 0;
};
TShopTotals ShopTotals(const TVm4CountRecord& Record, const TZivConfig& Config, const TChannelDivisors& Divisors,
                       TChannelCarries& Carries);
