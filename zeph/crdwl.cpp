/*
 * Checks cash-register day files line by line and imports a folder of them through a progress
 * dialog. After the dialog shows, a one-shot timer lists the folder's .txt files, and ImportFiles
 * walks them from FIndex. Each file is checked, merged into a temporary store and then added to
 * FCollected. On a failing file the dialog switches to error mode and stops. Its buttons skip that
 * file, skip all later errors too, or clear the collected figures and reject. FIndex, FFiles and
 * FIgnoreAll carry the position between these calls.
 */
#include "crdwl.h"

#include "Comserv.h"
#include "clock.h"
#include "convert.h"
#include "strutil.h"
#include "textencoding.h"
#include "textfile.h"
#include "winpath.h"
#include "zivwserv.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <stdexcept>

namespace {

[[noreturn]] void Refuse(const std::string& What, const std::string& Text, int Line)
{
    throw std::runtime_error(fmt::format("wrong {} \"{}\" (line {})", What, Text, Line));
}

void CheckCrLine(const std::string& Line, int LineNo)
{
    // Fields are split on '|' and trimmed, and field 0, the store code, is not tested here. Each
    // failing test throws at once, so the message names the first bad field.
    const std::vector<std::string> fields = SplitString(Line, '|');
    // Store code, date, hour, tickets, amount and articles at least.
    if (fields.size() < 6)
        throw std::runtime_error(fmt::format("not a cash-register line (line {})", LineNo));
    const std::string date = Trim(fields[1]), hour = Trim(fields[2]), tickets = Trim(fields[3]),
                      amount = Trim(fields[4]), articles = Trim(fields[5]);

    int d = 0, m = 0, y = 0;
    TDateTime day = 0;
    // The day, month and two-digit year are read from positions 0, 3 and 6 of an eight-character
    // text. CrYearOfTwoDigits then widens the year, and the result must encode a real day.
    if (date.size() != 8 || !TryStrToIntStrict(date.substr(0, 2), d) || !TryStrToIntStrict(date.substr(3, 2), m) ||
        !TryStrToIntStrict(date.substr(6, 2), y) || !TryEncodeDate(CrYearOfTwoDigits(y), m, d, day))
        Refuse("date", date, LineNo);
    // Tomorrow is still allowed: one day past today's day number.
    if (day > DateOf(Date()) + 1)
        Refuse("date (after tomorrow)", date, LineNo);

    int value = 0;
    // A text with ':' must read as a time; otherwise it must be a whole hour from 0 to 23.
    if (hour.find(':') != std::string::npos ? TimeTextToTime(hour) < 0
                                            : !TryStrToIntStrict(hour, value) || value < 0 || value > 23)
        Refuse("hour", hour, LineNo);
    if (!TryStrToIntStrict(tickets, value) || value < 0)
        Refuse("number of tickets", tickets, LineNo);
    // The first comma, or else the first dot, becomes the decimal point, so "12,50" reads as
    // 12.50.
    std::string number = amount;
    size_t sep = number.find(',');
    if (sep == std::string::npos)
        sep = number.find('.');
    if (sep != std::string::npos)
        number[sep] = '.';
    double money = 0;
    // Values that are not finite, and amounts beyond CrMaxAbsAmount in either direction, are
    // refused.
    if (!TryStrToFloatFixed(number, money) || !std::isfinite(money) || std::fabs(money) > CrMaxAbsAmount)
        Refuse("sales value", amount, LineNo);
    if (!TryStrToIntStrict(articles, value) || value < 0)
        Refuse("number of articles", articles, LineNo);

    // What the store's reader makes of it must be the same line.
    TDateTime parsedDate = 0;
    std::string hourText;
    int parsedTickets = 0, parsedArticles = 0, reserved = 0;
    double parsedAmount = 0;
    ParseCrLine(Line, parsedDate, hourText, parsedTickets, parsedAmount, parsedArticles, reserved);
    if (parsedDate <= 0 || parsedTickets < 0)
        throw std::runtime_error(fmt::format("unreadable line (line {})", LineNo));
}

std::string NameWithoutFolder(const std::string& Path)
{
    // Cuts at the last slash of either kind, so "dir\a.txt" and "dir/a.txt" both give "a.txt".
    const size_t slash = Path.find_last_of("\\/");
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

} // namespace

void CheckCrImportFile(const std::string& FileName)
{
    // The UTF-8 byte-order mark is dropped before splitting. Blank lines are skipped but still
    // counted, so the line numbers in messages match the file.
    std::string bytes;
    if (!ReadFileBytes(MapWindowsPath(FileName), bytes))
        throw std::runtime_error(FileErrorText("Cannot read", FileName, errno));
    int lineNo = 0;
    for (const std::string& line : SplitLines(WithoutUtf8Bom(bytes))) {
        ++lineNo;
        if (!Trim(line).empty())
            CheckCrLine(line, lineNo);
    }
}

TCRImportDlg::TCRImportDlg(QWidget* Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("CRImportDlg"));
    setWindowTitle(QString::fromLatin1(SCrImportCaption));
    AnImport = new QProgressBar(this);
    AnImport->setObjectName(QStringLiteral("AnImport"));
    AnImport->setTextVisible(false);
    AnImport->setRange(0, 1);
    LabErrFile = new QLabel(this);
    LabErrFile->setObjectName(QStringLiteral("LabErrFile"));
    LabErrText = new QLabel(this);
    LabErrText->setObjectName(QStringLiteral("LabErrText"));
    LabErrText->setWordWrap(true);
    BtnAbort = new QPushButton(this);
    BtnAbort->setObjectName(QStringLiteral("BtnAbort"));
    BtnIgnoreThis = new QPushButton(this);
    BtnIgnoreThis->setObjectName(QStringLiteral("BtnIgnoreThis"));
    BtnIgnoreAll = new QPushButton(this);
    BtnIgnoreAll->setObjectName(QStringLiteral("BtnIgnoreAll"));
    TmrAutostart = new QTimer(this);
    TmrAutostart->setObjectName(QStringLiteral("TmrAutostart"));
    // Fires 100 ms after start; its handler stops it, so it runs once.
    TmrAutostart->setInterval(100);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BtnAbort);
    buttons->addWidget(BtnIgnoreThis);
    buttons->addWidget(BtnIgnoreAll);
    auto* top = new QVBoxLayout(this);
    top->addWidget(AnImport);
    top->addWidget(LabErrFile);
    top->addWidget(LabErrText);
    top->addLayout(buttons);
    setMinimumWidth(420);

    connect(TmrAutostart, &QTimer::timeout, this, [this] { TmrAutostartTimer(); });
    connect(BtnAbort, &QPushButton::clicked, this, [this] { BtnAbortClick(); });
    connect(BtnIgnoreThis, &QPushButton::clicked, this, [this] { BtnIgnoreThisClick(); });
    connect(BtnIgnoreAll, &QPushButton::clicked, this, [this] { BtnIgnoreAllClick(); });
    FormCreate();
}

TCRImportDlg::~TCRImportDlg()
{
    FormDestroy();
}

void TCRImportDlg::FormCreate()
{
    FCollected = std::make_unique<TCrLocalFile>();
    FFiles.clear();
    FIndex = 0;
    FIgnoreAll = false;
    BtnAbort->setText(QStringLiteral("Abort"));
    BtnIgnoreThis->setText(QStringLiteral("Ignore this error"));
    BtnIgnoreAll->setText(QStringLiteral("Ignore all errors"));
    ShowProgressMode(true);
}

void TCRImportDlg::FormDestroy()
{
    FCollected.reset();
    FFiles.clear();
}

void TCRImportDlg::showEvent(QShowEvent* Event)
{
    QDialog::showEvent(Event);
    // The work starts shortly after the dialog shows.
    if (FIndex == 0 && FFiles.empty())
        TmrAutostart->start();
}

bool TCRImportDlg::FormCloseQuery()
{
    // Stops the busy animation when the dialog closes in progress mode; the close itself is never
    // refused.
    if (FProgress)
        AnImport->setRange(0, 1);
    return true;
}

void TCRImportDlg::closeEvent(QCloseEvent* Event)
{
    FormCloseQuery();
    QDialog::closeEvent(Event);
}

void TCRImportDlg::TmrAutostartTimer()
{
    TmrAutostart->stop();
    setWindowTitle(AnsiToQString(SCrImporting + Folder));
    ListFiles();
    ImportFiles();
}

void TCRImportDlg::ListFiles()
{
    FFiles.clear();
    std::string pattern = Folder;
    // A folder without a trailing separator gets a backslash before the wildcard.
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/')
        pattern += '\\';
    for (const TFoundFile& f : FindFiles(pattern + "*.txt"))
        if (!f.IsDirectory)
            FFiles.push_back(JoinPath(Folder, f.Name));
    // Windows names sort without regard to case.
    std::stable_sort(FFiles.begin(), FFiles.end(),
                     [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
}

void TCRImportDlg::ShowProgressMode(bool Progress)
{
    FProgress = Progress;
    // A busy bar stands for the animation.
    AnImport->setVisible(Progress);
    // A range of 0 to 0 makes QProgressBar show its busy indicator, and 0 to 1 stops it.
    AnImport->setRange(0, Progress ? 0 : 1);
    LabErrFile->setVisible(!Progress);
    LabErrText->setVisible(!Progress);
    BtnAbort->setVisible(!Progress);
    BtnIgnoreThis->setVisible(!Progress);
    BtnIgnoreAll->setVisible(!Progress);
    adjustSize();
}

void TCRImportDlg::ImportFiles()
{
    ShowProgressMode(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Restores the cursor on every exit, including the early return in error mode.
    struct RestoreCursor {
        ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
    } restore;
    while (FIndex < static_cast<int>(FFiles.size())) {
        // Lets the window repaint and take input between files, since the loop runs on the GUI
        // thread.
        QCoreApplication::processEvents();
        const std::string& file = FFiles[static_cast<size_t>(FIndex)];
        try {
            CheckCrImportFile(file);
            // Merged apart first: a file refused over a limit adds none of its days, so that
            // skipping it skips all of it.
            TCrLocalFile one;
            one.MergeFile(file, true, MaxArticles, MaxTickets, MaxAmount);
            for (auto it = one.Items.rbegin(); it != one.Items.rend(); ++it)
                FCollected->AddValues((*it)->Date, (*it)->Hour, (*it)->Tickets, (*it)->Amount, (*it)->Articles, true);
        } catch (const std::exception& e) {
            LabErrFile->setText(AnsiToQString(SCrImportError + NameWithoutFolder(file)));
            LabErrText->setText(AnsiToQString(e.what()));
            // With ignore-all set, the error text is still written but the loop goes on. Otherwise
            // FIndex stays on the failing file for the buttons.
            if (!FIgnoreAll) {
                ShowProgressMode(false);
                return;
            }
        }
        ++FIndex;
    }
    ShowProgressMode(false);
    // Reached only when every file was imported or ignored.
    accept();
}

void TCRImportDlg::BtnIgnoreThisClick()
{
    // Steps past the failing file and resumes from the next one.
    ++FIndex;
    ImportFiles();
}

void TCRImportDlg::BtnIgnoreAllClick()
{
    // From here on, ImportFiles writes each error but does not stop.
    FIgnoreAll = true;
    ++FIndex;
    ImportFiles();
}

void TCRImportDlg::BtnAbortClick()
{
    // Drops what the earlier files added, so a rejected import leaves an empty store.
    FCollected->Clear();
    reject();
}
