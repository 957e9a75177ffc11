#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fixture_manifest.h"
#include "image/image.h"
#include "image/internal/byte_io.h"
#include "image/internal/jpeg.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Picture {
  int width, height;
  Bytes rgba;
};

// Smooth gradients with a little noise: what a photograph's blocks look like.
Picture smooth_picture(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  Picture p{width, height, Bytes(static_cast<std::size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      px[0] = static_cast<std::uint8_t>(40 + 150 * x / std::max(1, width - 1) + rng() % 5);
      px[1] = static_cast<std::uint8_t>(200 - 120 * y / std::max(1, height - 1) + rng() % 5);
      px[2] = static_cast<std::uint8_t>(128 + 60 * std::sin((x + y) / 6.0));
      px[3] = static_cast<std::uint8_t>(rng());  // ignored by the encoder
    }
  }
  return p;
}

bool run_ok(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string identify_output(const std::string& path) {
  std::string out;
  if (std::FILE* pipe = popen((std::string(SORREL_IDENTIFY) + " " + path + " 2>&1").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

// djpeg's own decode of a file, as RGB.
Bytes djpeg_rgb(const std::string& path) {
  const std::string ppm = path + ".ppm";
  if (!run_ok(std::string(SORREL_DJPEG) + " -dct float -nosmooth -ppm -outfile " + ppm + " " + path)) return {};
  Bytes file = image_test::file_bytes(ppm);
  // Header "P6\n<w> <h>\n255\n": skip four whitespace-ended fields.
  std::size_t at = 0;
  for (int fields = 0; fields < 4 && at < file.size(); ++at) {
    if (file[at] == ' ' || file[at] == '\n') ++fields;
  }
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
}

TEST(JpegEncoder, MidGreyPixelIsTheMinimalFile) {
  const std::uint8_t pixel[4] = {128, 128, 128, 255};
  const std::string path = image_test::temp_path("grey1x1.jpg");
  ASSERT_TRUE(sd::png::save_jpeg_rgba8_file(path.c_str(), pixel, 1, 1));
  const Bytes written = image_test::file_bytes(path);
  EXPECT_EQ(written.size(), 504u);
  EXPECT_EQ(written, image_test::file_bytes(image_test::fixture_path("engine_grey_1x1.jpg")));
  sd::png::Image image;
  ASSERT_TRUE(sd::png::load_file(path.c_str(), image));
  EXPECT_EQ(image.rgba, Bytes(pixel, pixel + 4));
}

TEST(JpegEncoder, FilesAreAcceptedByStandardToolsAndDecodeBack) {
  if (std::string(SORREL_IDENTIFY).empty()) GTEST_SKIP() << "identify not installed";
  struct Case {
    int width, height;
  };
  const Case cases[] = {{1, 1}, {9, 9}, {17, 5}, {64, 48}, {33, 70}};
  for (const Case& c : cases) {
    const Picture p = smooth_picture(c.width, c.height, static_cast<unsigned>(c.width * 100 + c.height));
    const std::string path =
        image_test::temp_path("round_" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".jpg");
    ASSERT_TRUE(sd::png::save_jpeg_rgba8_file(path.c_str(), p.rgba.data(), c.width, c.height)) << path;
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    EXPECT_NE(identify_output(path).find("JPEG " + size + " "), std::string::npos) << identify_output(path);

    sd::png::Image image;
    ASSERT_TRUE(sd::png::load_file(path.c_str(), image)) << path;
    ASSERT_EQ(image.width, static_cast<std::uint32_t>(c.width));
    ASSERT_EQ(image.height, static_cast<std::uint32_t>(c.height));
    const Bytes reference = djpeg_rgb(path);
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(c.width) * c.height * 3) << path;
    double squared = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      const std::size_t at = i / 3 * 4 + i % 3;
      // Same tolerance and reason as for the decoder's fixtures: djpeg's float transform and
      // fixed-point colour conversion round differently.
      ASSERT_LE(std::abs(image.rgba[at] - reference[i]), 2) << path << " sample " << i;
      const double d = image.rgba[at] - p.rgba[at];
      squared += d * d;
    }
    // Coarse example tables on smooth content: well above 30 dB, far below what a wrong block or
    // channel would give.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squared / static_cast<double>(reference.size())));
    EXPECT_GT(psnr, 30.0) << path;
  }
}

TEST(JpegEncoder, FlatColoursDecodeWithinTheDcQuantisationError) {
  // A flat block keeps only its DC: Y is off by at most 1 (step 16 at scale 8 is 2 levels), Cb and Cr
  // by at most 17 / 16; through the colour conversion that is at most 1 + 1.772 x 1.07 + 0.5 < 4.
  const std::uint8_t colours[][3] = {{0, 0, 0},   {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
                                     {0, 0, 255}, {12, 200, 99},   {250, 250, 5}, {77, 77, 78}};
  for (const auto& colour : colours) {
    Bytes rgba;
    for (int i = 0; i < 24 * 10; ++i) rgba.insert(rgba.end(), {colour[0], colour[1], colour[2], 255});
    Bytes file;
    ASSERT_TRUE(sd::png::encode_jpeg_rgba8(rgba.data(), 24, 10, file));
    sd::png::Image image;
    ASSERT_TRUE(sd::png::load_memory(file.data(), file.size(), image));
    for (std::size_t i = 0; i < rgba.size(); ++i) {
      ASSERT_LE(std::abs(image.rgba[i] - rgba[i]), i % 4 == 3 ? 0 : 3)
          << int(colour[0]) << "," << int(colour[1]) << "," << int(colour[2]);
    }
  }
}

TEST(JpegEncoder, EdgeBlocksRepeatTheLastColumnAndRow) {
  // 9 x 9 is coded as 2 x 2 blocks; it must give the scan of the 16 x 16 image made by repeating
  // column 8 and row 8.
  const Picture small = smooth_picture(9, 9, 3);
  Bytes padded(16 * 16 * 4);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      for (int c = 0; c < 4; ++c)
        padded[(y * 16 + x) * 4 + c] = small.rgba[(std::min(y, 8) * 9 + std::min(x, 8)) * 4 + c];
    }
  }
  Bytes a, b;
  ASSERT_TRUE(sd::png::encode_jpeg_rgba8(small.rgba.data(), 9, 9, a));
  ASSERT_TRUE(sd::png::encode_jpeg_rgba8(padded.data(), 16, 16, b));
  ASSERT_EQ(a.size(), b.size());
  // Only the frame header's sizes differ.
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
  EXPECT_EQ(differing, 2u);
}

TEST(JpegEncoder, AlphaIsIgnoredAndFfBytesAreStuffed) {
  const Bytes picture = smooth_picture(64, 48, 5).rgba;
  Bytes transparent = picture;
  for (std::size_t i = 3; i < transparent.size(); i += 4) transparent[i] = 0;
  Bytes a, b;
  ASSERT_TRUE(sd::png::encode_jpeg_rgba8(picture.data(), 64, 48, a));
  ASSERT_TRUE(sd::png::encode_jpeg_rgba8(transparent.data(), 64, 48, b));
  EXPECT_EQ(a, b);

  // One block, grey 190 on the left half and black on the right: its large first AC coefficient
  // codes as a run of ones that fills the scan's eighth byte.
  Bytes edge;
  for (int i = 0; i < 64; ++i) {
    const std::uint8_t v = i % 8 < 4 ? 190 : 0;
    edge.insert(edge.end(), {v, v, v, 255});
  }
  ASSERT_TRUE(sd::png::encode_jpeg_rgba8(edge.data(), 8, 8, a));
  // Scan data run from after SOS (its 14 bytes) to the closing FF D9; every FF in them is stuffed.
  std::size_t sos = 0;
  while (sos + 1 < a.size() && !(a[sos] == 0xFF && a[sos + 1] == 0xDA)) ++sos;
  std::size_t ff = 0;
  for (std::size_t i = sos + 14; i + 2 < a.size(); ++i) {
    if (a[i] != 0xFF) continue;
    ++ff;
    ASSERT_EQ(a[i + 1], 0x00) << "at " << i;
    ++i;
  }
  EXPECT_GT(ff, 0u);
  EXPECT_EQ(a[a.size() - 2], 0xFF);
  EXPECT_EQ(a[a.size() - 1], 0xD9);
  sd::png::Image image;
  ASSERT_TRUE(sd::png::load_memory(a.data(), a.size(), image));
  EXPECT_NEAR(image.rgba[0], 190, 12);
  EXPECT_NEAR(image.rgba[7 * 4], 0, 12);
}

TEST(JpegEncoder, LongZeroRunsDecodeWithDjpeg) {
  // One grey block per case, each a single cosine of the DCT basis at coding position k, so its
  // luminance has exactly k - 1 zero coefficients before the one that is not: 15 needs no ZRL,
  // 16 and 31 one, 32 two; 47 needs two and a run of 15, and at position 63 no EOB follows.
  // Chroma is 0 for grey. Annex K.1 of the JPEG standard, row-major.
  static const int luma_quant[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  const int positions[] = {16, 17, 32, 33, 48, 63};
  const int blocks = static_cast<int>(std::size(positions));
  const int width = 8 * blocks;
  Bytes rgba(static_cast<std::size_t>(width) * 8 * 4);
  const double pi = std::acos(-1.0);
  for (int b = 0; b < blocks; ++b) {
    const int natural = sd::png::kJpegZigZag[static_cast<std::size_t>(positions[b])];
    const int u = natural % 8, v = natural / 8;
    double block[64];
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const double value =
            128 + 50 * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
        const auto grey = static_cast<std::uint8_t>(std::lround(value));
        block[y * 8 + x] = grey - 128.0;
        std::uint8_t* px = &rgba[(static_cast<std::size_t>(y) * width + b * 8 + x) * 4];
        px[0] = px[1] = px[2] = grey;
        px[3] = 255;
      }
    }
    // The block really has the intended shape after rounding to bytes: the quantised transform,
    // computed directly from its definition, is 0 everywhere but at the chosen coefficient.
    for (int k = 0; k < 64; ++k) {
      const int at = sd::png::kJpegZigZag[static_cast<std::size_t>(k)];
      const int fu = at % 8, fv = at / 8;
      double sum = 0;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          sum += block[y * 8 + x] * std::cos((2 * x + 1) * fu * pi / 16) * std::cos((2 * y + 1) * fv * pi / 16);
        }
      }
      const double cu = fu == 0 ? std::sqrt(0.5) : 1.0, cv = fv == 0 ? std::sqrt(0.5) : 1.0;
      const long q = std::lround(cu * cv * sum / 4 / luma_quant[at]);
      ASSERT_EQ(q != 0, k == positions[b]) << "block " << b << " coefficient " << k << " is " << q;
    }
  }
  const std::string path = image_test::temp_path("zero_runs.jpg");
  ASSERT_TRUE(sd::png::save_jpeg_rgba8_file(path.c_str(), rgba.data(), width, 8));
  const Bytes reference = djpeg_rgb(path);
  ASSERT_EQ(reference.size(), static_cast<std::size_t>(width) * 8 * 3);
  sd::png::Image image;
  ASSERT_TRUE(sd::png::load_file(path.c_str(), image));
  ASSERT_EQ(image.rgba.size(), rgba.size());
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const std::size_t at = i / 3 * 4 + i % 3;
    const int b = static_cast<int>(i / 3 % static_cast<std::size_t>(width) / 8);
    // Quantising the one coefficient moves a pixel by at most step / 2 times the basis scale of
    // 1 / 4; a misread run would shift the rest of the scan and land far outside that.
    const int step = luma_quant[sd::png::kJpegZigZag[static_cast<std::size_t>(positions[b])]];
    ASSERT_LE(std::abs(reference[i] - rgba[at]), step / 8 + 2) << "block " << b << " sample " << i;
    ASSERT_LE(std::abs(image.rgba[at] - reference[i]), 2) << "block " << b << " sample " << i;
  }
}

TEST(JpegEncoder, RefusedSizesCreateNoFile) {
  const std::uint8_t pixel[4] = {1, 2, 3, 4};
  const std::string path = image_test::temp_path("refused.jpg");
  std::remove(path.c_str());
  struct Case {
    const char* name;
    const std::uint8_t* rgba;
    int width, height;
  };
  // The big sides are refused before the pixels would ever be read.
  const Case cases[] = {{"width 65536", pixel, 65536, 1},
                        {"height 65536", pixel, 1, 65536},
                        {"width 0", pixel, 0, 1},
                        {"negative height", pixel, 1, -1},
                        {"no pixels", nullptr, 1, 1}};
  for (const Case& c : cases) {
    EXPECT_FALSE(sd::png::save_jpeg_rgba8_file(path.c_str(), c.rgba, c.width, c.height)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
  }
  EXPECT_FALSE(sd::png::save_jpeg_rgba8_file(nullptr, pixel, 1, 1));
}

TEST(WriteFileReplacing, ReplacesOnlyOnSuccessAndLeavesNoTemporaryFile) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(image_test::temp_path("replace_dir"));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string target = (dir / "picture.jpg").string();
  const std::uint8_t old_bytes[] = {'o', 'l', 'd'};
  ASSERT_TRUE(sd::png::write_file_replacing(target.c_str(), old_bytes, sizeof old_bytes));
  EXPECT_EQ(image_test::file_bytes(target), Bytes(old_bytes, old_bytes + 3));

  // A directory in the target's place cannot be renamed over: the save fails and nothing is left.
  const std::string blocked = (dir / "blocked").string();
  fs::create_directories(fs::path(blocked) / "inside");
  EXPECT_FALSE(sd::png::write_file_replacing(blocked.c_str(), old_bytes, sizeof old_bytes));
  EXPECT_TRUE(fs::is_directory(fs::path(blocked) / "inside"));

  const std::uint8_t pixel[4] = {128, 128, 128, 255};
  ASSERT_TRUE(sd::png::save_jpeg_rgba8_file(target.c_str(), pixel, 1, 1));
  EXPECT_EQ(fs::file_size(target), 504u);
  EXPECT_FALSE(sd::png::save_jpeg_rgba8_file((dir / "missing" / "x.jpg").string().c_str(), pixel, 1, 1));

  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    ++entries;
    EXPECT_TRUE(entry.path().filename() == "picture.jpg" || entry.path().filename() == "blocked") << entry.path();
  }
  EXPECT_EQ(entries, 2u);
}

}  // namespace
