#pragma once
// The set of images the engine handed to scripts and has not freed, and the small functions on
// the image record. Only listed pointers are ever freed or trusted as images by the checking
// natives, so a stale or foreign pointer from a script is never dereferenced there.

#include <cstdint>
#include <unordered_set>

#include "render/velvo_image.h"

namespace sorrel {

// The render library owns the set; nothing touches it during static initialisation, so its place
// among the process-wide objects needs no ordering across files.
extern std::unordered_set<VelvoImage*> liveVelvoImages;

// A new width x height image filled with one colour, already listed; sides below 1 become 1.
VelvoImage* createSolidColourImage(std::int32_t width, std::int32_t height, std::uint8_t r,
                                   std::uint8_t g, std::uint8_t b, std::uint8_t a);

// Lists an image made elsewhere (window capture, text rendering, decoders); null is ignored. When
// the set cannot grow the image is freed and the failure propagates.
void listVelvoImage(VelvoImage* image);

bool isLiveVelvoImage(const void* pointer);

// True for a listed, well-formed image; a listed malformed image is reset to 0 x 0 without pixels.
bool cleanImage(VelvoImage* image);

// Frees a listed image and unlists it; false (nothing touched) for any other pointer.
bool freeVelvoImage(void* pointer);

// The four bytes of pixel (x, y), or a shared transparent pixel outside the image.
const std::uint8_t* getPixel(const VelvoImage* image, std::int32_t x, std::int32_t y);
void setPixel(VelvoImage* image, std::int32_t x, std::int32_t y, std::uint8_t r, std::uint8_t g,
              std::uint8_t b, std::uint8_t a);

inline float clamp(float v, float lo, float hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

}  // namespace sorrel
