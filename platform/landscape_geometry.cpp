#include "platform/internal/landscape_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/saturating.h"

namespace sorrel::platform {
namespace {

// The frame is letterboxed into this share of each canvas side; the strip left below it keeps the
// picture clear of the virtual buttons that usually sit along the bottom.
constexpr double kContentShare = 0.8;
// Keeps the scale positive when a side is so long that the picture would round to nothing.
constexpr double kMinimumScale = 0.0001;
// A button's side as a share of the canvas height: big enough for a thumb on a phone screen.
constexpr double kButtonSideShare = 0.1;
// Outline width and label size follow the canvas height so buttons look alike on every screen;
// labels never go below 8 pixels, where glyphs stop being legible.
constexpr double kButtonPenShare = 0.015;
constexpr double kButtonLabelShare = 0.035;
constexpr int kMinimumLabelPixelSize = 8;

}  // namespace

int roundToInt(double value) { return saturatingCast<int>(std::round(value)); }

DedavozuGeometry computeLandscapeGeometry(int windowWidth, int windowHeight, int frameWidth,
                                          int frameHeight) {
  DedavozuGeometry g;
  g.canvasWidth = std::max(1, std::max(windowWidth, windowHeight));
  g.canvasHeight = std::max(1, std::min(windowWidth, windowHeight));
  const int cw = std::max(1, roundToInt(g.canvasWidth * kContentShare));
  const int ch = std::max(1, roundToInt(g.canvasHeight * kContentShare));
  g.content = QRect((g.canvasWidth - cw) / 2, 0, cw, ch);
  const double scale =
      std::max(kMinimumScale, std::min(static_cast<double>(cw) / std::max(1, frameWidth),
                                       static_cast<double>(ch) / std::max(1, frameHeight)));
  const int iw = std::clamp(roundToInt(frameWidth * scale), 1, cw);
  const int ih = std::clamp(roundToInt(frameHeight * scale), 1, ch);
  g.image = QRect(g.content.x() + (cw - iw) / 2, g.content.y() + (ch - ih) / 2, iw, ih);
  return g;
}

QRect computeButtonRect(int xPercent, int yPercent, const DedavozuGeometry& g) {
  const int side = std::max(1, roundToInt(g.canvasHeight * kButtonSideShare));
  const double x = g.canvasWidth * static_cast<double>(xPercent) / 100.0;
  const double y = g.canvasHeight * static_cast<double>(yPercent) / 100.0;
  const int cx = std::clamp(roundToInt(x), 0, g.canvasWidth);
  const int cy = std::clamp(roundToInt(y), 0, g.canvasHeight);
  return QRect(cx - side / 2, cy - side / 2, side, side);
}

QPoint mapDeviceToLandscape(const QPointF& point, int windowWidth, int windowHeight,
                            bool leftOrientation) {
  const int px = roundToInt(point.x());
  const int py = roundToInt(point.y());
  const int w = windowWidth;
  const int h = windowHeight;
  if (w >= h) return QPoint(px, py);
  const int maxX = std::max(0, h - 1);
  const int maxY = std::max(0, w - 1);
  if (leftOrientation) return QPoint(std::clamp(h - 1 - py, 0, maxX), std::clamp(px, 0, maxY));
  return QPoint(std::clamp(py, 0, maxX), std::clamp(w - 1 - px, 0, maxY));
}

QPoint landscapeToLogical(const QPoint& point, const QRect& image, int logicalWidth,
                          int logicalHeight) {
  if (image.width() < 2 || image.height() < 2) return QPoint(0, 0);
  // 64-bit: the logical size is whatever the script asked for and times the picture side it can
  // pass the 32-bit range.
  const auto scaleAxis = [](std::int64_t offset, std::int64_t span, std::int64_t logical) {
    const std::int64_t r = std::clamp<std::int64_t>(offset, 0, span - 1);
    const std::int64_t v = ((logical - 1) * r + (span - 1) / 2) / (span - 1);
    return static_cast<int>(std::clamp<std::int64_t>(v, 0, logical - 1));
  };
  return QPoint(scaleAxis(std::int64_t{point.x()} - image.x(), image.width(), logicalWidth),
                scaleAxis(std::int64_t{point.y()} - image.y(), image.height(), logicalHeight));
}

int buttonPenWidth(int canvasHeight) {
  return std::max(1, roundToInt(canvasHeight * kButtonPenShare));
}

int buttonLabelPixelSize(int canvasHeight) {
  return std::max(kMinimumLabelPixelSize, roundToInt(canvasHeight * kButtonLabelShare));
}

}  // namespace sorrel::platform
