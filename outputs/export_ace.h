// ACE output: the shop's entries per hour in "COMPTAGE.TXT", one line per hour
// ("dd/mm/yyyy", TAB, "hh", TAB, entries), staged through the counting index.
#pragma once

#include "export_common.h"

#include <cstdint>
#include <string>

class TZivConfig;

inline constexpr const char* AceOutputFileName = "COMPTAGE.TXT";
inline constexpr const char* AceErrorFileName = "COMPTAGE.ERR";
// The ACE writer's counting index in the "index" folder of its output folder.
inline constexpr const char* AceIndexFileName = "counting_index_ace.txt";

// What the dispatch hands the ACE writer.
struct TAceSettings {
    std::string OutputACEDir = "c:\\Comptage";
    bool RestrictStartStop = true;
    TDateTime HStart = 8.0 / 24.0;
    TDateTime HStop = 22.0 / 24.0;
};

// The ACE writer's carried remainders of channels 1 to 4: they live for the run of the
// program; at start-up the program seeds them with CarriesFromReminders().
TChannelCarries& AceCarries();

// Writes the records of Buffer, grouped into hours, into the output file (OutputFileName or
// "COMPTAGE.TXT" in OutputFolder) through its counting index "counting_index_ace.txt" in
// OutputFolder's "index" folder. Mode gives the divisors (all 1 with NoDivide). Records dated after today are
// logged to "COMPTAGE.ERR" with code -12. Returns 0, or 5 after a file error.
int ExportAce(const TVm4DownloadBuffer& Buffer, const TZivConfig& Config, std::uint32_t Mode, TDateTime CurrentTime,
              bool NoDivide, const std::string& OutputFileName, const std::string& OutputFolder);

// One day file: 0 when it does not exist, else the result of ExportAce on its records (kept
// between HStart and HStop when RestrictStartStop is set), the current time being its latest
// record's time.
int ExportAceDayFile(const std::string& DayFile, const std::string& OutputFolder, bool RestrictStartStop,
                     TDateTime HStart, TDateTime HStop, const std::string& OutputFileName, bool NoDivide);
// As the dispatch calls it: the settings' folder and hours, the default name, dividing.
int ExportAceDayFile(const std::string& DayFile, const TAceSettings& Settings);
