// Folders of the reporting program: the data folder with its neighbours, the output folders
// opened to the suite's group, and the failures of both.
#include "zephsettings.h"

#include "dropprivileges.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <sys/acl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Collects the error texts in Errors instead of showing a dialog, so tests can count and read
// them.
class TTestSettings : public TZEPHSettings {
public:
    std::vector<std::string> Errors;

protected:
    void ShowErrorDialog(const std::string& Text) override { Errors.push_back(Text); }
};

class ZephFoldersTest : public ::testing::Test {
protected:
    // Drive letters resolve under drive_ with the letter dropped, so C:\Out\Easy and
    // D:\Out\Cylande both land under it; ZIV_REGISTRY_ROOT is pointed into the temporary folder as
    // well.
    void SetUp() override
    {
        fs::create_directories(drive_);
        setenv("ZIV_DRIVE_ROOT", drive_.c_str(), 1);
        setenv("ZIV_REGISTRY_ROOT", tmp_.file("registry").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("ZIV_DRIVE_ROOT");
        unsetenv("ZIV_REGISTRY_ROOT");
    }

    bool IsDir(const std::string& Rel) const { return fs::is_directory(drive_ + "/" + Rel); }
    bool Exists(const std::string& Rel) const { return fs::exists(drive_ + "/" + Rel); }
    // Opened to the group: set-group-id and group-writable, never world-writable.
    bool IsShared(const std::string& Rel) const
    {
        struct stat st {};
        if (::stat((drive_ + "/" + Rel).c_str(), &st) != 0)
            return false;
        // All three conditions must hold.
        return (st.st_mode & S_ISGID) && (st.st_mode & S_IWGRP) && !(st.st_mode & S_IWOTH);
    }
    // Given an access list that what is made inside inherits, as the outputs' folders are.
    bool HasDefaultAcl(const std::string& Rel) const
    {
        // ACL_TYPE_DEFAULT asks for the list that new entries inside inherit; a folder without one
        // gives null or no entries.
        acl_t acl = acl_get_file((drive_ + "/" + Rel).c_str(), ACL_TYPE_DEFAULT);
        if (!acl)
            return false;
        const bool any = acl_entries(acl) > 0;
        // acl_get_file allocates the list, which acl_free releases.
        acl_free(acl);
        return any;
    }

    testutil::TempDir tmp_;
    // Built after tmp_, since it is declared after it.
    std::string drive_ = tmp_.file("drive");
};

TEST_F(ZephFoldersTest, DataFolderNeighboursAndSecondCopyAreCreated)
{
    TTestSettings s; // default data folder and second copy
    s.CreateDataFolders();
    EXPECT_TRUE(s.Errors.empty());
    // With the defaults the data folder is TARNWELL/Comptage; Caisse, Filters, Messages and Alarms
    // go beside it in TARNWELL, and the second copy is Depart.
    for (const char* dir : {"TARNWELL/Comptage", "TARNWELL/Caisse", "TARNWELL/Filters", "TARNWELL/Messages",
                            "TARNWELL/Alarms", "Depart"})
        EXPECT_TRUE(IsDir(dir)) << dir;
    // CompteursBrut only comes with a correction enabled, and Aubade and Detay belong to the
    // outputs.
    EXPECT_FALSE(Exists("TARNWELL/CompteursBrut"));
    EXPECT_FALSE(Exists("TARNWELL/Aubade"));
    EXPECT_FALSE(Exists("TARNWELL/Detay"));
    // Made as everything the suite makes is, the group's whatever the umask, so that the next
    // account of the group saves into them; but without the access list of the outputs' folders.
    for (const char* dir : {"TARNWELL/Comptage", "TARNWELL/Messages", "Depart"}) {
        EXPECT_TRUE(IsShared(dir)) << dir;
        EXPECT_FALSE(HasDefaultAcl(dir)) << dir;
    }

    // The raw-copy folder comes with either correction.
    for (int which = 0; which < 2; ++which) {
        // Removed so each round starts without the raw-copy folder.
        fs::remove_all(drive_ + "/TARNWELL");
        TTestSettings t;
        t.UseCorrCoeffs = which == 0;
        t.UseStaffRemoval = which == 1;
        t.CreateDataFolders();
        EXPECT_TRUE(IsDir("TARNWELL/CompteursBrut")) << which;
    }
}

TEST_F(ZephFoldersTest, DataFolderEndingWithASeparatorHoldsItsNeighbours)
{
    TTestSettings s;
    s.FolderZiv = "C:\\Shop\\Data\\";
    // With no second copy, Depart is not made.
    s.Ziv2ndCopyDir.clear();
    s.CreateDataFolders();
    EXPECT_TRUE(s.Errors.empty());
    for (const char* dir : {"Shop/Data", "Shop/Data/Caisse", "Shop/Data/Filters", "Shop/Data/Messages",
                            "Shop/Data/Alarms"})
        EXPECT_TRUE(IsDir(dir)) << dir;
    EXPECT_FALSE(Exists("Depart"));
}

TEST_F(ZephFoldersTest, EmptyDataFolderCreatesOnlyTheSecondCopy)
{
    TTestSettings s;
    // An empty data folder skips the data folder and its neighbours entirely.
    s.FolderZiv.clear();
    s.Ziv2ndCopyDir = "E:\\Copies";
    s.CreateDataFolders();
    EXPECT_TRUE(s.Errors.empty());
    EXPECT_TRUE(IsDir("Copies"));
    EXPECT_FALSE(Exists("Caisse"));
    EXPECT_FALSE(Exists("TARNWELL"));
}

TEST_F(ZephFoldersTest, FailingFolderIsShownAndTheRemainingOnesAreNotCreated)
{
    fs::create_directories(drive_ + "/TARNWELL");
    // A file where Caisse should go makes that creation fail.
    testutil::writeFile(drive_ + "/TARNWELL/Caisse", "a file, not a folder");
    TTestSettings s;
    s.CreateDataFolders();
    ASSERT_EQ(s.Errors.size(), 1u);
    // The text starts with the folder in Windows form and a carriage return, and a reason follows.
    EXPECT_EQ(s.Errors[0].rfind("Can not create directory C:\\TARNWELL\\Caisse\r", 0), 0u) << s.Errors[0];
    EXPECT_GT(s.Errors[0].size(), std::string("Can not create directory C:\\TARNWELL\\Caisse\r").size());
    // Comptage, made before Caisse, stays, and the file is untouched; Filters and Depart, due
    // after it, are not made, so creation stops at the first failure.
    EXPECT_TRUE(IsDir("TARNWELL/Comptage"));
    EXPECT_EQ(testutil::readFile(drive_ + "/TARNWELL/Caisse"), "a file, not a folder");
    EXPECT_FALSE(Exists("TARNWELL/Filters"));
    EXPECT_FALSE(Exists("Depart"));
}

TEST_F(ZephFoldersTest, OnlyTheFoldersOfEnabledOutputsAreCreatedAndShared)
{
    TTestSettings none;
    none.CreateOutputFolders();
    EXPECT_TRUE(none.Errors.empty());
    EXPECT_TRUE(fs::is_empty(drive_));

    TTestSettings s;
    s.FolderZiv = "C:\\Shop\\Data";
    s.OutputEASY = s.OutputCEGID = s.OutputCEGIDPGI = s.OutputCYLANDE = s.OutputLSIL = s.OutputGenerix = true;
    s.OutputREYMARK = s.OutputDOTSOFT = s.OutputBRICKSTREAM = s.OutputVCS = s.OutputWINPARF = true;
    s.OutputIPSOFT = s.OutputACE = s.OutputALVEON = s.OutputADVANTAGE = s.OutputAUBADE = s.OutputDETAY = true;
    s.OutputEASYDir = "C:\\Out\\Easy";
    s.OutputCEGIDDir = "C:\\Out\\Cegid";
    s.OutputCEGIDPGIDir = "C:\\Out\\Pgi";
    s.OutputCYLANDEDir = "D:\\Out\\Cylande";
    s.OutputLSILDir = "C:\\Out\\Lsil\\";
    s.OutputGenerixDir = "C:\\Out\\Generix";
    s.OutputReymarkDir = "C:\\Out\\Reymark";
    s.OutputDotsoftDir = "C:\\Out\\Dotsoft";
    s.OutputBrickstreamDir = "C:\\Out\\Brick";
    s.OutputVCSDir = "C:\\Out\\Vcs";
    s.OutputWINPARFDir = "C:\\Out\\Winparf";
    s.OutputACEDir = "C:\\Out\\Ace";
    s.OutputALVEONDir = "C:\\Out\\Alveon";
    s.CreateOutputFolders();
    // Aubade and Detay go beside the data folder, as Shop/Aubade and Shop/Detay, and every folder
    // gets both the shared mode and an inheritable access list.
    EXPECT_TRUE(s.Errors.empty());
    // The fixed folders of CYLANDE, VCS, IPSOFT and ADVANTAGE are one folder "Comptage",
    // whatever case they are written in.
    for (const char* dir : {"Out/Easy", "Out/Cegid", "Out/Pgi", "Comptage/CYLANDE", "Out/Cylande", "Out/Lsil",
                            "Out/Generix", "Out/Reymark", "Out/Dotsoft", "Out/Brick", "Comptage/VCS", "Out/Vcs",
                            "Out/Winparf", "Comptage/IPSOFT", "Out/Ace", "Out/Alveon", "Comptage", "Shop/Aubade",
                            "Shop/Detay"}) {
        EXPECT_TRUE(IsShared(dir)) << dir;
        EXPECT_TRUE(HasDefaultAcl(dir)) << dir;
    }
    // No second, upper-case Comptage exists, and the data folder itself is not made here.
    EXPECT_FALSE(Exists("COMPTAGE"));
    EXPECT_FALSE(Exists("Shop/Data"));

    // One output alone creates its folders only.
    fs::remove_all(drive_);
    fs::create_directories(drive_);
    TTestSettings v;
    v.OutputVCS = true;
    v.OutputVCSDir = "C:\\Out\\Vcs";
    v.CreateOutputFolders();
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(drive_))
        top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    // VCS alone needs its fixed Comptage\VCS and its own folder.
    EXPECT_EQ(top, (std::vector<std::string>{"Comptage", "Out"}));
    EXPECT_TRUE(IsShared("Comptage/VCS"));
    EXPECT_TRUE(IsShared("Out/Vcs"));
}

TEST_F(ZephFoldersTest, SharedFolderIsGrantedAlsoWhenItExisted)
{
    fs::create_directories(drive_ + "/Old");
    ::chmod((drive_ + "/Old").c_str(), 0700);
    std::vector<std::string> errors;
    // An existing folder is opened to the group as well, and true comes back with no message.
    EXPECT_TRUE(ForceSharedDirectory("C:\\Old", [&](const std::string& m) { errors.push_back(m); }));
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(IsShared("Old"));
}

TEST_F(ZephFoldersTest, SharedFolderFailuresNameTheFolderAndTheReason)
{
    testutil::writeFile(drive_ + "/Blocked", "x");
    std::vector<std::string> errors;
    auto show = [&](const std::string& m) { errors.push_back(m); };
    // Blocked is a file, so its subfolder cannot be made; the function returns false and reports
    // once.
    EXPECT_FALSE(ForceSharedDirectory("C:\\Blocked\\Out", show));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Can not create directory C:\\Blocked\\Out\r", 0), 0u) << errors[0];

    // A folder of another account cannot be opened to the group.
    ::chmod(tmp_.str().c_str(), 0755);
    ::chmod(drive_.c_str(), 0755);
    // The folders above Root are opened so the other account can reach Root, and the failure comes
    // from changing it, not from finding it.
    fs::create_directories(drive_ + "/Root");
    ::chmod((drive_ + "/Root").c_str(), 0755);
    // The other account does not own Root, so granting rights fails; 0 means false with exactly
    // this message, 1 success, 2 another message.
    int rc = testutil::RunAsNobody([&] {
        std::string message;
        bool ok = ForceSharedDirectory("C:\\Root", [&](const std::string& m) { message = m; });
        if (ok)
            return 1;
        return message == "Can not grant access rights to C:\\Root\rAccess is denied." ? 0 : 2;
    });
    EXPECT_EQ(rc, 0);
}

} // namespace
