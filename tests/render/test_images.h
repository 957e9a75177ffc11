#pragma once
// Images for the render tests: owned records that free themselves, and the same pixel pattern
// that pixel_reference.py builds.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "render/velvo_image.h"

namespace render_test {

struct ImageDeleter {
  void operator()(VelvoImage* image) const {
    delete[] image->pixels;
    delete[] image->reflectionPixels;
    delete image;
  }
};
using OwnedImage = std::unique_ptr<VelvoImage, ImageDeleter>;

inline OwnedImage imageOf(std::int32_t width, std::int32_t height,
                          const std::vector<std::uint8_t>& rgba) {
  OwnedImage image(new VelvoImage);
  image->width = width;
  image->height = height;
  image->pixels = new std::uint8_t[rgba.size()];
  std::memcpy(image->pixels, rgba.data(), rgba.size());
  return image;
}

// Channel c of (x, y) is (37x + 91y + 53c + 17 seed) mod 256, with every fifth pixel along the
// diagonals fully transparent and the next fully opaque, so alpha-dependent paths all run.
inline OwnedImage patternImage(std::int32_t width, std::int32_t height, std::int32_t seed) {
  std::vector<std::uint8_t> rgba(std::size_t(width) * std::size_t(height) * 4);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      std::uint8_t* p = rgba.data() + (std::size_t(y) * width + x) * 4;
      for (int c = 0; c < 4; ++c)
        p[c] = static_cast<std::uint8_t>((x * 37 + y * 91 + c * 53 + seed * 17) % 256);
      const int k = (x + y + seed) % 5;
      if (k == 0) p[3] = 0;
      if (k == 1) p[3] = 255;
    }
  }
  return imageOf(width, height, rgba);
}

}  // namespace render_test
