// The TrueType backend against hand-assembled files and the installed DejaVu Sans.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "font/internal/truetype_backend.h"
#include "font_test_support.h"

namespace {

using namespace sd::font;
using font_test::fixture;
using font_test::manifest_lines;
using font_test::read_file;

TrueTypeBackend loaded(const std::string& path) {
  TrueTypeBackend backend;
  EXPECT_TRUE(backend.load(read_file(path))) << path;
  return backend;
}

TEST(TrueType, CmapChoiceAndLookups) {
  const auto lines = manifest_lines("glyph");
  ASSERT_GE(lines.size(), 10u);
  for (const auto& line : lines) {
    TrueTypeBackend backend = loaded(fixture(line[1]));
    const auto cp = static_cast<std::uint32_t>(std::stoul(line[2]));
    EXPECT_EQ(backend.glyph_index_for_codepoint(cp), std::stoi(line[3])) << line[1] << " U+" << std::hex << cp;
    // A second lookup comes from the cache and agrees.
    EXPECT_EQ(backend.glyph_index_for_codepoint(cp), std::stoi(line[3]));
  }
  TrueTypeBackend macOnly;
  EXPECT_FALSE(macOnly.load(read_file(fixture("cmap_mac_only.ttf"))));
}

TEST(TrueType, DejaVuMetricsGlyphsAndAdvances) {
  TrueTypeBackend font = loaded(SORREL_FONT_TTF);
  const auto metrics = manifest_lines("ttf_metrics").at(0);
  const double unitsPerEm = std::stod(metrics[1]);
  EXPECT_EQ(font.units_per_em(), unitsPerEm);
  EXPECT_EQ(font.ascent(), std::stod(metrics[2]));
  EXPECT_EQ(font.descent(), -std::stod(metrics[3]));
  EXPECT_EQ(font.line_gap(), std::max(0.0, std::stod(metrics[4])));
  EXPECT_EQ(font.glyph_count(), std::stoi(metrics[5]));
  EXPECT_FALSE(font.metric_rounding());

  const double scale = 64.0 / unitsPerEm;
  int composites = 0;
  int supplementary = 0;
  for (const auto& g : manifest_lines("ttf_glyph")) {
    const auto cp = static_cast<std::uint32_t>(std::stoul(g[1]));
    SCOPED_TRACE("U+" + std::to_string(cp));
    EXPECT_EQ(font.glyph_index_for_codepoint(cp), std::stoi(g[2]));
    const GlyphBitmap bitmap = font.rasterize(cp, scale);
    EXPECT_DOUBLE_EQ(bitmap.advance, std::stod(g[3]) * scale);
    if (g[4] == "empty") {
      EXPECT_EQ(bitmap.width, 0);
      EXPECT_TRUE(bitmap.coverage.empty());
      continue;
    }
    if (g[4] == "composite") ++composites;
    if (cp >= 0x10000 && std::stoi(g[2]) != 0) ++supplementary;
    // The glyph's stored bounding box, with the rasteriser's one-pixel margin; curve extremes may
    // fall inside the box by a pixel.
    const double xMin = std::stod(g[5]) * scale, yMin = std::stod(g[6]) * scale;
    const double xMax = std::stod(g[7]) * scale, yMax = std::stod(g[8]) * scale;
    ASSERT_GT(bitmap.width, 0);
    EXPECT_NEAR(bitmap.left, std::floor(xMin) - 1, 1);
    EXPECT_NEAR(bitmap.left + bitmap.width, std::ceil(xMax) + 1, 1);
    EXPECT_NEAR(bitmap.top, std::ceil(yMax) + 1, 1);
    EXPECT_NEAR(bitmap.top - bitmap.height, std::floor(yMin) - 1, 1);
    int inked = 0;
    for (const std::uint8_t v : bitmap.coverage) inked += v == 255;
    EXPECT_GT(inked, 10);
  }
  EXPECT_GE(composites, 2);
  EXPECT_EQ(supplementary, std::stoi(manifest_lines("ttf_smp_count").at(0)[1]));
}

struct Box {
  int left, top, width, height;
};

Box box_of(const GlyphBitmap& g) { return {g.left, g.top, g.width, g.height}; }

std::uint8_t coverage_at(const GlyphBitmap& g, double x, double y) {
  const int column = static_cast<int>(std::floor(x)) - g.left;
  const int row = g.top - 1 - static_cast<int>(std::floor(y));
  return g.coverage.at(static_cast<std::size_t>(row * g.width + column));
}

TEST(TrueType, CompositesTransformsAndContours) {
  TrueTypeBackend font = loaded(fixture("composites.ttf"));
  const double scale = 0.25;  // exact in binary: the 100-unit square becomes 25 pixels
  struct Case {
    std::uint32_t cp;
    const char* what;
    Box box;
  };
  const Case cases[] = {
      // Twelve nested composites, each moving by 10 units: the square lands at x = 30 px.
      {'L', "chain of 12", {29, 26, 27, 27}},
      // Under (xscale 1, scale01 0.5): y' = 0.5 x + y, so the square shears upward to 37.5 px.
      {'N', "two-by-two", {-1, 39, 27, 40}},
      // Scale 1.5 with the offset (50, 0) scaled too: x from 18.75 to 56.25 px.
      {'O', "scaled offset", {17, 39, 41, 40}},
      // Only off-curve points: a smooth curve through their midpoints, 0 to 25 px both ways.
      {'P', "off-curve contour", {-1, 26, 27, 27}},
  };
  for (const Case& c : cases) {
    const GlyphBitmap g = font.rasterize(c.cp, scale);
    const Box b = box_of(g);
    EXPECT_EQ(b.left, c.box.left) << c.what;
    EXPECT_EQ(b.top, c.box.top) << c.what;
    EXPECT_EQ(b.width, c.box.width) << c.what;
    EXPECT_EQ(b.height, c.box.height) << c.what;
  }
  const GlyphBitmap sheared = font.rasterize('N', scale);
  EXPECT_EQ(coverage_at(sheared, 23.5, 31.5), 255);  // raised right side
  EXPECT_EQ(coverage_at(sheared, 1.5, 36.5), 0);     // left side stays low

  const GlyphBitmap round = font.rasterize('P', scale);
  EXPECT_EQ(coverage_at(round, 13.5, 13.5), 255);
  EXPECT_EQ(coverage_at(round, 1.5, 1.5), 0);
  EXPECT_EQ(coverage_at(round, 23.5, 23.5), 0);

  const GlyphBitmap holed = font.rasterize('Q', scale);
  EXPECT_EQ(coverage_at(holed, 13.5, 13.5), 0);
  EXPECT_EQ(coverage_at(holed, 3.5, 13.5), 255);

  // Thirteen levels are one too many: nothing drawn, the outer glyph's advance kept.
  const auto advances = manifest_lines("advance");
  const GlyphBitmap tooDeep = font.rasterize('M', scale);
  EXPECT_EQ(tooDeep.width, 0);
  EXPECT_TRUE(tooDeep.coverage.empty());
  for (const auto& a : advances) {
    const auto cp = static_cast<std::uint32_t>(std::stoul(a[2]));
    EXPECT_DOUBLE_EQ(font.rasterize(cp, scale).advance, std::stod(a[3]) * scale) << cp;
  }
  // A glyph index beyond the glyph count draws nothing with glyph 0's advance.
  EXPECT_EQ(font.glyph_index_for_codepoint('Z'), 60000);
  EXPECT_EQ(font.rasterize('Z', scale).width, 0);
}

}  // namespace
