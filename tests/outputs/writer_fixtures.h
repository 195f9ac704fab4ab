// Fixtures for the tests of the retail writers: table-copy records, a box configuration,
// day files written as the saving writes them, and a drive root in a temporary folder.
#pragma once

#include "clock.h"
#include "datetime.h"
#include "testutil.h"
#include "zivbuffers.h"
#include "zivcfg.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace writertest {

inline TVm4CountRecord Rec(int Year, int Month, int Day, int Hour, int Minute, int C1, int C2, int C3, int C4)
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

inline std::unique_ptr<TVm4DownloadBuffer> Copy(std::initializer_list<TVm4CountRecord> Records)
{
    auto b = std::make_unique<TVm4DownloadBuffer>();
    *b = TVm4DownloadBuffer{};
    for (const auto& r : Records)
        b->Records[b->Count++] = r;
    return b;
}

struct Col {
    int N;
    bool Import;
    bool Exits;
    int DoorRef;
};

// A concentrator ("VM4") with doors 1 to 32 disabled except those listed and the columns
// given, the rest not imported.
inline void Configure(TZivConfig& Config, std::uint32_t Mode, std::initializer_list<int> EnabledDoors,
                      std::initializer_list<Col> Columns)
{
    Config.SetDeviceType("VM4");
    Config.Mode = Mode;
    for (int n = 1; n <= 32; ++n) {
        Config.Door(n).Enabled = false;
        Config.Door(n).Name = "Porte " + std::to_string(n);
    }
    for (int n : EnabledDoors)
        Config.Door(n).Enabled = true;
    for (int n = 1; n <= 64; ++n)
        Config.Column(n).Import = false;
    for (const Col& c : Columns) {
        Config.Column(c.N).Import = c.Import;
        Config.Column(c.N).Exits = c.Exits;
        Config.Column(c.N).DoorRef = c.DoorRef;
    }
}

struct Slot {
    int Hour, Minute;
    std::int32_t Counts[4];
};

// A day file as the saving writes it: header of Config, the two title lines, one data line
// per slot (shop code "S1", 4 channels).
inline std::string DayFileText(const TZivConfig& Config, TDateTime Day, std::initializer_list<Slot> Slots)
{
    std::string data;
    for (const Slot& s : Slots)
        data += FormatDataLine("S1", Day, s.Hour, s.Minute, s.Counts) + "\r\n";
    // Signed as the saving signs it.
    TZivConfig signer;
    signer.Assign(Config);
    return signer.SignedDayFileText(data);
}

// Folder and file bits that let the unprivileged child of RunAsNobody read everything but
// write nothing (unless a test opens a file further).
inline void ReadOnlyForOthers(const std::filesystem::path& Root)
{
    ::chmod(Root.c_str(), 0755);
    for (const auto& e : std::filesystem::recursive_directory_iterator(Root))
        ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
}

} // namespace writertest
