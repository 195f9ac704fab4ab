#include "clock.h"
#include "datetime.h"
#include "formatsettings.h"

#include <gtest/gtest.h>

TEST(DateTime, EncodesKnownDays)
{
    // Reference points of the classic date-time: 30/12/1899 is 0, 01/01/1900 is 2,
    // 01/01/1970 is 25569, 11/12/2026 is 46367.
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDate(1970, 1, 1), 25569.0);
    EXPECT_EQ(EncodeDate(2026, 12, 11), 46367.0);
    EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);
    TDateTime d;
    EXPECT_FALSE(TryEncodeDate(2026, 2, 29, d));
    EXPECT_TRUE(TryEncodeDate(2024, 2, 29, d));
    EXPECT_FALSE(TryEncodeDate(1900, 2, 29, d));
    EXPECT_FALSE(TryEncodeDate(2000, 13, 1, d));
}

TEST(DateTime, DecodeRoundTripsEveryDayOverFourCenturies)
{
    TDateTime start = EncodeDate(1800, 1, 1);
    TDateTime end = EncodeDate(2200, 12, 31);
    int y = 1800, m = 1, dd = 1;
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
    EXPECT_EQ(DayOfTheWeek(EncodeDate(1899, 12, 30)), 6); // a Saturday
}

TEST(DateTime, IncMinuteCrossesMidnight)
{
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
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(c.fmt, t, *c.fs), c.expected) << c.fmt;
    EXPECT_EQ(FormatDateTime("h:nn am/pm", EncodeTime(12, 0, 0, 0), FixedFormatSettings()), "12:00 pm");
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
    EXPECT_FALSE(TryStrToTime("08:30", t, fs));
    EXPECT_FALSE(TryStrToTime("ab", t, fs));
    EXPECT_FALSE(TryStrToTime("25h00", t, fs));
    ASSERT_TRUE(TryStrToTime("1h15 PM", t, fs));
    EXPECT_EQ(MinuteOfTheDay(t), 13 * 60 + 15);
    ASSERT_TRUE(TryStrToDate("12.31.2026", t, fs));
    EXPECT_EQ(t, EncodeDate(2026, 12, 31));
    ASSERT_TRUE(TryStrToDate("12.31.90", t, fs)); // within 50 years of 2026: 1990
    EXPECT_EQ(t, EncodeDate(1990, 12, 31));
    ASSERT_TRUE(TryStrToDate("12.31.70", t, fs));
    EXPECT_EQ(t, EncodeDate(2070, 12, 31));
    EXPECT_FALSE(TryStrToDate("31.12.2026", t, fs));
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
    EXPECT_NE(Now(), at);
}
