// The main window's cash-register import and the editing of the shown day's figures
// (tickets, sales, articles) and opening hours.
#include "zephmain.h"
#include "dayfigures.h"

#include "crdwl.h"
#include "strutil.h"
#include "zivwserv.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QSlider>
#include <QStyle>

#include <memory>

namespace {

constexpr const char* SCrFolderTitle = "Select directory where CR files are stored";
constexpr const char* SCrDefaultFolder = "c:\\tarnwell\\caisse";
constexpr const char* SCrNothingImported =
    "Absence of the caisse data or caisse file import error.\nExising CR data are remain untouched.\n"
    "All new data are ignored.";
constexpr int QuartersPerDay = 96;

int EditInteger(const QLineEdit* Edit)
{
    int value = 0;
    return TryStrToIntStrict(Trim(QStringToAnsi(Edit->text())), value) ? value : -1;
}

// A real number written with the user's decimal separator (or '.'); false when the text is
// not one (an empty box included).
bool EditReal(const QLineEdit* Edit, double& Value)
{
    std::string text = Trim(QStringToAnsi(Edit->text()));
    const char sep = UserFormatSettings().DecimalSeparator;
    for (char& c : text)
        if (c == sep)
            c = '.';
    return TryStrToFloatFixed(text, Value);
}

// Red for a value that is negative or beyond a limit that is set; the window colour otherwise
// and for an empty box.
template <typename T>
void MarkEdit(QLineEdit* Edit, T Value, T Limit)
{
    const bool bad = !Trim(QStringToAnsi(Edit->text())).empty() && (Value < 0 || (Limit != 0 && Value > Limit));
    QPalette palette = Edit->palette();
    palette.setColor(QPalette::Base, bad ? QColor(255, 0, 0) : Edit->style()->standardPalette().color(QPalette::Base));
    Edit->setPalette(palette);
}

} // namespace

void TZEPHMainScreen::ExecCrImportDialog(TCRImportDlg& Dlg)
{
    Dlg.exec();
}

void TZEPHMainScreen::AcCRLoadExecute()
{
    if (DataRetrieveMode != TDataRetrieveMode::sdmInterrog)
        return;
    std::string folder = SCrDefaultFolder;
    if (!BrowseForFolder(this, SCrFolderTitle, 0, folder))
        return;
    auto dlg = std::make_unique<TCRImportDlg>(this);
    dlg->Folder = folder;
    dlg->MaxAmount = LimitSales;
    dlg->MaxTickets = LimitTickets;
    dlg->MaxArticles = LimitArticles;
    ExecCrImportDialog(*dlg);
    if (dlg->Collected().Count() == 0) {
        ShowErrorDialog(SCrNothingImported);
        return;
    }
    // The store is replaced through a temporary file: a failed write keeps the old figures.
    const std::string name = CrLocalFile()->FileName;
    dlg->Collected().SaveToFile(name);
    CrLocalFile()->LoadFromFile(name);
    FCrTyped.clear();
    FCrTypedFrom.clear();
    RefreshView();
}

void TZEPHMainScreen::CrDataChange()
{
    const TDateTime day = NavigatorDate();
    if (Updating || !(day > 0) || !CrLocalFile())
        return;
    const int tickets = EditInteger(EdTickets);
    const int articles = EditInteger(EdArticles);
    double sales = 0;
    const bool salesTyped = EditReal(EdSales, sales);
    MarkEdit(EdTickets, tickets, LimitTickets);
    MarkEdit(EdArticles, articles, LimitArticles);
    MarkEdit(EdSales, salesTyped ? sales : -1.0, static_cast<double>(LimitSales));
    // Letters in the sales box: the box is red and the day keeps its last valid figures;
    // nothing is stored, so nothing wrong is handed on, until the box holds a number.
    if (!salesTyped && !Trim(QStringToAnsi(EdSales->text())).empty())
        return;
    if (sales < 0)
        sales = 0;
    TDateTime closing = HStop;
    if (FifLocalFile()) {
        if (const TFifRecord* rec = FifLocalFile()->FindByDate(day))
            closing = rec->ToTime;
        else if (const TFifRecord* def = FifLocalFile()->DefaultRecord())
            closing = def->ToTime;
    }
    const int hour = HourOf(closing);
    const TCrRecord* stored = CrLocalFile()->FindByDate(day);
    // The hour the day held before what is typed now sets it.
    const int storedHour = stored ? stored->Hour : -1;
    // An empty sales box leaves the stored amount.
    if (!salesTyped)
        sales = stored ? stored->Amount : 0;
    // What the boxes say is what the day holds: the day is not marked changed again.
    const bool same = stored ? (tickets < 0 || tickets == stored->Tickets) &&
                                   (articles < 0 || articles == stored->Articles) && sales == stored->Amount &&
                                   hour == stored->Hour
                             : tickets < 0 && articles < 0 && !salesTyped;
    if (!same) {
        CrLocalFile()->AddValues(day, hour, tickets, sales, articles, false);
        // The boxes the user typed in: only those figures go over what the store holds.
        unsigned& typed = FCrTyped[DateOf(day)];
        if (EdTickets->isModified())
            typed |= CrTicketsFigure;
        if (EdArticles->isModified())
            typed |= CrArticlesFigure;
        if (EdSales->isModified())
            typed |= CrAmountFigure;
        // Typing a figure stores the day's hour with it (the closing time of its opening hours).
        if (typed != 0)
            typed |= CrHourFigure;
        // Each figure's first key: what the user typed over.
        TCrTypedFrom& from = FCrTypedFrom[DateOf(day)];
        const unsigned first = typed & ~from.Noted;
        from.Noted |= first;
        const bool shown = FCrShownDay == DateOf(day);
        for (unsigned figure : {CrTicketsFigure, CrAmountFigure, CrArticlesFigure})
            if ((first & figure) && shown && (FCrShown.Known & figure)) {
                from.Known |= figure;
                from.From.Tickets = figure == CrTicketsFigure ? FCrShown.From.Tickets : from.From.Tickets;
                from.From.Amount = figure == CrAmountFigure ? FCrShown.From.Amount : from.From.Amount;
                from.From.Articles = figure == CrArticlesFigure ? FCrShown.From.Articles : from.From.Articles;
            }
        if ((first & CrHourFigure) && storedHour >= 0) {
            from.Known |= CrHourFigure;
            from.From.Hour = storedHour;
        }
    }
    // Only the ratios are written again: the boxes keep what is typed and their marks.
    const TDateSeries* shown = ZivFile() ? ZivFile()->FirstActiveSeries() : nullptr;
    const TCrRecord* rec = CrLocalFile()->FindByDate(day);
    if (tickets >= 0 && shown && rec) {
        TDateTime from = 0, to = 0;
        GetOpeningHours(from, to);
        const double visitors = ::SumVisitorsInRange(*shown, from, to);
        ShowConversionRate(rec->Tickets, visitors);
        ShowAverageSale(rec->Tickets, rec->Amount);
        ShowArticlesPerTicket(rec->Articles, rec->Tickets);
    }
}

void TZEPHMainScreen::CrDataKeyUp(QWidget* Sender, int Key)
{
    if (Key != 13)
        return;
    if (Sender == EdSales)
        EdTickets->setFocus();
    else if (Sender == EdTickets)
        EdArticles->setFocus();
    else if (Sender == EdArticles)
        EdSales->setFocus();
}

void TZEPHMainScreen::TbRangeChange()
{
    TDateTime start = TbStart->value() / static_cast<double>(QuartersPerDay);
    TDateTime stop = TbStop->value() / static_cast<double>(QuartersPerDay);
    LabT1Val->setText(QString::fromLatin1(FormatDateTime("hh:nn", start, UserFormatSettings()).c_str()));
    LabT2Val->setText(QString::fromLatin1(FormatDateTime("hh:nn", stop, UserFormatSettings()).c_str()));
    if (start > stop)
        std::swap(start, stop);
    SetChartTimeRange(start, stop);
    if (Updating)
        return;
    // A day must be shown: date 0 is the record of the default hours.
    const TDateTime day = NavigatorDate();
    if (FifLocalFile() && day > 0) {
        // The hours the user moves the day's from, noted at the first move.
        if (!FFifMovedFrom.contains(DateOf(day))) {
            const TFifRecord* had = FifLocalFile()->FindByDate(day);
            FFifMovedFrom[DateOf(day)] = had ? std::optional<TFifRecord>(*had) : std::nullopt;
        }
        FifLocalFile()->SetHours(day, start, stop);
        UpdateTotals();
    }
}

void TZEPHMainScreen::BtnPlusMinusClick(QWidget* Sender)
{
    if (Sender == BtnStartMinus)
        TbStart->setValue(TbStart->value() - 1);
    else if (Sender == BtnStartPlus)
        TbStart->setValue(TbStart->value() + 1);
    else if (Sender == BtnStopMinus)
        TbStop->setValue(TbStop->value() - 1);
    else if (Sender == BtnStopPlus)
        TbStop->setValue(TbStop->value() + 1);
    AcFltSave->setVisible(true);
}

// Both hand the edits over by the user: the hours stay as moved. A failure raises after every
// step ran, with the local stores saved; the button stays while hours are still to record.
void TZEPHMainScreen::AcFltSaveExecute()
{
    ForwardNewData(std::string(), false);
    if (!FifLocalFile() || !FifLocalFile()->Modified)
        AcFltSave->setVisible(false);
}

void TZEPHMainScreen::AcSaveDataExecute()
{
    AcFltSaveExecute();
}
