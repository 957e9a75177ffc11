// VRN layer stacks built by hand, and the XCF tile pieces the fixtures reach only indirectly.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/internal/byte_io.h"
#include "image/internal/xcf.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Layer {
  std::uint32_t flags;
  std::int32_t x, y;
  std::uint32_t width, height;
  std::uint8_t opacity;
  Bytes pixels;
};

Bytes vrn_file(std::uint32_t width, std::uint32_t height, const std::vector<Layer>& layers,
               std::uint32_t count_override = 0) {
  Bytes f(sd::png::kVrnSignature.begin(), sd::png::kVrnSignature.end());
  sd::png::append_u32_le(f, width);
  sd::png::append_u32_le(f, height);
  sd::png::append_u32_le(f, count_override != 0 ? count_override : static_cast<std::uint32_t>(layers.size()));
  for (const Layer& l : layers) {
    sd::png::append_u32_le(f, l.flags);
    sd::png::append_u32_le(f, static_cast<std::uint32_t>(l.x));
    sd::png::append_u32_le(f, static_cast<std::uint32_t>(l.y));
    sd::png::append_u32_le(f, l.width);
    sd::png::append_u32_le(f, l.height);
    f.push_back(l.opacity);
    f.insert(f.end(), 7, 0);
    f.insert(f.end(), l.pixels.begin(), l.pixels.end());
  }
  return f;
}

TEST(VrnReader, LayerStacks) {
  const Bytes quad = {1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 200};
  Bytes truncated = vrn_file(1, 1, {{0, 0, 0, 1, 1, 255, {}}});
  struct Case {
    const char* name;
    Bytes file;
    bool loads;
    Bytes rgba;
  };
  const Case cases[] = {
      {"2 x 2 at (-1, -1) on 1 x 1 keeps its bottom-right pixel", vrn_file(1, 1, {{1, -1, -1, 2, 2, 255, quad}}), true,
       {4, 4, 4, 200}},
      // Off the right and the bottom edge: nothing may land on the next row or past the canvas.
      {"2 x 2 at (1, 1) on 2 x 2 keeps its top-left pixel", vrn_file(2, 2, {{1, 1, 1, 2, 2, 255, quad}}), true,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 255}},
      {"3 x 1 at (1, 0) on 2 x 2 stops at the right edge",
       vrn_file(2, 2, {{1, 1, 0, 3, 1, 255, {5, 5, 5, 255, 6, 6, 6, 255, 7, 7, 7, 255}}}), true,
       {0, 0, 0, 0, 5, 5, 5, 255, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"later opaque layer wins", vrn_file(1, 1, {{1, 0, 0, 1, 1, 255, {9, 9, 9, 255}}, {1, 0, 0, 1, 1, 255, {5, 6, 7, 255}}}),
       true, {5, 6, 7, 255}},
      // Opacity 0 makes every alpha 0: an empty canvas takes the colour with alpha 0, a painted one stays.
      {"opacity 0 on empty canvas", vrn_file(1, 1, {{1, 0, 0, 1, 1, 0, {5, 6, 7, 255}}}), true, {5, 6, 7, 0}},
      {"opacity 0 over paint", vrn_file(1, 1, {{1, 0, 0, 1, 1, 255, {9, 9, 9, 255}}, {1, 0, 0, 1, 1, 0, {5, 6, 7, 255}}}),
       true, {9, 9, 9, 255}},
      {"opacity 128", vrn_file(1, 1, {{1, 0, 0, 1, 1, 128, {5, 6, 7, 200}}}), true, {5, 6, 7, (200 * 128 + 127) / 255}},
      {"invisible layer is not drawn", vrn_file(1, 1, {{0, 0, 0, 1, 1, 255, {5, 6, 7, 255}}}), true, {0, 0, 0, 0}},
      {"flag bits above bit 0 are ignored", vrn_file(1, 1, {{0xFE, 0, 0, 1, 1, 255, {5, 6, 7, 255}}}), true, {0, 0, 0, 0}},
      {"zero-size layer draws nothing", vrn_file(1, 1, {{1, 0, 0, 0, 5, 255, {}}}), true, {0, 0, 0, 0}},
      {"zero-width layer of 2^32 - 1 rows draws nothing", vrn_file(1, 1, {{1, 0, 0, 0, UINT32_MAX, 255, {}}}), true,
       {0, 0, 0, 0}},
      {"layer far off the canvas", vrn_file(1, 1, {{1, INT32_MAX, INT32_MIN, 1, 1, 255, {5, 6, 7, 255}}}), true, {0, 0, 0, 0}},
      {"invisible layer with missing pixels", truncated, false, {}},
      {"fewer layers than counted", vrn_file(1, 1, {{1, 0, 0, 1, 1, 255, {5, 6, 7, 255}}}, 2), false, {}},
      {"zero canvas width", vrn_file(0, 1, {{1, 0, 0, 1, 1, 255, {5, 6, 7, 255}}}), false, {}},
      {"zero layer count", vrn_file(1, 1, {}, 0), false, {}},
      {"header alone", Bytes(sd::png::kVrnSignature.begin(), sd::png::kVrnSignature.end()), false, {}},
  };
  for (const Case& c : cases) {
    sd::png::Image image;
    EXPECT_EQ(sd::png::load_memory(c.file.data(), c.file.size(), image), c.loads) << c.name;
    EXPECT_EQ(image.rgba, c.rgba) << c.name;
  }
}

TEST(XcfPieces, RleOpcodes) {
  struct Case {
    const char* name;
    Bytes data;
    std::size_t pixels, bpp;
    bool ok;
    Bytes want;
  };
  const Case cases[] = {
      {"short run then short literal", {2, 7, 254, 8, 9}, 5, 1, true, {7, 7, 7, 8, 9}},
      {"long run", {127, 0, 4, 6}, 4, 1, true, {6, 6, 6, 6}},
      {"long literal", {128, 0, 3, 1, 2, 3}, 3, 1, true, {1, 2, 3}},
      {"channels one after another", {1, 5, 1, 6}, 2, 2, true, {5, 6, 5, 6}},
      {"long run of 0", {127, 0, 0, 6}, 1, 1, false, {}},
      {"run longer than the channel", {3, 7}, 3, 1, false, {}},
      {"literal bytes missing", {253, 1, 2}, 3, 1, false, {}},
      {"bytes after the last channel are ignored", {0, 4, 99, 99}, 1, 1, true, {4}},
  };
  for (const Case& c : cases) {
    Bytes out;
    const bool ok = sd::png::xcf_decode_rle_tile(c.data.data(), c.data.size(), c.pixels, c.bpp, out);
    EXPECT_EQ(ok, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.name;
    }
  }
}

TEST(XcfPieces, FloatOpacityAndStrings) {
  struct Case {
    float value;
    std::uint32_t opacity;
  };
  // lround(f x 255) in single precision; the ends clamp.
  for (const Case c : {Case{-1.0f, 0}, Case{0.0f, 0}, Case{0.5f, 128}, Case{0.2f, 51}, Case{1.0f, 255}, Case{7.0f, 255}}) {
    Bytes props;
    sd::png::append_u32_be(props, 33);
    sd::png::append_u32_be(props, 4);
    std::uint32_t bits;
    std::memcpy(&bits, &c.value, 4);
    sd::png::append_u32_be(props, bits);
    sd::png::append_u32_be(props, 0);
    sd::png::append_u32_be(props, 0);
    sd::png::XcfLayerInfo layer;
    std::uint64_t position = 0;
    ASSERT_TRUE(sd::png::xcf_parse_layer_properties(props.data(), props.size(), position, layer));
    EXPECT_EQ(layer.opacity, c.opacity) << c.value;
  }
  Bytes end_with_length = {0, 0, 0, 0, 0, 0, 0, 1};
  sd::png::XcfLayerInfo layer;
  std::uint64_t position = 0;
  EXPECT_FALSE(sd::png::xcf_parse_layer_properties(end_with_length.data(), end_with_length.size(), position, layer));
  Bytes s;
  sd::png::xcf_append_string(s, "ab");
  sd::png::xcf_append_string(s, "");
  EXPECT_EQ(s, (Bytes{0, 0, 0, 3, 'a', 'b', 0, 0, 0, 0, 0}));
}

TEST(XcfPieces, OpacityScalesAlphaRoundingToNearest) {
  struct Case {
    std::uint32_t type;
    std::uint8_t alpha;
    std::uint32_t opacity;
    std::uint8_t expected;  // (alpha x opacity + 127) / 255
  };
  const Case cases[] = {
      {1, 1, 128, 1},     {1, 1, 127, 0},     {1, 127, 1, 0},     {1, 128, 1, 1},
      {1, 0, 255, 0},     {1, 255, 255, 255}, {1, 255, 0, 0},     {1, 255, 1, 1},
      {1, 254, 254, 253}, {1, 200, 128, 100}, {3, 1, 128, 1},     {3, 255, 128, 128},
      {0, 0, 128, 128},   {2, 0, 1, 1},
  };
  const sd::png::XcfImageInfo info;
  for (const Case& c : cases) {
    // Types 0 and 2 have no alpha byte: they start opaque and the opacity alone scales them.
    const std::uint8_t pixel[4] = {10, c.type == 3 ? c.alpha : std::uint8_t{20}, 30, c.alpha};
    std::uint8_t out[4] = {};
    sd::png::xcf_pixel_to_rgba(pixel, c.type, info, c.opacity, out);
    EXPECT_EQ(int(out[3]), int(c.expected)) << "type " << c.type << " alpha " << int(c.alpha) << " opacity " << c.opacity;
  }
}

// A canvas that no bytes back is bounded: one visible 1 x 1 layer on a canvas just past the limit
// is refused before anything is allocated, the same layer on a thin canvas as wide as the limit
// allows still loads.
TEST(LayeredCanvas, BoundedByTheCanvasLimit) {
  const Layer dot{1, 0, 0, 1, 1, 255, {9, 8, 7, 255}};
  sd::png::Image image;
  const Bytes too_wide = vrn_file(16385, 16384, {dot});
  EXPECT_FALSE(sd::png::load_memory(too_wide.data(), too_wide.size(), image));
  const Bytes too_tall = vrn_file(1, (1u << 28) + 1, {dot});
  EXPECT_FALSE(sd::png::load_memory(too_tall.data(), too_tall.size(), image));
  const Bytes thin = vrn_file(16384, 2, {dot});
  ASSERT_TRUE(sd::png::load_memory(thin.data(), thin.size(), image));
  EXPECT_EQ(image.width, 16384u);
  EXPECT_EQ(image.rgba[0], 9);
}

TEST(CanvasLimit, HoldsTheLargestSquareAndNoMore) {
  // 16384 x 16384 is the largest square canvas; the limit is checked without overflow.
  struct Case {
    std::uint64_t width, height;
    bool within;
  };
  const Case cases[] = {{16384, 16384, true},  {16385, 16384, false}, {1u << 28, 1, true},
                        {(1u << 28) + 1, 1, false}, {1, (1u << 28) + 1, false},
                        {std::uint64_t{1} << 32, std::uint64_t{1} << 32, false},
                        {std::uint64_t{1} << 63, 2, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(sd::png::canvas_within_limit(c.width, c.height), c.within) << c.width << "x" << c.height;
  }
}

// Whatever a writer writes, its reader reads back, also past the old 8192 x 8192 bound of the
// layered formats. The formats take turns in one test, so at most one image's worth of buffers
// (about a gigabyte under the sanitizers) is held at a time.
using Writer = bool (*)(const char*, const std::uint8_t*, int, int);

void expect_large_round_trip(Writer write, const std::string& name) {
  constexpr int kSide = 8200;
  const std::size_t bytes = std::size_t{kSide} * kSide * 4;
  Bytes pixels(bytes, 0);
  // A few marked pixels, so a misplaced row or tile would show; the rest compresses to nothing.
  const std::size_t marks[] = {0, 4 * (kSide - 1), 4 * (std::size_t{kSide} * 4100 + 17), bytes - 4};
  for (std::size_t i = 0; i < std::size(marks); ++i) {
    pixels[marks[i]] = static_cast<std::uint8_t>(10 + i);
    pixels[marks[i] + 3] = 255;
  }
  const std::string path = std::string(SORREL_TEST_TMP) + "/large_canvas." + name;
  ASSERT_TRUE(write(path.c_str(), pixels.data(), kSide, kSide));
  sd::png::Image image;
  const bool loaded = sd::png::load_file(path.c_str(), image);
  std::filesystem::remove(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(image.width, static_cast<std::uint32_t>(kSide));
  EXPECT_EQ(image.height, static_cast<std::uint32_t>(kSide));
  EXPECT_TRUE(image.rgba == pixels);
}

TEST(CanvasLimit, LargeCanvasesRoundTripThroughPngXcfAndVrn) {
  {
    SCOPED_TRACE("png");
    expect_large_round_trip(sd::png::save_png_rgba8_file, "png");
  }
  {
    SCOPED_TRACE("xcf");
    expect_large_round_trip(sd::png::save_xcf_rgba8_file, "xcf");
  }
  {
    SCOPED_TRACE("vrn");
    expect_large_round_trip(sd::png::save_vrn_rgba8_file, "vrn");
  }
}

// Every writer refuses a canvas its reader would refuse, before touching the pixels: the buffer
// given is far too small, so any read of it would be caught.
TEST(CanvasLimit, WritersRefuseWhatReadersRefuse) {
  const Writer all[] = {sd::png::save_png_rgba8_file, sd::png::save_bmp_rgba8_file,
                        sd::png::save_tga_rgba8_file, sd::png::save_jpeg_rgba8_file,
                        sd::png::save_xcf_rgba8_file, sd::png::save_vrn_rgba8_file};
  const std::string path = std::string(SORREL_TEST_TMP) + "/refused_canvas";
  const Bytes small(16, 0);
  for (const Writer write : all) {
    EXPECT_FALSE(write(path.c_str(), small.data(), 16385, 16384));
    EXPECT_FALSE(write(path.c_str(), small.data(), 1 << 28 | 1, 1));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Inputs the fuzzer once turned into crashes or huge allocations: each must simply fail to load.
TEST(FuzzRegressions, EveryFileFailsCleanly) {
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SORREL_FUZZ_REGRESSIONS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sd::png::Image image;
    EXPECT_FALSE(sd::png::load_memory(bytes.data(), bytes.size(), image)) << entry.path();
    ++seen;
  }
  EXPECT_GT(seen, 0u);
}

}  // namespace
