/*
 * Draws the wiring preview beside the device picture. Each entry of PreviewLines for the panel and
 * the current columns becomes a line from the left edge at the channel's height to the right edge
 * at the door row's height, red for exits and green otherwise. A dotted line is added while a
 * channel drag is shown. SetColumns and the drag-line methods each store their state and then call
 * update, so every paint reads the latest values.
 */
#include "zivpreview.h"

#include "zivpictures.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QPainter>

TChannelPreview::TChannelPreview(TZivPanel Panel, int Height, QWidget* Parent) : QWidget(Parent), Panel_(Panel)
{
    setGeometry(PreviewLeft, PreviewTop, PreviewWidth, Height);
    setAcceptDrops(true);
}

void TChannelPreview::SetColumns(const std::array<TZivColumn, ZivMaxColumns>& Columns)
{
    Columns_ = Columns;
    update();
}

void TChannelPreview::StartDragLine(int X, int Y)
{
    // Both ends start at the same point, so the line has zero length until MoveDragLine moves its
    // end.
    Drag_ = {X, Y, X, Y};
    update();
}

void TChannelPreview::MoveDragLine(int X, int Y)
{
    Drag_.ToX = X;
    Drag_.ToY = Y;
    update();
}

void TChannelPreview::ClearDragLine()
{
    Drag_ = {};
    update();
}

void TChannelPreview::Paint(QPainter& Painter) const
{
    for (const auto& line : PreviewLines(Panel_, Columns_)) {
        Painter.setPen(QPen(line.Exits ? QColor(255, 0, 0) : QColor(0, 128, 0), 2));
        Painter.drawLine(QPoint(0, line.ChannelY), QPoint(width(), line.RowY));
    }
    if (Drag_.Active()) {
        Painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        Painter.drawLine(QPoint(Drag_.FromX, Drag_.FromY), QPoint(Drag_.ToX, Drag_.ToY));
    }
}

void TChannelPreview::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    Paint(p);
}

void TChannelPreview::dragEnterEvent(QDragEnterEvent* Event)
{
    if (TChannelImage::FromMimeData(Event->mimeData()))
        Event->acceptProposedAction();
    else
        Event->ignore();
}

void TChannelPreview::dragMoveEvent(QDragMoveEvent* Event)
{
    // Any channel may pass over the wiring; its line follows the mouse.
    if (!TChannelImage::FromMimeData(Event->mimeData())) {
        Event->ignore();
        return;
    }
    const QPoint pt = Event->position().toPoint();
    // Only the end point follows the mouse; the start stays where StartDragLine placed it.
    MoveDragLine(pt.x(), pt.y());
    Event->acceptProposedAction();
}

// The heights 113 and 226 match the ones the device panel uses for the VM4 and ZIV08 previews.
TVM4Preview::TVM4Preview(QWidget* Parent) : TChannelPreview(TZivPanel::Vm4, 113, Parent) {}

TZIV8Preview::TZIV8Preview(QWidget* Parent) : TChannelPreview(TZivPanel::Ziv08, 226, Parent) {}
