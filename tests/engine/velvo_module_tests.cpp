// Velvo's image, file and projection natives called with argument vectors: messages, the live-set
// check before any image is read, PNG written by saveImage checked by pngcheck and read back, PNGs
// made by ImageMagick, VMG files through the natives, and the vertex sort.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/platform.h"
#include "render/live_images.h"
#include "render/renderer_settings.h"
#include "test_support.h"

namespace {

using namespace engine_test;
namespace fs = std::filesystem;

// Looks the key up in the image list and then the projection list, and calls the first match; an
// unknown key fails the test and returns nil.
Variable call(const std::string& key, const Args& args) {
  for (const auto& list : {sorrel::velvoImageEntries(), sorrel::velvoProjectionEntries()}) {
    for (const auto& [name, function] : list) {
      if (name == key) return function(args);
    }
  }
  ADD_FAILURE() << "no Velvo entry " << key;
  return Variable();
}

// Natives with several results return a Multi; this unwraps its values and flags a result of any
// other type.
std::vector<Variable> values(const Variable& multi) {
  EXPECT_EQ(multi.type, VarType::Multi);
  return multi.multi()->values;
}

// Casts the pointer payload without any check, so it is only meaningful for pointers the natives
// returned.
VelvoImage* image(const Variable& v) { return static_cast<VelvoImage*>(v.pointerValue()); }

// Copies width × height × 4 bytes, the whole RGBA buffer; the size_t products avoid int overflow
// on large sides.
std::vector<std::uint8_t> bytesOf(const VelvoImage* img) {
  return {img->pixels, img->pixels + std::size_t(img->width) * std::size_t(img->height) * 4};
}

// Images and files made by one test, released at its end.
class VelvoNatives : public testing::Test {
 protected:
  // Each test gets its own directory, named after the pid and the test name, removed first in case
  // an earlier run left it behind.
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("velvo_natives_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Frees every image the test made or kept through freeVelvoImage, then deletes the test's files.
  void TearDown() override {
    for (void* p : made_) sorrel::freeVelvoImage(p);
    fs::remove_all(dir_);
  }
  // Records the pointer, so TearDown frees the image even when an assertion ends the test early.
  Variable create(int w, int h, int r, int g, int b, int a) {
    Variable v = call("createImage", {Variable(w), Variable(h), Variable(r), Variable(g),
                                      Variable(b), Variable(a)});
    made_.push_back(v.pointerValue());
    return v;
  }
  // Records only Pointer results; a nil from a native that made nothing is left out.
  Variable keep(const Variable& v) {
    if (v.type == VarType::Pointer) made_.push_back(v.pointerValue());
    return v;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  std::vector<void*> made_;
};

TEST_F(VelvoNatives, CreateCheckKillAndSize) {
  // Sides of 0 become 1, and channels wrap modulo 256: 300 becomes 44 (300 − 256), and -1 becomes
  // 255.
  const Variable img = create(0, 0, 300, -1, 0, 255);
  EXPECT_EQ(image(img)->width, 1);
  EXPECT_EQ(bytesOf(image(img)), std::vector<std::uint8_t>({44, 255, 0, 255}));
  const Variable three = create(3, 2, 1, 2, 3, 4);
  const std::vector<Variable> size = values(call("imageSize", {three}));
  EXPECT_EQ(size[0].intValue(), 3);
  EXPECT_EQ(size[1].intValue(), 2);
  EXPECT_TRUE(call("checkImage", {three}).boolValue());

  // doomed is not recorded because killImage frees it here; killing it a second time, or killing
  // nil, does nothing and returns nil.
  Variable doomed = call("createImage", {Variable(2), Variable(2), Variable(0), Variable(0),
                                         Variable(0), Variable(0)});
  EXPECT_TRUE(call("killImage", {doomed}).isNil());
  EXPECT_FALSE(call("checkImage", {doomed}).boolValue());
  EXPECT_TRUE(call("killImage", {doomed}).isNil());
  EXPECT_TRUE(call("killImage", {Variable()}).isNil());
  EXPECT_FALSE(call("checkImage", {Variable()}).boolValue());
}

TEST_F(VelvoNatives, UnlistedImagesAreNeverRead) {
  // A record the engine never handed out, with pixels, must be refused like a freed one.
  std::uint8_t bytes[16] = {};
  // Built on the stack with the fields a real image has; its bytes must still be zero after every
  // call below.
  VelvoImage stranger;
  stranger.width = 2;
  stranger.height = 2;
  stranger.pixels = bytes;
  const Variable p(static_cast<void*>(&stranger));
  const Variable good = create(2, 2, 9, 9, 9, 255);
  struct Case {
    const char* key;
    Args args;
    const char* message;
  };
  // Natives that read pixels check the live set on entry and throw, naming the argument. A
  // non-pointer reflectmap gets a type message instead. blitImage checks its argument count first,
  // then its target before its image and before the x type, which is why the nil target is
  // reported even though x is a string.
  const std::vector<Case> cases = {
      {"imageSize", {p}, "Velvo.imageSize: image must be a valid image"},
      {"modifyImage", {p}, "Velvo.modifyImage: image must be a valid image"},
      {"mirrorImage", {p}, "Velvo.mirrorImage: image must be a valid image"},
      {"dither", {p, Variable(1), Variable(true)}, "Velvo.dither: image must be a valid image"},
      {"dither", {Variable()}, "Velvo.dither: image must be a valid image"},
      {"bilinear", {p, Variable(2.0f)}, "Velvo.bilinear: image must be a valid image"},
      {"trimImage", {p, Variable(1), Variable(1)}, "Velvo.trimImage: image must be a valid image"},
      {"insertReflection", {good, p}, "Velvo.insertReflection: reflectmap must be a valid image"},
      {"insertReflection",
       {p, Variable(3)},
       "Velvo.insertReflection: reflectmap must be a pointer"},
      {"saveImage", {Variable(path("x.png")), p}, "Velvo.saveImage: image must be a valid image"},
      {"blitImage",
       {good, p, Variable(0), Variable(0), Variable(false), Variable(1.0f), Variable(0.0f)},
       "Velvo.blitImage: image must be a valid image"},
      {"blitImage",
       {Variable(), good, Variable("x"), Variable(0), Variable(false), Variable(1.0f),
        Variable(0.0f)},
       "Velvo.blitImage: target must be a valid image"},
      {"blitImage",
       {good, good, Variable(0), Variable(0), Variable(false), Variable(1.0f)},
       "Velvo.blitImage: expected 7 arguments (target, image, x, y, blend, scale, rotation)"},
      {"createImage",
       {Variable(1), Variable(1), Variable(1)},
       "Velvo.createImage: missing argument 4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf([&] { call(c.key, c.args); }), c.message) << c.key;
  }
  // Natives that test inside the operation treat an unlisted pointer as none.
  call("skew", {good, p, Variable(0), Variable(0), Variable(1), Variable(0), Variable(0),
                Variable(1), Variable(1), Variable(1)});
  call("skew", {p, good, Variable(0), Variable(0), Variable(1), Variable(0), Variable(0),
                Variable(1), Variable(1), Variable(1)});
  call("bilinearSolid", {p});
  call("projection", {p});
  EXPECT_FALSE(call("saveVelvoImage", {p, Variable(path("s.vmg"))}).boolValue());
  testing::internal::CaptureStderr();
  call("printImage", {p, Variable(2), Variable(2)});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid input parameters.\n");
  // Neither the stranger's bytes nor the good image were changed by any of these calls.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 16), std::vector<std::uint8_t>(16, 0));
  EXPECT_EQ(bytesOf(image(good)),
            std::vector<std::uint8_t>({9, 9, 9, 255, 9, 9, 9, 255, 9, 9, 9, 255, 9, 9, 9, 255}));
}

TEST_F(VelvoNatives, TransformsThroughTheNatives) {
  const Variable img = create(2, 1, 10, 20, 30, 255);
  // A second argument of 9 leaves the pixels unchanged, while 5 with (255, 0, 51, 0) sets the
  // colour channels and keeps alpha at 255.
  call("modifyImage", {img, Variable(9), Variable(1), Variable(1), Variable(1), Variable(1)});
  EXPECT_EQ(bytesOf(image(img)), std::vector<std::uint8_t>({10, 20, 30, 255, 10, 20, 30, 255}));
  call("modifyImage", {img, Variable(5), Variable(255), Variable(0), Variable(51), Variable(0)});
  EXPECT_EQ(bytesOf(image(img)), std::vector<std::uint8_t>({255, 0, 51, 255, 255, 0, 51, 255}));
  // dither with 0 doubles each side (2 × 1 becomes 4 × 2), trimImage(3, 1) cuts the width to 3,
  // and bilinear at 2.0 doubles it to 6 × 2.
  call("dither", {img, Variable(0), Variable(true)});
  EXPECT_EQ(image(img)->width, 4);
  EXPECT_EQ(image(img)->height, 2);
  call("trimImage", {img, Variable(3), Variable(1)});
  EXPECT_EQ(image(img)->width, 3);
  call("bilinear", {img, Variable(2.0f)});
  EXPECT_EQ(image(img)->width, 6);
  EXPECT_EQ(image(img)->height, 2);

  const Variable map = create(1, 2, 5, 6, 7, 8);
  call("insertReflection", {img, map});
  EXPECT_EQ(image(img)->reflectionWidth, 1);
  EXPECT_EQ(image(img)->reflectionHeight, 2);
  // The reflection map is copied into the image, not shared; byte 7 is the second pixel's alpha,
  // which is 8.
  EXPECT_NE(image(img)->reflectionPixels, image(map)->pixels);
  EXPECT_EQ(image(img)->reflectionPixels[7], 8);

  // A blit of an image onto itself draws from a copy: the shifted copy repeats column 0.
  const Variable row = create(3, 1, 0, 0, 0, 255);
  // The row is three black pixels, with pixel 1's red set to 100 and pixel 2's red set to 200.
  // Blitting the row onto itself one pixel to the right from a copy gives pixel 1 the old 0 and
  // pixel 2 the old 100; reading live pixels would carry 0 all the way along.
  image(row)->pixels[4] = 100;
  image(row)->pixels[8] = 200;
  call("blitImage",
       {row, row, Variable(1), Variable(0), Variable(false), Variable(1.0f), Variable(0.0f)});
  EXPECT_EQ(image(row)->pixels[4], 0);
  EXPECT_EQ(image(row)->pixels[8], 100);
}

TEST_F(VelvoNatives, PrintImageWritesTheArtToStandardOutput) {
  const Variable img = create(2, 2, 255, 255, 255, 255);
  testing::internal::CaptureStdout();
  call("printImage", {img, Variable(2), Variable(2)});
  // A white 2 × 2 image printed at 2 × 2 gives two lines of "kk".
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kk\nkk\n");
}

// Requests past the canvas limit (16384 x 16384 pixels) are refused before any allocation: they
// took minutes and gigabytes, or ended in the allocator's own text. The image is left as it was.
TEST_F(VelvoNatives, ImagesPastTheCanvasLimitAreRefused) {
  const Variable img = create(4, 4, 1, 2, 3, 255);
  // Sides the record claims without the pixels behind them: only the size check may read them.
  const Variable claimed = create(1, 1, 0, 0, 0, 255);
  struct Case {
    const char* key;
    Args args;
    const char* message;
  };
  // 16385 is one past the limit. INT_MAX squared would overflow an int product, and a negative
  // side paired with 268435457 must not slip through as a negative or wrapped area. bilinear by
  // 5000 makes 4 into 20000, past 16384, and 3e38 overflows. dither doubles 9000 to 18000.
  const Case cases[] = {
      {"createImage", {Variable(16385), Variable(16384), Variable(0), Variable(0), Variable(0), Variable(0)},
       "Velvo.createImage: image too large"},
      {"createImage", {Variable(2147483647), Variable(2147483647), Variable(0), Variable(0), Variable(0), Variable(0)},
       "Velvo.createImage: image too large"},
      {"createImage", {Variable(-5), Variable(268435457), Variable(0), Variable(0), Variable(0), Variable(0)},
       "Velvo.createImage: image too large"},
      {"bilinear", {img, Variable(5000.0f)}, "Velvo.bilinear: image too large"},
      {"bilinear", {img, Variable(3.0e38f)}, "Velvo.bilinear: image too large"},
      {"dither", {claimed, Variable(0), Variable(true)}, "Velvo.dither: image too large"},
  };
  image(claimed)->width = 9000;
  image(claimed)->height = 9000;
  for (const Case& c : cases) {
    // keep records any image a case returns instead of throwing, so TearDown still frees it.
    EXPECT_EQ(errorOf([&] { keep(call(c.key, c.args)); }), c.message) << c.key;
  }
  // The sides are restored to 1 × 1 to match the pixels the record really owns.
  image(claimed)->width = 1;
  image(claimed)->height = 1;
  // img is still 4 × 4 after the refused bilinear calls.
  const std::vector<Variable> size = values(call("imageSize", {img}));
  EXPECT_EQ(size[0].intValue(), 4);
  EXPECT_EQ(size[1].intValue(), 4);
  // Art past the printable size is invalid input, like a side below 1: the complaint, no error.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  call("printImage", {img, Variable(2000000000), Variable(2000000000)});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid input parameters.\n");
  // A refused print writes nothing to stdout.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(VelvoNatives, SavedPngPassesPngcheckAndReadsBackIdentically) {
  const Variable img = create(5, 3, 0, 0, 0, 0);
  // Each byte is set to i * 17 + 3 modulo 256, so neighbouring bytes differ and a shifted or
  // swapped channel would show in the comparison.
  for (std::size_t i = 0; i < 5 * 3 * 4; ++i)
    image(img)->pixels[i] = static_cast<std::uint8_t>(i * 17 + 3);
  const std::string file = path("out.png");
  const Variable saved = call("saveImage", {Variable(file), img});
  ASSERT_EQ(saved.type, VarType::Bool);
  EXPECT_TRUE(saved.boolValue());
  // std::system returns 0 only when pngcheck exits successfully; this needs pngcheck on the PATH.
  EXPECT_EQ(std::system(("pngcheck -q " + file + " > /dev/null").c_str()), 0);
  const std::vector<Variable> loaded = values(call("loadPNG", {Variable(file)}));
  ASSERT_EQ(loaded.size(), 3u);
  keep(loaded[0]);
  EXPECT_EQ(loaded[1].intValue(), 3);  // height first
  EXPECT_EQ(loaded[2].intValue(), 5);
  // Images loaded from files join the live set, so the other natives accept them.
  EXPECT_TRUE(sorrel::isLiveVelvoImage(loaded[0].pointerValue()));
  EXPECT_EQ(bytesOf(image(loaded[0])), bytesOf(image(img)));
}

// saveImage reports a failed write as false rather than throwing, and leaves no file behind.
TEST_F(VelvoNatives, FailedPngWriteAnswersFalseWithoutError) {
  const Variable img = create(4, 4, 10, 20, 30, 255);
  fs::create_directories(path("a_folder.png"));
  // As root a read-only file is still writable, so the unwritable targets are a missing folder and
  // a path that is a folder.
  for (const std::string& target : {path("no/such/dir.png"), path("a_folder.png")}) {
    SCOPED_TRACE(target);
    const Variable saved = call("saveImage", {Variable(target), img});
    ASSERT_EQ(saved.type, VarType::Bool);
    EXPECT_FALSE(saved.boolValue());
  }
  EXPECT_FALSE(fs::exists(path("no/such/dir.png")));
  EXPECT_TRUE(fs::is_directory(path("a_folder.png")));
  // The next write after a failure works again.
  const Variable again = call("saveImage", {Variable(path("after.png")), img});
  EXPECT_TRUE(again.type == VarType::Bool && again.boolValue());
}

TEST_F(VelvoNatives, LoadsPngsMadeByImageMagick) {
  // Known RGBA bytes, written as PNGs of several colour types by ImageMagick.
  std::vector<std::uint8_t> rgba(3 * 2 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 29 + 7);
  // Even pixels get alpha 128 and odd pixels 255, so the RGBA cases check alpha; rgb and palette
  // expect 255 throughout, and grey expects the red byte copied into all three channels.
  for (std::size_t p = 0; p < 6; ++p) rgba[p * 4 + 3] = p % 2 ? 255 : 128;
  {
    std::ofstream raw(path("in.rgba"), std::ios::binary);
    raw.write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
  }
  std::vector<std::uint8_t> opaque = rgba;
  for (std::size_t p = 0; p < 6; ++p) opaque[p * 4 + 3] = 255;
  std::vector<std::uint8_t> grey(rgba.size());
  for (std::size_t p = 0; p < 6; ++p) {
    for (int c = 0; c < 3; ++c) grey[p * 4 + c] = rgba[p * 4];
    grey[p * 4 + 3] = 255;
  }
  {
    std::ofstream raw(path("grey.gray"), std::ios::binary);
    for (std::size_t p = 0; p < 6; ++p) raw.put(static_cast<char>(rgba[p * 4]));
  }
  struct Case {
    const char* name;
    std::string command;
    const std::vector<std::uint8_t>* expected;
  };
  // The raw bytes carry no header, so the size, depth and rgba: prefix tell ImageMagick how to
  // read them.
  const std::string in = "-size 3x2 -depth 8 rgba:" + path("in.rgba");
  const std::vector<Case> cases = {
      {"rgba", "convert " + in + " -define png:color-type=6 PNG32:" + path("a.png"), &rgba},
      {"rgba16", "convert " + in + " -depth 16 PNG64:" + path("b.png"), &rgba},
      {"rgb", "convert " + in + " -alpha off PNG24:" + path("c.png"), &opaque},
      {"palette", "convert " + in + " -alpha off PNG8:" + path("d.png"), &opaque},
      {"grey",
       "convert -size 3x2 -depth 8 gray:" + path("grey.gray") +
           " -define png:color-type=0 PNG:" + path("e.png"),
       &grey},
  };
  const char* files[] = {"a.png", "b.png", "c.png", "d.png", "e.png"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Needs ImageMagick's convert on the PATH; its errors are silenced, and a nonzero exit stops
    // the test.
    ASSERT_EQ(std::system((c.command + " 2>/dev/null").c_str()), 0) << c.command;
    const std::vector<Variable> loaded = values(call("loadPNG", {Variable(path(files[i]))}));
    keep(loaded[0]);
    EXPECT_EQ(loaded[1].intValue(), 2) << c.name;
    EXPECT_EQ(loaded[2].intValue(), 3) << c.name;
    EXPECT_EQ(bytesOf(image(loaded[0])), *c.expected) << c.name;
  }
}

TEST_F(VelvoNatives, LoadPngFailureNamesTheVelvoNative) {
  const std::string missing = path("missing.png");
  // glfwModuleEntries()[0] is loadPNG, GLFW's only key, and its failure message also names
  // Velvo.loadPNG.
  EXPECT_EQ(errorOf([&] { sorrel::glfwModuleEntries()[0].second({Variable(missing)}); }),
            "Velvo.loadPNG: failed to load image: " + missing);
  EXPECT_EQ(errorOf([&] { call("loadPNG", {Variable(5)}); }),
            "Velvo.loadPNG: path must be a string");
}

TEST_F(VelvoNatives, VmgFilesThroughTheNatives) {
  const Variable img = create(2, 1, 1, 2, 3, 4);
  EXPECT_TRUE(call("saveVelvoImage", {img, Variable(path("a.vmg"))}).boolValue());
  // Only a lowercase ".vmg" name is written, so the ".VMG" name answers false.
  EXPECT_FALSE(call("saveVelvoImage", {img, Variable(path("a.VMG"))}).boolValue());
  EXPECT_EQ(fs::file_size(path("a.vmg")), 40u);
  std::vector<Variable> loaded = values(call("loadVelvoImage", {Variable(path("a.vmg"))}));
  keep(loaded[0]);
  EXPECT_EQ(loaded[1].intValue(), 2);  // width first here
  EXPECT_EQ(loaded[2].intValue(), 1);
  EXPECT_EQ(bytesOf(image(loaded[0])), bytesOf(image(img)));
  // A file truncated to 20 bytes loads as nil with sides 0 and 0, rather than throwing.
  fs::resize_file(path("a.vmg"), 20);
  loaded = values(call("loadVelvoImage", {Variable(path("a.vmg"))}));
  EXPECT_TRUE(loaded[0].isNil());
  EXPECT_EQ(loaded[1].intValue(), 0);
  EXPECT_EQ(loaded[2].intValue(), 0);
}

// Builds a table with float x, y and z keys, the corner form that sortVertex reads.
Variable corner(float x, float y, float z) {
  sorrel::VariableTable t;
  t["x"] = Variable(x);
  t["y"] = Variable(y);
  t["z"] = Variable(z);
  return Variable(std::move(t));
}

// A face square to the camera's view at the given height above it: with yaw, tilt and roll 0 the
// depth axis is the height.
Variable face(float depth, const char* tag) {
  sorrel::VariableTable t;
  t["topleft"] = corner(-1, 1, depth);
  t["topright"] = corner(1, 1, depth);
  t["bottomleft"] = corner(-1, -1, depth);
  t["bottomright"] = corner(1, -1, depth);
  t["tag"] = Variable(tag);
  return Variable(std::move(t));
}

// The list holds near at depth 5, the non-table 7, far at 30, a face with its top corners swapped,
// and one behind at -3. Only near and far come back, ordered far first, and the eighth argument is
// ignored.
TEST_F(VelvoNatives, SortVertexOrdersFacesFarToNear) {
  const Variable near = face(5, "near");
  const Variable far = face(30, "far");
  sorrel::VariableTable turned = *face(10, "turned").table();
  std::swap(turned["topleft"], turned["topright"]);
  const Variable list(std::vector<Variable>{near, Variable(7), far, Variable(std::move(turned)),
                                            face(-3, "behind")});
  const Args camera = {Variable(0.0f), Variable(0.0f), Variable(0.0f),
                       Variable(0.0f), Variable(0.0f), Variable(0.0f)};
  Args args = {list};
  args.insert(args.end(), camera.begin(), camera.end());
  args.push_back(Variable("ignored"));
  const Variable sorted = call("sortVertex", args);
  ASSERT_EQ(sorted.type, VarType::Array);
  ASSERT_EQ(sorted.array()->size(), 2u);
  EXPECT_EQ(sorted.array()->at(0).table()->at("tag").stringValue(), "far");
  EXPECT_EQ(sorted.array()->at(1).table()->at("tag").stringValue(), "near");
  // The caller's own tables come back.
  EXPECT_EQ(sorted.array()->at(1).table(), near.table());

  // Removes the extra argument and one camera value, leaving 6 arguments in all.
  args.pop_back();
  args.pop_back();
  EXPECT_EQ(errorOf([&] { call("sortVertex", args); }), "Velvo.sortVertex: expected 7 arguments");
  sorrel::VariableTable bad = *face(5, "bad").table();
  bad["topright"] = corner(1, 1, 5);
  // A non-numeric coordinate throws, and the message names that coordinate.
  bad["topright"].table()->at("y") = Variable("one");
  Args badArgs = {Variable(std::vector<Variable>{Variable(std::move(bad))})};
  badArgs.insert(badArgs.end(), camera.begin(), camera.end());
  EXPECT_EQ(errorOf([&] { call("sortVertex", badArgs); }), "Velvo.sortVertex: y must be numeric");
}

TEST_F(VelvoNatives, ProjectUsesTheCameraSettings) {
  // Ten ahead along +x, two below the eye: the depth along the height axis is -2.
  const std::vector<Variable> offset =
      values(call("project", {Variable(sorrel::playerx + 10), Variable(sorrel::playery),
                              Variable(sorrel::cameraHeightOffset - 2), Variable(100.0f)}));
  // The point is built from the current playerx, playery and cameraHeightOffset, so the expected
  // values hold whatever position earlier tests left behind.
  EXPECT_EQ(offset[0].intValue(), -500);
  EXPECT_EQ(offset[1].intValue(), 0);
}

}  // namespace
