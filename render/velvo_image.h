#pragma once
// The engine's one image record. The window copies frames out of it, window capture and text
// rendering make new ones; the renderer owns every operation on it. It stays a plain record with no
// virtual functions so that the platform layer's C functions can hand it across without a codec or
// Qt header.

#include <cstdint>

struct VelvoImage {
  std::int32_t width = 0;   // pixels per row
  std::int32_t height = 0;  // number of rows
  // width x height x 4 bytes of straight-alpha RGBA8, top row first, rows without gaps; allocated
  // with array new and owned by the record; null when the image has no pixels.
  std::uint8_t* pixels = nullptr;
  std::int32_t reflectionWidth = 0;   // 0 when there is no reflection map
  std::int32_t reflectionHeight = 0;  // 0 when there is no reflection map
  // Same layout with the reflection's own width; null exactly when the map has no area.
  std::uint8_t* reflectionPixels = nullptr;
};
