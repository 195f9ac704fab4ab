// The reporting program's second copy set as a Windows administrator writes it: a network
// share (either way of writing it) is used where it is mounted under the drive root and never
// made there when it is not; a path Windows refuses (pasted with its quotes, or holding a
// character no name may hold) is refused by name and never made into a folder; a copy asked
// for without a folder copies nothing. Each through the window as it ships, from its settings
// in the registry to an acquisition with the stand-in detector and box library.
#include "zephmain.h"

#include "Comserv.h"
#include "clock.h"
#include "elidedlabel.h"
#include "fiflocal.h"
#include "qtapp.h"
#include "registry.h"
#include "testutil.h"
#include "zephshop.h"
#include "zivcfg.h"

#include <QAction>
#include <QPointer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

using zephtest::ZephKey;

class TCopyScreen : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;
    std::vector<std::string> Errors;

protected:
    TStartupDetection DetectConcentrator() override
    {
        return zephtest::DetectRetried([this] { return TZEPHMainScreen::DetectConcentrator(); });
    }
    bool DownloaderAvailable() override { return true; }
    void ShowErrorDialog(const std::string& Text) override { Errors.push_back(Text); }
    void RunToviTool(const std::string&, const std::string&, const std::string&) override {}
};

std::set<std::string> Entries(const std::string& Folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(Folder))
        names.insert(e.path().filename().string());
    return names;
}

bool AnyContains(const std::vector<std::string>& Texts, const std::string& Part)
{
    for (const std::string& t : Texts)
        if (t.find(Part) != std::string::npos)
            return true;
    return false;
}

class ZephSecondCopyPaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        fs::create_directories(dir.file("work"));
        // The program's current folder: where a copy without a folder, or a path taken for a
        // relative one, would land.
        place_ = std::make_unique<zephtest::TWindowPlace>(dir, "work");
        place_->UseStandInBox();
        place_->SetEnv("ZIV_INTR_RECORD", dir.file("intr.rec"));
        writeFile(dir.file("detector.txt"), "port=COM3\n");
        writeFile(dir.file("intr.txt"), "open 0\nvm4 11/12/2026 10:00 5 4 0 0\nclose 0\nresult 0\n");
    }
    void TearDown() override
    {
        if (window)
            delete window.data();
        place_.reset();
    }

    // A fresh drive holding only the data folder, and the settings an administrator wrote.
    void Settings(const std::string& CopyFolder, const std::string& DataFolder = "D:\\Counts")
    {
        if (window)
            delete window.data();
        fs::remove_all(dir.file("drive"));
        fs::remove_all(dir.file("registry"));
        for (const auto& e : fs::directory_iterator(dir.file("work")))
            fs::remove_all(e.path());
        for (const char* f : {"prog/ZEPH.FIF", "prog/ZEPHCR.TXT", "prog/ZEPHOWED.TXT"})
            fs::remove(dir.file(f));
        fs::create_directories(dir.file("drive/Counts"));
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(ZephKey, true));
        reg.WriteString("DataRetrieveMode", "sdmInterrog");
        reg.WriteInteger("ZivItrStartup", 0);
        reg.WriteString("FolderZiv", DataFolder);
        reg.WriteInteger("V30", 1);
        reg.WriteBool("Ziv2ndCopy", true);
        reg.WriteString("Ziv2ndCopyDir", CopyFolder);
        reg.CloseKey();
    }
    // Starts the window on those settings, with a day of hours typed and not yet sent, and
    // runs one acquisition: the new day file and the typed hours go to the second copy.
    TCopyScreen* StartAndAcquire()
    {
        window = new TCopyScreen(std::vector<std::string>{});
        window->FormCreate();
        window->AcZiv->setEnabled(true);
        TZivConfig& cfg = window->ZivConfig;
        cfg.SetDeviceType("VM4");
        cfg.Mode = 7;
        window->FifLocalFile()->ClearModified();
        window->FifLocalFile()->Modified = false;
        window->FifLocalFile()->SetHours(EncodeDate(2026, 12, 10), 9.0 / 24, 18.0 / 24);
        window->AcZiv->trigger();
        return window.data();
    }
    std::string AppLog() const
    {
        return fs::exists(dir.file("work/zephlog.txt")) ? readFile(dir.file("work/zephlog.txt")) : std::string();
    }
    std::string Owed() const
    {
        return fs::exists(dir.file("prog/ZEPHOWED.TXT")) ? readFile(dir.file("prog/ZEPHOWED.TXT")) : std::string();
    }
    // The acquisition itself went on: the day was saved in the data folder.
    void ExpectDaySaved() const { EXPECT_TRUE(fs::exists(dir.file("drive/Counts/261211.ziv"))); }
    // The hours typed stay owed to the second copy alone, for a later forward.
    void ExpectOwedToTheCopyAlone() const
    {
        const std::string owed = Owed();
        EXPECT_EQ(owed.rfind("FIF | 10/12/2026 | ", 0), 0u) << owed;
        EXPECT_NE(owed.find(" | Copy |"), std::string::npos) << owed;
        EXPECT_EQ(owed.find("Filters"), std::string::npos) << owed;
    }
    // Nothing was copied or made outside the data folder and its neighbours.
    void ExpectNothingMadeOutside() const
    {
        for (const std::string& name : Entries(dir.file("drive")))
            EXPECT_TRUE(name == "Counts" || name == "Caisse" || name == "Filters" || name == "Messages" ||
                        name == "Alarms")
                << "made on the drive: " << name;
        for (const std::string& name : Entries(dir.file("work")))
            EXPECT_EQ(name, "zephlog.txt") << "made in the current folder: " << name;
    }

    TempDir dir;
    QPointer<TCopyScreen> window;
    std::unique_ptr<zephtest::TWindowPlace> place_;
    ScopedFixedClock clock_{EncodeDateTime(2026, 12, 11, 15, 0)};
};

} // namespace

TEST_F(ZephSecondCopyPaths, AShareTakesTheCopiesWhereMountedAndIsNeverMadeWhereNot)
{
    for (const char* share : {"\\\\server\\share\\Depart", "//server/share/Depart"}) {
        {
            SCOPED_TRACE(std::string(share) + ", mounted");
            Settings(share);
            // Mounted by the administrator under the drive root (names in any case).
            fs::create_directories(dir.file("drive/Server/SHARE"));
            TCopyScreen* w = StartAndAcquire();
            EXPECT_TRUE(w->Errors.empty()) << w->Errors.front();
            ExpectDaySaved();
            EXPECT_EQ(readFile(dir.file("drive/Server/SHARE/Depart/261211.ziv")),
                      readFile(dir.file("drive/Counts/261211.ziv")));
            EXPECT_TRUE(fs::exists(dir.file("drive/Server/SHARE/Depart/261211.fif")));
            EXPECT_EQ(Owed(), "");
        }
        {
            SCOPED_TRACE(std::string(share) + ", not mounted");
            Settings(share);
            TCopyScreen* w = StartAndAcquire();
            const std::string said = "The share \\\\server\\share is not mounted at " + dir.file("drive") +
                                     "/server/share.";
            // Said at the start, where the program makes its folders, and by each copy.
            EXPECT_TRUE(AnyContains(w->Errors, said)) << (w->Errors.empty() ? "" : w->Errors.front());
            EXPECT_NE(AppLog().find("ForwardNewData: " + said), std::string::npos) << AppLog();
            ExpectDaySaved();
            ExpectNothingMadeOutside();
            ExpectOwedToTheCopyAlone();
        }
    }
}

// The data folder on a share: the day files go there when it is mounted; when it is not,
// nothing is made there and the acquisition says why it could not save.
TEST_F(ZephSecondCopyPaths, AShareAsTheDataFolderIsUsedWhereMountedAndNeverMadeWhereNot)
{
    for (const char* share : {"\\\\server\\share\\Counts", "//server/share/Counts"}) {
        {
            SCOPED_TRACE(std::string(share) + ", mounted");
            Settings("C:\\Copy", share);
            fs::create_directories(dir.file("drive/SERVER/Share"));
            TCopyScreen* w = StartAndAcquire();
            EXPECT_TRUE(w->Errors.empty()) << w->Errors.front();
            // The data folder and its neighbours are made on the share, below its folder.
            for (const char* folder : {"Counts", "Filters", "Caisse", "Messages", "Alarms"})
                EXPECT_TRUE(fs::is_directory(dir.file("drive/SERVER/Share/") + folder)) << folder;
            const std::string day = readFile(dir.file("drive/SERVER/Share/Counts/261211.ziv"));
            EXPECT_NE(day.find("001\t11/12/2026\t10:00\t 5\t 4"), std::string::npos) << day;
            EXPECT_EQ(readFile(dir.file("drive/Copy/261211.ziv")), day);
        }
        {
            SCOPED_TRACE(std::string(share) + ", not mounted");
            Settings("C:\\Copy", share);
            TCopyScreen* w = StartAndAcquire();
            const std::string said = "The share \\\\server\\share is not mounted at " + dir.file("drive") +
                                     "/server/share.";
            EXPECT_TRUE(AnyContains(w->Errors, said)) << (w->Errors.empty() ? "" : w->Errors.front());
            EXPECT_EQ(w->StatusText(), "Directory does not exist: " + std::string(share) + " (" + said + ")");
            EXPECT_EQ(Entries(dir.file("drive")), std::set<std::string>{"Counts"}) << "made on the drive";
            EXPECT_TRUE(fs::is_empty(dir.file("drive/Counts")));
            // The logs only, the failed save's among them.
            for (const std::string& name : Entries(dir.file("work")))
                EXPECT_TRUE(name == "zephlog.txt" || name == "debug.txt") << "made in the current folder: " << name;
        }
    }
}

// The status line shows the suite's Windows-1252 text as such: a share named with letters of
// the bytes 0x80 to 0x9F (the euro sign, a typographic apostrophe) reads as written there.
TEST_F(ZephSecondCopyPaths, TheStatusLineShowsAFolderNameInTheSuitesText)
{
    const std::string share = "\\\\server\\Caisse \x80 l\x92" "an\\Counts";
    Settings("C:\\Copy", share);
    TCopyScreen* w = StartAndAcquire();
    const QString shown = w->StatusPanel1->FullText();
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8("Directory does not exist: \\\\server\\Caisse \u20AC l\u2019an\\Counts")))
        << shown.toStdString();
    EXPECT_EQ(w->StatusText().substr(0, 26 + share.size()), "Directory does not exist: " + share);
}

TEST_F(ZephSecondCopyPaths, APathWindowsRefusesIsNamedAndNeverMadeIntoAFolder)
{
    struct Case {
        const char* folder;
        const char* why;
    } cases[] = {
        // As Windows' "Copy as path" gives it.
        {"\"C:\\Depart\"", "a name may not hold the character '\"'"},
        {"C:\\De|part", "a name may not hold the character '|'"},
        {"C:\\Depart\\<shop>", "a name may not hold the character '<'"},
        {"C:\\Depart\\C:\\x", "a name may not hold a ':' past the drive"},
        {"C:\\Dep*", "a name may not hold the character '*'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        Settings(c.folder);
        TCopyScreen* w = StartAndAcquire();
        const std::string said = std::string("Windows refuses the path ") + c.folder + ": " + c.why + ".";
        EXPECT_TRUE(AnyContains(w->Errors, said)) << (w->Errors.empty() ? "" : w->Errors.front());
        EXPECT_NE(AppLog().find("ForwardNewData: " + said), std::string::npos) << AppLog();
        ExpectDaySaved();
        ExpectNothingMadeOutside();
        ExpectOwedToTheCopyAlone();
    }
}

TEST_F(ZephSecondCopyPaths, ACopyWithoutItsFolderSaysSoAndCopiesNothing)
{
    Settings("");
    TCopyScreen* w = StartAndAcquire();
    EXPECT_TRUE(w->Errors.empty()) << w->Errors.front();
    EXPECT_NE(AppLog().find("ForwardNewData: The copy folder is not set: nothing is copied."), std::string::npos)
        << AppLog();
    EXPECT_EQ(w->StatusText(), "The copy folder is not set: nothing is copied.");
    ExpectDaySaved();
    ExpectNothingMadeOutside();
    EXPECT_FALSE(fs::exists(dir.file("prog/261211.ziv")));
    ExpectOwedToTheCopyAlone();
}

// One separator too many, or two alone, name no share: as the data folder or as the copy
// folder they are refused by name, and nothing is made or saved under the drive root or
// outside it.
TEST_F(ZephSecondCopyPaths, APathWithOneSeparatorTooManyIsRefusedAndNothingIsMade)
{
    const std::string outside = "///" + dir.file("outside/Comptage").substr(1);
    const std::vector<std::string> folders{"\\\\\\srv3\\share3\\Comptage", outside, "\\\\", "//"};
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder + " as the data folder");
        Settings("C:\\Copy", folder);
        TCopyScreen* w = StartAndAcquire();
        const std::string said =
            "The path " + folder + " names no share: a share path begins with exactly two separators.";
        EXPECT_TRUE(AnyContains(w->Errors, said)) << (w->Errors.empty() ? "" : w->Errors.front());
        EXPECT_EQ(w->StatusText(), "Directory does not exist: " + folder + " (" + said + ")");
        EXPECT_EQ(Entries(dir.file("drive")), std::set<std::string>{"Counts"}) << "made on the drive";
        EXPECT_TRUE(fs::is_empty(dir.file("drive/Counts")));
        EXPECT_FALSE(fs::exists(dir.file("outside")));
    }
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder + " as the copy folder");
        Settings(folder);
        TCopyScreen* w = StartAndAcquire();
        const std::string said =
            "The path " + folder + " names no share: a share path begins with exactly two separators.";
        EXPECT_TRUE(AnyContains(w->Errors, said)) << (w->Errors.empty() ? "" : w->Errors.front());
        EXPECT_NE(AppLog().find("ForwardNewData: " + said), std::string::npos) << AppLog();
        ExpectDaySaved();
        ExpectNothingMadeOutside();
        ExpectOwedToTheCopyAlone();
        EXPECT_FALSE(fs::exists(dir.file("outside")));
    }
}

// The shop code as the day files' extension (Mode bit 30) is part of a file name: a code
// holding a character Windows refuses in a name fails the save with its reason in the debug
// log, and no day file is made under a name Windows cannot hold.
TEST_F(ZephSecondCopyPaths, AShopCodeNoFileNameCanHoldFailsTheSaveWithItsReason)
{
    for (const char* code : {"A?B", "a*b", "a:b"}) {
        SCOPED_TRACE(code);
        Settings("C:\\Copy");
        {
            TRegistry reg;
            reg.SetRootKey(HKEY_LOCAL_MACHINE);
            ASSERT_TRUE(reg.OpenKey(ZephKey, true));
            reg.WriteString("ZivShopId", code);
            reg.CloseKey();
        }
        window = new TCopyScreen(std::vector<std::string>{});
        window->FormCreate();
        window->AcZiv->setEnabled(true);
        window->ZivConfig.SetDeviceType("VM4");
        window->ZivConfig.Mode = 7 | 0x40000000;
        window->AcZiv->trigger();
        EXPECT_EQ(window->StatusText(), "File save error");
        const std::string log = readFile(dir.file("work/debug.txt"));
        EXPECT_NE(log.find("failed: Shop code not allowed in a file name: \"" + std::string(code) +
                           "\": a file name may not hold the character '" + std::string(1, code[1]) + "'."),
                  std::string::npos)
            << log;
        EXPECT_TRUE(fs::is_empty(dir.file("drive/Counts"))) << "a day file was made";
    }
}
