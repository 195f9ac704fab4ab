/*
 * Draws the monitor's LEDs, odometer digit strip and tool-bar icons with QPainter, and copies
 * parts of pictures while dropping a key colour. LEDs and the strip are painted antialiased on a
 * transparent canvas, then flattened by OnYellow onto the window grey, with untouched pixels set
 * to the key yellow kPictureTransparent. CopyTransparent later turns that yellow back into
 * transparency when a piece is drawn. Icons skip the flattening.
 */
#include "vamopictures.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

constexpr int kLedSize = 13;
// Ten slots make the strip 110 pixels wide; digit d starts at x = d * 11.
constexpr int kDigitWidth = 11;
constexpr int kDigitHeight = 16;
constexpr int kIconSize = 32;

// Antialiased drawing is done on a transparent image, then laid on the window colour so
// that no half-yellow fringe remains; pixels never touched become the transparent colour.
QImage OnYellow(const QImage& drawn)
{
    const QColor window(240, 240, 240);
    QImage out(drawn.size(), QImage::Format_RGB32);
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor c = drawn.pixelColor(x, y);
            // Fully transparent pixels take the key colour so that CopyTransparent leaves them
            // out.
            if (c.alpha() == 0) {
                out.setPixelColor(x, y, kPictureTransparent);
                continue;
            }
            // Straight alpha mix onto the grey: a half-covered pure red edge pixel (a = 0.5) gives
            // about (247, 120, 120).
            const double a = c.alphaF();
            QColor mixed = QColor::fromRgbF(float(c.redF() * a + window.redF() * (1 - a)),
                                            float(c.greenF() * a + window.greenF() * (1 - a)),
                                            float(c.blueF() * a + window.blueF() * (1 - a)));
            // A mix that lands on the key colour would vanish: nudge it.
            if (mixed == kPictureTransparent)
                mixed = QColor(254, 254, 0);
            out.setPixelColor(x, y, mixed);
        }
    }
    return out;
}

QImage Blank(int w, int h)
{
    // Starts every pixel at alpha 0, so whatever the painter leaves untouched ends up as key
    // yellow in OnYellow.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

} // namespace

QImage MakeLedPicture(TLedColour Colour)
{
    QColor body, light;
    switch (Colour) {
    case TLedColour::Green:
        body = QColor(0, 170, 0);
        light = QColor(150, 255, 150);
        break;
    case TLedColour::Red:
        body = QColor(200, 0, 0);
        light = QColor(255, 150, 150);
        break;
    // Grey LED.
    default:
        body = QColor(128, 128, 128);
        light = QColor(220, 220, 220);
        break;
    }
    QImage img = Blank(kLedSize, kLedSize);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The highlight sits up and left of the disc centre (6.5, 6.5) and fades to the body colour at
    // radius 7.5.
    QRadialGradient glow(QPointF(4.5, 4.5), 7.5);
    glow.setColorAt(0, light);
    glow.setColorAt(1, body);
    p.setBrush(glow);
    p.setPen(QPen(body.darker(170), 1));
    // The one-pixel margin keeps the outline inside the 13-pixel image.
    p.drawEllipse(QRectF(1, 1, kLedSize - 2, kLedSize - 2));
    p.end();
    return OnYellow(img);
}

QImage MakeOdometerStrip()
{
    QImage img = Blank(10 * kDigitWidth, kDigitHeight);
    QPainter p(&img);
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(13);
    font.setBold(true);
    p.setFont(font);
    for (int d = 0; d < 10; ++d) {
        const QRect slot(d * kDigitWidth, 0, kDigitWidth, kDigitHeight);
        // A drum of the counter: dark face, lighter band in the middle, white figure.
        QLinearGradient face(slot.topLeft(), slot.bottomLeft());
        face.setColorAt(0, QColor(20, 20, 20));
        face.setColorAt(0.5, QColor(70, 70, 70));
        face.setColorAt(1, QColor(20, 20, 20));
        // Leaving each slot's last column unpainted gives a one-pixel gap between drums, which
        // becomes transparent when copied.
        p.fillRect(slot.adjusted(0, 0, -1, 0), face);
        p.setPen(Qt::white);
        p.drawText(slot.adjusted(0, 0, -1, 0), Qt::AlignCenter, QString::number(d));
    }
    p.end();
    return OnYellow(img);
}

QIcon MakeVamoIcon(TVamoImage Image)
{
    QImage img = Blank(kIconSize, kIconSize);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    switch (Image) {
    case TVamoImage::Detect: {
        // A concentrator box under a magnifying glass.
        p.setPen(QPen(QColor(60, 60, 60), 1.5));
        p.setBrush(QColor(200, 200, 215));
        p.drawRoundedRect(QRectF(3, 14, 20, 14), 2, 2);
        p.setBrush(QColor(0, 170, 0));
        p.drawEllipse(QRectF(6, 18, 4, 4));
        p.setPen(QPen(QColor(40, 40, 120), 3));
        p.setBrush(QColor(180, 210, 255, 160));
        p.drawEllipse(QRectF(13, 3, 13, 13));
        p.drawLine(QPointF(24, 15), QPointF(30, 22));
        break;
    }
    case TVamoImage::Start: {
        p.setPen(QPen(QColor(0, 100, 0), 1.5));
        p.setBrush(QColor(40, 180, 40));
        p.drawPolygon(QPolygonF({QPointF(8, 4), QPointF(28, 16), QPointF(8, 28)}));
        break;
    }
    case TVamoImage::Stop: {
        p.setPen(QPen(QColor(120, 0, 0), 1.5));
        p.setBrush(QColor(210, 30, 30));
        p.drawRoundedRect(QRectF(6, 6, 20, 20), 2, 2);
        break;
    }
    case TVamoImage::ResetDevice:
    case TVamoImage::ResetCounts: {
        // Both reset images share the orange arrow below; only the inner figure differs: a device
        // box or a two-digit counter.
        if (Image == TVamoImage::ResetDevice) {
            p.setPen(QPen(QColor(60, 60, 60), 1.5));
            p.setBrush(QColor(200, 200, 215));
            p.drawRoundedRect(QRectF(8, 10, 16, 12), 2, 2);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(30, 30, 30));
            p.drawRect(QRectF(9, 10, 14, 12));
            QFont font("DejaVu Sans Mono");
            font.setPixelSize(11);
            font.setBold(true);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(QRectF(9, 10, 14, 12), Qt::AlignCenter, "00");
        }
        // A turning arrow around it.
        p.setPen(QPen(QColor(220, 120, 0), 3, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree: the arc starts at 60 degrees and runs 300, leaving
        // the upper-right gap where the arrowhead is drawn.
        p.drawArc(QRectF(3, 3, 26, 26), 60 * 16, 300 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(220, 120, 0));
        p.drawPolygon(QPolygonF({QPointF(22, 1), QPointF(29, 6), QPointF(21, 10)}));
        break;
    }
    }
    p.end();
    // Icons keep their real alpha: they are neither flattened nor keyed.
    return QIcon(QPixmap::fromImage(img));
}

void CopyTransparent(QPainter& Painter, QPoint Target, const QImage& Source, const QRect& SourceRect)
{
    const QRect part = SourceRect.intersected(Source.rect());
    // ARGB32 lets a pixel carry alpha 0 and makes each scan line an array of QRgb.
    QImage keyed = Source.copy(part).convertToFormat(QImage::Format_ARGB32);
    const QRgb key = kPictureTransparent.rgb();
    for (int y = 0; y < keyed.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(keyed.scanLine(y));
        for (int x = 0; x < keyed.width(); ++x)
            if ((line[x] | 0xFF000000u) == key)
                line[x] = 0;
    }
    // The clipped part keeps its place relative to SourceRect: a SourceRect starting at x = -3
    // draws its first real column 3 pixels right of Target.
    Painter.drawImage(Target + (part.topLeft() - SourceRect.topLeft()), keyed);
}
