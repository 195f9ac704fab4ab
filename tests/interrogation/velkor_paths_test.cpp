// The built velkor program on settings as a Windows administrator writes them: a VELKOR.INI in
// Windows-1252 with accented folders and shop code keeps them byte for byte run after run,
// whatever the locale; a network share, written either way, is used where it is mounted under
// the drive root and never made there when it is not.
#include "velkorprogram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace velkortest;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for a scope, then puts back what was there.
class TEnvScope {
public:
    TEnvScope(const char* Name, const std::string& Value) : name_(Name)
    {
        if (const char* old = std::getenv(Name))
            old_ = old;
        ::setenv(Name, Value.c_str(), 1);
    }
    ~TEnvScope()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    TEnvScope(const TEnvScope&) = delete;
    TEnvScope& operator=(const TEnvScope&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::set<std::string> Entries(const std::string& Folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(Folder))
        names.insert(e.path().filename().string());
    return names;
}

} // namespace

class VelkorWindowsSettings : public VelkorProgram {
protected:
    std::string drive;

    void SetUp() override
    {
        VelkorProgram::SetUp();
        drive = dir.file("drive");
        fs::create_directories(drive);
    }
    void OneRecord(int Visitors)
    {
        testutil::writeFile(dir.file("intr.txt"),
                            "open 0\nvm4 " + dmy + " 10:00 " + std::to_string(Visitors) + " 1 0 0\nclose 0\n");
    }
    std::string Settings(const std::string& Folder, const std::string& Copy, const std::string& Shop = "001")
    {
        return "[FileOptions]\r\nFolderZiv=" + Folder + "\r\nZiv2ndCopy=1\r\nZiv2ndCopyDir=" + Copy +
               "\r\nShopName=" + Shop + "\r\n[Concentrator]\r\nConcentratorType=VM4\r\nMode=7\r\n";
    }
};

// Windows-1252 bytes: "Données", "Départ", "Élysée".
TEST_F(VelkorWindowsSettings, AccentedFoldersAndShopCodeStayTheSameRunAfterRun)
{
    const std::string donnees = "Donn\xE9" "es", depart = "D\xE9" "part", elysee = "\xC9" "lys\xE9" "e";
    for (const char* locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        TEnvScope lcAll("LC_ALL", locale);
        fs::remove_all(drive);
        fs::create_directories(drive + "/" + donnees + "/Comptage");
        testutil::writeFile(prog + "/VELKOR.INI",
                            Settings("C:\\" + donnees + "\\Comptage", "C:\\" + depart, elysee));
        testutil::writeFile(dir.file("detector.txt"), "port=COM3\n");
        std::string firstIni;
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            OneRecord(run);
            const TProcessResult r = Run({"-A"});
            ASSERT_TRUE(r.Started) << r.StartErrorText;
            ASSERT_FALSE(r.TimedOut);
            EXPECT_EQ(r.ExitCode, 0) << testutil::readFile(prog + "/debug.txt");

            // One data folder and one copy folder, the ones the settings name.
            EXPECT_EQ(Entries(drive), (std::set<std::string>{donnees, depart}));
            EXPECT_EQ(Entries(drive + "/" + donnees), std::set<std::string>{"Comptage"});
            const std::string day = testutil::readFile(drive + "/" + donnees + "/Comptage/" + yymmdd + ".ziv");
            EXPECT_NE(day.find(elysee + "\t" + dmy + "\t10:00\t " + std::to_string(run) + "\t 1\t 0\t 0\r\n"),
                      std::string::npos)
                << day;
            EXPECT_EQ(day.find("\xC3"), std::string::npos) << "UTF-8 in the day file";
            EXPECT_EQ(testutil::readFile(drive + "/" + depart + "/" + yymmdd + ".ziv"), day);

            // The settings are written back as they were read: the same bytes every run.
            const std::string ini = testutil::readFile(prog + "/VELKOR.INI");
            EXPECT_NE(ini.find("FolderZiv=C:\\" + donnees + "\\Comptage\r\n"), std::string::npos) << ini;
            EXPECT_NE(ini.find("Ziv2ndCopyDir=C:\\" + depart + "\r\n"), std::string::npos) << ini;
            EXPECT_NE(ini.find("ShopName=" + elysee + "\r\n"), std::string::npos) << ini;
            if (run == 1)
                firstIni = ini;
            else
                EXPECT_EQ(ini, firstIni);
        }
    }
}

// "\\server\share\x" and "//server/share/x" stand for server/share/x under the drive root. A
// share mounted there (its folders present, in any case) takes the day files and the copies;
// one that is not fails the run, saying so, and no server or share folder is made.
TEST_F(VelkorWindowsSettings, ASharePathIsUsedWhereMountedAndNeverMadeWhereNot)
{
    struct Case {
        const char* share;
        bool asDataFolder; // else as the copy folder
        bool mounted;
    };
    std::vector<Case> cases;
    for (const char* share : {"\\\\server\\share\\Depart", "//server/share/Depart"})
        for (bool asData : {true, false})
            for (bool mounted : {true, false})
                cases.push_back({share, asData, mounted});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.share) + (c.asDataFolder ? " as data folder" : " as copy folder") +
                     (c.mounted ? ", mounted" : ", not mounted"));
        fs::remove_all(drive);
        fs::create_directories(drive + "/Local");
        fs::remove(prog + "/debug.txt");
        if (c.mounted)
            fs::create_directories(drive + "/SERVER/Share");
        testutil::writeFile(prog + "/VELKOR.INI", c.asDataFolder ? Settings(c.share, "C:\\Local")
                                                                 : Settings("C:\\Local", c.share));
        OneRecord(4);
        const TProcessResult r = Run({"-P:3"});
        ASSERT_TRUE(r.Started) << r.StartErrorText;
        ASSERT_FALSE(r.TimedOut);
        const std::string log = fs::exists(prog + "/debug.txt") ? testutil::readFile(prog + "/debug.txt") : "";
        const std::string onShare = drive + "/SERVER/Share/Depart/" + yymmdd + ".ziv";
        const std::string local = drive + "/Local/" + yymmdd + ".ziv";
        if (c.mounted) {
            EXPECT_EQ(r.ExitCode, 0) << log;
            EXPECT_NE(testutil::readFile(onShare).find("001\t" + dmy + "\t10:00\t 4\t 1"), std::string::npos);
            EXPECT_EQ(testutil::readFile(local), testutil::readFile(onShare));
            EXPECT_EQ(Entries(drive), (std::set<std::string>{"Local", "SERVER"}));
        } else {
            EXPECT_EQ(r.ExitCode, 1);
            EXPECT_NE(log.find("Velkor automatic interrogation failed: "), std::string::npos) << log;
            EXPECT_NE(log.find("The share \\\\server\\share is not mounted at " + drive + "/server/share."),
                      std::string::npos)
                << log;
            EXPECT_EQ(Entries(drive), std::set<std::string>{"Local"}) << "a server or share folder was made";
            // The day file is saved where it can be, with the copy folder unmounted.
            EXPECT_EQ(fs::exists(local), !c.asDataFolder);
        }
    }
}
