// The wiring previews of the box configuration editor: the lines from the VM4's or ZIV08's
// channels to the door rows, drawn between the channel plugs and the commutation picture,
// and the dotted line that follows a dragged channel.
#pragma once

#include "zivtabmodel.h"

#include <QWidget>

#include <array>

// A dragged channel's line, from its plug to the mouse; all zero when no drag is going on.
struct TDragLine {
    int FromX = 0;
    int FromY = 0;
    int ToX = 0;
    int ToY = 0;
    bool Active() const { return FromX != 0 || FromY != 0 || ToX != 0 || ToY != 0; }
};

class TChannelPreview : public QWidget {
    Q_OBJECT
public:
    // Placed on the device panel at left 222, top 195, 50 wide.
    static constexpr int PreviewLeft = 222;
    static constexpr int PreviewTop = 195;
    static constexpr int PreviewWidth = 50;

    TZivPanel Panel() const { return Panel_; }

    // Takes a copy of the configuration's columns and repaints.
    void SetColumns(const std::array<TZivColumn, ZivMaxColumns>& Columns);
    const std::array<TZivColumn, ZivMaxColumns>& Columns() const { return Columns_; }

    void StartDragLine(int X, int Y);
    void MoveDragLine(int X, int Y);
    void ClearDragLine();
    const TDragLine& DragLine() const { return Drag_; }

    // Draws the wiring and the drag line; the screen and image grabs share it.
    void Paint(QPainter& Painter) const;

protected:
    TChannelPreview(TZivPanel Panel, int Height, QWidget* Parent);
    void paintEvent(QPaintEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dragMoveEvent(QDragMoveEvent* Event) override;

private:
    TZivPanel Panel_;
    std::array<TZivColumn, ZivMaxColumns> Columns_{};
    TDragLine Drag_;
};

class TVM4Preview : public TChannelPreview {
    Q_OBJECT
public:
    explicit TVM4Preview(QWidget* Parent);
};

class TZIV8Preview : public TChannelPreview {
    Q_OBJECT
public:
    explicit TZIV8Preview(QWidget* Parent);
};
