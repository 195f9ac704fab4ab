/*
 * Keeps rows in a vector sorted by DDATE, then DTYPE. AppendRecord inserts each row at its sorted
 * place, and FindKey searches by date alone. pos_ is the cursor that First, Next, FindKey and
 * AppendRecord move and Row reads. active_ gates every operation that touches rows.
 */
#include "memdayset.h"

#include <algorithm>
#include <stdexcept>

namespace {

// DTYPE compares as a string, so an empty DTYPE sorts before any one-character one on the same
// date.
bool IndexLess(const TDayRow& a, const TDayRow& b)
{
    if (a.DDATE != b.DDATE)
        return a.DDATE < b.DDATE;
    return a.DTYPE < b.DTYPE;
}

} // namespace

void TMemDaySet::CreateDataSet()
{
    rows_.clear();
    pos_ = 0;
    active_ = true;
}

void TMemDaySet::Close()
{
    rows_.clear();
    pos_ = 0;
    active_ = false;
}

void TMemDaySet::CheckActive() const
{
    if (!active_)
        throw std::logic_error("MemDataSet: Cannot perform this operation on a closed dataset");
}

void TMemDaySet::AppendRecord(const TDayRow& row)
{
    CheckActive();
    if (row.DTYPE.size() > 1)
        throw std::invalid_argument("MemDataSet: DTYPE holds one character");
    // Rows of equal keys keep the order they came in.
    auto at = std::upper_bound(rows_.begin(), rows_.end(), row, IndexLess);
    // The new row becomes current. For example, adding (1,"B") to (1,"A"),(2,"B") gives index 1.
    pos_ = static_cast<std::size_t>(rows_.insert(at, row) - rows_.begin());
}

bool TMemDaySet::FindKey(TDateTime ddate)
{
    CheckActive();
    // Compares the date only, so it lands on the first row of that date, whatever its DTYPE.
    auto at = std::lower_bound(rows_.begin(), rows_.end(), ddate,
                               [](const TDayRow& r, TDateTime d) { return r.DDATE < d; });
    if (at == rows_.end() || at->DDATE != ddate)
        return false;
    pos_ = static_cast<std::size_t>(at - rows_.begin());
    return true;
}

const TDayRow& TMemDaySet::Row() const
{
    CheckActive();
    // Eof is allowed as a position, so reading there is refused.
    if (pos_ >= rows_.size())
        throw std::out_of_range("MemDataSet: no current row");
    return rows_[pos_];
}
