#pragma once
// Small helpers for the window tests: frames with a known pattern, pixel access, windows forced
// into a size under the offscreen platform.

#include <QGuiApplication>
#include <QScreen>
#include <QtTest/QtTest>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/internal/dedavozu_window.h"
#include "platform/platform.h"

namespace platform_test {

struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

// An opaque frame whose every pixel tells where it came from.
struct Frame {
  std::vector<std::uint8_t> bytes;
  VelvoImage image;
  Frame(int width, int height) : bytes(static_cast<std::size_t>(width) * height * 4) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint8_t* p = &bytes[(static_cast<std::size_t>(y) * width + x) * 4];
        p[0] = static_cast<std::uint8_t>(x * 7);
        p[1] = static_cast<std::uint8_t>(y * 13);
        p[2] = static_cast<std::uint8_t>((x + y) * 3 + 1);
        p[3] = 255;
      }
    }
    image.width = width;
    image.height = height;
    image.pixels = bytes.data();
  }
  static Rgba at(int x, int y) {
    return {(x * 7) & 255, (y * 13) & 255, ((x + y) * 3 + 1) & 255, 255};
  }
};

inline Rgba pixel(const VelvoImage& image, int x, int y) {
  const std::uint8_t* p = image.pixels + (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

struct ImageDeleter {
  void operator()(VelvoImage* image) const {
    if (image == nullptr) return;
    delete[] image->pixels;
    delete image;
  }
};
using OwnedImage = std::unique_ptr<VelvoImage, ImageDeleter>;

// A window of the given device size (not full screen), shown and exposed.
inline SorrelDedavozuWindow* makeWindow(int width, int height, int logicalWidth = 320,
                                        int logicalHeight = 200) {
  SorrelDedavozuWindow* window = sd_createWindow("test", logicalWidth, logicalHeight);
  window->setWindowState(Qt::WindowNoState);
  window->setGeometry(0, 0, width, height);
  for (int i = 0; i < 100 && (!window->isExposed() || window->width() != width ||
                              window->height() != height);
       ++i) {
    sd_updateWindow(window);
  }
  return window;
}

}  // namespace platform_test
