// The counting index of the ACE output: one output line per hour, "dd/mm/yyyy", TAB, "hh",
// TAB, the hour's entries; the newest hour waits until a record 60 seconds later exists.
#pragma once

#include "counting_index.h"

// The ACE output file, located by year, month, day and hour (characters 7-10, 4-5, 1-2,
// 12-13 of a line).
class TAceOutputList final : public TCountingOutputList {
public:
    std::string LineKey(const std::string& Line) const override;
};

class TAceIndex final : public TCountingIndex {
public:
    TAceIndex(const std::string& Folder, const std::string& IndexName);

    char Separator = '\t';
    FormatSettings LineFormatSettings;

protected:
    std::unique_ptr<TCountingOutputList> CreateOutputList() const override;
    void FormatLine(const std::vector<std::string>& Values, std::string& Line, TDateTime RecordTime) const override;
};

// Settings of the line formats of ACE and ALVEON: '.', '/', ':', "dd/mm/yyyy", "hh:nn".
FormatSettings OutputLineFormatSettings();
