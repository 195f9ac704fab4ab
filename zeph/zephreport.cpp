// The main window's printed report: the print actions, the printer and the filling of the
// report from the shown day, its cash-register figures and its opening hours.
#include "zephmain.h"

#include "Repdate.h"
#include "zivrpt.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QSlider>

#include <cstdlib>
#include <stdexcept>

void TZEPHMainScreen::TPrinterDeleter::operator()(QPrinter* Printer) const
{
    delete Printer;
}

QPrinter& TZEPHMainScreen::ReportPrinter()
{
    if (!FReportPrinter) {
        FReportPrinter.reset(new QPrinter(QPrinter::HighResolution));
        const char* pdf = std::getenv("ZIV_PRINT_PDF");
        if (pdf && *pdf) {
            FReportPrinter->setOutputFormat(QPrinter::PdfFormat);
            FReportPrinter->setOutputFileName(QString::fromLocal8Bit(pdf));
        }
    }
    return *FReportPrinter;
}

bool TZEPHMainScreen::PrinterAvailable()
{
    QPrinter& printer = ReportPrinter();
    if (printer.outputFormat() == QPrinter::PdfFormat)
        return !printer.outputFileName().isEmpty();
    return !QPrinterInfo::availablePrinterNames().isEmpty() && !printer.printerName().isEmpty();
}

bool TZEPHMainScreen::ReportPrinterSetup(QPrinter& Printer)
{
    QPrintDialog dialog(&Printer, this);
    return dialog.exec() == QDialog::Accepted;
}

void TZEPHMainScreen::UpdatePrintActions()
{
    // A visible series of the chart, or an active day of the reader not yet drawn.
    const bool shown = VisibleSeriesCount() > 0 || (ZivFile() && ZivFile()->FirstActiveSeries() != nullptr);
    if (AcPrint)
        AcPrint->setEnabled(shown);
    if (AcPrintSilent)
        AcPrintSilent->setEnabled(shown);
}

TDateTime TZEPHMainScreen::RunDayDateDialog(TDateTime Initial)
{
    TReportDateDlg dlg(this);
    dlg.SetPeriodType(TReportDateDlg::ptDay);
    dlg.SetInitialDate(Initial);
    if (ExecModal(dlg) != QDialog::Accepted)
        return 0;
    return dlg.FirstDate;
}

void TZEPHMainScreen::PrintReport(bool Prompt)
{
    TZivReport report;
    bool accepted = true;
    if (Prompt)
        accepted = ReportPrinterSetup(ReportPrinter());
    if (!PrinterAvailable())
        throw std::runtime_error(SRptNoPrinter);
    if (!accepted)
        return;

    std::vector<const TDateSeries*> visible;
    if (ZivFile())
        for (int i = 0; i < ZivFile()->Count(); ++i)
            if (TDateSeries* s = ZivFile()->GetSeries(i); s && s->Active)
                visible.push_back(s);
    report.SetChart(visible);

    const TDateTime day = NavigatorDate();
    if (TCrRecord* cr = CrLocalFile() ? CrLocalFile()->FindByDate(day) : nullptr) {
        report.Sales = cr->Amount;
        report.Tickets = cr->Tickets;
        report.Articles = cr->Articles;
    }
    if (TFifRecord* fif = FifLocalFile() ? FifLocalFile()->FindByDate(day) : nullptr) {
        report.SetFromTime(fif->FromTime);
        report.SetToTime(fif->ToTime);
    } else {
        report.SetFromTime(HStart);
        report.SetToTime(HStop);
    }
    if (VersionInfo()) {
        report.VersionMajor = VersionInfo()->Major;
        report.VersionMinor = VersionInfo()->Minor;
    }
    report.SetReportDate(day);
    report.SetTitle(ShopName);
    std::string file = CurrentDayFileName();
    if (file.empty() && ZivFile())
        file = ZivFile()->FileName;
    const size_t slash = file.find_last_of("\\/");
    report.ReportTitle = slash == std::string::npos ? file : file.substr(slash + 1);
    report.OnMessage = [this](const std::string& Text) { ShowErrorDialog(Text); };
    report.Print(ReportPrinter());
}

void TZEPHMainScreen::BuildReportComponents()
{
    auto action = [this](const char* Name, const char* Caption) {
        auto* a = new QAction(QString::fromLatin1(Caption), this);
        a->setObjectName(QString::fromLatin1(Name));
        return a;
    };
    AcCRLoad = action("AcCRLoad", "Load caisse files...");
    AcSaveData = action("AcSaveData", "Save data");
    OnUserAction(AcCRLoad, [this] { AcCRLoadExecute(); });
    OnUserAction(AcSaveData, [this] { AcSaveDataExecute(); });
}

// The day view's print actions, hours' save action, edit boxes, hour bars and buttons get
// their handlers; called once, when the day view has made them.
void TZEPHMainScreen::ConnectCrEditControls()
{
    OnUserAction(AcPrint, [this] { PrintReport(true); });
    OnUserAction(AcPrintSilent, [this] { PrintReport(false); });
    OnUserAction(AcFltSave, [this] { AcFltSaveExecute(); });

    for (QLineEdit* e : {EdSales, EdTickets, EdArticles}) {
        connect(e, &QLineEdit::textChanged, this, [this] { RunUserAction([this] { CrDataChange(); }); });
        connect(e, &QLineEdit::returnPressed, this, [this, e] { CrDataKeyUp(e, 13); });
    }
    // A box a reload left as it stood, which the user leaves for another control of the window
    // without typing, shows the store's figure then.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* Old, QWidget* Now) {
        if (Old && Now && Old == FStaleBox)
            LeftStaleBox();
    });
    for (QSlider* t : {TbStart, TbStop})
        connect(t, &QSlider::valueChanged, this, [this] { TbRangeChange(); });
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{BtnStartMinus, BtnStartPlus, BtnStopMinus,
                                                                      BtnStopPlus})
        connect(b, &QAbstractButton::clicked, this, [this, b] { RunUserAction([this, b] { BtnPlusMinusClick(b); }); });
    // The save button is the action's: it says what the action says.
    auto sync = [this] { BtnSaveData->setText(AcSaveData->text()); };
    sync();
    connect(AcSaveData, &QAction::changed, BtnSaveData, sync);
    connect(BtnSaveData, &QAbstractButton::clicked, this, [this] {
        if (AcSaveData)
            AcSaveData->trigger();
    });
}
