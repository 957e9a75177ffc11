// Truncated, corrupted and hostile font files fail cleanly: no crash, no overread, no runaway.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "font/font.h"
#include "font/internal/font_engine.h"
#include "font/internal/truetype_backend.h"
#include "font/internal/type1_backend.h"
#include "font_test_support.h"
#include "tests/common/bad_paths_named.h"

namespace {

using namespace sd::font;

// Reads four bytes at `at` as a big-endian unsigned value, for example 00 01 00 00 gives
// 0x00010000. It does no bounds check, so callers must keep `at + 3` inside the data.
std::uint32_t be32(const Bytes& d, std::size_t at) {
  return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) | (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}

// Writes `v` with its most significant byte first, the inverse of be32. Like be32 it assumes four
// bytes are available at `at`.
void put_be32(Bytes& d, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Offset and length of a table, read from the directory.
std::pair<std::size_t, std::size_t> table(const Bytes& d, const char* tag) {
  // The directory's table count is the big-endian 16-bit value at bytes 4 and 5. Each 16-byte
  // entry starts at offset 12 and holds the tag at +0, the offset at +8 and the length at +12.
  // When the tag is absent the result is {0, 0}, which is why callers assert a non-zero length.
  const std::size_t count = (std::size_t{d[4]} << 8) | d[5];
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 12 + 16 * i;
    // Compares exactly four bytes with `tag`, so only four-character tags can ever match.
    if (std::string(d.begin() + at, d.begin() + at + 4) == tag) return {be32(d, at + 8), be32(d, at + 12)};
  }
  return {0, 0};
}

// Renders a line that touches many glyphs; only the absence of failures matters here.
void exercise(const Bytes& data) {
  // A null font means the load failed cleanly, and the test has nothing more to check.
  void* font = sd_ttf_font_load_memory(data.data(), data.size(), 16);
  if (font == nullptr) return;
  // The text mixes ASCII with two-, three- and four-byte UTF-8 sequences, so every sequence length
  // reaches the glyph lookup.
  VelvoImage* image = sd_ttf_font_render(font, "Hamburg \xC3\xA9\xC3\xBF +-=|/ \xE2\x82\xAC \xF0\x9D\x90\x80 Qy", 0, 0, 0, 255);
  // The caller owns both the pixel array and the image, so the array is freed with delete[] before
  // the image itself.
  if (image != nullptr) delete[] image->pixels;
  delete image;
  sd_ttf_font_free(font);
}

TEST(DamagedFonts, TruncatedTrueTypeFails) {
  const Bytes full = font_test::read_file(SORREL_FONT_TTF);
  // tablesEnd becomes the largest offset plus length over all directory entries. Any cut below it
  // removes part of at least one table.
  std::size_t tablesEnd = 0;
  const std::size_t count = (std::size_t{full[4]} << 8) | full[5];
  for (std::size_t i = 0; i < count; ++i) {
    tablesEnd = std::max<std::size_t>(tablesEnd, be32(full, 12 + 16 * i + 8) + be32(full, 12 + 16 * i + 12));
  }
  ASSERT_LE(tablesEnd, full.size());
  // The step is 1 + cut / 3, giving cuts 0, 1, 2, 3, 5, 7, 10, 14 and so on. Short prefixes are
  // tried byte by byte, while long ones are sampled sparsely.
  for (std::size_t cut = 0; cut < tablesEnd; cut += 1 + cut / 3) {
    const Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(create_backend(part), nullptr) << cut;
  }
  // The cut one byte short of tablesEnd is checked separately because the stepped loop may skip
  // it.
  EXPECT_EQ(create_backend(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(tablesEnd - 1))), nullptr);
}

TEST(DamagedFonts, TruncatedType1Fails) {
  const Bytes full = font_test::read_file(SORREL_FONT_TYPE1);
  // Cuts before the end of the encrypted segment leave a segment that runs past the data.
  std::size_t pos = 0, encryptedEnd = 0;
  // Walks the segment headers: the byte 0x80, a type byte, then a 4-byte little-endian length.
  // Type 3 ends the walk, and so does any position that does not start with 0x80. encryptedEnd
  // keeps the end of the last type 2 segment.
  while (pos + 6 <= full.size() && full[pos] == 0x80 && full[pos + 1] != 3) {
    // The top byte is widened to size_t before the 24-bit shift, so a byte of 0x80 or more does
    // not overflow a signed int.
    const std::size_t length = full[pos + 2] | (full[pos + 3] << 8) | (full[pos + 4] << 16) | (std::size_t{full[pos + 5]} << 24);
    if (full[pos + 1] == 2) encryptedEnd = pos + 6 + length;
    pos += 6 + length;
  }
  ASSERT_GT(encryptedEnd, 0u);
  // The step here is 1 + cut / 4: 0, 1, 2, 3, 4, 6, 7, 8, 10 and so on.
  for (std::size_t cut = 0; cut < encryptedEnd; cut += 1 + cut / 4) {
    const Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(create_backend(part), nullptr) << cut;
  }
  // The text form cut anywhere inside its hexadecimal part may still load a prefix of the
  // glyphs or fail, but it must do so cleanly.
  const Bytes text = font_test::read_file(font_test::fixture("type1_text_form.pfa"));
  // The text form may legitimately load a prefix of its glyphs, so each cut only has to load and
  // render without failing.
  for (std::size_t cut = 0; cut < text.size(); cut += 1 + cut / 6) {
    exercise(Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cut)));
  }
}

TEST(DamagedFonts, CorruptedTrueTypeRendersOrFails) {
  const Bytes full = font_test::read_file(SORREL_FONT_TTF);
  // The fixed seed makes every run damage the same bytes, so a failing variant can be reproduced.
  std::mt19937 random(20261214);
  const auto [glyfOffset, glyfLength] = table(full, "glyf");
  ASSERT_GT(glyfLength, 0u);
  for (int variant = 0; variant < 150; ++variant) {
    Bytes damaged = full;
    // Two of every three variants damage the glyf table. The third writes into the first 4096
    // bytes, where the header and table directory lie.
    const bool inGlyphs = variant % 3 != 0;
    for (int i = 0; i < 40; ++i) {
      const std::size_t at = inGlyphs ? glyfOffset + random() % glyfLength : random() % 4096;
      damaged[at] = static_cast<std::uint8_t>(random());
    }
    exercise(damaged);
  }
}

TEST(DamagedFonts, HostileTrueTypeSizes) {
  const Bytes original = font_test::read_file(font_test::fixture("cmap_12_only.ttf"));
  const auto [cmapOffset, cmapLength] = table(original, "cmap");
  ASSERT_GT(cmapLength, 0u);
  // In the cmap header, version and table count take 4 bytes, and the first encoding record's
  // 32-bit subtable offset follows its two 16-bit IDs. The asserted upper 16 bits are the
  // subtable's format.
  const std::size_t subtable = cmapOffset + be32(original, cmapOffset + 4 + 4);
  ASSERT_EQ(be32(original, subtable) >> 16, 12u);
  // A group count claiming far more groups than bytes present: no allocation, no usable map.
  Bytes groups = original;
  // In a format 12 subtable the group count follows format, reserved, length and language, at +12.
  put_be32(groups, subtable + 12, 0xFFFFFFFFu);
  TrueTypeBackend backend;
  // Loading through TrueTypeBackend directly means the failure comes from this backend's own
  // checks, not from backend choice.
  EXPECT_FALSE(backend.load(groups));
  // A directory entry pointing past the data.
  Bytes directory = original;
  // This sets the first entry's offset field to a value far past the data. The value is also near
  // the top of the 32-bit range, so adding the table length can wrap a 32-bit sum.
  put_be32(directory, 12 + 8, 0xFFFFFFF0u);
  EXPECT_EQ(create_backend(directory), nullptr);
  // Too many tables for the data.
  Bytes tables = original;
  // Setting the high byte of the table count makes the directory claim at least 65280 entries of
  // 16 bytes each.
  tables[4] = 0xFF;
  EXPECT_EQ(create_backend(tables), nullptr);
}

TEST(DamagedFonts, CorruptedType1RendersOrFails) {
  const Bytes full = font_test::read_file(SORREL_FONT_TYPE1);
  Bytes clear, encrypted;
  // Damage is applied to the decrypted private part and then re-encrypted. This way the random
  // bytes reach the parser as written instead of being scrambled by decryption.
  ASSERT_TRUE(Type1Backend::extract_sections(full, clear, encrypted));
  const Bytes plain = Type1Backend::decrypt_eexec(encrypted);
  ASSERT_FALSE(plain.empty());
  std::mt19937 random(1214);
  for (int variant = 0; variant < 120; ++variant) {
    Bytes damaged = plain;
    // The modulo needs a non-empty `plain`, which the assertion above guarantees.
    for (int i = 0; i < 30; ++i) damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
    font_test::Type1Spec unused;
    const Bytes cipher = font_test::encrypt(damaged, 55665, 4);
    Bytes file;
    // Writes segment headers in the same layout as type1_segmented_font. This file gets only the
    // clear and encrypted segments, with no trailer and no type 3 end marker.
    auto segment = [&](std::uint8_t type, const Bytes& body) {
      file.push_back(0x80);
      file.push_back(type);
      for (int b = 0; b < 4; ++b) file.push_back(static_cast<std::uint8_t>(body.size() >> (8 * b)));
      file.insert(file.end(), body.begin(), body.end());
    };
    segment(1, clear);
    segment(2, cipher);
    exercise(file);
  }
}

TEST(DamagedFonts, HostileType1Programs) {
  font_test::Type1Spec spec;
  spec.encoding = {{65, "A"}};
  spec.glyphs = {{".notdef", font_test::Charstring{}.num(0).num(250).op(13).op(14).bytes},
                 {"A", font_test::Charstring{}.num(0).num(500).op(13)
                           .num(2000000000).num(2000000000).op(21)  // far outside any bitmap
                           .num(-2000000000).num(5).op(5).op(9).op(14).bytes}};
  const Bytes good = font_test::type1_segmented_font(spec);
  // This backend is only checked for success; the font actually used is created on the next line.
  ASSERT_NE(create_backend(good), nullptr);
  auto font = create_backend(good);
  // The glyph's outline lies far outside any bitmap, so nothing is drawn, but its advance is still
  // reported.
  const GlyphBitmap far = font->rasterize(65, 1000.0);
  EXPECT_EQ(far.width, 0);
  EXPECT_DOUBLE_EQ(far.advance, 500000.0);

  // A glyph program whose byte count runs past the private part fails the load.
  Bytes plain = font_test::type1_private_part(spec);
  const std::string marker = "/A ";
  // If the marker is missing, `at` equals plain.size(), which the assertion rejects.
  const std::size_t at = std::search(plain.begin(), plain.end(), marker.begin(), marker.end()) - plain.begin();
  ASSERT_LT(at, plain.size());
  const std::string huge = "/A 999999999 RD ";
  // Keeps the private part up to glyph A and ends it with a program header claiming 999999999
  // bytes, followed by no bytes at all.
  Bytes patched(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(at));
  patched.insert(patched.end(), huge.begin(), huge.end());
  Bytes file;
  const std::string clear = font_test::type1_clear_text(spec);
  file.insert(file.end(), clear.begin(), clear.end());
  // The encrypted part is written as lowercase hexadecimal digits, as in the text form, but
  // without line breaks or a trailer.
  for (const std::uint8_t c : font_test::encrypt(patched, 55665, 4)) {
    static const char* kHex = "0123456789abcdef";
    file.push_back(static_cast<std::uint8_t>(kHex[c >> 4]));
    file.push_back(static_cast<std::uint8_t>(kHex[c & 15]));
  }
  EXPECT_EQ(create_backend(file), nullptr);
}

TEST(DamagedFonts, PathsThatAreNoReadableFileLoadNothing) {
  sorrel_test::ScratchDir scratch;
  // Every bad path ends in ".ttf", and its `what` label names the failing case.
  for (const sorrel_test::BadPath& bad : sorrel_test::badPathsNamed(scratch, ".ttf"))
    EXPECT_EQ(sd_ttf_font_load(bad.path.c_str(), 16.0f), nullptr) << bad.what;
}

}  // namespace
