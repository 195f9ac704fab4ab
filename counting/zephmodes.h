// The reporting program's three mode settings, stored in the registry as the names of their
// values, and its application log "zephlog.txt".
#pragma once

#include <string>
#include <vector>

enum class TDataRetrieveMode { sdmInterrog = 0, sdmFiles = 1, sdmDatabase = 2 };
enum class TCRMode { crInternal = 0, crLocalOnly = 1, crBatchSync = 2, crBatchHour = 3, crBatchTime = 4, crExternal = 5 };
enum class TCSMode { csNever = 0, csSync = 1, csTime = 2 };

// A value outside the list gives the text of value 0.
std::string DataRetrieveModeToStr(TDataRetrieveMode Value);
std::string CRModeToStr(TCRMode Value);
std::string CSModeToStr(TCSMode Value);

// Exact, case-sensitive match; any other text gives value 0.
TDataRetrieveMode StrToDataRetrieveMode(const std::string& Text);
TCRMode StrToCRMode(const std::string& Text);
TCSMode StrToCSMode(const std::string& Text);

// Appends "<short date> hh:nn:ss  Text" to "zephlog.txt" in the current folder; errors are swallowed.
void WriteAppLog(const std::string& Text);
// The same for several lines at once, stamped alike, in one append.
void WriteAppLogLines(const std::vector<std::string>& Lines);
