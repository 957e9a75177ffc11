// The quarter turn of the canvas onto an upright screen must give exactly the pixels of a painter
// turned by -90 or +90 degrees, which is what Qt itself would draw.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <cstdint>

#include "platform/internal/canvas_rotation.h"
#include "platform/platform.h"

namespace {

using sorrel::platform::copyTurnedQuarter;

// Fills the canvas from a seeded linear congruential sequence, so neighbouring pixels differ and
// any pixel copied to the wrong place shows up. The top 24 bits of each state become RGB, and
// alpha is forced to 0xFF so premultiplied and straight values agree.
QImage patternCanvas(int width, int height) {
  QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
  std::uint32_t state = 12345;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(canvas.scanLine(y));
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      row[x] = 0xFF000000u | (state >> 8);
    }
  }
  return canvas;
}

// The device has the canvas's sides swapped. Turning left by -90 maps canvas (x, y) to device (y,
// h - x), so the canvas's top left lands at the device's bottom left. Turning right by +90 maps it
// to (w - y, x).
QImage paintedReference(const QImage& canvas, bool left, QImage::Format format) {
  const int w = canvas.height();
  const int h = canvas.width();
  QImage device(w, h, format);
  // Magenta marks any device pixel the drawing fails to cover, so it shows up as a mismatch.
  device.fill(Qt::magenta);
  QPainter painter(&device);
  if (left) {
    painter.translate(0, h);
    painter.rotate(-90);
  } else {
    painter.translate(w, 0);
    painter.rotate(90);
  }
  // The target rectangle is the canvas's own size (h is the canvas width), so the drawing rotates
  // without scaling.
  painter.drawImage(QRect(0, 0, h, w), canvas);
  return device;
}

TEST(CanvasRotation, QuarterTurnMatchesATurnedPainterForEveryShape) {
  sd_updateWindow(nullptr);  // the painter's font machinery wants the application
  struct Case {
    int canvasWidth, canvasHeight;
  };
  // Shapes include a single pixel, odd sizes, non-square canvases of both orientations and sizes
  // on either side of 64.
  const Case cases[] = {{1, 1}, {2, 1}, {5, 3}, {64, 64}, {65, 63}, {130, 70}, {300, 129}};
  for (const Case& c : cases) {
    const QImage canvas = patternCanvas(c.canvasWidth, c.canvasHeight);
    for (const bool left : {true, false}) {
      for (const QImage::Format format :
           {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        const QImage expected = paintedReference(canvas, left, format);
        // Same swapped size as the reference, so the two images are compared pixel for pixel.
        QImage device(c.canvasHeight, c.canvasWidth, format);
        device.fill(Qt::magenta);
        ASSERT_TRUE(copyTurnedQuarter(canvas, device, left));
        EXPECT_EQ(device, expected) << c.canvasWidth << "x" << c.canvasHeight
                                    << (left ? " left" : " right") << " format " << format;
      }
    }
  }
}

// A device that is not the transposed size, a device in another format, or a source that is not
// premultiplied ARGB32 all give false.
TEST(CanvasRotation, RefusesImagesItCannotCopyExactly) {
  const QImage canvas = patternCanvas(8, 4);
  QImage wrongSize(8, 4, QImage::Format_RGB32);
  EXPECT_FALSE(copyTurnedQuarter(canvas, wrongSize, true));
  QImage wrongFormat(4, 8, QImage::Format_RGB16);
  EXPECT_FALSE(copyTurnedQuarter(canvas, wrongFormat, true));
  QImage device(4, 8, QImage::Format_RGB32);
  EXPECT_FALSE(copyTurnedQuarter(canvas.convertToFormat(QImage::Format_RGBA8888), device, true));
}

}  // namespace
