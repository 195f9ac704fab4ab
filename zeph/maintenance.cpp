/*
 * Builds the two-page first-aid dialog and runs it from the main window's maintenance action. The
 * constructor draws the pictures and lays out empty labels. FormCreate must come next: it fills
 * the labels in three languages, asks for the remote-support system through TRaccessDlg and starts
 * a timer. When that timer fires, TmrMaintTimer starts the chosen program from the program folder,
 * and a failed start is logged and shown in a warning box. AcMaintenanceExecute ties these steps
 * together in order (create, FormCreate, exec) and passes any std::exception to AppException.
 */
#include "maintenance.h"

#include "remote_access.h"
#include "zephmain.h"

#include "Comserv.h"
#include "debuglog.h"
#include "process.h"
#include "zivwserv.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

// Texts of the string table used here (English, French, Italian, as the shops read them).
constexpr const char* SMaintWarn1_1 = "V+ must be yellow";
constexpr const char* SMaintWarn1_2 = "V+ doit être alllumé en jaune";
constexpr const char* SMaintWarn1_3 = "V + deve essere alllumé giallo";
constexpr const char* SMaintAdv1_1 = "If not lighten, check power supply";
constexpr const char* SMaintAdv1_2 = "Si V+ n’est pas allumé, verifier l’adaptateur";
constexpr const char* SMaintAdv1_3 = "Verificare che il trasformatore è nella presa di corrente?";
constexpr const char* SMaintWarn2_1 = "If V+ is OK";
constexpr const char* SMaintWarn2_2 = "Si V+ est correct";
constexpr const char* SMaintWarn2_3 = "Se V+ OK";
constexpr const char* SMaintAdv2_1 = "Unplug USB, and PUT IT Back";
constexpr const char* SMaintAdv2_2 = "Enlever la prise USB COTE PC et la remettre";
constexpr const char* SMaintAdv2_3 = "Rimuovere il PC USB COTE e ritorno";

// The form is laid out at 120 dots per inch; Qt's pixels are those of 96.
constexpr int Scaled(int Pixels120)
{
    // Multiplying before dividing keeps precision in integer arithmetic: 810 gives 77760 / 120 =
    // 648, and 27 gives 2592 / 120 = 21, the 21.6 truncated.
    return Pixels120 * 96 / 120;
}

QString Text(const char* Utf8)
{
    // The tables are UTF-8 source literals with accented letters; reading them as UTF-8 keeps
    // those letters intact in the labels.
    return QString::fromUtf8(Utf8);
}

// A thick red line whose head sits at To. Both head strokes start at To because the line runs from
// To back toward From. Each stroke is 22 pixels long, turned 28 degrees to either side.
void DrawArrow(QPainter& P, QPointF From, QPointF To)
{
    P.setPen(QPen(QColor(220, 30, 30), 6, Qt::SolidLine, Qt::RoundCap));
    P.drawLine(From, To);
    const QLineF line(To, From);
    QLineF a = line;
    a.setLength(22);
    a.setAngle(line.angle() + 28);
    QLineF b = line;
    b.setLength(22);
    b.setAngle(line.angle() - 28);
    P.drawLine(a);
    P.drawLine(b);
}

// The concentrator's front panel: the 12 V input and, beside it, the V+ lamp lit yellow.
QPixmap FrontPanelPicture()
{
    // The pixmap size is scaled: 700 × 330 becomes 560 × 264. The body rectangle spans that width
    // less 20 on each side, so it is 520 pixels wide.
    QPixmap pm(Scaled(700), Scaled(330));
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(QColor(70, 70, 80));
    p.drawRoundedRect(QRectF(20, 60, pm.width() - 40, 150), 10, 10);
    // 12 V input.
    p.setBrush(QColor(30, 30, 30));
    // The 12 V input is a dark disc with a grey centre at x 90. The lamp at x 190 is filled yellow
    // to show it lit.
    p.drawEllipse(QPointF(90, 135), 26, 26);
    p.setBrush(QColor(160, 160, 160));
    p.drawEllipse(QPointF(90, 135), 8, 8);
    // V+ lamp.
    p.setBrush(QColor(255, 215, 0));
    p.drawEllipse(QPointF(190, 135), 16, 16);
    // Ports.
    p.setBrush(QColor(200, 200, 200));
    for (int i = 0; i < 4; ++i)
        p.drawRect(QRectF(280 + i * 70, 115, 50, 40));
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(18);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QPointF(68, 195), QStringLiteral("12 V"));
    p.drawText(QPointF(178, 195), QStringLiteral("V+"));
    // The arrow ends just below and to the right of the V+ lamp drawn at (190, 135).
    DrawArrow(p, QPointF(300, 300), QPointF(205, 160));
    return pm;
}

// A USB plug and what it goes into: the PC's socket or the concentrator's computer port.
QPixmap UsbPicture(bool AtPc)
{
    QPixmap pm(Scaled(380), Scaled(330));
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 2));
    // The PC's case is drawn light; the concentrator's is drawn dark, like the front panel.
    p.setBrush(AtPc ? QColor(190, 190, 200) : QColor(70, 70, 80));
    p.drawRect(QRectF(10, 40, pm.width() - 20, 110));
    p.setBrush(QColor(40, 40, 40));
    p.drawRect(QRectF(110, 80, 70, 30));
    // Plug and cable.
    p.setBrush(QColor(235, 235, 235));
    p.drawRect(QRectF(118, 110, 54, 50));
    p.setPen(QPen(QColor(30, 30, 30), 10, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(145, 160), QPointF(145, 250));
    // Only the concentrator's picture adds the blue block on the cable below the plug.
    if (!AtPc) {
        p.setPen(QPen(Qt::black, 2));
        p.setBrush(QColor(30, 90, 160));
        p.drawRect(QRectF(122, 180, 46, 40));
    }
    DrawArrow(p, QPointF(260, 240), QPointF(180, 140));
    return pm;
}

// Word wrap lets a long instruction break across lines inside the fixed-size dialog rather than
// asking for more width.
QLabel* PageLabel(QWidget* Parent, const char* Name, const QFont& Font)
{
    auto* l = new QLabel(Parent);
    l->setObjectName(QString::fromLatin1(Name));
    l->setFont(Font);
    l->setWordWrap(true);
    return l;
}

// The pixmap is centred in whatever space the layout gives the label.
QLabel* Picture(QWidget* Parent, const char* Name, const QPixmap& Pixmap)
{
    auto* l = new QLabel(Parent);
    l->setObjectName(QString::fromLatin1(Name));
    l->setPixmap(Pixmap);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

} // namespace

// The dialog is fixed at 648 × 648 and the text font at 21 pixels. The labels stay empty until
// FormCreate sets their texts.
TMaintenanceDlg::TMaintenanceDlg(QWidget* Owner) : QDialog(Owner)
{
    setObjectName(QStringLiteral("MaintenanceDlg"));
    setFixedSize(Scaled(810), Scaled(810));
    QFont big = font();
    big.setFamily(QStringLiteral("DejaVu Sans"));
    big.setPixelSize(Scaled(27));

    auto* layout = new QVBoxLayout(this);
    PgcMaintenance = new QTabWidget(this);
    PgcMaintenance->setObjectName(QStringLiteral("PgcMaintenance"));
    // Stretch 1 gives the tab widget all the height the button row leaves.
    layout->addWidget(PgcMaintenance, 1);

    // Created without a parent; addTab reparents the page to the tab widget, which then owns it.
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    auto* page1 = new QVBoxLayout(TabSheet1);
    LabWarn1_1 = PageLabel(TabSheet1, "LabWarn1_1", big);
    LabWarn1_2 = PageLabel(TabSheet1, "LabWarn1_2", big);
    LabWarn1_3 = PageLabel(TabSheet1, "LabWarn1_3", big);
    ImgMaint1 = Picture(TabSheet1, "ImgMaint1", FrontPanelPicture());
    LabAdv1_1 = PageLabel(TabSheet1, "LabAdv1_1", big);
    LabAdv1_2 = PageLabel(TabSheet1, "LabAdv1_2", big);
    LabAdv1_3 = PageLabel(TabSheet1, "LabAdv1_3", big);
    for (QWidget* w : {LabWarn1_1, LabWarn1_2, LabWarn1_3})
        page1->addWidget(w);
    // The picture takes the page's spare height, and the labels keep their natural height.
    page1->addWidget(ImgMaint1, 1);
    for (QWidget* w : {LabAdv1_1, LabAdv1_2, LabAdv1_3})
        page1->addWidget(w);
    PgcMaintenance->addTab(TabSheet1, QStringLiteral("1"));

    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    auto* page2 = new QVBoxLayout(TabSheet2);
    LabWarn2_1 = PageLabel(TabSheet2, "LabWarn2_1", big);
    LabWarn2_2 = PageLabel(TabSheet2, "LabWarn2_2", big);
    LabWarn2_3 = PageLabel(TabSheet2, "LabWarn2_3", big);
    Image1 = Picture(TabSheet2, "Image1", UsbPicture(true));
    Image2 = Picture(TabSheet2, "Image2", UsbPicture(false));
    LabAdv2_1 = PageLabel(TabSheet2, "LabAdv2_1", big);
    LabAdv2_2 = PageLabel(TabSheet2, "LabAdv2_2", big);
    LabAdv2_3 = PageLabel(TabSheet2, "LabAdv2_3", big);
    for (QWidget* w : {LabWarn2_1, LabWarn2_2, LabWarn2_3})
        page2->addWidget(w);
    auto* pictures = new QHBoxLayout;
    pictures->addWidget(Image1);
    pictures->addWidget(Image2);
    page2->addLayout(pictures, 1);
    for (QWidget* w : {LabAdv2_1, LabAdv2_2, LabAdv2_3})
        page2->addWidget(w);
    PgcMaintenance->addTab(TabSheet2, QStringLiteral("2"));

    PnButtons = new QWidget(this);
    PnButtons->setObjectName(QStringLiteral("PnButtons"));
    auto* buttons = new QHBoxLayout(PnButtons);
    BtnOk = new QPushButton(QStringLiteral("OK"), PnButtons);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnOk->setDefault(true);
    // OK ends exec with Accepted; the caller ignores the result.
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addStretch();
    buttons->addWidget(BtnOk);
    buttons->addStretch();
    layout->addWidget(PnButtons);

    // The timer is not started here. FormCreate starts it, and the timer stops itself at its first
    // tick.
    TmrMaint = new QTimer(this);
    TmrMaint->setObjectName(QStringLiteral("TmrMaint"));
    TmrMaint->setInterval(1000);
    // With this as the context object, the connection ends when the dialog is destroyed.
    connect(TmrMaint, &QTimer::timeout, this, [this] { TmrMaintTimer(); });
}

TMaintenanceDlg::~TMaintenanceDlg() = default;

void TMaintenanceDlg::FormCreate()
{
    setWindowTitle(QString::fromLatin1(SMaintenanceCaption));
    LabWarn1_1->setText(Text(SMaintWarn1_1));
    LabWarn1_2->setText(Text(SMaintWarn1_2));
    LabWarn1_3->setText(Text(SMaintWarn1_3));
    LabAdv1_1->setText(Text(SMaintAdv1_1));
    LabAdv1_2->setText(Text(SMaintAdv1_2));
    LabAdv1_3->setText(Text(SMaintAdv1_3));
    LabWarn2_1->setText(Text(SMaintWarn2_1));
    LabWarn2_2->setText(Text(SMaintWarn2_2));
    LabWarn2_3->setText(Text(SMaintWarn2_3));
    LabAdv2_1->setText(Text(SMaintAdv2_1));
    LabAdv2_2->setText(Text(SMaintAdv2_2));
    LabAdv2_3->setText(Text(SMaintAdv2_3));

    // The remote-support system is chosen before the pages appear; closed any other way than
    // by OK, the choice stays AnyDesk.
    FRemoteChoice = 0;
    {
        // The access dialog lives only in this block; its choice is read before it is destroyed.
        TRaccessDlg access(this);
        if (ExecAccessDialog(access) == QDialog::Accepted)
            FRemoteChoice = access.UseTeamViewer() ? 1 : 0;
    }
    // The remote program starts about a second later, normally once the caller has entered exec
    // and the pages are on screen.
    TmrMaint->start();
}

int TMaintenanceDlg::ExecAccessDialog(TRaccessDlg& Dlg)
{
    // Virtual: a derived class can return a modal result without showing anything.
    return Dlg.exec();
}

void TMaintenanceDlg::TmrMaintTimer()
{
    // Stopped first so the program starts only once. A failed start opens a modal message box, and
    // the timer could tick again inside that box's event loop.
    TmrMaint->stop();
    // Any value other than 1 starts AnyDesk.
    if (FRemoteChoice == 1)
        StartTeamViewer();
    else
        StartAnyDesk();
}

void TMaintenanceDlg::StartTeamViewer()
{
    StartRemoteProgram(TeamViewerProgramName);
}

void TMaintenanceDlg::StartAnyDesk()
{
    StartRemoteProgram(AnyDeskProgramName);
}

bool TMaintenanceDlg::StartRemoteProgram(const std::string& Name)
{
    // Only the file of that name in the program's own folder is started: no search path,
    // no shell, no arguments; it runs on its own and is not waited for.
    TProcessOptions options;
    options.Program = JoinPath(ProgramFolder(), Name);
    options.WorkDir = ProgramFolder();
    std::string error;
    // Here a non-zero result from StartProcess means the program was started.
    if (StartProcess(options, &error) != 0)
        return true;
    // Each %s is filled in order: first the full program path, then the error text, giving for
    // example "Cannot start the remote support program folder/AnyDesk: not found".
    std::string text = SRemoteStartError;
    text.replace(text.find("%s"), 2, options.Program);
    text.replace(text.find("%s"), 2, error);
    // Written to the log at level 3 before the box opens, so the message is kept even if the box
    // is dismissed unread.
    WriteLog(3, text);
    ShowStartError(text);
    return false;
}

void TMaintenanceDlg::ShowStartError(const std::string& Text)
{
    QMessageBox::warning(this, windowTitle(), MessageBoxText(Text));
}

// ---- The main window's maintenance action ----

std::unique_ptr<TMaintenanceDlg> TZEPHMainScreen::CreateMaintenanceDlg()
{
    return std::make_unique<TMaintenanceDlg>(this);
}

int TZEPHMainScreen::ExecMaintenanceDlg(TMaintenanceDlg& Dlg)
{
    return Dlg.exec();
}

void TZEPHMainScreen::AcMaintenanceExecute()
{
    try {
        // The unique_ptr destroys the dialog when the action ends, whether exec returns or
        // something throws.
        std::unique_ptr<TMaintenanceDlg> dlg = CreateMaintenanceDlg();
        dlg->FormCreate();
        ExecMaintenanceDlg(*dlg);
    } catch (const std::exception& e) {
        // Failures in construction, the access dialog or exec end here rather than escaping the
        // action.
        AppException(e);
    }
}
