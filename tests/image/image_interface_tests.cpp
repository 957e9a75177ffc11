/*
 * Tests the image library's public entry points and the byte helpers beneath them. These cover
 * format detection by content, the TGA header checks, failed loads leaving an empty image,
 * argument checks in every writer, overflow-checked arithmetic, byte-order reads and writes,
 * masked-sample widening and whole-file reads. Small helpers build a known-good TGA header and
 * footer in memory, so each case changes one thing from a working start. Tests share only the
 * scratch folder, and each uses its own file names.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fixture_manifest.h"
#include "image/image.h"
#include "image/internal/byte_io.h"
#include "image/internal/format_readers.h"
#include "tests/common/bad_paths_named.h"

namespace {

using sd::png::ImageFormat;
using Bytes = std::vector<std::uint8_t>;

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A TGA header that passes every content test: true colour, 2 x 1, 24 bits, one pixel byte beyond.
Bytes tga_header_with_pixels() {
  // The fields are image type at 2 (true colour), width low byte at 12, height low byte at 14 and
  // depth at 16. All other header bytes stay zero.
  Bytes b(18 + 6, 0);
  b[2] = 2;
  b[12] = 2;
  b[14] = 1;
  b[16] = 24;
  return b;
}

// Appends the 26-byte TGA footer: two zero 32-bit offsets, then the signature text and its
// terminating zero.
Bytes with_tga_footer(Bytes b) {
  const std::string footer = "TRUEVISION-XFILE.";
  b.insert(b.end(), 8, 0);
  b.insert(b.end(), footer.begin(), footer.end());
  b.push_back(0);
  return b;
}

// Cases with overlapping signatures pin the order. BMP and JPEG starts win over a TGA footer,
// while a footer alone is enough when nothing earlier matches. Each signature must be whole, so
// one byte short gives Unknown, as with 13-byte XCF text or two JPEG bytes.
TEST(FormatDetection, DecidesByContentInFixedOrder) {
  struct Case {
    const char* name;
    Bytes data;
    ImageFormat want;
  };
  Bytes png_sig(sd::png::kSignature.begin(), sd::png::kSignature.end());
  Bytes vrn_sig(sd::png::kVrnSignature.begin(), sd::png::kVrnSignature.end());
  const Bytes jpeg_tga = with_tga_footer({0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0});
  const Case cases[] = {
      {"png signature alone", png_sig, ImageFormat::Png},
      {"png signature cut", Bytes(png_sig.begin(), png_sig.end() - 1), ImageFormat::Unknown},
      {"bm alone", {0x42, 0x4D}, ImageFormat::Bmp},
      {"b alone", {0x42}, ImageFormat::Unknown},
      {"bm with tga footer", with_tga_footer({0x42, 0x4D, 0, 0, 0, 0, 0, 0, 0, 0}), ImageFormat::Bmp},
      {"jpeg", {0xFF, 0xD8, 0xFF}, ImageFormat::Jpeg},
      {"jpeg two bytes", {0xFF, 0xD8}, ImageFormat::Unknown},
      {"jpeg that also has a tga footer", jpeg_tga, ImageFormat::Jpeg},
      {"xcf 13 bytes", text_bytes("gimp xcf v011"), ImageFormat::Unknown},
      {"xcf 14 bytes", text_bytes("gimp xcf v0110"), ImageFormat::Xcf},
      {"xcf without blank", text_bytes("gimp xcfXv0110"), ImageFormat::Unknown},
      {"vrn", vrn_sig, ImageFormat::Vrn},
      {"vrn wrong version", text_bytes("VRNIMG\x01\x01"), ImageFormat::Unknown},
      {"tga header", tga_header_with_pixels(), ImageFormat::Tga},
      {"tga header without pixel bytes", Bytes(18, 0), ImageFormat::Unknown},
      {"tga footer short-cut", with_tga_footer(Bytes(1, 0x77)), ImageFormat::Tga},
      {"nothing known", text_bytes("hello, world"), ImageFormat::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sd::png::detect_format(c.data.data(), c.data.size()), c.want) << c.name;
  }
  const std::uint8_t one = 0x42;
  // A null pointer with a nonzero size, and a real pointer with size 0, both give Unknown.
  EXPECT_EQ(sd::png::detect_format(nullptr, 8), ImageFormat::Unknown);
  EXPECT_EQ(sd::png::detect_format(&one, 0), ImageFormat::Unknown);
}

// Each case changes one header byte of the known-good TGA. The offsets are id length at 0, map
// type at 1, image type at 2, map length at 5, width at 12, height at 14 and depth at 16.
TEST(FormatDetection, TgaHeaderTests) {
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
    bool want;
  };
  const Case cases[] = {
      {"map type 2", 1, 2, false},       {"image type 4", 2, 4, false},
      {"grey 8 bit", 2, 3, false},       // grey needs depth 8 or 16, the header says 24
      {"rle true colour", 2, 10, true},  {"zero width", 12, 0, false},
      {"zero height", 14, 0, false},     {"depth 32", 16, 32, true},
      {"depth 15", 16, 15, true},        {"depth 12", 16, 12, false},
      {"map length without map", 5, 1, false},
      {"id longer than the file", 0, 10, false},
  };
  for (const Case& c : cases) {
    Bytes b = tga_header_with_pixels();
    b[c.at] = c.value;
    EXPECT_EQ(sd::png::looks_like_tga(b.data(), b.size()), c.want) << c.name;
  }
  // Colour-mapped image type 1, with a map of two 24-bit entries and 8-bit indices.
  Bytes mapped = tga_header_with_pixels();
  mapped[1] = 1;
  mapped[2] = 1;
  mapped[5] = 2;  // two map entries of 24 bits: 6 bytes, so 18 + 6 leaves no pixel byte
  mapped[7] = 24;
  mapped[16] = 8;
  EXPECT_FALSE(sd::png::looks_like_tga(mapped.data(), mapped.size()));
  // One more byte gives the pixel byte the check needs.
  mapped.push_back(0);
  EXPECT_TRUE(sd::png::looks_like_tga(mapped.data(), mapped.size()));
  // An entry size of 12 bits is refused even with the byte present.
  mapped[7] = 12;
  EXPECT_FALSE(sd::png::looks_like_tga(mapped.data(), mapped.size()));
}

// Most inputs carry a real signature, so failure comes from inside a format reader, not only from
// detection. The image starts filled with 3 x 2 pixels so the test can see load_memory clear it.
TEST(ImageInterface, FailedLoadsLeaveAnEmptyImage) {
  const Bytes png_sig(sd::png::kSignature.begin(), sd::png::kSignature.end());
  const Bytes tga = tga_header_with_pixels();
  const Bytes inputs[] = {png_sig, {0x42, 0x4D, 1, 2}, {0xFF, 0xD8, 0xFF, 0}, text_bytes("gimp xcf v0110"),
                          Bytes(sd::png::kVrnSignature.begin(), sd::png::kVrnSignature.end()),
                          Bytes(tga.begin(), tga.end() - 5),
                          text_bytes("nothing")};
  for (const Bytes& input : inputs) {
    sd::png::Image image;
    image.width = 3;
    image.height = 2;
    image.rgba.assign(24, 7);
    EXPECT_FALSE(sd::png::load_memory(input.data(), input.size(), image));
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.height, 0u);
    EXPECT_TRUE(image.rgba.empty());
  }
  // Null data and zero size are refused as well.
  sd::png::Image image;
  EXPECT_FALSE(sd::png::load_memory(nullptr, 10, image));
  EXPECT_FALSE(sd::png::load_memory(png_sig.data(), 0, image));

  // rgba is refilled so the missing-file case shows load_file clearing it on failure.
  image.rgba.assign(4, 1);
  EXPECT_FALSE(sd::png::load_file("/nonexistent/definitely/missing.png", image));
  EXPECT_TRUE(image.rgba.empty());
  EXPECT_FALSE(sd::png::load_file(nullptr, image));
  const std::string empty = image_test::temp_path("empty_file.png");
  // Opening with wb and closing at once leaves a zero-byte file, which must not load.
  std::fclose(std::fopen(empty.c_str(), "wb"));
  EXPECT_FALSE(sd::png::load_file(empty.c_str(), image));
  EXPECT_EQ(image.width, 0u);
}

TEST(ImageInterface, WritersRefuseBadArguments) {
  const std::uint8_t pixel[4] = {1, 2, 3, 4};
  const std::string path = image_test::temp_path("refused.out");
  using Save = bool (*)(const char*, const std::uint8_t*, int, int);
  // Every writer, JPEG included, must refuse a null path, null pixels, zero width and negative
  // height.
  for (Save save : {sd::png::save_png_rgba8_file, sd::png::save_jpeg_rgba8_file,
                    sd::png::save_bmp_rgba8_file, sd::png::save_tga_rgba8_file,
                    sd::png::save_xcf_rgba8_file, sd::png::save_vrn_rgba8_file}) {
    EXPECT_FALSE(save(nullptr, pixel, 1, 1));
    EXPECT_FALSE(save(path.c_str(), nullptr, 1, 1));
    EXPECT_FALSE(save(path.c_str(), pixel, 0, 1));
    EXPECT_FALSE(save(path.c_str(), pixel, 1, -1));
  }
}

// checked_add and checked_mul write out only on success, so out keeps 42 after an overflow. 0 *
// SIZE_MAX is allowed and gives 0. (SIZE_MAX / 2 + 1) * 2 is one past SIZE_MAX, so it fails.
TEST(ByteRoutines, CheckedArithmetic) {
  std::size_t out = 42;
  EXPECT_TRUE(sd::png::checked_mul(0, SIZE_MAX, out));
  EXPECT_EQ(out, 0u);
  out = 42;
  EXPECT_FALSE(sd::png::checked_add(SIZE_MAX, 1, out));
  EXPECT_EQ(out, 42u);
  EXPECT_FALSE(sd::png::checked_mul(SIZE_MAX / 2 + 1, 2, out));
  EXPECT_EQ(out, 42u);
  // SIZE_MAX / 3 * 3 is the largest multiple of 3 that fits, so it succeeds, as does SIZE_MAX - 1
  // + 1.
  EXPECT_TRUE(sd::png::checked_mul(SIZE_MAX / 3, 3, out));
  EXPECT_EQ(out, SIZE_MAX / 3 * 3);
  EXPECT_TRUE(sd::png::checked_add(SIZE_MAX - 1, 1, out));
  EXPECT_EQ(out, SIZE_MAX);
}

// Little-endian reads take the first byte as lowest, so 80 01 reads as 0x0180; big-endian reads
// take it as highest. The signed reads keep the same bits, so a top byte of 0x80 or 0xFF gives a
// negative value.
TEST(ByteRoutines, ReadsAndWritesBothByteOrders) {
  const std::uint8_t b[8] = {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF};
  EXPECT_EQ(sd::png::read_u16_le(b), 0x0180u);
  EXPECT_EQ(sd::png::read_u32_le(b), 0x03020180u);
  EXPECT_EQ(sd::png::read_s32_le(b + 4), static_cast<std::int32_t>(0xFF060504u));
  EXPECT_EQ(sd::png::read_u32_be(b), 0x80010203u);
  EXPECT_EQ(sd::png::read_s32_be(b), static_cast<std::int32_t>(0x80010203u));
  EXPECT_EQ(sd::png::read_u64_be(b), 0x80010203040506FFull);
  const std::uint8_t one[4] = {0x3F, 0x80, 0, 0};
  // 3F 80 00 00 is the IEEE 754 single-precision pattern of 1.0.
  EXPECT_EQ(sd::png::read_f32_be(one), 1.0f);

  std::uint8_t w[4] = {};
  sd::png::write_u32_be(w, 0x11223344);
  EXPECT_EQ(sd::png::read_u32_be(w), 0x11223344u);
  sd::png::write_u32_le(w, 0x11223344);
  EXPECT_EQ(w[0], 0x44);
  sd::png::write_u16_le(w, 0xABCD);
  EXPECT_EQ(w[0], 0xCD);
  EXPECT_EQ(w[1], 0xAB);

  std::vector<std::uint8_t> v;
  sd::png::append_u32_be(v, 0x01020304);
  sd::png::append_u32_le(v, 0x01020304);
  EXPECT_EQ(v, (std::vector<std::uint8_t>{1, 2, 3, 4, 4, 3, 2, 1}));
  // Overwrites the four bytes at offset 4 in place.
  sd::png::patch_u32_be(v, 4, 0xA0B0C0D0);
  EXPECT_EQ(v, (std::vector<std::uint8_t>{1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0}));
  const auto before = v;
  // Offsets 5 and 8 leave fewer than four bytes, and SIZE_MAX - 1 would overflow offset + 4, so v
  // stays unchanged.
  sd::png::patch_u32_be(v, 5, 0);
  sd::png::patch_u32_be(v, 8, 0);
  sd::png::patch_u32_be(v, SIZE_MAX - 1, 0);
  EXPECT_EQ(v, before);
}

// The expected values match shifting the value down to the mask's lowest set bit and scaling from
// the mask's width to 0-255, rounded to nearest. Value 1 under 0x1F is 255 / 31 ≈ 8.2, so 8.
// 0x80000000 under a full 32-bit mask is about 127.5, so 128. 0x01000000 under 0xFFFFFFFF is 255 /
// 256, so 1. A zero mask gives 0.
TEST(ByteRoutines, MaskedSamplesWidenToEightBits) {
  struct Case {
    std::uint32_t value;
    std::uint32_t mask;
    std::uint32_t want;
  };
  // Expected values computed independently in Python with max = 2^bits - 1.
  const Case cases[] = {
      {0x1F, 0x1F, 255},         {0x01, 0x1F, 8},          {0xF800, 0xF800, 255},     {0x0800, 0xF800, 8},
      {1, 1, 255},               {0, 1, 0},                {0x40000000, 0x7FFFFFFF, 128}, {0x7FFFFFFF, 0x7FFFFFFF, 255},
      {0x80000000, 0xFFFFFFFF, 128}, {0xFFFFFFFF, 0xFFFFFFFF, 255}, {0x01000000, 0xFFFFFFFF, 1},
      {0x01000000, 0x01FFFFFF, 128}, {0xFF000000, 0xFF000000, 255}, {0x12345678, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sd::png::scale_masked_sample(c.value, c.mask), c.want) << std::hex << c.value << " " << c.mask;
  }
  // count_mask_shift gives the index of the lowest set bit, and 0 for a zero mask. count_mask_bits
  // counts set bits, 8 for 0xF0F0.
  EXPECT_EQ(sd::png::count_mask_shift(0), 0u);
  EXPECT_EQ(sd::png::count_mask_shift(0x80000000), 31u);
  EXPECT_EQ(sd::png::count_mask_bits(0xF0F0), 8u);
  // clamp_to_u8 limits an int to 0-255.
  EXPECT_EQ(sd::png::clamp_to_u8(-5), 0);
  EXPECT_EQ(sd::png::clamp_to_u8(300), 255);
  EXPECT_EQ(sd::png::clamp_to_u8(77), 77);
}

// read_file replaces what the vector held, so five 9s become abc. A missing file or a null path
// leaves the vector empty.
TEST(ByteRoutines, ReadFileWholeOrNothing) {
  const std::string path = image_test::temp_path("read_file.bin");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fputs("abc", f);
  std::fclose(f);
  std::vector<std::uint8_t> bytes(5, 9);
  EXPECT_TRUE(sd::png::read_file(path.c_str(), bytes));
  EXPECT_EQ(bytes, text_bytes("abc"));
  EXPECT_FALSE(sd::png::read_file(image_test::temp_path("no_such_file").c_str(), bytes));
  EXPECT_TRUE(bytes.empty());
  bytes.assign(3, 1);
  EXPECT_FALSE(sd::png::read_file(nullptr, bytes));
  EXPECT_TRUE(bytes.empty());
}

// badPathsNamed gives paths in the scratch folder that end in .png but are not readable files.
// Each must fail and leave an empty image.
TEST(ImageInterface, LoadRefusesWhatIsNoReadableFile) {
  sorrel_test::ScratchDir scratch;
  for (const sorrel_test::BadPath& bad : sorrel_test::badPathsNamed(scratch, ".png")) {
    sd::png::Image image;
    EXPECT_FALSE(sd::png::load_file(bad.path.c_str(), image)) << bad.what;
    EXPECT_EQ(image.width, 0u) << bad.what;
    EXPECT_TRUE(image.rgba.empty()) << bad.what;
  }
}

}  // namespace
