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
        id = std::to_string(of) + " " + ProcessStart(std::to_string(of)) + " " + BootId() + " " + HostName();
    }
    return id;
}

bool OwedRunAlive(const std::string& Taker)
{
    const std::vector<std::string> parts = SplitString(Taker, ' ');
    int pid = 0;
    if (parts.size() != 4 || !TryStrToIntStrict(parts[0], pid) || pid <= 0 || parts[1].empty())
        return false;
    // A run of another machine sharing the folder cannot be looked at from here: it is left
    // to end its sending.
    if (parts[3] != HostName())
        return true;
    return parts[2] == BootId() && ProcessStart(parts[0]) == parts[1];
}

std::string FormatOwedDays(const TOwedDays& Days)
{
    std::vector<std::string> lines;
    auto fif = [&lines](const TOwedDay<TFifRecord>& owed, const std::string& Taker) {
        const TFifRecord& f = owed.Day;
        lines.push_back(std::string(FifTag) + " | " + DateText(f.Date) + " | " + TimeText(f.FromTime) + " | " +
                        TimeText(f.ToTime) + " | " + ToText(owed.To, FiltersWord) + " |" +
                        (Taker.empty() ? "" : " " + std::string(TakenWords) + Taker + " |"));
    };
    auto cr = [&lines](const TOwedDay<TCrRecord>& owed, const std::string& Taker) {
        const TCrRecord& c = owed.Day;
        lines.push_back(std::string(CrTag) + " | " + DateText(c.Date) + " | " + std::to_string(c.Hour) + " | " +
                        std::to_string(c.Tickets) + " | " + FormatFixed(c.Amount, 2) + " | " +
                        std::to_string(c.Articles) + " | " + ToText(owed.To, CaisseWord) + " |" +
                        (Taker.empty() ? "" : " " + std::string(TakenWords) + Taker + " |"));
    };
    for (const auto& [date, owed] : Days.Filters)
        fif(owed, {});
    for (const TTakenDay<TFifRecord>& t : Days.TakenFilters)
        fif(t.Owed, t.Taker);
    for (const auto& [date, owed] : Days.CashRegister)
        cr(owed, {});
    for (const TTakenDay<TCrRecord>& t : Days.TakenCashRegister)
        cr(t.Owed, t.Taker);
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
        // A day a run took: one more field, before the empty last one.
        std::string taker;
        if (fields.size() >= 3 && fields[fields.size() - 2].starts_with(TakenWords)) {
            taker = Trim(fields[fields.size() - 2].substr(std::string(TakenWords).size()));
            fields.erase(fields.end() - 2);
        }
        // The last field is empty (each field ends with '|'); the one before it, where the
        // day is owed, is missing in an earlier version's lines.
        const bool fif = fields.size() >= 5 && fields.size() <= 6 && fields[0] == FifTag;
        const bool cr = fields.size() >= 7 && fields.size() <= 8 && fields[0] == CrTag;
        if ((fif || cr) && fields.back().empty()) {
            const bool withTo = fields.size() == (fif ? 6u : 8u);
            unsigned to = OwedEverywhere;
            if (!taker.empty() && !withTo) {
                why = "no folder it is owed to";
            } else if (withTo && !ReadTo(fields[fields.size() - 2], fif ? FiltersWord : CaisseWord, to)) {
                why = "no folder it is owed to";
            } else if (fif) {
                TOwedDay<TFifRecord> owed{{}, to};
                TFifRecord& f = owed.Day;
                if (ReadDate(fields[1], f.Date) && ReadTime(fields[2], f.FromTime) && ReadTime(fields[3], f.ToTime)) {
                    why = FifRefusal(f);
                    if (why.empty() && !taker.empty()) {
                        days.TakenFilters.push_back({owed, taker});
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
                    if (why.empty() && !taker.empty()) {
                        days.TakenCashRegister.push_back({owed, taker});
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
