// The days the outgoing day files are still owed: filter and cash-register days that a
// forward saved in the local stores ("ZEPH.FIF", "ZEPHCR.TXT") but could not hand to the
// "Filters" or "Caisse" folder. The stores' own format has no room for the marks, so they are
// kept in a small file of their own beside them, rewritten whole whenever what is owed
// changes; the next start reads it, and the next forward sends those days.
#pragma once

#include "crlocal.h"
#include "fiflocal.h"

#include <string>
#include <vector>

inline constexpr const char* ZephOwedFileName = "ZEPHOWED.TXT";

struct TOwedDays {
    // The days as they were owed; a store that lost a day gets it back from here.
    std::vector<TFifRecord> Filters;
    std::vector<TCrRecord> CashRegister;
};

// One line per day, in fixed formats whatever the user's settings:
//   "FIF | dd/mm/yyyy | hh:nn | hh:nn |" (the default hours dated 30/12/1899)
//   "CR | dd/mm/yyyy | hour | tickets | amount | articles |"
std::string FormatOwedDays(const TOwedDays& Days);
// The days of a text FormatOwedDays wrote; a line that does not read is passed over.
TOwedDays ParseOwedDays(const std::string& Text);
