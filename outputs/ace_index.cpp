/*
 * Gives the ACE index its line format and its output key. Each exported hour becomes a
 * TAB-separated line of date, hour and the hour's first value. The output list orders and matches
 * lines by a key built from fixed character positions of those lines.
 */
#include "ace_index.h"

#include "keyed_file.h"

FormatSettings OutputLineFormatSettings()
{
    FormatSettings fs;
    fs.DecimalSeparator = '.';
    fs.DateSeparator = '/';
    fs.TimeSeparator = ':';
    fs.ShortDateFormat = "dd/mm/yyyy";
    fs.ShortTimeFormat = "hh:nn";
    fs.LongTimeFormat = "hh:nn:ss";
    return fs;
}

std::string TAceOutputList::LineKey(const std::string& Line) const
{
    // CopyChars takes 1-based positions. For a line "dd/mm/yyyy\thh\t…" the key is yyyy, mm, dd,
    // hh in that order, so comparing keys as strings follows time order.
    return CopyChars(Line, 7, 4) + CopyChars(Line, 4, 2) + CopyChars(Line, 1, 2) + CopyChars(Line, 12, 2);
}

TAceIndex::TAceIndex(const std::string& Folder, const std::string& IndexName)
    : TCountingIndex(Folder, IndexName), LineFormatSettings(OutputLineFormatSettings())
{
    Separator = '\t';
    Delay = 60;
    OutputList = CreateOutputList();
}

std::unique_ptr<TCountingOutputList> TAceIndex::CreateOutputList() const
{
    return std::make_unique<TAceOutputList>();
}

void TAceIndex::FormatLine(const std::vector<std::string>& Values, std::string& Line, TDateTime RecordTime) const
{
    Line = FormatDateTime("dd/mm/yyyy", RecordTime, LineFormatSettings) + Separator +
           FormatDateTime("hh", RecordTime, LineFormatSettings) + Separator;
    if (!Values.empty())
        Line += Values.front();
}
