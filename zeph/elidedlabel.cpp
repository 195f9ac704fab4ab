#include "elidedlabel.h"

#include "zivwserv.h"

#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>

TElidedLabel::TElidedLabel(QWidget* Parent) : QLabel(Parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

void TElidedLabel::SetFullText(const QString& Text)
{
    FFullText = Text;
    setToolTip(Text);
    FWrappedWidth = -1;
    Wrap();
}

QSize TElidedLabel::sizeHint() const
{
    return {minimumWidth(), heightForWidth(std::max(width(), minimumWidth()))};
}

QSize TElidedLabel::minimumSizeHint() const
{
    return sizeHint();
}

void TElidedLabel::resizeEvent(QResizeEvent* Event)
{
    QLabel::resizeEvent(Event);
    if (Event->size().width() != Event->oldSize().width())
        Wrap();
}

namespace {

// The most lines the status line takes: a longer text is cut at the end of the last one (the
// tool tip and the log hold it whole), so that it never makes the window taller.
constexpr int MaxLines = 4;

int LinesOf(const QString& Text, const QFontMetrics& Fm, int Room)
{
    const QRect r = Fm.boundingRect(QRect(0, 0, Room, 1 << 20), Qt::TextWordWrap, Text);
    return (r.height() + Fm.lineSpacing() - 1) / std::max(Fm.lineSpacing(), 1);
}

// Text broken where it may be, at most MaxLines lines of Room: cut with an ellipsis where it
// would take more.
QString WithinLines(const QString& Text, const QFontMetrics& Fm, int Room)
{
    const QString whole = BreakableWithin(Text, Fm, Room);
    if (LinesOf(whole, Fm, Room) <= MaxLines)
        return whole;
    // The longest start of the text that still fits with the ellipsis.
    qsizetype low = 0, high = Text.size();
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (LinesOf(BreakableWithin(Text.left(mid) + QChar(0x2026), Fm, Room), Fm, Room) <= MaxLines)
            low = mid;
        else
            high = mid - 1;
    }
    return BreakableWithin(Text.left(low) + QChar(0x2026), Fm, Room);
}

} // namespace

void TElidedLabel::Wrap()
{
    const int room = std::max(contentsRect().width() - 2 * margin() - 2 * std::max(indent(), 0), 1);
    if (room == FWrappedWidth)
        return;
    FWrappedWidth = room;
    const QString shown = WithinLines(FFullText, fontMetrics(), room);
    if (shown != text())
        setText(shown);
    // The status bar takes the height of its tallest item when it handles the layout request
    // this posts. Never sent at once: the status bar rebuilds its layout then, which must not
    // happen while Qt walks its children (a resize while they are being shown).
    updateGeometry();
}
