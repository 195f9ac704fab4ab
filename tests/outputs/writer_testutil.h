// Inputs for the writer tests: table records, a box configuration with every door and column
// cleared, and the fixed "today" the examples are worked out for.
#pragma once

#include "datetime.h"
#include "zivbuffers.h"
#include "zivcfg.h"

#include <initializer_list>

namespace writertest {

// The examples are worked out for exports made on 11 December 2026 at 18:00.
inline TDateTime ExportTime()
{
    return EncodeDateTime(2026, 12, 11, 18, 0);
}

inline TVm4CountRecord Record(int Year, int Month, int Day, int Hour, int Minute, int C1, int C2, int C3, int C4)
{
    TVm4CountRecord r{};
    r.Year = Year;
    r.Month = Month;
    r.Day = Day;
    r.Hour = Hour;
    r.Minute = Minute;
    r.Counts[0] = C1;
    r.Counts[1] = C2;
    r.Counts[2] = C3;
    r.Counts[3] = C4;
    return r;
}

inline TVm4DownloadBuffer Table(std::initializer_list<TVm4CountRecord> Records)
{
    TVm4DownloadBuffer b{};
    for (const TVm4CountRecord& r : Records)
        b.Records[b.Count++] = r;
    return b;
}

// No door enabled, no column imported.
inline TZivConfig ClearedConfig()
{
    TZivConfig cfg;
    for (int n = 1; n <= ZivMaxDoors; ++n)
        cfg.Door(n) = TZivDoor{};
    for (int k = 1; k <= ZivMaxColumns; ++k)
        cfg.Column(k) = TZivColumn{};
    return cfg;
}

} // namespace writertest
