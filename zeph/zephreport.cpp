// The main window's printed report: the print actions, the printer and the filling of the
// report from the shown day, its cash-register figures and its opening hours.
#include "zephmain.h"

#include "zivrpt.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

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
    const bool shown = ZivFile() && ZivFile()->FirstActiveSeries() != nullptr;
    AcPrint->setEnabled(shown);
    AcPrintSilent->setEnabled(shown);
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
    AcPrint = action("AcPrint", "&Print...");
    AcPrintSilent = action("AcPrintSilent", "Print");
    AcCRLoad = action("AcCRLoad", "Load caisse files...");
    AcFltSave = action("AcFltSave", "Record schedules for this day");
    AcFltSave->setVisible(false);
    AcSaveData = action("AcSaveData", "Save data");
    AcPrint->setEnabled(false);
    AcPrintSilent->setEnabled(false);
    // Errors of an action go to the application's exception event, as every handler's do.
    auto guarded = [this](auto Handler) {
        return [this, Handler] {
            try {
                (this->*Handler)();
            } catch (const std::exception& e) {
                AppException(e);
            }
        };
    };
    connect(AcPrint, &QAction::triggered, this, [this] {
        try {
            PrintReport(true);
        } catch (const std::exception& e) {
            AppException(e);
        }
    });
    connect(AcPrintSilent, &QAction::triggered, this, [this] {
        try {
            PrintReport(false);
        } catch (const std::exception& e) {
            AppException(e);
        }
    });
    connect(AcCRLoad, &QAction::triggered, this, guarded(&TZEPHMainScreen::AcCRLoadExecute));
    connect(AcFltSave, &QAction::triggered, this, guarded(&TZEPHMainScreen::AcFltSaveExecute));
    connect(AcSaveData, &QAction::triggered, this, guarded(&TZEPHMainScreen::AcSaveDataExecute));

    if (auto* file = menuBar()->findChild<QMenu*>(QStringLiteral("MnuFile"))) {
        file->addAction(AcCRLoad);
        file->addSeparator();
        file->addAction(AcPrint);
        connect(file, &QMenu::aboutToShow, this, [this] { UpdatePrintActions(); });
    }
    BuildCrEditControls();
}
