// The old import-filter list: defaults, letter texts, cut texts, values of the wrong type,
// a missing filters key and a filter key that cannot be opened.
#include "zivfilter.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string Filters = "\\Software\\TARNWELL\\Filters\\ZIV";

class ZivFilterListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points the registry at a file in this test's temporary folder, overwriting any value
        // already set, before any key is opened.
        setenv("ZIV_REGISTRY_ROOT", tmp_.file("registry").c_str(), 1);
        reg_.SetRootKey(HKEY_LOCAL_MACHINE);
        // Every error message is collected, so a test can assert that there are none, or exactly
        // one with its text.
        list_.OnError = [this](const std::string& m) { errors_.push_back(m); };
    }
    // Unset so that no later code goes on using a registry file whose folder is gone with the
    // fixture.
    void TearDown() override { unsetenv("ZIV_REGISTRY_ROOT"); }

    // Opens the filter's key, creating it.
    TRegistry& Filter(const std::string& Name)
    {
        // Opening with true creates the key. A failure marks the test failed but still hands back
        // reg_, so the caller writes into whatever key is open.
        EXPECT_TRUE(reg_.OpenKey(Filters + "\\" + Name, true));
        return reg_;
    }

    // The defaults: four of eight columns, only the first four enabled, every type 1, two lines
    // skipped.
    static void ExpectDefaults(const TZivFilter& f)
    {
        EXPECT_EQ(f.Description, "ZIV data");
        EXPECT_EQ(f.DefExt, "ZIV");
        EXPECT_EQ(f.ColsNum, 4);
        EXPECT_EQ(f.ColsEnabled, (std::array<bool, 8>{true, true, true, true, false, false, false, false}));
        EXPECT_EQ(f.ColsType, (std::array<std::int32_t, 8>{1, 1, 1, 1, 1, 1, 1, 1}));
        EXPECT_EQ(f.SkipFirstLines, 2);
        EXPECT_TRUE(f.SkipWrong);
    }

    testutil::TempDir tmp_;
    TRegistry reg_;
    TZivFilterList list_;
    std::vector<std::string> errors_;
};

TEST_F(ZivFilterListTest, NoFiltersKeyIsCreatedEmptyAndGivesTheDefaultOnlyWhenAsked)
{
    // Without the default flag, a missing filters key is created with no subkeys and the list
    // stays empty.
    list_.LoadFromRegistry(false);
    EXPECT_EQ(list_.Count(), 0);
    EXPECT_TRUE(reg_.KeyExists(Filters));
    ASSERT_TRUE(reg_.OpenKey(Filters, false));
    EXPECT_FALSE(reg_.HasSubKeys());
    reg_.CloseKey();

    // With the flag, one default record is added when no subkey gives a record.
    list_.LoadFromRegistry(true);
    ASSERT_EQ(list_.Count(), 1);
    ExpectDefaults(list_.Items(0));
    EXPECT_TRUE(errors_.empty());

    // A default record of its own.
    TZivFilterList other;
    // AddDefault works on a list that never loaded and returns a pointer to the new defaulted
    // record.
    ExpectDefaults(*other.AddDefault());
}

TEST_F(ZivFilterListTest, EmptySubkeyKeepsEveryDefaultAndLoadingReplacesTheList)
{
    // A record already in the list must not survive loading: one record is expected, not two.
    list_.AddDefault()->Description = "left over";
    // A subkey with no values still gives one record, all of it defaults.
    Filter("Empty").CloseKey();
    list_.LoadFromRegistry(true);
    ASSERT_EQ(list_.Count(), 1);
    ExpectDefaults(list_.Items(0));
    EXPECT_TRUE(errors_.empty());
}

TEST_F(ZivFilterListTest, StoredValuesAreReadAndTextsCut)
{
    TRegistry& r = Filter("Shop");
    // 80 letters are stored and 63 are expected, so the description is cut to 63 characters.
    // Likewise "DATA" becomes "DAT", cut to 3.
    r.WriteString("Description", std::string(60, 'a') + std::string(20, 'b'));
    r.WriteString("Defext", "DATA");
    r.WriteInteger("SkipFirstLines", 5);
    r.WriteBool("SkipWrong", false);
    r.WriteInteger("ColsNum", 6);
    // One letter per column: Y enables it and any other letter disables it.
    r.WriteString("ColsEnabled", "NYNYYNNY");
    // C gives type 2 and every other letter gives type 1.
    r.WriteString("ColsType", "CCDDDDDD");
    r.CloseKey();

    list_.LoadFromRegistry(false);
    ASSERT_EQ(list_.Count(), 1);
    const TZivFilter& f = list_.Items(0);
    EXPECT_EQ(f.Description, std::string(60, 'a') + "bbb");
    EXPECT_EQ(f.DefExt, "DAT");
    EXPECT_EQ(f.SkipFirstLines, 5);
    EXPECT_FALSE(f.SkipWrong);
    EXPECT_EQ(f.ColsNum, 6);
    EXPECT_EQ(f.ColsEnabled, (std::array<bool, 8>{false, true, false, true, true, false, false, true}));
    EXPECT_EQ(f.ColsType, (std::array<std::int32_t, 8>{2, 2, 1, 1, 1, 1, 1, 1}));
    EXPECT_TRUE(errors_.empty());
}

TEST_F(ZivFilterListTest, ValuesOfTheWrongTypeTakeTheirDefaults)
{
    TRegistry& r = Filter("Odd");
    // Each value is stored with a type other than the one it is read as. Every field keeps its
    // default and no error is reported.
    r.WriteInteger("Description", 7);
    r.WriteInteger("Defext", 7);
    r.WriteString("SkipFirstLines", "5");
    r.WriteString("SkipWrong", "0");
    r.WriteFloat("ColsNum", 6.0);
    r.WriteInteger("ColsEnabled", 0);
    r.WriteInteger("ColsType", 2);
    r.CloseKey();

    list_.LoadFromRegistry(false);
    ASSERT_EQ(list_.Count(), 1);
    ExpectDefaults(list_.Items(0));
    EXPECT_TRUE(errors_.empty());
}

TEST_F(ZivFilterListTest, LetterTextsOfEightLettersAreDecodedOthersTakeTheirDefault)
{
    struct Case {
        const char* text;
        std::array<bool, 8> enabled;
        std::array<std::int32_t, 8> types;
    };
    // Only texts of exactly eight letters are decoded, and only capital Y and C count. So
    // "yyyyyyyy" disables every column, and "YCYCYCYC" alternates true/false and 1/2.
    const Case cases[] = {
        {"YYYY", {true, true, true, true, false, false, false, false}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"", {true, true, true, true, false, false, false, false}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"YYYYYYYYY", {true, true, true, true, false, false, false, false}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"yyyyyyyy", {}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"cccccccc", {}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"CCDDDDDD", {}, {2, 2, 1, 1, 1, 1, 1, 1}},
        {"YCYCYCYC", {true, false, true, false, true, false, true, false}, {1, 2, 1, 2, 1, 2, 1, 2}},
        {"CC", {true, true, true, true, false, false, false, false}, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The arrays start all true and all zero, so the results show that each parser writes
        // every element, with defaults when the length is wrong.
        std::array<bool, 8> enabled{};
        enabled.fill(true);
        std::array<std::int32_t, 8> types{};
        TZivFilterList::ParseColsEnabled(c.text, enabled);
        TZivFilterList::ParseColsType(c.text, types);
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(types, c.types);
    }

    // The same through the registry.
    TRegistry& r = Filter("Four");
    // Four letters give the default enabled columns, while the eight-letter types are still
    // decoded: the two values are read independently.
    r.WriteString("ColsEnabled", "YNYN");
    r.WriteString("ColsType", "CCDDDDDD");
    r.CloseKey();
    list_.LoadFromRegistry(false);
    ASSERT_EQ(list_.Count(), 1);
    EXPECT_EQ(list_.Items(0).ColsEnabled, (std::array<bool, 8>{true, true, true, true, false, false, false, false}));
    EXPECT_EQ(list_.Items(0).ColsType, (std::array<std::int32_t, 8>{2, 2, 1, 1, 1, 1, 1, 1}));
}

TEST_F(ZivFilterListTest, EverySubkeyGivesOneRecordInTheOrderTheRegistryReturns)
{
    Filter("beta").WriteString("Description", "B");
    // "Alpha" is created after "beta" yet comes first, so records follow the registry's order of
    // subkeys, not the order of creation.
    Filter("Alpha").WriteString("Description", "A");
    Filter("gamma").WriteString("Defext", "TXT");
    reg_.CloseKey();
    list_.LoadFromRegistry(true);
    ASSERT_EQ(list_.Count(), 3);
    EXPECT_EQ(list_.Items(0).Description, "A");
    EXPECT_EQ(list_.Items(1).Description, "B");
    // "gamma" stores only Defext, so its description is the default.
    EXPECT_EQ(list_.Items(2).Description, "ZIV data");
    EXPECT_EQ(list_.Items(2).DefExt, "TXT");
    list_.Clear();
    EXPECT_EQ(list_.Count(), 0);
}

TEST_F(ZivFilterListTest, FilterKeyThatCannotBeOpenedIsReportedAndKeepsItsDefaults)
{
    TSafeRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    TZivFilter record;
    record.Description = "kept";
    // LoadFilter fills an existing record from one key path. Here the key is absent, so exactly
    // one error with this text is reported, the record is left unchanged and the key is not
    // created.
    list_.LoadFilter(record, reg, Filters + "\\Gone");
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], "Error opening " + Filters + "\\Gone in Windows Registry");
    EXPECT_EQ(record.Description, "kept");
    EXPECT_FALSE(reg.KeyExists(Filters + "\\Gone"));
}

} // namespace
