#include "export_detay.h"

#include "export_run.h"
#include "Comserv.h"
#include "formatsettings.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"

#include <cerrno>
#include <ctime>
#include <map>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace {

// Last-write time to the nanosecond; false when the file cannot be looked at (errno set).
bool LastWriteTime(const std::string& Path, struct timespec& Time)
{
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0)
        return false;
    Time = st.st_mtim;
    return true;
}

bool Later(const struct timespec& A, const struct timespec& B)
{
    return A.tv_sec != B.tv_sec ? A.tv_sec > B.tv_sec : A.tv_nsec > B.tv_nsec;
}

void ForceFolder(const std::string& Folder)
{
    const std::error_code ec = CreateMappedFolder(Folder);
    if (ec)
        throw EDetayError("Cannot create folder \"" + Folder + "\". " + FolderErrorText(Folder, ec));
}

} // namespace

// ---- TSourceDecoder ----

void TSourceDecoder::Clear()
{
    Totals_.fill(0);
}

std::int32_t TSourceDecoder::GetHourTotal(int Hour) const
{
    if (Hour < 0 || Hour > 23)
        throw std::out_of_range("Hour out of range: " + std::to_string(Hour));
    return Totals_[static_cast<std::size_t>(Hour)];
}

void TSourceDecoder::AddToHour(int Hour, std::int32_t Value)
{
    if (Hour < 0 || Hour > 23)
        throw std::out_of_range("Hour out of range: " + std::to_string(Hour));
    // Wraps like the 32-bit total it is rather than overflowing.
    auto& total = Totals_[static_cast<std::size_t>(Hour)];
    total = static_cast<std::int32_t>(static_cast<std::uint32_t>(total) + static_cast<std::uint32_t>(Value));
}

std::string FormatDetayText(const TSourceDecoder& Decoder)
{
    std::string text;
    char buf[32];
    for (int h = 0; h < 24; ++h) {
        std::snprintf(buf, sizeof buf, "%2.2d:%d\r\n", h, Decoder.GetHourTotal(h));
        text += buf;
    }
    return text;
}

// ---- TDetayWriter ----

TDetayWriter::TDetayWriter() = default;

void TDetayWriter::AddDetayRecord(TZivConfig& Sender)
{
    const TZivDataLine& line = Sender.GetLineData();
    Decoder.AddToHour(HourOfTimeText(line.Time), line.TotalD);
}

void TDetayWriter::WriteDetayFile(const std::string& DayFile, const std::string& DetayFile)
{
    Decoder.Clear();
    struct EventScope {
        TZivConfig& Config;
        ~EventScope() { Config.OnDataLine = nullptr; }
    } scope{Config};
    Config.OnDataLine = [this](TZivConfig& Sender) { AddDetayRecord(Sender); };
    Config.ParseDayFile(MapWindowsPath(DayFile), false);
    Config.OnDataLine = nullptr;

    // Written whole at the end of the export run.
    try {
        TExportRunScope scope;
        scope.Run().StageFile(DetayFile, FormatDetayText(Decoder), "DETAY", nullptr);
        scope.FinishOrThrow();
    } catch (const std::runtime_error& e) {
        throw EDetayError(e.what());
    }
}

namespace {

// The DETAY files an export run has written so far, with the time of their writing.
struct TDetayWritten : TRunHeld {
    std::map<std::string, struct timespec> Times;
    void SaveHeld() override {}
};

} // namespace

void TDetayWriter::ExportDetayFolder(const std::string& DataFolder, const std::string& DetayFolder)
{
    TExportRunScope scope;
    // DETAY files written in this export run are not on disk before its end; each dates
    // from its writing. Later scans of the same run (one per delivered file) see them too.
    std::map<std::string, struct timespec>& written =
        scope.Run()
            .Held<TDetayWritten>(
                "DETAY written", "DETAY", [] { return std::make_unique<TDetayWritten>(); }, nullptr)
            .Times;
    for (const TFoundFile& found : FindFiles(JoinPath(DataFolder, "*.ziv"))) {
        if (found.IsDirectory)
            continue;
        const TDateTime date = DateFromFileName(found.Name);
        // The DETAY file's two-digit name would put a long name's 1924 or 1970 on 2024 or
        // 2070, over that day's own DETAY file.
        if (date == -1 || !FileNameHoldsDate(date))
            continue;
        const std::string dayFile = JoinPath(DataFolder, found.Name);
        const std::string target = DetayFolder + "\\" + FormatDateTime("yymmdd", date, FixedFormatSettings()) + DetayFileExt;

        struct timespec dayTime {}, targetTime {};
        if (!LastWriteTime(MapWindowsPath(dayFile), dayTime)) {
            if (errno == ENOENT)
                continue; // removed since the listing
            throw EDetayError("Cannot open file \"" + dayFile + "\". " + ErrnoText(errno));
        }
        // A missing DETAY file counts as the oldest.
        auto staged = written.find(target);
        bool haveTarget = staged != written.end();
        if (haveTarget)
            targetTime = staged->second;
        else
            haveTarget = LastWriteTime(MapWindowsPath(target), targetTime);
        if (!haveTarget || Later(dayTime, targetTime)) {
            WriteDetayFile(dayFile, target);
            struct timespec now {};
            ::clock_gettime(CLOCK_REALTIME, &now);
            written[target] = now;
        }
    }
    try {
        scope.FinishOrThrow();
    } catch (const std::runtime_error& e) {
        throw EDetayError(e.what());
    }
}

// ---- Entry points ----

std::string DetayFolderOf(const std::string& DataFolder)
{
    const std::size_t cut = DataFolder.find_last_of("\\/:");
    return (cut == std::string::npos ? std::string() : DataFolder.substr(0, cut + 1)) + DetayFolderName;
}

void ExportDetay(const std::string& DataFolder)
{
    TExportRunScope scope;
    const std::string detayFolder = DetayFolderOf(DataFolder);
    ForceFolder(detayFolder);
    TDetayWriter writer;
    writer.ExportDetayFolder(DataFolder, detayFolder);
    try {
        scope.FinishOrThrow();
    } catch (const std::runtime_error& e) {
        throw EDetayError(e.what());
    }
}

void ExportDetayFolder(const std::string& DataFolder, const std::string& DetayFolder)
{
    TDetayWriter writer;
    writer.ExportDetayFolder(DataFolder, DetayFolder);
}

void WriteDetayFile(const std::string& DayFile, const std::string& DetayFile)
{
    TDetayWriter writer;
    writer.WriteDetayFile(DayFile, DetayFile);
}
