// The acquisition of the reporting program: reading the box (in process through the read-out
// dialog, or by the outside download program), taking the day files delivered into the data
// folder, and rewriting recent days from the central database before taking them; each new
// day file is then forwarded (second copy, the cash-register product's tools) and handed to
// the export dispatch.
#include "zephmain.h"
#include "flagscope.h"

#include "Comserv.h"
#include "clock.h"
#include "ctr_detection.h"
#include "dbdays.h"
#include "dbdownloadwalk.h"
#include "dayfilenames.h"
#include "dirdesc.h"
#include "export_run.h"
#include "process.h"
#include "strutil.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"
#include "zarndm.h"
#include "zephapp.h"
#include "zephmodes.h"
#include "ziv_savefile.h"
#include "zivdwl.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QStatusBar>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

// Texts of the string table used here.
inline constexpr const char* SZephCtrNotFound = "Counting concentrator not found";
inline constexpr const char* SZephCtrDetectedAt = "Counting concentrator detected at ";
inline constexpr const char* SZephConnectingTo = "Connecting to ";
inline constexpr const char* SZephDbDaySaved = "Donn\xE9" "es \xE0 partir %s sont enregistr\xE9s dans %s.";
inline constexpr const char* SZephBatchFile = "VIDAGE.BAT";
inline constexpr const char* SZephStatusFile = "zephlist.dst";

namespace {

constexpr int MaxDeliveredFiles = 64;
constexpr int DbDaysBack = 6;

std::string BaseNameOf(const std::string& Path)
{
    const size_t p = Path.find_last_of("\\/");
    return p == std::string::npos ? Path : Path.substr(p + 1);
}

std::string ReplacePercentS(std::string Format, const std::string& First, const std::string& Second)
{
    size_t p = Format.find("%s");
    if (p != std::string::npos) {
        Format.replace(p, 2, First);
        p = Format.find("%s", p + First.size());
        if (p != std::string::npos)
            Format.replace(p, 2, Second);
    }
    return Format;
}

} // namespace

void TZEPHMainScreen::ExecuteAcZiv(int Tag)
{
    if (FAcquiring)
        return;
    AcZiv->setData(Tag);
    try {
        // The scheduler's run, not the user's: called, not triggered.
        if (AcZiv->isEnabled())
            AcZivExecute();
    } catch (...) {
        AcZiv->setData(0);
        throw;
    }
    AcZiv->setData(0);
}

void TZEPHMainScreen::AcZivExecute()
{
    // No acquisition without its downloader, whoever asks; one at a time, and none once the
    // window closes: the window handles its events while it waits for outside programs, so a
    // timer tick or a suite message may ask meanwhile.
    if (!AcZiv->isEnabled() || FAcquiring || FClosing)
        return;
    FDispatchMissed.clear();
    {
        TFlagScope acquiring(FAcquiring);
        TWorkScope work(*this);
        switch (DataRetrieveMode) {
        case TDataRetrieveMode::sdmInterrog:
            RunBoxAcquisition();
            break;
        case TDataRetrieveMode::sdmDatabase:
            RunDatabaseAcquisition();
            RunFolderAcquisition();
            break;
        case TDataRetrieveMode::sdmFiles:
            RunFolderAcquisition();
            break;
        }
    }
    // By hand the user waits for an answer: outputs whose folder could not be made are shown
    // as well as logged, once every other output and the alarms have the read-out.
    if (!FDispatchMissed.empty() && UserStarted())
        ShowErrorDialog(FDispatchMissed);
    FDispatchMissed.clear();
    AnswerDownloadAskedMeanwhile();
}

void TZEPHMainScreen::RunBoxAcquisition()
{
    try {
        std::memset(FVm4Buffer.get(), 0, sizeof(TVm4DownloadBuffer));
        const TStartupDetection detection = DetectConcentrator();
        if (!detection.Responded && !detection.Failure.empty()) {
            // Nothing was asked: no word of the concentrator's silence, this computer's fault
            // in the log and, by hand, before the user.
            AcquisitionFailed(detection.Failure);
            return;
        }
        if (!detection.Responded) {
            ReportNoResponse();
            // By hand the user waits for an answer; the message file alone tells them nothing.
            if (UserStarted())
                AcquisitionFailed(SZephCtrNotFound);
            return;
        }
        if (detection.PowerBreakdown)
            ReportPowerBreakdown();
        if (!detection.ChannelAlarms.empty())
            ReportChannelAlarms(detection.ChannelAlarms);

        if (DosModule) {
            std::string newFile;
            RunExternalDownloader(newFile);
            // No day file found (or the program did not start): no file for the day-file writers.
            FNewFiles.clear();
            if (!newFile.empty())
                FNewFiles.push_back(newFile);
            ForwardNewData(newFile, true);
        } else {
            std::vector<std::string> newFiles;
            RunInternalDownload(AcZiv->data().toInt() == 0, newFiles);
            FNewFiles = newFiles;
            for (const std::string& f : FNewFiles)
                ForwardNewData(f, true);
        }
        ExportOutputs(detection.PowerBreakdown);
    } catch (const std::exception& e) {
        AcquisitionFailed(e.what());
    } catch (...) {
        AcquisitionFailed("unknown error");
    }
    RefreshAfterAcquisition();
}

void TZEPHMainScreen::AcquisitionFailed(const std::string& Message)
{
    WriteAppLog("AcZIVExecute: " + Message);
    // Started by hand: the user waits for an answer.
    if (UserStarted())
        ShowErrorDialog(Message);
}

void TZEPHMainScreen::RefreshAfterAcquisition()
{
    try {
        // Rescans the folder, reloads the days and shows the latest one, which may be a day
        // this read brought.
        ReloadDayFiles();
        UpdateView();
    } catch (const std::exception& e) {
        AppException(e);
    }
}

TStartupDetection TZEPHMainScreen::DetectConcentrator()
{
    TStartupDetection result;
    result.Responded = false;
    std::uint8_t flag = 0;
    std::string channels;
    std::string port;
    RunCtrDetector(ZivConfig.GetPort(), flag, channels, port, CtrDetectorTimeLimit, &result.Failure);
    if (port.empty()) {
        SetSplashText(CtrdOutcomeText(result.Failure, SZephCtrNotFound));
        return result;
    }
    ZivConfig.SetPort(port);
    result.Responded = true;
    result.PowerBreakdown = flag != 0;
    result.ChannelAlarms = channels;
    SetSplashText(SZephCtrDetectedAt + port);
    return result;
}

void TZEPHMainScreen::ShowDownloadDialog(TZivDownloadDlg& Dialog)
{
    if (IsAppMinimized()) {
        // In the tray: the dialog reads inside the window, without a modal loop of its own.
        Dialog.SetAutoClose(true);
        Dialog.setWindowFlags(Qt::Widget);
        Dialog.setParent(this);
        Dialog.move(0, 0);
        Dialog.show();
        while (Dialog.ModalResult() == 0 && !QCoreApplication::closingDown())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
    } else {
        Dialog.exec();
    }
}

void TZEPHMainScreen::RunInternalDownload(bool WithCurrentHour, std::vector<std::string>& NewFiles)
{
    auto dlg = std::make_unique<TZivDownloadDlg>(this);
    try {
        dlg->SetAutoClose(CloseConsole);
        TZivReadout& r = dlg->Readout();
        r.DataFolder = FolderZiv;
        r.DllFlags = static_cast<std::uint32_t>(ZivWinMode) | (WithCurrentHour ? 32u : 0u);
        dlg->SetShopCode(ZivShopId);
        dlg->SetConfig(&ZivConfig);
        r.ClearChannel4 = AlarmUse4;
        r.CoefFlag = UseCorrCoeffs;
        r.Coefficients = CorrCoeff;
        r.StaffFlag = UseStaffRemoval;
        for (size_t i = 0; i < StaffCoeff.size(); ++i)
            r.StaffCounts[i] = StaffCoeff[i];

        ShowDownloadDialog(*dlg);

        NewFiles = dlg->SavedFiles();
        std::memcpy(FVm4Buffer.get(), &dlg->Vm4Buffer(), sizeof(TVm4DownloadBuffer));
        SaveReminders(FRemaindersFile);
    } catch (...) {
        SetStatusText(dlg->ResultText());
        throw;
    }
    SetStatusText(dlg->ResultText());
}

std::string TZEPHMainScreen::LatestDayFileName() const
{
    return ::LatestDayFileName(FolderZiv, "ziv", FileY4);
}

void TZEPHMainScreen::RunExternalDownloader(std::string& NewFile)
{
    NewFile.clear();
    const std::string program = GetDownloaderPath();
    const std::string arguments = GetDownloaderArguments();
    std::string command;
    if (CloseConsole) {
        // The batch file is kept for whoever looks at what ran; the program itself is started
        // directly with its arguments, never through a shell.
        const std::string quoted = program.find(' ') != std::string::npos ? "\"" + program + "\"" : program;
        const std::string batch = JoinPath(ProgramFolder(), SZephBatchFile);
        WriteFileAtomic(MapWindowsPath(batch), JoinLinesCRLF({"@ECHO OFF", quoted + " " + arguments, "@CLS"}));
        command = batch;
    } else {
        command = program + " " + arguments;
    }
    TProcessOptions options;
    options.Program = MapWindowsPath(program);
    // One argument per option, the data folder as it lies here: a folder holding " -" stays
    // whole.
    options.Args = GetDownloaderArgumentList();
    const TProcessResult result = RunOutsideProgram(options, command);
    // A program that did not run to its end gave no day file to take.
    if (result.Abandoned)
        return;
    if (!result.Started || result.TimedOut) {
        // Logged already; shown only to the user who asked for the read.
        WorkFailed(OutsideFailureText(result, command, FOutsideTimeLimit));
        return;
    }
    NewFile = LatestDayFileName();
}

std::string TZEPHMainScreen::DatabaseLabel() const
{
    std::string db = DbDatabase;
    while (!db.empty() && (db.back() == '\\' || db.back() == '/'))
        db.pop_back();
    const size_t p = db.find_last_of("\\/");
    std::string folder = p == std::string::npos ? std::string() : db.substr(0, p);
    const size_t q = folder.find_last_of("\\/:");
    if (q != std::string::npos)
        folder = folder.substr(q + 1);
    return "[" + DbHost + ": " + folder + "/" + DbShopname + "]";
}

void TZEPHMainScreen::RunDatabaseAcquisition()
{
    SetStatusText(std::string());
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    try {
        const TDateTime today = std::floor(Date());
        TZivConfig config;
        auto dm = std::make_unique<TDmZarn>();
        DmZarn = dm.get();
        std::exception_ptr failure;
        try {
            SetStatusText(SZephConnectingTo + DatabaseLabel());
            QCoreApplication::processEvents();
            const TDbDownloadSettings settings{DbHost, DbUsername, DbShopname, DbDatabase, DbPassword, FolderZiv};
            const int shopId = ConnectDbShop(*dm, settings);
            TDayCountTable dbDay, fileDay;
            // Until a day is written the status line still says "Connecting to": a walk that
            // keeps every file, without a day to stop at, clears it as a stop does.
            bool saidSaved = false;
            for (int i = 0; i <= DbDaysBack; ++i) {
                const TDateTime day = today - i;
                std::string written;
                const TDbDayRefresh r = RefreshDbDayFile(*dm, shopId, config, dbDay, fileDay, FolderZiv, day, written);
                // A day without counts in the database keeps its file (a database restored from
                // an old backup must not empty recent days); the walk goes on to the day before,
                // unless the file holds nothing either: then the two agree.
                if (r == TDbDayRefresh::Unchanged || (r == TDbDayRefresh::NoData && fileDay.LastSlot < 0)) {
                    SetStatusText(std::string());
                    break;
                }
                if (r == TDbDayRefresh::NoData)
                    continue;
                SetStatusText(ReplacePercentS(SZephDbDaySaved, DatabaseLabel(), BaseNameOf(written)));
                StatusBar->repaint();
                saidSaved = true;
            }
            if (!saidSaved)
                SetStatusText(std::string());
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            dm->SetConnected(false);
        } catch (...) {
        }
        DmZarn = nullptr;
        dm.reset();
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        SetStatusText(e.what());
        if (UserStarted())
            AcquisitionFailed(e.what());
    } catch (...) {
        SetStatusText("Unknown error");
        if (UserStarted())
            AcquisitionFailed("Unknown error");
    }
    QApplication::restoreOverrideCursor();
}

void TZEPHMainScreen::RunFolderAcquisition()
{
    FDeliveredCount = 0;
    // One export run for the whole scan: the writers' indexes and accumulated files are
    // read once and written once, before the status file marks the files as taken.
    TExportRunScope exportRun([this](const std::vector<TRunFailure>& f) { LogExportRunFailures(f); });
    try {
        TDirectoryList list(FolderZiv, "ziv", std::string(), 0, SZephStatusFile);
        list.ForEachChanged(false, [this](const std::string& f, const std::string& p, bool& c) {
            return ProcessDeliveredFile(f, p, c);
        });
        exportRun.Finish();
        list.SaveStatus();
    } catch (const std::exception& e) {
        // A missing data folder: nothing taken, nothing marked; said on the status line.
        SetStatusText(e.what());
        AcquisitionFailed(e.what());
    }
    // After an error what the run did is still written.
    exportRun.Finish();
    RefreshAfterAcquisition();
}

bool TZEPHMainScreen::ProcessDeliveredFile(const std::string& FileName, const std::string& Param, bool& Continue)
{
    (void)Param;
    if (FDeliveredCount >= MaxDeliveredFiles) {
        Continue = false;
        return false;
    }
    ++FDeliveredCount;
    FNewFiles.clear();
    FNewFiles.push_back(FileName);

    // The outputs see the file's own configuration while it is taken.
    TZivConfig kept;
    kept.Assign(ZivConfig);
    struct TRestore {
        TZivConfig& Target;
        const TZivConfig& Source;
        ~TRestore() { Target.Assign(Source); }
    } restore{ZivConfig, kept};

    const std::string path = MapWindowsPath(FileName);
    if (!fs::exists(path))
        return true;
    try {
        TakeDeliveredFile(FileName, path);
    } catch (const std::exception& e) {
        // The scan keeps the file for the next run and says nothing: the reason is kept here.
        WriteAppLog(std::string("AcZIVExecute: ") + FileName + ": " + e.what());
        throw;
    }
    return true;
}

void TZEPHMainScreen::TakeDeliveredFile(const std::string& FileName, const std::string& Path)
{
    std::string text;
    if (!ReadFileBytes(Path, text))
        throw std::runtime_error("Cannot read " + FileName);
    ZivConfig.ReadHeader(text);

    int factor[4];
    for (int c = 0; c < 4; ++c)
        factor[c] = (ZivConfig.Mode >> (12 + c)) & 1u ? 2 : 1;

    std::memset(FVm4Buffer.get(), 0, sizeof(TVm4DownloadBuffer));
    TDayCountTable day;
    TZivConfig reader;
    if (ReadDayFile(Path, day, reader) != TDayFileRead::Read)
        throw std::runtime_error("Cannot read " + FileName);
    int y = 0, m = 0, d = 0;
    DecodeDate(day.Date, y, m, d);
    TVm4DownloadBuffer& buf = *FVm4Buffer;
    for (int s = day.FirstSlot; s <= day.LastSlot && s < SlotsPerDay && buf.Count < Vm4MaxRecords; ++s) {
        if (s < 0 || !day.Present[static_cast<size_t>(s)])
            continue;
        TVm4CountRecord& rec = buf.Records[buf.Count];
        rec.Minute = (s % 4) * 15;
        rec.Hour = s / 4;
        rec.Day = d;
        rec.Month = m;
        rec.Year = y;
        const TCountSlot& slot = day.Slots[static_cast<size_t>(s)];
        for (int c = 0; c < 4; ++c)
            rec.Counts[c] = c < day.ChannelCount ? slot.Counts[static_cast<size_t>(c)] * factor[c] : 0;
        rec.Flags = s == day.LastSlot ? 1 : 0;
        ++buf.Count;
    }
    ExportOutputs(false);
}

void TZEPHMainScreen::ForwardNewData(const std::string& FileName, bool Automatic)
{
    // Every step runs whatever the others did; what failed is said at the end (EndForward).
    TForwardRun run;
    run.ByUser = !Automatic;
    // 1. The new day file: second copy and the cash-register product's tool.
    if (!FileName.empty()) {
        try {
            if (Ziv2ndCopy) {
                CheckCopyFolder(Ziv2ndCopyDir);
                const std::string target = JoinPath(Ziv2ndCopyDir, BaseNameOf(FileName));
                // Replaced whole: the cash-register product may be reading the copy, and velkor
                // may be copying its own save there at the same time.
                if (!CopyFileAtomic(MapWindowsPath(FileName), MapWindowsPath(target)))
                    throw std::runtime_error("Cannot copy " + FileName + " to " + target + ": " + WriteErrorText(errno));
            }
        } catch (const std::exception& e) {
            ForwardFailed(run, e);
        }
        try {
            if (AutoUpdateTOVI) {
                run.ToolRan = true;
                RunToviTool(CashRegisterProgramFolder, "tvcnt.exe", FileName);
            }
        } catch (const std::exception& e) {
            ForwardFailed(run, e);
        }
    }
    // 2., 3. Pending filter and cash-register edits, and the days still owed.
    ForwardEdits(run, true, true);
    // 4. The tools' update step once any of them ran.
    EndForward(run);
}
