// The days the outgoing day files are still owed: filter and cash-register days that a
// forward saved in the local stores ("ZEPH.FIF", "ZEPHCR.TXT") but could not hand to every
// folder they go to. Each day is owed to each folder on its own: the store's own folder
// ("Filters" or "Caisse") and the second copy. A cash-register day file grows by appended
// lines, so a day sent again to a folder that has it would count twice there.
// The stores' own format has no room for this, so it is kept in a small file of its own
// beside them, which every run (of one account or another) shares: each change of it reads
// it under its lock and writes it back with only that run's own change. A run about to send
// days takes them first: they stay in the file marked as taken by that run, so that no other
// run sends them, and leave it once sent (or, where they could not be sent, go back to being
// owed). The mark names the run so that a later start can tell a run that died with days
// taken from one still sending them.
#pragma once

#include "crlocal.h"
#include "fiflocal.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

inline constexpr const char* ZephOwedFileName = "ZEPHOWED.TXT";

// Where a day is still owed (bits).
enum TOwedTo : unsigned {
    OwedToFolder = 1,     // the store's own folder: "Filters" for hours, "Caisse" for figures
    OwedToSecondCopy = 2, // Ziv2ndCopyDir
    OwedEverywhere = OwedToFolder | OwedToSecondCopy,
};

template <typename TRecord>
struct TOwedDay {
    TRecord Day; // as it is to be sent
    unsigned To = OwedEverywhere;
};

// One entry per day, newest first (the default hours, dated 0, last), as the stores hold them.
template <typename TRecord>
using TOwedList = std::map<TDateTime, TOwedDay<TRecord>, std::greater<TDateTime>>;

// Where a run stands with a day it took.
enum class TTakenStep {
    Sending, // taken to send: recorded in the store, and in no folder it is still owed to
    Saving,  // owed before the store's save records it: the save may or may not have happened
    Writing, // being written to one folder (Writing): its day file tells whether it got there
};

// A day a run took to send: Taker names that run (OwedRunId), When the time it took it.
template <typename TRecord>
struct TTakenDay {
    TOwedDay<TRecord> Owed;
    std::string Taker;
    std::string When; // "dd/mm/yyyy hh:nn:ss"; empty in an earlier version's lines
    TTakenStep Step = TTakenStep::Sending;
    // While Writing: the folder (OwedToFolder or OwedToSecondCopy), its day file as the run
    // named it, and for a cash-register day the length the file had before the day's line.
    unsigned Writing = 0;
    std::string WritingFile;
    std::int64_t WritingAt = -1;
    // While Saving, of a cash-register day: the figures the run typed (TCrFigures), which alone
    // tell whether its save happened; 0 for all of them.
    unsigned Typed = 0;
    // While Saving: the folders that owed the day before that save (OwedTo), with the
    // figures or hours it had then; they still owe it where the save did not happen.
    unsigned OwedBefore = 0;
};

struct TOwedDays {
    TOwedList<TFifRecord> Filters;
    TOwedList<TCrRecord> CashRegister;
    // Days taken by a run and not yet sent or given back, in the order of the file.
    std::vector<TTakenDay<TFifRecord>> TakenFilters;
    std::vector<TTakenDay<TCrRecord>> TakenCashRegister;
};

// Whether Taker has the words of a run (OwedRunId, or an earlier version's without the
// machine id): a mark that has not is damaged.
bool OwedTakerReadable(const std::string& Taker);

// This run as the file names a taker: its process id, the time the process started (clock
// ticks since boot), the machine's boot id, its name and its machine id, so that a process id
// used again later, or after a restart, names another run, and a computer renamed is still
// the same one.
const std::string& OwedRunId();

enum class TTakerIs {
    Running,      // a run of this machine that still runs
    Ended,        // a run of this machine that no longer runs (or no run the words name)
    OtherMachine, // a run of another machine, which cannot be looked at from here
};
TTakerIs OwedTakerState(const std::string& Taker);
// Whether the run Taker names may still be running: one of this machine that runs, or one of
// another machine.
bool OwedRunAlive(const std::string& Taker);
// The machine's name as Taker gives it.
std::string OwedTakerMachine(const std::string& Taker);

// What the stores take, for the lines of the file.
struct TOwedRules {
    // Today: the cash-register reader drops days after tomorrow.
    TDateTime Today = 0;
    // The user's limits of the cash-register figures (LimitSales, LimitTickets,
    // LimitArticles); 0 is no limit.
    double MaxAmount = 0;
    int MaxTickets = 0;
    int MaxArticles = 0;
};

// A line of the file that was not taken, and why.
struct TPassedOverLine {
    int Line = 0;
    std::string Text;
    std::string Why;
};

// One line per day, in fixed formats whatever the user's settings, then where it is still
// owed ("Filters" or "Caisse" for the store's folder, "Copy" for the second copy):
//   "FIF | dd/mm/yyyy | hh:nn | hh:nn | Filters Copy |" (the default hours dated 30/12/1899)
//   "CR | dd/mm/yyyy | hour | tickets | amount | articles | Caisse Copy |"
// A line without the last field (an earlier version's) is owed everywhere. A day a run took
// has one more field after that: "taken by <run> on dd/mm/yyyy hh:nn:ss" (OwedRunId), and
// one more while the run owes it before its save ("saving", followed for a cash-register day
// by the figures typed when not all of them: "saving hour sales", and by the folders that owed
// the day before that save, if any: "saving hour sales owed Copy"), or writes it to a folder
// ("writing Caisse at <length> in <day file>", "writing Filters in <day file>", "Copy" for
// the second copy).
std::string FormatOwedDays(const TOwedDays& Days);
// The days of a text FormatOwedDays wrote that the stores would take as they stand: dates the
// stores write and read back the same (the cash-register files write two-digit years, and
// their reader drops days after tomorrow), figures within the user's limits and within what
// a cash-register line holds. Every other line that is not empty, garbage included, is
// passed over and listed in PassedOver, in the order of the text. A day found twice takes its
// last line of that kind; the earlier one is passed over.
TOwedDays ParseOwedDays(const std::string& Text, const TOwedRules& Rules, std::vector<TPassedOverLine>& PassedOver);
