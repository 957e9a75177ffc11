/*
 * Checks the PNG reader against the manifest's fixtures, hand-assembled and ImageMagick-made, by
 * comparing each decoded image byte for byte with a stored RGBA file. It also feeds it bad
 * fixtures, every truncation of one valid file and randomly damaged copies, each of which must
 * either load with a consistent buffer or fail with an empty image. The last tests cover small
 * helpers: the Paeth predictor, straight-alpha compositing of one pixel and Adam7 pass extents.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fixture_manifest.h"
#include "image/image.h"
#include "image/internal/byte_io.h"
#include "image/internal/inflater.h"
#include "image/internal/png_decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void expect_loads(const image_test::FixtureCase& c) {
  sd::png::Image image;
  ASSERT_TRUE(sd::png::load_file(c.input.c_str(), image)) << c.input;
  EXPECT_EQ(image.width, c.width) << c.input;
  EXPECT_EQ(image.height, c.height) << c.input;
  const Bytes want = image_test::file_bytes(c.expected);
  // Sizes are compared with ASSERT first, so the byte loop never indexes past rgba; the loop stops
  // at the first mismatch and reports its place, e.g. byte 9 is pixel 2, channel 1.
  ASSERT_EQ(image.rgba.size(), want.size()) << c.input;
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(image.rgba[i], want[i]) << c.input << " byte " << i << " (pixel " << i / 4 << ", channel " << i % 4 << ")";
  }
}

// Inputs whose path contains "/im_" count as ImageMagick-made; the two tests below split the
// png-ok cases on this test, so each case runs in exactly one of them.
bool is_imagemagick_case(const image_test::FixtureCase& c) { return c.input.find("/im_") != std::string::npos; }

TEST(PngReader, HandAssembledFilesLoadToTheDocumentedPixels) {
  std::size_t count = 0;
  for (const auto& c : image_test::fixture_cases("png-ok")) {
    if (is_imagemagick_case(c)) continue;
    expect_loads(c);
    ++count;
  }
  EXPECT_GT(count, 20u);
}

TEST(PngReader, ImageMagickFilesOfEveryLayoutMatchItsOwnReading) {
  if (std::string(SORREL_CONVERT).empty()) GTEST_SKIP() << "ImageMagick convert not found";
  std::size_t count = 0;
  for (const auto& c : image_test::fixture_cases("png-ok")) {
    if (!is_imagemagick_case(c)) continue;
    expect_loads(c);
    ++count;
  }
  EXPECT_EQ(count, 20u);  // ten layouts, each interlaced and not
}

TEST(PngReader, MalformedUnsupportedAndOversizedFilesFailCleanly) {
  const auto cases = image_test::fixture_cases("png-bad");
  EXPECT_GT(cases.size(), 30u);
  for (const auto& c : cases) {
    sd::png::Image image;
    // The image is prefilled so the checks below prove a failed load clears width, height and
    // pixels rather than leaving earlier values.
    image.width = 1;
    image.rgba.assign(4, 1);
    EXPECT_FALSE(sd::png::load_file(c.input.c_str(), image)) << c.input;
    EXPECT_EQ(image.width, 0u) << c.input;
    EXPECT_EQ(image.height, 0u) << c.input;
    EXPECT_TRUE(image.rgba.empty()) << c.input;
  }
}

TEST(PngReader, EveryTruncationOfAValidFileFails) {
  const Bytes whole = image_test::file_bytes(image_test::fixture_path("hand_c6_d8_i1.png"));
  ASSERT_GT(whole.size(), 100u);
  // Cutting anywhere before the end of IEND loses data or IEND itself.
  for (std::size_t cut = 0; cut + 1 < whole.size(); ++cut) {
    sd::png::Image image;
    EXPECT_FALSE(sd::png::load_memory(whole.data(), cut, image)) << cut;
  }
}

TEST(PngReader, DamagedCopiesOfValidFilesNeverMisbehave) {
  // Flipped bits, random bytes and cuts, with the CRC left stale or (for half the cases) made valid
  // again so the damage reaches the inflater and the pixel decoders.
  std::mt19937 rng(20261214);
  for (const char* name : {"hand_c6_d16_i1.png", "hand_c2_d8_i0.png", "apng_default_is_first_frame.png",
                           "palette_trns_short_i1.png", "grey16_key.png"}) {
    const Bytes base = image_test::file_bytes(image_test::fixture_path(name));
    ASSERT_FALSE(base.empty()) << name;
    for (int round = 0; round < 300; ++round) {
      Bytes damaged = base;
      const int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits; ++e) {
        // Edits start at offset 8, so the signature stays intact and the damage reaches the
        // chunks; a truncation ends the edits because the size has changed.
        const std::size_t at = 8 + rng() % (damaged.size() - 8);
        if (rng() % 4 == 0) {
          damaged.resize(at);
          break;
        }
        // XOR with 1 to 255 always changes the byte.
        damaged[at] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      }
      if (round % 2 == 0) {
        // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC over type and
        // data (length + 4 bytes). The walk stops at the first length that runs past the end,
        // which the loop bound keeps from underflowing.
        for (std::size_t at = 8; at + 12 <= damaged.size();) {
          const std::size_t length = sd::png::read_u32_be(damaged.data() + at);
          if (length > damaged.size() - at - 12) break;
          sd::png::write_u32_be(damaged.data() + at + 8 + length,
                                sd::png::crc32_update(0, damaged.data() + at + 4, length + 4));
          at += 12 + length;
        }
      }
      sd::png::Image image;
      // A load that succeeds must size its buffer from its own width and height; a failure must
      // clear all three.
      if (sd::png::load_memory(damaged.data(), damaged.size(), image)) {
        EXPECT_EQ(image.rgba.size(), std::size_t{image.width} * image.height * 4) << name << " round " << round;
      } else {
        EXPECT_TRUE(image.rgba.empty() && image.width == 0 && image.height == 0) << name << " round " << round;
      }
    }
  }
}

TEST(PngHelpers, PaethPredictor) {
  struct Case {
    int a, b, c, want;
  };
  const Case cases[] = {{0, 0, 0, 0}, {10, 20, 15, 15}, {20, 10, 15, 15}, {100, 50, 0, 100},
                        {5, 200, 200, 5}, {200, 5, 200, 5}, {255, 255, 0, 255}, {3, 7, 7, 3}};
  // With p = a + b - c, the nearest of a, b and c is picked; e.g. (10, 20, 15) gives p = 15,
  // distances 5, 5 and 0, so c wins.
  for (const Case& c : cases) EXPECT_EQ(sd::png::paeth_predictor(c.a, c.b, c.c), c.want) << c.a << c.b << c.c;
}

TEST(PngHelpers, AlphaOverPixel) {
  struct Case {
    Bytes dst, src, want;
  };
  // Expected values computed in Python from the straight-alpha rule.
  const Case cases[] = {
      {{10, 20, 30, 255}, {200, 100, 0, 128}, {105, 60, 15, 255}},
      {{10, 20, 30, 0}, {1, 2, 3, 0}, {1, 2, 3, 0}},
      {{10, 20, 30, 40}, {1, 2, 3, 0}, {10, 20, 30, 40}},
      {{10, 20, 30, 40}, {1, 2, 3, 255}, {1, 2, 3, 255}},
      {{10, 20, 30, 0}, {1, 2, 3, 9}, {1, 2, 3, 9}},
      {{0, 0, 255, 100}, {255, 0, 0, 100}, {158, 0, 96, 161}},
  };
  // Last case: alpha is 100 + 100 × 155 / 255 ≈ 160.8, rounded to 161.
  for (const Case& c : cases) {
    Bytes dst = c.dst;
    sd::png::alpha_over_pixel(dst.data(), c.src.data());
    EXPECT_EQ(dst, c.want);
  }
}

TEST(PngHelpers, Adam7Extents) {
  // The counts match the positions start, start + step, … below the size: 13 with start 1 and step
  // 2 gives 1, 3, 5, 7, 9 and 11, six in all. The last check needs the count to be taken without
  // overflow.
  EXPECT_EQ(sd::png::adam7_pass_extent(1, 0, 8), 1u);
  EXPECT_EQ(sd::png::adam7_pass_extent(1, 4, 8), 0u);
  EXPECT_EQ(sd::png::adam7_pass_extent(5, 4, 8), 1u);
  EXPECT_EQ(sd::png::adam7_pass_extent(13, 1, 2), 6u);
  EXPECT_EQ(sd::png::adam7_pass_extent(4294967295u, 0, 1), 4294967295u);
}

}  // namespace
