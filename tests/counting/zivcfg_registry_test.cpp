// Registry form of the box configuration: defaults of an empty key, round trip, refused
// values, values out of range, keys that cannot be opened.
#include "zivcfg.h"
#include "zivcfg_expect.h"

#include "regsafe.h"
#include "regstore.h"

#include "dropprivileges.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

// The box key under HKEY_LOCAL_MACHINE that every test loads from and saves to.
const std::string Box = "\\Software\\TARNWELL\\ZIV Box";

class ZivConfigRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points the registry store at a folder inside this test's temporary directory, so each
        // test starts from an empty registry; the 1 overwrites any earlier value.
        setenv("ZIV_REGISTRY_ROOT", tmp_.file("registry").c_str(), 1);
        SetZivConfigErrorReporter([this](const std::string& m) { reports_.push_back(m); });
        // reg_ is a separate handle, used to inspect stored values and to plant values behind the
        // configuration's back.
        reg_.SetRootKey(HKEY_LOCAL_MACHINE);
    }
    void TearDown() override
    {
        // The reporter is cleared before reports_ is destroyed, because the lambda captures this.
        SetZivConfigErrorReporter({});
        unsetenv("ZIV_REGISTRY_ROOT");
    }

    testutil::TempDir tmp_;
    TSafeRegistry reg_;
    std::vector<std::string> reports_;
};

TEST_F(ZivConfigRegistryTest, EmptyKeyGivesVm4DefaultsAndCreatesTheSubkeys)
{
    TZivConfig c;
    // Shop name and coefficient are set before the load to show that the registry load does not
    // touch them.
    c.SetShopName("Kept");
    c.Coefficient = 0.5;
    c.LoadFromRegistry(HKEY_LOCAL_MACHINE, Box);
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(c.GetDeviceType(), "VM4");
    EXPECT_EQ(c.GetPort(), "COM1");
    EXPECT_EQ(c.Mode, 61447u);
    EXPECT_EQ(c.GetShopName(), "Kept");
    EXPECT_DOUBLE_EQ(c.Coefficient, 0.5);
    for (int n = 1; n <= 32; ++n) {
        // Only doors 1 to 4 come back enabled.
        EXPECT_EQ(c.GetDoorEnabled(n), n <= 4) << n;
        EXPECT_FALSE(c.GetDoorExits(n)) << n;
        EXPECT_EQ(c.GetDoorName(n), "Door " + std::to_string(n));
        EXPECT_EQ(c.GetDoorType(n), 'D');
    }
    for (int n = 1; n <= 64; ++n) {
        EXPECT_EQ(c.Column(n).Import, n <= 4) << n;
        EXPECT_EQ(c.Column(n).DoorRef, n <= 4 ? n : 1) << n;
    }
    // The load creates the subkeys Door1 to Door32 and DataColumn1 to DataColumn64, and no key
    // beyond them.
    EXPECT_TRUE(reg_.KeyExists(Box + "\\Door32"));
    EXPECT_TRUE(reg_.KeyExists(Box + "\\DataColumn64"));
    EXPECT_FALSE(reg_.KeyExists(Box + "\\DataColumn65"));
}

TEST_F(ZivConfigRegistryTest, SavedConfigurationReadsBackAndIsStoredAsTyped)
{
    TZivConfig a;
    a.SetDeviceType("KXR");
    for (int n = 1; n <= 64; ++n)
        a.Column(n) = {n % 3 != 0, n % 2 == 0, (n * 7) % 32 + 1, n % 3, "col" + std::to_string(n)};
    // The columns were set directly, so the doors are brought into line with them before saving.
    a.SyncDoorsAndColumns();
    for (int n = 1; n <= 32; ++n)
        a.SetDoorName(n, "Gate " + std::to_string(n));
    a.SetDoorType(5, 'C');
    a.SetDoorType(6, 'P');
    a.SetPort("USB2");
    // The highest set bit is 30, so the value stays clear of the refused bit 31 and fits a signed
    // integer.
    a.Mode = 0x7FFFF001;
    a.SaveToRegistry(HKEY_LOCAL_MACHINE, Box);
    EXPECT_TRUE(reports_.empty());

    TZivConfig b;
    b.LoadFromRegistry(HKEY_LOCAL_MACHINE, Box);
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(b.GetDeviceType(), "KXR");
    EXPECT_EQ(b.GetPort(), "USB2");
    EXPECT_EQ(b.Mode, 0x7FFFF001u);
    testutil::ExpectSameDoorsAndColumns(a, b);

    ASSERT_TRUE(reg_.OpenKey(Box + "\\Door5", false));
    // The flag is stored with the integer data type, not as text.
    EXPECT_EQ(reg_.GetDataType("Enabled"), TRegDataType::rdInteger);
    EXPECT_EQ(reg_.ReadString("Type"), "C");
    ASSERT_TRUE(reg_.OpenKey(Box + "\\DataColumn3", false));
    EXPECT_EQ(reg_.ReadInteger("Import"), 0);
    EXPECT_EQ(reg_.ReadInteger("CntType"), 0);
    EXPECT_EQ(reg_.ReadInteger("DoorRef"), 22);
    ASSERT_TRUE(reg_.OpenKey(Box, false));
    EXPECT_EQ(reg_.ReadString("ConcentratorType"), "KXR");
    EXPECT_EQ(reg_.ReadInteger("Mode"), 0x7FFFF001);
}

TEST_F(ZivConfigRegistryTest, ModeWithBit31IsRefusedBothWays)
{
    TZivConfig a;
    a.SetDeviceType("ZIV08");
    a.Mode = 0x80000007u;
    a.SaveToRegistry(HKEY_LOCAL_MACHINE, Box);
    ASSERT_EQ(reports_.size(), 1u);
    // Registry messages name neither the value nor the key, unlike the INI ones.
    EXPECT_EQ(reports_[0], "Error writing data to Windows Registry: Range check error");
    ASSERT_TRUE(reg_.OpenKey(Box, false));
    EXPECT_FALSE(reg_.ValueExists("Mode"));
    EXPECT_EQ(reg_.ReadString("ConcentratorType"), "ZIV08");
    EXPECT_TRUE(reg_.KeyExists(Box + "\\DataColumn64")); // the rest is still saved

    reports_.clear();
    reg_.WriteInteger("Mode", -5);
    TZivConfig b;
    b.Mode = 0x1234;
    b.LoadFromRegistry(HKEY_LOCAL_MACHINE, Box);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0], "Error reading data from Windows Registry: Range check error");
    // A refused value keeps the Mode the object held before the load, not the default 61447.
    EXPECT_EQ(b.Mode, 0x1234u);
    EXPECT_EQ(b.GetDeviceType(), "ZIV08"); // read before the refused value
}

TEST_F(ZivConfigRegistryTest, DoorReferencesAndCounterKindsOutOfRangeAreBroughtBack)
{
    struct Case {
        int doorRef, cntType, wantRef, wantType;
    };
    // Example {-7, 2, 1, 2}: a reference below 1 goes back to 1 while CntType 2 is in range and
    // stays; {32, 1} is the top edge and is kept; CntType 3, 5 and -1 all become 0.
    const Case cases[] = {{40, 5, 1, 0}, {0, -1, 1, 0}, {-7, 2, 1, 2}, {32, 1, 32, 1}, {2147483647, 3, 1, 0}};
    for (const auto& k : cases) {
        // true creates the key if it is missing.
        ASSERT_TRUE(reg_.OpenKey(Box + "\\DataColumn2", true));
        reg_.WriteInteger("DoorRef", k.doorRef);
        reg_.WriteInteger("CntType", k.cntType);
        reg_.WriteInteger("Import", 1);
        TZivConfig c;
        c.LoadFromRegistry(HKEY_LOCAL_MACHINE, Box);
        EXPECT_EQ(c.Column(2).DoorRef, k.wantRef) << k.doorRef;
        EXPECT_EQ(c.Column(2).CntType, k.wantType) << k.cntType;
        // The door a column refers to comes back enabled, because the doors follow the imported
        // columns.
        EXPECT_TRUE(c.GetDoorEnabled(k.wantRef));
    }
    // Wrong types fall back to the defaults.
    ASSERT_TRUE(reg_.OpenKey(Box + "\\DataColumn2", true));
    // DoorRef is stored as text instead of an integer, so the VM4 default for column 2 (door 2) is
    // used.
    reg_.WriteString("DoorRef", "7");
    ASSERT_TRUE(reg_.OpenKey(Box + "\\Door3", true));
    reg_.WriteString("Type", "");
    // Integer-valued flag stored as text; this test checks only its Type neighbour.
    reg_.WriteString("Enabled", "yes");
    TZivConfig c;
    c.LoadFromRegistry(HKEY_LOCAL_MACHINE, Box);
    EXPECT_EQ(c.Column(2).DoorRef, 2);
    EXPECT_EQ(c.GetDoorType(3), 'D');
}

TEST_F(ZivConfigRegistryTest, LoadingAndSavingRewriteTheStoreAtMostOnce)
{
    // First load: 97 keys created and granted, written together.
    std::uint64_t writes = regstore::StoreWriteCount();
    TZivConfig a;
    a.LoadFromRegistry(HKEY_LOCAL_MACHINE, Box);
    EXPECT_EQ(regstore::StoreWriteCount() - writes, 1u);

    // The first save stores the 451 values at once.
    writes = regstore::StoreWriteCount();
    a.SaveToRegistry(HKEY_LOCAL_MACHINE, Box);
    EXPECT_EQ(regstore::StoreWriteCount() - writes, 1u);

    // Loading again, and saving what is stored, change nothing and write nothing.
    writes = regstore::StoreWriteCount();
    TZivConfig b;
    b.LoadFromRegistry(HKEY_LOCAL_MACHINE, Box);
    a.SaveToRegistry(HKEY_LOCAL_MACHINE, Box);
    b.SaveToRegistry(HKEY_LOCAL_MACHINE, Box);
    // An unchanged count means none of the three calls rewrote the store.
    EXPECT_EQ(regstore::StoreWriteCount(), writes);

    // A save that changes doors and columns: one write, and it reads back whole.
    a.SetDeviceType("KXR");
    for (int n = 1; n <= 32; ++n)
        a.SetDoorName(n, "Gate " + std::to_string(n));
    a.Column(64).ColId = "last";
    a.SaveToRegistry(HKEY_LOCAL_MACHINE, Box);
    EXPECT_EQ(regstore::StoreWriteCount() - writes, 1u);
    EXPECT_TRUE(reports_.empty());
    TZivConfig c;
    c.LoadFromRegistry(HKEY_LOCAL_MACHINE, Box);
    EXPECT_EQ(c.GetDeviceType(), "KXR");
    EXPECT_EQ(c.GetDoorName(32), "Gate 32");
    EXPECT_EQ(c.Column(64).ColId, "last");
    // The load of c, coming after the save, adds no write of its own.
    EXPECT_EQ(regstore::StoreWriteCount() - writes, 1u);
}

TEST_F(ZivConfigRegistryTest, KeysThatCannotBeOpenedAreReportedOneByOne)
{
    // A store folder nobody but root may write: no key can be created.
    const std::string root = tmp_.file("registry");
    // Made before privileges are dropped: mode 0755 lets only the owner write, so the unprivileged
    // run can read the folder but not create keys in it.
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    // RunAsNobody runs the lambda as an unprivileged user and returns its result; each nonzero
    // code identifies the check that failed.
    const int rc = testutil::RunAsNobody([&] {
        std::vector<std::string> seen;
        SetZivConfigErrorReporter([&](const std::string& m) { seen.push_back(m); });
        TZivConfig c;
        c.SetDoorName(1, "Mine");
        c.LoadFromRegistry(HKEY_LOCAL_MACHINE, Box);
        // One report per key: the box key first, then Door1 to Door32 (indices 1 to 32), then
        // DataColumn1 to DataColumn64 (from index 33).
        if (seen.size() != 1 + 32 + 64)
            return 1;
        if (seen[0] != "Error opening \\Software\\TARNWELL\\ZIV Box in Windows Registry")
            return 2;
        if (seen[1] != "Error opening \\Software\\TARNWELL\\ZIV Box\\Door1 in Windows Registry")
            return 3;
        if (seen[33] != "Error opening \\Software\\TARNWELL\\ZIV Box\\DataColumn1 in Windows Registry")
            return 4;
        // Nothing read: the door keeps its name, the empty type text gives ZIV01.
        if (c.GetDoorName(1) != "Mine" || c.GetDeviceType() != "ZIV01")
            return 5;
        seen.clear();
        c.SaveToRegistry(HKEY_LOCAL_MACHINE, Box);
        // Saving reports the same 97 keys once each.
        return seen.size() == 1 + 32 + 64 ? 0 : 6;
    });
    EXPECT_EQ(rc, 0);
}

} // namespace
