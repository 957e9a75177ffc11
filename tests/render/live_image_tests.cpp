// The live-image set and the record functions.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "render/live_images.h"

namespace {

using sorrel::liveVelvoImages;

// A width of 0 and a height of -5 both come out as 1, so the result is a single listed pixel. That
// pixel holds the four channel values in the order given, and a new image has no reflection
// buffer.
TEST(LiveImages, SolidImagesAreListedAndSidesBelowOneBecomeOne) {
  VelvoImage* image = sorrel::createSolidColourImage(0, -5, 1, 2, 3, 4);
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(sorrel::isLiveVelvoImage(image));
  EXPECT_EQ(image->width, 1);
  EXPECT_EQ(image->height, 1);
  EXPECT_EQ(image->reflectionPixels, nullptr);
  EXPECT_EQ(image->reflectionWidth, 0);
  const std::uint8_t* p = sorrel::getPixel(image, 0, 0);
  EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{1, 2, 3, 4}));
  EXPECT_TRUE(sorrel::freeVelvoImage(image));
}

// getPixel addresses pixels row by row at four bytes each, so (2, 1) in a 3-wide image is pixels +
// 20. Coordinates off any edge read four zero bytes, and setPixel there writes nothing.
TEST(LiveImages, PixelAccessOutsideTheImageIsTransparentOrIgnored) {
  VelvoImage* image = sorrel::createSolidColourImage(3, 2, 9, 9, 9, 255);
  sorrel::setPixel(image, 2, 1, 10, 20, 30, 40);
  const std::uint8_t* p = sorrel::getPixel(image, 2, 1);
  EXPECT_EQ(p, image->pixels + (1 * 3 + 2) * 4);
  EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{10, 20, 30, 40}));
  const int outside[][2] = {{-1, 0}, {3, 0}, {0, -1}, {0, 2}};
  for (const auto& xy : outside) {
    const std::uint8_t* q = sorrel::getPixel(image, xy[0], xy[1]);
    EXPECT_EQ((std::array<int, 4>{q[0], q[1], q[2], q[3]}), (std::array<int, 4>{0, 0, 0, 0}));
    sorrel::setPixel(image, xy[0], xy[1], 1, 1, 1, 1);  // must not write anywhere
  }
  // A null image reads as transparent (alpha 0), and setPixel on null is ignored.
  EXPECT_EQ(sorrel::getPixel(nullptr, 0, 0)[3], 0);
  sorrel::setPixel(nullptr, 0, 0, 1, 1, 1, 1);
  // Every pixel except index 5 must still hold its fill red of 9. Index 5 is (2, 1), written
  // above, so this shows that none of the outside writes landed in the buffer.
  for (int i = 0; i < 6; ++i) {
    if (i == 5) continue;
    EXPECT_EQ(image->pixels[i * 4], 9) << i;
  }
  sorrel::freeVelvoImage(image);
}

// cleanImage accepts 0 x 0 with or without pixels, and positive sides with pixels. A single zero
// side, a missing buffer or a negative side makes it reset the record to empty and return false.
TEST(LiveImages, CleanImageKeepsWellFormedAndResetsMalformedRecords) {
  struct Case {
    const char* label;
    int width, height;
    bool withPixels;
    bool expected;
  };
  const Case cases[] = {
      {"0 x 0 with pixels", 0, 0, true, true},
      {"0 x 0 without pixels", 0, 0, false, true},
      {"2 x 2 with pixels", 2, 2, true, true},
      {"0 x 3", 0, 3, true, false},
      {"2 x 2 without pixels", 2, 2, false, false},
      {"negative width", -1, 2, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The record is built by hand and put straight into the live set so cleanImage treats it as
    // listed. The 16 zeroed bytes are enough for the 2 x 2 case.
    auto* image = new VelvoImage;
    image->width = c.width;
    image->height = c.height;
    image->pixels = c.withPixels ? new std::uint8_t[16]() : nullptr;
    liveVelvoImages.insert(image);
    EXPECT_EQ(sorrel::cleanImage(image), c.expected);
    // A reset record stays listed, and as 0 x 0 without pixels it passes a second check.
    if (!c.expected) {
      EXPECT_EQ(image->width, 0);
      EXPECT_EQ(image->height, 0);
      EXPECT_EQ(image->pixels, nullptr);
      EXPECT_TRUE(sorrel::isLiveVelvoImage(image));
      EXPECT_TRUE(sorrel::cleanImage(image));  // now the empty image
    }
    EXPECT_TRUE(sorrel::freeVelvoImage(image));
  }
}

// cleanImage and freeVelvoImage act only on listed pointers. A record on the stack keeps its bad
// width of -3, and both calls return false for it just as for null.
TEST(LiveImages, UnlistedPointersAreNeverTouchedOrFreed) {
  VelvoImage local;
  local.width = -3;
  EXPECT_FALSE(sorrel::cleanImage(&local));
  EXPECT_EQ(local.width, -3);
  EXPECT_FALSE(sorrel::cleanImage(nullptr));
  EXPECT_FALSE(sorrel::freeVelvoImage(&local));
  EXPECT_FALSE(sorrel::freeVelvoImage(nullptr));

  VelvoImage* image = sorrel::createSolidColourImage(2, 2, 0, 0, 0, 0);
  // Gives the image a 1 x 1 reflection buffer before it is freed.
  image->reflectionWidth = image->reflectionHeight = 1;
  image->reflectionPixels = new std::uint8_t[4]();
  EXPECT_TRUE(sorrel::freeVelvoImage(image));
  // The pointer is stale now: recognised as unlisted, a second free does nothing.
  EXPECT_FALSE(sorrel::isLiveVelvoImage(image));
  EXPECT_FALSE(sorrel::cleanImage(image));
  EXPECT_FALSE(sorrel::freeVelvoImage(image));
}

// Out-of-range values go to the nearer bound, but NaN passes through rather than becoming either
// bound.
TEST(LiveImages, ClampKeepsNaN) {
  EXPECT_EQ(sorrel::clamp(-1.0f, 0.0f, 1.0f), 0.0f);
  EXPECT_EQ(sorrel::clamp(2.0f, 0.0f, 1.0f), 1.0f);
  EXPECT_EQ(sorrel::clamp(0.25f, 0.0f, 1.0f), 0.25f);
  EXPECT_TRUE(std::isnan(sorrel::clamp(std::nanf(""), 0.0f, 1.0f)));
}

}  // namespace
