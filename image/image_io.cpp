#include "image/image.h"

namespace sd::png {

ImageFormat detect_format(const std::uint8_t*, std::size_t) { return ImageFormat::Unknown; }

bool load_memory(const std::uint8_t*, std::size_t, Image& out) {
  out = Image{};
  return false;
}

bool load_file(const char*, Image& out) {
  out = Image{};
  return false;
}

bool save_png_rgba8_file(const char*, const std::uint8_t*, int, int) { return false; }
bool save_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height) {
  return save_png_rgba8_file(path, rgba, width, height);
}
bool save_bmp_rgba8_file(const char*, const std::uint8_t*, int, int) { return false; }
bool save_tga_rgba8_file(const char*, const std::uint8_t*, int, int) { return false; }
bool save_jpeg_rgba8_file(const char*, const std::uint8_t*, int, int) { return false; }
bool save_xcf_rgba8_file(const char*, const std::uint8_t*, int, int) { return false; }
bool save_vrn_rgba8_file(const char*, const std::uint8_t*, int, int) { return false; }

}  // namespace sd::png
