/*
 * Builds the GENERIX half-hour file of one day. ExportGenerix reads the day file with its own
 * configuration and works out from Mode which doors are halved. It then walks the day's slots,
 * adding each imported channel's count to its door's entries or exits. Whenever the half hour
 * changes, and once more at the end, it writes the finished half hour through
 * WriteGenerixHalfHour. File errors pass through the run report to WriteGenerixError, which
 * appends them to the day's ".err" file beside the ".zul" target.
 */
#include "generix.h"

#include "Comserv.h"
#include "export_run.h"
#include "keyed_file.h"
#include "writer_support.h"
#include "zivbuffers.h"
#include "zivcfg.h"

#include <cstdio>
#include <exception>
#include <memory>

std::string GenerixFileName(TDateTime Day, const std::string& Extension)
{
    const DateParts d = DecodeDate(Day);
    char buf[32];
    // The hour and minute digits are literal zeros, so only the month and day vary: 5 March gives
    // "03050000".
    std::snprintf(buf, sizeof buf, "%2.2d%2.2d0000", d.Month, d.Day);
    return buf + Extension;
}

void WriteGenerixHalfHour(TKeyedFile& File, const TZivConfig& DayConfig, const TDoorSums& Sums,
                          const TGenerixHalvedDoors& Halved, int Year, int Month, int Day, int Hour, int Minute)
{
    for (int n = 1; n <= ExportDoors; ++n) {
        if (!DayConfig.Door(n).Enabled)
            continue;
        const long long entries = Sums.Entries[n - 1];
        // For a halved door the exits sum is ignored and the entries are written in both columns.
        const long long exits = Halved[n - 1] ? entries : Sums.Exits[n - 1];
        char buf[160];
        // %4.4lld pads to at least four digits but never truncates: 7 becomes "0007" and 12345
        // stays "12345".
        std::snprintf(buf, sizeof buf, "%d\t%2.2d/%2.2d/%4.4d\t%2.2d:%2.2d\t%4.4lld\t%4.4lld\t1", n, Day, Month, Year,
                      Hour, Minute, entries, exits);
        File.AddOrReplace(buf);
    }
}

void WriteGenerixError(const std::string& Text, const std::string& ErrorFile)
{
    AppendErrorLine(ErrorFile, TErrorLineForm::Tabbed, 0, Text);
}

namespace {

// Doors fed by an imported channel 1 to 4 (among the table's channels) that Mode halves.
TGenerixHalvedDoors HalvedDoors(const TZivConfig& DayConfig, int ChannelCount, std::uint32_t Mode)
{
    TGenerixHalvedDoors halved{};
    const TChannelDivisors divisors = ChannelDivisorsFromMode(Mode);
    for (int k = 1; k <= ExportChannels && k <= ChannelCount; ++k) {
        const TZivColumn& column = DayConfig.Column(k);
        // Only a divisor above 1 counts as halving. A DoorRef outside 1..ExportDoors is ignored,
        // so it never indexes outside the array.
        if (column.Import && divisors[k - 1] > 1 && column.DoorRef >= 1 && column.DoorRef <= ExportDoors)
            halved[column.DoorRef - 1] = true;
    }
    return halved;
}

} // namespace

int ExportGenerix(const std::string& DayFile, std::uint32_t Mode, const TGenerixSettings& Settings)
{
    TZivConfig config;
    auto day = std::make_unique<TDayCountTable>();
    try {
        // A false result means the day file does not exist, which is no error and writes nothing.
        if (!ReadDayInput(DayFile, config, *day))
            return ExportDone;
    } catch (const std::exception& e) {
        // No file names yet: there is no error file to write to.
        SetLastExportError(e.what());
        return ExportFileError;
    }
    const TGenerixHalvedDoors halved = HalvedDoors(config, day->ChannelCount, Mode);
    const std::string target = JoinPath(Settings.Dir, GenerixFileName(day->Date, ".zul"));
    const std::string errorFile = JoinPath(Settings.Dir, GenerixFileName(day->Date, ".err"));

    const TRunFailureReport report = [errorFile](const std::string& Message) { WriteGenerixError(Message, errorFile); };
    TExportRunScope scope;
    const int result = RunFileStep(
        [&] {
            TGenerixFile& file = OpenRunKeyedFile<TGenerixFile>(scope.Run(), target, "GENERIX", report);
            const TDaySlotWindow window =
                DaySlotWindow(*day, Settings.RestrictStartStop, Settings.HStart, Settings.HStop);
            TDoorSums sums;
            int halfHour = -1;
            int year = 0, month = 0, dayOfMonth = 0, hour = 0, minute = 0;
            for (int slot = window.First; slot <= window.Last; ++slot) {
                if (!window.TakesSlot(*day, slot))
                    continue;
                // Slots are paired by slot / 2: slots 16 and 17 both give 8. A new value therefore
                // closes the previous pair and opens the next one.
                if (slot / 2 != halfHour) {
                    // halfHour stays -1 until the first taken slot, so nothing is written before
                    // any sums exist.
                    if (halfHour >= 0)
                        WriteGenerixHalfHour(file, config, sums, halved, year, month, dayOfMonth, hour, minute);
                    sums.Clear();
                    halfHour = slot / 2;
                    const TCountSlot& s = day->Slots[slot];
                    year = s.Year;
                    month = s.Month;
                    dayOfMonth = s.Day;
                    hour = s.Hour;
                    // Rounds down to the half hour: 45 becomes 30 and 10 becomes 0. The date and
                    // time come from the first taken slot of the pair.
                    minute = s.Minute / 30 * 30;
                }
                const TCountSlot& s = day->Slots[slot];
                // Bounded by both the table's channel count and MaxChannels, so neither Counts nor
                // the configuration's columns are read past either limit.
                for (int k = 1; k <= day->ChannelCount && k <= MaxChannels; ++k) {
                    const TZivColumn& column = config.Column(k);
                    if (!column.Import || column.DoorRef < 1 || column.DoorRef > ExportDoors)
                        continue;
                    auto& door = column.Exits ? sums.Exits : sums.Entries;
                    door[column.DoorRef - 1] += s.Counts[k - 1];
                }
            }
            // No later slot triggers the last half hour, so it is written here; a window without
            // any taken slot writes nothing.
            if (halfHour >= 0)
                WriteGenerixHalfHour(file, config, sums, halved, year, month, dayOfMonth, hour, minute);
        },
        report);
    return scope.Finish(result);
}
