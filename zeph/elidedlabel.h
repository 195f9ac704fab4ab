// The status line of the window: a label that shows its whole text where it fits, and
// otherwise its start and its end with an ellipsis in the middle, so that the end of a path
// (the file's name) stays in sight; the whole text is its tool tip. It never asks for more
// room than its minimum width, so a long text does not widen the window.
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
    void Elide();
    QString FFullText;
};
