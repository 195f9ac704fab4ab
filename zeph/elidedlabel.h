// The status line of the window: a label that shows its whole text, wrapping onto more lines
// where one does not hold it (a long folder name breaks between its characters), so that no
// part of a message (the reason of a failure, the end of a path) is ever cut out; the whole
// text is also its tool tip. It never asks for more width than its minimum, so a long text
// does not widen the window: the status bar grows in height instead, up to a few lines, so
// that it does not make the window taller either (a longer text is cut at the end of its last
// line, and read whole in the tool tip and the log).
#pragma once

#include <QLabel>
#include <QString>

class TElidedLabel : public QLabel {
public:
    explicit TElidedLabel(QWidget* Parent = nullptr);

    void SetFullText(const QString& Text);
    const QString& FullText() const { return FFullText; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    // Sets the text with its break points for the present width; asks the status bar for
    // the height it now needs.
    void Wrap();
    QString FFullText;
    int FWrappedWidth = -1;
};
