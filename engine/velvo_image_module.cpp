// Velvo's image natives: create, inspect, free, transform, combine and print images, and the file
// natives (PNG out, any codec format in, the VMG file). Every pointer a script hands in is looked
// up in the live-image set before it is read, so a freed or foreign pointer is never dereferenced.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>

#include "common/saturating.h"
#include "engine/natives.h"
#include "image/image.h"
#include "platform/platform.h"
#include "render/live_images.h"
#include "render/pixel_operations.h"
#include "render/renderer_settings.h"
#include "render/vmg_file.h"

namespace sorrel {
namespace {

// The listed image behind a pointer, or null for anything unlisted.
VelvoImage* liveImage(void* pointer) {
  // The pointer is cast only after the live-image set lists it, so a freed or unknown address
  // gives null here instead of an image.
  return isLiveVelvoImage(pointer) ? static_cast<VelvoImage*>(pointer) : nullptr;
}

// An image the script asks for is held to the codecs' canvas limit: past it one call could take
// gigabytes and minutes of filling (20000 x 20000 is 1.6 GB), and whatever the engine makes it
// can save and read back.
void requireCanvasWithinLimit(std::int64_t width, std::int64_t height, const char* function) {
  // A negative side fails before the cast to unsigned, where -1 would become 18446744073709551615.
  if (width < 0 || height < 0 ||
      !sd::png::canvas_within_limit(static_cast<std::uint64_t>(width),
                                    static_cast<std::uint64_t>(height))) {
    bindingError(function, "image too large");
  }
}

// Printed art above this many characters is no picture a terminal shows; two billion columns
// would build text until memory ran out, so it counts as invalid input like a side below 1.
constexpr std::uint64_t kMaxPrintedCharacters = std::uint64_t{1} << 24;

// A listed image with pixels, else the native's error naming the argument.
VelvoImage* validImage(void* pointer, const char* function, const char* argument) {
  // An unlisted pointer fails, and so does a listed image whose pixels are null, so callers can
  // read pixels without a second check.
  VelvoImage* image = liveImage(pointer);
  if (image == nullptr || image->pixels == nullptr) {
    bindingError(function, std::string(argument) + " must be a valid image");
  }
  return image;
}

// Turns the argument into a pointer and checks it against the live set, using the same argument
// name in either error.
VelvoImage* requireImage(const Variable& v, const char* function, const char* argument) {
  return validImage(pointerValue(v, function, argument), function, argument);
}

Variable createImage(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.createImage";
  // Each argument is read in order with its own name, so the first bad one is the one the error
  // reports.
  const std::int32_t width = integerValue(requireArg(args, 0, kName), kName, "width");
  const std::int32_t height = integerValue(requireArg(args, 1, kName), kName, "height");
  const std::int32_t r = integerValue(requireArg(args, 2, kName), kName, "r");
  const std::int32_t g = integerValue(requireArg(args, 3, kName), kName, "g");
  const std::int32_t b = integerValue(requireArg(args, 4, kName), kName, "b");
  const std::int32_t a = integerValue(requireArg(args, 5, kName), kName, "a");
  // Sides of 0 or below are tested as 1, so only positive sides meet the limit: createImage(0,
  // 30000, ...) is checked as 1 x 30000.
  requireCanvasWithinLimit(std::max(width, 1), std::max(height, 1), kName);
  // Colours keep their low 8 bits: 256 is 0 and -1 is 255.
  return Variable(static_cast<void*>(createSolidColourImage(
      width, height, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
      static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(a))));
}

Variable checkImage(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.checkImage";
  void* pointer = pointerValue(requireArg(args, 0, kName), kName, "image");
  return Variable(cleanImage(static_cast<VelvoImage*>(pointer)));
}

Variable killImage(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.killImage";
  freeVelvoImage(pointerValue(requireArg(args, 0, kName), kName, "image"));
  return noReturn();
}

// Returns width then height, while loadPNG returns height before width.
Variable imageSize(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.imageSize";
  const VelvoImage* image = requireImage(requireArg(args, 0, kName), kName, "image");
  return returnValues({Variable(image->width), Variable(image->height)});
}

Variable insertReflection(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.insertReflection";
  // Both arguments become pointers before either is checked against the live set, so a wrong type
  // in reflectmap is reported even when image is unlisted.
  void* imagePointer = pointerValue(requireArg(args, 0, kName), kName, "image");
  void* mapPointer = pointerValue(requireArg(args, 1, kName), kName, "reflectmap");
  VelvoImage* image = validImage(imagePointer, kName, "image");
  const VelvoImage* map = validImage(mapPointer, kName, "reflectmap");
  // A map side of 0 or below means no area: bytes stays 0, nothing is copied, and the reflection
  // is cleared to null at 0 x 0.
  const bool hasArea = map->width > 0 && map->height > 0;
  // The product is taken in size_t before the multiply by 4, so a 64 x 32 map gives 8192 bytes
  // without int overflow.
  const std::size_t bytes =
      hasArea ? static_cast<std::size_t>(map->width) * static_cast<std::size_t>(map->height) * 4
              : 0;
  // The copy is made before the old buffer is deleted, so a failed allocation leaves the current
  // reflection in place, and a map that is the image itself is copied before anything is freed.
  std::unique_ptr<std::uint8_t[]> copy;
  if (bytes != 0) {
    copy.reset(new std::uint8_t[bytes]);
    std::memcpy(copy.get(), map->pixels, bytes);
  }
  // delete[] on a null buffer does nothing, so the first insert needs no special case.
  delete[] image->reflectionPixels;
  // From here the image owns the copy, and the unique_ptr gives it up.
  image->reflectionPixels = copy.release();
  image->reflectionWidth = bytes != 0 ? map->width : 0;
  image->reflectionHeight = bytes != 0 ? map->height : 0;
  return noReturn();
}

Variable modifyImage(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.modifyImage";
  VelvoImage* image = requireImage(requireArg(args, 0, kName), kName, "image");
  const std::int32_t processor = integerValue(requireArg(args, 1, kName), kName, "processor");
  const float r = floatValue(requireArg(args, 2, kName), kName, "r");
  const float g = floatValue(requireArg(args, 3, kName), kName, "g");
  const float b = floatValue(requireArg(args, 4, kName), kName, "b");
  const float a = floatValue(requireArg(args, 5, kName), kName, "a");
  // Colours arrive on a 0 to 255 scale and are passed as fractions: 255 becomes 1.0 and 127.5
  // becomes 0.5.
  processVelvoImagePixels(image, processor, r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
  return noReturn();
}

Variable mirrorImage(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.mirrorImage";
  VelvoImage* image = requireImage(requireArg(args, 0, kName), kName, "image");
  // The second argument is passed only as its truthiness.
  mirrorVelvoImage(image, isTruthy(requireArg(args, 1, kName)));
  return noReturn();
}

// The blit takes exactly its seven arguments, so a call written for an older argument list fails
// instead of drawing with a shifted meaning.
constexpr std::size_t kBlitArguments = 7;

Variable blitImage(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.blitImage";
  if (args.size() != kBlitArguments) {
    bindingError(kName, "expected 7 arguments (target, image, x, y, blend, scale, rotation)");
  }
  // Arguments are indexed directly because the count check above guarantees all seven. target is
  // checked before image.
  VelvoImage* target = requireImage(args[0], kName, "target");
  const VelvoImage* image = requireImage(args[1], kName, "image");
  const std::int32_t x = integerValue(args[2], kName, "x");
  const std::int32_t y = integerValue(args[3], kName, "y");
  const bool blend = isTruthy(args[4]);
  const float scale = floatValue(args[5], kName, "scale");
  const float rotation = floatValue(args[6], kName, "rotation");
  // AllowedThreads is the count that Velvo.threads sets.
  blitVelvoImage(target, image, x, y, blend, scale, rotation, AllowedThreads);
  return noReturn();
}

Variable bilinear(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.bilinear";
  VelvoImage* image = requireImage(requireArg(args, 0, kName), kName, "image");
  const float factor = floatValue(requireArg(args, 1, kName), kName, "factor");
  // The enlargement's own size arithmetic, in float as it does it.
  if (factor > 1.0f) {
    // Only enlargement is checked. The float product goes through saturatingCast, so 1000 x 1000
    // at factor 30 is tested as 30000 x 30000, and a product too large for the type does not wrap.
    requireCanvasWithinLimit(saturatingCast<std::int64_t>(static_cast<float>(image->width) * factor),
                             saturatingCast<std::int64_t>(static_cast<float>(image->height) * factor),
                             kName);
  }
  upscaleVelvoImage(image, factor, AllowedThreads);
  return noReturn();
}

// The pass uses the renderer's step, which Velvo.setAccuracy sets.
Variable bilinearSolid(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.bilinearSolid";
  bilinearInPlace(liveImage(pointerValue(requireArg(args, 0, kName), kName, "image")), step,
                  AllowedThreads);
  return noReturn();
}

Variable trimImage(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.trimImage";
  VelvoImage* image = requireImage(requireArg(args, 0, kName), kName, "image");
  const std::int32_t width = integerValue(requireArg(args, 1, kName), kName, "width");
  const std::int32_t height = integerValue(requireArg(args, 2, kName), kName, "height");
  trimVelvoImage(image, width, height, AllowedThreads);
  return noReturn();
}

Variable dither(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.dither";
  VelvoImage* image = requireImage(requireArg(args, 0, kName), kName, "image");
  const std::int32_t amount = integerValue(requireArg(args, 1, kName), kName, "amount");
  const bool upscale = isTruthy(requireArg(args, 2, kName));
  if (upscale) {
    // Doubling is done in 64 bits, so a 15000 x 15000 image is checked as 30000 x 30000 without
    // int32 overflow.
    requireCanvasWithinLimit(std::int64_t{image->width} * 2, std::int64_t{image->height} * 2, kName);
  }
  ditherImage(image, amount, upscale, AllowedThreads);
  return noReturn();
}

Variable printImage(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.printImage";
  const VelvoImage* image = liveImage(pointerValue(requireArg(args, 0, kName), kName, "image"));
  const std::int32_t width = integerValue(requireArg(args, 1, kName), kName, "width");
  const std::int32_t height = integerValue(requireArg(args, 2, kName), kName, "height");
  // The product is compared in 64 bits: 4096 x 4096 is exactly 16777216 and passes, while 5000 x
  // 4000 is 20000000 and is refused. A side of 0 or below skips this test.
  if (width > 0 && height > 0 &&
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPrintedCharacters) {
    // An oversized request prints a message and returns nothing, so the script keeps running.
    std::cerr << "Invalid input parameters." << std::endl;
    return noReturn();
  }
  printAsciiArt(image, width, height);
  return noReturn();
}

Variable skew(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.skew";
  const VelvoImage* input = liveImage(pointerValue(requireArg(args, 0, kName), kName, "input"));
  VelvoImage* output = liveImage(pointerValue(requireArg(args, 1, kName), kName, "output"));
  static constexpr const char* kCorners[8] = {"ltx", "lty", "rtx", "rty",
                                              "lbx", "lby", "rbx", "rby"};
  std::int32_t c[8];
  // The eight corners are read from arguments 3 to 10, as x then y for each corner in the order
  // shown by kCorners.
  for (std::size_t i = 0; i < 8; ++i) {
    c[i] = integerValue(requireArg(args, i + 2, kName), kName, kCorners[i]);
  }
  skewImage(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], input, output, AllowedThreads);
  return noReturn();
}

Variable saveImage(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.saveImage";
  const std::string path = stringValue(requireArg(args, 0, kName), kName, "path");
  // Path comes before image here, the reverse of saveVelvoImage.
  const VelvoImage* image = requireImage(requireArg(args, 1, kName), kName, "image");
  // A lost screenshot must be visible to the script, yet a failed write stays no error: scripts
  // that never read the result keep running as before.
  return Variable(sd_save_png(path.c_str(), image->pixels, image->width, image->height));
}

Variable saveVelvoImageNative(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.saveVelvoImage";
  // Image comes before path here, the reverse of saveImage.
  const VelvoImage* image = liveImage(pointerValue(requireArg(args, 0, kName), kName, "image"));
  const std::string path = stringValue(requireArg(args, 1, kName), kName, "path");
  return Variable(saveVelvoImage(image, path.c_str()));
}

Variable loadVelvoImageNative(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.loadVelvoImage";
  const std::string path = stringValue(requireArg(args, 0, kName), kName, "path");
  VelvoImage* image = loadVelvoImage(path.c_str());
  // A failed load returns nil, 0, 0 instead of an error, unlike loadPNG, which raises a binding
  // error.
  if (image == nullptr) return returnValues({Variable(), Variable(0), Variable(0)});
  return returnValues(
      {Variable(static_cast<void*>(image)), Variable(image->width), Variable(image->height)});
}

}  // namespace

// This native sits outside the unnamed namespace because the GLFW module list below registers it
// too.
Variable loadPNG(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.loadPNG";
  const std::string path = stringValue(requireArg(args, 0, kName), kName, "path");
  // The unique_ptr owns the image until it is listed, so an error at the load check releases it.
  auto image = std::make_unique<VelvoImage>();
  int width = 0;
  int height = 0;
  std::uint8_t* pixels = sd_load_png(path.c_str(), &width, &height);
  if (pixels == nullptr) bindingError(kName, "failed to load image: " + path);
  image->pixels = pixels;
  image->width = width;
  image->height = height;
  // The pixel pass runs only when the PNG codec reports that it needs one, and it runs before the
  // image is listed.
  if (sd_png_requires_postprocess()) {
    constexpr std::int32_t kUndoPremultipliedAlpha = 8;
    processVelvoImagePixels(image.get(), kUndoPremultipliedAlpha, 0, 0, 0, 0);
  }
  // The image is listed only once it is complete, so scripts never get a pointer the live set does
  // not know.
  VelvoImage* listed = image.release();
  listVelvoImage(listed);
  // Returns the pointer, then height, then width. imageSize returns width first.
  return returnValues({Variable(static_cast<void*>(listed)), Variable(height), Variable(width)});
}

// Each entry pairs the name a script uses after "Velvo." with its native.
std::vector<ModuleEntry> velvoImageEntries() {
  return {
      {"printImage", printImage},
      {"dither", dither},
      {"skew", skew},
      {"bilinear", bilinear},
      {"trimImage", trimImage},
      {"bilinearSolid", bilinearSolid},
      {"createImage", createImage},
      {"checkImage", checkImage},
      {"saveImage", saveImage},
      {"blitImage", blitImage},
      {"modifyImage", modifyImage},
      {"mirrorImage", mirrorImage},
      {"killImage", killImage},
      {"imageSize", imageSize},
      {"insertReflection", insertReflection},
      {"loadPNG", loadPNG},
      {"saveVelvoImage", saveVelvoImageNative},
      {"loadVelvoImage", loadVelvoImageNative},
  };
}

// Exposes the same loadPNG under a second module's list.
std::vector<ModuleEntry> glfwModuleEntries() { return {{"loadPNG", loadPNG}}; }

}  // namespace sorrel
