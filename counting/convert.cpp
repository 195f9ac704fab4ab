#include "convert.h"

#include "Comserv.h"
#include "clock.h"
#include "formatsettings.h"
#include "strutil.h"
#include "syserror.h"
#include "textencoding.h"
#include "textfile.h"
#include "winpath.h"

#include <cerrno>
#include <cmath>
#include <fmt/format.h>
#include <stdexcept>
#include <sys/stat.h>
#include <string_view>

namespace {

// Longest part of a line the parsers look at.
constexpr size_t MaxLineLength = 255;
// Two or four digits at a fixed position of a field; false when they are no number.
bool DigitsAt(const std::string& field, size_t pos, size_t count, int& value)
{
    if (field.size() < pos + count)
        return false;
    return TryStrToIntStrict(std::string_view(field).substr(pos, count), value);
}

// Takes the next field up to '|' (or the end of the text), trimmed, and moves past it.
std::string NextField(std::string_view& rest)
{
    const size_t bar = rest.find('|');
    std::string field = Trim(rest.substr(0, bar));
    rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    return field;
}

TDateTime CrDate(const std::string& field)
{
    int day = 0, month = 0, year = 0;
    if (!DigitsAt(field, 0, 2, day) || !DigitsAt(field, 3, 2, month) || !DigitsAt(field, 6, 2, year))
        return 0;
    TDateTime date = 0;
    if (!TryEncodeDate(CrYearOfTwoDigits(year), month, day, date))
        return 0;
    // Figures of days to come are a clock or typing error of the cash register.
    if (date > DateOf(Date()) + 1)
        return 0;
    return date;
}

std::string CrHourText(const std::string& field)
{
    if (field.find(':') != std::string::npos)
        return TimeTextToTime(field) >= 0 ? field : std::string();
    int hour = 0;
    if (!TryStrToIntStrict(field, hour) || hour < 0 || hour > 23)
        return {};
    return fmt::format("{:02d}:00", hour);
}

// The first ',' (or, without one, the first '.') is the decimal separator, whichever
// regional settings wrote the line.
double CrAmount(std::string field)
{
    size_t sep = field.find(',');
    if (sep == std::string::npos)
        sep = field.find('.');
    if (sep != std::string::npos)
        field[sep] = '.';
    double value = 0;
    if (!TryStrToFloatFixed(field, value))
        return 0;
    return value;
}

} // namespace

int CrYearOfTwoDigits(int TwoDigits)
{
    return TwoDigits + (TwoDigits <= 90 ? 2000 : 1900);
}

void ParseCrLine(const std::string& Line, TDateTime& Date, std::string& HourText, int& Tickets,
                 double& Amount, int& Articles, int& Reserved)
{
    Date = 0;
    HourText.clear();
    Tickets = -1;
    Amount = 0;
    Articles = -1;
    Reserved = -1;

    // The store code before the first '|' is not used.
    const size_t bar = Line.find('|');
    std::string_view rest;
    if (bar != std::string::npos)
        rest = std::string_view(Line).substr(bar + 1, MaxLineLength);

    Date = CrDate(NextField(rest));
    HourText = CrHourText(NextField(rest));

    int value = 0;
    if (TryStrToIntStrict(NextField(rest), value) && value >= 0)
        Tickets = value;

    Amount = CrAmount(NextField(rest));
    if (std::fabs(Amount) > CrMaxAbsAmount) {
        Amount = 0;
        Date = 0;
    }

    if (TryStrToIntStrict(NextField(rest), value))
        Articles = value;
    if (TryStrToIntStrict(NextField(rest), value) && value >= 0)
        Reserved = value;
}

void ParseFifLine(const std::string& Line, TDateTime& Date, TDateTime& FromTime, TDateTime& ToTime)
{
    Date = -1;
    FromTime = -1;
    ToTime = -1;
    const std::string text = Line.substr(0, MaxLineLength);

    const std::string dateField = Trim(GetField(text, '|', 0));
    if (dateField.size() > 9) {
        int day = 0, month = 0, year = 0;
        TDateTime date = 0;
        if (!DigitsAt(dateField, 0, 2, day) || !DigitsAt(dateField, 3, 2, month) ||
            !DigitsAt(dateField, 6, 4, year) || !TryEncodeDate(year, month, day, date))
            return;
        Date = date;
    }

    FromTime = TimeTextToTime(Trim(GetField(text, '|', 1)));
    if (FromTime >= 0)
        ToTime = TimeTextToTime(Trim(GetField(text, '|', 2)));
}

std::string DayFilePath(const std::string& Folder, const std::string& Extension)
{
    const std::string name = FormatDateTime("yymmdd", Date(), FixedFormatSettings()) + Extension;
    if (Folder.empty())
        return name;
    // A drive name ("C:") takes the file name directly.
    if (Folder.back() == ':')
        return Folder + name;
    return JoinPath(Folder, name);
}

bool ReadLocalStore(const std::string& Name, std::string& Bytes)
{
    const std::string path = MapWindowsPath(Name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return false;
    if (!ReadFileBytes(path, Bytes))
        throw std::runtime_error(FileErrorText("Cannot read", Name, errno) + " (line 1)");
    // A file saved by an editor may begin with a UTF-8 mark; its first day is still a day.
    Bytes.erase(0, Bytes.size() - WithoutUtf8Bom(Bytes).size());
    return true;
}

std::string FileErrorText(const std::string& What, const std::string& Name, int Err)
{
    return What + " " + Name + ": " + ErrnoText(Err);
}
