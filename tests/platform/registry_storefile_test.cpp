// The registry's store file read as another program of the suite left it: keys of many
// values, a key's lines in two places, value names repeated in another case. What reads is
// written back byte for byte; a key with two values of one name is a damaged store.
#include "registry.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class RegistryStoreFile : public ::testing::Test {
protected:
    RegistryStoreFile()
    {
        std::filesystem::create_directories(root_);
        setenv("ZIV_REGISTRY_ROOT", root_.c_str(), 1);
    }
    ~RegistryStoreFile() override { unsetenv("ZIV_REGISTRY_ROOT"); }

    testutil::TempDir tmp_;
    std::string root_ = tmp_.file("registry");
    std::string file_ = root_ + "/HKEY_LOCAL_MACHINE.reg";
};

std::vector<std::string> ValueNames(const std::string& Key)
{
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    std::vector<std::string> names;
    if (reg.OpenKeyReadOnly(Key))
        reg.GetValueNames(names);
    return names;
}

} // namespace

TEST_F(RegistryStoreFile, KeyOfManyValuesReadsAndIsWrittenBackByteForByte)
{
    // Names in no order, spelt in both cases, one of them also in another key.
    std::string many;
    std::vector<std::string> names;
    for (int i = 3000; i > 0; --i) {
        names.push_back((i % 2 ? "value " : "VALUE ") + std::to_string(i));
        many += "V\tSZ\t" + names.back() + "\tText " + std::to_string(i) + "\r\n";
    }
    const std::string stored = "ZIVREG 1\r\n"
                               "K\t\r\n"
                               "K\tSOFTWARE\r\n"
                               "K\tSOFTWARE\\Many\r\n"
                               + many +
                               "V\tDWORD\tCount\t07000000\r\n"
                               "K\tSOFTWARE\\Other\r\n"
                               "V\tSZ\tValue 1\tin another key\r\n";
    testutil::writeFile(file_, stored);

    names.push_back("Count");
    EXPECT_EQ(ValueNames("\\SOFTWARE\\Many"), names);
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\software\\many", false));
    EXPECT_EQ(reg.ReadString("Value 2"), "Text 2");
    EXPECT_EQ(reg.ReadString("VALUE 2999"), "Text 2999");
    EXPECT_EQ(reg.ReadInteger("count"), 7);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Other", false));
    EXPECT_EQ(reg.ReadString("VALUE 1"), "in another key");

    // A change elsewhere rewrites the file: every line as it was, the new value at its place.
    reg.WriteString("New", "x");
    EXPECT_EQ(testutil::readFile(file_), stored + "V\tSZ\tNew\tx\r\n");
    // One of the many, changed in its own spelling: that line only.
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Many", false));
    reg.WriteString("value 1501", "changed");
    std::string expected = stored + "V\tSZ\tNew\tx\r\n";
    expected.replace(expected.find("value 1501\tText 1501"), 20, "value 1501\tchanged");
    EXPECT_EQ(testutil::readFile(file_), expected);
}

TEST_F(RegistryStoreFile, KeyWhoseLinesStandInTwoPlacesHoldsBoth)
{
    testutil::writeFile(file_, "ZIVREG 1\r\n"
                               "K\tA\r\n"
                               "V\tSZ\tx\t1\r\n"
                               "K\tB\r\n"
                               "V\tSZ\tx\t2\r\n"
                               "K\ta\r\n"
                               "V\tSZ\tz\t3\r\n");
    EXPECT_EQ(ValueNames("\\A"), (std::vector<std::string>{"x", "z"}));
    EXPECT_EQ(ValueNames("\\B"), (std::vector<std::string>{"x"}));
}

TEST_F(RegistryStoreFile, TwoValuesOfOneNameInAKeyAreADamagedStore)
{
    struct Case {
        const char* Why;
        std::string Stored;
    };
    const std::string many = [] {
        std::string s;
        for (int i = 0; i < 2000; ++i)
            s += "V\tSZ\tName " + std::to_string(i) + "\tv\r\n";
        return s;
    }();
    const std::vector<Case> cases{
        {"same spelling", "ZIVREG 1\r\nK\tA\r\nV\tSZ\tx\t1\r\nV\tSZ\tx\t2\r\n"},
        {"other case", "ZIVREG 1\r\nK\tA\r\nV\tSZ\tName\t1\r\nV\tDWORD\tNAME\t01000000\r\n"},
        {"key's lines in two places", "ZIVREG 1\r\nK\tA\r\nV\tSZ\tx\t1\r\nK\tB\r\nK\ta\r\nV\tSZ\tX\t2\r\n"},
        {"last of many", "ZIVREG 1\r\nK\tA\r\n" + many + "V\tSZ\tname 0\tagain\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        testutil::writeFile(file_, c.Stored);
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        EXPECT_FALSE(reg.OpenKey("\\A", false));
        EXPECT_EQ(reg.LastError(), 1009);
        EXPECT_FALSE(reg.OpenKey("\\New", true));
        EXPECT_EQ(testutil::readFile(file_), c.Stored);
    }
}
