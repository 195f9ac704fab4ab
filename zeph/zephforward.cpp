// The main window's forwarding of edited hours and cash-register figures: saved in the local
// stores, then sent to each outgoing folder ("Filters" or "Caisse", and the second copy) that
// still owes them; what could not be sent is kept beside the stores ("ZEPHOWED.TXT") and sent
// by a later forward, of this run or another, only where it is still owed. The stores and
// that file are shared with the cash-register product and with the runs of other accounts:
// each save merges this run's own changes into the file as it stands under its lock.
#include "zephmain.h"

#include "Comserv.h"
#include "clock.h"
#include "convert.h"
#include "filelock.h"
#include "formatsettings.h"
#include "strutil.h"
#include "textfile.h"
#include "winpath.h"
#include "zephmodes.h"

#include <QAction>
#include <QLineEdit>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>

namespace {

constexpr const char* SOwedFileKept =
    " The file is left as it is; days owed in this run are sent by a later forward of this run.";
constexpr const char* SCrStoreName = "ZEPHCR.TXT";
constexpr const char* SFifStoreName = "ZEPH.FIF";

std::string DayText(TDateTime Date)
{
    return FormatDateTime("dd/mm/yyyy", Date, FixedFormatSettings());
}

// A day's values as the log names them (of the figures Which), in fixed formats; equal texts
// are equal values.
std::string ValuesText(const TCrRecord& Day, unsigned Which = CrAllFigures)
{
    std::vector<std::string> parts;
    if (Which & CrHourFigure)
        parts.push_back("hour " + std::to_string(Day.Hour));
    if (Which & CrTicketsFigure)
        parts.push_back(std::to_string(Day.Tickets) + " tickets");
    if (Which & CrAmountFigure)
        parts.push_back(FormatFixed(Day.Amount, 2));
    if (Which & CrArticlesFigure)
        parts.push_back(std::to_string(Day.Articles) + " articles");
    std::string text;
    for (const std::string& p : parts)
        text += (text.empty() ? "" : ", ") + p;
    return text;
}

std::string ValuesText(const TFifRecord& Day)
{
    const FormatSettings& fixed = FixedFormatSettings();
    return FormatDateTime("hh:nn", Day.FromTime, fixed) + " to " + FormatDateTime("hh:nn", Day.ToTime, fixed);
}

// A store's days as they stand, by day.
template <typename TStore, typename TRecord>
void NoteDays(const TStore& Store, std::map<TDateTime, TRecord>& Days)
{
    Days.clear();
    for (const auto& rec : Store.Items)
        Days.insert_or_assign(DateOf(rec->Date), *rec);
}

// The most of a passed-over line the log shows.
constexpr size_t LoggedLineLength = 200;

// A line of the file as the log can show it: control characters made visible, cut short.
std::string LoggedLine(const std::string& Line)
{
    std::string text = Line.substr(0, LoggedLineLength);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text.size() < Line.size() ? text + "..." : text;
}

// Saves the store's changed days (SaveStore, which merges them into its file as it stands),
// then sends each owed day to each folder in use (InUse) that still owes it: the days just
// saved, owed to every folder in use, and those the owed-days file holds, which Take takes out
// of it first so that no other run sends them too. A folder no longer in use is owed nothing.
// A folder that cannot be written keeps its days owed without holding back the others, so no
// folder is sent a day twice. A save that fails leaves the changed days marked: nothing of
// them is sent, and a later forward saves and sends them. Written receives the day file
// written in the store's own folder. True when the store was saved (or had nothing to save).
template <typename TStore, typename TRecord, typename TFailed>
bool SaveThenSend(TStore& Store, TOwedList<TRecord>& Owed, unsigned InUse, const std::string& Folder,
                  const std::string& SecondCopy, TFailed&& Failed, const std::function<void()>& SaveStore,
                  const std::function<void(TOwedList<TRecord>&, unsigned)>& Take,
                  const std::function<void(const TRecord&)>& Restore, std::string& Written)
{
    std::vector<TDateTime> changed;
    for (const auto& rec : Store.Items)
        if (rec->Modified)
            changed.push_back(DateOf(rec->Date));
    bool saved = true;
    if (!changed.empty()) {
        try {
            SaveStore();
        } catch (const std::exception& e) {
            saved = false;
            Failed(e);
        }
    }
    // The days as saved: the figures of a day not typed are those of the file.
    if (saved)
        for (TDateTime date : changed)
            if (const TRecord* rec = Store.FindByDate(date))
                Owed.insert_or_assign(date, TOwedDay<TRecord>{*rec, InUse});
    try {
        Take(Owed, InUse);
    } catch (const std::exception& e) {
        Failed(e);
    }
    for (auto& [date, owed] : Owed)
        owed.To &= InUse;
    std::erase_if(Owed, [](const auto& Entry) { return Entry.second.To == 0; });
    // An owed day the store lost (another program rewrote it) is recorded there again, as it
    // is owed. Only after a save that worked: no day typed and not recorded is saved with it,
    // since those are sent only once their own save has worked.
    if (saved) {
        std::vector<TRecord*> restored;
        for (const auto& [date, owed] : Owed) {
            if (Store.FindByDate(date))
                continue;
            Restore(owed.Day);
            if (TRecord* rec = Store.FindByDate(date)) {
                rec->Modified = true;
                restored.push_back(rec);
            }
        }
        if (!restored.empty()) {
            Store.Modified = true;
            try {
                SaveStore();
            } catch (const std::exception& e) {
                Failed(e);
                // Not this run's changes: they are not to be sent as such later.
                for (TRecord* rec : restored)
                    rec->Modified = false;
            }
        }
    }

    for (const auto& [to, folder] : {std::pair{OwedToFolder, Folder}, std::pair{OwedToSecondCopy, SecondCopy}}) {
        // The days this folder owes, newest first as the store keeps them.
        TStore out;
        for (const auto& [date, owed] : Owed)
            if (owed.To & to)
                out.Items.Add(std::make_unique<TRecord>(owed.Day))->Modified = true;
        if (out.Items.empty())
            continue;
        out.Modified = true;
        try {
            // A copy folder not set, a path Windows refuses or a share not mounted is said as
            // such; the days stay owed to it.
            if (to == OwedToSecondCopy)
                CheckCopyFolder(folder);
            else
                CheckWindowsPath(folder);
            std::string written;
            out.AppendModified(folder, true, written);
            for (auto& [date, owed] : Owed)
                owed.To &= ~static_cast<unsigned>(to);
            if (to == OwedToFolder)
                Written = written;
        } catch (const std::exception& e) {
            Failed(e);
        }
    }
    std::erase_if(Owed, [](const auto& Entry) { return Entry.second.To == 0; });
    Store.Modified = !saved || !Owed.empty();
    return saved;
}

// Takes into Mine, this run's days about to be sent, the days of one kind that the owed-days
// file holds and no run has taken (FileDays), each with the store's values where the store
// (Store, as its file stands) holds the day (another program or run may have changed them
// since); a day of Mine keeps its values and is owed where either owes it. Then Mine, but for
// folders not in use (InUse), stands in the file as taken by this run (Taken), in place of
// what this run took before.
template <typename TRecord, typename TStore>
void TakeOwed(TOwedList<TRecord>& FileDays, std::vector<TTakenDay<TRecord>>& Taken, TOwedList<TRecord>& Mine,
              unsigned InUse, const TStore& Store)
{
    for (const auto& [date, owed] : FileDays) {
        TOwedDay<TRecord> day = owed;
        if (const TRecord* rec = Store.FindByDate(date); rec && !rec->Modified)
            day.Day = *rec;
        auto [at, added] = Mine.try_emplace(date, day);
        if (!added)
            at->second.To |= owed.To;
    }
    FileDays.clear();
    for (auto& [date, owed] : Mine)
        owed.To &= InUse;
    std::erase_if(Mine, [](const auto& Entry) { return Entry.second.To == 0; });
    std::erase_if(Taken, [](const TTakenDay<TRecord>& T) { return T.Taker == OwedRunId(); });
    for (const auto& [date, owed] : Mine)
        Taken.push_back({owed, OwedRunId()});
}

// Gives back to the owed-days file the days this run took and could not send (Mine): its
// taken lines go, and what is still owed stands as owed again, joined to a line of the same
// day that another run left meanwhile (whose values are the newer).
template <typename TRecord>
void GiveBackOwed(TOwedList<TRecord>& FileDays, std::vector<TTakenDay<TRecord>>& Taken,
                  const TOwedList<TRecord>& Mine)
{
    std::erase_if(Taken, [](const TTakenDay<TRecord>& T) { return T.Taker == OwedRunId(); });
    for (const auto& [date, owed] : Mine) {
        auto [at, added] = FileDays.try_emplace(date, owed);
        if (!added)
            at->second.To |= owed.To;
    }
}

// What the day of a taken line is, for a message: the day and where it was owed.
template <typename TRecord>
std::string TakenDayText(const TTakenDay<TRecord>& T, const char* What, const char* FolderWord)
{
    std::string where;
    if (T.Owed.To & OwedToFolder)
        where = FolderWord;
    if (T.Owed.To & OwedToSecondCopy)
        where += std::string(where.empty() ? "" : " and ") + "the second copy";
    return DayText(T.Owed.Day.Date) + " (" + What + ", for " + where + ")";
}

// Reads a store again (Reload, which notes in AsRead the days as read) with what was typed
// and not handed over yet (its changed days) put back over it (PutBack), still marked as
// changed: the typed days keep what the user typed, the other days what the other program
// wrote. Nothing is handed over now: the typed days go out when the user leaves the day or the
// program, as they would have without the reload. Handing them over before reading would write
// the store over the other program's changes. Returns, for the log, the days where what was
// typed replaces what the other program wrote (What: "figures" or "hours"; Store: the file).
template <typename TStore, typename TRecord, typename TPutBack, typename TValues>
std::vector<std::string> ReloadKeepingTyped(TStore& Store, const std::map<TDateTime, TRecord>& AsRead,
                                            const std::function<void()>& Reload, TPutBack&& PutBack,
                                            TValues&& Values, const std::string& StoreName, const char* What)
{
    std::vector<TRecord> typed;
    for (const auto& rec : Store.Items)
        if (rec->Modified)
            typed.push_back(*rec);
    const std::map<TDateTime, TRecord> before = AsRead;
    Reload();
    std::vector<std::string> replaced;
    for (const TRecord& t : typed) {
        if (const TRecord* theirs = Store.FindByDate(t.Date)) {
            const auto was = before.find(DateOf(t.Date));
            const std::string written = Values(*theirs);
            const bool changed = was == before.end() || Values(was->second) != written;
            if (changed && written != Values(t))
                replaced.push_back(StoreName + " " + DayText(t.Date) + ": the " + What + " another program wrote (" +
                                   written + ") are replaced by those typed (" + Values(t) + ")");
        }
        PutBack(t);
        if (TRecord* rec = Store.FindByDate(t.Date))
            rec->Modified = true;
        Store.Modified = true;
    }
    return replaced;
}

} // namespace

void TZEPHMainScreen::ForwardFailed(TForwardRun& Run, const std::exception& E)
{
    Run.Failures.emplace_back(E.what());
    if (!Run.ByUser)
        WriteAppLog(std::string("ForwardNewData: ") + E.what());
}

void TZEPHMainScreen::ForwardEdits(TForwardRun& Run, bool Filters, bool CashRegister)
{
    auto failed = [&](const std::exception& e) { ForwardFailed(Run, e); };
    // A close asked for gives up the tools it finds running: edits handed over now could be
    // written out and never taken in. They stay pending; the close forwards them itself.
    if (FCloseRequested && !FClosing)
        return;
    // 2. Pending filter edits. Days owed by an earlier forward carry no change mark: their
    // recorded hours are final and get no default hours.
    if (Filters && FFifLocal && FFifLocal->Modified) {
        try {
            if (!Run.ByUser) {
                // Hours the user recorded, and a failed save left to record, keep them.
                std::vector<TFifRecord*> recorded;
                for (TDateTime date : FFifRecorded)
                    if (TFifRecord* rec = FFifLocal->FindByDate(date); rec && rec->Modified) {
                        rec->Modified = false;
                        recorded.push_back(rec);
                    }
                const TFifRecord* shown = FFifLocal->FindByDate(NavigatorDate());
                const bool shownChanged = shown && shown->Modified;
                FFifLocal->ApplyDefaultHours(HStart, HStop);
                for (TFifRecord* rec : recorded)
                    rec->Modified = true;
                if (shownChanged)
                    UpdateView();
            }
        } catch (const std::exception& e) {
            failed(e);
        }
        std::string written;
        if (SaveThenSend<TFifLocalFile, TFifRecord>(
                *FFifLocal, FOwed.Filters, OwedToFolder | (Ziv2ndCopy ? OwedToSecondCopy : 0u), GetFiltersFolder(),
                Ziv2ndCopyDir, failed,
                [this, &Run] {
                    try {
                        FFifLocal->SaveChanges();
                    } catch (...) {
                        // The user recorded them: hours they stay until saved.
                        if (Run.ByUser)
                            for (const auto& rec : FFifLocal->Items)
                                if (rec->Modified)
                                    FFifRecorded.insert(DateOf(rec->Date));
                        throw;
                    }
                    FFifRecorded.clear();
                },
                [this](TOwedList<TFifRecord>& Mine, unsigned InUse) {
                    // Taken only once the file says so: a day not marked taken there is not sent.
                    TOwedList<TFifRecord> mine = Mine;
                    TakeFromOwedFile(!mine.empty(), [&](TOwedDays& Days) {
                        // The store as it stands: another account's run may have saved a day
                        // since this run read it.
                        TFifLocalFile stored;
                        if (!Days.Filters.empty())
                            stored.LoadFile(FFifLocal->FileName);
                        TakeOwed(Days.Filters, Days.TakenFilters, mine, InUse, stored);
                    });
                    Mine = std::move(mine);
                },
                [this](const TFifRecord& Day) { FFifLocal->SetHours(Day.Date, Day.FromTime, Day.ToTime); }, written))
            NoteFiltersAsRead();
        // Nothing left to record: the button goes; otherwise it stays for another try.
        if (AcFltSave && !FFifLocal->Modified)
            AcFltSave->setVisible(false);
        try {
            if (AutoUpdateTOVI && !written.empty()) {
                Run.ToolRan = true;
                RunToviTool(CashRegisterProgramFolder, "tvfif.exe", written);
            }
        } catch (const std::exception& e) {
            failed(e);
        }
    }
    // 3. Pending cash-register edits, saved and sent the same way; the second copy only when
    // CRSendInternal asks for it, and no folder at all outside crInternal.
    if (CashRegister && FCrLocal && FCrLocal->Modified) {
        const unsigned inUse = CRMode != TCRMode::crInternal ? 0u
                                                             : OwedToFolder | (Ziv2ndCopy && CRSendInternal
                                                                                   ? OwedToSecondCopy
                                                                                   : 0u);
        std::string written;
        if (SaveThenSend<TCrLocalFile, TCrRecord>(
                *FCrLocal, FOwed.CashRegister, inUse, GetCashRegisterFolder(), Ziv2ndCopyDir, failed,
                [this] {
                    FCrLocal->SaveChanges([this](TDateTime Date) { return TypedFigures(Date); });
                    // Recorded: what the user types next is a change of its own.
                    FCrTyped.clear();
                },
                [this](TOwedList<TCrRecord>& Mine, unsigned InUse) {
                    // Taken only once the file says so: a day not marked taken there is not sent.
                    TOwedList<TCrRecord> mine = Mine;
                    TakeFromOwedFile(!mine.empty(), [&](TOwedDays& Days) {
                        // The store as it stands: another account's run may have saved a day
                        // since this run read it.
                        TCrLocalFile stored;
                        if (!Days.CashRegister.empty())
                            stored.LoadFromFile(FCrLocal->FileName);
                        TakeOwed(Days.CashRegister, Days.TakenCashRegister, mine, InUse, stored);
                    });
                    Mine = std::move(mine);
                },
                [this](const TCrRecord& Day) {
                    FCrLocal->AddValues(Day.Date, Day.Hour, Day.Tickets, Day.Amount, Day.Articles, false);
                },
                written))
            NoteCashRegisterAsRead();
        try {
            if (AutoUpdateTOVI && !written.empty()) {
                Run.ToolRan = true;
                RunToviTool(CashRegisterProgramFolder, "tvcss.exe", written);
            }
        } catch (const std::exception& e) {
            failed(e);
        }
    }
}

void TZEPHMainScreen::EndForward(TForwardRun& Run)
{
    // What is still owed outlives the program: the next start sends it.
    try {
        KeepOwedDays();
    } catch (const std::exception& e) {
        ForwardFailed(Run, e);
    }
    try {
        if (Run.ToolRan)
            RunToviTool(CashRegisterProgramFolder, "tvupd.exe", std::string());
    } catch (const std::exception& e) {
        ForwardFailed(Run, e);
    }
    FLastForwardFailures = Run.Failures;
    if (Run.Failures.empty()) {
        // A forward that worked: the failure an earlier one left on the status line is over.
        if (!FForwardStatus.empty() && StatusText() == FForwardStatus)
            SetStatusText(std::string());
        FForwardStatus.clear();
        return;
    }
    std::string text;
    for (const std::string& f : Run.Failures)
        text += (text.empty() ? "" : "\n") + f;
    // The status line shows the latest failure: the user's, once it shows an earlier one.
    if (!Run.ByUser || !FForwardStatus.empty()) {
        FForwardStatus = Run.Failures.front();
        SetStatusText(FForwardStatus);
    }
    if (Run.ByUser)
        throw std::runtime_error(text);
}

// ---- The stores read again ----

void TZEPHMainScreen::ReloadCrLocal()
{
    try {
        FCrLocal->LoadFromFile(JoinPath(ProgramFolder(), SCrStoreName));
    } catch (const std::exception& e) {
        AppException(e);
    }
    NoteCashRegisterAsRead();
    MarkOwedCashRegisterDays();
}

void TZEPHMainScreen::ReloadFifLocal()
{
    try {
        FFifLocal->LoadFile(JoinPath(ProgramFolder(), SFifStoreName));
    } catch (const std::exception& e) {
        AppException(e);
    }
    NoteFiltersAsRead();
    MarkOwedFilterDays();
}

void TZEPHMainScreen::NoteCashRegisterAsRead()
{
    if (FCrLocal)
        NoteDays(*FCrLocal, FCrAsRead);
}

void TZEPHMainScreen::NoteFiltersAsRead()
{
    if (FFifLocal)
        NoteDays(*FFifLocal, FFifAsRead);
}

void TZEPHMainScreen::LocalCashRegisterChanged()
{
    const std::vector<std::string> replaced = ReloadKeepingTyped(
        *FCrLocal, FCrAsRead, [this] { ReloadCrLocal(); },
        [this](const TCrRecord& t) {
            // Only the figures typed: the others stay as the other program wrote them.
            TCrRecord* rec = FCrLocal->FindByDate(t.Date);
            if (!rec) {
                FCrLocal->AddValues(t.Date, t.Hour, t.Tickets, t.Amount, t.Articles, false);
                return;
            }
            const unsigned which = TypedFigures(t.Date);
            if (which & CrHourFigure)
                rec->Hour = t.Hour;
            if (which & CrTicketsFigure)
                rec->Tickets = t.Tickets;
            if (which & CrAmountFigure)
                rec->Amount = t.Amount;
            if (which & CrArticlesFigure)
                rec->Articles = t.Articles;
        },
        [this](const TCrRecord& Day) { return ValuesText(Day, TypedFigures(Day.Date)); },
        JoinPath(ProgramFolder(), SCrStoreName), "figures");
    if (!replaced.empty())
        WriteAppLogLines(replaced);
    RefreshKeepingTyping();
}

void TZEPHMainScreen::LocalFiltersChanged()
{
    const std::vector<std::string> replaced = ReloadKeepingTyped(
        *FFifLocal, FFifAsRead, [this] { ReloadFifLocal(); },
        [this](const TFifRecord& t) { FFifLocal->SetHours(t.Date, t.FromTime, t.ToTime); },
        [](const TFifRecord& Day) { return ValuesText(Day); }, JoinPath(ProgramFolder(), SFifStoreName), "hours");
    if (!replaced.empty())
        WriteAppLogLines(replaced);
    RefreshKeepingTyping();
}

void TZEPHMainScreen::RefreshKeepingTyping()
{
    KeepingTyping([this] { RefreshView(); });
}

void TZEPHMainScreen::KeepingTyping(const std::function<void()>& Refresh)
{
    // The box the user is typing in keeps its text and its cursor while its day is shown:
    // written again, what is typed next would be added to the figure as the view writes it
    // ("42,00" and then "0").
    auto* focused = qobject_cast<QLineEdit*>(focusWidget());
    const bool typing = (focused == EdSales || focused == EdTickets || focused == EdArticles) && focused->isModified();
    FTypingBox = typing ? focused : nullptr;
    FTypingDay = NavigatorDate();
    try {
        Refresh();
    } catch (...) {
        FTypingBox = nullptr;
        throw;
    }
    FTypingBox = nullptr;
}

// ---- The file of the days still owed ----

std::string TZEPHMainScreen::OwedFileName() const
{
    return MapWindowsPath(JoinPath(ProgramFolder(), ZephOwedFileName));
}

TOwedRules TZEPHMainScreen::OwedRules() const
{
    TOwedRules rules;
    rules.Today = Date();
    rules.MaxAmount = LimitSales;
    rules.MaxTickets = LimitTickets;
    rules.MaxArticles = LimitArticles;
    return rules;
}

void TZEPHMainScreen::NamePassedOverOwedLines(const std::vector<TPassedOverLine>& Passed)
{
    // Said once: the next write of the file leaves them out.
    const std::string shown = JoinPath(ProgramFolder(), ZephOwedFileName);
    std::vector<std::string> lines;
    for (const TPassedOverLine& p : Passed)
        if (FOwedLinesNamed.insert(p.Text).second)
            lines.push_back(shown + " line " + std::to_string(p.Line) + " passed over (" + p.Why +
                            "): " + LoggedLine(p.Text));
    if (!lines.empty())
        WriteAppLogLines(lines);
}

std::string TZEPHMainScreen::DropDeadTakers(TOwedDays& Days) const
{
    // A run that died with days taken may have sent them to some folders or none: sent again
    // they could count twice there, so they are not; they are named instead, once, as the
    // file leaves them out.
    std::map<std::string, std::string> byRun;
    auto note = [&byRun](const std::string& Taker, const std::string& Day) {
        std::string& days = byRun[Taker];
        days += (days.empty() ? "" : ", ") + Day;
    };
    auto dead = [](const std::string& Taker) { return Taker != OwedRunId() && !OwedRunAlive(Taker); };
    for (const auto& t : Days.TakenFilters)
        if (dead(t.Taker))
            note(t.Taker, TakenDayText(t, "opening hours", "Filters"));
    for (const auto& t : Days.TakenCashRegister)
        if (dead(t.Taker))
            note(t.Taker, TakenDayText(t, "cash-register figures", "Caisse"));
    std::erase_if(Days.TakenFilters, [&](const auto& T) { return dead(T.Taker); });
    std::erase_if(Days.TakenCashRegister, [&](const auto& T) { return dead(T.Taker); });
    std::string said;
    for (const auto& [taker, days] : byRun)
        said += std::string(said.empty() ? "" : " ") + "A run of ZEPH (process " + SplitString(taker, ' ')[0] +
                ") ended after it took these days from " + JoinPath(ProgramFolder(), ZephOwedFileName) +
                " to send them, and before it recorded them as sent: " + days +
                ". They may have reached those folders or not, and are not sent again, so that none counts "
                "twice: check the day files there and enter again what is missing.";
    return said;
}

void TZEPHMainScreen::ChangeOwedFile(const std::function<void(TOwedDays&)>& Change)
{
    const std::string shown = JoinPath(ProgramFolder(), ZephOwedFileName);
    const std::string path = OwedFileName();
    // Held from the reading to the writing: what another run wrote meanwhile stays.
    TFileLock lock;
    if (!lock.Lock(path))
        throw std::runtime_error("Cannot write " + shown + ": " +
                                 (lock.Error().empty() ? WriteErrorText(errno) : lock.Error()));
    std::string text;
    bool missing = false;
    if (!ReadFileBytes(path, text)) {
        if (errno != ENOENT)
            throw std::runtime_error(FileErrorText("Cannot read", shown, errno));
        missing = true;
    }
    std::vector<TPassedOverLine> passed;
    TOwedDays days = ParseOwedDays(text, OwedRules(), passed);
    NamePassedOverOwedLines(passed);
    const std::string dead = DropDeadTakers(days);
    Change(days);
    const std::string now = FormatOwedDays(days);
    if (now != text && !(missing && now.empty()) && !WriteFileAtomic(path, now))
        throw std::runtime_error("Cannot write " + shown + ": " + WriteErrorText(errno));
    FOwedInFile = {!days.Filters.empty(), !days.CashRegister.empty()};
    if (!dead.empty()) {
        WriteAppLog(dead);
        SetStatusText(dead);
    }
}

void TZEPHMainScreen::TakeFromOwedFile(bool Own, const std::function<void(TOwedDays&)>& Take)
{
    // A file this run may not rewrite is not this run's to take from: its days stay for an
    // account that can, and this run's own wait in memory.
    if (!FOwedRefused.empty())
        return;
    // No file and nothing of this run's to send: nothing to take, nor to lock.
    struct stat st {};
    if (!Own && !FOwedTaken && ::stat(OwedFileName().c_str(), &st) != 0 && errno == ENOENT)
        return;
    ChangeOwedFile(Take);
    FOwedTaken = true;
}

void TZEPHMainScreen::RestoreOwedDays()
{
    const std::string shown = JoinPath(ProgramFolder(), ZephOwedFileName);
    const std::string path = OwedFileName();
    // Held from the reading to the writing, so that the file checked is the file read.
    TFileLock lock;
    const bool locked = lock.Lock(path);
    const int lockErr = errno;
    const std::string lockError = lock.Error();
    std::string text;
    if (!ReadFileBytes(path, text)) {
        if (errno == ENOENT)
            return;
        // Another account's file, say: its days are not this run's to drop by writing over it.
        FOwedRefused = FileErrorText("Cannot read", shown, errno);
        const std::string said = FOwedRefused + SOwedFileKept;
        WriteAppLog(said);
        SetStatusText(said);
        return;
    }
    std::vector<TPassedOverLine> passed;
    TOwedDays days = ParseOwedDays(text, OwedRules(), passed);
    NamePassedOverOwedLines(passed);
    const bool owed = !days.Filters.empty() || !days.CashRegister.empty();
    const std::string dead = DropDeadTakers(days);
    if (owed || !dead.empty()) {
        // A day sent must leave the file, or every later start sends it again and a
        // cash-register day file counts it once more each time. So only a run that can replace
        // the file sends its days: replacing it now fails wherever the taking before a sending
        // would (another account's lock file, a folder with the sticky bit, a link to a file
        // this account may not replace). The days of a run that died with them taken leave it.
        std::string why;
        if (!locked)
            why = lockError.empty() ? WriteErrorText(lockErr) : lockError;
        else if (!WriteFileAtomic(path, FormatOwedDays(days)))
            why = WriteErrorText(errno);
        if (!why.empty()) {
            FOwedRefused = "Cannot rewrite " + shown + ": " + why;
            const std::string said = "The days owed in " + shown +
                                     " are not sent, since this run cannot record them as sent: " + why +
                                     " They stay owed for an account that can rewrite the file.";
            WriteAppLog(said);
            SetStatusText(said);
            return;
        }
    }
    if (!dead.empty()) {
        WriteAppLog(dead);
        SetStatusText(dead);
    }
    // They stay in the file until a forward takes them to send them.
    FOwedInFile = {!days.Filters.empty(), !days.CashRegister.empty()};
    MarkOwedFilterDays();
    MarkOwedCashRegisterDays();
}

void TZEPHMainScreen::MarkOwedFilterDays()
{
    if (!FFifLocal || (!FOwedInFile.Filters && FOwed.Filters.empty()))
        return;
    // Sent by the next forward; the button offers it.
    FFifLocal->Modified = true;
    if (AcFltSave)
        AcFltSave->setVisible(true);
}

void TZEPHMainScreen::MarkOwedCashRegisterDays()
{
    if (!FCrLocal || (!FOwedInFile.CashRegister && FOwed.CashRegister.empty()))
        return;
    FCrLocal->Modified = true;
}

void TZEPHMainScreen::KeepOwedDays()
{
    if (!FOwedRefused.empty()) {
        // The days wait in memory: said once for each change of them.
        const std::string text = FormatOwedDays(FOwed);
        const bool say = !text.empty() && text != FOwedSaid;
        FOwedSaid = text;
        if (say)
            throw std::runtime_error(FOwedRefused + SOwedFileKept);
        return;
    }
    if (!FOwedTaken && FOwed.Filters.empty() && FOwed.CashRegister.empty())
        return;
    ChangeOwedFile([this](TOwedDays& Days) {
        GiveBackOwed(Days.Filters, Days.TakenFilters, FOwed.Filters);
        GiveBackOwed(Days.CashRegister, Days.TakenCashRegister, FOwed.CashRegister);
    });
    FOwed = {};
    FOwedTaken = false;
    MarkOwedFilterDays();
    MarkOwedCashRegisterDays();
}

unsigned TZEPHMainScreen::TypedFigures(TDateTime Date) const
{
    // A day changed otherwise (an owed day, the hours) is this run's whole.
    const auto it = FCrTyped.find(DateOf(Date));
    return it == FCrTyped.end() || it->second == 0 ? CrAllFigures : it->second;
}

void TZEPHMainScreen::SayOwedDaysLostAtClose()
{
    // The file keeps what it was given back: the next start or another run sends it. What is
    // left here is what this run could not give back, and the days typed or recorded that no
    // save could record (a day is sent only once recorded): they end with the program too.
    std::string days;
    auto add = [&days](TDateTime Date, const char* What) {
        days += (days.empty() ? "" : ", ") + DayText(Date) + " (" + What + ")";
    };
    auto addAll = [&add](const auto& Owed, const auto* Store, const char* What) {
        std::set<TDateTime> dates;
        for (const auto& [date, owed] : Owed)
            dates.insert(date);
        // The default hours (dated 0) are the settings', made again at every start.
        if (Store)
            for (const auto& rec : Store->Items)
                if (rec->Modified && rec->Date > 0)
                    dates.insert(DateOf(rec->Date));
        for (auto it = dates.rbegin(); it != dates.rend(); ++it)
            add(*it, What);
    };
    addAll(FOwed.Filters, FFifLocal.get(), "opening hours");
    addAll(FOwed.CashRegister, FCrLocal.get(), "cash-register figures");
    if (days.empty())
        return;
    std::vector<std::string> lines{"ZEPH closes without sending these days, and no later run will send them: " +
                                   days + "."};
    // Why: what the close's forward met, and why the owed-days file cannot keep them.
    std::vector<std::string> why = FLastForwardFailures;
    if (!FOwedRefused.empty())
        why.push_back(FOwedRefused);
    for (const std::string& w : why)
        for (const std::string& line : SplitLines(w))
            if (std::find(lines.begin(), lines.end(), line) == lines.end())
                lines.push_back(line);
    WriteAppLogLines(lines);
    if (!UserStarted())
        return;
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    ShowErrorDialog(text);
}
