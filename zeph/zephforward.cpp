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
#include "dayfigures.h"
#include "filelock.h"
#include "flagscope.h"
#include "formatsettings.h"
#include "strutil.h"
#include "textfile.h"
#include "winpath.h"
#include "zephmodes.h"
#include "zivwserv.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>

namespace {

constexpr const char* SOwedFileKept =
    " The file is left as it is, and this run saves no day it would owe there.";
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

// One kind of day (hours or figures) as a forward saves it and sends it.
template <typename TStore, typename TRecord>
struct TForwardKind {
    using TChange = std::function<void(TOwedList<TRecord>&, std::vector<TTakenDay<TRecord>>&)>;
    TForwardKind(TStore& S, TOwedList<TRecord>& M) : Store(S), Mine(M) {}
    TStore& Store;
    // The days this run holds to send, each with the folders that still owe it.
    TOwedList<TRecord>& Mine;
    unsigned InUse = 0; // the folders in use
    std::string Folder; // the store's own folder
    std::string SecondCopy;
    std::function<void(const std::exception&)> Failed;
    // Saves the store's changed days (merged into its file as it stands); BeforeWrite, when
    // given, is told under the store's lock the file as it is about to be written.
    std::function<void(const std::function<void(const TStore&)>&)> SaveStore;
    // Changes this kind's lines of the owed-days file under its lock: its untaken days and the
    // days runs took (Own: days of this run's among them). False, changing nothing, when this
    // run may not rewrite the file: its days then wait in memory.
    std::function<bool(bool, const TChange&)> ChangeFile;
    // The store as its file stands.
    std::function<void(TStore&)> LoadStore;
    // Puts an owed day back into the store.
    std::function<void(const TRecord&)> Restore;
    // The figures the user typed of a changed day (TCrFigures; 0 for all), which alone tell a
    // later run whether the save happened.
    std::function<unsigned(TDateTime)> Typed;
    // Why this run may not change the owed-days file, when ChangeFile says it may not.
    std::function<std::string()> Refused;
    // When this run took its days.
    std::string When;
};

// This run's days (Mine) stand in the file as taken by it, in place of what it took before;
// Mark gives a day the step it is at.
template <typename TRecord>
void PutMine(std::vector<TTakenDay<TRecord>>& Taken, const TOwedList<TRecord>& Mine, const std::string& When,
             const std::function<void(TTakenDay<TRecord>&)>& Mark)
{
    std::erase_if(Taken, [](const TTakenDay<TRecord>& T) { return T.Taker == OwedRunId(); });
    for (const auto& [date, owed] : Mine) {
        TTakenDay<TRecord> t;
        t.Owed = owed;
        t.Taker = OwedRunId();
        t.When = When;
        if (Mark)
            Mark(t);
        Taken.push_back(std::move(t));
    }
}

template <typename TRecord>
void PutMine(std::vector<TTakenDay<TRecord>>& Taken, const TOwedList<TRecord>& Mine, const std::string& When)
{
    PutMine<TRecord>(Taken, Mine, When, {});
}

// Takes into Mine the days the file holds that no run has taken (FileDays), each with the
// store's values where the store (Store, as its file stands) holds the day: another program
// or run may have changed them since. A day of Mine keeps its values and is owed where either
// owes it. A folder no longer in use (InUse) is owed nothing.
template <typename TRecord, typename TStore>
void TakeFileDays(TOwedList<TRecord>& FileDays, TOwedList<TRecord>& Mine, unsigned InUse, const TStore& Store)
{
    for (const auto& [date, owed] : FileDays) {
        TOwedDay<TRecord> day = owed;
        if (const TRecord* rec = Store.FindByDate(date)) {
            day.Day = *rec;
            day.Day.Modified = false;
        }
        auto [at, added] = Mine.try_emplace(date, day);
        if (!added)
            at->second.To |= owed.To;
    }
    FileDays.clear();
    for (auto& [date, owed] : Mine)
        owed.To &= InUse;
    std::erase_if(Mine, [](const auto& Entry) { return Entry.second.To == 0; });
}

// Writes Out's changed days into its day file in Folder; Mark is told, under the day file's
// lock and before they go in, the day file and where each day's line begins in it.
using TWritingMark = std::function<void(const std::string&, const std::map<TDateTime, std::int64_t>&)>;

void AppendMarked(TCrLocalFile& Out, const std::string& Folder, std::string& Written, const TWritingMark& Mark)
{
    Out.AppendModified(Folder, true, Written, [&](const std::string& DayFile, std::int64_t Length) {
        // Oldest first, as the lines go in.
        std::map<TDateTime, std::int64_t> at;
        for (auto it = Out.Items.rbegin(); it != Out.Items.rend(); ++it) {
            if (!(*it)->Modified)
                continue;
            at[DateOf((*it)->Date)] = Length;
            Length += static_cast<std::int64_t>(Out.LineOf(**it).size()) + 2;
        }
        Mark(DayFile, at);
    });
}

void AppendMarked(TFifLocalFile& Out, const std::string& Folder, std::string& Written, const TWritingMark& Mark)
{
    // A filter day file holds each day once: its hours there are its own answer.
    Out.AppendModified(Folder, true, Written, [&](const std::string& DayFile) { Mark(DayFile, {}); });
}

// Saves the store's changed days, then sends each day this run holds to each folder in use
// that still owes it: the days just saved, owed to every folder in use, and those the
// owed-days file holds, taken out of it first so that no other run sends them too. At no
// moment is a day recorded in the store and owed nowhere: the days saved are owed, marked as
// taken by this run, under the owed-days file's lock before the save writes the store; and
// each folder is recorded done in that file as soon as its day file is written, the days
// marked as being written there just before, so that a run killed at any step leaves each
// day owed only to the folders that did not get it (or, for the folder being written, to its
// day file to tell). A folder that cannot be written keeps its days owed without holding back
// the others. A save that fails leaves the changed days marked and owes them nowhere: a later
// forward saves and sends them. Written receives the day file written in the store's own
// folder. True when the store was saved (or had nothing to save).
template <typename TStore, typename TRecord>
bool SaveThenSend(TForwardKind<TStore, TRecord>& K, std::string& Written)
{
    std::set<TDateTime> changed;
    for (const auto& rec : K.Store.Items)
        if (rec->Modified)
            changed.insert(DateOf(rec->Date));
    bool saved = true, took = false;
    if (!changed.empty()) {
        // This run's days as they were before the save, and the file's untaken lines of the
        // days changed, for a save that fails.
        const TOwedList<TRecord> before = K.Mine;
        TOwedList<TRecord> fileLines;
        try {
            K.SaveStore([&](const TStore& AsWritten) {
                TOwedList<TRecord> mine = K.Mine;
                for (TDateTime date : changed) {
                    const TRecord* rec = AsWritten.FindByDate(date);
                    if (!rec)
                        continue;
                    // The day as saved: the figures of a day not typed are those of the file.
                    TOwedDay<TRecord> day{*rec, K.InUse};
                    day.Day.Modified = false;
                    auto [at, added] = mine.try_emplace(date, day);
                    if (!added) {
                        at->second.Day = day.Day;
                        at->second.To |= K.InUse;
                    }
                }
                const auto owe = [&](TOwedList<TRecord>& FileDays, std::vector<TTakenDay<TRecord>>& Taken) {
                    for (TDateTime date : changed)
                        if (const auto line = FileDays.find(date); line != FileDays.end())
                            fileLines.insert_or_assign(date, line->second);
                    TakeFileDays(FileDays, mine, K.InUse, AsWritten);
                    // Until a folder is written, a later run tells from the store whether the
                    // save recorded them.
                    PutMine<TRecord>(Taken, mine, K.When, [&](TTakenDay<TRecord>& T) {
                        const TDateTime date = DateOf(T.Owed.Day.Date);
                        if (!changed.contains(date))
                            return;
                        T.Step = TTakenStep::Saving;
                        const unsigned typed = K.Typed ? K.Typed(date) : 0u;
                        T.Typed = typed == CrAllFigures ? 0u : typed;
                        // What was owed before stays owed should this save not happen.
                        unsigned owedBefore = 0;
                        if (const auto was = before.find(date); was != before.end())
                            owedBefore |= was->second.To;
                        if (const auto line = fileLines.find(date); line != fileLines.end())
                            owedBefore |= line->second.To;
                        T.OwedBefore = owedBefore & K.InUse;
                    });
                };
                try {
                    took = K.ChangeFile(true, owe);
                } catch (const std::exception& e) {
                    // Not owed, so not saved: the store is left as it is.
                    throw std::runtime_error("Cannot write " + K.Store.FileName + ": " + e.what());
                }
                // A file this run may not rewrite cannot owe the days either: saved now, they
                // would be in the store and owed nowhere once the run ends.
                if (!took)
                    throw std::runtime_error("Cannot write " + K.Store.FileName + ": " +
                                             (K.Refused ? K.Refused() : std::string()));
                K.Mine = std::move(mine);
            });
        } catch (const std::exception& e) {
            saved = false;
            K.Failed(e);
            // Not recorded: not owed either. The file's mark of them goes with this run's next
            // change of it; a run that finds it after this one ended sees the store without them.
            TOwedList<TRecord> mine = before;
            for (const auto& [date, owed] : fileLines)
                if (auto [at, added] = mine.try_emplace(date, owed); !added)
                    at->second.To |= owed.To;
            for (const auto& [date, owed] : K.Mine)
                if (!changed.contains(date))
                    mine.try_emplace(date, owed);
            K.Mine = std::move(mine);
        }
    }
    if (!took) {
        try {
            TOwedList<TRecord> mine = K.Mine;
            if (K.ChangeFile(!mine.empty(),
                             [&](TOwedList<TRecord>& FileDays, std::vector<TTakenDay<TRecord>>& Taken) {
                                 // The store as it stands: another account's run may have saved a
                                 // day since this run read it.
                                 TStore stored;
                                 if (!FileDays.empty())
                                     K.LoadStore(stored);
                                 TakeFileDays(FileDays, mine, K.InUse, stored);
                                 PutMine(Taken, mine, K.When);
                             }))
                // Taken only once the file says so: a day not marked taken there is not sent.
                K.Mine = std::move(mine);
        } catch (const std::exception& e) {
            K.Failed(e);
        }
    }
    for (auto& [date, owed] : K.Mine)
        owed.To &= K.InUse;
    std::erase_if(K.Mine, [](const auto& Entry) { return Entry.second.To == 0; });
    // An owed day the store lost (another program rewrote it) is recorded there again, as it
    // is owed. Only after a save that worked: no day typed and not recorded is saved with it,
    // since those are sent only once their own save has worked.
    if (saved) {
        std::vector<TRecord*> restored;
        for (const auto& [date, owed] : K.Mine) {
            if (K.Store.FindByDate(date))
                continue;
            K.Restore(owed.Day);
            if (TRecord* rec = K.Store.FindByDate(date)) {
                rec->Modified = true;
                restored.push_back(rec);
            }
        }
        if (!restored.empty()) {
            K.Store.Modified = true;
            try {
                K.SaveStore({});
            } catch (const std::exception& e) {
                K.Failed(e);
                // Not this run's changes: they are not to be sent as such later.
                for (TRecord* rec : restored)
                    rec->Modified = false;
            }
        }
    }

    for (const auto& [to, folder] : {std::pair{OwedToFolder, K.Folder}, std::pair{OwedToSecondCopy, K.SecondCopy}}) {
        // The days this folder owes, newest first as the store keeps them.
        TStore out;
        for (const auto& [date, owed] : K.Mine)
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
            AppendMarked(out, folder, written,
                         [&](const std::string& DayFile, const std::map<TDateTime, std::int64_t>& At) {
                             K.ChangeFile(true, [&](TOwedList<TRecord>&, std::vector<TTakenDay<TRecord>>& Taken) {
                                 PutMine<TRecord>(Taken, K.Mine, K.When, [&](TTakenDay<TRecord>& T) {
                                     if (!(T.Owed.To & to))
                                         return;
                                     T.Step = TTakenStep::Writing;
                                     T.Writing = to;
                                     T.WritingFile = DayFile;
                                     const auto at = At.find(DateOf(T.Owed.Day.Date));
                                     T.WritingAt = at == At.end() ? -1 : at->second;
                                 });
                             });
                         });
            for (auto& [date, owed] : K.Mine)
                owed.To &= ~static_cast<unsigned>(to);
            std::erase_if(K.Mine, [](const auto& Entry) { return Entry.second.To == 0; });
            if (to == OwedToFolder)
                Written = written;
        } catch (const std::exception& e) {
            K.Failed(e);
            continue;
        }
        // Recorded at once: a run that ends later owes them there no more.
        try {
            K.ChangeFile(true, [&](TOwedList<TRecord>&, std::vector<TTakenDay<TRecord>>& Taken) {
                PutMine(Taken, K.Mine, K.When);
            });
        } catch (const std::exception& e) {
            K.Failed(e);
        }
    }
    K.Store.Modified = !saved || !K.Mine.empty();
    return saved;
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

// The folders of To, as a message names them.
std::string FoldersText(unsigned To, const char* FolderWord)
{
    std::string where;
    if (To & OwedToFolder)
        where = FolderWord;
    if (To & OwedToSecondCopy)
        where += std::string(where.empty() ? "" : " and ") + "the second copy";
    return where;
}

// A day and its values, for a message: "11/12/2026 (cash-register figures: hour 22, ...)".
std::string DayValuesText(const TCrRecord& Day)
{
    return DayText(Day.Date) + " (cash-register figures: " + ValuesText(Day) + ")";
}

std::string DayValuesText(const TFifRecord& Day)
{
    return DayText(Day.Date) + " (opening hours: " + ValuesText(Day) + ")";
}

// Whether the store holds what a run typed or recorded of the day (the boxes among its figures
// Typed, 0 for all; the hours): the save that owed it recorded it. What another program changed
// since in the figures it did not type tells nothing of that save, nor does the hour stored
// with the boxes typed, which the cash-register product sets again with each sale.
bool HoldsTheSame(const TCrLocalFile& Store, const TCrRecord& Day, unsigned Typed)
{
    const TCrRecord* rec = Store.FindByDate(Day.Date);
    unsigned which = Typed == 0 ? CrAllFigures : Typed;
    if (which & ~CrHourFigure)
        which &= ~CrHourFigure;
    return rec && ValuesText(*rec, which) == ValuesText(Day, which);
}

bool HoldsTheSame(const TFifLocalFile& Store, const TFifRecord& Day, unsigned = 0)
{
    const TFifRecord* rec = Store.FindByDate(Day.Date);
    return rec && ValuesText(*rec) == ValuesText(Day);
}

enum class TTold { Written, NotWritten, Unknown };

// What a folder's day file tells of a day a run that ended was writing there (T), judged with
// the other days that run was writing there in the same go (Together). A cash-register day
// file only grows by lines under its lock: the run noted where each day's line would begin,
// the lines of one go following each other. While the file is still the one being written
// (from where the go's first line would begin, it holds the start of the go's lines, or
// nothing), a day whose line would begin at or after its end did not get there. The day's
// whole line at its place got there. Anything else (the file gone, taken away by the
// cash-register product, or changed) cannot be told.
TTold TellWritten(const TTakenDay<TCrRecord>& T, const std::vector<const TTakenDay<TCrRecord>*>& Together)
{
    std::string bytes;
    if (T.WritingAt < 0 || !ReadFileBytes(MapWindowsPath(T.WritingFile), bytes))
        return TTold::Unknown;
    TCrLocalFile lines;
    // The lines of the go, where each was to begin: one after the other.
    std::map<std::int64_t, std::string> go;
    for (const TTakenDay<TCrRecord>* other : Together)
        go.emplace(other->WritingAt, lines.LineOf(other->Owed.Day) + "\r\n");
    go.emplace(T.WritingAt, lines.LineOf(T.Owed.Day) + "\r\n");
    std::string block;
    for (const auto& [where, text] : go)
        if (static_cast<size_t>(where) == go.begin()->first + block.size())
            block += text;
        else
            // Not one go after all: the day is judged alone.
            return TellWritten(T, {});
    const auto first = static_cast<size_t>(go.begin()->first);
    const auto at = static_cast<size_t>(T.WritingAt);
    const std::string& line = go.at(T.WritingAt);
    // From where the go began, the file holds the start of its lines, or nothing: it is still
    // the file that was being written.
    const bool beingWritten = bytes.size() >= first && bytes.size() - first <= block.size() &&
                              bytes.compare(first, std::string::npos, block, 0, bytes.size() - first) == 0;
    if (beingWritten && bytes.size() <= at)
        return TTold::NotWritten;
    if (bytes.size() >= at + line.size() && bytes.compare(at, line.size(), line) == 0)
        return TTold::Written;
    return TTold::Unknown;
}

// A filter day file holds each day once, merged: the day with its hours there was written;
// otherwise it is written again, which sets the same hours once more and counts nothing twice.
TTold TellWritten(const TTakenDay<TFifRecord>& T, const std::vector<const TTakenDay<TFifRecord>*>&)
{
    try {
        TFifLocalFile day;
        day.LoadFile(T.WritingFile);
        return HoldsTheSame(day, T.Owed.Day) ? TTold::Written : TTold::NotWritten;
    } catch (const std::exception&) {
        return TTold::NotWritten;
    }
}

// What ResolveEndedRuns says of one run.
struct TEndedRunNotes {
    std::string SentAgain, Unsaved, Doubt;
};

void AddTo(std::string& List, const std::string& Item)
{
    List += (List.empty() ? "" : ", ") + Item;
}

// The days of one kind that runs of this machine took and that ended holding them (see
// ResolveEndedRuns); Store gives the store as its file stands.
template <typename TRecord, typename TStore>
bool ResolveEndedKind(std::vector<TTakenDay<TRecord>>& Taken, TOwedList<TRecord>& FileDays,
                      const std::function<const TStore*()>& Store, const char* FolderWord,
                      std::map<std::string, TEndedRunNotes>& Notes)
{
    // The days each run was writing to one day file in one go, judged together.
    const auto together = [&Taken](const TTakenDay<TRecord>& T) {
        std::vector<const TTakenDay<TRecord>*> go;
        for (const TTakenDay<TRecord>& other : Taken)
            if (&other != &T && other.Step == TTakenStep::Writing && other.Taker == T.Taker &&
                other.Writing == T.Writing && other.WritingFile == T.WritingFile && other.WritingAt >= 0)
                go.push_back(&other);
        return go;
    };
    std::vector<TTold> toldOf(Taken.size(), TTold::Unknown);
    for (size_t i = 0; i < Taken.size(); ++i)
        if (Taken[i].Step == TTakenStep::Writing && Taken[i].Taker != OwedRunId() &&
            OwedTakerState(Taken[i].Taker) == TTakerIs::Ended)
            toldOf[i] = TellWritten(Taken[i], together(Taken[i]));
    bool any = false;
    size_t index = 0;
    for (auto it = Taken.begin(); it != Taken.end(); ++index) {
        const TTakenDay<TRecord>& t = *it;
        if (t.Taker == OwedRunId() || OwedTakerState(t.Taker) != TTakerIs::Ended) {
            ++it;
            continue;
        }
        // Whether a save happened is told by its store: one that cannot be read leaves the day
        // as it is, for a later run to judge.
        const TStore* store = t.Step == TTakenStep::Saving ? Store() : nullptr;
        if (t.Step == TTakenStep::Saving && !store) {
            ++it;
            continue;
        }
        any = true;
        TEndedRunNotes& notes = Notes[SplitString(t.Taker, ' ')[0]];
        unsigned to = t.Owed.To;
        TOwedDay<TRecord> day = t.Owed;
        if (t.Step == TTakenStep::Saving && !HoldsTheSame(*store, t.Owed.Day, t.Typed)) {
            // Ended before its save recorded the day: not saved, as any edit not saved. The
            // folders that owed the day before that save still get it, as the store holds it.
            AddTo(notes.Unsaved, DayValuesText(t.Owed.Day));
            to = 0;
            if (const auto* rec = store->FindByDate(t.Owed.Day.Date); rec && t.OwedBefore != 0) {
                to = t.OwedBefore;
                day.Day = *rec;
                day.Day.Modified = false;
            }
        } else if (t.Step == TTakenStep::Saving) {
            // Saved: it goes as the store holds it now, with what another program changed since.
            day.Day = *store->FindByDate(t.Owed.Day.Date);
            day.Day.Modified = false;
        } else if (t.Step == TTakenStep::Writing) {
            const TTold told = toldOf[index];
            if (told != TTold::NotWritten)
                to &= ~t.Writing;
            if (told == TTold::Unknown)
                AddTo(notes.Doubt, DayValuesText(t.Owed.Day) + " in " + FoldersText(t.Writing, FolderWord) + " (" +
                                       t.WritingFile + ")");
        }
        if (to != 0) {
            day.To = to;
            auto [at, added] = FileDays.try_emplace(DateOf(day.Day.Date), day);
            if (!added)
                at->second.To |= to;
            AddTo(notes.SentAgain, DayText(day.Day.Date) + " (" + FoldersText(to, FolderWord) + ")");
        }
        it = Taken.erase(it);
    }
    return any;
}

// Reads a store again (Reload) with what was typed and not handed over yet (its changed days)
// put back over it (PutBack), still marked as changed: the typed days keep what the user
// typed, the other days what the other program wrote. Nothing is handed over now: the typed
// days go out when the user leaves the day or the program, as they would have without the
// reload. Handing them over before reading would write the store over the other program's
// changes. The save that records them names what of the other program's they replace.
template <typename TStore, typename TRecord, typename TPutBack>
void ReloadKeepingTyped(TStore& Store, const std::function<void()>& Reload, TPutBack&& PutBack)
{
    std::vector<TRecord> typed;
    for (const auto& rec : Store.Items)
        if (rec->Modified)
            typed.push_back(*rec);
    Reload();
    for (const TRecord& t : typed) {
        PutBack(t);
        if (TRecord* rec = Store.FindByDate(t.Date))
            rec->Modified = true;
        Store.Modified = true;
    }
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
        TForwardKind<TFifLocalFile, TFifRecord> kind(*FFifLocal, FOwed.Filters);
        kind.InUse = OwedToFolder | (Ziv2ndCopy ? OwedToSecondCopy : 0u);
        kind.Folder = GetFiltersFolder();
        kind.SecondCopy = Ziv2ndCopyDir;
        kind.Failed = failed;
        kind.SaveStore = [this, &Run](const std::function<void(const TFifLocalFile&)>& BeforeWrite) {
            // The file as read under the lock, for the other program's hours the save replaces.
            std::unique_ptr<TFifLocalFile> asRead;
            try {
                FFifLocal->SaveChanges(BeforeWrite, [&](const TFifLocalFile& File) {
                    asRead = std::make_unique<TFifLocalFile>();
                    for (const auto& [date, from] : FFifMovedFrom)
                        if (const TFifRecord* rec = File.FindByDate(date))
                            asRead->Items.Add(std::make_unique<TFifRecord>(*rec));
                });
            } catch (...) {
                // The user recorded them: hours they stay until saved.
                if (Run.ByUser)
                    for (const auto& rec : FFifLocal->Items)
                        if (rec->Modified)
                            FFifRecorded.insert(DateOf(rec->Date));
                throw;
            }
            if (asRead)
                NameReplacedHours(*asRead, *FFifLocal);
            FFifRecorded.clear();
            FFifMovedFrom.clear();
        };
        kind.Refused = [this] { return FOwedRefused; };
        kind.ChangeFile = [this](bool Own, const TForwardKind<TFifLocalFile, TFifRecord>::TChange& Change) {
            return TakeFromOwedFile(Own, [&](TOwedDays& Days) { Change(Days.Filters, Days.TakenFilters); });
        };
        kind.LoadStore = [this](TFifLocalFile& Stored) { Stored.LoadFile(FFifLocal->FileName); };
        kind.Restore = [this](const TFifRecord& Day) { FFifLocal->SetHours(Day.Date, Day.FromTime, Day.ToTime); };
        kind.When = OwedTakenAt();
        SaveThenSend(kind, written);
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
        TForwardKind<TCrLocalFile, TCrRecord> kind(*FCrLocal, FOwed.CashRegister);
        kind.InUse = inUse;
        kind.Folder = GetCashRegisterFolder();
        kind.SecondCopy = Ziv2ndCopyDir;
        kind.Failed = failed;
        kind.SaveStore = [this](const std::function<void(const TCrLocalFile&)>& BeforeWrite) {
            // The file as read under the lock, for the other program's figures the save replaces.
            std::unique_ptr<TCrLocalFile> asRead;
            FCrLocal->SaveChanges([this](TDateTime Date) { return TypedFigures(Date); }, BeforeWrite,
                                  [&](const TCrLocalFile& File) {
                                      asRead = std::make_unique<TCrLocalFile>();
                                      for (const auto& [date, from] : FCrTypedFrom)
                                          if (const TCrRecord* rec = File.FindByDate(date))
                                              asRead->Items.Add(std::make_unique<TCrRecord>(*rec));
                                  });
            if (asRead)
                NameReplacedFigures(*asRead, *FCrLocal);
            // Recorded: what the user types next is a change of its own.
            FCrTyped.clear();
            FCrTypedFrom.clear();
        };
        kind.Typed = [this](TDateTime Date) { return TypedFigures(Date); };
        kind.Refused = [this] { return FOwedRefused; };
        kind.ChangeFile = [this](bool Own, const TForwardKind<TCrLocalFile, TCrRecord>::TChange& Change) {
            return TakeFromOwedFile(Own, [&](TOwedDays& Days) { Change(Days.CashRegister, Days.TakenCashRegister); });
        };
        kind.LoadStore = [this](TCrLocalFile& Stored) { Stored.LoadFromFile(FCrLocal->FileName); };
        kind.Restore = [this](const TCrRecord& Day) {
            FCrLocal->AddValues(Day.Date, Day.Hour, Day.Tickets, Day.Amount, Day.Articles, false);
        };
        kind.When = OwedTakenAt();
        SaveThenSend(kind, written);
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
    MarkOwedCashRegisterDays();
}

void TZEPHMainScreen::ReloadFifLocal()
{
    try {
        FFifLocal->LoadFile(JoinPath(ProgramFolder(), SFifStoreName));
    } catch (const std::exception& e) {
        AppException(e);
    }
    MarkOwedFilterDays();
}

void TZEPHMainScreen::NameReplacedFigures(const TCrLocalFile& AsRead, const TCrLocalFile& AsWritten)
{
    // Of each day typed, the figures typed where the file held, just before the save, a value
    // other than the one the user typed over (another program's) and other than the one saved.
    std::vector<std::string> lines;
    for (const auto& [date, from] : FCrTypedFrom) {
        const TCrRecord* theirs = AsRead.FindByDate(date);
        const TCrRecord* saved = AsWritten.FindByDate(date);
        if (!theirs || !saved)
            continue;
        const unsigned typed = TypedFigures(date);
        unsigned which = 0;
        for (unsigned figure : {CrHourFigure, CrTicketsFigure, CrAmountFigure, CrArticlesFigure}) {
            const std::string wrote = ValuesText(*theirs, figure);
            if ((typed & figure) && wrote != ValuesText(*saved, figure) &&
                (!(from.Known & figure) || wrote != ValuesText(from.From, figure)))
                which |= figure;
        }
        if (which != 0)
            lines.push_back(JoinPath(ProgramFolder(), SCrStoreName) + " " + DayText(date) +
                            ": the figures another program wrote (" + ValuesText(*theirs, which) +
                            ") are replaced by those typed (" + ValuesText(*saved, which) + ")");
    }
    if (!lines.empty())
        WriteAppLogLines(lines);
}

void TZEPHMainScreen::NameReplacedHours(const TFifLocalFile& AsRead, const TFifLocalFile& AsWritten)
{
    // Of each day whose hours were moved, the file's hours just before the save where they
    // differ from those the user moved from (another program's) and from those saved.
    std::vector<std::string> lines;
    for (const auto& [date, from] : FFifMovedFrom) {
        const TFifRecord* theirs = AsRead.FindByDate(date);
        const TFifRecord* saved = AsWritten.FindByDate(date);
        if (!theirs || !saved)
            continue;
        const std::string wrote = ValuesText(*theirs);
        if (wrote != ValuesText(*saved) && (!from || wrote != ValuesText(*from)))
            lines.push_back(JoinPath(ProgramFolder(), SFifStoreName) + " " + DayText(date) +
                            ": the hours another program wrote (" + wrote + ") are replaced by those typed (" +
                            ValuesText(*saved) + ")");
    }
    if (!lines.empty())
        WriteAppLogLines(lines);
}

void TZEPHMainScreen::LocalCashRegisterChanged()
{
    ReloadKeepingTyped<TCrLocalFile, TCrRecord>(
        *FCrLocal, [this] { ReloadCrLocal(); },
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
        });
    RefreshKeepingTyping();
}

void TZEPHMainScreen::LocalFiltersChanged()
{
    ReloadKeepingTyped<TFifLocalFile, TFifRecord>(
        *FFifLocal, [this] { ReloadFifLocal(); },
        [this](const TFifRecord& t) { FFifLocal->SetHours(t.Date, t.FromTime, t.ToTime); });
    RefreshKeepingTyping();
}

void TZEPHMainScreen::RefreshKeepingTyping()
{
    KeepingTyping([this] { RefreshView(); });
}

void TZEPHMainScreen::KeepingTyping(const std::function<void()>& Refresh)
{
    // The box with the keyboard focus is the user's: it keeps its text, its selection and its
    // cursor while its day is shown, typed in or not. Written again, what the user types next
    // would be added to the figure as the view writes it ("345,50" and then "400") instead of
    // replacing what the user had selected.
    auto* focused = qobject_cast<QLineEdit*>(focusWidget());
    const bool typing = focused == EdSales || focused == EdTickets || focused == EdArticles;
    FTypingBox = typing ? focused : nullptr;
    FTypingDay = NavigatorDate();
    try {
        Refresh();
    } catch (...) {
        FTypingBox = nullptr;
        throw;
    }
    FTypingBox = nullptr;
    // Left as it stood without a key typed: once the user leaves it so, it shows the figure
    // the store holds now.
    if (typing && !focused->isModified() && NavigatorDate() == FTypingDay) {
        FStaleBox = focused;
        FStaleDay = FTypingDay;
    }
}

void TZEPHMainScreen::LeftStaleBox()
{
    QLineEdit* box = FStaleBox;
    FStaleBox = nullptr;
    // Typed in meanwhile, it holds the user's figure; another day shown was written whole.
    if (!box || box->isModified() || NavigatorDate() != FStaleDay || !CrLocalFile())
        return;
    const TCrRecord* rec = CrLocalFile()->FindByDate(FStaleDay);
    QString text;
    if (rec && box == EdTickets)
        text = QString::number(rec->Tickets);
    else if (rec && box == EdArticles)
        text = QString::number(rec->Articles);
    else if (rec && box == EdSales)
        text = AnsiToQString(FormatFloatF(rec->Amount, 2, UserFormatSettings()));
    TFlagScope updating(Updating);
    box->setPalette(QApplication::palette(box));
    box->setText(text);
    // What it shows now is what the user types over.
    if (FCrShownDay == FStaleDay) {
        const unsigned figure = box == EdTickets ? CrTicketsFigure : box == EdSales ? CrAmountFigure : CrArticlesFigure;
        FCrShown.Known &= ~figure;
        if (rec) {
            FCrShown.Known |= figure;
            if (figure == CrTicketsFigure)
                FCrShown.From.Tickets = rec->Tickets;
            else if (figure == CrAmountFigure)
                FCrShown.From.Amount = rec->Amount;
            else
                FCrShown.From.Articles = rec->Articles;
        }
    }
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

TZEPHMainScreen::TEndedRuns TZEPHMainScreen::ResolveEndedRuns(TOwedDays& Days)
{
    // Each store read once, and only when a day owed before its save asks for it; none when it
    // cannot be read (why is said once).
    std::unique_ptr<TCrLocalFile> crStore;
    std::unique_ptr<TFifLocalFile> fifStore;
    bool crRead = false, fifRead = false;
    std::string unread;
    const auto load = [&unread](auto& Store, bool& Read, const auto& Load) {
        if (Read)
            return;
        Read = true;
        try {
            Load();
        } catch (const std::exception& e) {
            Store.reset();
            unread += std::string(unread.empty() ? "" : " ") + e.what();
        }
    };
    const std::function<const TCrLocalFile*()> cr = [&]() -> const TCrLocalFile* {
        load(crStore, crRead, [&] {
            crStore = std::make_unique<TCrLocalFile>();
            crStore->LoadFromFile(JoinPath(ProgramFolder(), SCrStoreName));
        });
        return crStore.get();
    };
    const std::function<const TFifLocalFile*()> fif = [&]() -> const TFifLocalFile* {
        load(fifStore, fifRead, [&] {
            fifStore = std::make_unique<TFifLocalFile>();
            fifStore->LoadFile(JoinPath(ProgramFolder(), SFifStoreName));
        });
        return fifStore.get();
    };
    std::map<std::string, TEndedRunNotes> notes;
    TEndedRuns ended;
    ended.Changed = ResolveEndedKind(Days.TakenFilters, Days.Filters, fif, "Filters", notes);
    ended.Changed = ResolveEndedKind(Days.TakenCashRegister, Days.CashRegister, cr, "Caisse", notes) || ended.Changed;
    const std::string file = JoinPath(ProgramFolder(), ZephOwedFileName);
    for (const auto& [pid, n] : notes) {
        const std::string run = "A run of ZEPH (process " + pid + ")";
        if (!n.SentAgain.empty())
            ended.Log.push_back(run + " ended before it recorded as sent these days taken from " + file +
                                "; they go once to the folders that had not got them: " + n.SentAgain + ".");
        if (!n.Unsaved.empty())
            ended.Log.push_back(run + " ended before its save recorded these days, so they were not saved and are "
                                      "not sent: " + n.Unsaved + ".");
        if (!n.Doubt.empty())
            ended.Notice += std::string(ended.Notice.empty() ? "" : "\n") + run +
                            " ended while it wrote these days, and whether they reached these folders cannot be "
                            "told: " + n.Doubt +
                            ". The other folders that still owed them get them once. Check the day file named: "
                            "a day it lacks is to be added there by hand, since a day entered again in ZEPH goes "
                            "to every folder once more.";
    }
    if (!ended.Notice.empty())
        ended.Log.push_back(ended.Notice);
    if (!unread.empty() && unread != FEndedStoreUnreadSaid)
        ended.Log.push_back(unread + " The days a run of ZEPH that ended was saving there stay in " + file +
                            " as they are until it can be read, since whether that save happened cannot be told.");
    FEndedStoreUnreadSaid = unread;
    return ended;
}

std::string TZEPHMainScreen::OtherMachinesDays(const TOwedDays& Days) const
{
    // By run: the machine, when it took them, the days.
    std::map<std::pair<std::string, std::string>, std::string> byRun;
    auto note = [&byRun](const auto& T, const std::string& Day, const char* FolderWord) {
        if (OwedTakerState(T.Taker) != TTakerIs::OtherMachine)
            return;
        AddTo(byRun[{T.Taker, T.When}], Day + " for " + FoldersText(T.Owed.To, FolderWord));
    };
    for (const auto& t : Days.TakenFilters)
        note(t, DayValuesText(t.Owed.Day), "Filters");
    for (const auto& t : Days.TakenCashRegister)
        note(t, DayValuesText(t.Owed.Day), "Caisse");
    std::string said;
    for (const auto& [run, days] : byRun)
        said += std::string(said.empty() ? "" : "\n") + "ZEPH on the computer \"" + OwedTakerMachine(run.first) +
                "\" took these days from " + JoinPath(ProgramFolder(), ZephOwedFileName) + " to send them" +
                (run.second.empty() ? std::string() : " on " + run.second) +
                ", and has not recorded them as sent: " + days +
                ". They are left to it. If ZEPH no longer runs there, an administrator releases them as the README "
                "says (\"Days still owed to the outgoing folders\").";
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
    const TEndedRuns ended = ResolveEndedRuns(days);
    Change(days);
    const std::string now = FormatOwedDays(days);
    if (now != text && !(missing && now.empty()) && !WriteFileAtomic(path, now))
        throw std::runtime_error("Cannot write " + shown + ": " + WriteErrorText(errno));
    FOwedInFile = {!days.Filters.empty(), !days.CashRegister.empty()};
    if (!ended.Log.empty())
        WriteAppLogLines(ended.Log);
    if (!ended.Notice.empty())
        ShowNotice(ended.Notice);
}

bool TZEPHMainScreen::TakeFromOwedFile(bool Own, const std::function<void(TOwedDays&)>& Take)
{
    // A file this run may not rewrite is not this run's to take from: its days stay for an
    // account that can, and this run's own wait in memory.
    if (!FOwedRefused.empty())
        return false;
    // No file and nothing of this run's to send: nothing to take, nor to lock.
    struct stat st {};
    if (!Own && !FOwedTaken && ::stat(OwedFileName().c_str(), &st) != 0 && errno == ENOENT)
        return false;
    ChangeOwedFile(Take);
    FOwedTaken = true;
    return true;
}

std::string TZEPHMainScreen::OwedTakenAt()
{
    if (FOwedTakenAt.empty())
        FOwedTakenAt = FormatDateTime("dd/mm/yyyy hh:nn:ss", Now(), FixedFormatSettings());
    return FOwedTakenAt;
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
    // Named at each start: nothing here can tell whether they will ever go.
    const std::string elsewhere = OtherMachinesDays(days);
    if (!elsewhere.empty())
        WriteAppLog(elsewhere);
    const bool owed = !days.Filters.empty() || !days.CashRegister.empty();
    TEndedRuns ended;
    if (locked)
        ended = ResolveEndedRuns(days);
    std::string notice = elsewhere;
    if (owed || ended.Changed) {
        // A day sent must leave the file, or every later start sends it again and a
        // cash-register day file counts it once more each time. So only a run that can replace
        // the file sends its days: replacing it now fails wherever the taking before a sending
        // would (another account's lock file, a folder with the sticky bit, a link to a file
        // this account may not replace). The days of a run that ended holding them are owed
        // again where no folder has them.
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
            if (!notice.empty())
                ShowNotice(notice);
            return;
        }
    }
    if (!ended.Log.empty())
        WriteAppLogLines(ended.Log);
    if (!ended.Notice.empty())
        notice = ended.Notice + (notice.empty() ? "" : "\n" + notice);
    if (!notice.empty())
        ShowNotice(notice);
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
    FOwedTakenAt.clear();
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
