#include "easy.h"

#include "export_run.h"

#include "Comserv.h"
#include "fiflocal.h"
#include "keyed_file.h"
#include "strutil.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"
#include "zivcfg.h"

#include <algorithm>
#include <any>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

// The first line of a file; false when the file does not exist. A file that exists but
// cannot be read raises.
bool ReadFirstLine(const std::string& Path, const std::string& Shown, std::string& Line)
{
    std::string bytes;
    if (!ReadFileBytes(MapWindowsPath(Path), bytes)) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        throw EScheduledIndexError("Cannot open file \"" + Shown + "\". " + ErrnoText(errno));
    }
    const std::vector<std::string> lines = SplitLines(bytes);
    if (lines.empty())
        return false;
    Line = lines.front();
    return true;
}

// Minutes since midnight of a time of day, rounded to the millisecond first.
int MinuteOfDay(TDateTime Time)
{
    std::int64_t days = 0, ms = 0;
    SplitDateTime(Time, days, ms);
    return static_cast<int>(ms / 60000);
}

} // namespace

TChannelCarries& EasyCarries()
{
    static TChannelCarries carries{};
    return carries;
}

TDateTime EasyFileTime(const std::string& FilePath)
{
    std::string name = FilePath;
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    const std::vector<std::string> fields = SplitString(name, '-');
    const int defaults[5] = {2010, 1, 1, 0, 0};
    int v[5];
    for (int i = 0; i < 5; ++i)
        v[i] = i < static_cast<int>(fields.size()) ? StrToIntDef(fields[static_cast<std::size_t>(i)], defaults[i])
                                                   : defaults[i];
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(v[0], v[1], v[2], date) || !TryEncodeTime(v[3], v[4], 0, 0, time))
        throw EScheduledIndexError("Invalid date and time in file name \"" + FilePath + "\"");
    return IncMinute(date + time, 20);
}

std::string EasyRecordFileName(const TVm4CountRecord& r)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "%4.4d-%2.2d-%2.2d-%2.2d-%2.2d.txt", r.Year, r.Month, r.Day, r.Hour, r.Minute);
    return buf;
}

std::string EasyLine(const TVm4CountRecord& r, const TZivConfig& Config, const TDoorSums& Sums)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "%2.2d/%2.2d/%4.4d;%2.2d:%2.2d", r.Day, r.Month, r.Year, r.Hour, r.Minute);
    std::string line = buf;
    const std::vector<int> doors = EnabledDoorNumbers(Config);
    for (int i = 0; i < EasyDoorFields; ++i) {
        line += ';';
        if (i < static_cast<int>(doors.size()))
            line += std::to_string(Sums.Entries[static_cast<std::size_t>(doors[static_cast<std::size_t>(i)] - 1)]);
        else
            line += '0';
    }
    line += ";000000";
    return line;
}

bool EasyMergeHandler(const std::string& Folder, const std::string& FileName, const TIndexArguments& Arguments)
{
    const std::string path = JoinPath(Folder, FileName);
    std::string line;
    if (ReadFirstLine(path, path, line)) {
        auto* target = Arguments.empty() ? nullptr : std::any_cast<TEasyFile*>(Arguments[0]);
        if (target)
            target->AddOrReplace(line);
    }
    return true;
}

bool EasyInsideOpeningHours(const TVm4CountRecord& r, const TFifLocalFile& Filter)
{
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(r.Year, r.Month, r.Day, date) || !TryEncodeTime(r.Hour, r.Minute, 0, 0, time))
        return false;
    const TFifRecord* hours = Filter.FindByDate(date);
    if (!hours)
        hours = Filter.DefaultRecord();
    if (!hours)
        return false; // no opening hours defined for the day: nothing is open
    const int minute = r.Hour * 60 + r.Minute;
    return minute >= MinuteOfDay(hours->FromTime) && minute < MinuteOfDay(hours->ToTime);
}

namespace {

constexpr const char* EasyWriterName = "EASY";

// The end of an EASY run: due files merged into "COMPTAGE.TXT" of OutputDir, sorted and
// saved; the index keeps the files of its folder under the cap.
void MergeDueEasyFiles(const std::string& OutputDir)
{
    TScheduledIndex index(JoinPath(OutputDir, EasyIndexFolder));
    TEasyFile target(JoinPath(OutputDir, EasyOutputName));
    std::vector<std::string> merged;
    index.Process(
        [&](const std::string& Folder, const std::string& Name, const TIndexArguments& Arguments) {
            merged.push_back(Name);
            return EasyMergeHandler(Folder, Name, Arguments);
        },
        TIndexArguments{&target});
    target.Sort();
    try {
        target.Save();
    } catch (...) {
        // The merged files have left the index; scheduled again, the next run that can
        // write the target merges them instead of losing them.
        for (const std::string& name : merged)
            index.Add(name, EasyFileTime(name));
        throw;
    }
}

} // namespace

int ExportEasy(const TVm4DownloadBuffer& Buffer, const TZivConfig& Config, std::uint32_t Mode,
               const std::string& OutputDir, const std::string& ErrorDir, bool Divide, const TFifLocalFile& Filter)
{
    const std::string errorFile = JoinPath(ErrorDir, EasyErrorName);
    const TChannelDivisors divisors = Divide ? ChannelDivisorsFromMode(Mode) : UndividedChannels();
    const TRunFailureReport report = [errorFile](const std::string& Message) {
        AppendErrorLine(errorFile, TErrorLineForm::TabbedWithCode, ErrCodeFileError, FileErrorText(Message));
    };

    // Per-record files, the index and the merge are written at the end of the export run.
    TExportRunScope scope;
    TExportRun& run = scope.Run();
    // Errors preparing the index pass to the caller.
    TScheduledIndex index(JoinPath(OutputDir, EasyIndexFolder));
    index.TimeCallback = EasyFileTime;
    index.Rebuild();

    const int result = RunFileStep(
        [&] {
            // The buffer comes from outside the writer: never read past its records.
            const int count = std::clamp(Buffer.Count, 0, Vm4MaxRecords);
            TDoorSums sums;
            for (int i = 0; i < count; ++i) {
                const TVm4CountRecord& r = Buffer.Records[i];
                if (!IsValidRecordTime(r)) {
                    AppendErrorLine(errorFile, TErrorLineForm::TabbedWithCode, ErrCodeWrongTimestamp,
                                    WrongTimestampText(r));
                    continue;
                }
                if (!EasyInsideOpeningHours(r, Filter))
                    continue;
                ReduceRecordToDoors(r, Config, divisors, EasyCarries(), sums);
                const std::string line = EasyLine(r, Config, sums);
                const std::string name = EasyRecordFileName(r);
                std::string old;
                if (run.FirstLine(index.Folder, name, old) && old == line)
                    continue; // unchanged: neither rewritten nor scheduled again
                // The index first: a file staged while its index cannot be read would never
                // be merged.
                TIndexLines& pending = run.Index(index.FileName, EasyWriterName, report);
                const TDateTime due = EasyFileTime(name);
                run.StageFile(index.Folder, name, line, EasyWriterName, report);
                pending.Add(name, due);
            }
            run.AtEnd(std::string(EasyWriterName) + " merge " + OutputDir, EasyWriterName,
                      [OutputDir] { MergeDueEasyFiles(OutputDir); }, report);
        },
        report);
    return scope.Finish(result);
}
