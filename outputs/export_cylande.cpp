#include "export_cylande.h"

#include "export_run.h"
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

namespace {

// The CYLANDE staging index held for an export run.
struct THeldCylandeIndex : TRunHeld {
    std::unique_ptr<TIndexCylande> Index;
    bool Taken = false; // a writer call has used it
    void SaveHeld() override { Index->Save(); }
};

} // namespace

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

    const TRunFailureReport report = [errorFile](const std::string&) {
        AppendCylandeErrorBlock(errorFile, ErrCodeCylandeFileError);
    };
    TExportRunScope scope;
    const int result = RunFileStep(
        [&] {
            // The staging index stays in memory for the export run and is saved at its end.
            THeldCylandeIndex& held = scope.Run().Held<THeldCylandeIndex>(
                "CYLANDE\n" + Folder, "CYLANDE",
                [&] {
                    auto made = std::make_unique<THeldCylandeIndex>();
                    made->Index = std::make_unique<TIndexCylande>(Folder, CylandeIndexName);
                    made->Index->Load();
                    return made;
                },
                report);
            TIndexCylande& index = *held.Index;
            if (held.Taken) {
                // As the previous call's saving and this call's loading would leave it.
                if (index.Lines.size() > static_cast<std::size_t>(MaxIndexLines))
                    index.Lines.erase(index.Lines.begin(), index.Lines.end() - MaxIndexLines);
                index.RemoveBadLines();
            }
            held.Taken = true;
            // A call that fails leaves the index as it found it.
            const std::vector<std::string> before = index.Lines;
            struct TRestore {
                TIndexCylande& Index;
                const std::vector<std::string>& Lines;
                bool Done = false;
                ~TRestore()
                {
                    if (!Done)
                        Index.Lines = Lines;
                }
            } restore{index, before};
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
            restore.Done = true;
        },
        report);
    return scope.Finish(result);
}
