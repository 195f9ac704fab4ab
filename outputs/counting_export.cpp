/*
 * Turns count records into ACE or ALVEON output through a counting index held for the export run.
 * DayFileToVm4Buffer rebuilds records from a day file, multiplying channels back up by their
 * divisors. ExportCountingOutput optionally groups the records into hours, reduces each record to
 * per-door entries, adds them to the index and exports the index's pending lines into the output
 * file. Traits and Carries are the only places where the two outputs differ in file names, error
 * codes, grouping and the remainders used for division.
 */
#include "counting_export.h"

#include "Comserv.h"
#include "ace_index.h"
#include "avelon_index.h"
#include "export_ace.h"
#include "export_alveon.h"
#include "export_run.h"
#include "zivcfg.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// Per-output constants. For ALVEON both codes are ErrCodeAlveon, so a bad timestamp and a file
// error are logged with one code.
struct TOutputTraits {
    const char* OutputName;
    const char* ErrorName;
    int WrongTimestampCode;
    int FileErrorCode;
    bool Hourly;
    const char* Name; // for the log
};

// A counting index held for an export run: written with its output file at the run's end.
struct THeldCountingIndex : TRunHeld {
    std::unique_ptr<TCountingIndex> Index;
    // Called at the run's end, writing the index together with the output file it holds.
    void SaveHeld() override { Index->SaveHeld(); }
};

TOutputTraits Traits(TCountingOutput Output)
{
    if (Output == TCountingOutput::Ace)
        return {AceOutputFileName, AceErrorFileName, ErrCodeWrongTimestamp, ErrCodeFileError, true, "ACE"};
    return {AlveonOutputFileName, AlveonErrorFileName, ErrCodeAlveon, ErrCodeAlveon, false, "ALVEON"};
}

TChannelCarries& Carries(TCountingOutput Output)
{
    return Output == TCountingOutput::Ace ? AceCarries() : AlveonCarries();
}

// Clamps to the int32 range so summed or multiplied counts cannot wrap: 2147483000 plus 1000 stays
// 2147483647.
std::int32_t Saturated(std::int64_t Value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(Value, std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
}

// ACE counts per hour: consecutive records of one date and hour add up into one record
// stamped at minute 0.
std::vector<TVm4CountRecord> GroupIntoHours(const TVm4DownloadBuffer& Buffer, int Count)
{
    std::vector<TVm4CountRecord> hours;
    for (int i = 0; i < Count; ++i) {
        const TVm4CountRecord& r = Buffer.Records[i];
        // Only neighbouring records merge. An hour that reappears after another hour becomes a
        // second record, and Add later stores its line over the first one at the same index time.
        if (!hours.empty()) {
            TVm4CountRecord& h = hours.back();
            if (h.Year == r.Year && h.Month == r.Month && h.Day == r.Day && h.Hour == r.Hour) {
                for (int k = 0; k < ExportChannels; ++k)
                    h.Counts[k] = Saturated(static_cast<std::int64_t>(h.Counts[k]) + r.Counts[k]);
                continue;
            }
        }
        TVm4CountRecord h = r;
        // The first record of an hour supplies the date. Minute 0 makes the four quarters of the
        // hour one index time.
        h.Minute = 0;
        hours.push_back(h);
    }
    return hours;
}

} // namespace

bool DayFileToVm4Buffer(const std::string& DayFile, TZivConfig& Config, TVm4DownloadBuffer& Buffer,
                        TDateTime& CurrentTime)
{
    // Reset first, so a false return leaves an empty buffer and time 0.
    Buffer = TVm4DownloadBuffer{};
    CurrentTime = 0;
    TDayCountTable day;
    if (!ReadDayInput(DayFile, Config, day))
        return false;
    const TChannelDivisors divisors = ChannelDivisorsFromMode(Config.Mode);
    const DateParts date = DecodeDate(day.Date);
    // Channels beyond ExportChannels are dropped; channels the day lacks stay at the record's
    // default.
    const int channels = std::min(day.ChannelCount, ExportChannels);
    // slot < SlotsPerDay keeps a bad LastSlot from indexing past Present and Slots. Negative slots
    // are skipped.
    for (int slot = day.FirstSlot; slot <= day.LastSlot && slot < SlotsPerDay; ++slot) {
        if (slot < 0 || !day.Present[static_cast<std::size_t>(slot)])
            continue;
        // Slots after the buffer holds Vm4MaxRecords records are dropped.
        if (Buffer.Count >= Vm4MaxRecords)
            break;
        TVm4CountRecord& r = Buffer.Records[Buffer.Count++];
        r.Year = date.Year;
        r.Month = date.Month;
        r.Day = date.Day;
        // Slot 37 gives hour 37/4 = 9 and minute (37%4)*15 = 15, so 09:15.
        r.Hour = slot / 4;
        r.Minute = (slot % 4) * 15;
        for (int k = 0; k < channels; ++k)
            r.Counts[k] = Saturated(static_cast<std::int64_t>(day.Slots[static_cast<std::size_t>(slot)].Counts[k]) *
                                    divisors[k]);
        CurrentTime = std::max(CurrentTime, EncodeDateTime(r.Year, r.Month, r.Day, r.Hour, r.Minute));
    }
    return true;
}

int ExportCountingOutput(TCountingOutput Output, const TVm4DownloadBuffer& Buffer, const TZivConfig& Config,
                         std::uint32_t Mode, TDateTime CurrentTime, bool NoDivide, const std::string& OutputFileName,
                         const std::string& OutputFolder)
{
    const TOutputTraits traits = Traits(Output);
    // An empty OutputFileName falls back to the output's default name.
    const std::string outputFile = JoinPath(OutputFolder, OutputFileName.empty() ? traits.OutputName : OutputFileName);
    const std::string errorFile = JoinPath(OutputFolder, traits.ErrorName);
    // NoDivide passes every channel through undivided instead of using the Mode bits.
    const TChannelDivisors divisors = NoDivide ? UndividedChannels() : ChannelDivisorsFromMode(Mode);
    const std::vector<int> doors = EnabledDoorNumbers(Config);
    // A negative Count gives 0 and an oversized Count gives Vm4MaxRecords, so the loops never read
    // outside Records.
    const int count = std::clamp(Buffer.Count, 0, Vm4MaxRecords);

    const TRunFailureReport report = [errorFile, traits](const std::string& Message) {
        AppendErrorLine(errorFile, TErrorLineForm::SpacedWithCode, traits.FileErrorCode, FileErrorText(Message));
    };
    TExportRunScope scope;
    const int result = RunFileStep(
        [&] {
            const std::string indexFolder = JoinPath(OutputFolder, "index");
            // The index and the output file stay in memory for the export run.
            const std::string key = std::string(traits.Name) + "\n" + indexFolder + "\n" + outputFile;
            TCountingIndex* index = scope.Run()
                                         .Held<THeldCountingIndex>(
                                             key, traits.Name,
                                             [&] {
                                                 auto held = std::make_unique<THeldCountingIndex>();
                                                 // ACE keeps its own index: in one folder with ALVEON (both
                                                 // default to the same one) a shared index would let each
                                                 // write the other's records into its file, quarter hours
                                                 // as hour totals and hour totals as quarter hours.
                                                 if (Output == TCountingOutput::Ace)
                                                     held->Index = std::make_unique<TAceIndex>(indexFolder,
                                                                                               AceIndexFileName);
                                                 else
                                                     held->Index = std::make_unique<TAvelonIndex>(indexFolder, "");
                                                 // Holding makes Save a no-op and Load a one-time
                                                 // read. The index and output file are written by
                                                 // SaveHeld.
                                                 held->Index->HoldInMemory(outputFile);
                                                 return held;
                                             },
                                             report)
                                         .Index.get();

            std::vector<TVm4CountRecord> records;
            if (traits.Hourly)
                records = GroupIntoHours(Buffer, count);
            else
                records.assign(Buffer.Records, Buffer.Records + count);

            index->Load();
            try {
                TDoorSums sums;
                for (const TVm4CountRecord& r : records) {
                    // A record with an invalid time is logged with WrongTimestampCode and skipped,
                    // so no index line is made for it.
                    if (!IsValidRecordTime(r)) {
                        AppendErrorLine(errorFile, TErrorLineForm::SpacedWithCode, traits.WrongTimestampCode,
                                        WrongTimestampText(r));
                        continue;
                    }
                    ReduceRecordToDoors(r, Config, divisors, Carries(Output), sums);
                    std::int64_t entries = 0;
                    // Door numbers are 1-based; only enabled doors add into the entries.
                    for (int n : doors)
                        entries += sums.Entries[static_cast<std::size_t>(n - 1)];
                    // Hourly output stamps at minute 0, matching GroupIntoHours.
                    const TDateTime time = EncodeDateTime(r.Year, r.Month, r.Day, r.Hour, traits.Hourly ? 0 : r.Minute);
                    index->Add({TIndexValue(entries)}, time);
                }
            } catch (...) {
                // Saving before rethrowing keeps the records added so far. A held index ignores
                // Save and waits for SaveHeld.
                index->Save();
                throw;
            }
            index->Save();
            // Only pending lines are exported, and the newest line waits until CurrentTime is
            // Delay seconds past it.
            index->Export(outputFile, CurrentTime);
        },
        report);
    return scope.Finish(result);
}

int ExportCountingDayFile(TCountingOutput Output, const std::string& DayFile, const std::string& OutputFolder,
                          bool RestrictStartStop, TDateTime HStart, TDateTime HStop,
                          const std::string& OutputFileName, bool NoDivide)
{
    TZivConfig config;
    auto buffer = std::make_unique<TVm4DownloadBuffer>();
    TDateTime currentTime = 0;
    try {
        if (!DayFileToVm4Buffer(DayFile, config, *buffer, currentTime))
            return ExportDone;
    } catch (const EDayInputError& e) {
        // A day file that cannot be read is reported like any file error of the writer.
        const TOutputTraits traits = Traits(Output);
        AppendErrorLine(JoinPath(OutputFolder, traits.ErrorName), TErrorLineForm::SpacedWithCode,
                        traits.FileErrorCode, FileErrorText(e.what()));
        SetLastExportError(e.what());
        return ExportFileError;
    }
    // The filter comes after CurrentTime was taken, so the newest line's delay is measured against
    // the file's latest record, not the latest kept one.
    if (RestrictStartStop)
        FilterVm4ByTime(*buffer, HStart, HStop);
    // The day file's own Mode supplies the divisors, matching the multiplication in
    // DayFileToVm4Buffer.
    return ExportCountingOutput(Output, *buffer, config, config.Mode, currentTime, NoDivide, OutputFileName,
                                OutputFolder);
}
