/*
 * Checks the date-time value the suite uses, where whole numbers count days from 30/12/1899 and
 * the fraction is the time of day. The tests cover encoding and decoding dates and times, weekday
 * numbering, minute arithmetic, formatting by pattern and reading text back by FormatSettings.
 * ScopedFixedClock pins Now and Date to a known moment, so a date read without a year, and the
 * two-digit year window, both depend on that day. Leaving its scope gives the real clock back.
 * FixedFormatSettings writes and reads '/' between date parts and ':' between time parts.
 */
#include "clock.h"
#include "datetime.h"
#include "formatsettings.h"

#include <gtest/gtest.h>

TEST(DateTime, EncodesKnownDays)
{
    // Reference points of the classic date-time: 30/12/1899 is 0, 01/01/1900 is 2,
    // 01/01/1970 is 25569, 11/12/2026 is 46367.
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    // Two, not one: 1899 is not a leap year, so 31/12/1899 is 1 and 01/01/1900 is 2.
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDate(1970, 1, 1), 25569.0);
    EXPECT_EQ(EncodeDate(2026, 12, 11), 46367.0);
    // Dates before day 0 encode as negative counts, all the way back to year 1.
    EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);
    TDateTime d;
    // 2026 is no leap year, and 1900 is a century year not divisible by 400, so 29 February is
    // refused in both; 2024 takes it.
    EXPECT_FALSE(TryEncodeDate(2026, 2, 29, d));
    EXPECT_TRUE(TryEncodeDate(2024, 2, 29, d));
    EXPECT_FALSE(TryEncodeDate(1900, 2, 29, d));
    // Month 13 is refused rather than rolled into the next year.
    EXPECT_FALSE(TryEncodeDate(2000, 13, 1, d));
}

TEST(DateTime, DecodeRoundTripsEveryDayOverFourCenturies)
{
    // The span holds the century years 1800, 1900 and 2100, which are not leap years, and 2000,
    // which is, so each leap rule is crossed.
    TDateTime start = EncodeDate(1800, 1, 1);
    TDateTime end = EncodeDate(2200, 12, 31);
    int y = 1800, m = 1, dd = 1;
    // t steps one whole day at a time, while y, m and dd are advanced by hand with DaysInAMonth,
    // so each decoded day is checked against a separate count.
    for (TDateTime t = start; t <= end; t += 1) {
        DateParts p = DecodeDate(t);
        ASSERT_EQ(p.Year, y);
        ASSERT_EQ(p.Month, m);
        ASSERT_EQ(p.Day, dd);
        if (++dd > DaysInAMonth(y, m)) {
            dd = 1;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
    }
}

TEST(DateTime, DecodeTimeRoundsToTheMillisecond)
{
    // Every minute of the day, as a file's "hh:nn" would give it, must decode to itself:
    // a plain floor of frac * 1440 gives 00:12 for 00:13.
    TDateTime day = EncodeDate(2026, 12, 11);
    // minute / 1440.0 is not exact in binary, so for some minutes the fraction lies just below the
    // true value; DecodeTime must round to the millisecond to give the minute back.
    for (int minute = 0; minute < 1440; ++minute) {
        TDateTime t = day + minute / 1440.0;
        TimeParts p = DecodeTime(t);
        ASSERT_EQ(p.Hour * 60 + p.Minute, minute) << minute;
        ASSERT_EQ(p.Second, 0);
        ASSERT_EQ(MinuteOfTheDay(t), minute);
    }
    // 23:59:59.9996 rounds into the next day.
    TDateTime almost = day + (MSecsPerDay - 0.4) / MSecsPerDay;
    EXPECT_EQ(DecodeDate(almost).Day, 12);
    EXPECT_EQ(DecodeTime(almost).Hour, 0);
}

TEST(DateTime, IsoWeekdays)
{
    EXPECT_EQ(DayOfTheWeek(EncodeDate(2026, 12, 7)), 1);  // Monday
    EXPECT_EQ(DayOfTheWeek(EncodeDate(2026, 12, 13)), 7); // Sunday
    EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 13)), 1);    // Delphi: Sunday first
    // Day 0 itself is checked, so an offset error between the day count and the weekday shows.
    EXPECT_EQ(DayOfTheWeek(EncodeDate(1899, 12, 30)), 6); // a Saturday
}

TEST(DateTime, IncMinuteCrossesMidnight)
{
    // 23:50 plus 15 minutes is 24:05, which must come out as 00:05 on the 12th; taking 15 minutes
    // away crosses midnight the other way.
    TDateTime t = EncodeDateTime(2026, 12, 11, 23, 50);
    TDateTime u = IncMinute(t, 15);
    EXPECT_EQ(DecodeDate(u).Day, 12);
    EXPECT_EQ(MinuteOfTheDay(u), 5);
    EXPECT_EQ(MinuteOfTheDay(IncMinute(u, -15)), 23 * 60 + 50);
}

TEST(FormatDateTime, Table)
{
    FormatSettings user;
    user.DateSeparator = '.';
    user.TimeSeparator = 'h';
    user.ShortDateFormat = "mm/dd/yyyy";
    // 08:05:09.042 on 7 March 2026: single-digit day, month, hour, minute and second show where
    // padding is dropped, and 42 ms checks the three-digit zzz.
    TDateTime t = EncodeDateTime(2026, 3, 7, 8, 5, 9, 42);
    struct Case {
        const char* fmt;
        const FormatSettings* fs;
        const char* expected;
    } cases[] = {
        {"dd/mm/yyyy", &FixedFormatSettings(), "07/03/2026"},
        {"hh:nn", &FixedFormatSettings(), "08:05"},
        {"yymmdd", &FixedFormatSettings(), "260307"},
        {"yyyymmdd", &FixedFormatSettings(), "20260307"},
        {"d/m/yy h:n:s", &FixedFormatSettings(), "7/3/26 8:5:9"},
        {"hh:mm", &FixedFormatSettings(), "08:05"}, // m after h is the minute
        {"hh:nn:ss.zzz", &FixedFormatSettings(), "08:05:09.042"},
        {"ddddd hh:nn:ss", &user, "03.07.2026 08h05h09"},
        {"ddd dddd mmm mmmm", &FixedFormatSettings(), "Sat Saturday Mar March"},
        {"\"at\" hh'h'", &FixedFormatSettings(), "at 08h"},
        {"h:nn am/pm", &FixedFormatSettings(), "8:05 am"},
    };
    // In the ddddd case the user's mm/dd/yyyy is written with '/' turned into the DateSeparator
    // '.', and each ':' of the pattern into the TimeSeparator 'h', giving 03.07.2026 08h05h09.
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(c.fmt, t, *c.fs), c.expected) << c.fmt;
    // Noon is written as 12 pm, not 0 pm.
    EXPECT_EQ(FormatDateTime("h:nn am/pm", EncodeTime(12, 0, 0, 0), FixedFormatSettings()), "12:00 pm");
}

TEST(FormatDateTime, DelphiCornerCases)
{
    const FormatSettings& fixed = FixedFormatSettings();
    // Minute 5 and month 3 differ, so each case shows whether m was taken as the minute or the
    // month.
    const TDateTime t = EncodeDateTime(2026, 3, 7, 8, 5, 9, 5);
    struct Case {
        const char* fmt;
        TDateTime value;
        const char* expected;
    } cases[] = {
        // "z" gives at least as many digits as letters, up to three.
        {"z", t, "5"},
        {"zz", t, "05"},
        {"zzz", t, "005"},
        {"zzzz", t, "005"},
        // "c" adds the time only when hours, minutes or seconds are set.
        {"c", EncodeDateTime(2026, 3, 7, 0, 0, 0, 500), "07/03/2026"},
        {"c", t, "07/03/2026 08:05:09"},
        // After "h", "m" is the minute however many letters it has, until another letter.
        {"hh:mmm", t, "08:05"},
        {"h 'x' m", t, "8 x 5"},
        {"h x m", t, "8 x 3"},
        {"hh am/pm mm", t, "08 am 03"},
        // A 12-hour clock also when the marker stands before the hour.
        {"ampm h", EncodeTime(20, 0, 0, 0), "PM 8"},
    };
    // In "h x m" the letter x ends the minute reading that h began, so m is the month, 3; in "hh
    // am/pm mm" the marker does the same.
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(c.fmt, c.value, fixed), c.expected) << c.fmt;

    // A format named inside a named format is written; one level deeper nothing is.
    FormatSettings nested;
    nested.ShortDateFormat = "t";
    nested.ShortTimeFormat = "hh";
    // One level: t expands to ShortTimeFormat hh and gives 08; in the next case ddddd expands to
    // t, and that t, one level deeper, writes nothing, leaving the brackets.
    EXPECT_EQ(FormatDateTime("t", t, nested), "08");
    EXPECT_EQ(FormatDateTime("[ddddd]", t, nested), "[]");
}

TEST(StrToDateTime, TimesReadAsDelphiReadsThem)
{
    const FormatSettings& fixed = FixedFormatSettings();
    struct Case {
        const char* text;
        bool ok;
        int h, n, s, ms;
    } cases[] = {
        {"8", true, 8, 0, 0, 0},          {"08:30", true, 8, 30, 0, 0},
        {" 8 : 30 ", true, 8, 30, 0, 0},  {"8:30:15", true, 8, 30, 15, 0},
        {"8:30:15.5", true, 8, 30, 15, 5}, {"1:15 pm", true, 13, 15, 0, 0},
        {"PM 1:15", true, 13, 15, 0, 0},  {"12:00 AM", true, 0, 0, 0, 0},
        {"12:00 PM", true, 12, 0, 0, 0},  {"0:30 PM", false, 0, 0, 0, 0},
        {"13:00 PM", false, 0, 0, 0, 0},  {"8:", false, 0, 0, 0, 0},
        {"8:30x", false, 0, 0, 0, 0},     {"24:00", false, 0, 0, 0, 0},
        {"8:60", false, 0, 0, 0, 0},      {"", false, 0, 0, 0, 0},
        {"ab", false, 0, 0, 0, 0},        {"8.30", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // -7 is no time of day, so the failure branch can check that a refused read leaves the
        // output untouched.
        TDateTime t = -7;
        ASSERT_EQ(TryStrToTime(c.text, t, fixed), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            TimeParts p = DecodeTime(t);
            EXPECT_EQ(p.Hour, c.h) << c.text;
            EXPECT_EQ(p.Minute, c.n) << c.text;
            EXPECT_EQ(p.Second, c.s) << c.text;
            EXPECT_EQ(p.MSec, c.ms) << c.text;
            // A time alone has no date part, so the result stays below one day.
            EXPECT_LT(t, 1.0) << c.text;
        } else {
            EXPECT_EQ(t, -7) << c.text;
        }
    }
}

TEST(StrToDateTime, DatesReadAsDelphiReadsThem)
{
    // The fixed clock makes 2026 the current year, used for a date given without a year and as the
    // base of the two-digit window.
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 10, 0));
    FormatSettings dmy; // dd/mm/yyyy, window 50: two-digit years are 1976..2075
    FormatSettings ymd;
    ymd.ShortDateFormat = "yyyy/mm/dd";
    FormatSettings mdy;
    mdy.ShortDateFormat = "m/d/yy";
    FormatSettings noWindow;
    // With a window of 0, every two-digit year goes into the current century: 75 and 76 both
    // become 20xx.
    noWindow.TwoDigitYearCenturyWindow = 0;
    FormatSettings noOrder;
    // With no short date format, 12/11/2026 is read month first, as 11 December.
    noOrder.ShortDateFormat = "";
    struct Case {
        const char* text;
        const FormatSettings* fs;
        int y, m, d; // y 0: no date
    } cases[] = {
        {"11/12/26", &dmy, 2026, 12, 11},
        {"31/12/76", &dmy, 1976, 12, 31},
        {"31/12/75", &dmy, 2075, 12, 31},
        {"1/1/0", &dmy, 2000, 1, 1},
        {"31/12/75", &noWindow, 2075, 12, 31},
        {"31/12/76", &noWindow, 2076, 12, 31},
        {"11/12", &dmy, 2026, 12, 11},
        {"11 / 12 / 2026", &dmy, 2026, 12, 11},
        {"11/12/2026/", &dmy, 2026, 12, 11},
        {"11/12/0026", &dmy, 26, 12, 11},
        {"2026/12/11", &ymd, 2026, 12, 11},
        {"26/12/11", &ymd, 2026, 12, 11},
        {"12/11", &ymd, 2026, 12, 11},
        {"12/11/2026", &mdy, 2026, 12, 11},
        {"12/11", &mdy, 2026, 12, 11},
        {"12/11/2026", &noOrder, 2026, 12, 11},
        {"11/12/2026x", &dmy, 0, 0, 0},
        {"11/", &dmy, 0, 0, 0},
        {"11", &dmy, 0, 0, 0},
        {"31/02/2026", &dmy, 0, 0, 0},
        {"11/12/20261", &dmy, 0, 0, 0},
        {"11.12.2026", &dmy, 0, 0, 0},
    };
    // Among the cases, 0026 written with four digits is year 26 as written, a trailing separator
    // after the year is accepted, a five-digit year is refused, and 31 February is refused rather
    // than rolled into March.
    for (const auto& c : cases) {
        TDateTime d = -7;
        ASSERT_EQ(TryStrToDate(c.text, d, *c.fs), c.y != 0) << '"' << c.text << '"';
        if (c.y != 0) {
            EXPECT_EQ(d, EncodeDate(c.y, c.m, c.d)) << c.text;
        }
    }

    TDateTime v = -7;
    // A date and a time parse into one value; a date alone gives a whole day number, and a time
    // alone gives a value below one.
    ASSERT_TRUE(TryStrToDateTime("01/02/2026 10:11", v, dmy));
    EXPECT_EQ(v, EncodeDateTime(2026, 2, 1, 10, 11));
    ASSERT_TRUE(TryStrToDateTime("01/02/2026", v, dmy));
    EXPECT_EQ(v, EncodeDate(2026, 2, 1));
    ASSERT_TRUE(TryStrToDateTime("8:30", v, dmy));
    EXPECT_EQ(MinuteOfTheDay(v), 8 * 60 + 30);
    EXPECT_LT(v, 1.0);
    // Trailing text after the date that is no time fails the whole read.
    EXPECT_FALSE(TryStrToDateTime("01/02/2026 x", v, dmy));
    // Before 30/12/1899 the time of day counts away from zero.
    ASSERT_TRUE(TryStrToDateTime("29/12/1899 06:00", v, dmy));
    // Day -1 and 06:00 (0.25) combine as -1 - 0.25, not -1 + 0.25 = -0.75.
    EXPECT_EQ(v, -1.25);
}

TEST(StrToDateTime, ReadsByTheSettings)
{
    ScopedFixedClock clock(EncodeDate(2026, 12, 11));
    FormatSettings fs;
    fs.DateSeparator = '.';
    fs.TimeSeparator = 'h';
    fs.ShortDateFormat = "mm/dd/yyyy";
    TDateTime t;
    ASSERT_TRUE(TryStrToTime("08h30", t, fs));
    EXPECT_EQ(MinuteOfTheDay(t), 8 * 60 + 30);
    // Only the set TimeSeparator 'h' splits the parts, so ':' is refused, and 25 is no hour.
    EXPECT_FALSE(TryStrToTime("08:30", t, fs));
    EXPECT_FALSE(TryStrToTime("ab", t, fs));
    EXPECT_FALSE(TryStrToTime("25h00", t, fs));
    ASSERT_TRUE(TryStrToTime("1h15 PM", t, fs));
    EXPECT_EQ(MinuteOfTheDay(t), 13 * 60 + 15);
    // The order is month first, from mm/dd/yyyy, with '.' as DateSeparator; 31.12.2026 therefore
    // fails, since 31 is no month.
    ASSERT_TRUE(TryStrToDate("12.31.2026", t, fs));
    EXPECT_EQ(t, EncodeDate(2026, 12, 31));
    ASSERT_TRUE(TryStrToDate("12.31.90", t, fs)); // within 50 years of 2026: 1990
    EXPECT_EQ(t, EncodeDate(1990, 12, 31));
    ASSERT_TRUE(TryStrToDate("12.31.70", t, fs));
    EXPECT_EQ(t, EncodeDate(2070, 12, 31));
    EXPECT_FALSE(TryStrToDate("31.12.2026", t, fs));
    // FixedFormatSettings still reads '/' and ':' in the same test, so the settings are taken per
    // call.
    ASSERT_TRUE(TryStrToDateTime("01/02/2026 10:11", t, FixedFormatSettings()));
    EXPECT_EQ(t, EncodeDateTime(2026, 2, 1, 10, 11));
}

TEST(Clock, FixedClockIsInjected)
{
    TDateTime at = EncodeDateTime(2026, 12, 11, 17, 5, 9);
    {
        ScopedFixedClock clock(at);
        EXPECT_EQ(Now(), at);
        EXPECT_EQ(Date(), EncodeDate(2026, 12, 11));
    }
    // Once the scope has ended, Now no longer gives the fixed value.
    EXPECT_NE(Now(), at);
}

// Before 30/12/1899 the time of day counts away from zero: 29/12/1899 06:00 is -1.25.
TEST(DateTime, EncodeBeforeEpochKeepsTheTimeOfDay)
{
    const TDateTime t = EncodeDateTime(1899, 12, 29, 6, 0);
    EXPECT_DOUBLE_EQ(t, -1.25);
    int y, m, d;
    // This is the form of DecodeDate with output parameters; packing year, month and day into one
    // number compares all three at once.
    DecodeDate(t, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
    EXPECT_EQ(MinuteOfTheDay(t), 6 * 60);
    // From day 0 onward the fraction is added, so the same 06:00 gives 0.25.
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30, 6, 0), 0.25);
}
