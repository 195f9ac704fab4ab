#include "convert.h"
#include "clock.h"
#include "formatsettings.h"

#include "usersettings.h"

#include <gtest/gtest.h>

namespace {

using testutil::DotCommaSettings;

// Regional settings as a user's machine may have them.
FormatSettings PointSettings()
{
    FormatSettings fs;
    fs.DateSeparator = '/';
    fs.TimeSeparator = ':';
    fs.DecimalSeparator = '.';
    fs.ThousandSeparator = ',';
    return fs;
}


using testutil::UserSettings;

TDateTime Day(int y, int m, int d)
{
    return EncodeDate(y, m, d);
}

class ConvertUnderSettings : public ::testing::TestWithParam<FormatSettings> {};

TEST_P(ConvertUnderSettings, CashRegisterLines)
{
    UserSettings settings(GetParam());
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 10, 0));

    struct Case {
        const char* line;
        TDateTime date;
        const char* hour;
        int tickets;
        double amount;
        int articles, reserved;
    } cases[] = {
        {" 001 | 11/12/26 | 18 |    120 |    1234,50 |    300 |      0 |", Day(2026, 12, 11), "18:00", 120, 1234.5, 300, 0},
        {" 001 | 11/12/26 | 18 |    120 |    1234.50 |    300 |      0 |", Day(2026, 12, 11), "18:00", 120, 1234.5, 300, 0},
        // Hours: a bare integer 0..23, or a time with any separator in third place.
        {" 001 | 10/12/26 | 8 | 1 | 1 | 1 | 0 |", Day(2026, 12, 10), "08:00", 1, 1, 1, 0},
        {" 001 | 10/12/26 | 08:30 | 1 | 1 | 1 | 0 |", Day(2026, 12, 10), "08:30", 1, 1, 1, 0},
        {" 001 | 10/12/26 | 8:30 | 1 | 1 | 1 | 0 |", Day(2026, 12, 10), "", 1, 1, 1, 0},
        {" 001 | 10/12/26 | 25 | 1 | 1 | 1 | 0 |", Day(2026, 12, 10), "", 1, 1, 1, 0},
        {" 001 | 10/12/26 |  | 1 | 1 | 1 | 0 |", Day(2026, 12, 10), "", 1, 1, 1, 0},
        // Tomorrow is taken, the day after is not.
        {" 001 | 12/12/26 | 9 | 1 | 1 | 1 | 0 |", Day(2026, 12, 12), "09:00", 1, 1, 1, 0},
        {" 001 | 13/12/26 | 9 | 1 | 1 | 1 | 0 |", 0, "09:00", 1, 1, 1, 0},
        // Two-digit years: 90 and below are 20yy (2090 lies ahead), above 90 are 19yy.
        {" 001 | 31/12/90 | 9 | 1 | 1 | 1 | 0 |", 0, "09:00", 1, 1, 1, 0},
        {" 001 | 31/12/91 | 9 | 1 | 1 | 1 | 0 |", Day(1991, 12, 31), "09:00", 1, 1, 1, 0},
        // Separators of the date are not looked at; an impossible day is no date.
        {" 001 | 10-12.26 | 9 | 1 | 1 | 1 | 0 |", Day(2026, 12, 10), "09:00", 1, 1, 1, 0},
        {" 001 | 31/02/26 | 9 | 1 | 1 | 1 | 0 |", 0, "09:00", 1, 1, 1, 0},
        {" 001 | 1/2/26 | 9 | 1 | 1 | 1 | 0 |", 0, "09:00", 1, 1, 1, 0},
        // Amount limits: beyond 100 million drops the line; negative amounts are kept.
        {" 001 | 10/12/26 | 9 | 1 | 150000000.00 | 1 | 0 |", 0, "09:00", 1, 0, 1, 0},
        {" 001 | 10/12/26 | 9 | 1 | 100000000 | 1 | 0 |", Day(2026, 12, 10), "09:00", 1, 100000000, 1, 0},
        {" 001 | 10/12/26 | 9 | 1 | -50 | 1 | 0 |", Day(2026, 12, 10), "09:00", 1, -50, 1, 0},
        {" 001 | 10/12/26 | 9 | 1 | 1.234,50 | 1 | 0 |", Day(2026, 12, 10), "09:00", 1, 0, 1, 0},
        {" 001 | 10/12/26 | 9 | 1 | abc | 1 | 0 |", Day(2026, 12, 10), "09:00", 1, 0, 1, 0},
        // Counts: negative or unreadable tickets and reserved give -1, negative articles stay.
        {" 001 | 10/12/26 | 9 | -3 | 1 | -4 | -1 |", Day(2026, 12, 10), "09:00", -1, 1, -4, -1},
        {" 001 | 10/12/26 | 9 | 5Y | 1 | x | 7 |", Day(2026, 12, 10), "09:00", -1, 1, -1, 7},
        // Missing fields.
        {" 001 | 10/12/26 | 9 | 5 | 10.00 |", Day(2026, 12, 10), "09:00", 5, 10, -1, -1},
        {" 001 | 10/12/26 | 9 | 5 | 10.00", Day(2026, 12, 10), "09:00", 5, 10, -1, -1},
        {"no bar at all", 0, "", -1, 0, -1, -1},
        {"", 0, "", -1, 0, -1, -1},
    };
    for (const auto& c : cases) {
        TDateTime date = -99;
        std::string hour = "x";
        int tickets = -99, articles = -99, reserved = -99;
        double amount = -99;
        ParseCrLine(c.line, date, hour, tickets, amount, articles, reserved);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(date, c.date);
        EXPECT_EQ(hour, c.hour);
        EXPECT_EQ(tickets, c.tickets);
        EXPECT_DOUBLE_EQ(amount, c.amount);
        EXPECT_EQ(articles, c.articles);
        EXPECT_EQ(reserved, c.reserved);
    }
}

TEST_P(ConvertUnderSettings, FilterLines)
{
    UserSettings settings(GetParam());
    const TDateTime h0830 = EncodeTime(8, 30, 0, 0), h1900 = EncodeTime(19, 0, 0, 0);
    struct Case {
        const char* line;
        TDateTime date, from, to;
    } cases[] = {
        {" 30/12/1899 | 09:00 | 19:00 |", 0, EncodeTime(9, 0, 0, 0), h1900},
        {" 11/12/2026 | 08:30 | 19:00 |", Day(2026, 12, 11), h0830, h1900},
        // Written under other regional settings.
        {" 11.12.2026 | 08.30 | 19h00 |", Day(2026, 12, 11), h0830, h1900},
        {"11-12-2026|08:30|19:00", Day(2026, 12, 11), h0830, h1900},
        // An impossible date stops the parsing; a short one is no date but the times read.
        {" 31/02/2026 | 08:30 | 19:00 |", -1, -1, -1},
        {" 1/1/2026 | 08:30 | 19:00 |", -1, h0830, h1900},
        // The closing time is read only after a good opening time.
        {" 11/12/2026 | xx | 19:00 |", Day(2026, 12, 11), -1, -1},
        {" 11/12/2026 | 08:30 | zz |", Day(2026, 12, 11), h0830, -1},
        {" 11/12/2026 | 08:30 |", Day(2026, 12, 11), h0830, -1},
    };
    for (const auto& c : cases) {
        TDateTime date = -99, from = -99, to = -99;
        ParseFifLine(c.line, date, from, to);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(date, c.date);
        EXPECT_NEAR(from, c.from, 1e-9);
        EXPECT_NEAR(to, c.to, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, ConvertUnderSettings,
                         ::testing::Values(PointSettings(), DotCommaSettings()),
                         [](const auto& info) { return info.index == 0 ? "PointColon" : "DotComma"; });

TEST(DayFilePath, TodayInFolderWithOneSeparator)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 23, 59));
    EXPECT_EQ(DayFilePath("C:\\out\\", ".txt"), "C:\\out\\261211.txt");
    EXPECT_EQ(DayFilePath("C:\\out", ".fif"), "C:\\out\\261211.fif");
    EXPECT_EQ(DayFilePath("C:", ".txt"), "C:261211.txt");
    EXPECT_EQ(DayFilePath("/srv/caisse", ".txt"), "/srv/caisse/261211.txt");
    EXPECT_EQ(DayFilePath("/srv/caisse/", ".txt"), "/srv/caisse/261211.txt");
    EXPECT_EQ(DayFilePath("", ".fif"), "261211.fif");
}

} // namespace
