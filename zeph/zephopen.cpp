// Opening day files by hand: the file dialog, the recall list of the files shown before, and
// the load of one file either as a day of the data folder or alone.
#include "zephmain.h"
#include "dataerr.h"
#include "navf.h"
#include "zivwserv.h"

#include "Comserv.h"
#include "strutil.h"
#include "winpath.h"
#include "zephmodes.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include <filesystem>
#include <fstream>

namespace {

// Texts of the string table used here.
constexpr const char* SZivFilesFilter = "ZIV files (*.ziv) |*.ZIV|All files|*.*";
constexpr const char* SLoadingFile = "Loading file %s...";
constexpr const char* SDataFileLoaded = "Data file loaded";
constexpr const char* SErrorLoadingFile = "Error loading file: %s";

std::string WithText(const char* Format, const std::string& Text)
{
    std::string s = Format;
    const auto at = s.find("%s");
    return at == std::string::npos ? s : s.replace(at, 2, Text);
}

size_t LastSeparator(const std::string& Path)
{
    return Path.find_last_of("\\/");
}

std::string FolderOf(const std::string& Path)
{
    const size_t at = LastSeparator(Path);
    return at == std::string::npos ? std::string() : Path.substr(0, at);
}

std::string NameOf(const std::string& Path)
{
    const size_t at = LastSeparator(Path);
    return at == std::string::npos ? Path : Path.substr(at + 1);
}

std::string WithoutTrailingSeparators(std::string Path)
{
    while (Path.size() > 1 && (Path.back() == '\\' || Path.back() == '/'))
        Path.pop_back();
    return Path;
}

// The folder named in a setting ("C:\TARNWELL\Comptage") and the folder of a path chosen in
// the file dialog ("/…/TARNWELL/COMPTAGE") are one folder when their written forms or their
// file-system forms match without regard to case.
bool IsDataFolder(const std::string& Folder, const std::string& DataFolder)
{
    if (Folder.empty() || DataFolder.empty())
        return false;
    const std::string a = WithoutTrailingSeparators(Folder);
    const std::string b = WithoutTrailingSeparators(DataFolder);
    if (SameText(a, b))
        return true;
    return SameText(WithoutTrailingSeparators(MapWindowsPath(a)), WithoutTrailingSeparators(MapWindowsPath(b)));
}

// A missing or unreadable file is reported before anything shown is cleared, with the
// reader's own texts.
void CheckReadable(const std::string& FileName)
{
    namespace fs = std::filesystem;
    const std::string path = MapWindowsPath(FileName);
    std::error_code ec;
    if (FileName.empty() || !fs::exists(path, ec))
        throw EInTextFileError(std::string(SFileDoesNotExist) + " " + NameOf(FileName));
    std::ifstream in(path, std::ios::binary);
    if (fs::is_directory(path, ec) || !in)
        throw EInTextFileError(std::string(SFileCannotBeRead) + " " + NameOf(FileName));
}

// A Delphi filter ("text|mask|text|mask") as Qt name filters; masks match either case.
QStringList NameFilters(const std::string& Filter)
{
    QStringList parts = QString::fromLatin1(Filter.c_str()).split(QLatin1Char('|'));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList masks;
        for (const QString& m : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            masks << m.trimmed();
            if (m.trimmed().toLower() != m.trimmed())
                masks << m.trimmed().toLower();
        }
        filters << parts[i].trimmed() + QStringLiteral(" (") + masks.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return filters;
}

// A path shown as a menu caption: '&' would be taken for an accelerator.
QString MenuCaption(const std::string& Path)
{
    return QString::fromLocal8Bit(Path.c_str()).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

void TZEPHMainScreen::BuildOpenComponents()
{
    PmRecall = new QMenu(this);
    PmRecall->setObjectName(QStringLiteral("PmRecall"));
    QAction** items[] = {&MniRecall1, &MniRecall2, &MniRecall3};
    for (int i = 0; i < ZephRecallCount; ++i) {
        QAction* item = PmRecall->addAction(QString());
        item->setObjectName(QStringLiteral("MniRecall%1").arg(i + 1));
        item->setVisible(false);
        connect(item, &QAction::triggered, this, [this, item] { RunUserAction([this, item] { MniRecallClick(item); }); });
        *items[i] = item;
    }

    AcMaintenance = new QAction(QStringLiteral("Maintenance"), this);
    AcMaintenance->setObjectName(QStringLiteral("AcMaintenance"));
    OnUserAction(AcMaintenance, [this] { AcMaintenanceExecute(); });

    // The About menu; the about box joins it first.
    QMenu* about = menuBar()->addMenu(QStringLiteral("&About"));
    about->setObjectName(QStringLiteral("MnuAbout"));
    MniMaintenance = about->addAction(AcMaintenance->text());
    MniMaintenance->setObjectName(QStringLiteral("MniMaintenance"));
    connect(MniMaintenance, &QAction::triggered, AcMaintenance, &QAction::trigger);
}

void TZEPHMainScreen::RecallItemsChanged()
{
    QAction* items[] = {MniRecall1, MniRecall2, MniRecall3};
    for (int i = 0; i < ZephRecallCount; ++i) {
        if (!items[i])
            continue;
        items[i]->setText(MenuCaption(RecallItems[static_cast<size_t>(i)].Caption));
        items[i]->setVisible(RecallItems[static_cast<size_t>(i)].Visible);
    }
}

void TZEPHMainScreen::MniRecallClick(QAction* Sender)
{
    const QAction* items[] = {MniRecall1, MniRecall2, MniRecall3};
    for (int i = 0; i < ZephRecallCount; ++i)
        if (items[i] == Sender) {
            // A copy: loading reorders the list it comes from.
            const std::string name = RecallItems[static_cast<size_t>(i)].Caption;
            LoadDayFile(name);
            return;
        }
}

void TZEPHMainScreen::AcOpenExecute()
{
    OpenDayFile();
}

void TZEPHMainScreen::OpenDayFile()
{
    std::string name;
    std::string folder;
    if (FZivFile && !FZivFile->FileName.empty())
        name = FZivFile->FileName;
    else
        folder = FolderZiv;
    if (OpenFileDialog(name, folder))
        LoadDayFile(name);
}

bool TZEPHMainScreen::OpenFileDialog(std::string& FileName, const std::string& Folder)
{
    QFileDialog dlg(this);
    dlg.setObjectName(QStringLiteral("OpenFileDlg"));
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setNameFilters(NameFilters(SZivFilesFilter));
    if (!FileName.empty()) {
        const std::string path = MapWindowsPath(FileName);
        dlg.setDirectory(QString::fromLocal8Bit(FolderOf(path).c_str()));
        dlg.selectFile(QString::fromLocal8Bit(NameOf(path).c_str()));
    } else if (!Folder.empty())
        dlg.setDirectory(QString::fromLocal8Bit(MapWindowsPath(Folder).c_str()));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return false;
    FileName = dlg.selectedFiles().first().toLocal8Bit().toStdString();
    return true;
}

void TZEPHMainScreen::OpenShowAlone(const std::string& FileName)
{
    // No day of the data folder is current: the navigator empties its panel, the labels
    // name the file. The change handler keeps only the day the name gives.
    FAloneFile = FileName;
    if (FNavigator)
        FNavigator->SetDate(-1);
    LabNavDate->setText(QString::fromLocal8Bit(NameOf(FileName).c_str()));
    LabNavDay->clear();
}

void TZEPHMainScreen::OpenFinish()
{
    BtnSerUp->setEnabled(false);
    BtnSerDown->setEnabled(false);
    UpdateCaption();
}

bool TZEPHMainScreen::OpenDataError(const std::string& Message)
{
    TDataErrDlg dlg(this);
    dlg.LabErrMessage->setText(AnsiToQString(Message));
    return ExecModal(dlg) == mrYes;
}

void TZEPHMainScreen::LoadDayFile(const std::string& FileName)
{
    if (!FZivFile)
        return;
    // Edits of opening hours and cash-register figures go out before the view changes; not
    // by the user, so hours changed but not recorded get the default hours back, as when
    // stepping days.
    try {
        ForwardNewData(std::string(), true);
    } catch (const std::exception& e) {
        AppException(e);
        return;
    }
    const std::string earlier = FZivFile->FileName;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    SetStatusText(WithText(SLoadingFile, FileName));
    StatusBar->repaint();
    try {
        CheckReadable(FileName);
        const TDateTime day = DateFromFileName(FileName);
        if (day > 0 && IsDataFolder(FolderOf(FileName), FolderZiv)) {
            // The file may have come after the folder was last read.
            FZivFile->Clear();
            FZivFile->Rescan();
            ShowDay(day);
        } else {
            OpenShowAlone(FileName);
            FZivFile->LoadFromFile(FileName, true);
        }
        // The list holds the files shown before the current one.
        AddRecallItem(earlier);
        SetStatusText(SDataFileLoaded);
    } catch (const std::exception& e) {
        SetStatusText(WithText(SErrorLoadingFile, e.what()));
        ProgressBar->setValue(0);
        // The reader's errors name the file or its line: the user is shown them and may look
        // at the file. Anything else goes to the application log.
        if (dynamic_cast<const EWrongData*>(&e) || dynamic_cast<const EInTextFileError*>(&e)) {
            try {
                if (OpenDataError(e.what()))
                    OpenNotepad(FileName);
            } catch (const std::exception& inner) {
                AppException(inner);
            }
        } else
            AppException(e);
    } catch (...) {
        SetStatusText(WithText(SErrorLoadingFile, "unknown error"));
        ProgressBar->setValue(0);
        AppException(std::string("unknown error"));
    }
    try {
        OpenFinish();
    } catch (const std::exception& e) {
        AppException(e);
    }
    QApplication::restoreOverrideCursor();
}
