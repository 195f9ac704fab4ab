// Times of day of the database services' settings ("ExactTime"): a blank-separated text of
// "hh:nn" or "hh:nn:ss" words, held as seconds since midnight in ascending order.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// A word of a time list that is no valid time of day: Wrong time value "<word>".
class ETimeListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TTimeList {
public:
    TTimeList() = default;
    // An empty list given Text through SetText; throws ETimeListError as SetText does.
    explicit TTimeList(const std::string& Text);

    // Parse with ':' then sort ascending (equal times stay). On a bad word the error is
    // raised and the list holds the times of the words before it, unsorted.
    void SetText(const std::string& Text);
    // "hh:nn" items joined by single blanks; seconds are not shown.
    std::string GetText() const { return FormatList(':'); }

    int Count() const { return static_cast<int>(items_.size()); }
    // Seconds since midnight of item Index (0..Count-1); std::out_of_range outside.
    int Items(int Index) const { return items_.at(static_cast<size_t>(Index)); }

    // Empties the list, then appends each blank-separated word of Text as
    // hour, Separator, minute [, Separator, second]; does not sort.
    void Parse(const std::string& Text, char Separator);
    std::string FormatList(char Separator) const;

private:
    std::vector<int> items_;
};
