#include "winpath.h"
#include "testutil.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class DriveRootEnv {
public:
    explicit DriveRootEnv(const std::string& root) { ::setenv("ZIV_DRIVE_ROOT", root.c_str(), 1); }
    ~DriveRootEnv() { ::unsetenv("ZIV_DRIVE_ROOT"); }
};

} // namespace

TEST(WinPath, DrivePathsLandUnderTheRootWithNamesAsOnDisk)
{
    testutil::TempDir tmp;
    fs::create_directories(tmp.path() / "Comptage" / "Data");
    testutil::writeFile(tmp.file("Comptage/Data/240131.ziv"), "x");
    DriveRootEnv env(tmp.str());
    const std::string root = tmp.str();

    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"C:\\Comptage\\Data\\240131.ziv", root + "/Comptage/Data/240131.ziv"},
        {"c:\\COMPTAGE\\data\\240131.ZIV", root + "/Comptage/Data/240131.ziv"},
        {"D:/comptage/DATA", root + "/Comptage/Data"},
        {"C:\\Comptage\\", root + "/Comptage/"},
        {"\\comptage\\\\data", root + "/Comptage/Data"},
        // Missing entries keep their spelling, also below a missing folder.
        {"C:\\COMPTAGE\\New\\File.TXT", root + "/Comptage/New/File.TXT"},
        {"C:\\", root + "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapWindowsPath(c.in), c.out) << c.in;
}

TEST(WinPath, DotDotOnADriveNeverLeavesTheDriveRoot)
{
    testutil::TempDir tmp;
    fs::create_directories(tmp.path() / "drive" / "Comptage" / "Data");
    const std::string root = tmp.str() + "/drive";
    DriveRootEnv env(root);
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        // As on Windows: ".." at the root of a drive is the root itself.
        {"C:\\..\\..\\etc\\passwd", root + "/etc/passwd"},
        {"\\..\\comptage", root + "/Comptage"},
        {"C:\\Comptage\\..\\..\\..\\Comptage\\DATA", root + "/Comptage/Data"},
        {"C:\\Comptage\\.\\Data\\..\\Data\\x.ziv", root + "/Comptage/Data/x.ziv"},
        {"D:/comptage/../..", root},
        {"C:\\..\\", root + "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapWindowsPath(c.in), c.out) << c.in;
}

TEST(WinPath, LinuxAndRelativePathsStayWhereTheyAre)
{
    testutil::TempDir tmp;
    fs::create_directories(tmp.path() / "Sub");
    DriveRootEnv env("/nonexistent-root");
    // An absolute Linux path is not moved under the drive root, but still matched case-blind.
    EXPECT_EQ(MapWindowsPath(tmp.str() + "/SUB/x.ini"), tmp.str() + "/Sub/x.ini");
    testutil::ChangeDir cd(tmp.path());
    EXPECT_EQ(MapWindowsPath("sub\\VELKOR.INI"), "Sub/VELKOR.INI");
    EXPECT_EQ(MapWindowsPath("..\\sub"), "../sub");
}

TEST(WinPath, DefaultRootIsTheFileSystemRoot)
{
    ::unsetenv("ZIV_DRIVE_ROOT");
    EXPECT_EQ(DriveRoot(), "/");
    EXPECT_EQ(MapWindowsPath("C:\\TMP\\nothing-here"), "/tmp/nothing-here");
}

TEST(WinPath, ExactNameWinsOverOtherCaseVariants)
{
    testutil::TempDir tmp;
    testutil::writeFile(tmp.file("data.TXT"), "a");
    testutil::writeFile(tmp.file("DATA.txt"), "b");
    EXPECT_EQ(MapWindowsPath(tmp.str() + "/DATA.txt"), tmp.str() + "/DATA.txt");
    EXPECT_EQ(MapWindowsPath(tmp.str() + "/data.TXT"), tmp.str() + "/data.TXT");
    // No exact match: the first in byte order, every time.
    EXPECT_EQ(MapWindowsPath(tmp.str() + "/Data.Txt"), tmp.str() + "/DATA.txt");
}

TEST(WinPath, MasksMatchCaseBlind)
{
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"a.ziv", "*.ZIV", true},      {"240131.ZIV", "*.ziv", true}, {"a.zivx", "*.ziv", false},
        {"README", "*.*", true},        {"240131.txt", "24????.txt", true}, {"24013.txt", "24????.txt", false},
        {"abc", "a*b*c", true},         {"abxc", "a*b*c", true},       {"ab", "a*b*c", false},
        {"", "*", true},                {"x.msg", "*.alr", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
}

TEST(WinPath, FindFilesKeepsDiskNamesInCaseBlindOrder)
{
    testutil::TempDir tmp;
    fs::create_directories(tmp.path() / "Data" / "Sub.ziv");
    testutil::writeFile(tmp.file("Data/b.ziv"), "12345");
    testutil::writeFile(tmp.file("Data/A.ZIV"), "1");
    testutil::writeFile(tmp.file("Data/c.txt"), "1");
    DriveRootEnv env(tmp.str());

    auto found = FindFiles("C:\\DATA\\*.Ziv");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].Name, "A.ZIV");
    EXPECT_EQ(found[1].Name, "b.ziv");
    EXPECT_EQ(found[1].Size, 5);
    EXPECT_FALSE(found[1].IsDirectory);
    EXPECT_EQ(found[2].Name, "Sub.ziv");
    EXPECT_TRUE(found[2].IsDirectory);

    EXPECT_TRUE(FindFiles("C:\\Missing\\*.ziv").empty());
}

TEST(WinPath, CreateMappedFolderMakesParentsAndRefusesWhatIsNoFolder)
{
    testutil::TempDir tmp;
    DriveRootEnv env(tmp.str());
    EXPECT_FALSE(CreateMappedFolder("D:\\Shop\\Out\\Index"));
    EXPECT_TRUE(fs::is_directory(tmp.path() / "Shop" / "Out" / "Index"));
    EXPECT_FALSE(CreateMappedFolder("D:\\Shop\\Out\\Index")) << "an existing folder is no error";
    testutil::writeFile(tmp.file("Shop/file.txt"), "x");
    EXPECT_EQ(CreateMappedFolder("D:\\Shop\\file.txt"), std::make_error_code(std::errc::not_a_directory));
}
