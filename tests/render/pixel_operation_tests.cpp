// Image operations against the independent reference of pixel_reference.py (one line per case),
// on one thread and on six, plus the cases the reference cannot express.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "render/pixel_operations.h"
#include "test_images.h"

namespace sorrel {
namespace {

using render_test::OwnedImage;
using render_test::patternImage;

// One line of the reference file: the case name and operation, the size and seed of the pattern
// image it starts from, the arguments as text, and the expected size and bytes.
struct ReferenceCase {
  std::string name;
  std::string op;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t seed = 0;
  std::vector<std::string> args;
  std::int32_t expectedWidth = 0;
  std::int32_t expectedHeight = 0;
  std::vector<std::uint8_t> expected;
};

// Each line is read as words: name, op, width, height and seed, then the arguments up to a lone
// "|", then the expected width, height and a hex string. A missing file yields no cases, and the
// test's count check then fails.
std::vector<ReferenceCase> readCases() {
  std::ifstream in(SORREL_PIXEL_REFERENCE);
  std::vector<ReferenceCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    ReferenceCase c;
    words >> c.name >> c.op >> c.width >> c.height >> c.seed;
    // The "|" separator is consumed and not kept as an argument.
    for (std::string word; words >> word && word != "|";) c.args.push_back(word);
    std::string hex;
    words >> c.expectedWidth >> c.expectedHeight >> hex;
    // Decodes the hex two characters at a time, so "ff00" gives {255, 0}; a trailing odd character
    // is dropped because of i + 1 < size.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      c.expected.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

// at() throws if the case has too few arguments, and stoi throws on text that is not a number.
std::int32_t intArg(const ReferenceCase& c, std::size_t i) { return std::stoi(c.args.at(i)); }

// from_chars ignores the locale and leaves value at 0 when the text does not parse.
float floatArg(const ReferenceCase& c, std::size_t i) {
  float value = 0;
  const std::string& text = c.args.at(i);
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Runs one case; the result lands in `image` (or its text in `text` for the ASCII printer).
void runCase(const ReferenceCase& c, OwnedImage& image, std::string& text, std::int32_t threads) {
  if (c.op == "ascii") {
    ASSERT_TRUE(asciiArtText(image.get(), intArg(c, 0), intArg(c, 1), text));
  } else if (c.op == "dither") {
    ditherImage(image.get(), intArg(c, 0), intArg(c, 1) != 0, threads);
  } else if (c.op == "mirror") {
    mirrorVelvoImage(image.get(), intArg(c, 0) != 0);
  } else if (c.op == "process") {
    // Channel arguments on the 0 to 255 scale become fractions, so 51 gives 0.2. The last
    // parameter is fixed at 1.
    processVelvoImagePixels(image.get(), intArg(c, 0), intArg(c, 1) / 255.0f, intArg(c, 2) / 255.0f,
                            intArg(c, 3) / 255.0f, 1.0f);
  } else if (c.op == "skew") {
    // A negative first argument means the skew writes into the input image itself. Otherwise
    // arguments 0 to 2 give the width, height and seed of a separate pattern image to write into,
    // which then replaces `image` so the caller compares it.
    const bool same = intArg(c, 0) < 0;
    OwnedImage output =
        same ? OwnedImage() : patternImage(intArg(c, 0), intArg(c, 1), intArg(c, 2));
    VelvoImage* out = same ? image.get() : output.get();
    skewImage(intArg(c, 3), intArg(c, 4), intArg(c, 5), intArg(c, 6), intArg(c, 7), intArg(c, 8),
              intArg(c, 9), intArg(c, 10), image.get(), out, threads);
    if (!same) image = std::move(output);
  } else if (c.op == "gapfill") {
    bilinearInPlace(image.get(), intArg(c, 0), threads);
  } else if (c.op == "upscale") {
    upscaleVelvoImage(image.get(), floatArg(c, 0), threads);
  } else if (c.op == "trim") {
    trimVelvoImage(image.get(), intArg(c, 0), intArg(c, 1), threads);
  } else if (c.op == "blit") {
    const bool same = intArg(c, 0) < 0;
    OwnedImage target =
        same ? OwnedImage() : patternImage(intArg(c, 0), intArg(c, 1), intArg(c, 2));
    VelvoImage* into = same ? image.get() : target.get();
    blitVelvoImage(into, image.get(), intArg(c, 3), intArg(c, 4), intArg(c, 5) != 0, floatArg(c, 6),
                   floatArg(c, 7), threads);
    if (!same) image = std::move(target);
  } else {
    // FAIL returns from runCase only, so the caller still goes on to compare whatever it has.
    FAIL() << "unknown operation " << c.op;
  }
}

// Every case runs from a fresh pattern image on 1 and on 6 threads, and both must match the
// reference byte for byte. Requiring more than 30 cases catches a missing or truncated file.
TEST(PixelOperations, MatchTheReferenceOnOneAndSixThreads) {
  const std::vector<ReferenceCase> cases = readCases();
  ASSERT_GT(cases.size(), 30u);
  for (const ReferenceCase& c : cases) {
    for (std::int32_t threads : {1, 6}) {
      SCOPED_TRACE(c.name + " on " + std::to_string(threads) + " threads");
      OwnedImage image = patternImage(c.width, c.height, c.seed);
      std::string text;
      runCase(c, image, text, threads);
      std::vector<std::uint8_t> got;
      if (c.op == "ascii") {
        // The text is packed as one four-byte pixel per character, the character followed by three
        // zeros, and expectedWidth carries the text length.
        for (char ch : text) got.insert(got.end(), {static_cast<std::uint8_t>(ch), 0, 0, 0});
        EXPECT_EQ(static_cast<std::int32_t>(text.size()), c.expectedWidth);
      } else {
        EXPECT_EQ(image->width, c.expectedWidth);
        EXPECT_EQ(image->height, c.expectedHeight);
        got.assign(image->pixels,
                   image->pixels + std::size_t(image->width) * std::size_t(image->height) * 4);
      }
      ASSERT_EQ(got.size(), c.expected.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        // The message turns a byte index into pixel, channel and x, y: with an expected width of
        // 4, byte 45 is pixel 11, channel 1, at (3, 2). max(1, ...) keeps a zero width from
        // dividing by zero.
        ASSERT_EQ(int(got[i]), int(c.expected[i]))
            << "pixel " << i / 4 << " channel " << i % 4
            << " (x, y of the result: " << (i / 4) % std::max(1, c.expectedWidth) << ", "
            << (i / 4) / std::max(1, c.expectedWidth) << ")";
      }
    }
  }
}

TEST(PixelOperations, AsciiArtOfATwoByTwoImage) {
  // Black, white / mid grey, red: greys 0, 208, 97.9 and 46.75 (ramp levels 0, 32, 15, 7).
  OwnedImage image = render_test::imageOf(2, 2,
                                          {0, 0, 0, 255, 255, 255, 255, 255,  //
                                           120, 120, 120, 255, 255, 0, 0, 255});
  std::string text;
  ASSERT_TRUE(asciiArtText(image.get(), 2, 2, text));
  // 2 x 3 units drawn 2 x 2, half a unit down. Both columns sample x = 0.5 and 1.5, which round
  // (half away from zero) and clamp to column 1.
  EXPECT_EQ(text, "kk\nii\n");
  // Asking for 4 columns and 3 rows gives three lines of four characters, each ending in a
  // newline.
  ASSERT_TRUE(asciiArtText(image.get(), 4, 3, text));
  EXPECT_EQ(text, " kkk\n|iii\n|iii\n");
  // A zero width and a null image are both refused with false.
  EXPECT_FALSE(asciiArtText(image.get(), 0, 2, text));
  EXPECT_FALSE(asciiArtText(nullptr, 2, 2, text));
}

TEST(PixelOperations, DitherOfAmountOneStaysWithinOneAndInRange) {
  OwnedImage image = render_test::imageOf(3, 1, {0, 0, 0, 0, 255, 255, 255, 255, 7, 8, 9, 10});
  const std::vector<std::uint8_t> before(image->pixels, image->pixels + 12);
  ditherImage(image.get(), 1, false, 6);
  // Each channel moves by at most one, including those already at 0 and 255, so the result stays
  // in range.
  for (std::size_t i = 0; i < 12; ++i) EXPECT_LE(std::abs(int(image->pixels[i]) - before[i]), 1);
  // One noise value per pixel goes to all four channels, alpha included.
  EXPECT_EQ(image->pixels[8 + 3] - image->pixels[8], 10 - 7);
}

TEST(PixelOperations, RefusesEnlargementsPastTheRecordsRange) {
  OwnedImage image = render_test::imageOf(1, 1, {1, 2, 3, 4});
  image->width = 1 << 30;  // lies about its size: nothing may be read before the refusal
  EXPECT_FALSE(ditherImage(image.get(), 0, true, 1));
  image->width = 1;
  // A factor of 3e9 would push the width past the record's range, so the image keeps width 1; a
  // NaN factor is refused the same way.
  upscaleVelvoImage(image.get(), 3e9f, 1);
  EXPECT_EQ(image->width, 1);
  upscaleVelvoImage(image.get(), std::numeric_limits<float>::quiet_NaN(), 1);
  EXPECT_EQ(image->width, 1);
}

TEST(PixelOperations, NonFiniteBlitDrawsNothing) {
  OwnedImage target = patternImage(6, 6, 1);
  OwnedImage source = patternImage(2, 2, 2);
  const std::vector<std::uint8_t> before(target->pixels, target->pixels + 6 * 6 * 4);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (auto [scale, rotation] : std::vector<std::pair<float, float>>{
           {inf, 0}, {nan, 0}, {1, inf}, {1, nan}, {2, -inf}, {0, 0}}) {
    // Every pair is either non-finite or has scale 0, and none of them may change a single target
    // byte.
    blitVelvoImage(target.get(), source.get(), 1, 1, false, scale, rotation, 6);
  }
  EXPECT_EQ(std::vector<std::uint8_t>(target->pixels, target->pixels + 6 * 6 * 4), before);
}

TEST(PixelOperations, ColourProcessorsComplainAboutImagesWithoutPixels) {
  VelvoImage empty;
  testing::internal::CaptureStderr();
  // A default record has no pixels, so each of these two calls prints one "Invalid image" line.
  processVelvoImagePixels(&empty, 1, 0, 0, 0, 0);
  processVelvoImagePixels(nullptr, 1, 0, 0, 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid image\nInvalid image\n");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // printAsciiArt writes nothing to stdout and reports the bad input once on stderr.
  printAsciiArt(&empty, 2, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid input parameters.\n");
}

TEST(PixelOperations, GapFillIgnoresBadSettings) {
  OwnedImage image = patternImage(5, 5, 3);
  const std::vector<std::uint8_t> before(image->pixels, image->pixels + 100);
  // A setting of 0 and a thread count of 0 each leave all 100 bytes (5 x 5 x 4) unchanged.
  bilinearInPlace(image.get(), 0, 6);
  bilinearInPlace(image.get(), 2, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(image->pixels, image->pixels + 100), before);
}

}  // namespace
}  // namespace sorrel
