#include "zephowed.h"

#include "convert.h"
#include "formatsettings.h"
#include "strutil.h"
#include "textfile.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include <unistd.h>

namespace {

constexpr const char* FifTag = "FIF";
constexpr const char* CrTag = "CR";
constexpr const char* FiltersWord = "Filters";
constexpr const char* CaisseWord = "Caisse";
constexpr const char* CopyWord = "Copy";
constexpr const char* TakenWords = "taken by ";
constexpr const char* SavingWord = "saving";
constexpr const char* WritingWords = "writing ";
// Before the folders that owed a day before its save.
constexpr const char* OwedWord = "owed";

// The words of the figures a saving names, in the order written.
constexpr std::pair<unsigned, const char*> FigureWords[] = {
    {CrHourFigure, "hour"}, {CrTicketsFigure, "tickets"}, {CrAmountFigure, "sales"}, {CrArticlesFigure, "articles"}};

// Field 22 of /proc/<pid>/stat, the process's start time, or empty.
std::string ProcessStart(const std::string& Pid)
{
    std::string stat;
    if (!ReadFileBytes("/proc/" + Pid + "/stat", stat))
        return {};
    // The command name, in parentheses, may hold spaces: the fields are counted after it.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    std::vector<std::string> fields = SplitString(Trim(stat.substr(close + 1)), ' ');
    // Fields 3 onwards: the start time is the 20th of them.
    return fields.size() > 19 ? fields[19] : std::string();
}

// The machine's name, as a word of the run's id.
std::string HostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "-";
    std::string text = name;
    std::replace_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '|' || c < 0x21; }, '_');
    return text;
}

// The machine's own id, the same after a restart or a new name; "-" without one.
std::string MachineId()
{
    std::string id;
    if (!ReadFileBytes("/etc/machine-id", id))
        return "-";
    id = Trim(id);
    if (id.empty() || id.find_first_of(" |") != std::string::npos)
        return "-";
    return id;
}

std::string BootId()
{
    std::string id;
    if (!ReadFileBytes("/proc/sys/kernel/random/boot_id", id))
        return {};
    return Trim(id);
}

// Fixed formats, whatever the user's settings.
std::string DateText(TDateTime Date)
{
    return FormatDateTime("dd/mm/yyyy", Date, FixedFormatSettings());
}

std::string TimeText(TDateTime Time)
{
    return FormatDateTime("hh:nn", Time, FixedFormatSettings());
}

std::string ToText(unsigned To, const char* FolderWord)
{
    std::string text;
    if (To & OwedToFolder)
        text = FolderWord;
    if (To & OwedToSecondCopy)
        text += std::string(text.empty() ? "" : " ") + CopyWord;
    return text;
}

// The words of the last field; false for an unknown word or none.
bool ReadTo(const std::string& Text, const char* FolderWord, unsigned& To)
{
    To = 0;
    for (const std::string& word : SplitString(Text, ' ')) {
        if (word == FolderWord)
            To |= OwedToFolder;
        else if (word == CopyWord)
            To |= OwedToSecondCopy;
        else if (!word.empty())
            return false;
    }
    return To != 0;
}

bool ReadDate(const std::string& Text, TDateTime& Date)
{
    const std::vector<std::string> parts = SplitString(Text, '/');
    int d = 0, m = 0, y = 0;
    return parts.size() == 3 && parts[0].size() == 2 && parts[1].size() == 2 && parts[2].size() == 4 &&
           TryStrToIntStrict(parts[0], d) && TryStrToIntStrict(parts[1], m) && TryStrToIntStrict(parts[2], y) &&
           TryEncodeDate(y, m, d, Date);
}

bool ReadTime(const std::string& Text, TDateTime& Time)
{
    const std::vector<std::string> parts = SplitString(Text, ':');
    int h = 0, n = 0;
    return parts.size() == 2 && TryStrToIntStrict(parts[0], h) && TryStrToIntStrict(parts[1], n) &&
           TryEncodeTime(h, n, 0, 0, Time);
}

// Why the filter store would not take the day; empty when it would.
std::string FifRefusal(const TFifRecord& Day)
{
    // The store's reader takes no date before its default-hours record.
    if (Day.Date < 0)
        return "a date before 30/12/1899";
    return {};
}

// Why the cash-register store would not take the day as it stands; empty when it would.
std::string CrRefusal(const TCrRecord& Day, const TOwedRules& Rules)
{
    // Its lines carry two-digit years, and its reader drops days after tomorrow.
    const int year = YearOf(Day.Date);
    if (CrYearOfTwoDigits(year % 100) != year)
        return "a year the cash-register files cannot hold";
    if (Day.Date > DateOf(Rules.Today) + 1)
        return "a date after tomorrow";
    if (Day.Tickets < 0 || Day.Articles < 0)
        return "a negative count";
    if (!std::isfinite(Day.Amount) || std::fabs(Day.Amount) > CrMaxAbsAmount)
        return "a sales value the cash-register files cannot hold";
    return CrLimitError(Day, Rules.MaxArticles, Rules.MaxTickets, Rules.MaxAmount);
}

} // namespace

const std::string& OwedRunId()
{
    // Made again in a process forked from this one: it is another run.
    static pid_t of = 0;
    static std::string id;
    if (of != ::getpid()) {
        of = ::getpid();
        id = std::to_string(of) + " " + ProcessStart(std::to_string(of)) + " " + BootId() + " " + HostName() + " " +
             MachineId();
    }
    return id;
}

bool OwedTakerReadable(const std::string& Taker)
{
    // An earlier version's words lack the machine id.
    const std::vector<std::string> parts = SplitString(Taker, ' ');
    int pid = 0;
    std::int64_t start = 0;
    return (parts.size() == 4 || parts.size() == 5) && TryStrToIntStrict(parts[0], pid) && pid > 0 &&
           TryStrToInt64Strict(parts[1], start) && start >= 0 &&
           std::all_of(parts.begin() + 2, parts.end(), [](const std::string& P) { return !P.empty(); });
}

TTakerIs OwedTakerState(const std::string& Taker)
{
    const std::vector<std::string> parts = SplitString(Taker, ' ');
    if (!OwedTakerReadable(Taker))
        return TTakerIs::Ended;
    const std::string boot = BootId();
    const std::string machine = MachineId();
    // This machine: the same boot (its name may have changed since), the same machine id, or
    // for words without one the same name.
    const bool here = (!boot.empty() && parts[2] == boot) ||
                      (parts.size() == 5 ? parts[4] != "-" && parts[4] == machine : parts[3] == HostName());
    if (!here)
        return TTakerIs::OtherMachine;
    return parts[2] == boot && ProcessStart(parts[0]) == parts[1] ? TTakerIs::Running : TTakerIs::Ended;
}

bool OwedRunAlive(const std::string& Taker)
{
    return OwedTakerState(Taker) != TTakerIs::Ended;
}

std::string OwedTakerMachine(const std::string& Taker)
{
    const std::vector<std::string> parts = SplitString(Taker, ' ');
    return parts.size() >= 4 ? parts[3] : std::string();
}

namespace {

// The fields of a taken day after where it is owed, each with its closing '|'.
template <typename TRecord>
std::string TakenText(const TTakenDay<TRecord>& T, const char* FolderWord)
{
    std::string text = " " + std::string(TakenWords) + T.Taker + (T.When.empty() ? "" : " on " + T.When) + " |";
    if (T.Step == TTakenStep::Saving) {
        text += std::string(" ") + SavingWord;
        if (T.Typed != 0 && T.Typed != CrAllFigures)
            for (const auto& [figure, word] : FigureWords)
                if (T.Typed & figure)
                    text += std::string(" ") + word;
        if (T.OwedBefore != 0)
            text += std::string(" ") + OwedWord + " " + ToText(T.OwedBefore, FolderWord);
        text += " |";
    }
    else if (T.Step == TTakenStep::Writing)
        text += std::string(" ") + WritingWords + ToText(T.Writing, FolderWord) +
                (T.WritingAt >= 0 ? " at " + std::to_string(T.WritingAt) : std::string()) + " in " + T.WritingFile + " |";
    return text;
}

// Reads the fields a taken day has after where it is owed (Taken: "taken by ...", Step: the
// step's field or empty); false when they are not a taken day's.
template <typename TRecord>
bool ReadTaken(const std::string& Taken, const std::string& Step, const char* FolderWord, TTakenDay<TRecord>& T)
{
    std::string taker = Trim(Taken.substr(std::string(TakenWords).size()));
    const size_t on = taker.find(" on ");
    if (on != std::string::npos) {
        T.When = Trim(taker.substr(on + 4));
        taker = Trim(taker.substr(0, on));
    }
    // A mark whose run cannot be told is damaged: it names no run that can be looked at.
    if (!OwedTakerReadable(taker))
        return false;
    T.Taker = taker;
    if (Step.empty())
        return true;
    if (Step == SavingWord || Step.starts_with(std::string(SavingWord) + " ")) {
        // "saving [figures] [owed <folders>]": only a cash-register day names its figures.
        unsigned typed = 0;
        std::string words = Trim(Step.substr(std::string(SavingWord).size()));
        T.OwedBefore = 0;
        if (const size_t owed = (" " + words + " ").find(std::string(" ") + OwedWord + " ");
            owed != std::string::npos) {
            if (!ReadTo(words.substr(owed + std::string(OwedWord).size()), FolderWord, T.OwedBefore))
                return false;
            words = Trim(words.substr(0, owed));
        }
        for (const std::string& word : SplitString(words, ' ')) {
            if (word.empty())
                continue;
            const auto* at = std::find_if(std::begin(FigureWords), std::end(FigureWords),
                                          [&](const auto& F) { return word == F.second; });
            if (at == std::end(FigureWords) || std::string(FolderWord) != CaisseWord || (typed & at->first))
                return false;
            typed |= at->first;
        }
        T.Step = TTakenStep::Saving;
        T.Typed = typed == CrAllFigures ? 0 : typed;
        return true;
    }
    if (!Step.starts_with(WritingWords))
        return false;
    // "<folder> [at <length>] in <day file>"
    const std::string rest = Step.substr(std::string(WritingWords).size());
    const size_t in = rest.find(" in ");
    if (in == std::string::npos)
        return false;
    std::vector<std::string> words = SplitString(Trim(rest.substr(0, in)), ' ');
    T.WritingFile = Trim(rest.substr(in + 4));
    std::int64_t at = -1;
    if (words.size() == 3 && words[1] == "at") {
        if (!TryStrToInt64Strict(words[2], at) || at < 0)
            return false;
        words.resize(1);
    }
    unsigned folder = 0;
    if (words.size() != 1 || !ReadTo(words[0], FolderWord, folder) || T.WritingFile.empty())
        return false;
    T.Step = TTakenStep::Writing;
    T.Writing = folder;
    T.WritingAt = at;
    return true;
}

} // namespace

std::string FormatOwedDays(const TOwedDays& Days)
{
    std::vector<std::string> lines;
    auto fif = [&lines](const TOwedDay<TFifRecord>& owed, const std::string& Taken) {
        const TFifRecord& f = owed.Day;
        lines.push_back(std::string(FifTag) + " | " + DateText(f.Date) + " | " + TimeText(f.FromTime) + " | " +
                        TimeText(f.ToTime) + " | " + ToText(owed.To, FiltersWord) + " |" + Taken);
    };
    auto cr = [&lines](const TOwedDay<TCrRecord>& owed, const std::string& Taken) {
        const TCrRecord& c = owed.Day;
        lines.push_back(std::string(CrTag) + " | " + DateText(c.Date) + " | " + std::to_string(c.Hour) + " | " +
                        std::to_string(c.Tickets) + " | " + FormatFixed(c.Amount, 2) + " | " +
                        std::to_string(c.Articles) + " | " + ToText(owed.To, CaisseWord) + " |" + Taken);
    };
    for (const auto& [date, owed] : Days.Filters)
        fif(owed, {});
    for (const TTakenDay<TFifRecord>& t : Days.TakenFilters)
        fif(t.Owed, TakenText(t, FiltersWord));
    for (const auto& [date, owed] : Days.CashRegister)
        cr(owed, {});
    for (const TTakenDay<TCrRecord>& t : Days.TakenCashRegister)
        cr(t.Owed, TakenText(t, CaisseWord));
    return JoinLinesCRLF(lines);
}

TOwedDays ParseOwedDays(const std::string& Text, const TOwedRules& Rules, std::vector<TPassedOverLine>& PassedOver)
{
    TOwedDays days;
    // The line each day was taken from: a later line of the same day and kind overrides it,
    // and it is passed over as any other line not taken.
    std::map<TDateTime, std::pair<int, std::string>> fifLines, crLines;
    auto take = [&PassedOver](std::map<TDateTime, std::pair<int, std::string>>& Taken, TDateTime Date, int LineNo,
                              const std::string& Line) {
        auto [at, added] = Taken.try_emplace(Date, LineNo, Line);
        if (added)
            return;
        PassedOver.push_back({at->second.first, at->second.second,
                              "the same day again on line " + std::to_string(LineNo)});
        at->second = {LineNo, Line};
    };
    int lineNo = 0;
    for (const std::string& line : SplitLines(Text)) {
        ++lineNo;
        if (Trim(line).empty())
            continue;
        std::vector<std::string> fields = SplitString(line, '|');
        for (std::string& f : fields)
            f = Trim(f);
        std::string why = "not a line of owed days";
        // A day a run took: one more field, or two, before the empty last one.
        std::string taken, step;
        if (fields.size() >= 3 && fields[fields.size() - 2].starts_with(TakenWords)) {
            taken = fields[fields.size() - 2];
            fields.erase(fields.end() - 2);
        } else if (fields.size() >= 4 && fields[fields.size() - 3].starts_with(TakenWords)) {
            taken = fields[fields.size() - 3];
            step = fields[fields.size() - 2];
            fields.erase(fields.end() - 3, fields.end() - 1);
        }
        const bool wasTaken = !taken.empty();
        // The last field is empty (each field ends with '|'); the one before it, where the
        // day is owed, is missing in an earlier version's lines.
        const bool fif = fields.size() >= 5 && fields.size() <= 6 && fields[0] == FifTag;
        const bool cr = fields.size() >= 7 && fields.size() <= 8 && fields[0] == CrTag;
        if ((fif || cr) && fields.back().empty()) {
            const bool withTo = fields.size() == (fif ? 6u : 8u);
            unsigned to = OwedEverywhere;
            TTakenDay<TFifRecord> takenFif;
            TTakenDay<TCrRecord> takenCr;
            if (wasTaken && !withTo) {
                why = "no folder it is owed to";
            } else if (withTo && !ReadTo(fields[fields.size() - 2], fif ? FiltersWord : CaisseWord, to)) {
                why = "no folder it is owed to";
            } else if (wasTaken && (fif ? !ReadTaken(taken, step, FiltersWord, takenFif)
                                        : !ReadTaken(taken, step, CaisseWord, takenCr))) {
                why = "not a run's mark";
            } else if (fif) {
                TOwedDay<TFifRecord> owed{{}, to};
                TFifRecord& f = owed.Day;
                if (ReadDate(fields[1], f.Date) && ReadTime(fields[2], f.FromTime) && ReadTime(fields[3], f.ToTime)) {
                    why = FifRefusal(f);
                    if (why.empty() && wasTaken) {
                        takenFif.Owed = owed;
                        days.TakenFilters.push_back(takenFif);
                    } else if (why.empty()) {
                        take(fifLines, f.Date, lineNo, line);
                        days.Filters.insert_or_assign(f.Date, owed);
                    }
                }
            } else {
                TOwedDay<TCrRecord> owed{{}, to};
                TCrRecord& c = owed.Day;
                if (ReadDate(fields[1], c.Date) && TryStrToIntStrict(fields[2], c.Hour) && c.Hour >= 0 &&
                    c.Hour <= 23 && TryStrToIntStrict(fields[3], c.Tickets) &&
                    TryStrToFloatFixed(fields[4], c.Amount) && TryStrToIntStrict(fields[5], c.Articles)) {
                    why = CrRefusal(c, Rules);
                    if (why.empty() && wasTaken) {
                        takenCr.Owed = owed;
                        days.TakenCashRegister.push_back(takenCr);
                    } else if (why.empty()) {
                        take(crLines, c.Date, lineNo, line);
                        days.CashRegister.insert_or_assign(c.Date, owed);
                    }
                }
            }
        }
        if (!why.empty())
            PassedOver.push_back({lineNo, line, why});
    }
    // In the order of the file.
    std::stable_sort(PassedOver.begin(), PassedOver.end(),
                     [](const TPassedOverLine& A, const TPassedOverLine& B) { return A.Line < B.Line; });
    return days;
}
