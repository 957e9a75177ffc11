// Layout arithmetic of the landscape canvas, checked by value for every orientation. Expected
// values were computed separately (Python, from the documented formulas).

#include <gtest/gtest.h>

#include <cstddef>

#include "platform/internal/dedavozu_window.h"
#include "platform/internal/landscape_geometry.h"

namespace {

using namespace sorrel::platform;

// The canvas is always landscape, as the swapped 960x540 and 540x960 windows show: both give a
// 960x540 canvas. Content is 80 percent of each side, centred horizontally and set at the top: 960
// wide gives 768, and x is (960-768)/2 = 96. The picture keeps the frame's aspect inside the
// content: 432*320/200 = 691.2 gives 691, at 96 + 38 = 134.
TEST(LandscapeGeometry, LetterboxesFrameIntoContentForEveryShape) {
  struct Case {
    int windowWidth, windowHeight, frameWidth, frameHeight;
    int canvasWidth, canvasHeight;
    QRect content, image;
  };
  // The 0x0 window still yields a 1x1 canvas, and extreme frame aspects still give a picture at
  // least one pixel wide or high.
  const Case cases[] = {
      {960, 540, 320, 200, 960, 540, {96, 0, 768, 432}, {134, 0, 691, 432}},
      {540, 960, 320, 200, 960, 540, {96, 0, 768, 432}, {134, 0, 691, 432}},
      {960, 540, 960, 544, 960, 540, {96, 0, 768, 432}, {99, 0, 762, 432}},
      {800, 600, 320, 200, 800, 600, {80, 0, 640, 480}, {80, 40, 640, 400}},
      {1920, 1080, 1280, 720, 1920, 1080, {192, 0, 1536, 864}, {192, 0, 1536, 864}},
      {1080, 1920, 640, 400, 1920, 1080, {192, 0, 1536, 864}, {269, 0, 1382, 864}},
      {1, 1, 320, 200, 1, 1, {0, 0, 1, 1}, {0, 0, 1, 1}},
      {0, 0, 1, 1, 1, 1, {0, 0, 1, 1}, {0, 0, 1, 1}},
      {1000, 500, 1, 10000, 1000, 500, {100, 0, 800, 400}, {499, 0, 1, 400}},
      {1000, 500, 10000, 1, 1000, 500, {100, 0, 800, 400}, {100, 199, 800, 1}},
      {600, 800, 3, 5, 800, 600, {80, 0, 640, 480}, {256, 0, 288, 480}},
  };
  for (const Case& c : cases) {
    // Labels each failure with its window and frame sizes, since every case runs inside one test.
    SCOPED_TRACE(testing::Message() << c.windowWidth << "x" << c.windowHeight << " frame "
                                    << c.frameWidth << "x" << c.frameHeight);
    const DedavozuGeometry g =
        computeLandscapeGeometry(c.windowWidth, c.windowHeight, c.frameWidth, c.frameHeight);
    EXPECT_EQ(g.canvasWidth, c.canvasWidth);
    EXPECT_EQ(g.canvasHeight, c.canvasHeight);
    EXPECT_EQ(g.content, c.content);
    EXPECT_EQ(g.image, c.image);
  }
}

// A button's side is a tenth of the canvas height, and its centre sits at the given percentages of
// the canvas. At 960x540 and 50,50 this is a side of 54 and a centre of (480, 270), so x = 480-27
// = 453. Percentages are clamped to 0..100 first, so -20 acts as 0 and INT_MAX acts as 100.
TEST(LandscapeGeometry, ButtonsArePlacedInPercentOfTheWholeCanvas) {
  struct Case {
    int canvasWidth, canvasHeight, xPercent, yPercent;
    QRect expected;
  };
  const Case cases[] = {
      {960, 540, 50, 50, {453, 243, 54, 54}},
      {960, 540, 100, 100, {933, 513, 54, 54}},  // centred on the canvas corner
      {960, 540, 0, 0, {-27, -27, 54, 54}},
      {960, 540, -20, 300, {-27, 513, 54, 54}},  // centre clamped to the canvas
      {800, 600, 13, 87, {74, 492, 60, 60}},
      {1, 1, 50, 50, {1, 1, 1, 1}},
      {1920, 1080, 33, 67, {580, 670, 108, 108}},
      {960, 540, 2147483647, -2147483647 - 1, {933, -27, 54, 54}},
  };
  for (const Case& c : cases) {
    // Only the canvas size is filled in; the other members keep their defaults.
    DedavozuGeometry g;
    g.canvasWidth = c.canvasWidth;
    g.canvasHeight = c.canvasHeight;
    EXPECT_EQ(computeButtonRect(c.xPercent, c.yPercent, g), c.expected)
        << c.canvasWidth << "x" << c.canvasHeight << " at " << c.xPercent << "%," << c.yPercent;
  }
}

TEST(LandscapeGeometry, ButtonPenAndLabelFollowCanvasHeight) {
  struct Case {
    int canvasHeight, penWidth, labelPixelSize;
  };
  // Small canvases bottom out at a pen of 1 and a label of 8 pixels.
  const Case cases[] = {{540, 8, 19},   {100, 2, 8},  {1, 1, 8},
                        {1080, 16, 38}, {600, 9, 21}, {33, 1, 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(buttonPenWidth(c.canvasHeight), c.penWidth) << c.canvasHeight;
    EXPECT_EQ(buttonLabelPixelSize(c.canvasHeight), c.labelPixelSize) << c.canvasHeight;
  }
}

TEST(LandscapeGeometry, DevicePointsMapBackOntoTheCanvasInEveryOrientation) {
  struct Case {
    double x, y;
    int windowWidth, windowHeight;
    bool left;
    QPoint expected;
  };
  // Upright windows rotate: with left set, canvas x is 959 minus the rounded device y and canvas y
  // is the rounded device x. With left clear, canvas x is the rounded y and canvas y is 539 minus
  // the rounded x. For (100.5, 200.5) with left clear, y rounds to 201 and 539-101 gives 438.
  const Case cases[] = {
      // Landscape: one to one, rounded, never clamped.
      {10.4, 20.6, 960, 540, true, {10, 21}},
      {-5, -7, 960, 540, true, {-5, -7}},
      {2000, 3000, 960, 540, false, {2000, 3000}},
      // Upright, both rotations: corners, half-pixel rounding, clamping.
      {0, 0, 540, 960, true, {959, 0}},
      {0, 0, 540, 960, false, {0, 539}},
      {539, 959, 540, 960, true, {0, 539}},
      {539, 959, 540, 960, false, {959, 0}},
      {100.5, 200.5, 540, 960, true, {758, 101}},
      {100.5, 200.5, 540, 960, false, {201, 438}},
      {-50, 2000, 540, 960, true, {0, 0}},
      {-50, 2000, 540, 960, false, {959, 539}},
      {700, -3, 540, 960, true, {959, 539}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mapDeviceToLandscape(QPointF(c.x, c.y), c.windowWidth, c.windowHeight, c.left),
              c.expected)
        << c.x << "," << c.y << " in " << c.windowWidth << "x" << c.windowHeight
        << (c.left ? " left" : " right");
  }
}

// Each coordinate is offset from the picture's origin, scaled to the logical size, rounded, then
// clamped to 0..size-1. For example, (480-99)*960/762 = 480 and 216*544/432 = 272.
TEST(LandscapeGeometry, CanvasPointsScaleToLogicalPixelsClampedToThePicture) {
  struct Case {
    int x, y;
    QRect image;
    int logicalWidth, logicalHeight;
    QPoint expected;
  };
  const Case cases[] = {
      {99, 0, {99, 0, 762, 432}, 960, 544, {0, 0}},
      {860, 431, {99, 0, 762, 432}, 960, 544, {959, 543}},
      {0, 0, {99, 0, 762, 432}, 960, 544, {0, 0}},
      {2000, 2000, {99, 0, 762, 432}, 960, 544, {959, 543}},
      {480, 216, {99, 0, 762, 432}, 960, 544, {480, 272}},
      {5, 5, {0, 0, 1, 10}, 100, 100, {0, 0}},  // picture too thin to scale from
      {300, 100, {134, 0, 691, 432}, 320, 200, {77, 46}},
      // A huge logical size must not overflow the intermediate product.
      {1, 1, {0, 0, 2, 2}, 2147483647, 2147483647, {2147483646, 2147483646}},
      {1, 1, {0, 0, 3000, 3000}, 2147483647, 2147483647, {716067, 716067}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(landscapeToLogical(QPoint(c.x, c.y), c.image, c.logicalWidth, c.logicalHeight),
              c.expected)
        << c.x << "," << c.y;
  }
}

// Names are lower-cased, spaces and hyphens become underscores, and a single leading sorrel_key_
// is dropped. The prefix is not removed from the middle of a name.
TEST(KeyNames, NormaliseToLowerCaseUnderscoresWithoutPrefix) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"SORREL_KEY_A", "a"},
      {"Mouse Shift", "mouse_shift"},
      {"mouse-shift", "mouse_shift"},
      {"Back Space", "back_space"},
      {"SORREL-KEY-Enter", "enter"},
      {"sorrel_key_sorrel_key_x", "sorrel_key_x"},  // the prefix goes once
      {"up", "up"},
      {"", ""},
      {"\xC3\x84x", "\xC3\x84x"},  // bytes beyond ASCII stay as they are
      {"key_sorrel_key_b", "key_sorrel_key_b"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeKeyCode(c.name), c.expected) << c.name;
}

// Only the relative order of the fields is checked, not their exact offsets. A default-constructed
// record has zero width and null pixel pointers.
TEST(ImageRecord, KeepsTheFieldOrderOtherUnitsRelyOn) {
  EXPECT_LT(offsetof(VelvoImage, width), offsetof(VelvoImage, height));
  EXPECT_LT(offsetof(VelvoImage, height), offsetof(VelvoImage, pixels));
  EXPECT_LT(offsetof(VelvoImage, pixels), offsetof(VelvoImage, reflectionWidth));
  EXPECT_LT(offsetof(VelvoImage, reflectionWidth), offsetof(VelvoImage, reflectionHeight));
  EXPECT_LT(offsetof(VelvoImage, reflectionHeight), offsetof(VelvoImage, reflectionPixels));
  const VelvoImage blank;
  EXPECT_EQ(blank.width, 0);
  EXPECT_EQ(blank.pixels, nullptr);
  EXPECT_EQ(blank.reflectionPixels, nullptr);
}

}  // namespace
