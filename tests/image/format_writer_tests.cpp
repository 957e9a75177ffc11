// The image writers: round trips, layouts checked by standard tools, refusals and replacing saves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "fixture_manifest.h"
#include "image/image.h"
#include "image/internal/byte_io.h"
#include "tests/common/file_size_limit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Save = bool (*)(const char*, const std::uint8_t*, int, int);

struct Writer {
  const char* extension;
  Save save;
  // ImageMagick reads an uncompressed last XCF tile only when 24 KiB of file follow it, which our
  // tile-ending layout does not give; VRN is the engine's own.
  bool standard_tools_read;
};

const Writer kWriters[] = {{"png", sd::png::save_png_rgba8_file, true},
                           {"bmp", sd::png::save_bmp_rgba8_file, true},
                           {"tga", sd::png::save_tga_rgba8_file, true},
                           {"xcf", sd::png::save_xcf_rgba8_file, false},
                           {"vrn", sd::png::save_vrn_rgba8_file, false}};

Bytes random_pixels(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes p(static_cast<std::size_t>(width) * height * 4);
  for (auto& byte : p) byte = static_cast<std::uint8_t>(rng());
  return p;
}

std::string run_output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    if (pclose(pipe) != 0) text = "FAILED: " + text;
  }
  return text;
}

// Every entry of the folder; a failed save must leave no temporary file behind.
std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string fresh_folder(const std::string& name) {
  const std::string folder = image_test::temp_path(name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

TEST(FormatWriters, FilesReadBackIdenticallyAndToolsAgree) {
  const std::string convert = SORREL_CONVERT;
  const std::string identify = SORREL_IDENTIFY;
  struct Size {
    int width, height;
  };
  // 65 x 65 cuts XCF tiles of 64, 1 x 64, 64 x 1 and 1 x 1.
  for (const Size s : {Size{1, 1}, Size{3, 2}, Size{65, 65}, Size{130, 67}}) {
    const Bytes pixels = random_pixels(s.width, s.height, static_cast<unsigned>(s.width * 7 + s.height));
    for (const Writer& w : kWriters) {
      const std::string path =
          image_test::temp_path("rt_" + std::to_string(s.width) + "x" + std::to_string(s.height) + "." + w.extension);
      ASSERT_TRUE(w.save(path.c_str(), pixels.data(), s.width, s.height)) << path;
      sd::png::Image image;
      ASSERT_TRUE(sd::png::load_file(path.c_str(), image)) << path;
      EXPECT_EQ(image.width, static_cast<std::uint32_t>(s.width)) << path;
      EXPECT_EQ(image.height, static_cast<std::uint32_t>(s.height)) << path;
      EXPECT_TRUE(image.rgba == pixels) << path;
      if (!w.standard_tools_read) continue;
      if (!identify.empty()) {
        const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
        EXPECT_EQ(run_output(identify + " -format '%wx%h' '" + path + "' 2>&1"), size) << path;
      }
      if (!convert.empty()) {
        const std::string raw = path + ".rgba";
        ASSERT_EQ(std::system((convert + " '" + path + "' -depth 8 'rgba:" + raw + "'").c_str()), 0) << path;
        EXPECT_TRUE(image_test::file_bytes(raw) == pixels) << path;
      }
    }
  }
}

TEST(FormatWriters, FixedLayouts) {
  const std::uint8_t pixel[4] = {10, 20, 30, 40};
  const std::string bmp = image_test::temp_path("one.bmp");
  const std::string tga = image_test::temp_path("one.tga");
  const std::string vrn = image_test::temp_path("seven_by_three.vrn");
  ASSERT_TRUE(sd::png::save_bmp_rgba8_file(bmp.c_str(), pixel, 1, 1));
  ASSERT_TRUE(sd::png::save_tga_rgba8_file(tga.c_str(), pixel, 1, 1));
  const Bytes b = image_test::file_bytes(bmp);
  ASSERT_EQ(b.size(), 126u);
  EXPECT_EQ(Bytes(b.begin() + 122, b.end()), (Bytes{30, 20, 10, 40}));
  const Bytes t = image_test::file_bytes(tga);
  ASSERT_EQ(t.size(), 48u);
  EXPECT_EQ(Bytes(t.begin() + 18, t.begin() + 22), (Bytes{30, 20, 10, 40}));
  EXPECT_EQ(std::string(t.end() - 18, t.end() - 1), "TRUEVISION-XFILE.");
  const Bytes pixels = random_pixels(7, 3, 5);
  ASSERT_TRUE(sd::png::save_vrn_rgba8_file(vrn.c_str(), pixels.data(), 7, 3));
  EXPECT_EQ(image_test::file_bytes(vrn).size(), 48u + 7 * 3 * 4);
}

TEST(FormatWriters, SizesBeyondTheFormatFailBeforeAnyFile) {
  const std::string folder = fresh_folder("too_large");
  // Only the first row is ever there: a writer that looked further before refusing would be caught
  // by the address sanitizer.
  const Bytes row(65536 * 4, 1);
  struct Case {
    const char* name;
    Save save;
    int width, height;
  };
  const Case cases[] = {
      {"tga width 65536", sd::png::save_tga_rgba8_file, 65536, 1},
      {"tga height 65536", sd::png::save_tga_rgba8_file, 1, 65536},
      // 4 GiB of tiles: the last tile's offset no longer fits the 32-bit field.
      {"xcf past 32-bit offsets", sd::png::save_xcf_rgba8_file, 32768, 32768},
      {"bmp past the 32-bit file size", sd::png::save_bmp_rgba8_file, 32768, 32768},
  };
  for (const Case& c : cases) {
    const std::string path = folder + "/out";
    EXPECT_FALSE(c.save(path.c_str(), row.data(), c.width, c.height)) << c.name;
    EXPECT_TRUE(folder_entries(folder).empty()) << c.name;
  }
  // The largest side the 16-bit fields hold is still written.
  const Bytes tall(65535 * 4, 9);
  const std::string path = folder + "/tall.tga";
  ASSERT_TRUE(sd::png::save_tga_rgba8_file(path.c_str(), tall.data(), 1, 65535));
  sd::png::Image image;
  ASSERT_TRUE(sd::png::load_file(path.c_str(), image));
  EXPECT_EQ(image.height, 65535u);
}

TEST(FormatWriters, FailedSaveKeepsThePreviousFile) {
  const std::string folder = fresh_folder("replacing");
  const Bytes small = random_pixels(2, 2, 1);
  const Bytes large = random_pixels(200, 200, 2);
  for (const Writer& w : kWriters) {
    const std::string path = folder + "/picture." + w.extension;
    ASSERT_TRUE(w.save(path.c_str(), small.data(), 2, 2)) << path;
    const Bytes before = image_test::file_bytes(path);
    const auto entries = folder_entries(folder);

    // Writes beyond a few kilobytes now fail with EFBIG instead of raising SIGXFSZ.
    bool saved_large = true;
    {
      const sorrel_test::FileSizeLimit limit(4096);
      ASSERT_TRUE(limit.ok());
      saved_large = w.save(path.c_str(), large.data(), 200, 200);
    }

    EXPECT_FALSE(saved_large) << path;
    EXPECT_TRUE(image_test::file_bytes(path) == before) << path;
    EXPECT_EQ(folder_entries(folder), entries) << path;

    // A successful save replaces the file whole.
    ASSERT_TRUE(w.save(path.c_str(), large.data(), 200, 200)) << path;
    sd::png::Image image;
    ASSERT_TRUE(sd::png::load_file(path.c_str(), image)) << path;
    EXPECT_TRUE(image.rgba == large) << path;

    // A folder in the way cannot be replaced; nothing is left beside it.
    const std::string blocked = folder + "/blocked." + w.extension;
    std::filesystem::create_directory(blocked);
    const auto with_blocked = folder_entries(folder);
    EXPECT_FALSE(w.save(blocked.c_str(), small.data(), 2, 2)) << blocked;
    EXPECT_EQ(folder_entries(folder), with_blocked) << blocked;
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
  }
}

TEST(FormatWriters, ReplacingWriteRefusesWhatItCannotDo) {
  const std::uint8_t byte = 7;
  EXPECT_FALSE(sd::png::write_file_replacing(nullptr, &byte, 1));
  EXPECT_FALSE(sd::png::write_file_replacing(image_test::temp_path("null.bin").c_str(), nullptr, 1));
  EXPECT_FALSE(sd::png::write_file_replacing("/nonexistent/folder/file.bin", &byte, 1));
  // A node that is not a regular file (a device such as /dev/full, here a harmless pipe) is never
  // replaced by the rename.
  const std::string pipe = image_test::temp_path("pipe.bin");
  std::filesystem::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(sd::png::write_file_replacing(pipe.c_str(), &byte, 1));
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  std::filesystem::remove(pipe);
  const std::string empty = image_test::temp_path("empty.bin");
  ASSERT_TRUE(sd::png::write_file_replacing(empty.c_str(), nullptr, 0));
  EXPECT_TRUE(image_test::file_bytes(empty).empty());
}

}  // namespace
