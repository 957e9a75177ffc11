#pragma once
// The layout arithmetic of the always-landscape canvas, kept free of any window so that every
// orientation can be checked by value: where the frame lands, where a button sits, how a device
// point maps back onto the canvas and from there into logical frame pixels.

#include <QPoint>
#include <QPointF>
#include <QRect>

namespace sorrel::platform {

// The landscape layout of one presentation.
struct DedavozuGeometry {
  int canvasWidth = 1;   // the longer window side
  int canvasHeight = 1;  // the shorter window side
  QRect content;         // the area the frame is letterboxed into
  QRect image;           // where the frame (or the clear colour) is drawn inside content
};

// Round half away from zero and saturate, for every layout value computed in double.
int roundToInt(double value);

// Layout of a window of windowWidth x windowHeight device pixels showing a frame of
// frameWidth x frameHeight (the caller substitutes the logical size for a missing frame).
DedavozuGeometry computeLandscapeGeometry(int windowWidth, int windowHeight, int frameWidth,
                                          int frameHeight);

// The square of a virtual button centred at xPercent / yPercent of the whole canvas.
QRect computeButtonRect(int xPercent, int yPercent, const DedavozuGeometry& g);

// Inverse of the rotation with which an upright window draws the canvas; landscape windows map
// one to one (unclamped).
QPoint mapDeviceToLandscape(const QPointF& point, int windowWidth, int windowHeight,
                            bool leftOrientation);

// A canvas point in logical frame pixels, clamped to the picture edges; (0, 0) when the picture is
// too small to scale from.
QPoint landscapeToLogical(const QPoint& point, const QRect& image, int logicalWidth,
                          int logicalHeight);

// Pen width of the button outline and pixel size of the button labels on a canvas of that height.
int buttonPenWidth(int canvasHeight);
int buttonLabelPixelSize(int canvasHeight);

}  // namespace sorrel::platform
