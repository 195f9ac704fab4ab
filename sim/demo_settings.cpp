// Presets registry values for the demo shop, for the demo and its tests only.
//
// Usage: demo_settings < PRESETS
// Each line of PRESETS names one value of HKEY_LOCAL_MACHINE, TAB-separated:
//   <key path> <TAB> <value name> <TAB> <kind> <TAB> <data>
// kinds: "text" (a string), "number" (a 32-bit integer), "time" ("hh:nn", stored as the
// fraction of a day the programs read back). Empty lines and lines starting with '#' are
// skipped. A value that already exists is left as it is, so that what the user changed in
// the programs survives the next start of the demo; only missing values are written. The
// store is the one ZIV_REGISTRY_ROOT names, as for the programs.
#include "registry.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    size_t pos = 0;
    for (;;) {
        const size_t tab = line.find('\t', pos);
        fields.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
        if (tab == std::string::npos)
            return fields;
        pos = tab + 1;
    }
}

bool ParseTime(const std::string& text, double& value)
{
    int hour = -1, minute = -1;
    char end = 0;
    if (std::sscanf(text.c_str(), "%d:%d%c", &hour, &minute, &end) != 2 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59)
        return false;
    value = (hour * 60 + minute) / 1440.0;
    return true;
}

bool ParseNumber(const std::string& text, int& value)
{
    size_t used = 0;
    try {
        value = std::stoi(text, &used);
    } catch (...) {
        return false;
    }
    return used == text.size();
}

} // namespace

int main()
{
    int lineNo = 0;
    int failures = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = SplitTabs(line);
        if (f.size() != 4) {
            std::cerr << "demo_settings: line " << lineNo << ": four TAB-separated fields expected\n";
            ++failures;
            continue;
        }
        const std::string& key = f[0];
        const std::string& name = f[1];
        const std::string& kind = f[2];
        const std::string& data = f[3];
        double time = 0;
        int number = 0;
        if ((kind == "time" && !ParseTime(data, time)) || (kind == "number" && !ParseNumber(data, number)) ||
            (kind != "time" && kind != "number" && kind != "text")) {
            std::cerr << "demo_settings: line " << lineNo << ": bad " << kind << " value \"" << data << "\"\n";
            ++failures;
            continue;
        }
        try {
            TRegistry reg;
            reg.SetRootKey(HKEY_LOCAL_MACHINE);
            if (!reg.OpenKey(key, true)) {
                std::cerr << "demo_settings: cannot open " << key << " (error " << reg.LastError() << ")\n";
                ++failures;
                continue;
            }
            if (reg.ValueExists(name))
                continue;
            if (kind == "time")
                reg.WriteTime(name, time);
            else if (kind == "number")
                reg.WriteInteger(name, number);
            else
                reg.WriteString(name, data);
        } catch (const std::exception& e) {
            std::cerr << "demo_settings: " << key << " " << name << ": " << e.what() << "\n";
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
