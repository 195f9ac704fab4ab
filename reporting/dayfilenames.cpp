/*
 * Reads the date out of day-file names and picks the newest day file of a folder. DigitsValue
 * reads a fixed-width run of decimal digits, and DayFileNameDate joins three such runs into a
 * date, or -1. LatestDayFileName runs every matching name through DayFileNameDate and keeps the
 * greatest date.
 */
#include "dayfilenames.h"

#include "Comserv.h"
#include "winpath.h"

namespace {

bool DigitsValue(const std::string& Name, size_t Start, size_t Count, int& Value)
{
    // A name shorter than the field fails here, before any index past its end is read.
    if (Name.size() < Start + Count)
        return false;
    Value = 0;
    for (size_t i = Start; i < Start + Count; ++i) {
        if (Name[i] < '0' || Name[i] > '9')
            return false;
        Value = Value * 10 + (Name[i] - '0');
    }
    return true;
}

} // namespace

TDateTime DayFileNameDate(const std::string& Name, bool FourDigitYear)
{
    int year = 0, month = 0, day = 0;
    if (FourDigitYear) {
        if (!DigitsValue(Name, 0, 4, year) || !DigitsValue(Name, 4, 2, month) || !DigitsValue(Name, 6, 2, day))
            return -1;
    } else {
        if (!DigitsValue(Name, 0, 2, year) || !DigitsValue(Name, 2, 2, month) || !DigitsValue(Name, 4, 2, day))
            return -1;
        // For example, "240315" gives 2024, "950315" gives 1995, and "900101" gives 2090.
        year += year <= 90 ? 2000 : 1900;
    }
    TDateTime d = 0;
    if (!TryEncodeDate(year, month, day, d))
        return -1;
    return d;
}

std::string LatestDayFileName(const std::string& Folder, const std::string& Extension, bool FourDigitYear)
{
    if (Folder.empty())
        return {};
    TDateTime latest = -1;
    std::string name;
    for (const TFoundFile& f : FindFiles(JoinPath(Folder, "*." + Extension))) {
        if (f.IsDirectory)
            continue;
        const TDateTime d = DayFileNameDate(f.Name, FourDigitYear);
        // Names that form no date give -1 and never pass this test; on equal dates the file met
        // first is kept.
        if (d > latest) {
            latest = d;
            name = f.Name;
        }
    }
    // Only a date above 0 counts as found, so a folder of undated names gives an empty text.
    return latest > 0 ? JoinPath(Folder, name) : std::string();
}
