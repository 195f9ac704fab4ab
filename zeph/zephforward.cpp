// The main window's forwarding of edited hours and cash-register figures: saved in the local
// stores, then sent to each outgoing folder ("Filters" or "Caisse", and the second copy) that
// still owes them; what could not be sent is kept beside the stores ("ZEPHOWED.TXT") and sent
// by a later forward, of this run or the next, only where it is still owed.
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

namespace {

constexpr const char* SOwedFileKept =
    " The file is left as it is; days owed in this run are sent by a later forward of this run.";
constexpr const char* SCrStoreName = "ZEPHCR.TXT";
constexpr const char* SFifStoreName = "ZEPH.FIF";

std::string DayText(TDateTime Date)
{
    return FormatDateTime("dd/mm/yyyy", Date, FixedFormatSettings());
}

// A day's values as the log names them, in fixed formats; equal texts are equal values.
std::string ValuesText(const TCrRecord& Day)
{
    return "hour " + std::to_string(Day.Hour) + ", " + std::to_string(Day.Tickets) + " tickets, " +
           FormatFixed(Day.Amount, 2) + ", " + std::to_string(Day.Articles) + " articles";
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

// Saves the store, whatever becomes of the outgoing day files, then sends each owed day to
// each folder in use (InUse) that still owes it. Days changed since the last forward are
// owed to every folder in use; a folder no longer in use is owed nothing. A folder that
// cannot be written keeps its days owed without holding back the others, so no folder is
// sent a day twice. Written receives the day file written in the store's own folder. True
// when the store was saved.
template <typename TStore, typename TRecord, typename TFailed>
bool SaveThenSend(TStore& Store, TOwedList<TRecord>& Owed, unsigned InUse, const std::string& Folder,
                  const std::string& SecondCopy, TFailed&& Failed, std::string& Written)
{
    for (const auto& rec : Store.Items) {
        if (!rec->Modified)
            continue;
        rec->Modified = false;
        TOwedDay<TRecord> owed{*rec, InUse};
        Owed.insert_or_assign(DateOf(rec->Date), owed);
    }
    for (auto& [date, owed] : Owed)
        owed.To &= InUse;
    std::erase_if(Owed, [](const auto& Entry) { return Entry.second.To == 0; });

    bool saved = false;
    try {
        Store.Save();
        saved = true;
    } catch (const std::exception& e) {
        Failed(e);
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

// Reads a store again (Reload, which notes in AsRead the days as read) with what was typed
// and not handed over yet (its changed days) put back over it (PutBack), still marked as
// changed: the typed days keep what the user typed, the other days what the other program
// wrote. Nothing is handed over now: the typed days go out when the user leaves the day or the
// program, as they would have without the reload. Handing them over before reading would write
// the store over the other program's changes. Returns, for the log, the days where what was
// typed replaces what the other program wrote (What: "figures" or "hours"; Store: the file).
template <typename TStore, typename TRecord, typename TPutBack>
std::vector<std::string> ReloadKeepingTyped(TStore& Store, const std::map<TDateTime, TRecord>& AsRead,
                                            const std::function<void()>& Reload, TPutBack&& PutBack,
                                            const std::string& StoreName, const char* What)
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
            const std::string written = ValuesText(*theirs);
            const bool changed = was == before.end() || ValuesText(was->second) != written;
            if (changed && written != ValuesText(t))
                replaced.push_back(StoreName + " " + DayText(t.Date) + ": the " + What + " another program wrote (" +
                                   written + ") are replaced by those typed (" + ValuesText(t) + ")");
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
                const TFifRecord* shown = FFifLocal->FindByDate(NavigatorDate());
                const bool shownChanged = shown && shown->Modified;
                FFifLocal->ApplyDefaultHours(HStart, HStop);
                if (shownChanged)
                    UpdateView();
            }
        } catch (const std::exception& e) {
            failed(e);
        }
        std::string written;
        if (SaveThenSend(*FFifLocal, FOwed.Filters, OwedToFolder | (Ziv2ndCopy ? OwedToSecondCopy : 0u),
                         GetFiltersFolder(), Ziv2ndCopyDir, failed, written))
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
        if (SaveThenSend(*FCrLocal, FOwed.CashRegister, inUse, GetCashRegisterFolder(), Ziv2ndCopyDir, failed,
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
    if (Run.Failures.empty())
        return;
    std::string text;
    for (const std::string& f : Run.Failures)
        text += (text.empty() ? "" : "\n") + f;
    if (Run.ByUser)
        throw std::runtime_error(text);
    SetStatusText(Run.Failures.front());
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
        [this](const TCrRecord& t) { FCrLocal->AddValues(t.Date, t.Hour, t.Tickets, t.Amount, t.Articles, false); },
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
        JoinPath(ProgramFolder(), SFifStoreName), "hours");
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

void TZEPHMainScreen::RestoreOwedDays()
{
    const std::string shown = JoinPath(ProgramFolder(), ZephOwedFileName);
    const std::string path = OwedFileName();
    // Held from the reading to the check below, so that the file checked is the file read.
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
    FOwedWritten = text;
    TOwedRules rules;
    rules.Today = Date();
    rules.MaxAmount = LimitSales;
    rules.MaxTickets = LimitTickets;
    rules.MaxArticles = LimitArticles;
    std::vector<TPassedOverLine> passed;
    FOwed = ParseOwedDays(text, rules, passed);
    // Said, since the next save of the file leaves them out.
    std::vector<std::string> lines;
    lines.reserve(passed.size());
    for (const TPassedOverLine& p : passed)
        lines.push_back(shown + " line " + std::to_string(p.Line) + " passed over (" + p.Why +
                        "): " + LoggedLine(p.Text));
    if (!lines.empty())
        WriteAppLogLines(lines);
    if (!FOwed.Filters.empty() || !FOwed.CashRegister.empty()) {
        // A day sent must leave the file, or every later start sends it again and a
        // cash-register day file counts it once more each time. So only a run that can replace
        // the file sends its days: replacing it now with what it holds fails wherever the save
        // after the sending would (another account's lock file, a folder with the sticky bit,
        // a link to a file this account may not replace).
        std::string why;
        if (!locked)
            why = lockError.empty() ? WriteErrorText(lockErr) : lockError;
        else if (!WriteFileAtomic(path, text))
            why = WriteErrorText(errno);
        if (!why.empty()) {
            FOwed = {};
            FOwedRefused = "Cannot rewrite " + shown + ": " + why;
            const std::string said = "The days owed in " + shown +
                                     " are not sent, since this run cannot record them as sent: " + why +
                                     " They stay owed for an account that can rewrite the file.";
            WriteAppLog(said);
            SetStatusText(said);
            return;
        }
    }
    MarkOwedFilterDays();
    MarkOwedCashRegisterDays();
}

void TZEPHMainScreen::MarkOwedFilterDays()
{
    if (!FFifLocal || FOwed.Filters.empty())
        return;
    for (auto& [date, owed] : FOwed.Filters) {
        // The store's hours when it has the day (another program may have changed them since):
        // those are what the day files still owed get.
        TFifRecord* rec = FFifLocal->FindByDate(date);
        if (!rec) {
            FFifLocal->SetHours(date, owed.Day.FromTime, owed.Day.ToTime);
            rec = FFifLocal->FindByDate(date);
            if (!rec)
                continue;
            // Owed, not changed: it gets no default hours and goes only where it is owed.
            rec->Modified = false;
        }
        owed.Day = *rec;
    }
    // Saved and sent by the next forward; the button offers it.
    FFifLocal->Modified = true;
    if (AcFltSave)
        AcFltSave->setVisible(true);
}

void TZEPHMainScreen::MarkOwedCashRegisterDays()
{
    if (!FCrLocal || FOwed.CashRegister.empty())
        return;
    for (auto& [date, owed] : FOwed.CashRegister) {
        TCrRecord* rec = FCrLocal->FindByDate(date);
        if (!rec) {
            const TCrRecord& d = owed.Day;
            FCrLocal->AddValues(d.Date, d.Hour, d.Tickets, d.Amount, d.Articles, false);
            rec = FCrLocal->FindByDate(date);
            if (!rec)
                continue;
            rec->Modified = false;
        }
        owed.Day = *rec;
    }
    FCrLocal->Modified = true;
}

void TZEPHMainScreen::KeepOwedDays()
{
    const std::string text = FormatOwedDays(FOwed);
    if (!FOwedRefused.empty()) {
        // The days wait in memory: said once for each change of them.
        const bool say = !text.empty() && text != FOwedSaid;
        FOwedSaid = text;
        if (say)
            throw std::runtime_error(FOwedRefused + SOwedFileKept);
        return;
    }
    if (text == FOwedWritten)
        return;
    if (!WriteFileAtomic(OwedFileName(), text))
        throw std::runtime_error("Cannot write " + JoinPath(ProgramFolder(), ZephOwedFileName) + ": " +
                                 WriteErrorText(errno));
    FOwedWritten = text;
}

void TZEPHMainScreen::SayOwedDaysLostAtClose()
{
    if (FOwed.Filters.empty() && FOwed.CashRegister.empty())
        return;
    // Kept in the file: the next start sends them.
    if (FOwedRefused.empty() && FormatOwedDays(FOwed) == FOwedWritten)
        return;
    std::string days;
    auto add = [&days](TDateTime Date, const char* What) {
        days += (days.empty() ? "" : ", ") + DayText(Date) + " (" + What + ")";
    };
    for (const auto& [date, owed] : FOwed.Filters)
        add(date, "opening hours");
    for (const auto& [date, owed] : FOwed.CashRegister)
        add(date, "cash-register figures");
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
