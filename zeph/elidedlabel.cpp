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

void TElidedLabel::Wrap()
{
    const int room = std::max(contentsRect().width() - 2 * margin() - 2 * std::max(indent(), 0), 1);
    if (room == FWrappedWidth)
        return;
    FWrappedWidth = room;
    const QString shown = BreakableWithin(FFullText, fontMetrics(), room);
    if (shown != text())
        setText(shown);
    // The status bar takes the height of its tallest item when it handles the layout request
    // this posts. Never sent at once: the status bar rebuilds its layout then, which must not
    // happen while Qt walks its children (a resize while they are being shown).
    updateGeometry();
}
