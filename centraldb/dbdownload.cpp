/*
 * Builds the download dialog's widgets and layout in code, labels them from the download string
 * table, and acts as the view that DownloadDbDays reports into. A Download click sets Running,
 * shows the wait cursor and runs the whole walk inside the click handler. During the walk, the
 * view's ProcessMessages lets a Stop click clear Running, which KeepRunning reports before the
 * next day. The owned module lives from FormCreate until FormDestroy runs in the destructor.
 * Settings() rebuilds the settings from the public fields on each call, so changes to those fields
 * apply from the next run.
 */
#include "dbdownload.h"

#include "zivwserv.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Picture 0: a day without data (hollow grey disc); picture 1: a day with data (green disc).
QIcon ResultPicture(bool WithData)
{
    // Drawn at run time at 16 by 16, matching the icon size the result list sets; the transparent
    // fill leaves only the disc visible.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(WithData ? QColor(0, 110, 0) : QColor(128, 128, 128), 1.5));
    p.setBrush(WithData ? QBrush(QColor(40, 170, 40)) : QBrush(Qt::NoBrush));
    // With the 1.5 pen reaching 0.75 beyond the outline, the disc spans about 1.75 to 14.25, so
    // antialiasing never clips at the 16 pixel edge.
    p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    return QIcon(pm);
}

} // namespace

TDbDownloadDlg::TDbDownloadDlg(const TDbDownloadSettings& Settings, QWidget* Parent)
    : QDialog(Parent), Host(Settings.Host), UserName(Settings.UserName), ShopName(Settings.ShopName),
      Database(Settings.Database), Password(Settings.Password), DataFolder(Settings.DataFolder)
{
    setObjectName(QStringLiteral("DbDownloadDlg"));
    // ShowError calls whatever is stored here, so replacing or clearing it changes or silences the
    // error display without touching the walk.
    ErrorBox = [this](const std::string& Message) {
        QMessageBox::critical(this, windowTitle(), AnsiToQString(Message), QMessageBox::Ok);
    };

    LabDatabase = new QLabel(this);
    LabDatabase->setObjectName(QStringLiteral("LabDatabase"));
    LabDatabaseText = new QLabel(this);
    LabDatabaseText->setObjectName(QStringLiteral("LabDatabaseText"));
    LabDatabaseText->setWordWrap(true);
    LabDepth = new QLabel(this);
    LabDepth->setObjectName(QStringLiteral("LabDepth"));
    CbDepth = new QComboBox(this);
    CbDepth->setObjectName(QStringLiteral("CbDepth"));
    CbDepth->setEditable(false);
    BtnDownload = new QPushButton(this);
    BtnDownload->setObjectName(QStringLiteral("BtnDownload"));
    BtnStop = new QPushButton(this);
    BtnStop->setObjectName(QStringLiteral("BtnStop"));
    BtnStop->setEnabled(false);
    BtnExit = new QPushButton(this);
    BtnExit->setObjectName(QStringLiteral("BtnExit"));
    LvResults = new QTreeWidget(this);
    LvResults->setObjectName(QStringLiteral("LvResults"));
    // Result lines are flat top-level items, so no expand decoration is needed.
    LvResults->setRootIsDecorated(false);
    LvResults->setColumnCount(2);
    LvResults->setIconSize(QSize(16, 16));
    SbDownload = new QStatusBar(this);
    SbDownload->setObjectName(QStringLiteral("SbDownload"));
    SbDownload->setSizeGripEnabled(false);
    // Index 0 must stay the no-data picture and index 1 the data picture, because SetResultLine
    // indexes this array with DbPictureNoData and DbPictureData.
    ImlResults = {ResultPicture(false), ResultPicture(true)};

    auto* left = new QVBoxLayout;
    left->addWidget(LabDatabase);
    left->addWidget(LabDatabaseText);
    left->addSpacing(8);
    left->addWidget(LabDepth);
    left->addWidget(CbDepth);
    left->addSpacing(8);
    left->addWidget(BtnDownload);
    left->addWidget(BtnStop);
    left->addStretch(1);
    left->addWidget(BtnExit);
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    // A stretch factor of 1 gives the result list all extra width; the button column keeps its
    // natural size.
    top->addWidget(LvResults, 1);
    auto* main = new QVBoxLayout(this);
    main->addLayout(top, 1);
    main->addWidget(SbDownload);

    connect(BtnDownload, &QPushButton::clicked, this, [this] { BtnDownloadClick(); });
    connect(BtnStop, &QPushButton::clicked, this, [this] { BtnStopClick(); });
    // Exit is disabled while Running, so the dialog cannot be closed through it during a run.
    connect(BtnExit, &QPushButton::clicked, this, &QDialog::reject);

    setMinimumSize(700, 500);
    resize(700, 500);
    // Must run after the widgets exist, because it writes their texts and fills the depth list.
    FormCreate();
}

TDbDownloadDlg::~TDbDownloadDlg() { FormDestroy(); }

void TDbDownloadDlg::FormCreate()
{
    // DownloadDays and Zarn() dereference this, so they are only valid between construction and
    // destruction.
    DmZarn_ = std::make_unique<TDmZarn>();
    setWindowTitle(QString::fromLatin1(SDbDownloadTitle));
    LabDatabase->setText(QString::fromLatin1(SDbDatabase));
    LabDepth->setText(QString::fromLatin1(SDbSearchDepth));
    BtnDownload->setText(QString::fromLatin1(SDbBtnDownload));
    BtnStop->setText(QString::fromLatin1(SDbBtnStop));
    BtnExit->setText(QString::fromLatin1(SDbBtnExit));
    CbDepth->clear();
    // The position of each item is the index GetDepthDays maps to days, so this order must match
    // the depth table of the walk.
    for (const char* item : DbDepthItems)
        CbDepth->addItem(QString::fromLatin1(item));
    LvResults->setHeaderLabels({QString::fromLatin1(SDbColDay), QString::fromLatin1(SDbColResults)});
    LvResults->header()->resizeSection(0, 110);
    UpdateButtons();
}

void TDbDownloadDlg::FormDestroy() { DmZarn_.reset(); }

void TDbDownloadDlg::showEvent(QShowEvent* Event)
{
    QDialog::showEvent(Event);
    // Only shows caused by the program, such as show() or exec(), reset the depth and recentre the
    // dialog. Window-system re-exposures, such as restoring from minimised, arrive as spontaneous
    // events and are skipped.
    if (!Event->spontaneous())
        FormShow();
}

void TDbDownloadDlg::FormShow()
{
    LabDatabaseText->setText(AnsiToQString(GetDatabaseText()));
    // Each time the dialog is shown, the depth returns to index 2, which GetDepthDays turns into
    // 31 days.
    CbDepth->setCurrentIndex(DbDepthDefaultIndex);
    // Centred on the screen.
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
}

TDbDownloadSettings TDbDownloadDlg::Settings() const
{
    return {Host, UserName, ShopName, Database, Password, DataFolder};
}

std::string TDbDownloadDlg::GetDatabaseText() const { return ::GetDatabaseText(Settings()); }

int TDbDownloadDlg::GetDepthDays() const { return ::GetDepthDays(CbDepth->currentIndex()); }

void TDbDownloadDlg::UpdateButtons()
{
    // While a run is active, Stop is the only enabled control, so the depth cannot change
    // mid-walk.
    CbDepth->setEnabled(!Running);
    BtnExit->setEnabled(!Running);
    BtnDownload->setEnabled(!Running);
    BtnStop->setEnabled(Running);
}

void TDbDownloadDlg::BtnDownloadClick()
{
    // A Download click delivered through ProcessMessages, before ClearResults has disabled the
    // button, would otherwise start a nested walk.
    if (Running)
        return;
    Running = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Buttons switch to the running state when the walk calls ClearResults, because Running is
    // already true by then.
    DownloadDays();
    // DownloadDbDays catches every exception itself, so the flag reset and cursor restore are
    // always reached.
    Running = false;
    QApplication::restoreOverrideCursor();
    UpdateButtons();
}

// Only clears the flag; the walk finishes the current day and stops when KeepRunning is read
// before the next one.
void TDbDownloadDlg::BtnStopClick() { Running = false; }

void TDbDownloadDlg::DownloadDays() { DownloadDbDays(*DmZarn_, Settings(), GetDepthDays(), *this); }

void TDbDownloadDlg::SetStatus(const std::string& Text) { SbDownload->showMessage(AnsiToQString(Text)); }

void TDbDownloadDlg::ClearResults()
{
    LvResults->clear();
    // At the start of a run, this is the call that disables the controls and enables Stop.
    UpdateButtons();
}

int TDbDownloadDlg::AddResultLine(const std::string& Caption, const std::string& Result)
{
    // Appended at the end, and the list is cleared at the start of each run, so the returned row
    // equals the number of days already shown.
    auto* item = new QTreeWidgetItem(LvResults, {AnsiToQString(Caption), AnsiToQString(Result)});
    LvResults->scrollToItem(item);
    return LvResults->indexOfTopLevelItem(item);
}

void TDbDownloadDlg::SetResultLine(int Index, int Picture, const std::string& Result)
{
    // topLevelItem gives null for an out-of-range index, so a stale index is ignored.
    QTreeWidgetItem* item = LvResults->topLevelItem(Index);
    if (!item)
        return;
    // A picture outside 0 to 1 leaves the icon as it was but still sets the result text.
    if (Picture >= 0 && Picture < static_cast<int>(ImlResults.size()))
        item->setIcon(0, ImlResults[Picture]);
    item->setText(1, AnsiToQString(Result));
}

// This is where a pending Stop click runs and clears Running during a walk.
void TDbDownloadDlg::ProcessMessages() { QCoreApplication::processEvents(); }

void TDbDownloadDlg::ShowError(const std::string& Message)
{
    if (ErrorBox)
        ErrorBox(Message);
}
