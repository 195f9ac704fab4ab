#include "export_cylande.h"

#include "Comserv.h"
#include "index_cylande.h"
#include "zivcfg.h"

#include <algorithm>
#include <optional>

namespace {

std::optional<TChannelCarries>& CarryState()
{
    static std::optional<TChannelCarries> carries;
    return carries;
}

// The exit value of a door comes from its exit sum only when some data column brings exits
// to it.
bool DoorHasExitColumn(const TZivConfig& Config, int Door)
{
    for (int k = 1; k <= ZivMaxColumns; ++k) {
        const TZivColumn& c = Config.Column(k);
        if (c.Import && c.Exits && c.DoorRef == Door)
            return true;
    }
    return false;
}

bool IsValidRecordClock(const TVm4CountRecord& Record)
{
    return Record.Hour >= 0 && Record.Hour <= 23 && Record.Minute >= 0 && Record.Minute <= 59;
}

} // namespace

TChannelCarries& CylandeCarries()
{
    auto& carries = CarryState();
    if (!carries)
        carries = CarriesFromReminders();
    return *carries;
}

void ResetCylandeCarries()
{
    CarryState() = CarriesFromReminders();
}

int ExportCylande(const TVm4DownloadBuffer& Buffer, const TZivConfig& Config, std::uint32_t Mode,
                  const std::string& Folder, std::string& OutputFile)
{
    OutputFile = JoinPath(Folder, CylandeOutputFileName);
    const int count = std::clamp<std::int32_t>(Buffer.Count, 0, Vm4MaxRecords);
    if (count == 0)
        return ExportDone;

    const TChannelDivisors divisors = ChannelDivisorsFromMode(Mode);
    const bool allHalved = std::all_of(divisors.begin(), divisors.end(), [](std::int32_t d) { return d == 2; });
    const std::string errorFile = JoinPath(Folder, CylandeErrorFileName);
    const std::vector<int> doors = EnabledDoorNumbers(Config);
    bool exitColumn[ExportDoors + 1] = {};
    for (int door : doors)
        exitColumn[door] = DoorHasExitColumn(Config, door);

    return RunFileStep(
        [&] {
            TIndexCylande index(Folder, CylandeIndexName);
            index.Load();
            TChannelCarries& carries = CylandeCarries();
            TDoorSums sums;
            std::vector<std::string> fields;
            for (int i = 0; i < count; ++i) {
                const TVm4CountRecord& r = Buffer.Records[i];
                // An hour or minute out of range is as wrong a time stamp as a wrong date.
                if (!IsValidRecordTime(r) || !IsValidRecordClock(r)) {
                    AppendCylandeErrorBlock(errorFile, ErrCodeCylandeWrongTimestamp);
                    continue;
                }
                ReduceRecordToDoors(r, Config, divisors, carries, sums);
                const TDateTime time = EncodeDateTime(r.Year, r.Month, r.Day, r.Hour, r.Minute);
                fields.clear();
                for (int door : doors) {
                    const std::int64_t entries = sums.Entries[door - 1];
                    const std::int64_t exits = !allHalved && exitColumn[door] ? sums.Exits[door - 1] : entries;
                    fields.push_back(std::to_string(door));
                    fields.push_back(std::to_string(entries));
                    fields.push_back(std::to_string(exits));
                }
                if (!doors.empty())
                    index.AddRecord(fields, r.Flags != 0, time);
            }
            index.Save();
        },
        [&](const std::string&) { AppendCylandeErrorBlock(errorFile, ErrCodeCylandeFileError); });
}
