// Plain text trace of failures and rare events in "debug.txt" of the current folder.
// Logging never disturbs the caller: every error of its own is swallowed.
#pragma once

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
