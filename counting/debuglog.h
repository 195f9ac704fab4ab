// Plain text trace of failures and rare events in "debug.txt" of the current folder.
// Logging never disturbs the caller: every error of its own is swallowed.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Appends "dd/mm/yyyy hh:nn:ss<TAB>Text" to "debug.txt". Level (0 information, 3 error)
// and Data do not change the line.
void WriteLog(int Level, const std::string& Text, const void* Data = nullptr);

// One line per text, as WriteLog writes them, all with one time stamp and appended at once:
// many lines cost one opening of the file.
void WriteLogLines(int Level, const std::vector<std::string>& Texts);

// The file step of WriteLog: each CR LF pair becomes one blank, then one line is appended.
void AppendDebugFile(const std::string& Line);

// WriteLog for a caller that must say the line elsewhere when it reached no log: empty when
// it was written, else why not ("Cannot write <current folder>/debug.txt: Access is
// denied."). Never throws.
std::string WriteLogOrWhy(int Level, const std::string& Text);

// A run that may yet start again from the beginning in the same process (see TDesktopStart)
// writes each of its lines once: what it said up to then is handed to the new start, which
// does not say it again.
// While kept (On), the texts written are kept with those handed on from an earlier start;
// once the run can no longer start again (Off) they are let go.
void KeepSaidLines(bool On);
// Use is given the texts kept so far with the log held: no line is written
// until it returns (a start again made there hands on exactly what was said).
void WithSaidLines(const std::function<void(const std::vector<std::string>&)>& Use);
// In the new start: Texts were said already; each is written no more for one time it comes
// again (the second of two alike is written).
void AlreadySaid(std::vector<std::string> Texts);
// The run's work begins: nothing more is kept, and what an earlier start said that has not
// come again is forgotten; all that comes is written.
void EndSaidLines();
