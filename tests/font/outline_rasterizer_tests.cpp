// The shared readers, the outline builder, curve flattening, the rasteriser and backend choice.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "font/internal/font_engine.h"
#include "font_test_support.h"

namespace {

using namespace sd::font;

// The std::string parameter means a C string literal is cut at its first zero byte, so test inputs
// here must not contain 0.
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(FontReaders, ParseAsciiIntCases) {
  struct Case {
    const char* text;
    bool ok;
    int value;
    std::size_t pos;  // position after the call on success
  };
  // Leading spaces are skipped and a sign is allowed, but a sign alone fails. "-12abc" stops at
  // the 'a' with pos 3. 99999999999 minus 23 times 2^32 leaves 1215752191.
  const Case cases[] = {
      {"-12abc", true, -12, 3},
      {"+", false, 0, 0},
      {"  7", true, 7, 3},
      {"", false, 0, 0},
      {"   ", false, 0, 0},
      {"x1", false, 0, 0},
      {"+42 ", true, 42, 3},
      // Overflow wraps modulo 2^32 instead of being undefined.
      {"4294967297", true, 1, 10},
      {"99999999999", true, 1215752191, 11},
      {"-99999999999", true, -1215752191, 12},
      {"2147483648", true, std::numeric_limits<int>::min(), 10},
      {"-2147483648", true, std::numeric_limits<int>::min(), 11},
  };
  // pos restarts at 0 for every case; value and pos are only compared when the parse succeeds.
  for (const Case& c : cases) {
    const Bytes data = bytes_of(c.text);
    std::size_t pos = 0;
    int value = 0;
    EXPECT_EQ(parse_ascii_int(data, pos, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
      EXPECT_EQ(pos, c.pos) << c.text;
    }
  }
}

TEST(FontReaders, ParseAsciiDoubleStopsAtTheDataEnd) {
  struct Case {
    const char* text;
    bool ok;
    double value;
    std::size_t pos;
  };
  // An exponent without digits is not consumed, so "7e" gives 7 with pos 1. "0x10" is read as
  // hexadecimal 16. A leading '{' or ']' is not skipped, so those parses fail.
  const Case cases[] = {
      {"  3.5e2x", true, 350.0, 7}, {"-.5]", true, -0.5, 3},   {"abc", false, 0, 0},
      {"12.5", true, 12.5, 4},      {"7e", true, 7.0, 1},       {"1e+", true, 1.0, 1},
      {"0x10 ", true, 16.0, 4},     {"{-180", false, 0, 0},     {"", false, 0, 0},
      {"   ", false, 0, 0},          {"  ]", false, 0, 0},
  };
  for (const Case& c : cases) {
    // An exactly sized heap block: a read past the data is caught by the address sanitizer.
    const std::string text = c.text;
    const Bytes data(text.begin(), text.end());
    std::size_t pos = 0;
    double value = -1;
    ASSERT_EQ(parse_ascii_double(data, pos, value), c.ok) << c.text;
    // On failure every case expects pos 0, which shows the reader restores its starting position.
    EXPECT_EQ(pos, c.pos) << c.text;  // unchanged on failure
    if (c.ok) {
      EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
  }
}

TEST(FontReaders, ParseAsciiDoubleIgnoresTheLocale) {
  // The name is copied into a std::string because the pointer setlocale returns can be overwritten
  // by the next setlocale call.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE locale";
  const Bytes data = bytes_of("1.75 2,5");
  std::size_t pos = 0;
  double value = 0;
  const bool first = parse_ascii_double(data, pos, value);
  double second = 0;
  const bool secondOk = parse_ascii_double(data, pos, second);
  // The locale is restored before any assertion, because a failing ASSERT returns early and would
  // otherwise leave it changed for later tests.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(value, 1.75);
  ASSERT_TRUE(secondOk);
  EXPECT_EQ(second, 2.0);  // the comma is no decimal separator here
}

// find_bytes gives kNotFound for an empty or null needle and for a start at or past the end.
// can_read allows zero bytes at the very end and rejects offset plus length sums that would wrap
// around.
TEST(FontReaders, FindBytesAndRanges) {
  const Bytes data = bytes_of("abc/Subrs abc");
  EXPECT_EQ(find_bytes(data, "abc", 0), 0u);
  EXPECT_EQ(find_bytes(data, "abc", 1), 10u);
  EXPECT_EQ(find_bytes(data, "/Subrs", 0), 3u);
  EXPECT_EQ(find_bytes(data, "abcd", 10), kNotFound);
  EXPECT_EQ(find_bytes(data, "a", data.size()), kNotFound);
  EXPECT_EQ(find_bytes(data, "a", data.size() + 5), kNotFound);
  EXPECT_EQ(find_bytes(data, "", 0), kNotFound);
  EXPECT_EQ(find_bytes(data, nullptr, 0), kNotFound);

  EXPECT_TRUE(can_read(data, data.size(), 0));
  EXPECT_FALSE(can_read(data, data.size(), 1));
  EXPECT_FALSE(can_read(data, std::numeric_limits<std::size_t>::max(), 2));
  EXPECT_FALSE(can_read(data, 2, std::numeric_limits<std::size_t>::max()));
  // Two bytes are needed but only one remains, so the reader returns 0 instead of reading past the
  // data.
  EXPECT_EQ(read_u16_be(data, data.size() - 1), 0u);  // out of range reads give 0
  EXPECT_EQ(read_u32_be(bytes_of("\x01\x02\x03\x04"), 0), 0x01020304u);
  EXPECT_EQ(read_u32_le(bytes_of("\x01\x02\x03\x04"), 0), 0x04030201u);
  EXPECT_EQ(read_s16_be(bytes_of("\xFF\xFE"), 0), -2);
  // The first character goes into the most significant byte.
  EXPECT_EQ(make_tag('t', 'r', 'u', 'e'), 0x74727565u);
}

TEST(FontReaders, ReadFileBytes) {
  // The output starts non-empty so the test shows that both failure and an empty file leave it
  // cleared.
  Bytes out{1, 2, 3};
  EXPECT_FALSE(read_file_bytes(nullptr, out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(read_file_bytes(SORREL_FONT_TMP "/does-not-exist", out));
  const std::string empty = SORREL_FONT_TMP "/empty.bin";
  // Opening for writing and closing at once creates the empty file; the SORREL_FONT_TMP directory
  // must already exist.
  std::fclose(std::fopen(empty.c_str(), "wb"));
  out = {9};
  EXPECT_TRUE(read_file_bytes(empty.c_str(), out));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(read_file_bytes(SORREL_FONT_TTF, out));
  EXPECT_EQ(out, font_test::read_file(SORREL_FONT_TTF));
}

TEST(FontGeometry, ComposeAppliesTheInnerTransformFirst) {
  // Outer: scale by 2 then move by (5, 7); inner: swap axes then move by (1, 0).
  const AffineTransform outer{2, 0, 0, 2, 5, 7};
  const AffineTransform both = compose_transform(outer, 0, 1, 1, 0, 1, 0);
  const Point p = transform_point(both, {3, 4});
  // inner(3, 4) = (4 + 1, 3) = (5, 3); outer gives (15, 13).
  EXPECT_EQ(p, (Point{15, 13}));
  // Vectors skip both translations: the swap gives (4, 3), and the outer scale doubles it.
  EXPECT_EQ(transform_vector(both, {3, 4}), (Point{8, 6}));
  EXPECT_EQ(midpoint({0, 0}, {3, -5}), (Point{1.5, -2.5}));
}

// The first line_to with no open contour only sets the start. The segments then go (1,1) to (4,1),
// (4,1) to (4,5), and the closing edge (4,5) to (1,1). The second contour adds (10,10) to (12,10)
// and its closing edge, for 5 in all.
TEST(OutlineBuilderTest, ContoursCloseAndSkipZeroLengthEdges) {
  OutlineBuilder b;
  b.line_to({1, 1});  // no contour: a move
  EXPECT_TRUE(b.segments().empty());
  b.line_to({4, 1});
  b.line_to({4, 1});  // same point: nothing stored
  b.line_to({4, 5});
  b.move_to({10, 10});  // closes the open contour back to (1, 1)
  ASSERT_EQ(b.segments().size(), 3u);
  EXPECT_EQ(b.segments()[2].from, (Point{4, 5}));
  EXPECT_EQ(b.segments()[2].to, (Point{1, 1}));
  b.line_to({12, 10});
  b.close_contour();
  b.close_contour();  // closing twice adds nothing
  ASSERT_EQ(b.segments().size(), 5u);
  EXPECT_EQ(b.segments()[4].to, (Point{10, 10}));
  EXPECT_TRUE(b.has_bounds());
  EXPECT_EQ(b.min_x(), 1);
  EXPECT_EQ(b.max_x(), 12);
  EXPECT_EQ(b.min_y(), 1);
  EXPECT_EQ(b.max_y(), 10);
}

TEST(OutlineBuilderTest, FlatteningDepth) {
  OutlineBuilder flat;
  flat.move_to({0, 0});
  flatten_quadratic(flat, {0, 0}, {5, 5}, {10, 10});  // control point on the chord
  EXPECT_EQ(flat.segments().size(), 1u);

  OutlineBuilder gentle;
  gentle.move_to({0, 0});
  flatten_quadratic(gentle, {0, 0}, {5, 0.3}, {10, 0});  // within 0.35 of the chord's middle
  EXPECT_EQ(gentle.segments().size(), 1u);

  OutlineBuilder deep;
  deep.move_to({0, 0});
  flatten_quadratic(deep, {0, 0}, {5, 1e12}, {10, 0});
  // Ten halvings give 2^10 = 1024 pieces, and the last piece still ends exactly at the curve's end
  // point.
  EXPECT_EQ(deep.segments().size(), 1024u);  // stops splitting at depth 10
  EXPECT_EQ(deep.segments().back().to, (Point{10, 0}));

  OutlineBuilder curve;
  curve.move_to({0, 0});
  flatten_quadratic(curve, {0, 0}, {50, 100}, {100, 0});
  // The curve's apex is at y = 50; every emitted point lies on the curve.
  EXPECT_GT(curve.segments().size(), 4u);
  EXPECT_NEAR(curve.max_y(), 50.0, 1e-9);
}

// The builder is taken by value and returned, so passing an existing outline appends one more
// closed contour to a copy of it.
OutlineBuilder polygon(std::initializer_list<Point> points, OutlineBuilder b = {}) {
  bool first = true;
  for (const Point& p : points) {
    if (first) b.move_to(p); else b.line_to(p);
    first = false;
  }
  b.close_contour();
  return b;
}

std::uint8_t at(const GlyphBitmap& g, int column, int row) {
  // Coverage is stored row by row, and row 0 is the top row.
  return g.coverage[static_cast<std::size_t>(row * g.width + column)];
}

TEST(Rasterizer, SquareHasAOnePixelMargin) {
  // The 10 by 10 square gets one empty pixel on each side. So left = -1 and top = max_y + 1 = 11,
  // and the advance is passed through unchanged.
  const GlyphBitmap g = rasterize_outline(polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), 7.5);
  ASSERT_EQ(g.width, 12);
  ASSERT_EQ(g.height, 12);
  EXPECT_EQ(g.left, -1);
  EXPECT_EQ(g.top, 11);
  EXPECT_EQ(g.advance, 7.5);
  for (int r = 0; r < 12; ++r) {
    for (int c = 0; c < 12; ++c) {
      const bool ring = r == 0 || c == 0 || r == 11 || c == 11;
      EXPECT_EQ(at(g, c, r), ring ? 0 : 255) << r << "," << c;
    }
  }
}

TEST(Rasterizer, NonZeroWindingCases) {
  const auto ccw = polygon({{0, 0}, {8, 0}, {8, 8}, {0, 8}});
  const auto cw = polygon({{0, 0}, {0, 8}, {8, 8}, {8, 0}});
  for (const auto* outline : {&ccw, &cw}) {
    const GlyphBitmap g = rasterize_outline(*outline, 0);
    EXPECT_EQ(at(g, 4, 4), 255);
  }
  // Two overlapping squares in one direction: the overlap is simply covered.
  const auto overlap = polygon({{4, 0}, {12, 0}, {12, 8}, {4, 8}}, ccw);
  const GlyphBitmap both = rasterize_outline(overlap, 0);
  // The squares span x 0 to 12, which plus the two margin pixels gives 14 columns.
  EXPECT_EQ(both.width, 14);
  for (int c = 1; c <= 12; ++c) EXPECT_EQ(at(both, c, 4), 255) << c;
  // A hole drawn the other way round stays empty.
  const auto hole = polygon({{2, 2}, {2, 6}, {6, 6}, {6, 2}}, ccw);
  const GlyphBitmap ring = rasterize_outline(hole, 0);
  // Because left is -1, pixel column c covers x from c - 1 to c; column 1 + 3 therefore lies
  // inside the hole, whose x runs from 2 to 6.
  EXPECT_EQ(at(ring, 1 + 3, 1 + 3), 0);
  EXPECT_EQ(at(ring, 1 + 1, 1 + 1), 255);
  // A half-covered pixel: the edge x = 0.5 covers two of four sample columns.
  const GlyphBitmap half = rasterize_outline(polygon({{0, 0}, {0.5, 0}, {0.5, 1}, {0, 1}}), 0);
  // 4 sample rows times 2 of the 4 sample columns is 8 of 16 samples, giving 8 * 255 / 16 = 127
  // with integer division.
  EXPECT_EQ(at(half, 1, 1), 8 * 255 / 16);
}

TEST(Rasterizer, MatchesThePerSampleWindingTest) {
  // A self-intersecting star with a curved hole; edges lying exactly on sample columns, a sliver
  // thinner than the sample spacing, two contours sharing an edge, and a long wide shape with
  // many crossings per pixel: every pixel must equal the direct count of samples with non-zero
  // winding.
  OutlineBuilder star = polygon({{0, 0}, {20.3, 13.7}, {-1.2, 13.1}, {19.6, -0.4}, {9.9, 19.2}});
  star.move_to({8, 6});
  flatten_quadratic(star, {8, 6}, {10, 14}, {13, 6});
  star.close_contour();
  const OutlineBuilder onSamples =
      polygon({{0.125, 0.125}, {3.375, 0.125}, {3.375, 2.875}, {1.625, 2.875}, {1.625, 1.875}, {0.125, 1.875}});
  const OutlineBuilder sliver = polygon({{2.2, 0}, {2.3, 0}, {2.3, 5}, {2.2, 5}});
  const OutlineBuilder shared = polygon({{2, 0}, {4, 0}, {4, 3}, {2, 3}}, polygon({{0, 0}, {2, 0}, {2, 3}, {0, 3}}));
  OutlineBuilder comb;
  for (int tooth = 0; tooth < 12; ++tooth) {
    const double x = 0.3 * tooth + 0.05 * (tooth % 3);
    comb = polygon({{x, 0}, {x + 0.17, 0}, {x + 0.4, 7.5}, {x + 0.23, 7.5}}, comb);
  }
  struct Case {
    const char* name;
    const OutlineBuilder* outline;
  };
  for (const Case& k : {Case{"star", &star}, Case{"on samples", &onSamples}, Case{"sliver", &sliver},
                        Case{"shared edge", &shared}, Case{"comb", &comb}}) {
    const OutlineBuilder* b = k.outline;
    const GlyphBitmap g = rasterize_outline(*b, 0);
    ASSERT_GT(g.width, 0);
    for (int r = 0; r < g.height; ++r) {
      for (int c = 0; c < g.width; ++c) {
        int count = 0;
        for (int j = 0; j < 4; ++j) {
          for (int i = 0; i < 4; ++i) {
            // The samples sit at 0.125 + 0.25 i inside pixel (c, r), which spans x from left + c
            // and y down from top - r. Integer division of count * 255 / 16 must match the
            // rasteriser exactly.
            const double x = g.left + c + 0.125 + 0.25 * i;
            const double y = g.top - r - 0.125 - 0.25 * j;
            if (point_winding(b->segments(), x, y) != 0) ++count;
          }
        }
        ASSERT_EQ(at(g, c, r), count * 255 / 16) << k.name << ": " << r << "," << c;
      }
    }
  }
}

// Broken glyphs (curves flattened at full depth, composites repeating a big glyph, many edges
// stacked over every row) could take gigabytes or minutes: past the named limits an outline draws
// nothing, while one just inside still draws.
TEST(Rasterizer, OutlinesPastTheWorkLimitsDrawNothing) {
  // Every point lies on y = 0, alternating between x = 0 and x = 4, so the outline is steps - 1
  // back-and-forth edges. Drawn, it is 4 pixels wide plus 2 margin pixels.
  auto zigzag = [](std::size_t steps) {
    OutlineBuilder b;
    b.move_to({0, 0});
    for (std::size_t i = 1; i < steps; ++i) b.line_to({i % 2 == 0 ? 0.0 : 4.0, 0});
    return b;
  };
  const OutlineBuilder full = zigzag(kMaxOutlineSteps);
  EXPECT_FALSE(full.overflowed());
  EXPECT_EQ(rasterize_outline(full, 0).width, 6);
  OutlineBuilder over = zigzag(kMaxOutlineSteps);
  // One more step passes kMaxOutlineSteps. The builder marks itself overflowed and stores no
  // further segments, as the equal segment counts show.
  over.line_to({4, 0});
  over.close_contour();
  EXPECT_TRUE(over.overflowed());
  EXPECT_EQ(over.segments().size(), full.segments().size());
  const GlyphBitmap none = rasterize_outline(over, 2.5);
  EXPECT_EQ(none.width, 0);
  EXPECT_EQ(none.advance, 2.5);

  OutlineBuilder curves;
  curves.move_to({0, 0});
  // Each tall curve splits deeply, so 600 of them together exceed the step limit, yet the stored
  // segments stay capped.
  for (int i = 0; i < 600; ++i) flatten_quadratic(curves, {0, 0}, {0, 1e7}, {0, 0.5});
  EXPECT_TRUE(curves.overflowed());
  EXPECT_LE(curves.segments().size(), kMaxOutlineSteps);

  // Tall 1 x 4000 bars at one place: each edge crosses 16000 sample rows.
  auto bars = [](int count) {
    OutlineBuilder b;
    for (int i = 0; i < count; ++i) {
      b.move_to({0, 0});
      b.line_to({1, 0});
      b.line_to({1, 4000});
      b.line_to({0, 4000});
      b.close_contour();
    }
    return b;
  };
  // 100 bars give 200 vertical edges times 16000 sample rows, 3.2 million crossings, which still
  // draws. 5000 bars give 160 million and draw nothing, so the limit lies between the two.
  const GlyphBitmap few = rasterize_outline(bars(100), 0);
  ASSERT_EQ(few.width, 3);
  EXPECT_EQ(at(few, 1, 2000), 255);
  EXPECT_EQ(rasterize_outline(bars(5000), 0).width, 0);
}

TEST(Rasterizer, OutOfRangeOutlinesDrawNothing) {
  struct Case {
    const char* what;
    OutlineBuilder outline;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Coordinates past the int32 range, infinite or NaN values, an area of 10^10 pixels, and a lone
  // point with no segments each produce an empty bitmap that keeps its advance.
  const Case cases[] = {
      {"beyond int32", polygon({{0, 0}, {1e12, 0}, {1e12, 5}})},
      {"far away", polygon({{3e9, 3e9}, {3e9 + 4, 3e9}, {3e9, 3e9 + 4}})},
      {"infinite", polygon({{0, 0}, {inf, 0}, {0, 5}})},
      {"not a number", polygon({{0, 0}, {nan, 0}, {0, 5}})},
      {"too large an area", polygon({{0, 0}, {100000, 0}, {100000, 100000}})},
      {"no segments", polygon({{1, 1}})},
  };
  for (const Case& c : cases) {
    const GlyphBitmap g = rasterize_outline(c.outline, 3.25);
    EXPECT_EQ(g.width, 0) << c.what;
    EXPECT_EQ(g.height, 0) << c.what;
    EXPECT_TRUE(g.coverage.empty()) << c.what;
    EXPECT_EQ(g.advance, 3.25) << c.what;
  }
  // Near the int32 edge but inside it, a thin glyph still rasterises.
  const GlyphBitmap edge = rasterize_outline(polygon({{2e9, -2e9}, {2e9 + 3, -2e9}, {2e9 + 3, -2e9 + 2}}), 0);
  EXPECT_EQ(edge.width, 5);
  EXPECT_EQ(edge.left, 1999999999);
}

TEST(Rasterizer, TrimRemovesEmptyEdges) {
  GlyphBitmap g = rasterize_outline(polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), 11);
  // Trimming removes the one-pixel margin, so left and top become the square's own edges, 0 and
  // 10.
  trim_transparent_edges(g);
  EXPECT_EQ(g.width, 10);
  EXPECT_EQ(g.height, 10);
  EXPECT_EQ(g.left, 0);
  EXPECT_EQ(g.top, 10);
  EXPECT_EQ(g.coverage, std::vector<std::uint8_t>(100, 255));

  GlyphBitmap blank;
  blank.width = 3;
  blank.height = 2;
  blank.left = 4;
  blank.top = 9;
  blank.advance = 6;
  blank.coverage.assign(6, 0);
  // An all-transparent bitmap collapses to 0 by 0 with left and top reset to 0, while its advance
  // is kept.
  trim_transparent_edges(blank);
  EXPECT_EQ(blank.width, 0);
  EXPECT_EQ(blank.height, 0);
  EXPECT_EQ(blank.left, 0);
  EXPECT_EQ(blank.top, 0);
  EXPECT_TRUE(blank.coverage.empty());
  EXPECT_EQ(blank.advance, 6);
}

TEST(BackendChoice, FirstBytesAndLoadDecide) {
  struct Case {
    const char* what;
    Bytes data;
    bool expected;
  };
  Bytes fakeTrueType = {0, 1, 0, 0};
  fakeTrueType.resize(64, 0);
  const Case cases[] = {
      {"empty", {}, false},
      {"TrueType signature, nothing else", fakeTrueType, false},
      {"true tag, nothing else", bytes_of("true and nothing more"), false},
      {"text Type 1 start, nothing else", bytes_of("%!PS-AdobeFont-1.0 nothing"), false},
      {"segment marker only", {0x80}, false},
      {"other bytes", bytes_of("GIF89a"), false},
      {"synthetic TrueType", font_test::read_file(font_test::fixture("cmap_both.ttf")), true},
      {"DejaVu", font_test::read_file(SORREL_FONT_TTF), true},
      {"segmented Type 1", font_test::read_file(SORREL_FONT_TYPE1), true},
      {"text Type 1", font_test::read_file(font_test::fixture("type1_text_form.pfa")), true},
  };
  for (const Case& c : cases) {
    // A backend is returned only when its load succeeds, so a correct signature with nothing after
    // it still yields null.
    EXPECT_EQ(create_backend(c.data) != nullptr, c.expected) << c.what;
  }
}

}  // namespace
