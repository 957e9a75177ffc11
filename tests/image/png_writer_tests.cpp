/*
 * Tests the PNG writer by requiring a byte-exact file for one pixel and by tracing how a 256 × 256
 * image splits into stored deflate blocks and IDAT chunks. It also checks how a filter is chosen
 * and how a row is filtered, that bad arguments and failed writes are refused, and that pngcheck
 * and ImageMagick convert accept the output when they are installed. Each test that writes a file
 * also reads it back through load_file and compares the pixels.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fixture_manifest.h"
#include "image/image.h"
#include "image/internal/png_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A chunk's type and its declared data length as read from a file; the CRC is not checked.
struct Chunk {
  std::string type;
  std::size_t length;
};

std::vector<Chunk> chunk_list(const Bytes& file) {
  std::vector<Chunk> chunks;
  // Starts after the 8-byte signature; each chunk takes 12 bytes plus its data, and the walk stops
  // once fewer than 12 bytes remain.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    // The top byte is widened before the 24-bit shift so a value of 128 or more cannot overflow
    // int.
    const std::size_t length = (std::size_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    chunks.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8), length});
    at += 12 + length;
  }
  return chunks;
}

Bytes random_pixels(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes p(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < p.size(); ++i) {
    // Mostly smooth with noise, so every filter gets chosen somewhere.
    p[i] = static_cast<std::uint8_t>((i / 4 % 7 == 0) ? rng() : (i / 4) * 3 + (i % 4) * 50 + (i / (4 * width)) * 2);
  }
  return p;
}

TEST(PngWriter, OnePixelFileIsExactlyTheMinimalLayout) {
  // Assembled independently in Python with zlib.crc32 and zlib.adler32.
  const Bytes want = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x10, 0x49,
      0x44, 0x41, 0x54, 0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x19, 0x00, 0x0B,
      0xB9, 0xB0, 0xE3, 0xEB, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  const std::uint8_t pixel[4] = {1, 2, 3, 4};
  const std::string path = image_test::temp_path("one_pixel.png");
  ASSERT_TRUE(sd::png::save_png_rgba8_file(path.c_str(), pixel, 1, 1));
  // The whole file must match byte for byte, CRCs and Adler-32 included.
  EXPECT_EQ(image_test::file_bytes(path), want);
  sd::png::Image image;
  ASSERT_TRUE(sd::png::load_file(path.c_str(), image));
  EXPECT_EQ(image.rgba, Bytes(pixel, pixel + 4));
}

TEST(PngWriter, LargeImageSplitsStoredBlocksAndChunks) {
  const Bytes pixels = random_pixels(256, 256, 1);
  const std::string path = image_test::temp_path("split.png");
  ASSERT_TRUE(sd::png::save_rgba8_file(path.c_str(), pixels.data(), 256, 256));
  // Each row is 1 filter byte plus 1024 pixel bytes, 262400 bytes in all. Blocks hold at most
  // 65535 bytes, so there are four full blocks and 260 bytes left over, and the zlib header, five
  // 5-byte block headers and the Adler-32 bring the stream to 262431 bytes.
  const Bytes file = image_test::file_bytes(path);
  const auto chunks = chunk_list(file);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[1].type, "IDAT");
  EXPECT_EQ(chunks[1].length, 262144u);
  EXPECT_EQ(chunks[2].type, "IDAT");
  EXPECT_EQ(chunks[2].length, 287u);  // 262431 bytes of stream in all: 262400 + 5 x 5 + 6
  EXPECT_EQ(chunks[3].type, "IEND");

  Bytes filtered;
  ASSERT_TRUE(sd::png::build_filtered_rgba8_stream(pixels.data(), 256, 256, filtered));
  Bytes stream;
  ASSERT_TRUE(sd::png::build_stored_zlib_stream(filtered, stream));
  ASSERT_EQ(stream.size(), 262431u);
  // Block headers: four full blocks, then the final one of 260 bytes.
  for (std::size_t block = 0; block < 5; ++block) {
    // Each full block takes 5 header bytes plus 65535 data bytes after the 2-byte zlib header.
    // Only the last block has the final bit set, and each header holds LEN little-endian, then its
    // complement.
    const std::size_t at = 2 + block * 65540;
    const std::size_t length = block < 4 ? 65535 : 260;
    EXPECT_EQ(stream[at], block == 4 ? 1 : 0);
    EXPECT_EQ(stream[at + 1] | (stream[at + 2] << 8), static_cast<int>(length));
    EXPECT_EQ(stream[at + 3] | (stream[at + 4] << 8), static_cast<int>(length ^ 0xFFFF));
  }

  sd::png::Image image;
  ASSERT_TRUE(sd::png::load_file(path.c_str(), image));
  EXPECT_EQ(image.rgba, pixels);
}

TEST(PngWriter, FilterChoice) {
  struct Case {
    const char* name;
    Bytes row;
    Bytes prior;  // empty: first row
    std::uint32_t want;
  };
  const Case cases[] = {
      {"first row of identical bytes", Bytes(12, 9), {}, 1},
      {"first row all zero", Bytes(12, 0), {}, 0},
      {"first row tie", {1, 2, 3, 4}, {}, 0},
      {"same as above", {50, 60, 70, 80, 90, 100, 110, 120}, {50, 60, 70, 80, 90, 100, 110, 120}, 2},
      {"same as above but zero", Bytes(8, 0), Bytes(8, 0), 0},
      {"same as above, repeated bytes", Bytes(8, 9), Bytes(8, 9), 2},
      {"above is close, left is not", {10, 200, 10, 200, 90, 10, 90, 10}, {11, 201, 11, 199, 91, 11, 89, 11}, 2},
      {"negative differences count by magnitude", {250, 250, 250, 250, 250, 250, 250, 250}, {}, 1},
  };
  for (const Case& c : cases) {
    // A null prior row marks the first row.
    EXPECT_EQ(sd::png::choose_filter_rgba8(c.row.data(), c.prior.empty() ? nullptr : c.prior.data(), c.row.size()),
              c.want)
        << c.name;
  }
  EXPECT_EQ(sd::png::filter_cost(0), 0u);
  EXPECT_EQ(sd::png::filter_cost(127), 127u);
  EXPECT_EQ(sd::png::filter_cost(128), 128u);
  // A byte costs its magnitude as a signed value, so 255 (that is, -1) costs 1 and 128 costs 128.
  EXPECT_EQ(sd::png::filter_cost(255), 1u);

  const Bytes row = {10, 20, 30, 40, 15, 25, 35, 45};
  const Bytes prior = {9, 20, 31, 40, 15, 25, 35, 45};
  Bytes out(9);
  // Sub on the first row leaves the first pixel as it is and stores 15 - 10 = 5 for each later
  // byte; out[0] holds the filter type.
  sd::png::encode_filtered_rgba8_row(1, row.data(), nullptr, 8, out.data());
  EXPECT_EQ(out, (Bytes{1, 10, 20, 30, 40, 5, 5, 5, 5}));
  // Up stores the difference from the prior row modulo 256, so 30 - 31 becomes 255.
  sd::png::encode_filtered_rgba8_row(2, row.data(), prior.data(), 8, out.data());
  EXPECT_EQ(out, (Bytes{2, 1, 0, 255, 0, 0, 0, 0, 0}));
}

TEST(PngWriter, RefusesBadArgumentsAndReportsFailedWrites) {
  const Bytes pixels(16, 7);
  const std::string path = image_test::temp_path("refused.png");
  std::remove(path.c_str());
  EXPECT_FALSE(sd::png::save_png_rgba8_file(path.c_str(), pixels.data(), 0, 2));
  EXPECT_FALSE(sd::png::save_png_rgba8_file(path.c_str(), pixels.data(), 2, -1));
  EXPECT_FALSE(sd::png::save_png_rgba8_file(path.c_str(), nullptr, 2, 2));
  EXPECT_FALSE(sd::png::save_png_rgba8_file(nullptr, pixels.data(), 2, 2));
  // None of the refused calls may create the file.
  EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr) << "no file for refused arguments";
  EXPECT_FALSE(sd::png::save_png_rgba8_file("/nonexistent/dir/x.png", pixels.data(), 2, 2));
  std::vector<std::uint8_t> file;
  // A chunk with null data and a nonzero length is refused, and the output buffer stays empty.
  EXPECT_FALSE(sd::png::write_chunk(file, "IDAT", nullptr, 1));
  EXPECT_TRUE(file.empty());
}

TEST(PngWriter, StandardToolsAcceptWhatItWrites) {
  const std::string pngcheck = SORREL_PNGCHECK;
  const std::string convert = SORREL_CONVERT;
  // Each tool is optional; the test runs with whichever tools were found.
  if (pngcheck.empty() && convert.empty()) GTEST_SKIP() << "neither pngcheck nor convert found";
  struct Size {
    int width, height;
  };
  for (const Size s : {Size{1, 1}, Size{300, 7}, Size{3, 240}, Size{256, 257}}) {
    const Bytes pixels = random_pixels(s.width, s.height, s.width * 31 + s.height);
    const std::string path = image_test::temp_path("tools_" + std::to_string(s.width) + "x" + std::to_string(s.height) + ".png");
    ASSERT_TRUE(sd::png::save_png_rgba8_file(path.c_str(), pixels.data(), s.width, s.height));
    if (!pngcheck.empty()) {
      // With -q, pngcheck must exit with status 0 for the file to pass.
      EXPECT_EQ(std::system((pngcheck + " -q '" + path + "' > /dev/null").c_str()), 0) << path;
    }
    if (!convert.empty()) {
      const std::string raw = path + ".rgba";
      // convert writes the raw 8-bit RGBA it decoded, which must equal the pixels that were
      // written.
      ASSERT_EQ(std::system((convert + " '" + path + "' -depth 8 'rgba:" + raw + "'").c_str()), 0);
      EXPECT_EQ(image_test::file_bytes(raw), pixels) << path;
    }
    sd::png::Image image;
    ASSERT_TRUE(sd::png::load_file(path.c_str(), image));
    EXPECT_EQ(image.width, static_cast<std::uint32_t>(s.width));
    EXPECT_EQ(image.rgba, pixels);
  }
}

}  // namespace
