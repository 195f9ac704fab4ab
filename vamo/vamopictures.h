// The monitor's pictures, drawn by code: the three state LEDs (13 x 13), the odometer's
// digit strip (110 x 16) and the 32 x 32 images of its actions. Like the pictures they
// stand for, each has a yellow background that is left out when it is copied.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPoint>
#include <QRect>

class QPainter;

// The colour treated as transparent when a picture is copied.
inline const QColor kPictureTransparent(255, 255, 0);

enum class TLedColour { Grey, Green, Red };
// A round LED on a yellow background.
QImage MakeLedPicture(TLedColour Colour);
// The digits 0 to 9 side by side, in equal widths, on a yellow background.
QImage MakeOdometerStrip();

enum class TVamoImage { Detect, Start, Stop, ResetDevice, ResetCounts };
// A tool-bar image, 32 x 32.
QIcon MakeVamoIcon(TVamoImage Image);

// Copies Source (its part SourceRect) to Target with its top-left corner at Target's point,
// leaving out the pixels of the transparent colour.
void CopyTransparent(QPainter& Painter, QPoint Target, const QImage& Source, const QRect& SourceRect);
