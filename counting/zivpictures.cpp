/*
 * Converts file texts between Windows-1252 bytes and Qt strings, paints the editor's device glyphs
 * and pixmaps with QPainter, and implements the widgets a channel plug is dragged between. A drag
 * carries only an identifier of its source TChannelImage, made of the process id and the object
 * address. FromMimeData turns that identifier back into a live image by matching it against the
 * widgets that exist now, so each drop target works with the image itself. TCommutPicture leaves
 * the drop decision to its OnDragOver and OnDragDrop handlers. TChannelImage reports the start and
 * end of a drag through OnStartDrag and OnEndDrag, called around the blocking QDrag::exec.
 */
#include "zivpictures.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <memory>

namespace {

// Windows-1252 characters 0x80..0x9F; 0 where the code page has none.
constexpr std::array<char16_t, 32> kCp1252High{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Fill and edge colours of the device bodies; kEntries and kExits colour each door's entry and
// exit terminals.
const QColor kBody(0x5a, 0x62, 0x70);
const QColor kBodyEdge(0x33, 0x38, 0x40);
const QColor kEntries(0, 128, 0);
const QColor kExits(255, 0, 0);

// A format private to this program whose payload is "pid:address" as Latin-1 text, written by
// MakeMimeData and parsed by FromMimeData.
const char* const kMimeType = "application/x-ziv-channel-image";

} // namespace

QString FromCp1252(std::string_view Text)
{
    QString s;
    // Each byte gives exactly one UTF-16 unit, so the result has as many characters as the input
    // has bytes.
    s.reserve(static_cast<qsizetype>(Text.size()));
    // Bytes below 0x80 and from 0xA0 up keep their value as a code point. A byte from 0x80 to 0x9F
    // takes its table entry, or keeps its own value when the entry is 0, which lets ToCp1252 give
    // that byte back.
    for (unsigned char c : Text) {
        if (c >= 0x80 && c <= 0x9F && kCp1252High[c - 0x80])
            s += QChar(kCp1252High[c - 0x80]);
        else
            s += QChar(c);
    }
    return s;
}

std::string ToCp1252(const QString& Text)
{
    std::string s;
    s.reserve(static_cast<std::size_t>(Text.size()));
    for (QChar ch : Text) {
        const char16_t u = ch.unicode();
        // ASCII and U+00A0..U+00FF are the same single byte in the code page and are written
        // unchanged.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            s += static_cast<char>(u);
            continue;
        }
        char out = '?';
        // The five bytes the code page leaves undefined came in as U+0081 and so on; they
        // go back as they were.
        if (u >= 0x80 && u <= 0x9F && !kCp1252High[u - 0x80])
            out = static_cast<char>(u);
        // For any character outside Latin-1, all 32 entries are searched; a match at index i gives
        // byte 0x80 + i (index 3 gives 0x83) and replaces the '?' set above.
        for (int i = 0; i < 32; ++i)
            if (kCp1252High[i] && kCp1252High[i] == u)
                out = static_cast<char>(0x80 + i);
        s += out;
    }
    return s;
}

QIcon ZivTypeIcon(int Index)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Index 1 draws the shop window; every other value, not only 0, draws the door.
    if (Index == 1) {
        // Shop window: a framed pane of glass with a reflection.
        p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
        p.setBrush(QColor(0xa8, 0xd8, 0xf0));
        p.drawRect(QRectF(1.5, 2.5, 13, 11));
        p.setPen(QPen(Qt::white, 1.5));
        p.drawLine(QPointF(4, 11), QPointF(9, 5));
        p.drawLine(QPointF(7, 12), QPointF(12, 6));
    } else {
        // Door: a leaf with its knob.
        p.setPen(QPen(QColor(0x50, 0x30, 0x10), 1));
        p.setBrush(QColor(0xb0, 0x70, 0x30));
        p.drawRect(QRectF(3.5, 1.5, 9, 13));
        p.setBrush(QColor(0xf0, 0xd0, 0x40));
        p.drawEllipse(QPointF(10.5, 8.5), 1.2, 1.2);
    }
    return QIcon(pm);
}

QPixmap ZivPlugPixmap(int Part)
{
    // Part 2 draws the cable strip; any other value draws the plug.
    if (Part == 2) {
        QPixmap pm(104, 6);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.fillRect(QRect(0, 1, 104, 4), QColor(0x20, 0x20, 0x20));
        return pm;
    }
    QPixmap pm(30, 22);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor(0xd0, 0xd0, 0xd0));
    p.drawRoundedRect(QRectF(2.5, 3.5, 20, 15), 3, 3);
    p.setBrush(QColor(0x20, 0x20, 0x20));
    p.drawRect(QRectF(22.5, 7.5, 7, 7));
    return pm;
}

QPixmap ZivLedPixmap(bool Lit)
{
    QPixmap pm(22, 22);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Lit ? QColor(0x40, 0xff, 0x40) : QColor(0x20, 0x40, 0x20));
    p.drawEllipse(QPointF(11, 11), 6, 6);
    if (Lit) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 180));
        p.drawEllipse(QPointF(9, 9), 2, 2);
    }
    return pm;
}

QPixmap ZivChannelPixmap(int Channel)
{
    QPixmap pm(50, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor(0xf0, 0xe0, 0x90));
    p.drawRoundedRect(QRectF(0.5, 2.5, 40, 15), 3, 3);
    p.setBrush(QColor(0x90, 0x90, 0x90));
    p.drawRect(QRectF(40.5, 7.5, 9, 5));
    QFont f = p.font();
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    // The label is "CNL" followed by the number, centred in the 40-pixel body to the left of the
    // grey pin.
    p.drawText(QRectF(0, 2, 40, 16), Qt::AlignCenter, QStringLiteral("CNL%1").arg(Channel));
    return pm;
}

const QPixmap& ZivDragCursor(int Number)
{
    // Made on first use, after the application object exists, and kept for the process.
    static const std::unique_ptr<std::array<QPixmap, 8>> table = [] {
        // The table holds eight cursors; entry i is labelled i + 1.
        auto t = std::make_unique<std::array<QPixmap, 8>>();
        for (int i = 0; i < 8; ++i) {
            QPixmap pm(32, 32);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(QColor(0xf0, 0xe0, 0x90));
            p.drawRoundedRect(QRectF(6.5, 8.5, 22, 16), 3, 3);
            p.setBrush(QColor(0x90, 0x90, 0x90));
            p.drawRect(QRectF(0.5, 13.5, 6, 6));
            QFont f = p.font();
            f.setPixelSize(12);
            f.setBold(true);
            p.setFont(f);
            p.drawText(QRectF(6, 8, 22, 16), Qt::AlignCenter, QString::number(i + 1));
            (*t)[i] = pm;
        }
        return t;
    }();
    static const QPixmap none;
    // Numbers outside 10..17, including the default DragCursor 0, give the null pixmap, which
    // mouseMoveEvent checks before using it. For example, 12 gives entry 2, labelled "3".
    if (Number < ZivFirstDragCursor || Number > ZivLastDragCursor)
        return none;
    return (*table)[Number - ZivFirstDragCursor];
}

// ---- TDevicePanel ----

TDevicePanel::TDevicePanel(TZivPanel Panel, QWidget* Parent) : QFrame(Parent), Panel_(Panel)
{
    setAutoFillBackground(true);
}

void TDevicePanel::paintEvent(QPaintEvent* Event)
{
    QFrame::paintEvent(Event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f = p.font();
    f.setPixelSize(13);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::black);

    // ZIV01 draws only its body and its door numbers, then returns; the other panels draw a socket
    // and a cable for each channel.
    if (Panel_ == TZivPanel::Ziv01) {
        p.drawText(QPoint(22, 183), QStringLiteral("ZIV01"));
        p.setPen(QPen(kBodyEdge, 2));
        p.setBrush(kBody);
        p.drawRoundedRect(QRectF(20, 190, 160, 124), 6, 6);
        // Door number beside each socket, door 1 lowest.
        p.setPen(Qt::white);
        f.setPixelSize(11);
        p.setFont(f);
        // The text row is at y = 284 - 28 * (d - 1): door 1 at 284 and door 4 at 200, so the doors
        // count upward.
        for (int d = 1; d <= 4; ++d)
            p.drawText(QRect(30, 284 - 28 * (d - 1), 70, 22), Qt::AlignVCenter | Qt::AlignLeft,
                       QStringLiteral("%1").arg(d));
        return;
    }

    const int channels = PanelChannelCount(Panel_);
    // The body is 10 pixels taller than the preview height, which matches TZIV8Preview (226) and
    // TVM4Preview (113).
    const int previewHeight = Panel_ == TZivPanel::Ziv08 ? 226 : 113;
    p.drawText(QPoint(18, 183), Panel_ == TZivPanel::Ziv08 ? QStringLiteral("ZIV08") : QStringLiteral("VM4"));
    p.setPen(QPen(kBodyEdge, 2));
    p.setBrush(kBody);
    p.drawRoundedRect(QRectF(16, 190, 90, previewHeight + 10), 6, 6);
    for (int c = 1; c <= channels; ++c) {
        // The result of PreviewChannelY is dereferenced without a check, so it has to hold a value
        // for every channel from 1 to PanelChannelCount.
        const int y = 195 + *PreviewChannelY(Panel_, c);
        // Socket on the body and the cable to the channel's plug.
        p.setPen(QPen(QColor(0x20, 0x20, 0x20), 3));
        p.drawLine(QPoint(101, y), QPoint(172, y));
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(QColor(0x20, 0x20, 0x20));
        p.drawEllipse(QPointF(96, y), 5, 5);
    }
}

// ---- TChannelImage ----

TChannelImage::TChannelImage(TZivPanel Panel, int Channel, int Label, QWidget* Parent)
    : QLabel(Parent), Panel_(Panel), Channel_(Channel)
{
    // The pixmap shows Label while Channel_ keeps the position on the picture; the two values may
    // differ.
    setPixmap(ZivChannelPixmap(Label));
    resize(50, 20);
    setCursor(Qt::OpenHandCursor);
}

QMimeData* TChannelImage::MakeMimeData() const
{
    auto* data = new QMimeData;
    // The pid lets FromMimeData refuse drags from other processes; the address identifies the
    // image within this process.
    const QString id = QStringLiteral("%1:%2")
                           .arg(QCoreApplication::applicationPid())
                           .arg(reinterpret_cast<quintptr>(this));
    data->setData(kMimeType, id.toLatin1());
    return data;
}

TChannelImage* TChannelImage::FromMimeData(const QMimeData* Data)
{
    if (!Data || !Data->hasFormat(kMimeType))
        return nullptr;
    const QList<QByteArray> parts = Data->data(kMimeType).split(':');
    // A drag from another process carries another pid and is refused before its address is looked
    // at.
    if (parts.size() != 2 || parts[0].toLongLong() != QCoreApplication::applicationPid())
        return nullptr;
    bool ok = false;
    const quintptr id = parts[1].toULongLong(&ok);
    if (!ok)
        return nullptr;
    // Compare before use: the value comes from a drag and names a live image only when it
    // equals one of the images that exist now.
    for (QWidget* w : QApplication::allWidgets())
        if (auto* img = qobject_cast<TChannelImage*>(w); img && reinterpret_cast<quintptr>(img) == id)
            return img;
    return nullptr;
}

void TChannelImage::mousePressEvent(QMouseEvent* Event)
{
    if (Event->button() == Qt::LeftButton) {
        Pressed_ = true;
        PressPos_ = Event->position().toPoint();
    }
    QLabel::mousePressEvent(Event);
}

void TChannelImage::mouseMoveEvent(QMouseEvent* Event)
{
    // A drag starts only after a left press on this image and a move of at least
    // startDragDistance, measured as Manhattan length, with the button still held; any other move
    // goes to QLabel.
    if (!Pressed_ || !(Event->buttons() & Qt::LeftButton) ||
        (Event->position().toPoint() - PressPos_).manhattanLength() < QApplication::startDragDistance()) {
        QLabel::mouseMoveEvent(Event);
        return;
    }
    // Cleared before the drag so that later moves cannot start a second drag until the next press.
    Pressed_ = false;
    if (OnStartDrag)
        OnStartDrag(this);
    auto* drag = new QDrag(this);
    drag->setMimeData(MakeMimeData());
    const QPixmap& cur = ZivDragCursor(DragCursor);
    // The custom pixmap and its hot spot are set only for a DragCursor number from 10 to 17;
    // otherwise Qt's default drag image is used.
    if (!cur.isNull()) {
        drag->setPixmap(cur);
        drag->setHotSpot(QPoint(3, 16));
    }
    // exec returns only when the drag ends, so by the time OnEndDrag runs, the target's drop
    // handler has already run.
    drag->exec(Qt::MoveAction);
    if (OnEndDrag)
        OnEndDrag(this);
}

void TChannelImage::mouseReleaseEvent(QMouseEvent* Event)
{
    // Any release ends a pending press; only a right-button release reports the global position to
    // OnMouseUp.
    Pressed_ = false;
    if (Event->button() == Qt::RightButton && OnMouseUp)
        OnMouseUp(this, Event->globalPosition().toPoint());
    QLabel::mouseReleaseEvent(Event);
}

// ---- TCommutPicture ----

TCommutPicture::TCommutPicture(TZivPanel Panel, int Height, QWidget* Parent) : QWidget(Parent), Panel_(Panel)
{
    // The width leaves 8 pixels to the right of the terminals for the bracket drawn at
    // ZivTerminalRight + 4.
    resize(ZivTerminalRight + 8, Height);
    setAcceptDrops(true);
}

void TCommutPicture::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int doors = PanelChannelCount(Panel_);
    for (int d = 1; d <= doors; ++d) {
        // CommutRowBand gives door d's entry band (false) and exit band (true); both results are
        // dereferenced without a check.
        const auto in = *CommutRowBand(Panel_, d, false);
        const auto out = *CommutRowBand(Panel_, d, true);
        // A bracket joins the door's two terminals.
        p.setPen(QPen(QColor(0x40, 0x40, 0x40), 2));
        // The bracket is two stubs from the terminals' right edge to mx, each at the middle of its
        // band, joined by a vertical line at mx.
        const int mx = ZivTerminalRight + 4;
        p.drawLine(QPoint(ZivTerminalRight + 1, (in.Top + in.Bottom) / 2), QPoint(mx, (in.Top + in.Bottom) / 2));
        p.drawLine(QPoint(ZivTerminalRight + 1, (out.Top + out.Bottom) / 2), QPoint(mx, (out.Top + out.Bottom) / 2));
        p.drawLine(QPoint(mx, (in.Top + in.Bottom) / 2), QPoint(mx, (out.Top + out.Bottom) / 2));
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(kEntries);
        p.drawRect(QRect(ZivTerminalLeft, in.Top, ZivTerminalRight - ZivTerminalLeft, in.Bottom - in.Top));
        p.setBrush(kExits);
        p.drawRect(QRect(ZivTerminalLeft, out.Top, ZivTerminalRight - ZivTerminalLeft, out.Bottom - out.Top));
    }
}

void TCommutPicture::dragEnterEvent(QDragEnterEvent* Event)
{
    // Enter accepts any channel image so that moves keep coming; each move decides.
    if (TChannelImage::FromMimeData(Event->mimeData()))
        Event->acceptProposedAction();
    else
        Event->ignore();
}

void TCommutPicture::dragMoveEvent(QDragMoveEvent* Event)
{
    TChannelImage* src = TChannelImage::FromMimeData(Event->mimeData());
    // Without an OnDragOver handler, every move is ignored, so a drop is never offered here.
    if (src && OnDragOver && OnDragOver(src, Event->position().toPoint()))
        Event->acceptProposedAction();
    else
        Event->ignore();
}

void TCommutPicture::dropEvent(QDropEvent* Event)
{
    TChannelImage* src = TChannelImage::FromMimeData(Event->mimeData());
    if (!src || !OnDragDrop) {
        Event->ignore();
        return;
    }
    // The drop is accepted after OnDragDrop returns, whatever the handler did.
    OnDragDrop(src, Event->position().toPoint());
    Event->acceptProposedAction();
}
