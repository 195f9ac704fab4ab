#include "zephoutside.h"
#include "flagscope.h"

#include "Comserv.h"
#include "dynlib.h"
#include "process.h"
#include "registry.h"
#include "syserror.h"
#include "winpath.h"
#include "zephmain.h"
#include "zephmodes.h"
#include "zivreadout.h"

#include <QAction>
#include <QCoreApplication>

#include <cstdio>
#include <sys/stat.h>

namespace {

bool IsFile(const std::string& Path)
{
    struct stat st {};
    return !Path.empty() && ::stat(MapWindowsPath(Path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A program path for the runner: a bare name would be searched on PATH, so it is made
// relative to the current folder as Windows would find it there.
std::string RunnablePath(const std::string& Path)
{
    std::string p = MapWindowsPath(Path);
    if (p.find('/') == std::string::npos)
        p = "./" + p;
    return p;
}

// The folder holding FileName among Candidates, searched in order without subfolders; kept
// only when the file is really there.
std::string FindProgramFolder(const std::vector<std::string>& Candidates, const std::string& FileName)
{
    for (const std::string& c : Candidates) {
        if (c.empty())
            continue;
        const std::string found = FindFileInTree(MapWindowsPath(c), FileName, false);
        if (!found.empty())
            return IsFile(JoinPath(found, FileName)) ? found : std::string();
    }
    return {};
}

} // namespace

std::string QuoteIfBlank(const std::string& Text)
{
    return Text.find(' ') == std::string::npos ? Text : "\"" + Text + "\"";
}

std::string GetProgramFilesDir()
{
    try {
        TRegistry reg(KEY_READ);
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        if (!reg.OpenKeyReadOnly(ProgramFilesRegistryKey))
            return {};
        const TRegDataType type = reg.GetDataType("ProgramFilesDir");
        if (type != TRegDataType::rdString && type != TRegDataType::rdExpandString)
            return {};
        return reg.ReadString("ProgramFilesDir");
    } catch (const std::exception&) {
        return {};
    }
}

std::string ToviExitText(int ExitCode)
{
    switch (ExitCode) {
    case 0: return "ok";
    case 1: return "command-line parameter(s) is(are) invalid";
    case 2: return "directory was not specified";
    case 3: return "specified directory does not exist";
    case 4: return "file name was not specified";
    case 5: return "specified file does not exist";
    case 6: return "BDE is not installed";
    case 7: return "can't find import filter for specified data file";
    case 8: return "wrong format of the line in data file";
    case 9: return "wrong data in the line of data file";
    case 20: return "the database is corrupted probably";
    default: return "unknown error (" + std::to_string(ExitCode) + ")";
    }
}

std::string ToviToolCommandLine(const std::string& Program, const std::string& FileName, const std::string& Folder)
{
    return QuoteIfBlank(Program) + " -f:" + QuoteIfBlank(FileName) + " -d:" + QuoteIfBlank(Folder);
}

std::string FileNameOnly(const std::string& Path)
{
    const std::size_t at = Path.find_last_of("\\/:");
    return at == std::string::npos ? Path : Path.substr(at + 1);
}

std::string LimitText(std::chrono::milliseconds Limit)
{
    const long long ms = Limit.count();
    if (ms >= 60000 && ms % 60000 == 0)
        return std::to_string(ms / 60000) + " minutes";
    if (ms >= 1000 && ms % 1000 == 0)
        return std::to_string(ms / 1000) + " seconds";
    return std::to_string(ms) + " ms";
}

std::string OutsideFailureText(const TProcessResult& Result, const std::string& Command,
                               std::chrono::milliseconds Limit, const std::string& ExitText)
{
    if (Result.Abandoned)
        return Command + (Result.Started ? SOutsideStoppedAtClose : SOutsideNotStartedAtClose);
    if (!Result.Started)
        return SCantExecute + Command + ": " + Result.StartErrorText;
    if (Result.TimedOut) {
        std::string text = SOutsideTimedOut;
        text.replace(text.find("%s"), 2, LimitText(Limit));
        return Command + text;
    }
    if (Result.ExitCode != 0)
        return Command + SOutsideExitCode + std::to_string(Result.ExitCode) +
               (ExitText.empty() ? std::string() : " (" + ExitText + ")");
    return {};
}

// ---- The window's operations ----

TProcessResult TZEPHMainScreen::RunOutsideProgram(TProcessOptions Options, const std::string& Command,
                                                  const std::function<std::string(int)>& ExitText)
{
    Options.TimeLimit = FOutsideTimeLimit;
    // The window lives on meanwhile: it repaints, the timer's other jobs run and suite
    // messages are answered. A close asked for gives the program up.
    Options.WhileWaiting = [this] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return !FCloseRequested;
    };
    TWorkScope work(*this);
    // Once a close is asked for, a program would be given up as soon as it started.
    TProcessResult result;
    if (FCloseRequested)
        result.Abandoned = true;
    else
        result = RunProcess(Options);
    const std::string failure =
        OutsideFailureText(result, Command, FOutsideTimeLimit,
                           ExitText && result.Started && result.ExitCode != 0 ? ExitText(result.ExitCode) : "");
    if (!failure.empty())
        WriteAppLog(failure);
    return result;
}

std::string TZEPHMainScreen::GetDownloaderPath() const
{
    return JoinPath(ProgramFolder(), ZivConfig.GetDeviceType() == "VM4" ? Vm4DownloaderName : ZivDownloaderName);
}

std::string TZEPHMainScreen::GetInterfaceLibraryPath() const
{
    // Where the loader takes the library from (the program folder unless redirected).
    return LibraryPath(ZivInterfaceLibrary(ZivConfig.GetDeviceType()));
}

bool TZEPHMainScreen::ExternalDownloaderExists() const
{
    return IsFile(GetDownloaderPath());
}

bool TZEPHMainScreen::InterfaceLibraryExists() const
{
    return IsFile(GetInterfaceLibraryPath());
}

bool TZEPHMainScreen::DownloaderAvailable()
{
    return DosModule ? ExternalDownloaderExists() : InterfaceLibraryExists();
}

std::vector<std::string> TZEPHMainScreen::GetDownloaderArgumentList() const
{
    std::vector<std::string> args;
    args.push_back("-R:" + (FolderZiv.empty() ? FolderZiv : MapWindowsPath(FolderZiv)));
    args.push_back("-M:" + ZivShopId);
    std::string options = "-O:ESC";
    if (ZivWinMode & 16)
        options += 'R';
    if (ZivWinMode & 32)
        options += 'Y';
    if (ZivWinMode & 64)
        options += 'Z';
    args.push_back(options);
    std::string halved;
    for (int ch = 0; ch < 4; ++ch)
        if (ZivConfig.Mode & (1u << (12 + ch)))
            halved += char('1' + ch);
    if (!halved.empty())
        args.push_back("-D:" + halved);
    if (DosPort <= 8) {
        args.push_back("-P:" + std::to_string(DosPort));
    } else {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%4.4x", static_cast<unsigned>(DosPort));
        args.push_back(std::string("-P:0x") + hex);
    }
    if (UseDosIrq)
        args.push_back("-I:" + std::to_string(DosIrq));
    return args;
}

std::string TZEPHMainScreen::GetDownloaderArguments() const
{
    std::vector<std::string> args = GetDownloaderArgumentList();
    args[0] = "-R:" + FolderZiv; // the folder as the user typed it
    std::string text;
    for (const std::string& a : args)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

std::string TZEPHMainScreen::FindToviProgram() const
{
    std::string location;
    try {
        TRegistry reg(KEY_READ);
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        if (reg.OpenKeyReadOnly(ToviRegistryKey) && reg.ValueExists("Location"))
            location = reg.ReadString("Location");
    } catch (const std::exception&) {
        location.clear(); // a value of another type counts as none
    }
    if (!location.empty())
        return IsFile(JoinPath(location, ToviProgramName)) ? location : std::string();
    const std::string programFiles = GetProgramFilesDir();
    return FindProgramFolder({programFiles.empty() ? std::string() : JoinPath(programFiles, "TOVI"), ProgramFolder()},
                             ToviProgramName);
}

std::string TZEPHMainScreen::FindKadrixProgram() const
{
    const std::string programFiles = GetProgramFilesDir();
    return FindProgramFolder(
        {programFiles.empty() ? std::string() : JoinPath(programFiles, "Kadrix"), "\\Kadrix", ProgramFolder()},
        KadrixProgramName);
}

void TZEPHMainScreen::FindOutsideProgramFolders()
{
    CashRegisterProgramFolder = FindToviProgram();
    CentralClientFolder = FindKadrixProgram();
}

void TZEPHMainScreen::RunToviTool(const std::string& Folder, const std::string& Tool, const std::string& FileName)
{
    // A tool that cannot run is a failure like any other: the status line is soon
    // overwritten, the log keeps it.
    if (Folder.empty() || !FolderExists(MapWindowsPath(Folder))) {
        SetStatusText(SToviNotFound);
        WriteAppLog(std::string(SToviNotFound) + ": " + Tool + " " + FileName);
        return;
    }
    const std::string program = JoinPath(Folder, Tool);
    if (!IsFile(program)) {
        SetStatusText(SProgramNotExists + program);
        WriteAppLog(SProgramNotExists + program);
        return;
    }
    // The tool gets the two arguments of its command line
    // (ToviToolCommandLine), each whole, with the paths as they lie here.
    TProcessOptions options;
    options.Program = RunnablePath(program);
    options.Args = {"-f:" + (FileName.empty() ? FileName : MapWindowsPath(FileName)), "-d:" + MapWindowsPath(Folder)};
    const TProcessResult result =
        RunOutsideProgram(options, ToviToolCommandLine(program, FileName, Folder), &ToviExitText);
    if (result.TimedOut || result.Abandoned) {
        SetStatusText(SToviImportError + OutsideFailureText(result, Tool, FOutsideTimeLimit));
        return;
    }
    if (!result.Started) {
        SetStatusText(SToviImportError + result.StartErrorText);
        return;
    }
    SetStatusText(SToviImportResult + FileNameOnly(FileName) + " - " + ToviExitText(result.ExitCode));
}

void TZEPHMainScreen::AcCtrSendExecute()
{
    if (CentralClientFolder.empty())
        return;
    TProcessOptions options;
    options.Program = RunnablePath(JoinPath(CentralClientFolder, KadrixStartName));
    options.WorkDir = MapWindowsPath(CentralClientFolder);
    // Not waited for; the central send shows nothing, only a start failure is logged.
    std::string error;
    if (StartProcess(options, &error) == 0)
        WriteAppLog(SCantExecute + JoinPath(CentralClientFolder, KadrixStartName) + ": " + error);
}

void TZEPHMainScreen::AcCrBatchExecute()
{
    // The setting names a file to run, nothing more: text that is not exactly an existing
    // file's name (a command with arguments, say) runs nothing, and nothing in it is ever
    // read as arguments or by a shell.
    if (CRBatch.empty() || !IsFile(CRBatch))
        return;
    // The window's events run while it is waited for: the next slot or a click must not start
    // the batch a second time beside the first.
    if (FCrBatchRunning) {
        WriteAppLog(CRBatch + SOutsideStillRunning);
        return;
    }
    TFlagScope running(FCrBatchRunning);
    TProcessOptions options;
    options.Program = RunnablePath(CRBatch);
    const TProcessResult result = RunOutsideProgram(options, CRBatch);
    // Its exit code is logged only; a program that never ran to its end is shown to the user
    // who started it (not at a close: nobody is there to read it). Run by the schedule, it is
    // logged and on the status line: a dialog would hold the timer's next jobs back.
    if (!result.Abandoned && (!result.Started || result.TimedOut))
        WorkFailed(OutsideFailureText(result, CRBatch, FOutsideTimeLimit));
}

void TZEPHMainScreen::OpenInNotepad(const std::string& FileName)
{
    // A Linux desktop has no "notepad.exe": the desktop's opener hands the file to the
    // handler of its type. The user asked to see the file, so a file that nothing opens is
    // said, not passed over.
    const std::string path = MapWindowsPath(FileName);
    std::string failure = SNoDesktopOpener;
    for (const char* opener : {DesktopOpenerName, GioOpenerName}) {
        TProcessOptions options;
        options.Program = opener;
        if (std::string(opener) == GioOpenerName)
            options.Args.push_back("open");
        options.Args.push_back(path);
        options.TimeLimit = DesktopOpenerGrace;
        options.LeaveRunningAtLimit = true;
        options.WhileWaiting = [this] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            return !FCloseRequested;
        };
        TProcessResult result;
        {
            TWorkScope work(*this);
            if (FCloseRequested)
                return;
            result = RunProcess(options);
        }
        if (!result.Started && result.StartError == winerr::FileNotFound)
            continue; // not installed: the next opener
        if (result.Abandoned || result.LeftRunning || (result.Started && result.ExitCode == 0))
            return;
        failure = OutsideFailureText(result, BuildCommandLine(options.Program, options.Args), FOutsideTimeLimit);
        break;
    }
    const std::string text = SCantOpenFile + FileName + ": " + failure;
    WriteAppLog(text);
    ShowErrorDialog(text);
}
