// Date-times as the suite stores them: days since 30 December 1899 as a double, the
// fraction being the time of day. Decoding rounds to the millisecond so that a time
// written as 00:13 reads back as 00:13 and not 00:12:59.999.
#pragma once

#include <cstdint>

using TDateTime = double;

struct DateParts {
    int Year = 0, Month = 0, Day = 0;
};

struct TimeParts {
    int Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

constexpr std::int64_t MSecsPerDay = 86400000;
constexpr int MinsPerDay = 1440;

bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);
bool IsValidDate(int year, int month, int day);
bool IsValidTime(int hour, int minute, int second, int msec);

// Whole days since 30/12/1899; false when the triple is no date (years 1..9999).
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
// Throws std::invalid_argument on an invalid date.
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second = 0, int msec = 0);

// Splits a date-time into whole days and milliseconds of the day, rounding to the millisecond.
// Negative values follow the Delphi convention: the integer part is the day, the absolute
// fraction is the time of day.
void SplitDateTime(TDateTime dt, std::int64_t& days, std::int64_t& msOfDay);

DateParts DecodeDate(TDateTime dt);
TimeParts DecodeTime(TDateTime dt);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec);

TDateTime DateOf(TDateTime dt);   // whole date (time removed), after millisecond rounding
TDateTime TimeOf(TDateTime dt);   // time of day only
int MinuteOfTheDay(TDateTime dt); // 0..1439
int YearOf(TDateTime dt);
int MonthOf(TDateTime dt);
int DayOf(TDateTime dt);
int HourOf(TDateTime dt);
int MinuteOf(TDateTime dt);

// ISO weekday: Monday 1 .. Sunday 7.
int DayOfTheWeek(TDateTime dt);
// Delphi DayOfWeek: Sunday 1 .. Saturday 7.
int DayOfWeek(TDateTime dt);

TDateTime IncDay(TDateTime dt, int days = 1);
TDateTime IncMinute(TDateTime dt, std::int64_t minutes);
// Days between two date-times as whole days (time part ignored).
int DaysBetweenDates(TDateTime a, TDateTime b);

// Unix seconds (UTC, no zone applied) <-> date-time.
TDateTime UnixToDateTime(std::int64_t unixSeconds);
std::int64_t DateTimeToUnix(TDateTime dt);
