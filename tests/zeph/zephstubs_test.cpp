// The stub programs that the reporting program places in outside systems' folders, as other
// local accounts meet them: a member's link in such a folder leads root's copy nowhere, and a
// copy that cannot be made is said in the log; a stub of the folder's own is still refreshed.
#include "zephmain.h"

#include "qtapp.h"
#include "sharedaccounts.h"
#include "testutil.h"
#include "zephshop.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class ZephStubs : public SharedAccounts {
protected:
    void SetUp() override
    {
        SharedAccounts::SetUp();
        if (IsSkipped())
            return;
        testutil::EnsureQApplication();
        shopEnv_ = std::make_unique<zephtest::TShop>(dir_);
        // The accounts of the group reach the outside system's folder ("C:\Pgi").
        ::chmod(dir_.str().c_str(), 0755);
        MakeFolder("drive", 0, 0, 0755);
        pgi_ = MakeFolder("drive/Pgi", 0, SuiteGroup, 02770);
        testutil::writeFile(dir_.file("prog/stub_velkor.exe"), "new stub");
        testutil::writeFile(dir_.file("prog/zeph_downloader.exe"), "downloader");
        ::chmod(dir_.file("prog/zeph_downloader.exe").c_str(), 0755);
    }
    void TearDown() override { shopEnv_.reset(); }

    std::string Pgi(const std::string& Name) const { return pgi_ + "/" + Name; }

    std::unique_ptr<zephtest::TShop> shopEnv_;
    std::string pgi_;
};

TEST_F(ZephStubs, AnotherAccountsLinkLeadsNoStubAnywhere)
{
    // Root's own program, read-only, and a name in root's folder where nothing is yet.
    testutil::writeFile(Keep("velkor.exe"), "root's program");
    ASSERT_EQ(::chmod(Keep("velkor.exe").c_str(), 0444), 0);
    ASSERT_EQ(AsB([&] {
                  return (::symlink(Keep("velkor.exe").c_str(), Pgi("velkor_cegidpgi.exe").c_str()) != 0) +
                         (::symlink(Keep("placed.exe").c_str(), Pgi("velkor_vcs.exe").c_str()) != 0);
              }),
              0);
    const testutil::ScopedUmask umask(022);
    TZEPHMainScreen w(std::vector<std::string>{});
    w.DeployCegidPgiStub("C:\\Pgi");
    w.DeployDownloaderStub("C:\\Pgi", "velkor_vcs.exe");

    EXPECT_EQ(testutil::readFile(Keep("velkor.exe")), "root's program");
    EXPECT_EQ(StatOf(Keep("velkor.exe")).st_mode & 07777, 0444u);
    EXPECT_EQ(testutil::folderNames(keep_), std::vector<std::string>{"velkor.exe"});
    const std::string log = testutil::readFile(dir_.file("debug.txt"));
    for (const std::string& name : {"velkor_cegidpgi.exe", "velkor_vcs.exe"})
        EXPECT_NE(log.find("\tCan not place " + Pgi(name) + ": \"" + Pgi(name) +
                           "\" is a symbolic link of another account: not written through\r\n"),
                  std::string::npos)
            << log;

    // The folder's own stubs: a read-only one of another size is replaced by a writable copy,
    // and a missing downloader is placed.
    ASSERT_EQ(AsB([&] { return ::unlink(Pgi("velkor_cegidpgi.exe").c_str()) + ::unlink(Pgi("velkor_vcs.exe").c_str()); }),
              0);
    testutil::writeFile(Pgi("velkor_cegidpgi.exe"), "old");
    ASSERT_EQ(::chmod(Pgi("velkor_cegidpgi.exe").c_str(), 0444), 0);
    w.DeployCegidPgiStub("C:\\Pgi");
    w.DeployDownloaderStub("C:\\Pgi", "velkor_vcs.exe");
    EXPECT_EQ(testutil::readFile(Pgi("velkor_cegidpgi.exe")), "new stub");
    EXPECT_EQ(StatOf(Pgi("velkor_cegidpgi.exe")).st_mode & 0200, 0200u);
    EXPECT_EQ(testutil::readFile(Pgi("velkor_vcs.exe")), "downloader");
    // A placed program can be run, as its source can; the suite's group may replace it.
    EXPECT_EQ(StatOf(Pgi("velkor_vcs.exe")).st_mode & 0777, 0775u);
}

} // namespace
