#include "dotsoft.h"

#include "Comserv.h"
#include "curl_helper.h"
#include "export_common.h"
#include "export_run.h"
#include "scheduled_index.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"
#include "zivbuffers.h"
#include "zivcfg.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>

namespace {

constexpr const char* DotsoftWriterName = "DOTSOFT";

bool FileExists(const std::string& Path)
{
    struct stat st {};
    return ::stat(MapWindowsPath(Path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Day files are only read here; a read-only one is set back to normal as the day's writer
// expects to find it. Failing to do so does not stop the reading.
void SetAttributesNormal(const std::string& Path)
{
    (void)ClearReadOnlyAttribute(MapWindowsPath(Path));
}

// Stages the file of a half hour unless it already holds the same line, and schedules it
// for upload one minute after the half hour has ended. The file and the upload list are
// written at the end of the export run, the list first.
void FlushHalfHour(TExportRun& Run, const std::string& OutputDir, const std::string& FileCode,
                   const std::string& LineCode, const TDotsoftHalfHour& Half, const TRunFailureReport& Report)
{
    const std::string name = DotsoftFileName(FileCode, Half);
    const std::string line = DotsoftLine(LineCode, Half);
    std::string old;
    if (Run.FirstLine(OutputDir, name, old) && old == line)
        return; // unchanged: neither rewritten nor uploaded again
    // The list first: a file staged while its list cannot be read would go out unlisted.
    TIndexLines& list = Run.Index(JoinPath(OutputDir, DotsoftIndexName), DotsoftWriterName, Report);
    Run.StageFile(OutputDir, name, line, DotsoftWriterName, Report);
    const TDateTime start = EncodeDateTime(Half.Year, Half.Month, Half.Day, Half.Hour, Half.Minute);
    list.Add(name, IncMinute(start, 31));
}

} // namespace

std::string DotsoftFileName(const std::string& FileCode, const TDotsoftHalfHour& h)
{
    if (FileCode.find_first_of("/\\") != std::string::npos || FileCode.find('\0') != std::string::npos)
        throw std::invalid_argument("Invalid store code \"" + FileCode + "\": it may not hold a folder separator");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%4.4d%2.2d%2.2d%2.2d%2.2d00.txt", h.Year, h.Month, h.Day, h.Hour, h.Minute);
    return "comptage_" + FileCode + "_" + buf;
}

std::string DotsoftLine(const std::string& LineCode, const TDotsoftHalfHour& h)
{
    const int endMinutes = h.Hour * 60 + h.Minute + 30;
    char buf[128];
    std::snprintf(buf, sizeof buf, ";%2.2d%2.2d%4.4d;%2.2d%2.2d;%2.2d%2.2d;%4.4lld;%4.4lld;0;", h.Day, h.Month,
                  h.Year, h.Hour, h.Minute, (endMinutes / 60) % 24, endMinutes % 60,
                  static_cast<long long>(h.Entries), static_cast<long long>(h.Exits));
    return LineCode + buf;
}

void AddToDotsoftIndex(const std::string& Folder, const std::string& FileName, TDateTime Due)
{
    AddToIndexFile(JoinPath(Folder, DotsoftIndexName), FileName, Due);
}

void ProcessDotsoftIndex(const std::string& Folder,
                         const std::function<bool(const std::string&, const std::string&)>& Handler)
{
    ProcessIndexFile(JoinPath(Folder, DotsoftIndexName),
                     [&](const std::string& Name) { return Handler(Folder, Name); });
}

bool DotsoftUploadHandler(const std::string& Folder, const std::string& FileName, const std::string& ConfigFile)
{
    if (FileExists(JoinPath(Folder, FileName)))
        CurlUpload(Folder, FileName, ConfigFile);
    return true;
}

int ExportDotsoft(const std::string& DayFile, std::uint32_t /*Mode*/, const std::string& OutputDir,
                  const std::string& FileCode, const std::string& LineCode, bool RestrictStartStop, TDateTime HStart,
                  TDateTime HStop, const std::string& ProgramDir)
{
    const TRunFailureReport report = [OutputDir](const std::string& Message) {
        AppendErrorLine(JoinPath(OutputDir, DotsoftErrorName), TErrorLineForm::Tabbed, 0, Message);
    };
    TExportRunScope scope;
    TExportRun& run = scope.Run();
    const int result = RunFileStep(
        [&] {
            if (!FileExists(DayFile))
                return;
            SetAttributesNormal(DayFile);
            TZivConfig config;
            TDayCountTable day;
            if (!ReadDayInput(DayFile, config, day))
                return;

            const int from = SlotOfTime(HStart);
            const int to = SlotOfTime(HStop);
            const int channels = std::min(day.ChannelCount, MaxChannels);
            int open = -1; // half hour being summed
            TDotsoftHalfHour half;
            auto flush = [&] {
                if (open >= 0)
                    FlushHalfHour(run, OutputDir, FileCode, LineCode, half, report);
            };
            for (int s = std::max(day.FirstSlot, 0); s <= day.LastSlot && s < SlotsPerDay; ++s) {
                if (!day.Present[static_cast<std::size_t>(s)])
                    continue;
                if (RestrictStartStop && (s < from || s > to))
                    continue;
                if (s / 2 != open) {
                    flush();
                    open = s / 2;
                    // The start is taken from the first quarter hour of the half hour.
                    const TCountSlot& first = day.Slots[static_cast<std::size_t>(2 * open)];
                    half = TDotsoftHalfHour{first.Year, first.Month, first.Day, first.Hour,
                                            first.Minute < 30 ? 0 : 30, 0, 0};
                }
                const TCountSlot& slot = day.Slots[static_cast<std::size_t>(s)];
                for (int k = 1; k <= channels; ++k) {
                    const TZivColumn& column = config.Column(k);
                    if (!column.Import)
                        continue;
                    (column.Exits ? half.Exits : half.Entries) += slot.Counts[static_cast<std::size_t>(k - 1)];
                }
            }
            flush();

            // Uploads once the run's files and upload list are on disk: once per run, not per
            // day file.
            const std::string curlConfig = JoinPath(ProgramDir, DotsoftCurlConfigName);
            if (CurlConfigValid(curlConfig))
                run.AfterEnd(std::string(DotsoftWriterName) + " upload " + OutputDir, DotsoftWriterName,
                          [OutputDir, curlConfig] {
                              ProcessDotsoftIndex(OutputDir, [&](const std::string& Folder, const std::string& Name) {
                                  return DotsoftUploadHandler(Folder, Name, curlConfig);
                              });
                          },
                          report);
        },
        report);
    return scope.Finish(result);
}
