// The command line of the box interrogation program: which options it reads and what they
// set, kept apart from the window so that every case can be tested on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* SVelkorBadPort = "Port refused (COM1 to COM256 expected): ";

// What the command line sets at start; nothing of it is stored.
struct TVelkorStartup {
    bool AutomaticMode = true;
    bool CompactWindow = true;
    bool ForceNormalRead = false;
    std::string DataFolderOverride;
    std::string ShopNameOverride;
    std::string PortOverride;   // "COM" + the value of P; detection is skipped when set
    std::string PortError;      // a P whose port is not COM1..COM256: the message (and no port)
    std::uint32_t HalvingMask = 0; // bits 12..27: channel 1..16 halved
};

// Reads every argument in order (the program name excluded). An argument is an option when
// it is at least two characters long and starts with '-' or '/'; its second character, in
// either case, names the option and its value runs from the fourth character, trimmed (the
// third is a separator of any kind: -D:C:\data, /D=C:\data). Unknown options are ignored.
void ParseVelkorCommandLine(const std::vector<std::string>& Args, TVelkorStartup& State);
