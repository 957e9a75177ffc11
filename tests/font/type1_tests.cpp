// The Type 1 backend: hand-made fonts in both file forms, and the installed symbol font checked
// against its AFM metrics.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "font/internal/type1_backend.h"
#include "font_test_support.h"

namespace {

using namespace sd::font;
using font_test::Charstring;
using font_test::Type1Glyph;
using font_test::Type1Spec;

// Operators by their charstring codes.
constexpr int kHsbw = 13, kRmoveto = 21, kHlineto = 6, kVlineto = 7, kClosepath = 9,
              kEndchar = 14, kCallsubr = 10, kReturn = 11, kRlineto = 5, kRrcurveto = 8,
              kHstem = 1;

Bytes box_program(int width) {
  // A 300 x 400 unit box from (100, 0), with a stem hint that is ignored.
  return Charstring{}
      .num(0).num(width).op(kHsbw)
      .num(0).num(40).op(kHstem)
      .num(100).num(0).op(kRmoveto)
      .num(300).op(kHlineto).num(400).op(kVlineto).num(-300).op(kHlineto)
      .op(kClosepath).op(kEndchar)
      .bytes;
}

Type1Spec basic_spec() {
  Type1Spec spec;
  spec.encoding = {{65, "box"}, {66, "curvy"}, {67, "viasubr"}, {68, "loop"}, {69, "open"},
                   {70, "missing"}};
  spec.subrs = {{0, Charstring{}.op(kReturn).bytes},
                {1, Charstring{}.num(300).num(0).op(kRlineto).op(kReturn).bytes},
                {2, Charstring{}.num(2).op(kCallsubr).bytes}};
  spec.glyphs = {
      {".notdef", Charstring{}.num(0).num(250).op(kHsbw).op(kEndchar).bytes},
      {"box", box_program(500)},
      {"curvy", Charstring{}.num(0).num(600).op(kHsbw).num(0).num(0).op(kRmoveto)
                    .num(10).num(20).num(30).num(40).num(50).num(60).op(kRrcurveto)
                    .op(kEndchar).bytes},
      // A triangle whose first edge comes from a subroutine.
      {"viasubr", Charstring{}.num(0).num(700).op(kHsbw).num(100).num(0).op(kRmoveto)
                      .num(1).op(kCallsubr).num(-150).num(300).op(kRlineto)
                      .op(kClosepath).op(kEndchar).bytes},
      {"loop", Charstring{}.num(0).num(800).op(kHsbw).num(2).op(kCallsubr).op(kEndchar).bytes},
      // Three sides of the box, no closepath, no endchar: the open left side is not closed.
      {"open", Charstring{}.num(0).num(900).op(kHsbw).num(100).num(0).op(kRmoveto)
                   .num(300).op(kHlineto).num(400).op(kVlineto).num(-300).op(kHlineto).bytes},
  };
  return spec;
}

std::unique_ptr<Type1Backend> load(const Bytes& data) {
  auto backend = std::make_unique<Type1Backend>();
  if (!backend->load(data)) return nullptr;
  return backend;
}

TEST(Type1, HandMadeGlyphsInBothFileForms) {
  const Type1Spec spec = basic_spec();
  for (const Bytes& file : {font_test::type1_text_font(spec), font_test::type1_segmented_font(spec)}) {
    auto font = load(file);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->units_per_em(), 1000);
    EXPECT_EQ(font->ascent(), 900);   // from the font bounding box
    EXPECT_EQ(font->descent(), 250);
    EXPECT_EQ(font->line_gap(), 0);
    EXPECT_TRUE(font->metric_rounding());

    const double scale = 0.1;
    const GlyphBitmap box = font->rasterize(65, scale);  // trimmed to its ink
    EXPECT_EQ(box.left, 10);
    EXPECT_EQ(box.top, 40);
    EXPECT_EQ(box.width, 30);
    EXPECT_EQ(box.height, 40);
    EXPECT_EQ(box.coverage, std::vector<std::uint8_t>(30 * 40, 255));
    EXPECT_DOUBLE_EQ(box.advance, 50);

    const GlyphBitmap curvy = font->rasterize(66, scale);  // curves are not drawn
    EXPECT_EQ(curvy.width, 0);
    EXPECT_DOUBLE_EQ(curvy.advance, 60);

    const GlyphBitmap viaSubr = font->rasterize(67, scale);
    EXPECT_EQ(viaSubr.left, 10);
    EXPECT_EQ(viaSubr.width, 30);
    EXPECT_EQ(viaSubr.height, 30);
    EXPECT_DOUBLE_EQ(viaSubr.advance, 70);

    const GlyphBitmap loop = font->rasterize(68, scale);  // self-call passes depth 16
    EXPECT_EQ(loop.width, 0);
    EXPECT_DOUBLE_EQ(loop.advance, 80);

    // Without the closing edge the right side's winding fills the bitmap's left margin too.
    const GlyphBitmap open = font->rasterize(69, scale);
    EXPECT_EQ(open.left, 9);
    EXPECT_EQ(open.width, 31);
    EXPECT_DOUBLE_EQ(open.advance, 90);

    for (const std::uint32_t cp : {70u, 71u, 65u + 256u, 0x10000u}) {  // unknown: .notdef
      const GlyphBitmap notdef = font->rasterize(cp, scale);
      EXPECT_EQ(notdef.width, 0) << cp;
      EXPECT_DOUBLE_EQ(notdef.advance, 25) << cp;
    }
    EXPECT_EQ(font->glyph_name_for_codepoint(65), "box");
    EXPECT_EQ(font->glyph_name_for_codepoint(65 + 256), ".notdef");
  }
}

TEST(Type1, LenIVAndHexadecimalPart) {
  Type1Spec spec = basic_spec();
  spec.writeLenIV = true;
  spec.lenIV = -1;  // decrypted, nothing dropped
  auto font = load(font_test::type1_text_font(spec));
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->charstring_key_length(), -1);
  EXPECT_EQ(font->rasterize(65, 0.1).width, 30);

  // A stray last digit is dropped and line breaks between digits are ignored.
  const std::string clear = "%!FontType1\ncurrentfile eexec\r\n";
  const std::string text = clear + "0a1B\n2c\r\n3d4\ncleartomark";
  Bytes clearPart, encrypted;
  ASSERT_TRUE(Type1Backend::extract_sections(Bytes(text.begin(), text.end()), clearPart, encrypted));
  EXPECT_EQ(std::string(clearPart.begin(), clearPart.end()), clear);
  EXPECT_EQ(encrypted, (Bytes{0x0a, 0x1b, 0x2c, 0x3d}));

  // Encrypted parts of four bytes or fewer leave nothing to read.
  EXPECT_TRUE(Type1Backend::decrypt_eexec(Bytes{1, 2, 3, 4}).empty());
  EXPECT_FALSE(load(Bytes(text.begin(), text.end())));
  EXPECT_EQ(Type1Backend::decrypt_eexec(font_test::encrypt(Bytes{7}, 55665, 4)), Bytes{7});
  EXPECT_EQ(Type1Backend::decrypt_charstring(font_test::encrypt(Bytes{1, 2}, 4330, 4), 4), (Bytes{1, 2}));
  EXPECT_TRUE(Type1Backend::decrypt_charstring(Bytes{1, 2, 3}, 3).empty());
}

TEST(Type1, SubroutineIndicesOutsideTheDeclaredCountAreIgnored) {
  struct Case {
    const char* declared;
    std::vector<int> indices;
    std::size_t expectedCount;
  };
  const Case cases[] = {
      {"3", {0, 1, 2}, 3},
      {"2", {0, 1, 2, 1000000}, 2},          // index 2 and the huge one skipped
      {"100", {0, 99}, 100},                 // within the count the list grows
      {"100000", {0, 70000, 65535}, 65536},  // past 65536 nothing is kept
      {"-5", {0, 3, 70000}, 4},              // no usable count: the 65536 bound alone
  };
  for (const Case& c : cases) {
    Type1Spec spec = basic_spec();
    spec.subrs.clear();
    for (const int index : c.indices) spec.subrs.push_back({index, Charstring{}.op(kReturn).bytes});
    spec.subrsCount = c.declared;
    auto font = load(font_test::type1_segmented_font(spec));
    ASSERT_NE(font, nullptr) << c.declared;
    EXPECT_EQ(font->subroutine_count(), c.expectedCount) << c.declared;
  }
  // A glyph calling an ignored subroutine fails and keeps its advance.
  Type1Spec spec = basic_spec();
  spec.subrs.push_back({5, Charstring{}.num(300).num(0).op(kRlineto).op(kReturn).bytes});
  spec.subrsCount = "3";
  spec.glyphs.push_back({"usesfive", Charstring{}.num(0).num(400).op(kHsbw).num(5).op(kCallsubr).op(kEndchar).bytes});
  spec.encoding[71] = "usesfive";
  auto font = load(font_test::type1_segmented_font(spec));
  ASSERT_NE(font, nullptr);
  const GlyphBitmap g = font->rasterize(71, 0.1);
  EXPECT_EQ(g.width, 0);
  EXPECT_DOUBLE_EQ(g.advance, 40);
}

TEST(Type1, SymbolFontAgainstItsMetricsFile) {
  const Bytes pfb = font_test::read_file(SORREL_FONT_TYPE1);
  const Bytes pfa = font_test::read_file(font_test::fixture("type1_text_form.pfa"));
  auto segmented = load(pfb);
  auto text = load(pfa);
  ASSERT_NE(segmented, nullptr);
  ASSERT_NE(text, nullptr);
  const auto bbox = font_test::manifest_lines("t1_bbox").at(0);
  EXPECT_EQ(segmented->ascent(), std::stod(bbox[4]));
  EXPECT_EQ(segmented->descent(), -std::stod(bbox[2]));

  const double scale = 48.0 / 1000.0;
  const auto straight = font_test::manifest_lines("t1_straight");
  ASSERT_GE(straight.size(), 5u);
  for (const auto& s : straight) {
    const auto code = static_cast<std::uint32_t>(std::stoul(s[1]));
    SCOPED_TRACE("code " + s[1]);
    const GlyphBitmap g = segmented->rasterize(code, scale);
    EXPECT_DOUBLE_EQ(g.advance, std::stod(s[2]) * scale);
    ASSERT_GT(g.width, 0);
    // Trimmed ink against the AFM bounding box, to the pixel.
    EXPECT_NEAR(g.left, std::floor(std::stod(s[3]) * scale), 1);
    EXPECT_NEAR(g.top - g.height, std::floor(std::stod(s[4]) * scale), 1);
    EXPECT_NEAR(g.left + g.width, std::ceil(std::stod(s[5]) * scale), 1);
    EXPECT_NEAR(g.top, std::ceil(std::stod(s[6]) * scale), 1);
    const GlyphBitmap same = text->rasterize(code, scale);
    EXPECT_EQ(same.coverage, g.coverage);
    EXPECT_EQ(same.left, g.left);
    EXPECT_EQ(same.top, g.top);
  }
  const auto curved = font_test::manifest_lines("t1_curved");
  ASSERT_GE(curved.size(), 2u);
  for (const auto& c : curved) {
    const GlyphBitmap g = segmented->rasterize(static_cast<std::uint32_t>(std::stoul(c[1])), scale);
    EXPECT_EQ(g.width, 0) << c[1];
    EXPECT_TRUE(g.coverage.empty());
    EXPECT_DOUBLE_EQ(g.advance, std::stod(c[2]) * scale) << c[1];
  }
}

}  // namespace
