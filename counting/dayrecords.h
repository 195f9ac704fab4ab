// The records of a day store (cash-register figures, opening hours): one owned record per
// whole day, kept newest first and found by their day. A record added waits apart until the
// list is next read, then all waiting records take their places together: adding the many
// days of a large file costs one sort of the new days and one merge, not a move of the whole
// list for each of them. Records never move in memory, so a pointer to one stays valid; a
// record's Date does not change once it is in the list (it is how the record is found).
#pragma once

#include "datetime.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <vector>

template <class TRecord>
class TDayRecordList {
public:
    using TOwned = std::unique_ptr<TRecord>;
    using TList = std::vector<TOwned>;
    using const_iterator = typename TList::const_iterator;
    using const_reverse_iterator = typename TList::const_reverse_iterator;

    std::size_t size() const { return Sorted_.size() + Added_.size(); }
    bool empty() const { return size() == 0; }
    // Reading puts the added records in their places first.
    const TOwned& at(std::size_t Index) const { return Settled().at(Index); }
    const TOwned& front() const { return Settled().front(); }
    const TOwned& back() const { return Settled().back(); }
    const_iterator begin() const { return Settled().begin(); }
    const_iterator end() const { return Settled().end(); }
    const_reverse_iterator rbegin() const { return Settled().rbegin(); }
    const_reverse_iterator rend() const { return Settled().rend(); }

    // The record of the whole day Day, or nullptr.
    TRecord* Find(TDateTime Day) const
    {
        auto it = ByDay_.find(DayKey(Day));
        return it == ByDay_.end() ? nullptr : it->second;
    }
    // Adds Record, whose Date is a whole day that no record of the list has.
    TRecord* Add(TOwned Record)
    {
        TRecord* added = Record.get();
        ByDay_.emplace(DayKey(added->Date), added);
        Added_.push_back(std::move(Record));
        return added;
    }
    void clear()
    {
        Sorted_.clear();
        Added_.clear();
        ByDay_.clear();
    }

private:
    // The day number: whole days hash to neighbouring buckets.
    static std::int64_t DayKey(TDateTime Day) { return std::llround(DateOf(Day)); }
    // Newest first; each day is there once, so the merge has no ties to order.
    static bool Newer(const TOwned& A, const TOwned& B) { return DateOf(A->Date) > DateOf(B->Date); }

    const TList& Settled() const
    {
        if (!Added_.empty()) {
            std::stable_sort(Added_.begin(), Added_.end(), Newer);
            TList merged;
            merged.reserve(Sorted_.size() + Added_.size());
            std::merge(std::make_move_iterator(Sorted_.begin()), std::make_move_iterator(Sorted_.end()),
                       std::make_move_iterator(Added_.begin()), std::make_move_iterator(Added_.end()),
                       std::back_inserter(merged), Newer);
            Sorted_ = std::move(merged);
            Added_.clear();
        }
        return Sorted_;
    }

    mutable TList Sorted_;
    mutable TList Added_;
    std::unordered_map<std::int64_t, TRecord*> ByDay_;
};
