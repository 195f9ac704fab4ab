// The two one-time migrations that run before the settings are read: the box configuration
// built from the old import filters, and the move of the data folder; and the start-up of a
// fresh installation.
#include "zephsettings.h"

#include "Comserv.h"
#include "regstore.h"
#include "zivcfg.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string Zeph = "\\SOFTWARE\\TARNWELL\\ZEPH";
const std::string Box = "\\Software\\TARNWELL\\ZIV Box";
const std::string Filters = "\\Software\\TARNWELL\\Filters\\ZIV";

// Stands in for the settings so dialogs are captured rather than shown. Each copy pass records its
// title and still runs the real copy, so tests can check both the copied files and what the user
// would have been told.
class TTestSettings : public TZEPHSettings {
public:
    std::vector<std::string> Errors;
    std::vector<std::string> Notices;
    std::vector<std::string> CopyTitles;

protected:
    void ShowErrorDialog(const std::string& Text) override { Errors.push_back(Text); }
    void ShowInfoDialog(const std::string& Text) override { Notices.push_back(Text); }
    // Delegating to the base class keeps the real copy. The recorded Title lets a test count the
    // copy passes: none when the move is skipped, one when an old folder is copied.
    bool CopyDayFiles(const std::string& From, const std::string& To, const std::string& Title,
                      std::string& ErrorText, std::string& KeptText) override
    {
        CopyTitles.push_back(Title);
        return TZEPHSettings::CopyDayFiles(From, To, Title, ErrorText, KeptText);
    }
};

class ZephMigrateTest : public ::testing::Test {
protected:
    // The drive root and the registry store point at temporary folders through the environment.
    // The checks below show that both "C:\\..." and "D:\\..." paths resolve under drive_. The
    // program folder is drive_/app, so "<ZephApp>" expands there.
    void SetUp() override
    {
        fs::create_directories(drive_);
        setenv("ZIV_DRIVE_ROOT", drive_.c_str(), 1);
        setenv("ZIV_REGISTRY_ROOT", tmp_.file("registry").c_str(), 1);
        SetProgramFolderForTesting(drive_ + "/app");
        // The reporter lambda captures this, so TearDown clears it before the fixture is
        // destroyed.
        SetZivConfigErrorReporter([this](const std::string& m) { configErrors_.push_back(m); });
        reg_.SetRootKey(HKEY_LOCAL_MACHINE);
    }
    // Undoes the process-wide state that SetUp installed, so no test sees another test's store or
    // reporter.
    void TearDown() override
    {
        SetZivConfigErrorReporter({});
        unsetenv("ZIV_DRIVE_ROOT");
        unsetenv("ZIV_REGISTRY_ROOT");
    }

    // Opens Path on the shared reg_, creating it if missing, and returns it still open. Every
    // helper uses the same reg_, so callers close the key before opening another.
    TRegistry& Key(const std::string& Path)
    {
        EXPECT_TRUE(reg_.OpenKey(Path, true));
        return reg_;
    }
    // Writes one old import filter as a subkey of Filters. ColsEnabled holds one Y/N per column
    // and ColsType one door-type letter per column, eight of each.
    void AddFilter(const std::string& Name, const std::string& Enabled, const std::string& Types)
    {
        TRegistry& r = Key(Filters + "\\" + Name);
        r.WriteString("ColsEnabled", Enabled);
        r.WriteString("ColsType", Types);
        r.CloseKey();
    }
    // Turns a path relative to the temporary drive root into a real file path.
    std::string File(const std::string& Rel) const { return drive_ + "/" + Rel; }

    // tmp_ must stay declared before drive_, because drive_'s initializer calls tmp_.file and
    // members are built in declaration order.
    testutil::TempDir tmp_;
    std::string drive_ = tmp_.file("drive");
    TRegistry reg_;
    std::vector<std::string> configErrors_;
};

// ---- Box configuration from the old import filters ----

TEST_F(ZephMigrateTest, BoxConfigurationIsBuiltFromTheFirstFilterWithTheOldPortAndMode)
{
    // Worked example: "YYNNYNNN" enables columns 1, 2 and 5, and "DCDDDDDD" gives column 2 type C.
    // Column 1 feeds door 1's entries, column 5 feeds door 1's exits, and column 2 feeds door 2.
    // The all-Y second filter must be ignored, or doors 3 and 4 would be enabled too.
    AddFilter("A-first", "YYNNYNNN", "DCDDDDDD");
    AddFilter("B-second", "YYYYYYYY", "CCCCCCCC");
    TRegistry& z = Key(Zeph);
    // The old port and mode under the Zeph key are carried into the built configuration.
    z.WriteString("ZivWinPort", "COM3");
    z.WriteInteger("ZivWinMode", 7);
    z.CloseKey();

    TTestSettings s;
    s.MigrateBoxSettings();
    EXPECT_TRUE(s.Errors.empty());
    EXPECT_TRUE(configErrors_.empty());
    // ASSERT stops the test here, so no configuration is loaded from a missing key.
    ASSERT_TRUE(reg_.KeyExists(Box));

    TZivConfig c;
    c.LoadFromRegistry(HKEY_LOCAL_MACHINE, Box);
    EXPECT_EQ(c.GetDeviceType(), "ZIV01");
    EXPECT_EQ(c.GetPort(), "COM3");
    EXPECT_EQ(c.Mode, 7u);
    // Column 1 enables door 1, column 5 makes it count exits; column 2 (type C) is door 2.
    EXPECT_TRUE(c.GetDoorEnabled(1));
    EXPECT_TRUE(c.GetDoorExits(1));
    EXPECT_EQ(c.GetDoorType(1), 'D');
    EXPECT_TRUE(c.GetDoorEnabled(2));
    EXPECT_FALSE(c.GetDoorExits(2));
    EXPECT_EQ(c.GetDoorType(2), 'C');
    EXPECT_EQ(c.GetDoorName(2), "Pass");
    // Every door from 3 to 32 keeps the disabled state and type D.
    for (int n = 3; n <= 32; ++n) {
        EXPECT_FALSE(c.GetDoorEnabled(n)) << n;
        EXPECT_EQ(c.GetDoorType(n), 'D') << n;
    }
    // Columns 1-4 the entries of doors 1-4, columns 5-8 their exits.
    const bool imported[8] = {true, true, false, false, true, false, false, false};
    // Worked numbers for DoorRef: column 5 gives (5-1)%4+1 = 1, and column 8 gives 4. Columns 5-8
    // are the exit columns.
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(c.Column(n).Import, imported[n - 1]) << n;
        EXPECT_EQ(c.Column(n).DoorRef, (n - 1) % 4 + 1) << n;
        EXPECT_EQ(c.Column(n).Exits, n > 4) << n;
    }
    // The migration also leaves its result in the settings object's own ZivConfig, not only in the
    // registry.
    EXPECT_EQ(s.ZivConfig.GetPort(), "COM3");
}

TEST_F(ZephMigrateTest, WithoutOldPortAndModeTheConfigurationKeepsItsOwn)
{
    AddFilter("Only", "YYYYNNNN", "DDDDDDDD");
    // The Zeph key is created with an unrelated value. The case covered is a key that exists but
    // lacks ZivWinPort and ZivWinMode, not a missing key.
    Key(Zeph).WriteString("ShopName", "x"); // the key exists without the two values
    reg_.CloseKey();
    TTestSettings s;
    s.MigrateBoxSettings();
    TZivConfig c;
    c.LoadFromRegistry(HKEY_LOCAL_MACHINE, Box);
    // Without the old values, the port and mode are the configuration's own defaults.
    EXPECT_EQ(c.GetPort(), "COM1");
    EXPECT_EQ(c.Mode, 61447u);
    // "YYYYNNNN" enables only the entry columns 1-4, so doors 1-4 are enabled and none of them
    // counts exits.
    for (int n = 1; n <= 4; ++n) {
        EXPECT_TRUE(c.GetDoorEnabled(n)) << n;
        EXPECT_FALSE(c.GetDoorExits(n)) << n;
    }
    EXPECT_FALSE(c.GetDoorEnabled(5));
}

TEST_F(ZephMigrateTest, NoOldFiltersBuildNothing)
{
    TTestSettings s;
    s.MigrateBoxSettings();
    EXPECT_TRUE(s.Errors.empty());
    // With no filters, no Box key is written and no error is shown.
    EXPECT_FALSE(reg_.KeyExists(Box));
    // The filters key is left behind, empty.
    EXPECT_TRUE(reg_.KeyExists(Filters));
}

// The mere presence of the Box key marks the migration as done, even when the key holds no values
// or subkeys.
TEST_F(ZephMigrateTest, ExistingBoxConfigurationEvenEmptyIsNeverRebuilt)
{
    AddFilter("Old", "YYYYYYYY", "CCCCCCCC");
    // Key creates Box empty and closes it at once, before any migration runs.
    Key(Box).CloseKey();
    TTestSettings s;
    s.MigrateBoxSettings();
    ASSERT_TRUE(reg_.OpenKey(Box, false));
    EXPECT_FALSE(reg_.HasSubKeys());
    std::vector<std::string> values;
    reg_.GetValueNames(values);
    EXPECT_TRUE(values.empty());
    reg_.CloseKey();

    // After a migration the key exists, so the next start leaves it as it is.
    ASSERT_TRUE(reg_.DeleteKey(Box));
    s.MigrateBoxSettings();
    AddFilter("Old", "NNNNNNNN", "DDDDDDDD");
    TTestSettings again;
    again.MigrateBoxSettings();
    TZivConfig c;
    c.LoadFromRegistry(HKEY_LOCAL_MACHINE, Box);
    EXPECT_TRUE(c.GetDoorEnabled(1));
    EXPECT_EQ(c.GetDoorType(1), 'C');
}

// ---- Data folder move ----

TEST_F(ZephMigrateTest, FreshInstallationMarksTheMoveDoneAtOnceAndStartsWithTheDefaults)
{
    TTestSettings s;
    // On a fresh installation there is no FolderZiv, so the move is marked done with nothing to
    // copy.
    s.MigrateV30Data();
    EXPECT_TRUE(s.Errors.empty());
    EXPECT_TRUE(s.V30);
    {
        TRegistry& z = Key(Zeph);
        // V30 must be stored with the integer type, not as text.
        EXPECT_EQ(z.GetDataType("V30"), TRegDataType::rdInteger);
        EXPECT_TRUE(z.ReadBool("V30"));
        EXPECT_FALSE(z.ValueExists("FolderZiv"));
        z.CloseKey();
    }
    EXPECT_TRUE(s.CopyTitles.empty());
    // The migration creates no folders here. CreateDataFolders makes them later in the start-up.
    EXPECT_FALSE(fs::exists(File("TARNWELL")));

    // The rest of the start-up.
    s.MigrateBoxSettings();
    s.LoadSettings();
    s.CreateDataFolders();
    EXPECT_TRUE(s.Errors.empty());
    EXPECT_EQ(s.FolderZiv, "C:\\TARNWELL\\Comptage");
    EXPECT_EQ(s.ShopName, "My Store");
    for (const char* dir : {"TARNWELL/Comptage", "TARNWELL/Caisse", "TARNWELL/Filters", "TARNWELL/Messages",
                            "TARNWELL/Alarms"})
        EXPECT_TRUE(fs::is_directory(File(dir))) << dir;
}

// StoreWriteCount counts writes of the whole registry store. The bound of three holds only if each
// step writes its keys and values in one batch.
TEST_F(ZephMigrateTest, FirstStartWritesTheStoreAHandfulOfTimesAndTheSettingsSaveOnce)
{
    // The store work of a first start, in its order: each step's keys, grants and values
    // are written together (the data move, the empty filter key, the box configuration).
    const std::uint64_t before = regstore::StoreWriteCount();
    TTestSettings s;
    s.MigrateV30Data();
    s.MigrateBoxSettings();
    s.LoadSettings();
    s.ZivConfig.LoadFromRegistry(HKEY_LOCAL_MACHINE, Box);
    EXPECT_TRUE(s.Errors.empty());
    EXPECT_TRUE(configErrors_.empty());
    EXPECT_LE(regstore::StoreWriteCount() - before, 3u);
    // The call opens, and if needed creates, the DataColumn64 subkey under Box, expecting success.
    // It then checks that the emptied filter key still exists.
    EXPECT_TRUE(Key(Box + "\\DataColumn64").KeyExists(Filters));

    // Closing saves every setting in one write; a second close with nothing changed, none.
    std::uint64_t writes = regstore::StoreWriteCount();
    s.SaveSettings();
    EXPECT_EQ(regstore::StoreWriteCount() - writes, 1u);
    writes = regstore::StoreWriteCount();
    s.SaveSettings();
    EXPECT_EQ(regstore::StoreWriteCount(), writes);
    TTestSettings again;
    again.LoadSettings();
    EXPECT_EQ(again.ShopName, "My Store");
    // The FolderZiv that was saved is the one a fresh object loads back.
    EXPECT_EQ(Key(Zeph).ReadString("FolderZiv"), again.FolderZiv);
}

TEST_F(ZephMigrateTest, OldDataFolderIsCopiedOnceIntoTheNewOne)
{
    // The old folder holds day files spelt in both cases, a text file and a folder named like a
    // day file. Only the two regular .ziv files may be copied.
    fs::create_directories(File("OldData"));
    testutil::writeFile(File("OldData/260101.ziv"), "day one\r\n");
    testutil::writeFile(File("OldData/260102.ZIV"), "day two\r\n");
    testutil::writeFile(File("OldData/notes.txt"), "not a day file");
    fs::create_directories(File("OldData/sub.ziv"));
    Key(Zeph).WriteString("FolderZiv", "D:\\OldData");
    reg_.CloseKey();

    TTestSettings s;
    s.MigrateV30Data();
    EXPECT_TRUE(s.Errors.empty());
    EXPECT_TRUE(s.V30);
    EXPECT_EQ(s.FolderZiv, "C:\\TARNWELL\\Comptage");
    // Exactly one copy pass runs, and its title names the new folder.
    EXPECT_EQ(s.CopyTitles, std::vector<std::string>{"Copie des fichiers de comptage dans C:\\TARNWELL\\Comptage"});
    EXPECT_EQ(testutil::readFile(File("TARNWELL/Comptage/260101.ziv")), "day one\r\n");
    EXPECT_EQ(testutil::readFile(File("TARNWELL/Comptage/260102.ZIV")), "day two\r\n");
    EXPECT_FALSE(fs::exists(File("TARNWELL/Comptage/notes.txt")));
    EXPECT_FALSE(fs::exists(File("TARNWELL/Comptage/sub.ziv")));
    // The move also creates the folders that sit beside the data folder.
    for (const char* dir : {"TARNWELL/Caisse", "TARNWELL/Filters", "TARNWELL/Messages", "TARNWELL/Alarms"})
        EXPECT_TRUE(fs::is_directory(File(dir))) << dir;
    // The old files stay.
    EXPECT_TRUE(fs::exists(File("OldData/260101.ziv")));
    {
        TRegistry& z = Key(Zeph);
        EXPECT_EQ(z.ReadString("FolderZiv"), "C:\\TARNWELL\\Comptage");
        EXPECT_TRUE(z.ReadBool("V30"));
        z.CloseKey();
    }

    // Never again, even when the old folder is named once more.
    testutil::writeFile(File("OldData/260103.ziv"), "day three\r\n");
    Key(Zeph).WriteString("FolderZiv", "D:\\OldData");
    reg_.CloseKey();
    TTestSettings next;
    next.MigrateV30Data();
    EXPECT_TRUE(next.V30);
    EXPECT_TRUE(next.CopyTitles.empty());
    EXPECT_FALSE(fs::exists(File("TARNWELL/Comptage/260103.ziv")));
    EXPECT_EQ(Key(Zeph).ReadString("FolderZiv"), "D:\\OldData");
}

TEST_F(ZephMigrateTest, OldFolderWithTheMacroIsExpandedBeforeCopying)
{
    // The program folder is drive_/app, so "<ZephApp>\\Data" must expand to drive_/app/Data before
    // the files are listed.
    fs::create_directories(File("app/Data"));
    testutil::writeFile(File("app/Data/260101.ziv"), "macro day\r\n");
    Key(Zeph).WriteString("FolderZiv", "<ZephApp>\\Data");
    reg_.CloseKey();
    TTestSettings s;
    s.MigrateV30Data();
    EXPECT_TRUE(s.Errors.empty());
    EXPECT_EQ(testutil::readFile(File("TARNWELL/Comptage/260101.ziv")), "macro day\r\n");
}

TEST_F(ZephMigrateTest, OldFolderThatIsTheNewOneIsNotCopied)
{
    fs::create_directories(File("TARNWELL/Comptage"));
    testutil::writeFile(File("TARNWELL/Comptage/260101.ziv"), "kept\r\n");
    // The path matches the new folder except for case, so it counts as the same folder. No copy
    // pass runs, and FolderZiv is rewritten in the new folder's own spelling.
    Key(Zeph).WriteString("FolderZiv", "c:\\tarnwell\\COMPTAGE");
    reg_.CloseKey();
    TTestSettings s;
    s.MigrateV30Data();
    EXPECT_TRUE(s.Errors.empty());
    EXPECT_TRUE(s.CopyTitles.empty());
    EXPECT_EQ(testutil::readFile(File("TARNWELL/Comptage/260101.ziv")), "kept\r\n");
    TRegistry& z = Key(Zeph);
    EXPECT_EQ(z.ReadString("FolderZiv"), "C:\\TARNWELL\\Comptage");
    EXPECT_TRUE(z.ReadBool("V30"));
}

TEST_F(ZephMigrateTest, FailedCopyIsShownAndTheMoveIsStillMarkedDone)
{
    fs::create_directories(File("OldData"));
    testutil::writeFile(File("OldData/260101.ziv"), "one\r\n");
    testutil::writeFile(File("OldData/260102.ziv"), "two\r\n");
    // A folder in the way of the first file.
    fs::create_directories(File("TARNWELL/Comptage/260101.ziv"));
    Key(Zeph).WriteString("FolderZiv", "D:\\OldData");
    reg_.CloseKey();

    TTestSettings s;
    s.MigrateV30Data();
    // The failure gives exactly one single-line error. The move is still recorded as done, so it
    // is not tried again.
    ASSERT_EQ(s.Errors.size(), 1u);
    EXPECT_FALSE(s.Errors[0].empty());
    EXPECT_EQ(s.Errors[0].find('\n'), std::string::npos);
    EXPECT_TRUE(fs::is_directory(File("TARNWELL/Comptage/260101.ziv")));
    EXPECT_EQ(testutil::readFile(File("TARNWELL/Comptage/260102.ziv")), "two\r\n");
    EXPECT_EQ(testutil::readFile(File("OldData/260101.ziv")), "one\r\n");
    TRegistry& z = Key(Zeph);
    EXPECT_EQ(z.ReadString("FolderZiv"), "C:\\TARNWELL\\Comptage");
    EXPECT_TRUE(z.ReadBool("V30"));
}

TEST_F(ZephMigrateTest, DayFilesAlreadyInTheNewFolderAreKeptAndNamed)
{
    // The new folder already holds newer copies of two days (one spelt in other case); only
    // the third day is missing there.
    fs::create_directories(File("OldData"));
    // The two older copies must not overwrite the newer ones already present. The name match
    // ignores case, so 260102.ziv meets 260102.ZIV.
    testutil::writeFile(File("OldData/260101.ziv"), "old one\r\n");
    testutil::writeFile(File("OldData/260102.ziv"), "old two\r\n");
    testutil::writeFile(File("OldData/260103.ziv"), "old three\r\n");
    fs::create_directories(File("TARNWELL/Comptage"));
    testutil::writeFile(File("TARNWELL/Comptage/260101.ziv"), "new one\r\n");
    testutil::writeFile(File("TARNWELL/Comptage/260102.ZIV"), "new two\r\n");
    Key(Zeph).WriteString("FolderZiv", "D:\\OldData");
    reg_.CloseKey();

    TTestSettings s;
    s.MigrateV30Data();
    EXPECT_EQ(testutil::readFile(File("TARNWELL/Comptage/260101.ziv")), "new one\r\n");
    EXPECT_EQ(testutil::readFile(File("TARNWELL/Comptage/260102.ZIV")), "new two\r\n");
    // No second, lower-case copy of the same day is created beside the kept one.
    EXPECT_FALSE(fs::exists(File("TARNWELL/Comptage/260102.ziv")));
    EXPECT_EQ(testutil::readFile(File("TARNWELL/Comptage/260103.ziv")), "old three\r\n");
    // A notice, not an error: nothing failed.
    EXPECT_TRUE(s.Errors.empty());
    // The notice lists the kept names as they are spelt in the new folder, in this order.
    EXPECT_EQ(s.Notices, std::vector<std::string>{"These day files were already in C:\\TARNWELL\\Comptage and were "
                                                  "kept: 260101.ziv, 260102.ZIV"});
    // The move is done all the same.
    TRegistry& z = Key(Zeph);
    EXPECT_EQ(z.ReadString("FolderZiv"), "C:\\TARNWELL\\Comptage");
    EXPECT_TRUE(z.ReadBool("V30"));
}

TEST_F(ZephMigrateTest, MoveAlreadyDoneChangesNothing)
{
    // With V30 already true, FolderZiv is not read at all. The object keeps its default, nothing
    // is copied or created, and the stored value is left alone.
    TRegistry& z = Key(Zeph);
    z.WriteBool("V30", true);
    z.WriteString("FolderZiv", "D:\\Elsewhere");
    z.CloseKey();
    TTestSettings s;
    s.MigrateV30Data();
    EXPECT_TRUE(s.V30);
    EXPECT_EQ(s.FolderZiv, "C:\\TARNWELL\\Comptage"); // untouched field default
    EXPECT_TRUE(s.CopyTitles.empty());
    EXPECT_FALSE(fs::exists(File("TARNWELL")));
    EXPECT_EQ(Key(Zeph).ReadString("FolderZiv"), "D:\\Elsewhere");
}

} // namespace
