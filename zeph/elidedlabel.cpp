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
    const int room = contentsRect().width() - 2 * margin() - 2 * indent();
    const QString shown = fontMetrics().elidedText(FFullText, Qt::ElideMiddle, std::max(room, 0));
    if (shown != text())
        setText(shown);
}
