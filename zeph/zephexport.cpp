// The export dispatch: after each acquisition (or delivered day file) every enabled writer
// gets the export copy of the download buffer or the new day files, in a fixed order; then
// the alarm processing. Also the relays of the staged VCS and CYLANDE data into the outside
// systems' folders, and the two stub deployments.
#include "zephmain.h"

#include "Comserv.h"
#include "advantage.h"
#include "aubade.h"
#include "clock.h"
#include "easy.h"
#include "export_ace.h"
#include "export_alveon.h"
#include "export_brickstream.h"
#include "export_cegid.h"
#include "export_cegidpgi.h"
#include "export_common.h"
#include "export_cylande.h"
#include "export_detay.h"
#include "export_run.h"
#include "export_vcs.h"
#include "export_winparf.h"
#include "debuglog.h"
#include "dotsoft.h"
#include "filelock.h"
#include "generix.h"
#include "index_cylande.h"
#include "ipsoft.h"
#include "lsil.h"
#include "reymark.h"
#include "savetarget.h"
#include "strutil.h"
#include "textfile.h"
#include "winpath.h"
#include "zephmodes.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

inline constexpr const char* ZephCylandeStagingFolder = "c:\\Comptage\\CYLANDE";
// LSIL's record of the quarters in its half hours, kept out of the receiving system's folder.
inline constexpr const char* ZephLsilStateFolder = "c:\\Comptage\\LSIL";
inline constexpr const char* ZephCegidPgiStub = "stub_velkor.exe";
inline constexpr const char* ZephCegidPgiTarget = "velkor_cegidpgi.exe";
inline constexpr const char* ZephDownloaderStub = "zeph_downloader.exe";

namespace {

// What is said of an output folder whose setting is empty, naming that setting: two unset
// folders are two different things to mend.
std::string FolderNotSetText(const std::string& Setting)
{
    return "Output folder not set: " + Setting + ".";
}

// Creates a relay's folder with its missing parents. An empty setting or a folder that
// cannot be made raises.
void ForceWriterFolder(const std::string& Folder, const std::string& Setting)
{
    if (Trim(Folder).empty())
        throw std::runtime_error(FolderNotSetText(Setting));
    if (const std::error_code ec = CreateMappedFolder(Folder))
        throw std::runtime_error("Can not create directory " + Folder + ": " + FolderErrorText(Folder, ec));
}

// A reason said as a sentence of its own before the list of outputs: one full stop at its
// end, whatever the message it came from ended with.
std::string Sentence(std::string Reason)
{
    while (!Reason.empty() && (Reason.back() == ' ' || Reason.back() == '\r' || Reason.back() == '\n'))
        Reason.pop_back();
    if (Reason.empty())
        return "unknown error.";
    if (Reason.back() != '.')
        Reason += '.';
    return Reason;
}

// What did not get one dispatch's read-out. Every failure of a writer takes this one path,
// whatever its kind: its folder that cannot be made, what it raises (a sub-folder, a fixed
// folder, its index or its files in the way), the result it returns, and what the end of
// the export run could not write for it. It fails that writer alone, as if it had failed
// itself, and the other writers and the alarms still get the read-out, which the box hands
// out only once. Each reason is said once, at the end, with every output it cost: in the
// log, and (by the caller) to the user who started the read.
class TDispatchMisses {
public:
    TDispatchMisses() = default;
    TDispatchMisses(const TDispatchMisses&) = delete;
    TDispatchMisses& operator=(const TDispatchMisses&) = delete;
    ~TDispatchMisses() { Log(); }

    // True when Folder is there (made when missing); false when Writer is to be skipped.
    // Setting names where the folder comes from, said when it is empty.
    bool Ready(const std::string& Folder, const std::string& Setting, const std::string& Writer)
    {
        if (Trim(Folder).empty()) {
            Add("set\n" + Setting, FolderNotSetText(Setting), Writer);
            return false;
        }
        const std::string key = "folder\n" + UpperCase(Bare(Folder));
        for (TFailed& f : Failed_)
            if (f.Key == key) {
                AddWriter(f, Writer);
                return false;
            }
        if (const std::error_code ec = CreateMappedFolder(Folder)) {
            Add(key, Sentence("Can not create directory " + Folder + ": " + FolderErrorText(Folder, ec)), Writer);
            return false;
        }
        return true;
    }

    // Writer failed for Reason.
    void Fail(const std::string& Writer, const std::string& Reason)
    {
        const std::string reason = Sentence(Reason);
        Add("failed\n" + reason, reason, Writer.empty() ? std::string("an output") : Writer);
    }

    // Runs Call for Writer; what it raises fails Writer alone and is kept with its reason.
    void Run(const std::string& Writer, const std::function<void()>& Call)
    {
        try {
            Call();
        } catch (const std::exception& e) {
            Fail(Writer, e.what());
        } catch (...) {
            Fail(Writer, std::string());
        }
    }

    // The failures met at the end of an export run, each its writer's.
    void FailAll(const std::vector<TRunFailure>& Failures)
    {
        for (const TRunFailure& f : Failures)
            Fail(f.Writer, f.Message);
    }

    // Logs each reason and hands back the lines logged, one a reason.
    std::string Log() noexcept
    {
        std::string said;
        try {
            for (const TFailed& f : Failed_) {
                std::string writers;
                for (const std::string& w : f.Writers)
                    writers += (writers.empty() ? "" : ", ") + w;
                const std::string line = f.Reason + " Outputs that did not get this read-out: " + writers + ".";
                said += (said.empty() ? "" : "\n") + line;
                WriteAppLog(line);
            }
        } catch (...) {
            // The log's own failure changes nothing for the dispatch.
        }
        Failed_.clear();
        return said;
    }

private:
    struct TFailed {
        std::string Key;
        std::string Reason;
        std::vector<std::string> Writers;
    };

    // One folder however it was typed: letter case and a closing separator aside.
    static std::string Bare(const std::string& Folder)
    {
        std::string bare = Trim(Folder);
        while (!bare.empty() && (bare.back() == '\\' || bare.back() == '/'))
            bare.pop_back();
        return bare;
    }
    static void AddWriter(TFailed& Failed, const std::string& Writer)
    {
        // A writer called for several day files is named once.
        if (std::find(Failed.Writers.begin(), Failed.Writers.end(), Writer) == Failed.Writers.end())
            Failed.Writers.push_back(Writer);
    }
    void Add(const std::string& Key, const std::string& Reason, const std::string& Writer)
    {
        for (TFailed& f : Failed_)
            if (f.Key == Key) {
                AddWriter(f, Writer);
                return;
            }
        Failed_.push_back({Key, Reason, {Writer}});
    }

    std::vector<TFailed> Failed_;
};

// Runs one writer that says its failure by its result: a result other than done fails it
// as what it raises would, with the reason it left (LastExportError). The dispatch goes on
// with the next writer.
void RunWriter(TDispatchMisses& Misses, const char* Writer, const std::string& Input, const std::function<int()>& Call)
{
    Misses.Run(Writer, [&] {
        SetLastExportError(std::string());
        const int result = Call();
        if (result == ExportDone)
            return;
        const std::string reason = LastExportError();
        Misses.Fail(Writer, reason.empty() ? "The output" + (Input.empty() ? std::string() : " of " + Input) +
                                                 " failed with result " + std::to_string(result) + "."
                                           : reason);
    });
}

// A relay that failed waits for the next one with its staged data; the log says why. A relay
// runs on another program's message: nobody waits for it, so it is not shown.
void LogRelayFailure(const std::string& Reason, const char* Relay)
{
    WriteAppLog(Sentence(Reason) + " The " + Relay + " data stay staged for the next relay.");
}

std::string FileNamePart(const std::string& Path)
{
    const size_t p = Path.find_last_of("\\/:");
    return p == std::string::npos ? Path : Path.substr(p + 1);
}

} // namespace

void TZEPHMainScreen::ExportOutputs(bool PowerBreakdown)
{
    const bool vm4 = SameText(ZivConfig.GetDeviceType(), "VM4");
    const std::uint32_t mode = ZivConfig.Mode;

    // The writers see a prepared copy; the window's buffer stays as the acquisition left it.
    auto copy = std::make_unique<TVm4DownloadBuffer>();
    std::memset(copy.get(), 0, sizeof(TVm4DownloadBuffer));
    if (vm4) {
        std::memcpy(copy.get(), FVm4Buffer.get(), sizeof(TVm4DownloadBuffer));
        if (AlarmUse4)
            ClearVm4Channel4(*copy);
        if (RestrictStartStop)
            FilterVm4ByTime(*copy, HStart, HStop);
        if (UseCorrCoeffs)
            ApplyWeekdayCoefficients(*copy, CorrCoeff);
    }
    const std::vector<std::string> files = FNewFiles;
    // The writers' shared files are written once at the end of the run: below, or at the
    // end of the folder scan this dispatch is part of; after an error, when it passes on.
    TDispatchMisses misses;
    // What the end of the run cannot write fails its writer as the writer's own failure would.
    TExportRunScope exportRun([&misses](const std::vector<TRunFailure>& f) { misses.FailAll(f); });

    if (OutputEASY && vm4 && misses.Ready(OutputEASYDir, "OutputEASYDir", "EASY")) {
        TFifLocalFile noFilter;
        RunWriter(misses, "EASY", {}, [&] {
            return ExportEasy(*copy, ZivConfig, mode, OutputEASYDir, OutputEASYDir, OutputEASYDivide,
                              FFifLocal ? *FFifLocal : noFilter);
        });
    }
    if (OutputCEGID && vm4 && misses.Ready(OutputCEGIDDir, "OutputCEGIDDir", "CEGID")) {
        RunWriter(misses, "CEGID", {}, [&] { return ExportCegid(*copy, ZivConfig, mode, OutputCEGIDDir); });
    }
    if (OutputCEGIDPGI && vm4 && misses.Ready(OutputCEGIDPGIDir, "OutputCEGIDPGIDir", "CEGID PGI")) {
        TCegidPgiSettings s;
        s.RetailMode = OutputCEGIDPGIRetailMode;
        s.RetailZuvori = OutputCEGIDPGIRetailZuvori;
        s.ShopId = OutputCEGIDPGIShopId;
        s.Code = OutputCEGIDPGICode;
        s.Folder = OutputCEGIDPGIDir;
        RunWriter(misses, "CEGID PGI", {}, [&] { return ExportCegidPgi(*copy, ZivConfig, mode, s); });
        misses.Run("CEGID PGI", [&] { DeployCegidPgiStub(OutputCEGIDPGIDir); });
    }
    if (OutputLSIL && vm4 && misses.Ready(OutputLSILDir, "OutputLSILDir", "LSIL") &&
        misses.Ready(ZephLsilStateFolder, std::string(), "LSIL")) {
        TLsilSettings s;
        s.Cc = OutputLSILCc;
        s.Code = OutputLSILCode;
        s.Dir = OutputLSILDir;
        s.StateDir = ZephLsilStateFolder;
        // Where a half hour its record cannot tell of is rebuilt from, read as this copy was made.
        s.DayFolder = FolderZiv;
        s.ShopCode = ZivShopId;
        s.ClearChannel4 = AlarmUse4;
        s.RestrictStartStop = RestrictStartStop;
        s.HStart = HStart;
        s.HStop = HStop;
        s.Log = [](const std::string& Line) { WriteAppLog(Line); };
        RunWriter(misses, "LSIL", {}, [&] { return ExportLsil(*copy, ZivConfig, mode, s); });
    }
    if (OutputGenerix && vm4 && misses.Ready(OutputGenerixDir, "OutputGenerixDir", "GENERIX")) {
        TGenerixSettings s;
        s.Dir = OutputGenerixDir;
        s.RestrictStartStop = RestrictStartStop;
        s.HStart = HStart;
        s.HStop = HStop;
        for (const std::string& f : files)
            RunWriter(misses, "GENERIX", f, [&] { return ExportGenerix(f, mode, s); });
    }
    if (OutputREYMARK && vm4 && misses.Ready(OutputReymarkDir, "OutputReymarkDir", "REYMARK")) {
        TReymarkSettings s;
        s.Dir = OutputReymarkDir;
        s.Brand = OutputReymarkBrand;
        s.Store = OutputReymarkStore;
        s.Country = OutputReymarkCountry;
        s.Serial = OutputReymarkSerial;
        s.RestrictStartStop = RestrictStartStop;
        s.HStart = HStart;
        s.HStop = HStop;
        for (const std::string& f : files)
            RunWriter(misses, "REYMARK", f, [&] { return ExportReymark(f, mode, s); });
    }
    if (OutputDOTSOFT && vm4 && misses.Ready(OutputDotsoftDir, "OutputDotsoftDir", "DOTSOFT")) {
        for (const std::string& f : files)
            RunWriter(misses, "DOTSOFT", f, [&] {
                return ExportDotsoft(f, mode, OutputDotsoftDir, OutputDotsoftCode, OutputDotsoftLCode,
                                     RestrictStartStop, HStart, HStop, ProgramFolder());
            });
    }
    if (OutputBRICKSTREAM && vm4 && misses.Ready(OutputBrickstreamDir, "OutputBrickstreamDir", "BRICKSTREAM")) {
        TBrickstreamSettings s;
        s.Folder = OutputBrickstreamDir;
        s.DivId = OutputBrickstreamDivId;
        s.StrId = OutputBrickstreamStrId;
        s.RestrictStartStop = RestrictStartStop;
        s.HStart = HStart;
        s.HStop = HStop;
        for (const std::string& f : files)
            RunWriter(misses, "BRICKSTREAM", f, [&] { return ExportBrickstream(f, s); });
    }
    if (OutputVCS && vm4 && misses.Ready(VcsStagingFolder, std::string(), "VCS")) {
        RunWriter(misses, "VCS", {}, [&] {
            return ExportVcs(*copy, ZivConfig, mode, VcsStagingFolder, PowerBreakdown, OutputVCSNoErr);
        });
    }
    if (OutputCYLANDE && vm4 && misses.Ready(ZephCylandeStagingFolder, std::string(), "CYLANDE")) {
        RunWriter(misses, "CYLANDE", {}, [&] {
            return ExportCylande(*copy, ZivConfig, mode, ZephCylandeStagingFolder, OutputCYLANDEFile);
        });
    }
    if (OutputWINPARF && vm4 && misses.Ready(OutputWINPARFDir, "OutputWINPARFDir", "WINPARF")) {
        TWinParfSettings s;
        s.Memn = OutputWINPARFMemn;
        s.Folder = OutputWINPARFDir;
        RunWriter(misses, "WINPARF", {}, [&] { return ExportWinParf(*copy, ZivConfig, mode, s); });
    }
    if (OutputIPSOFT && vm4)
        misses.Run("IPSOFT", [&] { ExportIpSoft(ZivConfig, *copy); });
    if (OutputACE && vm4 && misses.Ready(OutputACEDir, "OutputACEDir", "ACE")) {
        for (const std::string& f : files)
            RunWriter(misses, "ACE", f, [&] {
                return ExportAceDayFile(f, OutputACEDir, RestrictStartStop, HStart, HStop, std::string(), false);
            });
    }
    if (OutputALVEON && vm4 && misses.Ready(OutputALVEONDir, "OutputALVEONDir", "ALVEON")) {
        for (const std::string& f : files)
            RunWriter(misses, "ALVEON", f, [&] {
                return ExportAlveonDayFile(f, OutputALVEONDir, RestrictStartStop, HStart, HStop, std::string(),
                                           false);
            });
    }
    if (OutputADVANTAGE && vm4)
        RunWriter(misses, "ADVANTAGE", {}, [&] { return ExportAdvantage(ZivShopId, ZivConfig, *copy); });
    if (OutputAUBADE) {
        const std::string aubade = GetAubadeFolder();
        if (misses.Ready(aubade, "FolderZiv", "AUBADE"))
            for (const std::string& f : files)
                misses.Run("AUBADE", [&] { ExportAubade(f, aubade); });
    }
    if (OutputDETAY)
        misses.Run("DETAY", [&] { ExportDetay(FolderZiv); });
    exportRun.Finish();
    NoteDispatchMissed(misses.Log());

    if (AlarmUse4 && vm4) {
        try {
            ProcessAlarms();
        } catch (const std::exception& e) {
            WriteAppLog(std::string("Alarm processing: ") + e.what());
        } catch (...) {
            WriteAppLog("Alarm processing: unknown error");
        }
    }
}

void TZEPHMainScreen::NoteDispatchMissed(const std::string& Missed)
{
    // Said to the user at the end of an acquisition started by hand (once, however many
    // files the run delivered).
    if (!Missed.empty() && FDispatchMissed.find(Missed) == std::string::npos)
        FDispatchMissed += (FDispatchMissed.empty() ? "" : "\n") + Missed;
}

void TZEPHMainScreen::LogExportRunFailures(const std::vector<TRunFailure>& Failures)
{
    // The end of a folder scan's run: its failures are the writers' own, said as a dispatch's.
    TDispatchMisses misses;
    misses.FailAll(Failures);
    NoteDispatchMissed(misses.Log());
}

void TZEPHMainScreen::RelayOutputs()
{
    const bool vm4 = SameText(ZivConfig.GetDeviceType(), "VM4");
    // Each relay whose folder cannot be made waits for the next one; the other still goes.
    auto folderReady = [](const std::string& Folder, const char* Setting, const char* Relay) {
        try {
            ForceWriterFolder(Folder, Setting);
            return true;
        } catch (const std::exception& e) {
            LogRelayFailure(e.what(), Relay);
            return false;
        }
    };
    if (OutputVCS && vm4 && folderReady(OutputVCSDir, "OutputVCSDir", "VCS")) {
        RelayVcsOutput(JoinPath(VcsStagingFolder, VcsDataFileName), JoinPath(VcsStagingFolder, VcsRelayIndexFileName),
                       JoinPath(OutputVCSDir, VcsDataFileName));
    }
    if (OutputCYLANDE && vm4 && folderReady(OutputCYLANDEDir, "OutputCYLANDEDir", "CYLANDE")) {
        ExportCylandeIndex(ZephCylandeStagingFolder, JoinPath(OutputCYLANDEDir, FileNamePart(OutputCYLANDEFile)));
    }
}

void TZEPHMainScreen::RelayVcsOutput(const std::string& StagingFile, const std::string& IndexFile,
                                     const std::string& TargetFile)
{
    try {
        FormatSettings relayFormat;
        GetRelayFormatSettings(relayFormat);
        ::RelayVcsOutput(StagingFile, IndexFile, TargetFile, relayFormat);
    } catch (const std::exception& e) {
        LogRelayFailure(e.what(), "VCS");
    } catch (...) {
        LogRelayFailure(std::string(), "VCS");
    }
}

void TZEPHMainScreen::ExportCylandeIndex(const std::string& StagingFolder, const std::string& TargetFile)
{
    std::string why;
    if (!::ExportCylandeIndex(StagingFolder, TargetFile, &why))
        LogRelayFailure(why, "CYLANDE");
}

namespace {

// A stub program that could not be placed is said in the log, naming the file and why.
void LogStubFailure(const std::string& Target, int Err)
{
    WriteLog(3, "Can not place " + Target + ": " + WriteErrorText(Err));
}

} // namespace

void TZEPHMainScreen::DeployCegidPgiStub(const std::string& Folder)
{
    const std::string stub = MapWindowsPath(JoinPath(ProgramFolder(), ZephCegidPgiStub));
    const std::string target = MapWindowsPath(JoinPath(Folder, ZephCegidPgiTarget));
    // The target is locked by its path: its size, the clearing of its read-only attribute and
    // its replacement all work on what that one walk found, never through another account's
    // link. The stub is read as a save finds a file.
    TFileLock lock(target);
    TSaveTarget* found = HeldSaveTarget(target);
    if (!found) {
        // Said when refused, or when a target stands there that cannot be refreshed; a folder
        // without one has nothing to refresh.
        const int err = errno;
        TSaveTarget there;
        if (lock.Refused() || (there.ResolveForReading(target) && there.Exists()))
            LogStubFailure(target, err);
        return;
    }
    std::string bytes;
    if (!found->Restat() || !ReadFileBytes(stub, bytes)) {
        if (errno != ENOENT)
            LogStubFailure(target, errno);
        return;
    }
    if (!found->Exists() || static_cast<std::size_t>(found->File().st_size) == bytes.size())
        return;
    // A read-only target is replaced too, by a file that is no longer read-only.
    if (!ClearReadOnlyAttribute(target) || !WriteFileAtomic(target, bytes))
        LogStubFailure(target, errno);
}

void TZEPHMainScreen::DeployDownloaderStub(const std::string& Folder, const std::string& FileName)
{
    const std::string target = MapWindowsPath(JoinPath(Folder, FileName));
    const std::string stub = MapWindowsPath(JoinPath(ProgramFolder(), ZephDownloaderStub));
    // Never over a stub that is there, even an older one.
    if (!CopyFileAtomic(stub, target, false) && errno != EEXIST)
        LogStubFailure(target, errno);
}
