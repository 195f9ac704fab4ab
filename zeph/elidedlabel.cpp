#include "elidedlabel.h"

#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>

TElidedLabel::TElidedLabel(QWidget* Parent) : QLabel(Parent)
{
    setTextFormat(Qt::PlainText);
}

void TElidedLabel::SetFullText(const QString& Text)
{
    FFullText = Text;
    setToolTip(Text);
    Elide();
}

QSize TElidedLabel::sizeHint() const
{
    return {minimumWidth(), QLabel::sizeHint().height()};
}

QSize TElidedLabel::minimumSizeHint() const
{
    return {minimumWidth(), QLabel::minimumSizeHint().height()};
}

void TElidedLabel::resizeEvent(QResizeEvent* Event)
{
    QLabel::resizeEvent(Event);
    Elide();
}

void TElidedLabel::Elide()
{
    const int room = std::max(contentsRect().width() - 2 * margin() - 2 * std::max(indent(), 0), 0);
    const QFontMetrics metrics = fontMetrics();
    QString shown = metrics.elidedText(FFullText, Qt::ElideMiddle, room);
    // The elision measures with fractions of a pixel: what is drawn must fit whole.
    for (int less = 1; less < 8 && metrics.horizontalAdvance(shown) > room; ++less)
        shown = metrics.elidedText(FFullText, Qt::ElideMiddle, std::max(room - less, 0));
    if (shown != text())
        setText(shown);
}
