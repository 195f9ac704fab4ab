// A shop of the reporting program's own for a window test: runtime folder, registry and "C:\"
// drive under the test's folder, the program folder "prog", and settings that keep the start-up
// away from devices (files mode, no acquisition at start); the stand-in detector and box
// library for a test that acquires; plus the smallest day file.
#pragma once

#include "Comserv.h"
#include "registry.h"
#include "testutil.h"
#include "zivcfg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <sys/stat.h>

namespace zephtest {

inline const std::string ZephKey = "\\SOFTWARE\\TARNWELL\\ZEPH";

// One day file of a single door: Visitors at 10:00 of Date ("dd/mm/yyyy").
inline std::string DayFile(const std::string& Date, int Visitors)
{
    return "#TZIV01\r\n# Shop name: Test\r\n#D1DEntrance\r\n#C1YE1\r\n#S\r\n"
           "Magasin \tDate \tHeure \t CANALS\r\n\t\t\tCNL1\r\n"
           "001\t" + Date + "\t10:00\t " + std::to_string(Visitors) + "\r\n";
}

// A plain file where the outgoing folder Folder (under Dir) should be, so that nothing can be
// written into it; Unblock puts the folder back, empty.
inline void BlockFolder(const testutil::TempDir& Dir, const std::string& Folder)
{
    std::filesystem::remove_all(Dir.file(Folder));
    testutil::writeFile(Dir.file(Folder), "not a folder");
}
inline void UnblockFolder(const testutil::TempDir& Dir, const std::string& Folder)
{
    std::filesystem::remove_all(Dir.file(Folder));
    std::filesystem::create_directories(Dir.file(Folder));
}

// The test's folder as the window's whole world: runtime folder, registry and drives under it,
// the program folder "prog", and the current folder Cwd (under the test's folder; empty: the
// test's folder itself). Everything is put back at the end.
class TWindowPlace {
public:
    explicit TWindowPlace(const testutil::TempDir& Dir, const std::string& Cwd = "") : dir_(Dir)
    {
        ::chmod(Dir.str().c_str(), 0700);
        std::filesystem::create_directories(Dir.file("prog"));
        SetEnv("XDG_RUNTIME_DIR", Dir.str());
        SetEnv("ZIV_REGISTRY_ROOT", Dir.file("registry"));
        SetEnv("ZIV_DRIVE_ROOT", Dir.file("drive"));
        cwd_ = std::make_unique<testutil::ChangeDir>(Cwd.empty() ? Dir.path() : std::filesystem::path(Dir.file(Cwd)));
        SetProgramFolderForTesting(Dir.file("prog"));
    }
    ~TWindowPlace()
    {
        cwd_.reset();
        SetProgramFolderForTesting(GetProgramFolder());
        env_.clear();
    }
    TWindowPlace(const TWindowPlace&) = delete;
    TWindowPlace& operator=(const TWindowPlace&) = delete;
    void SetEnv(const char* Name, const std::string& Value)
    {
        env_.push_back(std::make_unique<testutil::ScopedEnv>(Name, Value));
    }
    // The stand-in detector beside the program, answering from "detector.txt" of the test's
    // folder, and the stand-in VM4 box library answering from IntrScript (a file of it).
    void UseStandInBox(const std::string& IntrScript = "intr.txt")
    {
        SetEnv("ZIV_DETECTOR_SCRIPT", dir_.file("detector.txt"));
        SetEnv("ZIV_INTR_SCRIPT", dir_.file(IntrScript));
        SetEnv("ZIV_LIB_VM4INTR", std::string(ZIV_BINARY_DIR) + "/sim/libvm4intr.so");
        std::filesystem::create_symlink(std::string(ZIV_BINARY_DIR) + "/sim/ctr_detector", dir_.file("prog/ctr_detector"));
    }

private:
    const testutil::TempDir& dir_;
    std::vector<std::unique_ptr<testutil::ScopedEnv>> env_;
    std::unique_ptr<testutil::ChangeDir> cwd_;
};

// The settings that keep the start-up away from devices: files mode, no acquisition at start,
// no move into the default folder; FolderZiv as the settings hold it.
inline void WriteQuietSettings(const std::string& FolderZiv)
{
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(reg.OpenKey(ZephKey, true));
    reg.WriteString("DataRetrieveMode", "sdmFiles");
    reg.WriteInteger("ZivItrStartup", 0);
    reg.WriteString("FolderZiv", FolderZiv);
    reg.WriteInteger("V30", 1);
}

// The detector's shared page is one for the whole machine: a test program detecting at the same
// time may hold it for a moment, which looks like a concentrator not found. Once is asked again
// (for two seconds at most) while it finds none, unless Retry is false.
template <class Detect>
auto DetectRetried(Detect Once, bool Retry = true)
{
    auto d = Once();
    for (int attempt = 1; attempt < 40 && Retry && !d.Responded; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        d = Once();
    }
    return d;
}

class TShop : public TWindowPlace {
public:
    // FolderZiv as the settings hold it ("C:\Counts" is dir/drive/Counts).
    explicit TShop(const testutil::TempDir& Dir, const std::string& FolderZiv = "C:\\Counts") : TWindowPlace(Dir)
    {
        WriteQuietSettings(FolderZiv);
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(reg.OpenKey(ZephKey, true));
        reg.WriteInteger("TrayIcon", 0);
    }
};

// Door 1 on channels 1 (entries) and 2 (exits), the other doors off.
inline void SetDoorOneConfig(TZivConfig& Cfg, const std::string& Type = "VM4")
{
    Cfg.SetDeviceType(Type);
    for (int n = 1; n <= ZivMaxDoors; ++n)
        Cfg.Door(n) = TZivDoor{};
    for (int k = 1; k <= ZivMaxColumns; ++k)
        Cfg.Column(k) = TZivColumn{};
    Cfg.Column(1) = {true, false, 1, 0, ""};
    Cfg.Column(2) = {true, true, 1, 0, ""};
    Cfg.Door(1).Enabled = true;
    Cfg.Mode = 7;
}

} // namespace zephtest
