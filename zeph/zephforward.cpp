// The main window's forwarding of edited hours and cash-register figures: saved in the local
// stores, then sent to each outgoing folder ("Filters" or "Caisse", and the second copy) that
// still owes them; what could not be sent is kept beside the stores ("ZEPHOWED.TXT") and sent
// by a later forward, of this run or the next, only where it is still owed.
#include "zephmain.h"

#include "Comserv.h"
#include "clock.h"
#include "convert.h"
#include "textfile.h"
#include "winpath.h"
#include "zephmodes.h"

#include <QAction>

#include <cerrno>
#include <functional>
#include <type_traits>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* SOwedFileKept =
    " The file is left as it is; days owed in this run are sent by a later forward of this run.";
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
// sent a day twice. Written receives the day file written in the store's own folder.
template <typename TStore, typename TRecord, typename TFailed>
void SaveThenSend(TStore& Store, TOwedList<TRecord>& Owed, unsigned InUse, const std::string& Folder,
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
}

// Reads a store again (Reload) with what was typed and not handed over yet (its changed
// days) put back over it (PutBack): the typed days keep what the user typed, the other days
// what the other program wrote. Handing the typed days over before reading would write the
// store over the other program's changes. True when something was typed.
template <typename TStore, typename TPutBack>
bool ReloadKeepingTyped(TStore& Store, const std::function<void()>& Reload, TPutBack&& PutBack)
{
    std::vector<std::remove_reference_t<decltype(*Store.Items.front())>> typed;
    for (const auto& rec : Store.Items)
        if (rec->Modified)
            typed.push_back(*rec);
    Reload();
    for (const auto& t : typed)
        PutBack(t);
    return !typed.empty();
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
        SaveThenSend(*FFifLocal, FOwed.Filters, OwedToFolder | (Ziv2ndCopy ? OwedToSecondCopy : 0u),
                     GetFiltersFolder(), Ziv2ndCopyDir, failed, written);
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
        SaveThenSend(*FCrLocal, FOwed.CashRegister, inUse, GetCashRegisterFolder(), Ziv2ndCopyDir, failed, written);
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
        FCrLocal->LoadFromFile(JoinPath(ProgramFolder(), "ZEPHCR.TXT"));
    } catch (const std::exception& e) {
        AppException(e);
    }
    MarkOwedCashRegisterDays();
}

void TZEPHMainScreen::ReloadFifLocal()
{
    try {
        FFifLocal->LoadFile(JoinPath(ProgramFolder(), "ZEPH.FIF"));
    } catch (const std::exception& e) {
        AppException(e);
    }
    MarkOwedFilterDays();
}

void TZEPHMainScreen::LocalCashRegisterChanged()
{
    if (ReloadKeepingTyped(*FCrLocal, [this] { ReloadCrLocal(); },
                           [this](const TCrRecord& t) {
                               FCrLocal->AddValues(t.Date, t.Hour, t.Tickets, t.Amount, t.Articles, false);
                           }))
        HandOverTyped(false, true);
    RefreshView();
}

void TZEPHMainScreen::LocalFiltersChanged()
{
    if (ReloadKeepingTyped(*FFifLocal, [this] { ReloadFifLocal(); },
                           [this](const TFifRecord& t) { FFifLocal->SetHours(t.Date, t.FromTime, t.ToTime); }))
        HandOverTyped(true, false);
    RefreshView();
}

void TZEPHMainScreen::HandOverTyped(bool Filters, bool CashRegister)
{
    TForwardRun run;
    ForwardEdits(run, Filters, CashRegister);
    EndForward(run);
}

// ---- The file of the days still owed ----

std::string TZEPHMainScreen::OwedFileName() const
{
    return MapWindowsPath(JoinPath(ProgramFolder(), ZephOwedFileName));
}

void TZEPHMainScreen::RestoreOwedDays()
{
    const std::string shown = JoinPath(ProgramFolder(), ZephOwedFileName);
    std::string text;
    if (!ReadFileBytes(OwedFileName(), text)) {
        if (errno == ENOENT)
            return;
        // Another account's file, say: its days are not this run's to drop by writing over it.
        FOwedUnreadable = FileErrorText("Cannot read", shown, errno) + SOwedFileKept;
        WriteAppLog(FOwedUnreadable);
        SetStatusText(FOwedUnreadable);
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
    if (text == FOwedWritten)
        return;
    if (!FOwedUnreadable.empty()) {
        FOwedWritten = text;
        if (!text.empty())
            throw std::runtime_error(FOwedUnreadable);
        return;
    }
    if (!WriteFileAtomic(OwedFileName(), text))
        throw std::runtime_error("Cannot write " + JoinPath(ProgramFolder(), ZephOwedFileName) + ": " +
                                 WriteErrorText(errno));
    FOwedWritten = text;
}
