/*
 * Gives the ALVEON index its line format and its output key. Each exported quarter hour becomes a
 * semicolon-separated line: the fixed code "00001", the date, "hh:nn", a five-digit count and a
 * closing "00001".
 */
#include "avelon_index.h"

#include "ace_index.h"
#include "keyed_file.h"
#include "strutil.h"

#include <cstdio>

std::string TAvelonOutputList::LineKey(const std::string& Line) const
{
    // Key order is store code, year, month, day, then "hh:nn", so string comparison of keys
    // follows time order within one store code.
    return CopyChars(Line, 1, 5) + CopyChars(Line, 13, 4) + CopyChars(Line, 10, 2) + CopyChars(Line, 7, 2) +
           CopyChars(Line, 18, 5);
}

TAvelonIndex::TAvelonIndex(const std::string& Folder, const std::string& IndexName)
    : TCountingIndex(Folder, IndexName), LineFormatSettings(OutputLineFormatSettings())
{
    Separator = ';';
    Delay = 15;
    OutputList = CreateOutputList();
}

std::unique_ptr<TCountingOutputList> TAvelonIndex::CreateOutputList() const
{
    return std::make_unique<TAvelonOutputList>();
}

void TAvelonIndex::FormatLine(const std::vector<std::string>& Values, std::string& Line, TDateTime RecordTime) const
{
    // A missing or non-numeric value is written as 00000. %5.5d pads to five digits, but a count
    // above 99999 prints with more digits.
    const int value = Values.empty() ? 0 : StrToIntDef(Values.front(), 0);
    char number[16];
    std::snprintf(number, sizeof number, "%5.5d", value);
    Line = std::string("00001") + Separator + FormatDateTime("dd/mm/yyyy", RecordTime, LineFormatSettings) +
           Separator + FormatDateTime("hh:nn", RecordTime, LineFormatSettings) + Separator + number + Separator +
           "00001";
}
