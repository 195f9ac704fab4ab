/*
 * Turns the program's arguments into a TVelkorStartup. Each option letter sets or clears its own
 * fields, so a later option overrides an earlier one: -A followed by -C leaves manual mode. The
 * exception is R, whose bits add up across repeats. State is never reset first, so any field the
 * command line does not name keeps the value the caller gave.
 */
#include "velkorcmd.h"

#include "ctr_detection.h"
#include "strutil.h"

#include <cctype>

void ParseVelkorCommandLine(const std::vector<std::string>& Args, TVelkorStartup& State)
{
    for (const std::string& arg : Args) {
        if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/'))
            continue;
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[1])));
        // An argument of two or three characters, such as "-A" or "-D:", gets an empty value. "-D:
        // C:\data " gives "C:\data".
        const std::string value = arg.size() > 3 ? Trim(std::string_view(arg).substr(3)) : std::string();
        switch (letter) {
        case 'A':
            State.AutomaticMode = true;
            break;
        case 'C':
            State.AutomaticMode = false;
            State.CompactWindow = false;
            break;
        case 'D': {
            std::string folder = value;
            // One trailing separator goes; a bare root keeps its own.
            if (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/') &&
                !(folder.size() == 3 && folder[1] == ':'))
                folder.pop_back();
            // "C:\data\" is stored as "C:\data", while "C:\" and "/" are stored as given; an empty
            // value stores an empty override.
            State.DataFolderOverride = folder;
            break;
        }
        case 'M':
            State.ShopNameOverride = value;
            break;
        case 'P': {
            // The port goes to the library and into the settings: only a name the detector
            // could have given (COM1 to COM256) is taken.
            const std::string port = "COM" + value;
            if (IsCtrdPortName(port)) {
                State.PortOverride = port;
                State.PortError.clear();
            } else {
                State.PortOverride.clear();
                // The message ends with the argument as typed, for example "-P:999". A later valid
                // P clears it again.
                State.PortError = SVelkorBadPort + arg;
            }
            break;
        }
        case 'R':
            // Character i of the value stands for channel i+1, and only a '2' sets its bit. So
            // -R:0202 sets bits 13 and 15 (channels 2 and 4); characters past the sixteenth are
            // ignored.
            for (std::size_t i = 0; i < value.size() && i < 16; ++i)
                if (value[i] == '2')
                    State.HalvingMask |= 1u << (12 + i);
            break;
        case 'W':
            State.CompactWindow = false;
            break;
        case 'Y':
            State.ForceNormalRead = true;
            break;
        default:
            break;
        }
    }
}
