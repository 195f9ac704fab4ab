// The services' time lists: reading blank-separated times, ascending order with equal
// times kept, the text form without seconds, and the error for a word that is no time.
#include "timelist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Times are blank-separated; hours, minutes and seconds may have one digit; the text form always
// shows two-digit hours and minutes and never seconds; empty or blank text gives no times.
TEST(TimeList, TextsReadSortedAndShownAsHoursAndMinutes)
{
    struct Case {
        const char* text;
        int count;
        const char* shown;
    };
    const Case cases[] = {
        {"  8:05   17:30:15 ", 2, "08:05 17:30"},
        {"17:30 8:05", 2, "08:05 17:30"},
        {"12:00 9:00 12:00", 3, "09:00 12:00 12:00"},
        {"18:00", 1, "18:00"},
        {"0:0 23:59:59", 2, "00:00 23:59"},
        {"07:5", 1, "07:05"},
        {"", 0, ""},
        {"   ", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TTimeList list(c.text);
        EXPECT_EQ(list.Count(), c.count);
        EXPECT_EQ(list.GetText(), c.shown);
    }
}

TEST(TimeList, HoldsSecondsSinceMidnightInAscendingOrder)
{
    // Times equal to the minute sort by their seconds, since each is held as seconds since
    // midnight.
    TTimeList list("17:30:15 17:30 8:05 0:00:01");
    ASSERT_EQ(list.Count(), 4);
    // 0*3600+0*60+1, 8*3600+5*60, 17*3600+30*60, the same plus 15.
    const std::vector<int> expected = {1, 29100, 63000, 63015};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(list.Items(i), expected[static_cast<size_t>(i)]) << i;
    // With four times, index 4 is out of range.
    EXPECT_THROW(list.Items(4), std::out_of_range);
}

TEST(TimeList, WordThatIsNoTimeOfDayIsRefusedByName)
{
    // Hours must be below 24, minutes and seconds below 60, each field made of digits with at
    // least one digit, and the separator a colon.
    const char* words[] = {"25:00", "24:00", "12:60", "12:00:60", "8", "8:", ":30", "a:00",
                           "8:5x", "-1:00", "8h05", "12:00:xx", "0x1:00"};
    for (const char* word : words) {
        SCOPED_TRACE(word);
        TTimeList list;
        try {
            list.SetText(word);
            ADD_FAILURE() << "no error";
        } catch (const ETimeListError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Wrong time value \"") + word + "\"");
        }
        // A rejected word leaves the list empty when nothing valid came before it.
        EXPECT_EQ(list.Count(), 0);
    }
}

TEST(TimeList, BadWordKeepsTheTimesBeforeItUnsorted)
{
    TTimeList list("06:00");
    // The two valid times before the bad word stay in the order read and the earlier "06:00" is
    // gone, so the list is replaced before parsing and sorted only once every word has passed.
    EXPECT_THROW(list.SetText("17:00 9:00 25:00 8:00"), ETimeListError);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetText(), "17:00 09:00");

    // The constructor throws the same error as SetText.
    EXPECT_THROW(TTimeList("10:00 99:99"), ETimeListError);
}

TEST(TimeList, ParseAndFormatTakeAnySeparatorAndParseDoesNotSort)
{
    TTimeList list;
    // Parse splits on the given separator and keeps the read order.
    list.Parse("17.30 8.05", '.');
    EXPECT_EQ(list.FormatList('.'), "17.30 08.05");
    // FormatList writes the same two-digit fields with whatever separator it is given.
    EXPECT_EQ(list.FormatList('h'), "17h30 08h05");
    EXPECT_EQ(list.GetText(), "17:30 08:05");
    // With another separator a colon is no separator at all.
    EXPECT_THROW(list.Parse("8:05", '.'), ETimeListError);
}
