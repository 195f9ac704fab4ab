// The in-memory table of days with data that the central-database module fills: one row per
// day (DDATE, DTYPE), always read in the order of its index "PK_IDX" on DDATE then DTYPE.
#pragma once

#include "datetime.h"

#include <cstddef>
#include <string>
#include <vector>

struct TDayRow {
    TDateTime DDATE = 0;
    std::string DTYPE;
};

class TMemDaySet {
public:
    // Name of the active index; the rows are kept in its order.
    static constexpr const char* IndexName = "PK_IDX";

    // Opens the set empty (the layout is fixed: DDATE, DTYPE of one character).
    void CreateDataSet();
    // Closes the set and drops its rows.
    void Close();
    bool Active() const { return active_; }

    // Adds a row at its place in index order and makes it the current row.
    void AppendRecord(const TDayRow& row);
    // Moves to the first row whose DDATE equals the date (the first field of the index);
    // false, and the position unchanged, when there is none.
    bool FindKey(TDateTime ddate);

    void First() { pos_ = 0; }
    void Next()
    {
        if (pos_ < rows_.size())
            ++pos_;
    }
    bool Eof() const { return pos_ >= rows_.size(); }
    std::size_t RecordCount() const { return rows_.size(); }
    // The current row; raises std::out_of_range at the end or while closed.
    const TDayRow& Row() const;
    const std::vector<TDayRow>& Rows() const { return rows_; }

private:
    void CheckActive() const;

    std::vector<TDayRow> rows_;
    std::size_t pos_ = 0;
    bool active_ = false;
};
