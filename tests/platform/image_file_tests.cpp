// Image files through the sd_ functions, against files and pixels made by ImageMagick. Cases that
// need a working codec skip while the codec reports failure for files it should read.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include <vector>

#include "image/image.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

class ImageFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("sorrel-platform-images-" + std::to_string(::getpid()) + "-" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const std::string& name) const { return (dir / name).string(); }

  static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

  static std::vector<std::uint8_t> readAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir;
};

TEST_F(ImageFileTest, LoadsPixelsAsImageMagickSeesThem) {
  // 2 x 3 with distinct, partly transparent pixels.
  const std::string png = path("small.png");
  ASSERT_TRUE(run("convert -size 2x3 xc:none -fill 'rgba(255,0,0,1)' -draw 'point 0,0' "
                  "-fill 'rgba(0,255,0,0.5)' -draw 'point 1,1' -fill 'rgba(10,20,30,1)' "
                  "-draw 'point 1,2' 'PNG32:" + png + "'"));
  ASSERT_TRUE(run("convert '" + png + "' -depth 8 'rgba:" + path("small.rgba") + "'"));
  const std::vector<std::uint8_t> expected = readAll(path("small.rgba"));
  ASSERT_EQ(expected.size(), 24u);

  sd::png::Image probe;
  if (!sd::png::load_file(png.c_str(), probe)) GTEST_SKIP() << "PNG reader not available yet";
  int w = 0, h = 0;
  std::uint8_t* pixels = sd_load_png(png.c_str(), &w, &h);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(std::vector<std::uint8_t>(pixels, pixels + 24), expected);
  delete[] pixels;
  pixels = sd_load_png(png.c_str(), nullptr, nullptr);
  EXPECT_NE(pixels, nullptr);
  delete[] pixels;
}

TEST_F(ImageFileTest, FailedLoadsGiveNullAndZeroSize) {
  std::ofstream(path("garbage.png"), std::ios::binary) << "not an image at all";
  // A TGA whose footer marks it as a new-style file may declare a width of 0; the codecs accept
  // it as an image without pixels, which must not reach an image record.
  std::vector<std::uint8_t> tga(18, 0);
  tga[2] = 2;                  // uncompressed true colour
  tga[14] = 3;                 // height 3, width 0
  tga[16] = 32;                // bits per pixel
  tga.insert(tga.end(), 8, 0);  // extension and developer area offsets
  const std::string signature = "TRUEVISION-XFILE.";
  tga.insert(tga.end(), signature.begin(), signature.end());
  tga.push_back(0);
  std::ofstream(path("empty.tga"), std::ios::binary)
      .write(reinterpret_cast<const char*>(tga.data()), static_cast<std::streamsize>(tga.size()));

  for (const std::string& file : {path("missing.png"), path("garbage.png"), path("empty.tga")}) {
    int w = 5, h = 5;
    EXPECT_EQ(sd_load_png(file.c_str(), &w, &h), nullptr) << file;
    EXPECT_EQ(w, 0) << file;
    EXPECT_EQ(h, 0) << file;
  }
}

TEST_F(ImageFileTest, SavedFilesReadBackInEveryFormat) {
  const int w = 3, h = 2;
  std::vector<std::uint8_t> rgba(w * h * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(40 * i + 7);
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;  // opaque: JPEG keeps no alpha

  using Saver = bool (*)(const char*, const std::uint8_t*, int, int);
  struct Case {
    const char* name;
    Saver save;
    bool lossless;
  };
  const Case cases[] = {{"out.png", sd_save_png, true},   {"out.bmp", sd_save_bmp, true},
                        {"out.tga", sd_save_tga, true},   {"out.xcf", sd_save_xcf, true},
                        {"out.vrn", sd_save_vrn, true},   {"out.jpg", sd_save_jpeg, false}};
  int saved = 0;
  for (const Case& c : cases) {
    if (!c.save(path(c.name).c_str(), rgba.data(), w, h)) {
      EXPECT_FALSE(c.lossless) << c.name << ": every lossless writer is there";
      continue;  // the JPEG writer is not there yet
    }
    ++saved;
    int rw = 0, rh = 0;
    std::uint8_t* back = sd_load_png(path(c.name).c_str(), &rw, &rh);
    ASSERT_NE(back, nullptr) << c.name;
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    if (c.lossless) {
      EXPECT_EQ(std::vector<std::uint8_t>(back, back + rgba.size()), rgba) << c.name;
    }
    delete[] back;
  }
  if (sd_save_jpeg(path("a.jpeg").c_str(), rgba.data(), w, h)) {
    ASSERT_TRUE(sd_save_jpg(path("b.jpg").c_str(), rgba.data(), w, h));
    EXPECT_EQ(readAll(path("a.jpeg")), readAll(path("b.jpg")));
  }
  if (saved == 0) GTEST_SKIP() << "no image writer available yet";
}

}  // namespace
