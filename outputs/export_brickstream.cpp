/*
 * Turns one day file into BRICKSTREAM lines, one per present quarter-hour slot and enabled door,
 * and merges them into the day's keyed target opened in the export run. Halving flags from Mode
 * decide which doors repeat their entries as exits. Running totals grow across the slots written,
 * and the target is saved when the run scope finishes.
 */
#include "export_brickstream.h"

#include "export_run.h"
#include "Comserv.h"
#include "export_common.h"
#include "keyed_file.h"
#include "zivbuffers.h"
#include "zivcfg.h"

#include <algorithm>
#include <cstdio>

namespace {

// A '|' inside a door name would shift every field behind it (and the line's key).
std::string FieldText(std::string Text)
{
    std::replace(Text.begin(), Text.end(), '|', ' ');
    return Text;
}

constexpr int HalvingChannels = 8; // the halving flags the header carries for BRICKSTREAM

} // namespace

std::string BrickstreamFileName(TDateTime Day)
{
    const DateParts d = DecodeDate(Day);
    char buf[48];
    // Only the last two digits of the year appear: a year ending in 07 gives "07".
    std::snprintf(buf, sizeof buf, "BRK.PCNT.%2.2d%2.2d%2.2d.dat", d.Year % 100, d.Month, d.Day);
    return buf;
}

std::array<bool, 32> BrickstreamHalvedDoors(const TZivConfig& Config, std::uint32_t Mode, int ChannelCount)
{
    std::array<bool, 32> halved{};
    // Only the first eight channels have halving flags in the header, so later channels never
    // halve a door.
    const int channels = std::min(ChannelCount, HalvingChannels);
    for (int k = 1; k <= channels; ++k) {
        const TZivColumn& column = Config.Column(k);
        // Channel k is tested against bit 11 + k: channel 1 uses bit 12 and channel 8 uses bit 19.
        if (!column.Import || (Mode & (1u << (11 + k))) == 0)
            continue;
        if (column.DoorRef >= 1 && column.DoorRef <= ExportDoors)
            halved[column.DoorRef - 1] = true;
    }
    return halved;
}

int ExportBrickstream(const std::string& DayFile, const TBrickstreamSettings& Settings)
{
    TExportRunScope scope;
    const int result = RunFileStep(
        [&] {
            TZivConfig config;
            TDayCountTable day;
            // A day input that yields nothing leaves the step without opening or writing a target.
            if (!ReadDayInput(DayFile, config, day))
                return;
            // The channel count comes from the file, so it is kept within 0..MaxChannels before it
            // indexes counts or columns.
            const int channels = std::clamp(day.ChannelCount, 0, MaxChannels);
            const std::array<bool, 32> halved = BrickstreamHalvedDoors(config, config.Mode, channels);
            const std::vector<int> doors = EnabledDoorNumbers(config);
            // Without the restriction the whole day's slots are eligible.
            int fromSlot = 0, toSlot = SlotsPerDay - 1;
            if (Settings.RestrictStartStop) {
                fromSlot = SlotOfTime(Settings.HStart);
                toSlot = SlotOfTime(Settings.HStop);
            }
            const DateParts date = DecodeDate(day.Date);

            TBrickstreamFile& target = OpenRunKeyedFile<TBrickstreamFile>(
                scope.Run(), JoinPath(Settings.Folder, BrickstreamFileName(day.Date)), "BRICKSTREAM", nullptr);
            // quarter is cleared for every slot, but running is not, so it sums every slot written
            // so far.
            TDoorSums running, quarter;
            for (int slot = std::max(day.FirstSlot, 0); slot <= std::min(day.LastSlot, SlotsPerDay - 1); ++slot) {
                // Skipped slots add nothing to the running totals, which therefore start with the
                // first slot written.
                if (!day.Present[slot] || slot < fromSlot || slot > toSlot)
                    continue;
                quarter.Clear();
                for (int ch = 1; ch <= channels; ++ch) {
                    const TZivColumn& column = config.Column(ch);
                    if (!column.Import || column.DoorRef < 1 || column.DoorRef > ExportDoors)
                        continue;
                    const std::int32_t count = day.Slots[slot].Counts[ch - 1];
                    const int i = column.DoorRef - 1;
                    if (column.Exits) {
                        quarter.Exits[i] += count;
                        running.Exits[i] += count;
                    } else {
                        quarter.Entries[i] += count;
                        running.Entries[i] += count;
                    }
                }
                char stamp[48];
                // Month comes before day. Slot 37 gives hour 37 / 4 = 9 and minute 37 % 4 * 15 =
                // 15, so 09:15:00.
                std::snprintf(stamp, sizeof stamp, "%2.2d/%2.2d/%4.4d %2.2d:%2.2d:%2.2d", date.Month, date.Day,
                              date.Year, slot / 4, slot % 4 * 15, 0);
                for (int door : doors) {
                    const int i = door - 1;
                    // For a halved door the exit fields copy the entries, in both the quarter and
                    // the running column.
                    const std::int64_t exits = halved[i] ? quarter.Entries[i] : quarter.Exits[i];
                    const std::int64_t runningExits = halved[i] ? running.Entries[i] : running.Exits[i];
                    char sums[96];
                    // %4.4lld pads to at least four digits; larger sums are written in full, not
                    // cut.
                    std::snprintf(sums, sizeof sums, "%4.4lld|%4.4lld|%4.4lld|%4.4lld|",
                                  static_cast<long long>(quarter.Entries[i]), static_cast<long long>(exits),
                                  static_cast<long long>(running.Entries[i]), static_cast<long long>(runningExits));
                    target.AddOrReplace("25|" + Settings.DivId + "|" + Settings.StrId + "|" + std::to_string(door) +
                                        "|" + FieldText(config.Door(door).Name) + "|2|" + stamp + "|" + sums + "|");
                }
            }
        },
        nullptr);
    return scope.Finish(result);
}
