// The pictures of the box configuration editor, drawn by code: device bodies, plugs, LEDs,
// door and shop-window glyphs, channel plugs and their drag cursors, and the two picture
// widgets the user drags channels between (channel images, commutation pictures).
#pragma once

#include "zivtabmodel.h"

#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <string_view>

class QMimeData;

// Door names and other file texts are Windows-1252 bytes; the widgets show Unicode.
QString FromCp1252(std::string_view Text);
// Characters Windows-1252 lacks become '?'.
std::string ToCp1252(const QString& Text);

// Glyphs of the type buttons: 0 door, 1 shop window.
QIcon ZivTypeIcon(int Index);
// ZIV01 plug: part 1 the plug in its socket, part 2 its cable.
QPixmap ZivPlugPixmap(int Part);
// ZIV01 LED: dark (entries only) or lit (entries and exits).
QPixmap ZivLedPixmap(bool Lit);
// A channel plug labelled with its channel number.
QPixmap ZivChannelPixmap(int Channel);

// Drag cursors: numbers 10 to 17 hold channels 1 to 8, made once per process.
constexpr int ZivFirstDragCursor = 10;
constexpr int ZivLastDragCursor = 17;
const QPixmap& ZivDragCursor(int Number);

// A device panel: paints the device's body behind its controls.
class TDevicePanel : public QFrame {
    Q_OBJECT
public:
    TDevicePanel(TZivPanel Panel, QWidget* Parent);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    TZivPanel Panel_;
};

// A channel plug of the VM4 or ZIV08 picture: dragged onto a door row, or right-clicked for
// the wiring menu.
class TChannelImage : public QLabel {
    Q_OBJECT
public:
    // Channel: the position on the picture (the column of the edited configuration);
    // Label: the channel number printed on the plug.
    TChannelImage(TZivPanel Panel, int Channel, int Label, QWidget* Parent);

    TZivPanel Panel() const { return Panel_; }
    int Channel() const { return Channel_; }
    int DragCursor = 0;

    // Drag data naming this image; only this process can read it back.
    QMimeData* MakeMimeData() const;
    // The channel image a drag came from, when it was one of this process's; else null.
    static TChannelImage* FromMimeData(const QMimeData* Data);

    std::function<void(TChannelImage*)> OnStartDrag;
    std::function<void(TChannelImage*)> OnEndDrag;
    std::function<void(TChannelImage*, QPoint GlobalPos)> OnMouseUp;

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    TZivPanel Panel_;
    int Channel_;
    QPoint PressPos_;
    bool Pressed_ = false;
};

// The door rows of the VM4 or ZIV08 picture, which channels are dropped on. Transparent but
// for the rows, so the preview beside it shows through.
class TCommutPicture : public QWidget {
    Q_OBJECT
public:
    TCommutPicture(TZivPanel Panel, int Height, QWidget* Parent);

    // Asked while a drag moves over the picture: whether a drop here is allowed.
    std::function<bool(TChannelImage* Source, QPoint Pos)> OnDragOver;
    std::function<void(TChannelImage* Source, QPoint Pos)> OnDragDrop;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dragMoveEvent(QDragMoveEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    TZivPanel Panel_;
};
