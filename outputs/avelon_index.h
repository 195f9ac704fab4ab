// The counting index of the ALVEON output: one output line per quarter hour,
// "00001;dd/mm/yyyy;hh:nn;nnnnn;00001"; the newest quarter hour waits until a record
// 15 seconds later exists.
#pragma once

#include "counting_index.h"

// The ALVEON output file, located by store code, year, month, day and "hh:nn" (characters
// 1-5, 13-16, 10-11, 7-8, 18-22 of a line).
class TAvelonOutputList final : public TCountingOutputList {
public:
    std::string LineKey(const std::string& Line) const override;
};

class TAvelonIndex final : public TCountingIndex {
public:
    TAvelonIndex(const std::string& Folder, const std::string& IndexName);

    char Separator = ';';
    FormatSettings LineFormatSettings;

protected:
    std::unique_ptr<TCountingOutputList> CreateOutputList() const override;
    void FormatLine(const std::vector<std::string>& Values, std::string& Line, TDateTime RecordTime) const override;
};
