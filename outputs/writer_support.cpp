/*
 * Backs the shared writer helpers. Folder creation turns a mapped-folder error code into a
 * runtime_error naming the folder and the reason. The table-copy count is checked before any
 * record is used. The slot window clamps a day table's range and can narrow it to opening hours.
 * ShopTotals sorts each imported channel's divided count into entries or exits.
 */
#include "writer_support.h"

#include "winpath.h"
#include "zivcfg.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

void ForceExportFolder(const std::string& Folder)
{
    // An empty name means no folder to make, so nothing is created and nothing is raised.
    if (Folder.empty())
        return;
    if (const std::error_code ec = CreateMappedFolder(Folder))
        throw std::runtime_error("Can not create directory " + Folder + ": " + FolderErrorText(Folder, ec));
}

int CopyRecordCount(const TVm4DownloadBuffer& Copy)
{
    if (Copy.Count < 0 || Copy.Count > Vm4MaxRecords)
        throw std::out_of_range("Table copy: record count " + std::to_string(Copy.Count) + " outside 0.." +
                                std::to_string(Vm4MaxRecords));
    return Copy.Count;
}

bool TDaySlotWindow::TakesSlot(const TDayCountTable& Day, int Slot) const
{
    // The 0..SlotsPerDay-1 check keeps Present indexed inside the table, whatever First and Last
    // hold; the default window 0..-1 takes no slot.
    return Slot >= First && Slot <= Last && Slot >= 0 && Slot < SlotsPerDay && Day.Present[Slot];
}

TDaySlotWindow DaySlotWindow(const TDayCountTable& Day, bool RestrictStartStop, TDateTime HStart, TDateTime HStop)
{
    TDaySlotWindow w;
    // Example: with FirstSlot 28 and HStart in slot 32 under RestrictStartStop, First ends as 32.
    w.First = std::max(Day.FirstSlot, 0);
    w.Last = std::min(Day.LastSlot, SlotsPerDay - 1);
    if (RestrictStartStop) {
        w.First = std::max(w.First, SlotOfTime(HStart));
        w.Last = std::min(w.Last, SlotOfTime(HStop));
    }
    return w;
}

TShopTotals ShopTotals(const TVm4CountRecord& Record, const TZivConfig& Config, const TChannelDivisors& Divisors,
                       TChannelCarries& Carries)
{
    TShopTotals totals;
    for (int k = 1; k <= ExportChannels; ++k) {
        const TZivColumn& column = Config.Column(k);
        if (!column.Import)
            continue;
        // Channel k uses index k-1 of counts, divisors and carries; Carries is passed mutable, so
        // the caller's carry state reaches DivideWithCarry.
        const std::int32_t value = DivideWithCarry(Record.Counts[k - 1], Divisors[k - 1], Carries[k - 1]);
        (column.Exits ? totals.Exits : totals.Entries) += value;
    }
    return totals;
}
