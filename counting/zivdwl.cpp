/*
 * A dialog that runs the readout held in Readout_ and shows its messages as a colored, iconed log.
 * The constructor starts TmrStartStop with TmrStartStopTag at 0, so the first timeout calls Run;
 * Readout_ reports lines through OnLog into AddLog, and TZivLogDelegate paints each line by the
 * kind stored on the item. When the run ends, ArmEnding either sets the tag to 1 and restarts the
 * timer, so that the next timeout closes the dialog, or shows BtnClose. The window stays 62 pixels
 * tall, showing only the picture and button row, until Run enlarges it to show the log.
 */
#include "zivdwl.h"

#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int PictureLeft = 0;
constexpr int PictureWidth = 245;
constexpr int PictureHeight = 60;
constexpr int ControlsHeight = 62;
constexpr int DesignWidth = 375;
constexpr int LogWidth = 376;
constexpr int LogHeight = 216;
constexpr int TimerInterval = 200;

// The suite's texts are Windows-1252 bytes; only 0x80..0x9F differ from Latin-1.
QString FromAnsi(const std::string& Text)
{
    static const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString out;
    // Each input byte becomes exactly one UTF-16 unit, so the output is as long as the input.
    out.reserve(int(Text.size()));
    for (unsigned char c : Text)
        out += QChar(c >= 0x80 && c < 0xA0 ? high[c - 0x80] : char16_t(c));
    return out;
}

// Draws a 16x16 icon on a transparent background: a filled circle plus a mark chosen by Shape; 1,
// 2 and 3 pick the drawings below, and any other value draws the information mark.
QIcon KindIcon(const QColor& Fill, const QColor& Mark, int Shape)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Mark);
    p.setBrush(Fill);
    p.drawEllipse(1, 1, 14, 14);
    p.setPen(QPen(Mark, 2));
    switch (Shape) {
    case 1: // sent: arrow right
        p.drawLine(4, 8, 11, 8);
        p.drawLine(8, 5, 11, 8);
        p.drawLine(8, 11, 11, 8);
        break;
    case 2: // received: arrow left
        p.drawLine(5, 8, 12, 8);
        p.drawLine(5, 8, 8, 5);
        p.drawLine(5, 8, 8, 11);
        break;
    case 3: // error: cross
        p.drawLine(5, 5, 11, 11);
        p.drawLine(11, 5, 5, 11);
        break;
    default: // information: i
        p.drawPoint(8, 5);
        p.drawLine(8, 7, 8, 12);
        break;
    }
    return QIcon(pm);
}

QPixmap InterrogatePicture()
{
    // The pixmap is never filled before drawing, but fillRect paints all of pm.rect() with the
    // gradient, so no pixel is left undefined.
    QPixmap pm(PictureWidth, PictureHeight);
    QPainter p(&pm);
    QLinearGradient g(0, 0, PictureWidth, 0);
    g.setColorAt(0, QColor(0, 51, 102));
    g.setColorAt(1, QColor(102, 153, 204));
    p.fillRect(pm.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    // A counting box and the PC, with the exchange between them.
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(224, 224, 255));
    p.drawRoundedRect(12, 14, 40, 32, 4, 4);
    p.drawRect(190, 12, 42, 28);
    p.drawLine(200, 46, 222, 46);
    p.setPen(QPen(QColor(224, 255, 224), 2, Qt::DashLine));
    p.drawLine(60, 30, 182, 30);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(60, 34, 122, 20), Qt::AlignCenter, QStringLiteral("ZIV"));
    return pm;
}

} // namespace

// Every kind other than sent, received and error, unknown values included, gets white background
// and black text.
TZivLogColors LogLineColors(int Kind)
{
    switch (Kind) {
    case lkSent:
        return {QColor(224, 224, 255), QColor(0, 0, 102)};
    case lkReceived:
        return {QColor(224, 255, 224), QColor(51, 102, 0)};
    case lkError:
        return {QColor(255, 224, 224), QColor(204, 0, 0)};
    default:
        return {QColor(Qt::white), QColor(Qt::black)};
    }
}

// LvLogCustomDrawItem: the list's own drawing of the line is replaced entirely.
void TZivLogDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const
{
    QStyleOptionViewItem opt(Option);
    initStyleOption(&opt, Index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();

    const int kind = Index.data(Qt::UserRole).toInt();
    TZivLogColors colors = LogLineColors(kind);
    // Selection overrides the kind colors with the palette's highlight pair, so a selected line
    // looks the same whatever its kind.
    if (opt.state & QStyle::State_Selected) {
        colors.Background = opt.palette.color(QPalette::Highlight);
        colors.Text = opt.palette.color(QPalette::HighlightedText);
    }

    Painter->save();
    Painter->fillRect(opt.rect, colors.Background);
    const QRect iconRect = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, widget);
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    if (!opt.icon.isNull())
        Painter->drawPixmap(iconRect.topLeft(), opt.icon.pixmap(opt.decorationSize));
    Painter->setPen(colors.Text);
    Painter->setFont(opt.font);
    // Text is offset 2 pixels into the style's text rectangle and kept to one line.
    Painter->drawText(textRect.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, opt.text);
    if (opt.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(opt);
        focus.rect = opt.rect;
        // The focus frame is told the background actually painted, which may be the kind color
        // rather than the palette base.
        focus.backgroundColor = colors.Background;
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, Painter, widget);
    }
    Painter->restore();
}

TZivDownloadDlg::TZivDownloadDlg(QWidget* Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("ZivDownloadDlg"));
    // No border icons: the dialog closes through its button or by itself.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The window is only as tall as the picture until the log is shown.
    layout->setSizeConstraint(QLayout::SetNoConstraint);

    PnControls = new QWidget(this);
    PnControls->setObjectName(QStringLiteral("PnControls"));
    PnControls->setFixedHeight(ControlsHeight);
    ImgInterrogate = new QLabel(PnControls);
    ImgInterrogate->setObjectName(QStringLiteral("ImgInterrogate"));
    ImgInterrogate->setGeometry(PictureLeft, 0, PictureWidth, PictureHeight);
    ImgInterrogate->setPixmap(InterrogatePicture());
    BtnClose = new QPushButton(PnControls);
    BtnClose->setObjectName(QStringLiteral("BtnClose"));
    BtnClose->setGeometry(256, 8, 113, 45);
    BtnClose->setText(QString::fromLatin1(SZivClose));
    BtnClose->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    BtnClose->hide();
    connect(BtnClose, &QPushButton::clicked, this, &TZivDownloadDlg::close);
    layout->addWidget(PnControls);

    PnLog = new QWidget(this);
    PnLog->setObjectName(QStringLiteral("PnLog"));
    auto* logLayout = new QVBoxLayout(PnLog);
    logLayout->setContentsMargins(4, 4, 4, 4);
    LvLog = new QListWidget(PnLog);
    LvLog->setObjectName(QStringLiteral("LvLog"));
    LvLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LvLog->setSelectionBehavior(QAbstractItemView::SelectRows);
    LvLog->setIconSize(QSize(16, 16));
    LvLog->setUniformItemSizes(true);
    LvLog->setItemDelegate(new TZivLogDelegate(LvLog));
    logLayout->addWidget(LvLog);
    layout->addWidget(PnLog, 1);

    ImlLog = {KindIcon(Qt::white, QColor(0, 51, 153), 0), KindIcon(QColor(224, 224, 255), QColor(0, 0, 102), 1),
              KindIcon(QColor(224, 255, 224), QColor(51, 102, 0), 2),
              KindIcon(QColor(255, 224, 224), QColor(204, 0, 0), 3)};

    // 375 by 62: only the picture and button row are visible.
    resize(DesignWidth, ControlsHeight);

    Readout_.OnLog = [this](int Kind, const std::string& Text) { AddLog(Kind, Text); };
    // Lets queued events, such as repainting newly added log lines, be handled while Readout_.Run
    // executes inside the timer slot.
    Readout_.OnProcessMessages = [] { QCoreApplication::processEvents(); };

    TmrStartStop = new QTimer(this);
    TmrStartStop->setObjectName(QStringLiteral("TmrStartStop"));
    TmrStartStop->setInterval(TimerInterval);
    connect(TmrStartStop, &QTimer::timeout, this, &TZivDownloadDlg::TmrStartStopTimer);
    TmrStartStopTag = 0;
    // The first timeout, 200 ms after construction, finds the tag at 0 and starts the readout, by
    // which time SetConfig and SetAutoClose can have been called.
    TmrStartStop->start();
}

TZivDownloadDlg::~TZivDownloadDlg() = default;

void TZivDownloadDlg::SetConfig(const TZivConfig* Config)
{
    // A null configuration is ignored: neither the readout's configuration nor the title changes.
    if (!Config)
        return;
    Readout_.SetConfig(Config);
    setWindowTitle(FromAnsi(Readout_.Config().GetDeviceType()));
}

void TZivDownloadDlg::SetAutoClose(bool Value)
{
    AutoClose_ = Value;
    // With auto-close the width is the picture's alone, 245 + 2*0 = 245, which cuts the button
    // off; otherwise it reaches the button's right edge, 256 + 113 + 0 = 369.
    const int width = Value ? PictureWidth + 2 * PictureLeft : BtnClose->x() + BtnClose->width() + PictureLeft;
    resize(width, height());
}

void TZivDownloadDlg::AddLog(int Kind, const std::string& Text)
{
    // At the line limit the oldest line is taken out and deleted before the new one is added, so
    // the count never exceeds ZivDownloadLogLines.
    if (LvLog->count() >= ZivDownloadLogLines)
        delete LvLog->takeItem(0);
    auto* item = new QListWidgetItem(FromAnsi(Text));
    item->setData(Qt::UserRole, Kind);
    // Kind indexes ImlLog directly; a kind outside 0..3 gets no icon, though the delegate still
    // colors it.
    if (Kind >= 0 && Kind < int(ImlLog.size()))
        item->setIcon(ImlLog[size_t(Kind)]);
    LvLog->addItem(item);
    // Selecting and scrolling to each new line keeps the latest message in view.
    LvLog->setCurrentItem(item);
    LvLog->scrollToItem(item);
}

void TZivDownloadDlg::Run()
{
    const TZivReadoutOutcome outcome = Readout_.Run();
    // A busy readout leaves everything as it is: no resize, no Finish, no ending armed.
    if (outcome == TZivReadoutOutcome::Busy)
        return;
    if (outcome != TZivReadoutOutcome::NotBound) {
        if (!AutoClose_)
            resize(LogWidth, LogHeight);
        Readout_.Finish();
    }
    // Also after a failed binding: a caller waiting for the dialog must see it end.
    ArmEnding();
}

void TZivDownloadDlg::ArmEnding()
{
    if (AutoClose_) {
        TmrStartStopTag = 1;
        // The timer was stopped in TmrStartStopTimer before Run, so it is restarted here with tag
        // 1 to make its next timeout close the dialog.
        TmrStartStop->start();
    } else {
        BtnClose->show();
    }
}

void TZivDownloadDlg::TmrStartStopTimer()
{
    // Stopping first makes each timeout act only once; otherwise the timer would keep firing every
    // 200 ms, including through processEvents while Run is still in progress, and start Run again.
    TmrStartStop->stop();
    if (TmrStartStopTag == 0)
        Run();
    else
        done(ZivModalCancel); // closes, and ends a caller's wait on a dialog not shown modally
}

void TZivDownloadDlg::reject()
{
    // Escape and closing the window give the same result code, ZivModalCancel, as the timer's
    // automatic close.
    done(ZivModalCancel);
}
