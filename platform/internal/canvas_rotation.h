#pragma once
// Turning the landscape canvas a quarter onto an upright screen. A rotated QPainter draw goes
// through Qt's general transformed path, per pixel; a quarter turn is an exact pixel permutation,
// so it is copied directly, tile by tile to stay within the cache.

#include <QImage>

namespace sorrel::platform {

// Writes `canvas` (W x H) turned a quarter into `device` (H x W): for the left orientation device
// pixel (x, y) shows canvas pixel (W - 1 - y, x), otherwise canvas pixel (y, H - 1 - x) — the same
// pixels as drawing it with a painter turned by -90 or +90 degrees. Both images must be opaque
// 32-bit 0xAARRGGBB images of those sizes; returns false, writing nothing, when they are not.
bool copyTurnedQuarter(const QImage& canvas, QImage& device, bool leftOrientation);

}  // namespace sorrel::platform
