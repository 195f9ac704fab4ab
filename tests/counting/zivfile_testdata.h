// Day files as a box writes them, for the tests of the day-file reader.
#pragma once

#include "datetime.h"

#include <cstdio>
#include <string>
#include <vector>

namespace zivfiletest {

// One quarter hour of a generated day file: visitors on door 1, shop-window entries on door 2.
struct QuarterLine {
    TDateTime Day;
    int Hour, Minute;
    int Visitors, Window;
};

inline std::string DateText(TDateTime d)
{
    int y, m, dd;
    DecodeDate(d, y, m, dd);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", dd, m, y);
    return buf;
}

// A day file as a box writes it: door 1 a visitor door, door 2 a shop window, columns 1 and
// 2 their entries; title lines between header and data.
inline std::string DayFileText(const std::vector<QuarterLine>& lines)
{
    std::string t = "#TZIV01\r\n# Shop name: Test\r\n#D1DEntrance\r\n#D2CWindow\r\n#D3DSide\r\n#D4DBack\r\n"
                    "#C1YE1\r\n#C2YE2\r\n#R1111111111111111\r\n#K1.000\r\n#F0\r\n#S\r\n"
                    "Magasin \tDate \tHeure \t CANALS\t\t\t\r\n\t\t\tCNL1\tCNL2\tCNL3\tCNL4\r\n";
    for (const auto& l : lines) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "001\t%s\t%02d:%02d\t %d\t %d\r\n", DateText(l.Day).c_str(), l.Hour,
                      l.Minute, l.Visitors, l.Window);
        t += buf;
    }
    return t;
}

} // namespace zivfiletest
