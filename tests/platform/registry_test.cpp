/*
 * Tests TRegistry, a Windows-style registry API backed by one store file per root key, kept in the
 * folder named by ZIV_REGISTRY_ROOT. The fixture points that variable at a fresh temp folder, and
 * instances made without SetRootKey use the HKEY_CURRENT_USER file. The tests cover typed values
 * and the readers that accept each type, case-blind keys and names, relative paths, error codes,
 * read-only opens and damaged stores that are never rewritten. They also check that store writes,
 * counted by regstore::StoreWriteCount, are skipped when nothing changes and are gathered by a
 * TRegistryBatch into one commit that keeps other processes' changes. The last tests check the
 * modes and groups of the store folder and files.
 */
#include "registry.h"
#include "regstore.h"

#include "dropprivileges.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <variant>

namespace {

class RegistryTest : public ::testing::Test {
protected:
    // root_ is not created here; the store creates it on first write. The variable is set before
    // any TRegistry is built and is removed in TearDown so it does not carry into other tests.
    void SetUp() override
    {
        root_ = tmp_.file("registry");
        setenv("ZIV_REGISTRY_ROOT", root_.c_str(), 1);
    }
    void TearDown() override { unsetenv("ZIV_REGISTRY_ROOT"); }

    // A store file is named after its root key, for example HKEY_LOCAL_MACHINE.reg inside root_.
    std::string StoreFile(const char* rootName) const { return root_ + "/" + rootName + ".reg"; }

    testutil::TempDir tmp_;
    std::string root_;
};

// Builds a string from byte values, so 0 and bytes above 0x7F can be written without a literal
// ending early.
std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b)
        s += static_cast<char>(c);
    return s;
}

TEST_F(RegistryTest, TypedValuesRoundTripThroughTheStoreFile)
{
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", true));
        reg.WriteString("Name", "Shop 12");
        reg.WriteExpandString("Folder", "%ProgramFiles%\\Zeph");
        reg.WriteInteger("Port", -3);
        reg.WriteBool("Tray", true);
        reg.WriteFloat("Coef", 1.25);
        reg.WriteTime("Start", 0.375);
        reg.WriteDateTime("Last", 46000.5);
        std::string bin = Bytes({0, 1, 0xFF, '\t', '\r', '\n', '%'});
        // The bytes include tab, CR and LF, which separate fields and lines in the store file, so
        // they must survive escaping.
        reg.WriteBinaryData("Raw", bin.data(), static_cast<int>(bin.size()));
    }
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", false));
    EXPECT_EQ(reg.ReadString("Name"), "Shop 12");
    EXPECT_EQ(reg.ReadString("Folder"), "%ProgramFiles%\\Zeph");
    EXPECT_EQ(reg.GetDataType("Folder"), TRegDataType::rdExpandString);
    EXPECT_EQ(reg.ReadInteger("Port"), -3);
    EXPECT_TRUE(reg.ReadBool("Tray"));
    // A boolean is stored as an integer, not as a type of its own.
    EXPECT_EQ(reg.GetDataType("Tray"), TRegDataType::rdInteger);
    EXPECT_EQ(reg.ReadFloat("Coef"), 1.25);
    EXPECT_EQ(reg.ReadTime("Start"), 0.375);
    EXPECT_EQ(reg.ReadDateTime("Last"), 46000.5);
    // A date-time is stored as 8 bytes of binary data, so its type reads as rdBinary with size 8.
    EXPECT_EQ(reg.GetDataType("Last"), TRegDataType::rdBinary);
    EXPECT_EQ(reg.GetDataSize("Last"), 8);
    EXPECT_EQ(reg.GetDataSize("Name"), 8); // 7 characters and the terminating zero
    EXPECT_EQ(reg.GetDataSize("Port"), 4);
    // A missing value gives -1 and rdUnknown rather than an exception.
    EXPECT_EQ(reg.GetDataSize("Missing"), -1);
    EXPECT_EQ(reg.GetDataType("Missing"), TRegDataType::rdUnknown);
    char buf[16] = {};
    // ReadBinaryData returns the number of bytes copied, here 7.
    ASSERT_EQ(reg.ReadBinaryData("Raw", buf, sizeof buf), 7);
    EXPECT_EQ(std::string(buf, 7), Bytes({0, 1, 0xFF, '\t', '\r', '\n', '%'}));
    std::vector<std::string> names;
    reg.GetValueNames(names);
    // Names come back in the order they were first written, not sorted.
    EXPECT_EQ(names, (std::vector<std::string>{"Name", "Folder", "Port", "Tray", "Coef", "Start", "Last", "Raw"}));
    // A boolean is any non-zero DWORD.
    reg.WriteInteger("Tray", 7);
    EXPECT_TRUE(reg.ReadBool("Tray"));
    reg.WriteBool("Tray", false);
    EXPECT_EQ(reg.ReadInteger("Tray"), 0);
}

TEST_F(RegistryTest, NamesAndTextsWithSeparatorsAndControlBytesSurvive)
{
    // The name holds tab, CRLF, "%41", a backslash, '=' and quotes. "%41" checks that text which
    // looks like an escape is stored as written and is not decoded on read.
    const std::string name = "a\tb\r\nc%41\\d=\"e\"";
    const std::string text = Bytes({'x', '\t', '\r', '\n', '%', '2', '0', 0xE9, 0x7F, 1});
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Key %20 with\tstuff", true));
        reg.WriteString(name, text);
    }
    TRegistry reg;
    // The key is reopened in upper case, so tabs and '%' in a key path do not get in the way of
    // case-blind matching.
    ASSERT_TRUE(reg.OpenKey("\\KEY %20 WITH\tSTUFF", false));
    EXPECT_EQ(reg.ReadString(name), text);
    std::vector<std::string> names;
    reg.GetValueNames(names);
    EXPECT_EQ(names, std::vector<std::string>{name});
    // The platform's string reader stops at a zero byte.
    reg.WriteString("Z", std::string("ab\0cd", 5));
    EXPECT_EQ(reg.ReadString("Z"), "ab");
    // The size counts all 5 bytes plus the terminator, giving 6, even though ReadString stops at
    // "ab".
    EXPECT_EQ(reg.GetDataSize("Z"), 6);
}

// The table below shows the pattern. A value larger than a reader's buffer (4 bytes for integers,
// 8 for floats) or a missing value gives kFailed; a value that fits but has a type the reader
// refuses gives kInvalid.
const std::string kInvalid = "Invalid data type for 'V'";
const std::string kFailed = "Failed to get data for 'V'";

// Each case writes V one way and then lists what every reader should give. Each variant holds
// either the expected value or the expected message. For asString the monostate alternative stands
// for kInvalid, because its string alternative is already the expected text.
struct WrongTypeCase {
    const char* stored;
    std::function<void(TRegistry&)> store;
    // Expected: value, or an exception message (kInvalid / kFailed).
    std::variant<std::string, std::monostate> asString; // monostate: kInvalid
    std::variant<int, std::string> asInteger;
    std::variant<double, std::string> asFloat;
    std::variant<int, std::string> asBinary; // size read into an 8-byte buffer
};

TEST_F(RegistryTest, TypedReadersAcceptOnlyTheirStoredTypes)
{
    double d = 2.5;
    std::string bin4 = Bytes({1, 0, 0, 0}), bin12(12, '\x01');
    std::string bin8(8, '\0');
    std::memcpy(bin8.data(), &d, 8);
    // For example, "abcdefgh" takes 9 bytes with its terminator, more than 4 or 8, so the integer
    // and float readers give kFailed; "ab" takes 3 bytes, fits, and gives kInvalid.
    std::vector<WrongTypeCase> cases = {
        {"short string", [](TRegistry& r) { r.WriteString("V", "ab"); }, "ab", kInvalid, kInvalid, kInvalid},
        {"long string", [](TRegistry& r) { r.WriteString("V", "abcdefgh"); }, "abcdefgh", kFailed, kFailed,
         kInvalid},
        {"expand string", [](TRegistry& r) { r.WriteExpandString("V", "x"); }, "x", kInvalid, kInvalid, kInvalid},
        {"empty string", [](TRegistry& r) { r.WriteString("V", ""); }, "", kInvalid, kInvalid, kInvalid},
        {"dword", [](TRegistry& r) { r.WriteInteger("V", 7); }, std::monostate{}, 7, kInvalid, kInvalid},
        {"binary 4", [&](TRegistry& r) { r.WriteBinaryData("V", bin4.data(), 4); }, std::monostate{}, kInvalid,
         kInvalid, 4},
        {"binary 8", [&](TRegistry& r) { r.WriteBinaryData("V", bin8.data(), 8); }, std::monostate{}, kFailed, 2.5,
         8},
        {"binary 12", [&](TRegistry& r) { r.WriteBinaryData("V", bin12.data(), 12); }, std::monostate{}, kFailed,
         kFailed, kInvalid},
        // An empty value reads as '' whatever its type.
        {"binary 0", [&](TRegistry& r) { r.WriteBinaryData("V", nullptr, 0); }, "", kInvalid, kInvalid, 0},
        {"missing", [](TRegistry& r) { r.DeleteValue("V"); }, "", kFailed, kFailed, 0},
    };
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Types", true));
    for (const WrongTypeCase& c : cases) {
        SCOPED_TRACE(c.stored);
        // All cases reuse the one value V, each store replacing the one before; "missing" deletes
        // it.
        c.store(reg);
        // Returns the exception text, or nullopt when the call does not throw, so an unexpected
        // success fails the comparison with the message.
        auto message = [&](auto fn) -> std::optional<std::string> {
            try {
                fn();
            } catch (const ERegistryException& e) {
                return std::string(e.what());
            }
            return std::nullopt;
        };
        if (auto* s = std::get_if<std::string>(&c.asString))
            EXPECT_EQ(reg.ReadString("V"), *s);
        else
            EXPECT_EQ(message([&] { reg.ReadString("V"); }), kInvalid);

        if (auto* i = std::get_if<int>(&c.asInteger)) {
            EXPECT_EQ(reg.ReadInteger("V"), *i);
            // ReadBool agrees with ReadInteger both in value (non-zero is true) and in its failure
            // message.
            EXPECT_EQ(reg.ReadBool("V"), *i != 0);
        } else {
            EXPECT_EQ(message([&] { reg.ReadInteger("V"); }), std::get<std::string>(c.asInteger));
            EXPECT_EQ(message([&] { reg.ReadBool("V"); }), std::get<std::string>(c.asInteger));
        }

        if (auto* f = std::get_if<double>(&c.asFloat)) {
            EXPECT_EQ(reg.ReadFloat("V"), *f);
            // ReadTime and ReadDateTime accept the same stored forms as ReadFloat; bin8 holds the
            // bytes of the double 2.5.
            EXPECT_EQ(reg.ReadTime("V"), *f);
            EXPECT_EQ(reg.ReadDateTime("V"), *f);
        } else {
            EXPECT_EQ(message([&] { reg.ReadFloat("V"); }), std::get<std::string>(c.asFloat));
            EXPECT_EQ(message([&] { reg.ReadTime("V"); }), std::get<std::string>(c.asFloat));
            EXPECT_EQ(message([&] { reg.ReadDateTime("V"); }), std::get<std::string>(c.asFloat));
        }

        char buf[8];
        if (auto* n = std::get_if<int>(&c.asBinary))
            EXPECT_EQ(reg.ReadBinaryData("V", buf, sizeof buf), *n);
        else
            EXPECT_EQ(message([&] { reg.ReadBinaryData("V", buf, sizeof buf); }), kInvalid);
    }
}

TEST_F(RegistryTest, KeysAndValueNamesAreCaseBlindAndKeepTheirFirstSpelling)
{
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", true));
    reg.WriteInteger("Port", 3);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Tarnwell\\ZIV Box", true));
    // Reopening in another case finds the same key.
    ASSERT_TRUE(reg.OpenKey("\\software\\tarnwell\\zeph", false));
    EXPECT_EQ(reg.ReadInteger("PORT"), 3);
    // Writing "port" updates the existing value, whose name keeps the spelling "Port".
    reg.WriteInteger("port", 4);
    std::vector<std::string> names;
    reg.GetValueNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"Port"});
    EXPECT_EQ(reg.ReadInteger("Port"), 4);

    ASSERT_TRUE(reg.OpenKey("\\Software\\TARNWELL", false));
    // GetKeyNames replaces the vector's contents and lists each sub-key in the spelling that
    // created it.
    reg.GetKeyNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"ZEPH", "ZIV Box"}));
    ASSERT_TRUE(reg.OpenKey("\\", false));
    reg.GetKeyNames(names);
    // Only "SOFTWARE" is listed, because "\\Software" at the second OpenKey matched the existing
    // key.
    EXPECT_EQ(names, std::vector<std::string>{"SOFTWARE"});
    EXPECT_TRUE(reg.KeyExists("\\SoftWare\\tarnWELL\\Ziv box"));
}

TEST_F(RegistryTest, PathsWithoutLeadingBackslashAreRelativeToTheCurrentKey)
{
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    // No key open: relative to the root.
    ASSERT_TRUE(reg.OpenKey("Software\\TARNWELL\\ZIV Box", true));
    // CurrentPath is given without a leading backslash.
    EXPECT_EQ(reg.CurrentPath(), "Software\\TARNWELL\\ZIV Box");
    ASSERT_TRUE(reg.OpenKey("Door1", true));
    EXPECT_EQ(reg.CurrentPath(), "Software\\TARNWELL\\ZIV Box\\Door1");
    reg.WriteInteger("Type", 2);
    EXPECT_TRUE(reg.KeyExists("\\Software\\TARNWELL\\ZIV Box\\Door1"));
    EXPECT_FALSE(reg.KeyExists("Door1")); // relative to ...\Door1 itself
    ASSERT_TRUE(reg.OpenKey("\\Software\\TARNWELL\\ZIV Box", false));
    EXPECT_TRUE(reg.KeyExists("Door1"));
    ASSERT_TRUE(reg.OpenKey("DOOR1", false));
    EXPECT_EQ(reg.ReadInteger("Type"), 2);
    // The root key is part of the identity: the same path under another root is another key.
    reg.SetRootKey(HKEY_CURRENT_USER);
    // Changing the root closes the current key.
    EXPECT_FALSE(reg.HasCurrentKey());
    EXPECT_FALSE(reg.KeyExists("\\Software\\TARNWELL\\ZIV Box\\Door1"));
    // Only a root that was written to has a store file; the KeyExists call on the other root does
    // not create one.
    EXPECT_TRUE(std::filesystem::exists(StoreFile("HKEY_LOCAL_MACHINE")));
    EXPECT_FALSE(std::filesystem::exists(StoreFile("HKEY_CURRENT_USER")));
}

TEST_F(RegistryTest, FailuresLeaveTheCurrentKeyAndGiveWindowsCodes)
{
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKey("\\Missing", false));
    // A missing key gives code 2, as DeleteValue and DeleteKey do below.
    EXPECT_EQ(reg.LastError(), 2);
    EXPECT_FALSE(reg.HasCurrentKey());
    // Without an open key, reads of strings give '' and other reads and writes raise.
    EXPECT_EQ(reg.ReadString("X"), "");
    EXPECT_FALSE(reg.ValueExists("X"));
    // ValueExists with no key open sets code 6, a different code from a missing key.
    EXPECT_EQ(reg.LastError(), 6);
    EXPECT_THROW(reg.ReadInteger("X"), ERegistryException);
    try {
        reg.WriteString("X", "y");
        FAIL() << "no exception";
    } catch (const ERegistryException& e) {
        // Failed writes say "set data", while failed reads say "get data".
        EXPECT_STREQ(e.what(), "Failed to set data for 'X'");
    }

    ASSERT_TRUE(reg.OpenKey("\\A\\B\\C", true));
    reg.WriteString("X", "y");
    EXPECT_FALSE(reg.OpenKey("\\A\\Nope", false));
    // A failed open leaves the previous key current, so its path and value are still there.
    EXPECT_EQ(reg.CurrentPath(), "A\\B\\C");
    EXPECT_EQ(reg.ReadString("X"), "y");
    EXPECT_FALSE(reg.OpenKey("\\A\\\\B", true));
    // An empty path segment from a doubled backslash is refused with 161, even when create is
    // asked.
    EXPECT_EQ(reg.LastError(), 161);
    EXPECT_FALSE(reg.DeleteValue("Nope"));
    EXPECT_EQ(reg.LastError(), 2);
    // Deleting a value is case-blind: "x" removes "X".
    EXPECT_TRUE(reg.DeleteValue("x"));
    EXPECT_FALSE(reg.ValueExists("X"));

    // Deleting a key takes its sub-keys; the key that was open is gone.
    EXPECT_FALSE(reg.DeleteKey("\\"));
    EXPECT_TRUE(reg.DeleteKey("\\a\\b"));
    EXPECT_FALSE(reg.KeyExists("\\A\\B\\C"));
    EXPECT_TRUE(reg.KeyExists("\\A"));
    EXPECT_FALSE(reg.ValueExists("X"));
    // The open key C went with A\B, so asking about a value of it gives 1018, while A itself
    // remains.
    EXPECT_EQ(reg.LastError(), 1018);
    EXPECT_THROW(reg.WriteString("X", "y"), ERegistryException);
    EXPECT_FALSE(reg.KeyExists("\\A\\B"));
    EXPECT_FALSE(reg.DeleteKey("\\A\\B"));
    // Deleting a key that is already gone gives 2.
    EXPECT_EQ(reg.LastError(), 2);
}

TEST_F(RegistryTest, ReadOnlyKeysReadButRefuseWrites)
{
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\K", true));
        reg.WriteInteger("N", 1);
    }
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKeyReadOnly("\\Other"));
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\K"));
    EXPECT_EQ(reg.ReadInteger("N"), 1);
    EXPECT_THROW(reg.WriteInteger("N", 2), ERegistryException);
    // Writing through a read-only open throws and leaves code 5.
    EXPECT_EQ(reg.LastError(), 5);
    EXPECT_FALSE(reg.DeleteValue("N"));
    std::string sd;
    EXPECT_EQ(reg.GetKeySecurity(4, sd), 0);
    // The security calls return their codes directly: reading works, setting is refused with 5.
    EXPECT_EQ(reg.SetKeySecurity(4, sd), 5);
    ASSERT_TRUE(reg.OpenKey("\\K", false));
    EXPECT_EQ(reg.ReadInteger("N"), 1);
}

TEST_F(RegistryTest, DamagedStoreIsReportedAndNeverOverwritten)
{
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\K", true));
        reg.WriteInteger("N", 1);
    }
    const std::string file = StoreFile("HKEY_CURRENT_USER");
    std::string good = testutil::readFile(file);
    // A QWORD value line is enough to make the file unreadable to the store, as the expected 1009
    // shows.
    std::string damaged = good + "V\tQWORD\tX\t00\r\n";
    testutil::writeFile(file, damaged);
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKey("\\K", false));
    EXPECT_EQ(reg.LastError(), 1009);
    // Even creating an unrelated key fails, and the file keeps its damaged bytes instead of being
    // rewritten.
    EXPECT_FALSE(reg.OpenKey("\\New", true));
    EXPECT_FALSE(reg.KeyExists("\\K"));
    EXPECT_EQ(testutil::readFile(file), damaged);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing)
{
    constexpr int kWrites = 150;
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Shared", true));
    }
    // Each child writes 150 values and opens the sub-keys prefix0..prefix9 fifteen times each. A
    // writer that saved a stale copy of the store would drop names written by the other, and the
    // counts below would fall short.
    auto writer = [](const char* prefix) {
        TRegistry reg;
        // The key is opened in another spelling; each failure has its own exit status.
        if (!reg.OpenKey("\\SHARED", false))
            return 1;
        for (int i = 0; i < kWrites; ++i) {
            reg.WriteInteger(std::string(prefix) + std::to_string(i), i);
            // A sub-key per write too, created through the same store.
            TRegistry sub;
            if (!sub.OpenKey(std::string("\\Shared\\") + prefix + std::to_string(i % 10), true))
                return 2;
        }
        return 0;
    };
    pid_t a = fork();
    // _exit keeps the child from running the parent's exit handlers and the test framework's
    // teardown.
    if (a == 0)
        _exit(writer("A"));
    pid_t b = fork();
    if (b == 0)
        _exit(writer("B"));
    int sa = 0, sb = 0;
    waitpid(a, &sa, 0);
    waitpid(b, &sb, 0);
    ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
    ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Shared", false));
    std::vector<std::string> names;
    reg.GetValueNames(names);
    EXPECT_EQ(names.size(), 2u * kWrites);
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(reg.ReadInteger("A" + std::to_string(i)), i);
        EXPECT_EQ(reg.ReadInteger("B" + std::to_string(i)), i);
    }
    reg.GetKeyNames(names);
    // Ten sub-keys per prefix: opening an existing sub-key again adds no entry.
    EXPECT_EQ(names.size(), 20u);
}

// ---- Writing the store seldom: a change that changes nothing, and batches ----

TEST_F(RegistryTest, RewritingWhatIsStoredLeavesTheStoreFileAlone)
{
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", true));
    reg.WriteString("Shop", "12");
    reg.WriteInteger("Freq", 96);
    reg.WriteFloat("Start", 1.0 / 3.0);
    const std::string file = StoreFile("HKEY_LOCAL_MACHINE");
    const std::string stored = testutil::readFile(file);
    // StoreWriteCount counts this process's writes of store files, so it shows whether a call
    // reached the disk.
    const std::uint64_t writes = regstore::StoreWriteCount();

    reg.WriteString("Shop", "12");
    reg.WriteInteger("Freq", 96);
    reg.WriteFloat("Start", 1.0 / 3.0);
    // Opening an existing key with create, in another spelling, writes nothing either.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Tarnwell\\Zeph", true));
    EXPECT_EQ(regstore::StoreWriteCount(), writes);
    EXPECT_EQ(testutil::readFile(file), stored);

    // The same bytes under another type are a change.
    reg.WriteExpandString("Shop", "12");
    // One write for the type change; the same bytes under rdExpandString are a new value.
    EXPECT_EQ(regstore::StoreWriteCount(), writes + 1);
    EXPECT_EQ(reg.GetDataType("Shop"), TRegDataType::rdExpandString);
}

TEST_F(RegistryTest, BatchWritesOnceAtItsEndAndItsReadersSeeItsChanges)
{
    const std::string file = StoreFile("HKEY_LOCAL_MACHINE");
    const std::uint64_t before = regstore::StoreWriteCount();
    {
        // Instances made later for the same root take part in this batch without being handed it.
        TRegistryBatch batch(HKEY_LOCAL_MACHINE);
        for (int k = 1; k <= 20; ++k) {
            TRegistry reg;
            reg.SetRootKey(HKEY_LOCAL_MACHINE);
            ASSERT_TRUE(reg.OpenKey("\\Software\\Box\\Door" + std::to_string(k), true));
            reg.WriteString("Name", "Door " + std::to_string(k));
            reg.WriteInteger("Kind", k);
        }
        {
            // Nested: ends without writing.
            TRegistryBatch inner(HKEY_LOCAL_MACHINE);
            TRegistry reg;
            reg.SetRootKey(HKEY_LOCAL_MACHINE);
            ASSERT_TRUE(reg.OpenKey("\\Software\\Box", false));
            reg.WriteString("Type", "VM4");
            // The inner Commit returns 0 but writes nothing, as the unchanged count below shows;
            // its change waits for the outer batch.
            EXPECT_EQ(inner.Commit(), 0);
        }
        // Nothing on disk yet; the batch's readers see every pending change.
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(regstore::StoreWriteCount(), before);
        TRegistry reader;
        reader.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reader.OpenKey("\\SOFTWARE\\BOX\\DOOR7", false));
        EXPECT_EQ(reader.ReadString("Name"), "Door 7");
        EXPECT_TRUE(reader.KeyExists("\\Software\\Box\\Door20"));
        ASSERT_TRUE(reader.OpenKey("\\Software\\Box", false));
        EXPECT_EQ(reader.ReadString("Type"), "VM4");
        // One file write covers 20 keys, 40 values and the inner batch's change.
        EXPECT_EQ(batch.Commit(), 0);
        EXPECT_EQ(regstore::StoreWriteCount(), before + 1);
        // After Commit, changes go straight to the store again.
        reader.WriteString("Type", "KXR");
        EXPECT_EQ(regstore::StoreWriteCount(), before + 2);
    }
    // Ending the batch after Commit adds no further write.
    EXPECT_EQ(regstore::StoreWriteCount(), before + 2);

    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Box\\Door20", false));
    EXPECT_EQ(reg.ReadString("Name"), "Door 20");
    EXPECT_EQ(reg.ReadInteger("Kind"), 20);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Box", false));
    EXPECT_EQ(reg.ReadString("Type"), "KXR");

    // A batch that changes nothing writes nothing.
    const std::string stored = testutil::readFile(file);
    {
        TRegistryBatch batch(HKEY_LOCAL_MACHINE);
        reg.WriteString("Type", "KXR");
        ASSERT_TRUE(reg.OpenKey("\\Software\\Box\\Door3", true));
        // Every value and the key already match the store, so this batch ends with no write.
        reg.WriteInteger("Kind", 3);
    }
    EXPECT_EQ(regstore::StoreWriteCount(), before + 2);
    EXPECT_EQ(testutil::readFile(file), stored);
}

TEST_F(RegistryTest, BatchKeepsWhatAnotherProcessWroteMeanwhile)
{
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Shared", true));
        reg.WriteString("Old", "kept");
        reg.WriteString("Gone", "x");
    }
    // The other process waits for our batch to be under way, then writes without one.
    int go[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t other = fork();
    if (other == 0) {
        char c;
        if (read(go[0], &c, 1) != 1)
            _exit(1);
        TRegistry reg;
        if (!reg.OpenKey("\\Shared", false))
            _exit(2);
        reg.WriteString("Theirs", "B");
        reg.DeleteValue("Gone");
        if (!reg.OpenKey("\\Shared\\TheirKey", true))
            _exit(3);
        reg.WriteInteger("N", 2);
        _exit(write(done[1], "x", 1) == 1 ? 0 : 4);
    }
    {
        TRegistryBatch batch(HKEY_CURRENT_USER);
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Shared", false));
        reg.WriteString("Mine", "A");
        ASSERT_EQ(write(go[1], "x", 1), 1);
        char c;
        ASSERT_EQ(read(done[0], &c, 1), 1);
        // The batch's copy is its own until it ends.
        EXPECT_EQ(reg.ReadString("Theirs"), "");
        ASSERT_TRUE(reg.OpenKey("\\Shared\\MyKey", true));
        reg.WriteInteger("N", 1);
        // Commit applies this batch's changes onto the store as it is now. The child's value, its
        // key and its deletion of "Gone" all survive, as the reads below show.
        EXPECT_EQ(batch.Commit(), 0);
    }
    int status = 0;
    waitpid(other, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {go[0], go[1], done[0], done[1]})
        close(fd);

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Shared", false));
    EXPECT_EQ(reg.ReadString("Old"), "kept");
    EXPECT_EQ(reg.ReadString("Mine"), "A");
    EXPECT_EQ(reg.ReadString("Theirs"), "B");
    EXPECT_FALSE(reg.ValueExists("Gone"));
    EXPECT_TRUE(reg.KeyExists("\\Shared\\MyKey"));
    EXPECT_TRUE(reg.KeyExists("\\Shared\\TheirKey"));
}

TEST_F(RegistryTest, BatchWhoseKeyAnotherProcessDeletedReportsItAndWritesTheRest)
{
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Doomed", true));
        ASSERT_TRUE(reg.OpenKey("\\Kept", true));
    }
    TRegistryBatch batch(HKEY_CURRENT_USER);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Doomed", false));
    reg.WriteInteger("N", 1);
    ASSERT_TRUE(reg.OpenKey("\\Kept", false));
    reg.WriteInteger("N", 2);
    // Another program deletes the key while the batch is under way.
    {
        // Removes the K line of a key with no values, which makes that key vanish, as another
        // program editing the file would.
        std::string bytes = testutil::readFile(StoreFile("HKEY_CURRENT_USER"));
        const std::string line = "K\tDoomed\r\n";
        const auto at = bytes.find(line);
        ASSERT_NE(at, std::string::npos);
        bytes.erase(at, line.size());
        testutil::writeFile(StoreFile("HKEY_CURRENT_USER"), bytes);
    }
    // Commit reports the deleted key but still writes the change to Kept; as the check below
    // shows, it does not create Doomed again.
    EXPECT_EQ(batch.Commit(), REG_ERROR_KEY_DELETED);
    TRegistry after;
    EXPECT_FALSE(after.KeyExists("\\Doomed"));
    ASSERT_TRUE(after.OpenKey("\\Kept", false));
    EXPECT_EQ(after.ReadInteger("N"), 2);
}

TEST_F(RegistryTest, AnAccountThatCannotWriteTheStoreOnlyReads)
{
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", true));
        reg.WriteString("Shop", "12");
    }
    // Store of root, not open to the other account's group.
    chmod(tmp_.str().c_str(), 0755);
    chmod(root_.c_str(), 0755);
    // Others may read the file but not write it. RunAsNobody runs the lambda under another account
    // and returns its result.
    chmod(StoreFile("HKEY_LOCAL_MACHINE").c_str(), 0644);
    const std::string before = testutil::readFile(StoreFile("HKEY_LOCAL_MACHINE"));
    int rc = testutil::RunAsNobody([] {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        if (reg.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", false))
            return 1;
        // A writable open fails with 5 when the account cannot write the store, while the
        // read-only open below still reads.
        if (reg.LastError() != 5)
            return 2;
        if (!reg.OpenKeyReadOnly("\\SOFTWARE\\TARNWELL\\ZEPH") || reg.ReadString("Shop") != "12")
            return 3;
        if (reg.OpenKey("\\SOFTWARE\\Other", true))
            return 4;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    // None of the failed opens touched the file.
    EXPECT_EQ(testutil::readFile(StoreFile("HKEY_LOCAL_MACHINE")), before);
}

TEST_F(RegistryTest, StoreFolderComesFromTheEnvironment)
{
    // Both folder and file come from the variable at the moment of the call.
    EXPECT_EQ(TRegistry::StoreFolder(), root_);
    EXPECT_EQ(TRegistry::StoreFile(HKEY_LOCAL_MACHINE), StoreFile("HKEY_LOCAL_MACHINE"));
    unsetenv("ZIV_REGISTRY_ROOT");
    // Without the variable a fixed system folder is used.
    EXPECT_EQ(TRegistry::StoreFolder(), "/var/lib/zivsuite/registry");
    setenv("ZIV_REGISTRY_ROOT", root_.c_str(), 1);
    // The store's folder is created on first write, open to the suite's group, never to all.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\K", true));
    struct stat st;
    ASSERT_EQ(stat(root_.c_str(), &st), 0);
    // The setgid bit makes files created in the folder take the folder's group; group members may
    // write, and others get nothing.
    EXPECT_TRUE(st.st_mode & S_ISGID);
    EXPECT_TRUE(st.st_mode & S_IWGRP);
    EXPECT_FALSE(st.st_mode & S_IWOTH);
    EXPECT_EQ(st.st_mode & S_IRWXO, 0u);
    ASSERT_EQ(stat(StoreFile("HKEY_CURRENT_USER").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

// The store holds the database, mail and FTP passwords: readable by the suite's group and by
// nobody else, whatever the umask, in a folder others cannot enter.
TEST_F(RegistryTest, SavedPasswordsAreForTheSuiteGroupOnly)
{
    // Under umask 022 new files would be readable by others, so the store must set its modes
    // itself.
    testutil::ScopedUmask umask(022);
    // As root the test may choose any group id; otherwise it uses its own group, since a non-root
    // owner can only give a file to a group it belongs to.
    const gid_t group = geteuid() == 0 ? 4242 : getegid();
    testutil::ScopedEnv suite("ZIV_SUITE_GROUP", std::to_string(group));
    for (bool oldFolder : {false, true}) {
        SCOPED_TRACE(oldFolder ? "folder left open by an older version" : "new folder");
        std::filesystem::remove_all(root_);
        if (oldFolder) {
            ASSERT_EQ(mkdir(root_.c_str(), 0775), 0);
            // mkdir applies the umask, so chmod is needed to really leave the folder at 0775.
            ASSERT_EQ(chmod(root_.c_str(), 0775), 0);
        }
        {
            TRegistry reg;
            reg.SetRootKey(HKEY_LOCAL_MACHINE);
            ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", true));
            reg.WriteString("DbPassword", "s3cret");
        }
        const std::string store = StoreFile("HKEY_LOCAL_MACHINE");
        struct stat st;
        ASSERT_EQ(stat(store.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0660u);
        EXPECT_EQ(st.st_gid, group);
        ASSERT_EQ(stat(root_.c_str(), &st), 0);
        // In both cases others lose all access to the folder, so an old open folder is closed up
        // too.
        EXPECT_EQ(st.st_mode & S_IRWXO, 0u);
        if (!oldFolder) {
            // Only a folder the store creates itself is given the suite's group.
            EXPECT_EQ(st.st_gid, group);
        }

        // Another account outside the group reads nothing, even where it may enter.
        chmod(tmp_.str().c_str(), 0755);
        EXPECT_EQ(testutil::RunAsNobody([&] { return std::ifstream(store).is_open() ? 1 : 0; }), 0);
        chmod(root_.c_str(), 02775);
        // With the folder opened to others, the file's own 0660 mode is all that stops the read.
        EXPECT_EQ(testutil::RunAsNobody([&] { return std::ifstream(store).is_open() ? 1 : 0; }), 0);
    }
}

} // namespace
