// Font handles, UTF-8 decoding, line layout and rendered text against FreeType references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "font/font.h"
#include "font/internal/text_layout.h"
#include "font_test_support.h"

namespace {

using namespace sd::font;

// ImageDeleter frees the pixel buffer with delete[] before the image itself, so an ImagePtr owns
// both allocations. The null check guards only the pixel access.
struct ImageDeleter {
  void operator()(VelvoImage* image) const {
    if (image != nullptr) delete[] image->pixels;
    delete image;
  }
};
using ImagePtr = std::unique_ptr<VelvoImage, ImageDeleter>;

// FontDeleter makes a FontPtr hand its opaque handle back to sd_ttf_font_free when it leaves
// scope. That lets tests return early on a failed ASSERT without leaking the font.
struct FontDeleter {
  void operator()(void* font) const { sd_ttf_font_free(font); }
};
using FontPtr = std::unique_ptr<void, FontDeleter>;

// A failed load yields an empty FontPtr, which is why every caller asserts non-null before using
// it.
FontPtr load_font(const char* path, float size) { return FontPtr(sd_ttf_font_load(path, size)); }

// The defaults draw opaque white. An empty ImagePtr comes back whenever the render fails, for
// example with a null font or an oversized canvas.
ImagePtr render(void* font, const std::string& text, int r = 255, int g = 255, int b = 255,
                double alpha = 255) {
  return ImagePtr(sd_ttf_font_render(font, text.c_str(), r, g, b, alpha));
}

// Pixels are RGBA, four bytes each, stored row by row, with alpha as the fourth byte. For width 10
// and (x 2, y 1) the index is (1*10+2)*4+3 = 51. The size_t cast widens y before the multiply.
int alpha_at(const VelvoImage& image, int x, int y) {
  return image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4 + 3];
}

// Computes the expected line height from font-unit metrics, with descent passed as a positive
// value. For example, ascent 900, descent 250, gap 0 and scale 0.016 give ceil(18.4) = 19. The
// result is never below 1.
double line_height(double ascent, double descent, double gap, double scale) {
  return std::max(1.0, std::ceil((ascent + descent + gap) * scale));
}

// A failing lead byte yields one U+FFFD and consumes only itself, so the bytes after it are
// decoded afresh. Each stray continuation byte then gives its own U+FFFD, and a valid byte that
// follows survives.
TEST(TextDecoding, Utf8Cases) {
  struct Case {
    const char* text;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"A", {0x41}},
      {"\xC3\xA9", {0xE9}},
      {"\xE2\x82\xAC", {0x20AC}},
      {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\xE2\x82\x41", {0xFFFD, 0xFFFD, 0x41}},  // lead fails, stray continuation fails, 'A' stays
      {"\xC3", {0xFFFD}},                        // cut short by the terminator
      {"\xFF\x41", {0xFFFD, 0x41}},
      {"\xC0\x80", {0}},                         // overlong forms are not rejected
      {"\xC3\xC3", {0xFFFD, 0xFFFD}},            // a lead byte is no continuation byte
      {"\xC3\xC3\xA9", {0xFFFD, 0xE9}},          // only the failed lead byte is consumed
      {"\x80", {0xFFFD}},                        // lone continuation bytes
      {"\xBF\x80\x41", {0xFFFD, 0xFFFD, 0x41}},
      {"\xE2\x82", {0xFFFD, 0xFFFD}},            // truncated at the end
      {"\xF0\x9F\x98", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"\xF0\x9F\x98\x41", {0xFFFD, 0xFFFD, 0xFFFD, 0x41}},
      {"\x41\xE2", {0x41, 0xFFFD}},
      {"\xF8\x88\x80\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // no 5-byte forms
      {"", {}},
  };
  // Decoding stops at the terminator, and a null pointer decodes to an empty list rather than
  // failing.
  for (const Case& c : cases) EXPECT_EQ(decode_utf8(c.text), c.expected) << c.text;
  EXPECT_TRUE(decode_utf8(nullptr).empty());
}

// Null and unusable inputs return null or do nothing. An empty string still renders a 0 x 0 image
// that has a zeroed four-byte pixel buffer and no reflection buffer.
TEST(TextRendering, NullAndEmptyArguments) {
  EXPECT_EQ(sd_ttf_font_load(nullptr, 12), nullptr);
  EXPECT_EQ(sd_ttf_font_load(SORREL_FONT_TMP "/missing.ttf", 12), nullptr);
  EXPECT_EQ(sd_ttf_font_load_memory(nullptr, 10, 12), nullptr);
  const char junk[] = "not a font at all";
  EXPECT_EQ(sd_ttf_font_load_memory(junk, sizeof junk, 12), nullptr);
  EXPECT_EQ(sd_ttf_font_load_memory(junk, 0, 12), nullptr);
  EXPECT_EQ(sd_ttf_font_render(nullptr, "x", 0, 0, 0, 255), nullptr);
  sd_ttf_font_resize(nullptr, 10);
  sd_ttf_font_free(nullptr);

  FontPtr font = load_font(SORREL_FONT_TTF, 16);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(sd_ttf_font_render(font.get(), nullptr, 0, 0, 0, 255), nullptr);
  const ImagePtr empty = render(font.get(), "");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->width, 0);
  EXPECT_EQ(empty->height, 0);
  ASSERT_NE(empty->pixels, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(empty->pixels[i], 0);
  EXPECT_EQ(empty->reflectionPixels, nullptr);

  const sd::font::Bytes bytes = font_test::read_file(SORREL_FONT_TTF);
  // A negative requested size is raised to a pixel size of 1 rather than rejected.
  FontPtr fromMemory(sd_ttf_font_load_memory(bytes.data(), bytes.size(), -3));
  ASSERT_NE(fromMemory, nullptr);
  EXPECT_EQ(static_cast<FontHandle*>(fromMemory.get())->pixelSize, 1.0f);
}

// Our render and the FreeType reference, compared by coverage: total ink within 4 %, summed
// per-pixel differences within 15 % of the ink (about 6 to 9 % when all is well). Hinting and
// sampling differences stay inside that; a wrong shape, placement or winding does not.
void compare_with_reference(const std::string& fontPath, const std::vector<std::string>& entry) {
  // Manifest fields: [2] size, [3] pen advance in pixels, [4] line height, [5] reference PGM
  // fixture, [6] the text as hex.
  const float size = std::stof(entry[2]);
  const int pen = std::stoi(entry[3]);
  const int lineHeight = std::stoi(entry[4]);
  const font_test::GreyImage reference = font_test::read_pgm(font_test::fixture(entry[5]));
  const std::string text = font_test::from_hex(entry[6]);
  // A reference width of 0 means the greyscale fixture could not be read.
  ASSERT_GT(reference.width, 0) << "reference render missing: python3-pil is needed";

  FontPtr font = load_font(fontPath.c_str(), size);
  ASSERT_NE(font, nullptr);
  // The colour 10, 20, 30 is then checked at the top-left pixel, whatever its alpha.
  const ImagePtr image = render(font.get(), text, 10, 20, 30, 255);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->height, lineHeight);
  // The width may exceed the pen advance by up to three pixels, which leaves room for ink
  // overhanging the last advance.
  EXPECT_GE(image->width, pen);
  EXPECT_LE(image->width, pen + 3);
  EXPECT_EQ(image->pixels[0], 10);
  EXPECT_EQ(image->pixels[1], 20);
  EXPECT_EQ(image->pixels[2], 30);

  double ours = 0, theirs = 0, difference = 0;
  // The comparison runs over the union of both sizes. A pixel outside either image counts as 0, so
  // a size mismatch shows up as difference rather than being skipped.
  const int width = std::max(image->width, reference.width);
  const int height = std::max(image->height, reference.height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int a = (x < image->width && y < image->height) ? alpha_at(*image, x, y) : 0;
      const int b = (x < reference.width && y < reference.height)
                        ? reference.pixels[static_cast<std::size_t>(y) * reference.width + x]
                        : 0;
      ours += a;
      theirs += b;
      difference += std::abs(a - b);
    }
  }
  ASSERT_GT(theirs, 0);
  EXPECT_NEAR(ours / theirs, 1.0, 0.04) << text;
  EXPECT_LT(difference / theirs, 0.15) << text;
}

TEST(TextRendering, TrueTypeTextMatchesFreeType) {
  const auto entries = font_test::manifest_lines("ref_ttf");
  // At least three TrueType reference lines must exist before any comparison runs.
  ASSERT_GE(entries.size(), 3u) << "reference renders missing: python3-pil is needed";
  for (const auto& entry : entries) compare_with_reference(SORREL_FONT_TTF, entry);
}

TEST(TextRendering, Type1StraightGlyphsMatchFreeType) {
  const auto entries = font_test::manifest_lines("ref_t1");
  ASSERT_EQ(entries.size(), 1u) << "reference renders missing: python3-pil is needed";
  compare_with_reference(SORREL_FONT_TYPE1, entries[0]);
}

TEST(TextRendering, LinesSpaceAndColour) {
  const auto metrics = font_test::manifest_lines("ttf_metrics").at(0);
  const double unitsPerEm = std::stod(metrics[1]);
  // Scale converts font units to pixels at size 16. With 2048 units per em it is 0.0078125.
  const double scale = 16 / unitsPerEm;
  const int lineHeight = static_cast<int>(
      line_height(std::stod(metrics[2]), -std::stod(metrics[3]), std::stod(metrics[4]), scale));
  FontPtr font = load_font(SORREL_FONT_TTF, 16);
  ASSERT_NE(font, nullptr);

  // One space: ceil(advance) x line height, all transparent.
  double spaceAdvance = 0;
  for (const auto& g : font_test::manifest_lines("ttf_glyph")) {
    // In a glyph manifest line, [1] is the code point and [3] is the advance in font units. Code
    // point 32 is the space.
    if (g[1] == "32") spaceAdvance = std::stod(g[3]) * scale;
  }
  const ImagePtr space = render(font.get(), " ");
  ASSERT_NE(space, nullptr);
  // A lone space is as wide as its advance rounded up, and at least one pixel.
  EXPECT_EQ(space->width, std::max(1, static_cast<int>(std::ceil(spaceAdvance))));
  EXPECT_EQ(space->height, lineHeight);
  for (int i = 0; i < space->width * space->height; ++i) EXPECT_EQ(space->pixels[4 * i + 3], 0);

  // "A\r\nB": two lines, the second starting at the first line's height.
  const ImagePtr two = render(font.get(), "A\r\nB");
  const ImagePtr a = render(font.get(), "A");
  const ImagePtr b = render(font.get(), "B");
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->height, 2 * lineHeight);
  // The two-line image is as wide as its wider line. The row-by-row check then shows that "\r\n"
  // makes a single break and that the second line starts exactly at lineHeight.
  EXPECT_EQ(two->width, std::max(a->width, b->width));
  for (int y = 0; y < two->height; ++y) {
    for (int x = 0; x < two->width; ++x) {
      const VelvoImage& line = y < lineHeight ? *a : *b;
      const int ly = y < lineHeight ? y : y - lineHeight;
      const int expected = x < line.width ? alpha_at(line, x, ly) : 0;
      ASSERT_EQ(alpha_at(*two, x, y), expected) << x << "," << y;
    }
  }

  // Alpha rounds to nearest and clamps; colour components clamp.
  const ImagePtr full = render(font.get(), "H", 1, 2, 3, 255);
  // Finds the first fully covered pixel of 'H', where the output alpha should equal the requested
  // alpha after rounding and clamping.
  int fx = -1, fy = -1;
  for (int y = 0; y < full->height && fx < 0; ++y) {
    for (int x = 0; x < full->width; ++x) {
      if (alpha_at(*full, x, y) == 255) {
        fx = x;
        fy = y;
        break;
      }
    }
  }
  ASSERT_GE(fx, 0);
  struct AlphaCase {
    double alpha;
    int expected;
  };
  // 127.6 rounds to 128, 300 clamps to 255, -4 clamps to 0, 0.49 rounds to 0, and NaN gives 0. The
  // colour -5 clamps to 0 and 300 to 255.
  for (const AlphaCase& c : {AlphaCase{127.6, 128}, AlphaCase{300, 255}, AlphaCase{-4, 0},
                             AlphaCase{0.49, 0}, AlphaCase{std::nan(""), 0}}) {
    const ImagePtr image = render(font.get(), "H", -5, 300, 17, c.alpha);
    EXPECT_EQ(alpha_at(*image, fx, fy), c.expected) << c.alpha;
    EXPECT_EQ(image->pixels[0], 0);
    EXPECT_EQ(image->pixels[1], 255);
    EXPECT_EQ(image->pixels[2], 17);
  }
}

TEST(TextRendering, InkOutsideTheLineBoxShiftsEveryGlyph) {
  FontPtr font = load_font(SORREL_FONT_TTF, 16);
  auto* handle = static_cast<FontHandle*>(font.get());
  // 'j' reaches left of the pen start; every glyph moves right by the same amount.
  const GlyphBitmap* j = cached_glyph(handle, 'j');
  const GlyphBitmap* h = cached_glyph(handle, 'H');
  ASSERT_LT(j->left, 0);
  const LineLayout layout = layout_line(handle, {'j', 'H'});
  ASSERT_EQ(layout.glyphs.size(), 2u);
  EXPECT_EQ(layout.glyphs[0].x, 0);
  // Every glyph shifts right by -j->left, so 'j' lands at 0. For example, an advance of 4.7,
  // h->left 1 and j->left -1 put 'H' at 4 + 1 + 1 = 6.
  EXPECT_EQ(layout.glyphs[1].x, static_cast<int>(std::floor(j->advance)) + h->left - j->left);
  // Glyphs whose bitmap reaches above the ascent move every glyph down alike.
  const LineLayout tall = layout_line(handle, {'H', 0xC5});
  // U+00C5 carries a ring above the ascent. It sits at y = 0, and 'H' moves down by the difference
  // in their tops.
  const GlyphBitmap* ring = cached_glyph(handle, 0xC5);
  EXPECT_EQ(tall.glyphs[1].y, 0);
  EXPECT_EQ(tall.glyphs[0].y - tall.glyphs[1].y, ring->top - h->top);
  EXPECT_EQ(tall.glyphs[0].glyph, h);
}

TEST(TextRendering, ResizeDropsTheCache) {
  FontPtr font = load_font(SORREL_FONT_TTF, 16);
  auto* handle = static_cast<FontHandle*>(font.get());
  const ImagePtr before = render(font.get(), "Hi");
  EXPECT_EQ(handle->glyphCache.size(), 2u);
  // Resizing below 1 clamps the pixel size to 1 and empties the two-glyph cache. The next render
  // refills it with 'H' and 'i'.
  sd_ttf_font_resize(font.get(), 0.5f);
  EXPECT_EQ(handle->pixelSize, 1.0f);
  EXPECT_TRUE(handle->glyphCache.empty());
  const ImagePtr after = render(font.get(), "Hi");
  ASSERT_NE(after, nullptr);
  EXPECT_LT(after->height, before->height);
  EXPECT_EQ(handle->glyphCache.size(), 2u);
  sd_ttf_font_resize(font.get(), 40);
  const ImagePtr larger = render(font.get(), "Hi");
  EXPECT_GT(larger->width, before->width);
}

TEST(TextRendering, GlyphCacheStaysBoundedOverManyCodePoints) {
  FontPtr font = load_font(SORREL_FONT_TTF, 8);
  auto* handle = static_cast<FontHandle*>(font.get());
  const ImagePtr reference = render(font.get(), "Hi");
  ASSERT_NE(reference, nullptr);
  // Text of ever new code points (most missing from the font) must not keep every glyph.
  for (std::uint32_t base = 0x4E00; base < 0x4E00 + 3 * kMaxCachedGlyphs; base += 64) {
    std::string text;
    for (std::uint32_t cp = base; cp < base + 64; ++cp) {
      text += static_cast<char>(0xE0 | (cp >> 12));
      text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (cp & 0x3F));
    }
    ASSERT_NE(render(font.get(), text.c_str()), nullptr);
    // After every render the cache holds at most kMaxCachedGlyphs entries, however many distinct
    // code points have been drawn.
    ASSERT_LE(handle->glyphCache.size(), kMaxCachedGlyphs);
  }
  // Glyphs drawn after the cache started over are the same glyphs.
  const ImagePtr again = render(font.get(), "Hi");
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(again->width, reference->width);
  ASSERT_EQ(again->height, reference->height);
  // Equality is checked byte for byte over width * height * 4 bytes, so re-rasterised glyphs must
  // match the earlier ones exactly.
  EXPECT_EQ(0, std::memcmp(again->pixels, reference->pixels,
                           static_cast<std::size_t>(again->width) * again->height * 4));
}

TEST(TextRendering, AbsurdSizesFailCleanly) {
  // Loading accepts a size of 1e30, but rendering fails on the canvas size. Infinity fails the
  // same way, while 3000 still draws, with a height above 2000.
  FontPtr font = load_font(SORREL_FONT_TTF, 1e30f);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(render(font.get(), "Hello"), nullptr);  // canvas far beyond the limit
  sd_ttf_font_resize(font.get(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(render(font.get(), "Hello"), nullptr);
  sd_ttf_font_resize(font.get(), 3000);  // large but drawable
  const ImagePtr big = render(font.get(), "l");
  ASSERT_NE(big, nullptr);
  EXPECT_GT(big->height, 2000);
}

}  // namespace
