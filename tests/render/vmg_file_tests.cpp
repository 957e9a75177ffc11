// The VMG file: names, the exact bytes of a small file, round trips, crafted files that must be
// refused before anything is allocated, and saves that must not destroy the previous file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render/live_images.h"
#include "render/vmg_file.h"
#include "test_images.h"
#include "tests/common/bad_paths_named.h"

namespace sorrel {
namespace {

namespace fs = std::filesystem;

// Each test works in its own directory, named after the process id and the test's name, so test
// cases and concurrent runs never share files.
class VmgFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("vmg_tests_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clearing first means files left by an earlier run with the same id and name cannot reach
    // this test, such as the exact file count checked at the end of
    // RefusedOrFailedSavesKeepThePreviousFile.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // A path that cannot be opened reads as an empty vector, because the stream's buffer reports end
  // of input at once.
  static std::vector<std::uint8_t> readAll(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The default output mode truncates, so each call replaces the whole file with exactly these
  // bytes.
  static void writeAll(const std::string& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  fs::path dir_;
};

// Writes the side as 8 little-endian bytes of its 64-bit two's-complement form, so 2 gives 02
// followed by seven zeros and -1 gives eight 0xff bytes.
void appendSide(std::vector<std::uint8_t>& bytes, std::int64_t side) {
  for (int i = 0; i < 8; ++i)
    bytes.push_back(static_cast<std::uint8_t>(std::uint64_t(side) >> (8 * i)));
}

// Builds a file as width, height, pixel payload, reflection width, reflection height, reflection
// payload. Payload lengths are given separately from the sides, so files that are cut short or too
// long can be made; fileOf(1, 1, 4, 0, 0, 0) is 8 + 8 + 4 + 8 + 8 = 36 bytes.
std::vector<std::uint8_t> fileOf(std::int64_t w, std::int64_t h, std::size_t pixelBytes,
                                 std::int64_t rw, std::int64_t rh, std::size_t reflectionBytes) {
  std::vector<std::uint8_t> bytes;
  appendSide(bytes, w);
  appendSide(bytes, h);
  for (std::size_t i = 0; i < pixelBytes; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  appendSide(bytes, rw);
  appendSide(bytes, rh);
  // Counting down from 200 keeps reflection bytes distinct from the pixel bytes, which count up
  // from 0.
  for (std::size_t i = 0; i < reflectionBytes; ++i)
    bytes.push_back(static_cast<std::uint8_t>(200 - i));
  return bytes;
}

// The ending must be exactly lower-case ".vmg" at the very end, with nothing after it; a bare
// ".vmg" with no stem still counts.
TEST_F(VmgFile, NamesEndInLowerCaseVmg) {
  struct Case {
    const char* path;
    bool accepted;
  };
  for (const Case& c : std::vector<Case>{{"a.vmg", true},
                                         {".vmg", true},
                                         {"a.VMG", false},
                                         {"a.vmg.bak", false},
                                         {"vmg", false},
                                         {"", false},
                                         {"a.vmg ", false}}) {
    EXPECT_EQ(hasVMGExtension(c.path), c.accepted) << c.path;
  }
  EXPECT_FALSE(hasVMGExtension(nullptr));
  render_test::OwnedImage image = render_test::patternImage(2, 1, 1);
  // A name the check rejects makes the save fail before any file is created.
  EXPECT_FALSE(saveVelvoImage(image.get(), path("a.VMG").c_str()));
  EXPECT_FALSE(fs::exists(path("a.VMG")));
  EXPECT_TRUE(saveVelvoImage(image.get(), path(".vmg").c_str()));
  VelvoImage* loaded = loadVelvoImage(path(".vmg").c_str());
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(freeVelvoImage(loaded));
}

// Expected bytes: width 2 and height 1 as 8 bytes each, then 2 * 1 * 4 = 8 pixel bytes, then 16
// zero bytes for a 0 by 0 reflection with no payload, 16 + 8 + 16 = 40.
TEST_F(VmgFile, TwoByOneImageIsFortyBytesAndReadsBack) {
  render_test::OwnedImage image = render_test::imageOf(2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_TRUE(saveVelvoImage(image.get(), path("small.vmg").c_str()));
  const std::vector<std::uint8_t> expected = {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                              1, 2, 3, 4, 5, 6, 7, 8,  //
                                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(readAll(path("small.vmg")), expected);
  VelvoImage* loaded = loadVelvoImage(path("small.vmg").c_str());
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(isLiveVelvoImage(loaded));
  EXPECT_EQ(loaded->width, 2);
  EXPECT_EQ(loaded->height, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(loaded->pixels, loaded->pixels + 8),
            std::vector<std::uint8_t>({1, 2, 3, 4, 5, 6, 7, 8}));
  // A 0 by 0 reflection reads back as no reflection array at all.
  EXPECT_EQ(loaded->reflectionPixels, nullptr);
  EXPECT_EQ(loaded->reflectionWidth, 0);
  freeVelvoImage(loaded);
}

TEST_F(VmgFile, ReflectionMapTravelsWithTheImage) {
  render_test::OwnedImage image = render_test::patternImage(3, 2, 4);
  render_test::OwnedImage map = render_test::patternImage(2, 5, 7);
  image->reflectionWidth = 2;
  image->reflectionHeight = 5;
  // The map's pixel array moves into image, and map's pointer is cleared so the deleters free that
  // array once, through image.
  image->reflectionPixels = map->pixels;
  map->pixels = nullptr;
  ASSERT_TRUE(saveVelvoImage(image.get(), path("r.vmg").c_str()));
  // 16 bytes of sides, 3 * 2 * 4 = 24 pixel bytes, 16 bytes of reflection sides and 2 * 5 * 4 = 40
  // reflection bytes make 96.
  EXPECT_EQ(readAll(path("r.vmg")).size(), 16u + 24 + 16 + 40);
  VelvoImage* loaded = loadVelvoImage(path("r.vmg").c_str());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->reflectionWidth, 2);
  EXPECT_EQ(loaded->reflectionHeight, 5);
  EXPECT_EQ(0, std::memcmp(loaded->pixels, image->pixels, 24));
  EXPECT_EQ(0, std::memcmp(loaded->reflectionPixels, image->reflectionPixels, 40));
  freeVelvoImage(loaded);
}

TEST_F(VmgFile, CraftedFiles) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool loads;
  };
  std::vector<std::uint8_t> trailing = fileOf(1, 1, 4, 0, 0, 0);
  // The first 20 bytes hold both sides and the 4 pixel bytes, so this file ends where the
  // reflection sides should begin.
  const std::vector<std::uint8_t> noReflectionSides(trailing.begin(), trailing.begin() + 20);
  trailing.push_back(9);
  // A side whose high 32 bits are set keeps its low 32 bits, as the record does.
  std::vector<std::uint8_t> highBits = fileOf((std::int64_t{1} << 32) + 2, 1, 8, 0, 0, 0);
  // Worked sizes: 2 by 2 needs 16 pixel bytes but gets 15; -1 by -4 comes with 16 bytes, so only
  // the sign refuses it; 0 by 3 is refused while 0 by 0 loads; the high-bits file's low width 2 by
  // 1 matches its 8 bytes; a 2 by 1 reflection needs 8 bytes but gets 7.
  const std::vector<Case> cases = {
      {"cut inside the pixels", fileOf(2, 2, 15, 0, 0, 0), false},
      {"cut inside a side", std::vector<std::uint8_t>(12, 0), false},
      {"no reflection sides", noReflectionSides, false},
      {"negative width", fileOf(-1, -4, 16, 0, 0, 0), false},
      {"one side zero", fileOf(0, 3, 0, 0, 0, 0), false},
      {"sides far beyond the file", fileOf(0x7fffffff, 0x7fffffff, 8, 0, 0, 0), false},
      {"negative reflection side", fileOf(1, 1, 4, -2, 1, 8), false},
      {"reflection with one side zero", fileOf(1, 1, 4, 3, 0, 0), false},
      {"reflection beyond the file", fileOf(1, 1, 4, 100000, 100000, 4), false},
      {"reflection cut short", fileOf(1, 1, 4, 2, 1, 7), false},
      {"empty image", fileOf(0, 0, 0, 0, 0, 0), true},
      {"trailing bytes ignored", trailing, true},
      {"high bits of a side", highBits, true},
      {"image with reflection", fileOf(1, 2, 8, 1, 1, 4), true},
  };
  // Every case overwrites the same file, and each image that does load is freed before the next
  // case.
  for (const Case& c : cases) {
    writeAll(path("c.vmg"), c.bytes);
    VelvoImage* loaded = loadVelvoImage(path("c.vmg").c_str());
    EXPECT_EQ(loaded != nullptr, c.loads) << c.what;
    if (loaded != nullptr) freeVelvoImage(loaded);
  }
  EXPECT_EQ(loadVelvoImage(path("missing.vmg").c_str()), nullptr);
}

TEST_F(VmgFile, RefusedOrFailedSavesKeepThePreviousFile) {
  render_test::OwnedImage good = render_test::patternImage(2, 2, 1);
  ASSERT_TRUE(saveVelvoImage(good.get(), path("keep.vmg").c_str()));
  // Snapshot that every refused or failed save below is compared against, byte for byte.
  const std::vector<std::uint8_t> before = readAll(path("keep.vmg"));

  struct Case {
    const char* what;
    std::int32_t w, h;
    bool pixels;
    std::int32_t rw, rh;
  };
  for (const Case& c : std::vector<Case>{{"one side zero", 2, 0, true, 0, 0},
                                         {"negative side", -2, -2, true, 0, 0},
                                         {"no pixels", 2, 2, false, 0, 0},
                                         {"reflection sides without pixels", 2, 2, true, 2, 2},
                                         {"negative reflection", 2, 2, true, -1, -1}}) {
    VelvoImage image;
    image.width = c.w;
    image.height = c.h;
    // The case image borrows good's pixels and has no deleter, so the array is still freed only
    // once, by good.
    image.pixels = c.pixels ? good->pixels : nullptr;
    image.reflectionWidth = c.rw;
    image.reflectionHeight = c.rh;
    EXPECT_FALSE(saveVelvoImage(&image, path("keep.vmg").c_str())) << c.what;
    EXPECT_EQ(readAll(path("keep.vmg")), before) << c.what;
  }
  EXPECT_FALSE(saveVelvoImage(nullptr, path("keep.vmg").c_str()));

  // A target that cannot be replaced (a non-empty directory) fails and leaves no temporary file.
  fs::create_directories(path("dir.vmg/inside"));
  // The existing directory must survive the failed save.
  EXPECT_FALSE(saveVelvoImage(good.get(), path("dir.vmg").c_str()));
  EXPECT_TRUE(fs::is_directory(path("dir.vmg/inside")));
  EXPECT_FALSE(saveVelvoImage(good.get(), path("no/such/dir.vmg").c_str()));
  std::size_t files = 0;
  // Only keep.vmg may remain as a regular file; dir.vmg is a directory, so a temporary file left
  // behind by either failed save would push the count above 1.
  for (const auto& entry : fs::directory_iterator(dir_)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
}

}  // namespace
// Each path from badPathsNamed ends in ".vmg" and is made inside the scratch directory; every one
// must load as null, and bad.what labels the case that fails.
TEST(VmgFileReading, PathsThatAreNoReadableFileLoadNothing) {
  sorrel_test::ScratchDir scratch;
  for (const sorrel_test::BadPath& bad : sorrel_test::badPathsNamed(scratch, ".vmg"))
    EXPECT_EQ(loadVelvoImage(bad.path.c_str()), nullptr) << bad.what;
}

}  // namespace sorrel
