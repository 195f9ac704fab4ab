// Starting outside programs. One runner for the whole suite: an argument vector handed to
// posix_spawn (never a shell), a working folder, the environment inherited, standard streams
// on /dev/null, no other descriptor passed on, the child in its own process group, and a
// time limit after which the whole group is killed and reaped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct TProcessOptions {
    // A name without '/' is searched on PATH; a relative path counts from the caller's
    // current folder (not from WorkDir).
    std::string Program;
    // Arguments after the program name.
    std::vector<std::string> Args;
    // Empty: the caller's current folder.
    std::string WorkDir;
    // No value: wait without limit.
    std::optional<std::chrono::milliseconds> TimeLimit;
    // At the time limit the program is left to run on alone (reaped when it ends) instead of
    // being killed: for a launcher that may stay with the program it launched.
    bool LeaveRunningAtLimit = false;
    // When set, called about every 50 ms while RunProcess waits (a window handles its
    // events there). Returning false gives the program up: its process group is killed and
    // reaped, and the result says Abandoned.
    std::function<bool()> WhileWaiting;
};

struct TProcessResult {
    bool Started = false;
    // When not started: the Windows error code (2 for a missing program, 267 for a missing
    // working folder) and its text.
    std::uint32_t StartError = 0;
    std::string StartErrorText;
    // The time limit passed: the process group was killed (or left running, below); ExitCode
    // is then not meaningful.
    bool TimedOut = false;
    // With LeaveRunningAtLimit: the time limit passed and the program runs on.
    bool LeftRunning = false;
    // WhileWaiting gave it up: the process group was killed.
    bool Abandoned = false;
    // Exit status of a normal end; for an end by a signal, 128 + the signal number.
    int ExitCode = -1;
    int Signal = 0;
};

// Starts the program and waits for it (or for the time limit). Sets the thread's last error
// (0 on a start, the start error otherwise).
TProcessResult RunProcess(const TProcessOptions& Options);

// Starts the program without waiting; the child is reaped in the background when it ends.
// Returns the process id, or 0 when the start failed (last error set, text in ErrorText).
pid_t StartProcess(const TProcessOptions& Options, std::string* ErrorText = nullptr);

// The Windows command line for the program and arguments, for logs and batch files only:
// an argument that is empty or holds a blank, a tab or a double quote is enclosed in double
// quotes, with quotes and the backslashes before them escaped as the Windows argument
// parser expects. Never handed to a shell.
std::string BuildCommandLine(const std::string& Program, const std::vector<std::string>& Args);
