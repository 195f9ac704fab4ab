/*
 * Converts between calendar fields and day-count doubles. Encoding subtracts DateDelta from a
 * Gregorian day number counted from 01/01/0001 as day 1 and then adds the time fraction. Every
 * decoder goes through SplitDateTime, which rounds to the millisecond and yields whole days plus
 * time of day. CivilFromDays must stay the inverse of DaysFromCivil.
 */
#include "datetime.h"

#include <cmath>
#include <stdexcept>

namespace {

// Days from 01/01/0001 to 30/12/1899 in the proleptic Gregorian calendar.
constexpr std::int64_t DateDelta = 693594;

std::int64_t DaysFromCivil(int y, int m, int d)
{
    // Days since 01/01/0001 (day 1 = 01/01/0001), as Delphi's EncodeDate counts.
    static const int cum[2][13] = {{0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
                                   {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};
    const std::int64_t yy = y - 1;
    // Each earlier year adds 365 days plus leap days, and cum adds the days before month m. For
    // 30/12/1899 this gives 1898*365 + 474 - 18 + 4 + 334 + 30 = 693594 = DateDelta, so that date
    // encodes as 0.
    return yy * 365 + yy / 4 - yy / 100 + yy / 400 + cum[IsLeapYear(y) ? 1 : 0][m] + d;
}

void CivilFromDays(std::int64_t n, int& y, int& m, int& d)
{
    // n: days since 01/01/0001 counted from 1. Algorithm on a March-based year.
    std::int64_t z = n - 1 + 306; // days since 01/03/0000
    // Trace for n = 693594: z 693899, era 4, doe 109511, yoe 299, year 1899, doy 304, mp 9, giving
    // day 30 and month 12. Years start in March, which puts the leap day last, so months 1 and 2
    // are moved into the following year below.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t yr = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    if (m <= 2)
        ++yr;
    y = static_cast<int>(yr);
}

} // namespace

bool IsLeapYear(int year)
{
    return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
}

int DaysInAMonth(int year, int month)
{
    static const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month outside 1..12 yields 0 days, so IsValidDate rejects it instead of reading past the
    // table.
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month];
}

bool IsValidDate(int year, int month, int day)
{
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInAMonth(year, month);
}

bool IsValidTime(int hour, int minute, int second, int msec)
{
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
           msec >= 0 && msec < 1000;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out)
{
    if (!IsValidDate(year, month, day))
        return false;
    out = static_cast<double>(DaysFromCivil(year, month, day) - DateDelta);
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r))
        throw std::invalid_argument("Invalid argument to date encode");
    return r;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out)
{
    if (!IsValidTime(hour, minute, second, msec))
        return false;
    out = static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / MSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec)
{
    TDateTime r;
    if (!TryEncodeTime(hour, minute, second, msec, r))
        throw std::invalid_argument("Invalid argument to time encode");
    return r;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec)
{
    // Before 30/12/1899 the time of day counts away from zero, as the readers expect.
    const TDateTime date = EncodeDate(year, month, day);
    const TDateTime time = EncodeTime(hour, minute, second, msec);
    // Example: 29/12/1899 06:00 gives -1 - 0.25 = -1.25, which SplitDateTime reads back as day -1
    // at 06:00.
    return date < 0 ? date - time : date + time;
}

void SplitDateTime(TDateTime dt, std::int64_t& days, std::int64_t& msOfDay)
{
    // Delphi stores times before 1899 as -days - fraction; the time is |fraction| either way.
    double whole = std::trunc(dt);
    double frac = std::fabs(dt - whole);
    std::int64_t ms = std::llround(frac * static_cast<double>(MSecsPerDay));
    days = static_cast<std::int64_t>(whole);
    // Rounding can reach a whole day, as 0.9999999999 rounds to 86,400,000 ms. The day then moves
    // one further from zero, so msOfDay stays below MSecsPerDay.
    if (ms >= MSecsPerDay) {
        ms -= MSecsPerDay;
        days += dt < 0 ? -1 : 1;
    }
    msOfDay = ms;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day)
{
    std::int64_t days, ms;
    SplitDateTime(dt, days, ms);
    CivilFromDays(days + DateDelta, year, month, day);
}

DateParts DecodeDate(TDateTime dt)
{
    DateParts p;
    DecodeDate(dt, p.Year, p.Month, p.Day);
    return p;
}

void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec)
{
    std::int64_t days, ms;
    SplitDateTime(dt, days, ms);
    msec = static_cast<int>(ms % 1000);
    ms /= 1000;
    second = static_cast<int>(ms % 60);
    ms /= 60;
    minute = static_cast<int>(ms % 60);
    hour = static_cast<int>(ms / 60);
}

TimeParts DecodeTime(TDateTime dt)
{
    TimeParts p;
    DecodeTime(dt, p.Hour, p.Minute, p.Second, p.MSec);
    return p;
}

TDateTime DateOf(TDateTime dt)
{
    std::int64_t days, ms;
    SplitDateTime(dt, days, ms);
    return static_cast<double>(days);
}

TDateTime TimeOf(TDateTime dt)
{
    std::int64_t days, ms;
    SplitDateTime(dt, days, ms);
    return static_cast<double>(ms) / MSecsPerDay;
}

int MinuteOfTheDay(TDateTime dt)
{
    std::int64_t days, ms;
    SplitDateTime(dt, days, ms);
    return static_cast<int>(ms / 60000);
}

int YearOf(TDateTime dt) { return DecodeDate(dt).Year; }
int MonthOf(TDateTime dt) { return DecodeDate(dt).Month; }
int DayOf(TDateTime dt) { return DecodeDate(dt).Day; }
int HourOf(TDateTime dt) { return DecodeTime(dt).Hour; }
int MinuteOf(TDateTime dt) { return DecodeTime(dt).Minute; }

int DayOfTheWeek(TDateTime dt)
{
    // 01/01/1900 (day 2) was a Monday.
    std::int64_t days, ms;
    SplitDateTime(dt, days, ms);
    // Day 2 gives 0, which is Monday 1. Day -1 (29/12/1899) gives -3; because % keeps the sign, it
    // is corrected to 4, which is Friday 5.
    std::int64_t r = (days - 2) % 7;
    if (r < 0)
        r += 7;
    return static_cast<int>(r) + 1;
}

int DayOfWeek(TDateTime dt)
{
    // ISO Sunday 7 becomes 1, and Monday 1 becomes 2.
    return DayOfTheWeek(dt) % 7 + 1;
}

TDateTime IncDay(TDateTime dt, int days)
{
    return dt + days;
}

TDateTime IncMinute(TDateTime dt, std::int64_t minutes)
{
    std::int64_t days, ms;
    SplitDateTime(dt, days, ms);
    // Whole milliseconds carry over midnight exactly: 23:59 on day 10 plus 2 minutes becomes day
    // 11 plus 60000 ms.
    std::int64_t total = days * MSecsPerDay + ms + minutes * 60000;
    std::int64_t d = total >= 0 ? total / MSecsPerDay : -((-total + MSecsPerDay - 1) / MSecsPerDay);
    return static_cast<double>(d) + static_cast<double>(total - d * MSecsPerDay) / MSecsPerDay;
}

int DaysBetweenDates(TDateTime a, TDateTime b)
{
    // DateOf rounds first, so 10.9 and 12.1 give 2 in either order.
    return static_cast<int>(std::llabs(static_cast<long long>(DateOf(a) - DateOf(b))));
}

TDateTime UnixToDateTime(std::int64_t unixSeconds)
{
    // 01/01/1970 is day 25569.
    std::int64_t days = unixSeconds >= 0 ? unixSeconds / 86400 : -((-unixSeconds + 86399) / 86400);
    std::int64_t secs = unixSeconds - days * 86400;
    return static_cast<double>(days + 25569) + static_cast<double>(secs) / 86400.0;
}

std::int64_t DateTimeToUnix(TDateTime dt)
{
    std::int64_t days, ms;
    SplitDateTime(dt, days, ms);
    // Fractions of a second are dropped.
    return (days - 25569) * 86400 + ms / 1000;
}
