// The in-memory day set: rows always in index order (DDATE, then DTYPE), found by date.
#include "memdayset.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Rows are kept sorted by DDATE and then by DTYPE as text, so "" comes before " " and " " before
// "A"; equal rows are all kept.
TEST(MemDaySet, RowsStayInIndexOrderWhateverTheOrderTheyCameIn)
{
    TMemDaySet set;
    EXPECT_FALSE(set.Active());
    // Appending before CreateDataSet throws.
    EXPECT_THROW(set.AppendRecord({1, " "}), std::logic_error);
    set.CreateDataSet();
    EXPECT_TRUE(set.Eof());
    for (TDateTime d : {46083.0, 45000.0, 46100.0, 45000.0, 40000.0})
        set.AppendRecord({d, " "});
    set.AppendRecord({45000.0, "A"});
    set.AppendRecord({45000.0, ""});
    // After an append the current row is the new row, found at its sorted place, not the last one
    // of the set.
    EXPECT_EQ(set.Row().DDATE, 45000.0) << "the appended row is the current one";
    EXPECT_EQ(set.Row().DTYPE, "");

    std::vector<std::pair<TDateTime, std::string>> read;
    for (set.First(); !set.Eof(); set.Next())
        read.emplace_back(set.Row().DDATE, set.Row().DTYPE);
    const std::vector<std::pair<TDateTime, std::string>> expected = {
        {40000, " "}, {45000, ""}, {45000, " "}, {45000, " "}, {45000, "A"}, {46083, " "}, {46100, " "}};
    EXPECT_EQ(read, expected);
    EXPECT_EQ(set.RecordCount(), expected.size());
    // Past the last row there is no current row, so Row throws.
    EXPECT_THROW(set.Row(), std::out_of_range);
    // A DTYPE longer than one character is refused.
    EXPECT_THROW(set.AppendRecord({1, "AB"}), std::invalid_argument);
}

TEST(MemDaySet, FindKeyLooksUpTheDateOnly)
{
    TMemDaySet set;
    set.CreateDataSet();
    set.AppendRecord({45001, "Z"});
    set.AppendRecord({45001, " "});
    set.AppendRecord({45003, " "});
    // FindKey compares the date only and lands on the first row of that date, which by the sort
    // order is " " before "Z".
    EXPECT_TRUE(set.FindKey(45001));
    EXPECT_EQ(set.Row().DTYPE, " ") << "the first row of that date";
    EXPECT_TRUE(set.FindKey(45003));
    EXPECT_FALSE(set.FindKey(45002));
    EXPECT_EQ(set.Row().DDATE, 45003) << "a failed search keeps the position";
    // Only an exact date matches; a fraction of a day finds nothing.
    EXPECT_FALSE(set.FindKey(45001.5));

    set.Close();
    EXPECT_FALSE(set.Active());
    // Close drops the rows as well as deactivating the set, and CreateDataSet afterwards starts
    // empty.
    EXPECT_EQ(set.RecordCount(), 0u);
    EXPECT_THROW(set.FindKey(45001), std::logic_error);
    set.CreateDataSet();
    EXPECT_EQ(set.RecordCount(), 0u);
}

} // namespace
