// Day navigation of the main window: the navigator on the previous and next buttons and the
// date panel, the loading that follows each step, the panel's labels and the calendar.
#include "zephmain.h"

#include "clock.h"
#include "formatsettings.h"
#include "navf.h"
#include "zivwserv.h"

#include <QApplication>
#include <QLabel>
#include <QToolButton>

#include <cmath>

namespace {

class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

} // namespace

void TZEPHMainScreen::HookFilePanel()
{
    BuildDayView();
    if (!FPanelHook)
        FPanelHook = connect(PnFile, &TDatePanel::textChanged, this, [this] { DatePanelWindowProc(); });
}

void TZEPHMainScreen::UnhookFilePanel()
{
    if (FPanelHook)
        disconnect(FPanelHook);
    FPanelHook = {};
}

void TZEPHMainScreen::DatePanelWindowProc()
{
    const std::string text = PnFile->Text();
    LabNavDate->setText(AnsiToQString(text));
    TDateTime d = 0;
    // The navigator wrote the text from its date; read back, a short date format with month
    // names (the C locale's) would not give it again.
    if (FNavigator && FNavigator->GetDate() > 0 && text == FNavigator->GetDateText())
        d = FNavigator->GetDate();
    if (!text.empty() && (d > 0 || TryStrToDate(text, d, UserFormatSettings())))
        LabNavDay->setText(AnsiToQString(FormatDateTime("dddd", d, UserFormatSettings())));
    else
        LabNavDay->clear();
}

void TZEPHMainScreen::CreateNavigator()
{
    BuildDayView();
    FNavigator = std::make_unique<TNavDayFiles>(TbnNavPrev, TbnNavNext, PnFile);
    FNavigator->OnAfterNext = [this](TNavPrevNext&, const std::string&) { AfterNextDay(); };
    FNavigator->OnAfterPrevious = [this](TNavPrevNext&, const std::string&) { AfterPreviousDay(); };
    // A step is the user's click: a failed one is logged and shown.
    FNavigator->OnClickError = [this](const std::exception& e) { UserActionFailed(e.what()); };
    PnFile->setEnabled(false);
    if (TZivFile* zf = ZivFile())
        zf->OnProgress = [this](TInTextFile&, int Percent) { DayFilesProgress(Percent); };
    SetupNavigation();
}

void TZEPHMainScreen::FreeNavigator()
{
    if (!FNavigator)
        return;
    FNavigator->OnAfterNext = nullptr;
    FNavigator->OnAfterPrevious = nullptr;
    FNavigator->OnClickError = nullptr;
    if (TZivFile* zf = ZivFile())
        zf->OnProgress = nullptr;
    FNavigator.reset();
}

void TZEPHMainScreen::SetupNavigation()
{
    if (!FNavigator)
        return;
    FNavigator->SetFolder(FolderZiv);
    FNavigator->SetFourDigitYear(FileY4);
    FNavigator->SetZivFile(ZivFile());
    FNavigator->SetExtension("ZIV");
}

TDateTime TZEPHMainScreen::NavigatorDate() const
{
    return FNavigator ? FNavigator->GetDate() : Date();
}

std::string TZEPHMainScreen::CurrentDayFileName() const
{
    if (FNavigator && FNavigator->GetDate() > 0)
        return FNavigator->MakeFileName(FNavigator->GetDate());
    // A file shown alone.
    if (const TZivFile* zf = ZivFile(); zf && zf->Count() > 0)
        return zf->FileName;
    return {};
}

namespace {

// After a step the day may lie beyond the loaded days: load the next page in the step's
// direction (or the days around it when nothing is loaded) and find the series to show.
TDateSeries* LoadStepDay(TZivFile& Zf, TDateTime Date, bool Forward)
{
    TWaitCursor wait;
    const TDateSeries* edge = Forward ? Zf.LatestSeries() : Zf.EarliestSeries();
    if (!edge) {
        Zf.Navigate(0, Date);
        return Zf.FindSeries(std::floor(Date));
    }
    const TDateTime oldEdge = edge->Date;
    Zf.Navigate(Forward ? 1 : -1, 0);
    // The day the navigator found, when the page brought it; else the day next to the old edge.
    if (TDateSeries* s = Zf.FindSeries(std::floor(Date)))
        return s;
    const TDateTime next = Zf.AdjacentDate(!Forward, oldEdge);
    return next > 0 ? Zf.FindSeries(next) : nullptr;
}

} // namespace

void TZEPHMainScreen::AfterNextDay()
{
    TZivFile* zf = ZivFile();
    if (!zf || !FNavigator)
        return;
    const TDateTime date = FNavigator->GetDate();
    TDateSeries* s = zf->FindSeries(std::floor(date));
    if (!s) {
        s = LoadStepDay(*zf, date, true);
        if (s && s->Date != date)
            FNavigator->SetDate(s->Date);
    }
    if (!s)
        return;
    ShowSeries(s);
    UpdateChartTitle();
    UpdateTotals();
    UpdateCaption();
    ForwardNewData(std::string(), true);
}

void TZEPHMainScreen::AfterPreviousDay()
{
    TZivFile* zf = ZivFile();
    if (!zf || !FNavigator)
        return;
    const TDateTime date = FNavigator->GetDate();
    TDateSeries* s = zf->FindSeries(std::floor(date));
    if (!s) {
        s = LoadStepDay(*zf, date, false);
        if (s && s->Date != date)
            FNavigator->SetDate(s->Date);
    }
    if (!s)
        return;
    ShowSeries(s);
    UpdateChartTitle();
    UpdateTotals();
    UpdateCaption();
    ForwardNewData(std::string(), true);
}

void TZEPHMainScreen::PnFileDblClick()
{
    AcCalendar->trigger();
}

void TZEPHMainScreen::AcCalendarExecute()
{
    const TDateTime current = NavigatorDate();
    const TDateTime chosen = RunDayDateDialog(current > 0 ? current : Date());
    if (std::floor(chosen) != 0)
        ShowDay(chosen);
}
