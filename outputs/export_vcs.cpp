/*
 * Writes VCS count lines and relays them. ExportVcs reduces each valid record of a download buffer
 * to per-door entry and exit sums and adds one line per enabled door to a keyed staging file held
 * by the export run, which writes it at the run's end. RelayVcsOutput copies staging lines whose
 * date and time the relay index has not yet marked to the target file, saves the index with marks
 * older than seven days purged, then removes the staging file. Both locks in the relay are held
 * until it returns.
 */
#include "export_vcs.h"

#include "Comserv.h"
#include "clock.h"
#include "export_run.h"
#include "filelock.h"
#include "index_file.h"
#include "keyed_file.h"
#include "savetarget.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"
#include "zivcfg.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// A function-local static passed to ReduceRecordToDoors for every record, so what is kept there
// outlives one call and one buffer.
TChannelCarries& VcsCarries()
{
    static TChannelCarries carries{};
    return carries;
}

int ExportVcs(const TVm4DownloadBuffer& Buffer, const TZivConfig& Config, std::uint32_t Mode,
              const std::string& StagingFolder, bool PowerBreakdown, bool NoErr)
{
    // The clamp keeps a negative or oversized Count inside the records array; an empty buffer
    // returns before any scope or file is opened.
    const int count = std::clamp(Buffer.Count, 0, Vm4MaxRecords);
    if (count == 0)
        return ExportDone;

    const std::string warningFile = JoinPath(StagingFolder, VcsWarningFileName);
    const TChannelDivisors divisors = ChannelDivisorsFromMode(Mode);
    // A door fed by a halved channel shows its entries as exits too.
    std::array<bool, ExportDoors> halved{};
    // Channels are numbered from 1 while divisors are indexed from 0; a DoorRef outside
    // 1..ExportDoors is ignored.
    for (int k = 1; k <= ExportChannels; ++k) {
        const TZivColumn& column = Config.Column(k);
        if (column.Import && divisors[k - 1] == 2 && column.DoorRef >= 1 && column.DoorRef <= ExportDoors)
            halved[static_cast<std::size_t>(column.DoorRef - 1)] = true;
    }
    const std::vector<int> doors = EnabledDoorNumbers(Config);

    // Every file failure, during the step or at the run's end, becomes a code-only line in the
    // warning file of the staging folder.
    const TRunFailureReport report = [warningFile](const std::string& Message) {
        AppendErrorLine(warningFile, TErrorLineForm::CodeOnly, ErrCodeFileError, FileErrorText(Message));
    };
    TExportRunScope scope;
    const int result = RunFileStep(
        [&] {
            const std::string staging = JoinPath(StagingFolder, VcsDataFileName);
            TVcsFile& file = scope.Run().Keyed<TVcsFile>(
                staging, "VCS", [&] { return std::make_unique<TVcsFile>(staging); }, report);
            TDoorSums sums;
            for (int i = 0; i < count; ++i) {
                const TVm4CountRecord& r = Buffer.Records[i];
                // Records with non-zero Flags are skipped without a warning; those with an invalid
                // time are logged and skipped.
                if (r.Flags != 0)
                    continue;
                if (!IsValidRecordTime(r)) {
                    AppendErrorLine(warningFile, TErrorLineForm::CodeOnly, ErrCodeWrongTimestamp,
                                    WrongTimestampText(r));
                    continue;
                }
                ReduceRecordToDoors(r, Config, divisors, VcsCarries(), sums);
                // Only the lines of the buffer's last record carry "-1", and only with
                // PowerBreakdown set and NoErr clear; when that record is skipped, no line does.
                const char* breakdown = (PowerBreakdown && !NoErr && i == count - 1) ? "-1" : "0";
                for (int n : doors) {
                    const std::int64_t entries = sums.Entries[static_cast<std::size_t>(n - 1)];
                    const std::int64_t exits =
                        halved[static_cast<std::size_t>(n - 1)] ? entries : sums.Exits[static_cast<std::size_t>(n - 1)];
                    char line[160];
                    std::snprintf(line, sizeof line, "%d\t%2.2d/%2.2d/%4.4d\t%2.2d:%2.2d\t%lld\t%lld\t%s", n, r.Day,
                                  r.Month, r.Year, r.Hour, r.Minute, static_cast<long long>(entries),
                                  static_cast<long long>(exits), breakdown);
                    file.AddOrReplace(line);
                }
            }
        },
        report);
    // When this scope owns the run, a failure while saving the file turns the result into the
    // file-error code.
    return scope.Finish(result);
}

int ExportVcs(const TVm4DownloadBuffer& Buffer, const TZivConfig& Config, std::uint32_t Mode, bool PowerBreakdown,
              const TVcsSettings& Settings)
{
    // NoErr comes from the settings' OutputVCSNoErr.
    return ExportVcs(Buffer, Config, Mode, VcsStagingFolder, PowerBreakdown, Settings.OutputVCSNoErr);
}

int RelayVcsOutput(const std::string& StagingFile, const std::string& IndexFile, const std::string& TargetFile,
                   const FormatSettings& RelayFormat)
{
    // The relay index stays locked from its reading to its writing.
    TFileLock lock(MapWindowsPath(IndexFile));
    if (lock.Refused())
        throw EIndexFileError(lock.Error());
    TIndexFile index;
    index.LoadFromFile(IndexFile);

    // The staging file stays locked from its reading to its removal, and both work on what
    // the lock's walk found: lines that a writer stages meanwhile wait for the next relay, and
    // the file removed is the one relayed, wherever another account swaps a link meanwhile.
    const std::string staging = MapWindowsPath(StagingFile);
    TFileLock stagingLock(staging);
    if (stagingLock.Refused())
        throw EIndexFileError(stagingLock.Error());
    std::vector<std::string> lines;
    std::string bytes;
    if (ReadFileBytes(staging, bytes))
        lines = SplitLines(bytes);
    else if (errno != ENOENT && errno != ENOTDIR)
        throw EIndexFileError("Cannot open file \"" + StagingFile + "\". " + WriteErrorText(errno));

    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        // 0 and -1 mark a date or time that did not parse; such a line is dropped, as is any line
        // for which MarkIfNew returns false.
        TDateTime date = 0;
        if (!TryStrToDate(GetTabField(line, 1), date, RelayFormat))
            date = 0;
        TDateTime time = -1;
        if (!TryStrToTime(GetTabField(line, 2), time, RelayFormat))
            time = -1;
        if (date > 0 && time >= 0 && index.MarkIfNew(date + time))
            kept.push_back(line);
    }
    // When no line is kept the target file is left untouched.
    if (!kept.empty() && !WriteFileAtomic(MapWindowsPath(TargetFile), JoinLinesCRLF(kept)))
        throw EIndexFileError("Cannot create file \"" + TargetFile + "\". " + WriteErrorText(errno));

    // The index is saved only after the target was written; if that write raises, the new marks
    // are not saved and the staging file stays for the next relay.
    index.PurgeBefore(IncDay(Date(), -7));
    index.SaveToFile(IndexFile);

    if (const TSaveTarget* relayed = HeldSaveTarget(staging))
        ::unlinkat(relayed->Folder(), relayed->Name().c_str(), 0);
    // The count of lines relayed to the target.
    return static_cast<int>(kept.size());
}

int RelayVcsOutput(const TVcsSettings& Settings, const FormatSettings& RelayFormat)
{
    // Staging and index live in the fixed staging folder; only the target folder comes from the
    // settings.
    return RelayVcsOutput(JoinPath(VcsStagingFolder, VcsDataFileName), JoinPath(VcsStagingFolder, VcsRelayIndexFileName),
                          JoinPath(Settings.OutputVCSDir, VcsDataFileName), RelayFormat);
}
