// The live-image set and the record functions every image operation builds on.
#include "render/live_images.h"

#include <cstddef>

namespace sorrel {

// Records are keyed by address alone; isLiveVelvoImage looks pointers up here without reading
// through them, and freeVelvoImage erases an entry before deleting its record.
std::unordered_set<VelvoImage*> liveVelvoImages;

namespace {

// Byte offset of pixel (x, y) in the row-major RGBA buffer, multiplied out in size_t so large
// sides do not overflow int; there is no bounds check, so callers test holdsPoint first.
std::size_t pixelOffset(std::int32_t width, std::int32_t x, std::int32_t y) {
  return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
          static_cast<std::size_t>(x)) *
         4;
}

bool holdsPoint(const VelvoImage* image, std::int32_t x, std::int32_t y) {
  return image != nullptr && image->pixels != nullptr && x >= 0 && y >= 0 && x < image->width &&
         y < image->height;
}

}  // namespace

VelvoImage* createSolidColourImage(std::int32_t width, std::int32_t height, std::uint8_t r,
                                   std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  auto* image = new VelvoImage;
  // If the buffer cannot be allocated or the set cannot grow, the record is released and the
  // exception goes on, so a failed call leaves no listed pointer behind.
  try {
    image->pixels = new std::uint8_t[count * 4];
    liveVelvoImages.insert(image);
  } catch (...) {
    delete[] image->pixels;
    delete image;
    throw;
  }
  image->width = width;
  image->height = height;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* p = image->pixels + i * 4;
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
  }
  return image;
}

void listVelvoImage(VelvoImage* image) {
  if (image == nullptr) return;
  try {
    liveVelvoImages.insert(image);
  } catch (...) {
    // Unlisted, nobody could ever free it.
    delete[] image->pixels;
    delete[] image->reflectionPixels;
    delete image;
    throw;
  }
}

bool isLiveVelvoImage(const void* pointer) {
  if (pointer == nullptr) return false;
  // The cast only forms the key for the lookup; the pointer is not read through, so any value can
  // be asked about.
  return liveVelvoImages.count(static_cast<VelvoImage*>(const_cast<void*>(pointer))) != 0;
}

bool cleanImage(VelvoImage* image) {
  if (!isLiveVelvoImage(image)) return false;
  // A listed 0 x 0 record counts as well formed whatever its pixel pointer; a record such as 10 x
  // 0, or one with positive sides but no buffer, falls through to the reset.
  if (image->width == 0 && image->height == 0) return true;
  if (image->width > 0 && image->height > 0 && image->pixels != nullptr) return true;
  // The record stays listed; its old buffer is released so the reset loses nothing but memory.
  delete[] image->pixels;
  image->pixels = nullptr;
  image->width = 0;
  image->height = 0;
  return false;
}

bool freeVelvoImage(void* pointer) {
  if (!isLiveVelvoImage(pointer)) return false;
  auto* image = static_cast<VelvoImage*>(pointer);
  // Erasing first means a second free of the same pointer finds it unlisted and returns false.
  liveVelvoImages.erase(image);
  delete[] image->pixels;
  image->pixels = nullptr;
  delete[] image->reflectionPixels;
  image->reflectionPixels = nullptr;
  delete image;
  return true;
}

const std::uint8_t* getPixel(const VelvoImage* image, std::int32_t x, std::int32_t y) {
  // One shared static pixel, read-only through the const pointer, serves every out-of-range read.
  static const std::uint8_t transparent[4] = {0, 0, 0, 0};
  if (!holdsPoint(image, x, y)) return transparent;
  return image->pixels + pixelOffset(image->width, x, y);
}

void setPixel(VelvoImage* image, std::int32_t x, std::int32_t y, std::uint8_t r, std::uint8_t g,
              std::uint8_t b, std::uint8_t a) {
  if (!holdsPoint(image, x, y)) return;
  std::uint8_t* p = image->pixels + pixelOffset(image->width, x, y);
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = a;
}

}  // namespace sorrel
