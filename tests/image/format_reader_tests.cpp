// BMP, TGA, XCF and PNG-checksum fixtures made by standard tools, and hand-built edge cases.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixture_manifest.h"
#include "image/image.h"
#include "image/internal/byte_io.h"
#include "image/internal/format_readers.h"
#include "image/internal/inflater.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// More than 20 cases are required, so a missing manifest fails instead of passing with no cases.
// Each file must load and match its width, its height and the raw RGBA bytes stored in its
// expected file.
TEST(FormatFixtures, ToolFilesLoadToTheirPixels) {
  const auto cases = image_test::fixture_cases("format-ok");
  ASSERT_GT(cases.size(), 20u) << "fixtures missing";
  for (const auto& c : cases) {
    sd::png::Image image;
    ASSERT_TRUE(sd::png::load_file(c.input.c_str(), image)) << c.input;
    EXPECT_EQ(image.width, c.width) << c.input;
    EXPECT_EQ(image.height, c.height) << c.input;
    EXPECT_TRUE(image.rgba == image_test::file_bytes(c.expected)) << c.input;
  }
}

// A refused load must also leave width 0 and no pixels.
TEST(FormatFixtures, DamagedFilesAreRefused) {
  const auto cases = image_test::fixture_cases("format-bad");
  ASSERT_GT(cases.size(), 10u) << "fixtures missing";
  for (const auto& c : cases) {
    sd::png::Image image;
    EXPECT_FALSE(sd::png::load_file(c.input.c_str(), image)) << c.input;
    EXPECT_EQ(image.width, 0u) << c.input;
    EXPECT_TRUE(image.rgba.empty()) << c.input;
  }
}

TEST(PngChunkCrc, OnlyTheChecksumWrongIsRefused) {
  // Image data and zlib stream stay intact, so only the chunk CRC check can refuse these.
  const auto intact = image_test::fixture_cases("png-crc-ok");
  const auto damaged = image_test::fixture_cases("png-crc-bad");
  ASSERT_EQ(intact.size(), 1u);
  ASSERT_EQ(damaged.size(), 3u);  // IHDR, an ancillary tEXt and IDAT
  sd::png::Image image;
  // The intact file is loaded first to show its pixels and stream are sound. The same image is
  // reused afterwards, so each damaged load must also clear the pixels left by the earlier one.
  ASSERT_TRUE(sd::png::load_file(intact[0].input.c_str(), image));
  EXPECT_TRUE(image.rgba == image_test::file_bytes(intact[0].expected));
  for (const auto& c : damaged) {
    EXPECT_FALSE(sd::png::load_file(c.input.c_str(), image)) << c.input;
    EXPECT_TRUE(image.rgba.empty()) << c.input;
  }
}

// inflate_zlib_until_end is given the expected output size. Good streams must give exactly the raw
// bytes. Broken ones must fail and leave out empty.
TEST(InflateUntilEnd, StopsAtTheFinalBlockAndChecksWhatFollows) {
  const auto good = image_test::fixture_cases("zlib-end-ok");
  const auto broken = image_test::fixture_cases("zlib-end-bad");
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(broken.empty());
  for (const auto& c : good) {
    const Bytes stream = image_test::file_bytes(c.input);
    const Bytes raw = image_test::file_bytes(c.expected);
    Bytes out;
    EXPECT_TRUE(sd::png::Inflater::inflate_zlib_until_end(stream.data(), stream.size(), out, raw.size())) << c.input;
    EXPECT_TRUE(out == raw) << c.input;
  }
  for (const auto& c : broken) {
    const Bytes stream = image_test::file_bytes(c.input);
    const Bytes raw = image_test::file_bytes(c.expected);
    Bytes out;
    EXPECT_FALSE(sd::png::Inflater::inflate_zlib_until_end(stream.data(), stream.size(), out, raw.size())) << c.input;
    EXPECT_TRUE(out.empty()) << c.input;
  }
  // The strict form still wants the checksum to end the data.
  for (const auto& c : good) {
    // Only inputs whose name contains _200.z are fed to inflate_bytes, which must refuse them.
    if (c.input.find("_200.z") == std::string::npos) continue;
    const Bytes stream = image_test::file_bytes(c.input);
    Bytes out;
    EXPECT_FALSE(sd::png::Inflater::inflate_bytes(stream.data(), stream.size(), out)) << c.input;
  }
}

// Builds a 14-byte file header and a 40-byte info header, so pixels start at 54. The fields are
// file size at 2, pixel offset at 10, header size at 14, width and height at 18 and 22, planes at
// 26 and bits at 28. Compression at 30 stays 0. Casting width and height keeps negative values as
// their bit patterns.
Bytes bmp_info_header(std::int32_t width, std::int32_t height, std::uint16_t bits, std::size_t pixel_bytes) {
  Bytes b(54 + pixel_bytes, 0);
  b[0] = 'B';
  b[1] = 'M';
  sd::png::write_u32_le(b.data() + 2, static_cast<std::uint32_t>(b.size()));
  sd::png::write_u32_le(b.data() + 10, 54);
  sd::png::write_u32_le(b.data() + 14, 40);
  sd::png::write_u32_le(b.data() + 18, static_cast<std::uint32_t>(width));
  sd::png::write_u32_le(b.data() + 22, static_cast<std::uint32_t>(height));
  sd::png::write_u16_le(b.data() + 26, 1);
  sd::png::write_u16_le(b.data() + 28, bits);
  return b;
}

// The core header is 14 + 12 = 26 bytes, with 16-bit width and height. The file-size field at 2
// stays 0.
Bytes bmp_core_header(std::uint16_t width, std::uint16_t height) {
  // 1 x 1 at 24 bits: 4 bytes of row.
  Bytes b(26 + 4, 0);
  b[0] = 'B';
  b[1] = 'M';
  sd::png::write_u32_le(b.data() + 10, 26);
  sd::png::write_u32_le(b.data() + 14, 12);
  sd::png::write_u16_le(b.data() + 18, width);
  sd::png::write_u16_le(b.data() + 20, height);
  sd::png::write_u16_le(b.data() + 22, 1);
  sd::png::write_u16_le(b.data() + 24, 24);
  // The pixel is stored B, G, R = 3, 2, 1, so it reads back as RGB 1, 2, 3.
  b[26] = 3;
  b[27] = 2;
  b[28] = 1;
  return b;
}

TEST(BmpReader, HeaderEdges) {
  Bytes one_bit = bmp_info_header(2, 1, 1, 4);
  one_bit.insert(one_bit.begin() + 54, {0, 0, 0, 0, 30, 20, 10, 0});  // entry 0 black, entry 1 (10, 20, 30)
  // The 8-byte palette moves pixel data from 54 to 62.
  sd::png::write_u32_le(one_bit.data() + 10, 62);
  // Bit 7 is pixel x = 0, so it picks entry 1. The zero bit after it picks entry 0, black.
  one_bit[62] = 0x80;
  // INT32_MIN cannot be negated in 32 bits, so it has no top-down height; the load must fail.
  Bytes height_min = bmp_info_header(1, INT32_MIN, 24, 4);
  // 16 bits without masks in the file are 5-5-5; a bit-field file keeps its own 5-6-5 masks, in
  // which the same 0x7C00 is red 15 of 31 and green 32 of 63.
  Bytes rgb16 = bmp_info_header(2, 1, 16, 4);
  // As 5-5-5, 0x7C00 is red 31, which gives 255, 0, 0. 0x03E1 is green 31 and blue 1, which gives
  // 0, 255, 8, since 1 * 255 / 31 ≈ 8.2.
  sd::png::write_u16_le(rgb16.data() + 54, 0x7C00);
  sd::png::write_u16_le(rgb16.data() + 56, 0x03E1);
  Bytes fields565 = rgb16;
  // In 5-6-5, 0x07E0 is full green, which gives 0, 255, 0.
  sd::png::write_u16_le(fields565.data() + 56, 0x07E0);
  // Compression 3 means bit-field masks follow the 40-byte header.
  sd::png::write_u32_le(fields565.data() + 30, 3);
  // Little-endian masks 0xF800, 0x07E0 and 0x001F for red, green and blue.
  const std::uint8_t masks565[12] = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
  fields565.insert(fields565.begin() + 54, masks565, masks565 + 12);
  // The 12 mask bytes move pixel data to 54 + 12 = 66.
  sd::png::write_u32_le(fields565.data() + 10, 66);
  struct Case {
    const char* name;
    Bytes file;
    bool loads;
    Bytes rgba;
  };
  const Case cases[] = {
      {"1-bit, 0x80 at x = 0 selects entry 1", one_bit, true, {10, 20, 30, 255, 0, 0, 0, 255}},
      {"height -2^31", height_min, false, {}},
      {"core header 1 x 1", bmp_core_header(1, 1), true, {1, 2, 3, 255}},
      {"core header width 0", bmp_core_header(0, 1), false, {}},
      {"core header height 0", bmp_core_header(1, 0), false, {}},
      {"info header width 0", bmp_info_header(0, 1, 24, 4), false, {}},
      {"info header height 0", bmp_info_header(1, 0, 24, 4), false, {}},
      {"2 bits per pixel", bmp_info_header(1, 1, 2, 4), false, {}},
      {"16 bits, compression 0", rgb16, true, {255, 0, 0, 255, 0, 255, 8, 255}},
      {"16 bits, 5-6-5 bit fields", fields565, true, {123, 130, 0, 255, 0, 255, 0, 255}},
  };
  // Failing cases expect empty rgba, so a refused load must also clear the pixels.
  for (const Case& c : cases) {
    sd::png::Image image;
    EXPECT_EQ(sd::png::load_memory(c.file.data(), c.file.size(), image), c.loads) << c.name;
    EXPECT_EQ(image.rgba, c.rgba) << c.name;
  }
}

TEST(TgaReader, RunPacketStoresItsPixelCountTimes) {
  // 0x81: a run of two; the pixel is B, G, R.
  const Bytes file = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0x20, 0x81, 7, 8, 9};
  sd::png::Image image;
  // The header has no id or map, image type 10 (run-length true colour), width 2, height 1, depth
  // 24 and descriptor 0x20 (top-left origin). One packet follows it.
  ASSERT_TRUE(sd::png::load_memory(file.data(), file.size(), image));
  // The single B, G, R triple 7, 8, 9 is stored twice as RGB 9, 8, 7 with alpha 255.
  EXPECT_EQ(image.rgba, (Bytes{9, 8, 7, 255, 9, 8, 7, 255}));
}

}  // namespace
