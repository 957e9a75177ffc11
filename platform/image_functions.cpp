// Image files through the platform layer: thin forwarders to the engine's codecs, which recognise
// every supported format from the content.

#include <cstring>
#include <limits>
#include <new>

#include "image/image.h"
#include "platform/platform.h"

bool sd_save_png(const char* path, const std::uint8_t* rgba, int width, int height) {
  return sd::png::save_png_rgba8_file(path, rgba, width, height);
}
bool sd_save_bmp(const char* path, const std::uint8_t* rgba, int width, int height) {
  return sd::png::save_bmp_rgba8_file(path, rgba, width, height);
}
bool sd_save_tga(const char* path, const std::uint8_t* rgba, int width, int height) {
  return sd::png::save_tga_rgba8_file(path, rgba, width, height);
}
bool sd_save_jpeg(const char* path, const std::uint8_t* rgba, int width, int height) {
  return sd::png::save_jpeg_rgba8_file(path, rgba, width, height);
}
bool sd_save_jpg(const char* path, const std::uint8_t* rgba, int width, int height) {
  return sd_save_jpeg(path, rgba, width, height);
}
bool sd_save_xcf(const char* path, const std::uint8_t* rgba, int width, int height) {
  return sd::png::save_xcf_rgba8_file(path, rgba, width, height);
}
bool sd_save_vrn(const char* path, const std::uint8_t* rgba, int width, int height) {
  return sd::png::save_vrn_rgba8_file(path, rgba, width, height);
}

std::uint8_t* sd_load_png(const char* path, int* width, int* height) {
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  if (path == nullptr) return nullptr;
  sd::png::Image image;
  if (!sd::png::load_file(path, image)) return nullptr;
  // An image without area (a TGA may declare one) would make a malformed image record, and a side
  // beyond int cannot be reported through the out-pointers: both count as failures.
  constexpr std::uint32_t kMaxSide = std::numeric_limits<int>::max();
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    return nullptr;
  }
  const std::size_t bytes = std::size_t{image.width} * image.height * 4;
  if (image.rgba.size() != bytes) return nullptr;
  auto* pixels = new (std::nothrow) std::uint8_t[bytes];
  if (pixels == nullptr) return nullptr;
  std::memcpy(pixels, image.rgba.data(), bytes);
  if (width != nullptr) *width = static_cast<int>(image.width);
  if (height != nullptr) *height = static_cast<int>(image.height);
  return pixels;
}
