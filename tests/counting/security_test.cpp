/*
 * Tests for AddKeyAccess on registry keys and GrantAccess on files and folders. The key tests
 * build Windows-layout security descriptors byte by byte and store them through TRegistry, in a
 * store kept under a temporary folder named by ZIV_REGISTRY_ROOT. They then compare the DACL read
 * back, and the raw store file, with an expected layout. The file tests map the Everyone
 * identifier to the group named by ZIV_SUITE_GROUP and check the result with stat and POSIX ACL
 * text. Failures surface as an ESecurityError with code and system text for keys, and as a false
 * return plus SecurityLastError for paths.
 */
#include "security.h"

#include "dropprivileges.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Access lists written out byte by byte, as Windows lays them out.
std::string Le16(unsigned v)
{
    // Low byte first, keeping only the low 16 bits: 0x1234 gives the bytes 0x34, 0x12.
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

std::string Le32(std::uint32_t v)
{
    // Low half, then high half, so 0xF003F lays out as 3F 00 0F 00.
    return Le16(v & 0xFFFF) + Le16(v >> 16);
}

std::string SidBytes(unsigned char authority, std::vector<std::uint32_t> subs)
{
    // Revision 1, the sub-authority count, then a six-byte big-endian authority with only its last
    // byte set, then each sub-authority as 32-bit little-endian; the size is 8 + 4 per
    // sub-authority.
    std::string s{1, static_cast<char>(subs.size()), 0, 0, 0, 0, 0, static_cast<char>(authority)};
    for (std::uint32_t v : subs)
        s += Le32(v);
    return s;
}

// One sub-authority makes 12 bytes; kAdmins and kUsers take two and so 16 bytes.
const std::string kEveryone = SidBytes(1, {0});
const std::string kSystem = SidBytes(5, {18});
const std::string kAdmins = SidBytes(5, {32, 544});
const std::string kUsers = SidBytes(5, {32, 545});

std::string Ace(unsigned type, unsigned flags, std::uint32_t mask, const std::string& sid)
{
    // Entry size is the 4-byte header plus the 4-byte mask plus the SID: 20 bytes for kEveryone or
    // kSystem, 24 for kAdmins or kUsers.
    return std::string{static_cast<char>(type), static_cast<char>(flags)} + Le16(8 + sid.size()) + Le32(mask) + sid;
}

std::string Acl(unsigned size, const std::vector<std::string>& aces)
{
    std::string body;
    for (const std::string& a : aces)
        body += a;
    // Eight-byte header: revision 2, a pad byte, the declared size, the entry count and a zero
    // word. The caller's size must include this header.
    std::string acl = std::string{2, 0} + Le16(size) + Le16(aces.size()) + Le16(0) + body;
    // Pads with zeros, or truncates, to the declared size, so the tests can state a size larger
    // than the entries actually take.
    acl.resize(size, '\0');
    return acl;
}

// Self-relative descriptor holding only a DACL (or none when dacl is empty).
std::string DaclDescriptor(unsigned control, const std::string& dacl)
{
    // Control always gets 0x8000 (self-relative); the owner, group and SACL offsets stay zero, and
    // the DACL follows the 20-byte header when given.
    return std::string{1, 0} + Le16(control | 0x8000) + Le32(0) + Le32(0) + Le32(0) +
           Le32(dacl.empty() ? 0 : 20) + dacl;
}

constexpr unsigned kAllow = 0, kDeny = 1;
// Container-inherit (0x02) together with inherited (0x10).
constexpr unsigned kInheritedCI = 0x12;

class KeyAccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before OpenKey so that the key is created in this test's own store rather than a
        // shared one.
        setenv("ZIV_REGISTRY_ROOT", tmp_.file("registry").c_str(), 1);
        reg_.SetRootKey(HKEY_LOCAL_MACHINE);
        // The true argument creates the key, which every test of this fixture starts from.
        ASSERT_TRUE(reg_.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", true));
    }
    void TearDown() override { unsetenv("ZIV_REGISTRY_ROOT"); }

    std::string Dacl()
    {
        std::string sd;
        EXPECT_EQ(reg_.GetKeySecurity(DACL_SECURITY_INFORMATION, sd), 0);
        return sd;
    }
    // Raw store bytes, letting a test prove that a call wrote nothing at all.
    std::string Store() { return testutil::readFile(TRegistry::StoreFile(HKEY_LOCAL_MACHINE)); }

    testutil::TempDir tmp_;
    TRegistry reg_;
};

TEST(Everyone, IsTheWorldIdentifierBuiltOnce)
{
    EXPECT_EQ(EveryoneSid(), std::string("\x01\x01\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00", 12));
    EXPECT_EQ(SidToString(EveryoneSid()), "S-1-1-0");
    // The same address on every call shows a single shared value.
    EXPECT_EQ(&EveryoneSid(), &EveryoneSid());
}

TEST_F(KeyAccessTest, KeyThatAlreadyGrantsIsLeftByteForByte)
{
    struct Case {
        const char* what;
        std::uint32_t everyoneMask;
    };
    // Both masks cover 0xF003F, one exactly and one as a superset; in either case nothing may be
    // rewritten.
    for (Case c : {Case{"exactly full access", 0xF003F}, Case{"more than asked", 0x1F01FF}}) {
        SCOPED_TRACE(c.what);
        // 8 + 20 + 20 + 24 = 72, exactly the header plus the three entries, so Acl adds no
        // padding.
        std::string dacl = Acl(8 + 20 + 20 + 24, {Ace(kAllow, kInheritedCI, 0xF003F, kSystem),
                                                   Ace(kAllow, kInheritedCI, c.everyoneMask, kEveryone),
                                                   Ace(kDeny, 0, 0x2, kUsers)});
        ASSERT_EQ(reg_.SetKeySecurity(DACL_SECURITY_INFORMATION, DaclDescriptor(0x4, dacl)), 0);
        std::string before = Dacl();
        std::string store = Store();
        AddKeyAccess(reg_, EveryoneSid(), 0xF003F);
        EXPECT_EQ(Dacl(), before);
        EXPECT_EQ(Store(), store);
    }
}

TEST_F(KeyAccessTest, EveryoneEntriesAreReplacedByOneFullAllowAtTheEnd)
{
    // Everyone may read and is denied writing; others keep their order, lose their flags.
    std::vector<std::string> old = {
        Ace(kAllow, kInheritedCI, 0xF003F, kSystem),   Ace(kAllow, 0x02, 0x20019, kEveryone),
        Ace(kDeny, 0, 0x2, kEveryone),                  Ace(kDeny, kInheritedCI, 0x4, kUsers),
        Ace(0x11, 0, 0x1, SidBytes(16, {0x2000})), // a label entry: not copied
        Ace(kAllow, kInheritedCI, 0xF003F, kAdmins),
    };
    // Header plus the six entries: 20 + 20 + 20 + 24 + 20 + 24 + 8 = 136.
    unsigned oldSize = 8 + 20 + 20 + 20 + 24 + 20 + 24;
    // 0x4 marks the DACL present and 0x8 marks it defaulted.
    ASSERT_EQ(reg_.SetKeySecurity(DACL_SECURITY_INFORMATION, DaclDescriptor(0x4 | 0x8, Acl(oldSize, old))), 0);
    std::string owner;
    ASSERT_EQ(reg_.GetKeySecurity(OWNER_SECURITY_INFORMATION, owner), 0);

    AddKeyAccess(reg_, EveryoneSid(), 0xF003F);

    // The expected declared size is the old size grown by one Everyone entry (136 + 20 = 156),
    // although the four entries fill only 96 bytes; Acl fills the other 60 with zeros.
    std::string expected = Acl(oldSize + 8 + 12, {Ace(kAllow, 0, 0xF003F, kSystem), Ace(kDeny, 0, 0x4, kUsers),
                                                  Ace(kAllow, 0, 0xF003F, kAdmins), Ace(kAllow, 0, 0xF003F, kEveryone)});
    // The "defaulted" flag of the old DACL is kept.
    EXPECT_EQ(Dacl(), DaclDescriptor(0x4 | 0x8, expected));
    std::string ownerAfter;
    ASSERT_EQ(reg_.GetKeySecurity(OWNER_SECURITY_INFORMATION, ownerAfter), 0);
    EXPECT_EQ(ownerAfter, owner);

    // The grant is kept in the store: another accessor sees it, and a second grant is a no-op.
    TRegistry other;
    other.SetRootKey(HKEY_LOCAL_MACHINE);
    // A lower-case path opens the same key, so the lookup ignores case.
    ASSERT_TRUE(other.OpenKey("\\software\\tarnwell\\zeph", false));
    std::string sd;
    ASSERT_EQ(other.GetKeySecurity(DACL_SECURITY_INFORMATION, sd), 0);
    EXPECT_EQ(sd, DaclDescriptor(0x4 | 0x8, expected));
    std::string store = Store();
    // The DACL already grants the mask, so the store bytes must stay identical.
    AddKeyAccess(other, EveryoneSid(), 0xF003F);
    EXPECT_EQ(Store(), store);
}

TEST_F(KeyAccessTest, KeyWithoutDaclGetsASingleEntry)
{
    struct Case {
        const char* what;
        std::string descriptor;
    };
    const Case cases[] = {
        {"no DACL", DaclDescriptor(0, "")},
        {"NULL DACL", DaclDescriptor(0x4, "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(reg_.SetKeySecurity(DACL_SECURITY_INFORMATION, c.descriptor), 0);
        AddKeyAccess(reg_, EveryoneSid(), 0xF003F);
        // 16 + 12 is the header plus a single 20-byte entry, and 0x4 marks the new DACL as present
        // in both cases.
        EXPECT_EQ(Dacl(), DaclDescriptor(0x4, Acl(16 + 12, {Ace(kAllow, 0, 0xF003F, kEveryone)})));
    }
}

TEST_F(KeyAccessTest, NewKeyHasItsInheritedEntriesMadeExplicit)
{
    // A key the suite never touched: SYSTEM and Administrators full, Users read, inherited.
    AddKeyAccess(reg_, EveryoneSid(), 0xF003F);
    // 76 is the header plus the inherited SYSTEM, Administrators and Users entries (8 + 20 + 24 +
    // 24); the Everyone entry adds 20 to give 96.
    EXPECT_EQ(Dacl(), DaclDescriptor(0x4, Acl(76 + 8 + 12, {Ace(kAllow, 0, 0xF003F, kSystem),
                                                            Ace(kAllow, 0, 0xF003F, kAdmins),
                                                            Ace(kAllow, 0, 0x20019, kUsers),
                                                            Ace(kAllow, 0, 0xF003F, kEveryone)})));
}

TEST_F(KeyAccessTest, FailuresRaiseWithTheSystemText)
{
    struct Case {
        const char* what;
        std::function<void(TRegistry&)> prepare;
        int code;
        const char* text;
    };
    // Each case spoils the open key in a different way before the call; the codes are the Win32
    // values whose message text the exception must carry.
    const Case cases[] = {
        {"no key open", [](TRegistry& r) { r.CloseKey(); }, 6, "The handle is invalid."},
        {"read-only key", [](TRegistry& r) { r.OpenKeyReadOnly("\\SOFTWARE\\TARNWELL\\ZEPH"); }, 5,
         "Access is denied."},
        {"key deleted",
         [](TRegistry& r) {
             // The key is opened here and deleted through a second accessor, so reg still holds a
             // handle to a key that no longer exists.
             r.OpenKey("\\SOFTWARE\\TARNWELL\\Gone", true);
             TRegistry other;
             other.SetRootKey(HKEY_LOCAL_MACHINE);
             other.DeleteKey("\\SOFTWARE\\TARNWELL\\Gone");
         },
         1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", false));
        c.prepare(reg);
        try {
            AddKeyAccess(reg, EveryoneSid(), 0xF003F);
            // Reached only when nothing was thrown; an exception of any other type escapes and
            // fails the test.
            ADD_FAILURE() << "no exception";
        } catch (const ESecurityError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code);
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

// --- Files and folders -------------------------------------------------------------------------

class GrantAccessTest : public ::testing::Test {
protected:
    // A numeric group id, so no entry in the group database is needed.
    void SetUp() override { setenv("ZIV_SUITE_GROUP", "4242", 1); }
    void TearDown() override { unsetenv("ZIV_SUITE_GROUP"); }

    // Gives "(none)" when acl_get_file fails, and otherwise the text form; both the text and the
    // ACL are freed.
    static std::string AclText(const std::string& path, acl_type_t type)
    {
        acl_t acl = acl_get_file(path.c_str(), type);
        if (!acl)
            return "(none)";
        char* text = acl_to_text(acl, nullptr);
        std::string s = text ? text : "";
        acl_free(text);
        acl_free(acl);
        return s;
    }

    testutil::TempDir tmp_;
};

TEST_F(GrantAccessTest, MissingPathFailsWithTheAttributeQueryError)
{
    testutil::writeFile(tmp_.file("plain"), "x");
    struct Case {
        std::string path;
        int code;
    };
    // A missing leaf gives 2, while a path running through a plain file gives 3.
    for (const Case& c : {Case{tmp_.file("missing"), 2}, Case{tmp_.file("plain") + "/below", 3}}) {
        SCOPED_TRACE(c.path);
        // Preset to a value no case expects, so each check shows the call really wrote the error.
        SetSecurityLastError(99);
        EXPECT_FALSE(GrantAccess(c.path, EveryoneSid(), FILE_ALL_ACCESS));
        EXPECT_EQ(SecurityLastError(), c.code);
    }
}

TEST_F(GrantAccessTest, FolderIsOpenedToTheSuiteGroupAndPassesItOn)
{
    const std::string data = tmp_.file("data");
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    // Forces the exact mode whatever the umask left after mkdir.
    chmod(data.c_str(), 0755);
    testutil::ChangeDir cd(tmp_.path());
    SetSecurityLastError(99);
    ASSERT_TRUE(GrantAccess("data", EveryoneSid(), FILE_ALL_ACCESS)); // relative: made full
    EXPECT_EQ(SecurityLastError(), 0);

    struct stat st;
    ASSERT_EQ(stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 4242u);
    // The setgid bit passes the group on to new entries, and group write is added.
    EXPECT_EQ(st.st_mode & 07777, 02775u);
    // The default ACL gives group rwx to entries created later, whatever mode they are created
    // with.
    EXPECT_EQ(AclText(data, ACL_TYPE_DEFAULT), "user::rwx\ngroup::rwx\nmask::rwx\nother::r-x\n");

    // What is created inside belongs to the group and is writable by it.
    const std::string sub = data + "/sub", file = data + "/f.txt";
    // The requested modes of 0777 and 0666 are trimmed by the default ACL, so others never get
    // write.
    ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
    int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(stat(sub.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 4242u);
    EXPECT_TRUE(st.st_mode & S_ISGID);
    EXPECT_TRUE(st.st_mode & S_IWGRP);
    EXPECT_FALSE(st.st_mode & S_IWOTH);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 4242u);
    EXPECT_TRUE(st.st_mode & S_IWGRP);
    EXPECT_FALSE(st.st_mode & S_IWOTH);
}

TEST_F(GrantAccessTest, FolderWithAnAccessListGivesTheGroupEntryTheRights)
{
    const std::string data = tmp_.file("data");
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    acl_t acl = acl_from_text("u::rwx,g::r-x,g:4243:r-x,m::r-x,o::r-x");
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(acl_set_file(data.c_str(), ACL_TYPE_ACCESS, acl), 0);
    acl_free(acl);
    ASSERT_TRUE(GrantAccess(data, EveryoneSid(), FILE_ALL_ACCESS));
    // Only the owning-group entry and the mask are raised; the named group 4243 keeps r-x.
    EXPECT_EQ(AclText(data, ACL_TYPE_ACCESS), "user::rwx\ngroup::rwx\ngroup:4243:r-x\nmask::rwx\nother::r-x\n");
}

TEST_F(GrantAccessTest, FileGetsGroupRightsWithoutInheritanceOrExecute)
{
    const std::string file = tmp_.file("day.ziv");
    testutil::writeFile(file, "x");
    chmod(file.c_str(), 0640);
    ASSERT_TRUE(GrantAccess(file, EveryoneSid(), FILE_ALL_ACCESS));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 4242u);
    // 0640 becomes 0660: group read-write, with no execute and no setgid on a plain file.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST_F(GrantAccessTest, IdentifiersWithoutALocalGroupAreRefused)
{
    const std::string data = tmp_.file("data");
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    // The Users identifier maps to no local group, and neither does an unresolvable group name;
    // both give 1332 and leave the mode untouched.
    EXPECT_FALSE(GrantAccess(data, SidBytes(5, {32, 545}), FILE_ALL_ACCESS));
    EXPECT_EQ(SecurityLastError(), 1332);
    setenv("ZIV_SUITE_GROUP", "no-such-group-zq", 1);
    EXPECT_FALSE(GrantAccess(data, EveryoneSid(), FILE_ALL_ACCESS));
    EXPECT_EQ(SecurityLastError(), 1332);
    struct stat st;
    ASSERT_EQ(stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(GrantAccessTest, FolderOfAnotherAccountIsRefusedWithAccessDenied)
{
    const std::string data = tmp_.file("data");
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    // The temporary folder must be traversable for the unprivileged child to reach the data
    // folder.
    chmod(tmp_.str().c_str(), 0755);
    chmod(data.c_str(), 0755);
    // The child reports 0 when refused with code 5, 1 when the grant wrongly succeeded, and 2 for
    // any other error.
    int rc = testutil::RunAsNobody([&] {
        if (GrantAccess(data, EveryoneSid(), FILE_ALL_ACCESS))
            return 1;
        return SecurityLastError() == 5 ? 0 : 2;
    });
    EXPECT_EQ(rc, 0);
    struct stat st;
    ASSERT_EQ(stat(data.c_str(), &st), 0);
    // The refused call changed neither the mode nor the group.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_gid, 0u);
}

} // namespace
