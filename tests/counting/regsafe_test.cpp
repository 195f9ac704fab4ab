/*
 * Tests TSafeRegistry against a file-backed registry store that ZIV_REGISTRY_ROOT places in the
 * fixture's temporary folder. The Def readers must return a stored value only when its type fits
 * and the given default otherwise, and must never raise, even with no key open or a damaged store.
 * OpenKeyGranted must create a key once with a full-access entry for Everyone and open an existing
 * key without rewriting the store. It must also open the key for a caller with read access only,
 * while refusing write access to an account the store's folder does not let write.
 */
#include "regsafe.h"
#include "regstore.h"

#include "security.h"

#include "dropprivileges.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

class SafeRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every store file of the test lives under this folder. TearDown unsets the variable
        // again.
        setenv("ZIV_REGISTRY_ROOT", tmp_.file("registry").c_str(), 1);
        reg_.SetRootKey(HKEY_LOCAL_MACHINE);
    }
    void TearDown() override { unsetenv("ZIV_REGISTRY_ROOT"); }

    // Raw content of the local-machine store, compared before and after a call to prove nothing
    // was written.
    std::string Store() { return testutil::readFile(TRegistry::StoreFile(HKEY_LOCAL_MACHINE)); }

    testutil::TempDir tmp_;
    TSafeRegistry reg_;
};

// Expected reads of each Def reader; nullopt means the default.
struct DefCase {
    const char* stored;
    std::function<void(TRegistry&)> store;
    std::optional<bool> asBool;
    std::optional<int> asInteger;
    std::optional<double> asFloat; // also the date-time reader
    std::optional<std::string> asString;
};

TEST_F(SafeRegistryTest, DefReadersFallBackOnMissingAndWrongTypedValues)
{
    std::string bin4(4, '\x01');
    // A DWORD reads as an integer and as a bool, where nonzero is true. A string reads only as a
    // string, an 8-byte binary only as a float or date-time, and a 4-byte or empty binary as
    // nothing.
    const DefCase cases[] = {
        {"dword 5", [](TRegistry& r) { r.WriteInteger("V", 5); }, true, 5, {}, {}},
        {"dword 0", [](TRegistry& r) { r.WriteInteger("V", 0); }, false, 0, {}, {}},
        {"string", [](TRegistry& r) { r.WriteString("V", "12"); }, {}, {}, {}, "12"},
        {"empty string", [](TRegistry& r) { r.WriteString("V", ""); }, {}, {}, {}, ""},
        {"expand string", [](TRegistry& r) { r.WriteExpandString("V", "%TEMP%"); }, {}, {}, {}, "%TEMP%"},
        {"binary 4", [&](TRegistry& r) { r.WriteBinaryData("V", bin4.data(), 4); }, {}, {}, {}, {}},
        {"binary 8", [](TRegistry& r) { r.WriteFloat("V", 2.5); }, {}, {}, 2.5, {}},
        {"binary 0", [](TRegistry& r) { r.WriteBinaryData("V", nullptr, 0); }, {}, {}, {}, {}},
        {"missing", [](TRegistry& r) { r.DeleteValue("V"); }, {}, {}, {}, {}},
    };
    ASSERT_TRUE(reg_.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", true));
    for (const DefCase& c : cases) {
        SCOPED_TRACE(c.stored);
        // Each case overwrites or deletes the same value V, so one case's result never depends on
        // the case before it.
        c.store(reg_);
        // Both defaults are tried, so a bool read that matches the default by chance cannot pass.
        for (bool def : {true, false})
            EXPECT_EQ(reg_.ReadBoolDef("V", def), c.asBool.value_or(def));
        EXPECT_EQ(reg_.ReadIntegerDef("V", -7), c.asInteger.value_or(-7));
        EXPECT_EQ(reg_.ReadFloatDef("V", 9.5), c.asFloat.value_or(9.5));
        EXPECT_EQ(reg_.ReadTimeDef("V", 0.25), c.asFloat.value_or(0.25));
        EXPECT_EQ(reg_.ReadStringDef("V", "dflt"), c.asString.value_or("dflt"));
    }
}

TEST_F(SafeRegistryTest, DefReadersNeverRaise)
{
    // No key open.
    EXPECT_EQ(reg_.ReadIntegerDef("V", 3), 3);
    EXPECT_EQ(reg_.ReadStringDef("V", "d"), "d");
    // Damaged store.
    ASSERT_TRUE(reg_.OpenKey("\\K", true));
    reg_.WriteInteger("V", 1);
    // Overwriting the store file behind the open key makes every read fail, and each reader still
    // returns its default.
    testutil::writeFile(TRegistry::StoreFile(HKEY_LOCAL_MACHINE), "not a registry\r\n");
    EXPECT_EQ(reg_.ReadIntegerDef("V", 3), 3);
    EXPECT_FALSE(reg_.ReadBoolDef("V", false));
    EXPECT_EQ(reg_.ReadFloatDef("V", 1.5), 1.5);
    EXPECT_EQ(reg_.ReadTimeDef("V", 0.5), 0.5);
    EXPECT_EQ(reg_.ReadStringDef("V", "d"), "d");
}

TEST_F(SafeRegistryTest, OpenKeyGrantedCreatesTheKeyWithEveryoneFullAccessOnce)
{
    ASSERT_TRUE(reg_.OpenKeyGranted("\\SOFTWARE\\TARNWELL\\ZEPH", true));
    std::string sd;
    ASSERT_EQ(reg_.GetKeySecurity(DACL_SECURITY_INFORMATION, sd), 0);
    TSecurityDescriptor parsed;
    ASSERT_TRUE(ParseSecurityDescriptor(sd, parsed));
    ASSERT_TRUE(parsed.dacl);
    std::vector<TAce> aces = GetAces(*parsed.dacl);
    ASSERT_FALSE(aces.empty());
    EXPECT_EQ(aces.back().type, ACCESS_ALLOWED_ACE_TYPE);
    // 0xF003F is the registry's full key access mask and S-1-1-0 is the Everyone SID, both checked
    // on the last entry of the access list.
    EXPECT_EQ(aces.back().mask, 0xF003Fu);
    EXPECT_EQ(SidToString(aces.back().sid), "S-1-1-0");

    // Opening again, by another spelling, changes nothing and writes nothing.
    std::string store = Store();
    // The write count catches a rewrite even when the bytes would come out the same.
    const std::uint64_t writes = regstore::StoreWriteCount();
    TSafeRegistry again;
    again.SetRootKey(HKEY_LOCAL_MACHINE);
    // The same path in different letter case opens the same key, so key names match regardless of
    // case.
    ASSERT_TRUE(again.OpenKeyGranted("\\Software\\Tarnwell\\Zeph", false));
    EXPECT_EQ(Store(), store);
    EXPECT_EQ(regstore::StoreWriteCount(), writes);

    EXPECT_FALSE(again.OpenKeyGranted("\\Software\\Tarnwell\\Missing", false));
    // 2 is the file-not-found code, given for a missing key opened without create.
    EXPECT_EQ(again.LastError(), 2);
    EXPECT_FALSE(again.KeyExists("\\Software\\Tarnwell\\Missing"));
}

TEST_F(SafeRegistryTest, OpenKeyGrantedOpensEvenWhenTheGrantIsRefused)
{
    {
        TRegistry plain;
        plain.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(plain.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", true));
        plain.WriteString("Shop", "12");
    }
    std::string store = Store();
    // Read access has no right to change the access list.
    TSafeRegistry reader(KEY_READ);
    reader.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reader.OpenKeyGranted("\\SOFTWARE\\TARNWELL\\ZEPH", false));
    EXPECT_EQ(reader.ReadStringDef("Shop", ""), "12");
    // The store is byte for byte the same, so the refused grant wrote nothing.
    EXPECT_EQ(Store(), store);
}

TEST_F(SafeRegistryTest, AccountWithoutWriteRightsCannotOpenForWritingButCanRead)
{
    // The other account is of the suite's group (the store holds passwords: others read
    // nothing), but the store's folder does not let it write.
    testutil::ScopedEnv suite("ZIV_SUITE_GROUP", "65534");
    {
        TSafeRegistry owner;
        owner.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(owner.OpenKeyGranted("\\SOFTWARE\\TARNWELL\\ZEPH", true));
        owner.WriteInteger("Port", 4);
    }
    // The store's folder lets the owner write and the group only read. The store holds passwords,
    // so others get nothing.
    chmod(tmp_.str().c_str(), 0755);
    chmod(tmp_.file("registry").c_str(), 0750);
    int rc = testutil::RunAsNobody([] {
        TSafeRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        if (reg.OpenKeyGranted("\\SOFTWARE\\TARNWELL\\ZEPH", false))
            return 1;
        // 5 is the access-denied code.
        if (reg.LastError() != 5)
            return 2;
        TSafeRegistry reader(KEY_READ);
        reader.SetRootKey(HKEY_LOCAL_MACHINE);
        if (!reader.OpenKeyGranted("\\SOFTWARE\\TARNWELL\\ZEPH", false))
            return 3;
        return reader.ReadIntegerDef("Port", 0) == 4 ? 0 : 4;
    });
    EXPECT_EQ(rc, 0);
}

} // namespace
