// VCS output, in two steps. After each acquisition ExportVcs merges one line per enabled
// door and quarter hour into the staging file "VELKOR_VCS.DAT" of the staging folder
// ("C:\Comptage\VCS"); on the download message the relay moves the lines of quarter hours
// not relayed before into "VELKOR_VCS.DAT" in the outside system's folder and deletes the
// staging file, remembering the relayed quarter hours in "index_vcs.txt".
//
// VCS line: door, TAB, "dd/mm/yyyy", TAB, "hh:nn", TAB, entries, TAB, exits (the entries
// again for a door of a halved channel), TAB, "-1" or "0" (power breakdown).
#pragma once

#include "export_common.h"
#include "formatsettings.h"

#include <cstdint>
#include <string>

class TZivConfig;

inline constexpr const char* VcsStagingFolder = "C:\\Comptage\\VCS";
inline constexpr const char* VcsDataFileName = "VELKOR_VCS.DAT";
inline constexpr const char* VcsWarningFileName = "VELKOR_VCS.WRN";
inline constexpr const char* VcsRelayIndexFileName = "index_vcs.txt";

// What the dispatch and the relay take from the settings.
struct TVcsSettings {
    std::string OutputVCSDir = "C:\\timeless\\retail\\outils\\AF";
    bool OutputVCSNoErr = true; // field 5 always "0"
};

// The VCS writer's carried remainders of channels 1 to 4: they live for the run of the
// program; at start-up the program seeds them with CarriesFromReminders().
TChannelCarries& VcsCarries();

// Merges the buffer's records into the staging file of StagingFolder: records with a
// non-zero flags word are skipped, records dated after today logged to "VELKOR_VCS.WRN"
// (code -12). The lines of the buffer's last record end with "-1" when PowerBreakdown is set
// and NoErr is not. An empty buffer touches no file. Returns 0, or 5 after a file error.
int ExportVcs(const TVm4DownloadBuffer& Buffer, const TZivConfig& Config, std::uint32_t Mode,
              const std::string& StagingFolder, bool PowerBreakdown, bool NoErr);
// As the dispatch calls it: the fixed staging folder and OutputVCSNoErr.
int ExportVcs(const TVm4DownloadBuffer& Buffer, const TZivConfig& Config, std::uint32_t Mode, bool PowerBreakdown,
              const TVcsSettings& Settings);

// The relay: the staging lines whose quarter hour (fields 1 and 2, read with RelayFormat,
// the stored-date format of the settings) is new to the relay index are written as
// TargetFile, replacing it (nothing is written when no line is new); index entries older
// than today minus 7 days are purged, the index saved and the staging file deleted. Any
// failure raises and leaves the staging file for the next relay. Returns the number of
// lines relayed.
int RelayVcsOutput(const std::string& StagingFile, const std::string& IndexFile, const std::string& TargetFile,
                   const FormatSettings& RelayFormat);
// The same with the fixed staging folder and the outside folder of the settings.
int RelayVcsOutput(const TVcsSettings& Settings, const FormatSettings& RelayFormat);
