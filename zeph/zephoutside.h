// The outside programs the reporting program starts: where each is looked for, the command
// line it gets and what its exit code means. The window's operations that start them are
// members of TZEPHMainScreen (zephoutside.cpp); the pieces that need no window are here.
//
// Every program runs through the suite's process runner with an argument vector; the command
// texts below are built for logs and messages only and never reach a shell.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct TProcessResult;

// How long an outside program (a download program, an import tool, the cash-register batch)
// may run before its process group is ended: far beyond any real run of them.
inline constexpr std::chrono::milliseconds ZephOutsideTimeLimit = std::chrono::minutes(30);

inline constexpr const char* ZivDownloaderName = "VID-ZIV.EXE";
inline constexpr const char* Vm4DownloaderName = "VID-VM4.EXE";
inline constexpr const char* ToviProgramName = "tovi.exe";
inline constexpr const char* KadrixProgramName = "kadrix.exe";
inline constexpr const char* KadrixStartName = "Kadrix.exe";
// The desktop's openers of a file by its type, tried in this order: the first that exists
// opens it with the handler the user chose for text files.
inline constexpr const char* DesktopOpenerName = "xdg-open";
inline constexpr const char* GioOpenerName = "gio";
// How long an opener is waited for: it ends once the handler has started, or at once when
// there is none; one still running after this runs the handler itself and is left to it.
inline constexpr std::chrono::milliseconds DesktopOpenerGrace = std::chrono::seconds(3);
inline constexpr const char* ToviRegistryKey = "\\Software\\TARNWELL\\TOVI";
inline constexpr const char* ProgramFilesRegistryKey = "Software\\Microsoft\\Windows\\CurrentVersion";

// The cash-register product's import tools.
inline constexpr const char* ToviCountTool = "tvcnt.exe";
inline constexpr const char* ToviFilterTool = "tvfif.exe";
inline constexpr const char* ToviCashTool = "tvcss.exe";
inline constexpr const char* ToviUpdateTool = "tvupd.exe";

// Texts of the string table used here.
inline constexpr const char* SToviNotFound = "TOVI not found on this computer";
inline constexpr const char* SProgramNotExists = "Program does not exist ";
inline constexpr const char* SToviImportResult = "TOVI import result: ";
inline constexpr const char* SToviImportError = "TOVI import error: ";
inline constexpr const char* SCantExecute = "Can't execute ";
inline constexpr const char* SOutsideTimedOut = " did not end within %s and was stopped.";
inline constexpr const char* SOutsideStoppedAtClose = " was stopped: the program is closing.";
inline constexpr const char* SOutsideNotStartedAtClose = " was not started: the program is closing.";
inline constexpr const char* SOutsideExitCode = " ended with exit code ";
inline constexpr const char* SOutsideStillRunning = " is still running and was not started again.";
inline constexpr const char* SCantOpenFile = "Can't open ";
inline constexpr const char* SNoDesktopOpener = "no program to open it was found (xdg-open, gio)";

// The text in double quotes when it holds a blank, else unchanged.
std::string QuoteIfBlank(const std::string& Text);

// The program-files folder: the string value "ProgramFilesDir" of HKLM
// "Software\Microsoft\Windows\CurrentVersion"; empty when the key or value is missing or the
// value is no string.
std::string GetProgramFilesDir();

// What an import tool's exit code means ("ok", ..., "unknown error (42)").
std::string ToviExitText(int ExitCode);

// The import tool's command line as text: program, " -f:" file, " -d:" folder, each quoted
// when it holds a blank.
std::string ToviToolCommandLine(const std::string& Program, const std::string& FileName, const std::string& Folder);

// The file's name without its folder ('\' or '/' separated).
std::string FileNameOnly(const std::string& Path);

// A time limit in words: "30 minutes", "90 seconds", "300 ms".
std::string LimitText(std::chrono::milliseconds Limit);

// What went wrong with an outside program, as a sentence naming Command; empty when it ran
// and ended with exit code 0. ExitText, when given, says what a code means.
std::string OutsideFailureText(const TProcessResult& Result, const std::string& Command,
                               std::chrono::milliseconds Limit, const std::string& ExitText = {});
