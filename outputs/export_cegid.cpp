/*
 * Shared CEGID machinery and the plain CEGID writer. RunCegidExport takes the target opener, the
 * door filter and the line maker from its caller. It reduces each valid record with a working copy
 * of the carries and writes one line per kept enabled door into the keyed target of the export
 * run. It commits the carries only after the loop and restores them if the save at the run's end
 * fails.
 */
#include "export_cegid.h"

#include "Comserv.h"
#include "keyed_file.h"
#include "zivcfg.h"

#include <algorithm>
#include <cstdio>

TChannelCarries& CegidCarries()
{
    static TChannelCarries carries{};
    return carries;
}

std::string FormatCegidLine(int Door, const TVm4CountRecord& Record, std::int64_t Entries, std::int64_t Exits)
{
    char buf[128];
    // Each field is zero-padded to its width; a value wider than the width is written in full and
    // makes the line longer.
    std::snprintf(buf, sizeof buf, "%5.5d%2.2d%2.2d%4.4d%2.2d:%2.2d%5.5lld%5.5lld", Door, Record.Day, Record.Month,
                  Record.Year, Record.Hour, Record.Minute, static_cast<long long>(Entries),
                  static_cast<long long>(Exits));
    return buf;
}

void WriteCegidError(int Code, const std::string& Text, const std::string& Folder)
{
    AppendErrorLine(JoinPath(Folder, CegidErrorFileName), TErrorLineForm::SpacedWithCode, Code, Text);
}

int RunCegidExport(const TVm4DownloadBuffer& Copy, const TZivConfig& Config, std::uint32_t Mode,
                   const std::string& Folder, TChannelCarries& Carries, const TCegidTargetOpener& OpenTarget,
                   const std::function<bool(const TZivDoor&)>& KeepDoor, const TCegidLineMaker& MakeLine)
{
    const TChannelDivisors divisors = ChannelDivisorsFromMode(Mode);
    // The count comes with the buffer; never walk past its records.
    const int count = std::clamp(Copy.Count, 0, Vm4MaxRecords);
    TExportRunScope scope;
    const TChannelCarries atOpen = Carries;
    TChannelCarries* carriesOf = &Carries;
    // The opener keeps this report for the save at the run's end; the carries are reached through
    // a pointer because the report outlives this lambda's captures.
    const TRunFailureReport report = [Folder, atOpen, carriesOf](const std::string& Message) {
        *carriesOf = atOpen;
        WriteCegidError(ErrCodeFileError, FileErrorText(Message), Folder);
    };
    const int result = RunFileStep(
        [&] {
            TKeyedFile& target = OpenTarget(scope.Run(), report);
            // Work on a copy: an exception inside the loop leaves the writer's carries untouched.
            TChannelCarries carries = Carries;
            TDoorSums sums;
            for (int i = 0; i < count; ++i) {
                const TVm4CountRecord& record = Copy.Records[i];
                if (!IsValidRecordTime(record)) {
                    WriteCegidError(ErrCodeWrongTimestamp, WrongTimestampText(record), Folder);
                    continue;
                }
                ReduceRecordToDoors(record, Config, divisors, carries, sums);
                for (int door = 1; door <= ExportDoors; ++door) {
                    const TZivDoor& d = Config.Door(door);
                    if (!d.Enabled || !KeepDoor(d))
                        continue;
                    target.AddOrReplace(MakeLine(door, record, sums.Entries[door - 1], sums.Exits[door - 1]));
                }
            }
            // Committed only after every record was reduced.
            Carries = carries;
        },
        [&](const std::string& message) { WriteCegidError(ErrCodeFileError, FileErrorText(message), Folder); });
    return scope.Finish(result);
}

int ExportCegid(const TVm4DownloadBuffer& Copy, const TZivConfig& Config, std::uint32_t Mode,
                const std::string& Folder)
{
    const std::string target = JoinPath(Folder, CegidFileName);
    return RunCegidExport(
        Copy, Config, Mode, Folder, CegidCarries(),
        [&](TExportRun& Run, const TRunFailureReport& Report) -> TKeyedFile& {
            // The factory builds the CEGID file for the target path when the run first needs it;
            // later openings in the same run reuse it.
            return Run.Keyed<TCegidFile>(
                target, "CEGID", [&] { return std::make_unique<TCegidFile>(target); }, Report);
        },
        [](const TZivDoor&) { return true; }, FormatCegidLine);
}
