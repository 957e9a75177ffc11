// Qt text: fonts loaded from a Debian font file and the fallback family, rendered into new images.

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <cmath>
#include <limits>
#include <string>

#include "platform/internal/qt_text.h"
#include "tests/common/bad_paths.h"
#include "window_support.h"

namespace {

using namespace platform_test;

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Ink {
  int left = -1, right = -1, top = -1, bottom = -1;  // bounds of pixels with any alpha
  int maxAlpha = 0;
  Rgba strongest{0, 0, 0, 0};  // a pixel with the highest alpha
  bool transparentIsZero = true;  // every alpha-0 pixel is (0, 0, 0, 0)
};

Ink inkOf(const VelvoImage& image) {
  Ink ink;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const Rgba p = pixel(image, x, y);
      if (p.a == 0) {
        ink.transparentIsZero = ink.transparentIsZero && p == Rgba{0, 0, 0, 0};
        continue;
      }
      if (ink.left < 0 || x < ink.left) ink.left = x;
      if (x > ink.right) ink.right = x;
      if (ink.top < 0) ink.top = y;
      ink.bottom = y;
      if (p.a > ink.maxAlpha) {
        ink.maxAlpha = p.a;
        ink.strongest = p;
      }
    }
  }
  return ink;
}

class TextTest : public testing::Test {
 protected:
  void TearDown() override {
    for (DedavozuFont* font : fonts) sd_font_free(font);
  }
  DedavozuFont* load(const char* path, float size) {
    fonts.push_back(sd_font_load(path, size));
    return fonts.back();
  }
  std::vector<DedavozuFont*> fonts;
};

TEST_F(TextTest, DebianFontDrawsStraightAlphaTextInsideAMargin) {
  DedavozuFont* font = load(kDejaVuSans, 32);
  ASSERT_NE(font, nullptr);
  EXPECT_GE(font->applicationFontId, 0);
  EXPECT_EQ(QFontInfo(font->font).family(), "DejaVu Sans");
  EXPECT_EQ(font->font.pixelSize(), 32);

  OwnedImage image(sd_font_render(font, "Hello", 255, 0, 0, 255));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->reflectionWidth, 0);
  EXPECT_EQ(image->reflectionHeight, 0);
  EXPECT_EQ(image->reflectionPixels, nullptr);
  // One line at 32 pixels: taller than the glyphs, well short of two lines.
  EXPECT_GE(image->height, 32 + 4);
  EXPECT_LT(image->height, 2 * 32 + 4);
  EXPECT_GT(image->width, image->height);

  const Ink ink = inkOf(*image);
  EXPECT_TRUE(ink.transparentIsZero);
  EXPECT_EQ(ink.maxAlpha, 255);
  EXPECT_EQ(ink.strongest, (Rgba{255, 0, 0, 255}));
  // Two pixels of margin left and above; the ink reaches close to the right edge.
  EXPECT_GE(ink.left, 1);
  EXPECT_GE(ink.top, 1);
  EXPECT_LE(ink.right, image->width - 2);
  EXPECT_GE(ink.right, image->width - 4);
  EXPECT_LE(ink.bottom, image->height - 2);
}

TEST_F(TextTest, MissingOrEmptyPathFallsBackToSansSerif) {
  for (const char* path : {static_cast<const char*>(nullptr), "", "/nonexistent/font.ttf"}) {
    DedavozuFont* font = load(path, 20);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->applicationFontId, -1) << (path ? path : "null");
    EXPECT_EQ(font->font.family(), "Sans Serif");
    OwnedImage image(sd_font_render(font, "Ag", 0, 0, 255, 255));
    ASSERT_NE(image, nullptr);
    EXPECT_GT(inkOf(*image).maxAlpha, 0) << "the fallback draws visible text";
  }
}

TEST_F(TextTest, PixelSizesRoundHalfAwayFromZeroAndStayPositive) {
  struct Case {
    float size;
    int expected;
  };
  const Case cases[] = {{0.4f, 1}, {-3.0f, 1},  {11.5f, 12}, {12.49f, 12},
                        {1.5f, 2}, {0.0f, 1},   {std::numeric_limits<float>::quiet_NaN(), 1},
                        {1e30f, std::numeric_limits<int>::max()}};
  DedavozuFont* resized = load(nullptr, 10);
  for (const Case& c : cases) {
    DedavozuFont* font = load(nullptr, c.size);
    EXPECT_EQ(font->font.pixelSize(), c.expected) << c.size;
    sd_font_resize(resized, c.size);
    EXPECT_EQ(resized->font.pixelSize(), c.expected) << c.size;
  }
  sd_font_resize(nullptr, 3);
}

TEST_F(TextTest, ColourIsClampedAndAlphaRounded) {
  DedavozuFont* font = load(kDejaVuSans, 40);
  struct Case {
    int red, green, blue;
    double alpha;
    int maxAlpha;
  };
  const Case cases[] = {
      {300, -5, 128, 127.5, 128},
      {0, 255, 0, 300, 255},
      {10, 20, 30, 0.4, 0},
      {10, 20, 30, -7, 0},
      {10, 20, 30, std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    OwnedImage image(sd_font_render(font, "W", c.red, c.green, c.blue, c.alpha));
    ASSERT_NE(image, nullptr);
    const Ink ink = inkOf(*image);
    EXPECT_TRUE(ink.transparentIsZero);
    EXPECT_EQ(ink.maxAlpha, c.maxAlpha) << c.alpha;
    if (c.maxAlpha == 0) continue;
    // Straight alpha: the colour of a partly transparent pixel is the pen colour itself, up to
    // the rounding of the painter's premultiplied arithmetic.
    const Rgba want{std::clamp(c.red, 0, 255), std::clamp(c.green, 0, 255),
                    std::clamp(c.blue, 0, 255), c.maxAlpha};
    EXPECT_NEAR(ink.strongest.r, want.r, 1);
    EXPECT_NEAR(ink.strongest.g, want.g, 1);
    EXPECT_NEAR(ink.strongest.b, want.b, 1);
  }
}

TEST_F(TextTest, EmptyTextGivesATransparentImageOfTheLineHeight) {
  DedavozuFont* font = load(kDejaVuSans, 24);
  OwnedImage line(sd_font_render(font, "x", 255, 255, 255, 255));
  OwnedImage empty(sd_font_render(font, "", 255, 255, 255, 255));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->width, 4);
  EXPECT_EQ(empty->height, line->height);
  EXPECT_EQ(inkOf(*empty).maxAlpha, 0);
  EXPECT_TRUE(inkOf(*empty).transparentIsZero);

  // UTF-8 text is read as such: one glyph, not two.
  OwnedImage umlaut(sd_font_render(font, "\xC3\xA4", 255, 255, 255, 255));
  OwnedImage a(sd_font_render(font, "a", 255, 255, 255, 255));
  EXPECT_EQ(umlaut->width, a->width);
}

// The font file is read by the common reader: a FIFO without a writer, a directory or a device
// gives a font of the fallback family at once instead of a blocked or endless read.
TEST_F(TextTest, UnreadableFontPathsGiveTheFallbackFamily) {
  sorrel_test::ScratchDir scratch;
  const QString fallback = QFontInfo(load("", 12)->font).family();
  for (const sorrel_test::BadPath& bad : sorrel_test::badPaths(scratch)) {
    DedavozuFont* font = load(bad.path.c_str(), 12);
    ASSERT_NE(font, nullptr) << bad.what;
    EXPECT_EQ(font->applicationFontId, -1) << bad.what;
    EXPECT_EQ(QFontInfo(font->font).family(), fallback) << bad.what;
  }
}

// Text whose image would pass the canvas limit (16384 x 16384 pixels) gives null before any
// pixels are made: it took minutes and gigabytes, or ended in the allocator's exception.
TEST_F(TextTest, TextPastTheCanvasLimitRendersNothing) {
  struct Case {
    float size;
    std::string text;
  };
  const Case cases[] = {{30000, "Hello world"}, {2000, std::string(20000, 'W')}};
  for (const Case& c : cases) {
    DedavozuFont* font = load(kDejaVuSans, c.size);
    EXPECT_EQ(sd_font_render(font, c.text.c_str(), 0, 0, 0, 255), nullptr) << c.size;
  }
  OwnedImage small(sd_font_render(load(kDejaVuSans, 40), "Hello world", 0, 0, 0, 255));
  EXPECT_NE(small, nullptr);
}

TEST_F(TextTest, NullFontOrTextRendersNothing) {
  DedavozuFont* font = load(nullptr, 12);
  EXPECT_EQ(sd_font_render(nullptr, "x", 0, 0, 0, 255), nullptr);
  EXPECT_EQ(sd_font_render(font, nullptr, 0, 0, 0, 255), nullptr);
  sd_font_free(nullptr);
}

TEST(TextFonts, EachFontOwnsItsRegistrationUntilFreed) {
  DedavozuFont* first = sd_font_load(kDejaVuSans, 12);
  DedavozuFont* second = sd_font_load(kDejaVuSans, 12);
  DedavozuFont* fallback = sd_font_load("", 12);
  ASSERT_GE(first->applicationFontId, 0);
  ASSERT_GE(second->applicationFontId, 0);
  EXPECT_NE(first->applicationFontId, second->applicationFontId);
  const int firstId = first->applicationFontId;
  const int secondId = second->applicationFontId;

  sd_font_free(fallback);  // registered nothing, so removes nothing
  EXPECT_FALSE(QFontDatabase::applicationFontFamilies(firstId).isEmpty());
  EXPECT_FALSE(QFontDatabase::applicationFontFamilies(secondId).isEmpty());
  sd_font_free(first);
  EXPECT_TRUE(QFontDatabase::applicationFontFamilies(firstId).isEmpty());
  EXPECT_FALSE(QFontDatabase::applicationFontFamilies(secondId).isEmpty());
  sd_font_free(second);
  EXPECT_TRUE(QFontDatabase::applicationFontFamilies(secondId).isEmpty());
}

}  // namespace
