#include "platform/internal/canvas_rotation.h"

#include <algorithm>
#include <cstdint>

namespace sorrel::platform {
namespace {

// 64 x 64 pixels of 4 bytes read plus as many written stay well inside a 32 KiB L1 cache.
constexpr int kTile = 64;

bool isOpaqueArgb32(QImage::Format format) {
  return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
         format == QImage::Format_ARGB32_Premultiplied;
}

}  // namespace

bool copyTurnedQuarter(const QImage& canvas, QImage& device, bool leftOrientation) {
  const int w = device.width();   // = canvas height
  const int h = device.height();  // = canvas width
  if (!isOpaqueArgb32(canvas.format()) || !isOpaqueArgb32(device.format()) ||
      canvas.width() != h || canvas.height() != w || w < 1 || h < 1) {
    return false;
  }
  const uchar* source = canvas.constBits();
  const qsizetype sourceStride = canvas.bytesPerLine();
  uchar* target = device.bits();
  const qsizetype targetStride = device.bytesPerLine();
  for (int tileY = 0; tileY < h; tileY += kTile) {
    const int endY = std::min(h, tileY + kTile);
    for (int tileX = 0; tileX < w; tileX += kTile) {
      const int endX = std::min(w, tileX + kTile);
      for (int y = tileY; y < endY; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(target + targetStride * y);
        if (leftOrientation) {
          // Device row y is canvas column h - 1 - y, read top to bottom.
          const uchar* column = source + std::int64_t{h - 1 - y} * 4;
          for (int x = tileX; x < endX; ++x) {
            out[x] = *reinterpret_cast<const std::uint32_t*>(column + sourceStride * x);
          }
        } else {
          // Device row y is canvas column y, read bottom to top.
          const uchar* column = source + std::int64_t{y} * 4;
          for (int x = tileX; x < endX; ++x) {
            out[x] = *reinterpret_cast<const std::uint32_t*>(column + sourceStride * (w - 1 - x));
          }
        }
      }
    }
  }
  return true;
}

}  // namespace sorrel::platform
