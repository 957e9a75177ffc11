#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_manifest.h"
#include "image/image.h"
#include "image/internal/jpeg.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct JpegCase {
  std::string kind, input, expected;
  std::uint32_t width = 0, height = 0;
};

std::vector<JpegCase> jpeg_cases(const std::string& kind) {
  std::vector<JpegCase> cases;
  std::ifstream in(image_test::fixture_path("jpeg_manifest.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    JpegCase c;
    fields >> c.kind >> c.input;
    if (c.kind != kind) continue;
    c.input = image_test::fixture_path(c.input);
    if (fields >> c.expected) c.expected = image_test::fixture_path(c.expected);
    fields >> c.width >> c.height;
    cases.push_back(c);
  }
  return cases;
}

// djpeg's float inverse DCT rounds differently from our exact double evaluation (its samples are
// within one of the exact ones), and its fixed-point colour conversion rounds each chroma term on its
// own; together a channel may differ by 2, never more. Nearest-neighbour upsampling is the same as
// djpeg's -nosmooth replication, so no larger difference can come from chroma placement.
constexpr int kDjpegTolerance = 2;

TEST(JpegDecoder, FilesOfStandardToolsMatchDjpegPixels) {
  const auto cases = jpeg_cases("jpeg-ok");
  ASSERT_GT(cases.size(), 30u);
  for (const JpegCase& c : cases) {
    sd::png::Image image;
    ASSERT_TRUE(sd::png::load_file(c.input.c_str(), image)) << c.input;
    ASSERT_EQ(image.width, c.width) << c.input;
    ASSERT_EQ(image.height, c.height) << c.input;
    const Bytes want = image_test::file_bytes(c.expected);
    ASSERT_EQ(image.rgba.size(), want.size()) << c.input;
    int worst = 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      const int d = std::abs(image.rgba[i] - want[i]);
      worst = std::max(worst, d);
      differing += d != 0;
    }
    EXPECT_LE(worst, kDjpegTolerance) << c.input;
    // Rounding differences are rare; a misplaced block or wrong table would change most samples.
    EXPECT_LE(differing, want.size() / 100 + 4) << c.input;
    for (std::size_t i = 3; i < want.size(); i += 4) ASSERT_EQ(image.rgba[i], 255) << c.input;
  }
}

TEST(JpegDecoder, DamagedAndUnsupportedFilesFailCleanly) {
  const auto cases = jpeg_cases("jpeg-bad");
  ASSERT_GT(cases.size(), 12u);
  for (const JpegCase& c : cases) {
    sd::png::Image image;
    image.width = 3;
    EXPECT_FALSE(sd::png::load_file(c.input.c_str(), image)) << c.input;
    EXPECT_EQ(image.width, 0u) << c.input;
    EXPECT_EQ(image.height, 0u) << c.input;
    EXPECT_TRUE(image.rgba.empty()) << c.input;
  }
}

TEST(JpegDecoder, EveryTruncationOfAFileFailsOrDecodesWithoutFault) {
  // Under the sanitisers this walks every short read of the segment parser and the bit reader.
  const Bytes file = image_test::file_bytes(image_test::fixture_path("c_17x17_420.jpg"));
  ASSERT_FALSE(file.empty());
  for (std::size_t cut = 0; cut + 3 < file.size(); ++cut) {
    sd::png::Image image;
    if (!sd::png::load_memory(file.data(), cut, image)) {
      EXPECT_EQ(image.width, 0u);
    }
  }
}

// The literal definition, written out here term by term: C(u) C(v) F cos cos, summed over v then u.
std::uint8_t definition_sample(const std::int32_t* f, int x, int y) {
  const double pi = 3.14159265358979323846;
  double s = 0.0;
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      const double cu = u == 0 ? 0.7071067811865476 : 1.0;
      const double cv = v == 0 ? 0.7071067811865476 : 1.0;
      s += cu * cv * f[v * 8 + u] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
    }
  }
  const long r = std::lround(s * 0.25 + 128);
  return static_cast<std::uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

TEST(JpegDecoder, SparseInverseDctIsBitExactWithTheDefinition) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 3000; ++trial) {
    std::int32_t f[64] = {};
    // From DC-only to dense blocks, small and extreme values, so .5 ties and clamping both occur.
    const int count = trial % 65;
    const int range = trial % 3 == 0 ? 8 : (trial % 3 == 1 ? 400 : 40000);
    for (int i = 0; i < count; ++i) f[rng() % 64] = static_cast<std::int32_t>(rng() % (2 * range + 1)) - range;
    std::uint8_t direct[64], sparse[64];
    ASSERT_TRUE(sd::png::jpeg_inverse_dct_block(f, direct));
    sd::png::jpeg_inverse_dct_sparse(f, sparse);
    for (int i = 0; i < 64; ++i) {
      const std::uint8_t want = definition_sample(f, i % 8, i / 8);
      ASSERT_EQ(direct[i], want) << "trial " << trial << " sample " << i;
      ASSERT_EQ(sparse[i], want) << "trial " << trial << " sample " << i;
    }
  }
}

TEST(JpegDecoder, ColourConversionIsTheDoubleFormulaForEveryInput) {
  // Every (Y, Cb, Cr): the table-driven conversion must equal the formulas evaluated in double with
  // lround, including the few halfway sums where that evaluation rounds down.
  auto clamp = [](long v) { return static_cast<int>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
  for (int y = 0; y < 256; ++y) {
    for (int cb = 0; cb < 256; ++cb) {
      for (int cr = 0; cr < 256; ++cr) {
        const double Y = y, Cb = cb - 128.0, Cr = cr - 128.0;
        std::uint8_t rgb[3];
        sd::png::jpeg_ycbcr_to_rgb(static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(cb),
                                   static_cast<std::uint8_t>(cr), rgb);
        if (rgb[0] != clamp(std::lround(Y + 1.402 * Cr)) ||
            rgb[1] != clamp(std::lround(Y - 0.344136 * Cb - 0.714136 * Cr)) ||
            rgb[2] != clamp(std::lround(Y + 1.772 * Cb))) {
          FAIL() << y << "," << cb << "," << cr;
        }
      }
    }
  }
}

TEST(JpegDecoder, DcOnlyBlockIsFlat) {
  // clamp(lround(d x q / 8 + 128)) in the definition's doubles (worked out in Python): C(0)^2 is
  // 0.5000000000000001, so -1020 lands just inside the tie at 0.5 and gives 0; true ties round away
  // from zero.
  struct Case {
    std::int32_t dc;  // d x q
    std::uint8_t sample;
  };
  const Case cases[] = {{0, 128},    {4, 129},    {-4, 128},  {12, 130},  {-12, 127}, {800, 228},
                        {1016, 255}, {2000, 255}, {-1024, 0}, {-1020, 0}, {-1028, 0}};
  for (const Case& c : cases) {
    std::int32_t f[64] = {c.dc};
    std::uint8_t out[64];
    sd::png::jpeg_inverse_dct_sparse(f, out);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], c.sample) << c.dc;
  }
}

TEST(JpegDecoder, HuffmanTablesFollowTheCanonicalCodes) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> counts;  // 16 entries
    std::size_t symbols;
    bool ok;
  };
  const Case cases[] = {
      {"two 1-bit codes", {2}, 2, true},
      {"three 1-bit codes", {3}, 3, false},
      {"one 1-bit, two 2-bit", {1, 2}, 3, true},
      {"one 1-bit, three 2-bit", {1, 3}, 4, false},
      {"more symbols than codes", {1, 1}, 3, false},
      {"fewer symbols than codes", {1, 1}, 1, false},
      {"12 codes of length 4", {0, 0, 0, 12}, 12, true},
      {"one 16-bit code", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1, true},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> counts = c.counts;
    counts.resize(16, 0);
    std::vector<std::uint8_t> symbols(c.symbols);
    for (std::size_t i = 0; i < symbols.size(); ++i) symbols[i] = static_cast<std::uint8_t>(i + 1);
    sd::png::JpegHuffmanTable table;
    EXPECT_EQ(sd::png::build_jpeg_huffman_table(counts.data(), symbols.data(), symbols.size(), table), c.ok) << c.name;
    EXPECT_EQ(table.ready, c.ok) << c.name;
  }
}

TEST(JpegDecoder, SymbolsDecodeThroughLookupAndLongCodes) {
  // Lengths 1, 10 and 16: codes 0, 1000000000, 1000000001, then 1000000010000000 (16 bits).
  std::uint8_t counts[16] = {};
  counts[0] = 1;
  counts[9] = 2;
  counts[15] = 1;
  const std::uint8_t symbols[] = {0x11, 0x22, 0x33, 0x44};
  sd::png::JpegHuffmanTable table;
  ASSERT_TRUE(sd::png::build_jpeg_huffman_table(counts, symbols, 4, table));
  // Bits: 0 | 1000000001 | 1000000010000000 | 1000000000 | 0, then padding ones.
  // 0100 0000 0011 0000 0001 0000 0001 0000 0000 0011 -> 40 30 10 10 03 (then 1s: FF 00)
  const std::uint8_t data[] = {0x40, 0x30, 0x10, 0x10, 0x03, 0xFF, 0x00};
  sd::png::JpegBitReader reader(data, sizeof data);
  std::uint32_t s = 0;
  for (std::uint32_t want : {0x11u, 0x33u, 0x44u, 0x22u, 0x11u}) {
    ASSERT_TRUE(sd::png::jpeg_decode_symbol(reader, table, s));
    EXPECT_EQ(s, want);
  }
  // Ones: no code starts with 11, so decoding fails instead of reading past the data.
  EXPECT_FALSE(sd::png::jpeg_decode_symbol(reader, table, s));
}

TEST(JpegBitReader, StuffingRestartMarkersAndTheEndOfData) {
  struct Case {
    const char* name;
    Bytes data;
    std::vector<std::uint32_t> bytes;  // what successive 8-bit reads give
    bool then_fails;
  };
  const Case cases[] = {
      {"stuffed ff", {0x12, 0xFF, 0x00, 0x34}, {0x12, 0xFF, 0x34}, true},
      {"restart marker inside an interval carries no bits", {0x12, 0xFF, 0xD3, 0x34}, {0x12, 0x34}, true},
      {"other marker ends the data", {0x12, 0xFF, 0xD9, 0x34}, {0x12}, true},
      {"ff as the last byte", {0x12, 0xFF}, {0x12}, true},
  };
  for (const Case& c : cases) {
    sd::png::JpegBitReader reader(c.data.data(), c.data.size());
    std::uint32_t v = 0;
    for (std::uint32_t want : c.bytes) {
      ASSERT_TRUE(reader.read_bits(8, v)) << c.name;
      EXPECT_EQ(v, want) << c.name;
    }
    EXPECT_EQ(reader.read_bits(1, v), !c.then_fails) << c.name;
  }
}

TEST(JpegBitReader, RestartMarkerIsConsumedAfterAligning) {
  struct Case {
    const char* name;
    Bytes data;  // 3 bits are read first, then the restart is consumed
    bool ok;
    std::int32_t next;  // the next byte read, -1 for a failed read
  };
  const Case cases[] = {
      {"marker after the byte", {0xE0, 0xFF, 0xD0, 0x5A}, true, 0x5A},
      {"fill bytes before the marker", {0xE0, 0xFF, 0xFF, 0xD1, 0x5A}, true, 0x5A},
      {"missing marker: the bits continue", {0xE0, 0x5A, 0x6B}, true, 0x5A},
      {"stuffed ff is data, not a marker", {0xE0, 0xFF, 0x00, 0x6B}, true, 0xFF},
      {"another marker fails", {0xE0, 0xFF, 0xC4, 0x00}, false, -1},
      {"end of data after fill bytes fails", {0xE0, 0xFF, 0xFF}, false, -1},
      {"end of data succeeds", {0xE0}, true, -1},
  };
  for (const Case& c : cases) {
    sd::png::JpegBitReader reader(c.data.data(), c.data.size());
    std::uint32_t v = 0;
    ASSERT_TRUE(reader.read_bits(3, v)) << c.name;
    EXPECT_EQ(v, 7u) << c.name;
    ASSERT_EQ(reader.consume_restart_marker(), c.ok) << c.name;
    if (!c.ok) continue;
    if (c.next < 0) {
      EXPECT_FALSE(reader.read_bits(8, v)) << c.name;
    } else {
      ASSERT_TRUE(reader.read_bits(8, v)) << c.name;
      EXPECT_EQ(v, static_cast<std::uint32_t>(c.next)) << c.name;
    }
  }
}

TEST(JpegDecoder, ExtendFollowsTheSignConvention) {
  struct Case {
    std::uint32_t value, bits;
    std::int32_t want;
  };
  const Case cases[] = {
      {0, 0, 0}, {0, 1, -1},     {1, 1, 1},        {0, 3, -7},           {3, 3, -4},           {4, 3, 4},
      {7, 3, 7}, {0, 11, -2047}, {2047, 11, 2047}, {0x4000, 15, 0x4000}, {0x3FFF, 15, -0x4000}};
  for (const Case& c : cases) EXPECT_EQ(sd::png::jpeg_extend(c.value, c.bits), c.want) << c.value << "/" << c.bits;
}

// A grey frame of the given size whose tables give every block the two bits "DC 0, EOB", followed by
// `data_bytes` zero bytes of scan data.
Bytes grey_frame(std::uint32_t width, std::uint32_t height, std::size_t data_bytes) {
  Bytes f = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  f.insert(f.end(), 64, 1);
  f.insert(f.end(),
           {0xFF, 0xC0, 0x00, 0x0B, 0x08, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
            static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 0x01, 0x01, 0x11, 0x00});
  for (std::uint8_t table_class : {0x00, 0x10}) {
    f.insert(f.end(), {0xFF, 0xC4, 0x00, 0x14, table_class, 0x01});
    f.insert(f.end(), 15, 0);
    f.push_back(0x00);  // the one 1-bit code: DC category 0, or EOB
  }
  f.insert(f.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  f.insert(f.end(), data_bytes, 0x00);
  f.insert(f.end(), {0xFF, 0xD9});
  return f;
}

TEST(JpegDecoder, HeaderSizesAloneAllocateNothing) {
  // 65535 x 65535 with six bytes of scan data: the data could not hold the blocks, so the decode
  // fails before asking for planes of gigabytes.
  const Bytes huge = grey_frame(65535, 65535, 6);
  sd::png::JpegDecoder decoder;
  ASSERT_TRUE(sd::png::parse_jpeg_segments(huge.data(), huge.size(), decoder));
  EXPECT_EQ(decoder.width, 65535u);
  EXPECT_EQ(decoder.entropy_size, 6u);
  sd::png::Image image;
  EXPECT_FALSE(sd::png::decode_jpeg_entropy(decoder, image));
  EXPECT_TRUE(decoder.components[0].plane.empty());
  // 16 x 8 is two blocks, four bits: those fit and decode to mid-grey.
  const Bytes small = grey_frame(16, 8, 6);
  ASSERT_TRUE(sd::png::load_memory(small.data(), small.size(), image));
  EXPECT_EQ(image.width, 16u);
  EXPECT_EQ(image.height, 8u);
  for (std::size_t i = 0; i < image.rgba.size(); ++i) ASSERT_EQ(image.rgba[i], i % 4 == 3 ? 255 : 128);
  // 24 blocks need 48 bits: exactly six bytes is enough, five is not.
  EXPECT_TRUE(sd::png::load_memory(grey_frame(64, 24, 6).data(), grey_frame(64, 24, 6).size(), image));
  EXPECT_FALSE(sd::png::load_memory(grey_frame(64, 24, 5).data(), grey_frame(64, 24, 5).size(), image));
}

// One 8 x 8 MCU of four components, each a DC-only block with quantisation 1: the DC table has
// the 1-bit codes 0 (category 0) and 1 (category 7), the AC table the 1-bit EOB. C has DC +64,
// M 0, Y and K -64; `adobe_transform` < 0 writes no Adobe segment.
Bytes four_component_frame(int adobe_transform) {
  Bytes f = {0xFF, 0xD8};
  if (adobe_transform >= 0) {
    f.insert(f.end(), {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0x00, 0x00, 0x00, 0x00,
                       static_cast<std::uint8_t>(adobe_transform)});
  }
  f.insert(f.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
  f.insert(f.end(), 64, 1);
  f.insert(f.end(), {0xFF, 0xC0, 0x00, 0x14, 0x08, 0x00, 0x08, 0x00, 0x08, 0x04});
  for (std::uint8_t id = 1; id <= 4; ++id) f.insert(f.end(), {id, 0x11, 0x00});
  f.insert(f.end(), {0xFF, 0xC4, 0x00, 0x15, 0x00, 0x02});
  f.insert(f.end(), 15, 0);
  f.insert(f.end(), {0x00, 0x07});
  f.insert(f.end(), {0xFF, 0xC4, 0x00, 0x14, 0x10, 0x01});
  f.insert(f.end(), 15, 0);
  f.push_back(0x00);
  f.insert(f.end(), {0xFF, 0xDA, 0x00, 0x0E, 0x04, 1, 0x00, 2, 0x00, 3, 0x00, 4, 0x00, 0x00, 0x3F, 0x00});
  // 1 1000000 0 | 0 0 | 1 0111111 0 | 1 0111111 0, padded with ones.
  f.insert(f.end(), {0xC0, 0x17, 0xEB, 0xF7, 0xFF, 0xD9});
  return f;
}

TEST(JpegDecoder, FourComponentsAreCmykAsStoredOrAdobeInvertedCmykOrYcck) {
  // DC-only samples are 128 + d / 8: C 136, M 128, Y 120, K 120.
  const int c = 136, m = 128, y = 120, k = 120;
  // Without an Adobe marker the samples are ink amounts; with one they are stored inverted, and
  // the light left is the product of the inverted ink and the inverted key.
  auto ink = [](int v, int key) { return 255 - std::min(255, v + key); };
  auto light = [](int v, int key) { return static_cast<int>(std::floor(v * key / 255.0 + 0.5)); };
  auto clamp = [](long v) { return static_cast<int>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
  // YCCK: the first three samples go through the YCbCr formulas, giving the ink amounts.
  const int yr = 255 - clamp(std::lround(c + 1.402 * (y - 128.0)));
  const int yg = 255 - clamp(std::lround(c - 0.344136 * (m - 128.0) - 0.714136 * (y - 128.0)));
  const int yb = 255 - clamp(std::lround(c + 1.772 * (m - 128.0)));
  struct Case {
    int transform;
    int r, g, b;
  };
  const Case cases[] = {{-1, ink(c, k), ink(m, k), ink(y, k)},
                        {0, light(c, k), light(m, k), light(y, k)},
                        {1, light(yr, k), light(yg, k), light(yb, k)},
                        {2, light(yr, k), light(yg, k), light(yb, k)}};
  for (const Case& t : cases) {
    const Bytes file = four_component_frame(t.transform);
    sd::png::Image image;
    ASSERT_TRUE(sd::png::load_memory(file.data(), file.size(), image)) << t.transform;
    ASSERT_EQ(image.rgba.size(), 8u * 8 * 4);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
      ASSERT_EQ(image.rgba[i], t.r) << t.transform;
      ASSERT_EQ(image.rgba[i + 1], t.g) << t.transform;
      ASSERT_EQ(image.rgba[i + 2], t.b) << t.transform;
      ASSERT_EQ(image.rgba[i + 3], 255);
    }
  }
}

}  // namespace
