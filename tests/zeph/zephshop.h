// A shop of the reporting program's own for a window test: runtime folder, registry and "C:\"
// drive under the test's folder, the program folder "prog", and settings that keep the start-up
// away from devices (files mode, no acquisition at start); plus the smallest day file.
#pragma once

#include "Comserv.h"
#include "registry.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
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

class TShop {
public:
    // FolderZiv as the settings hold it ("C:\Counts" is dir/drive/Counts).
    explicit TShop(const testutil::TempDir& Dir, const std::string& FolderZiv = "C:\\Counts")
    {
        ::chmod(Dir.str().c_str(), 0700);
        std::filesystem::create_directories(Dir.file("prog"));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("XDG_RUNTIME_DIR", Dir.str()));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("ZIV_REGISTRY_ROOT", Dir.file("registry")));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("ZIV_DRIVE_ROOT", Dir.file("drive")));
        cwd_ = std::make_unique<testutil::ChangeDir>(Dir.path());
        SetProgramFolderForTesting(Dir.file("prog"));
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(reg.OpenKey(ZephKey, true));
        reg.WriteString("DataRetrieveMode", "sdmFiles");
        reg.WriteInteger("ZivItrStartup", 0);
        reg.WriteInteger("TrayIcon", 0);
        reg.WriteString("FolderZiv", FolderZiv);
        reg.WriteInteger("V30", 1); // no move into the default folder
    }
    ~TShop()
    {
        cwd_.reset();
        SetProgramFolderForTesting(GetProgramFolder());
        env_.clear();
    }
    TShop(const TShop&) = delete;
    TShop& operator=(const TShop&) = delete;
    void SetEnv(const char* Name, const std::string& Value)
    {
        env_.push_back(std::make_unique<testutil::ScopedEnv>(Name, Value));
    }

private:
    std::vector<std::unique_ptr<testutil::ScopedEnv>> env_;
    std::unique_ptr<testutil::ChangeDir> cwd_;
};

} // namespace zephtest
