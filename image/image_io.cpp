#include <new>
#include <stdexcept>
#include <utility>

#include "image/image.h"
#include "image/internal/byte_io.h"
#include "image/internal/format_readers.h"

namespace sd::png {

// Reading and writing PNG land next.
bool load_png_memory(const std::uint8_t*, std::size_t, Image&) { return false; }
bool save_png_rgba8_file(const char*, const std::uint8_t*, int, int) { return false; }

bool load_memory(const std::uint8_t* data, std::size_t size, Image& out) {
  out = Image{};
  if (data == nullptr || size == 0) return false;
  // Allocation failures caused by the input are a failed load, never an exception.
  try {
    bool ok = false;
    switch (detect_format(data, size)) {
      case ImageFormat::Png:
        ok = load_png_memory(data, size, out);
        break;
      case ImageFormat::Bmp:
        ok = load_bmp_memory(data, size, out);
        break;
      case ImageFormat::Tga:
        ok = load_tga_memory(data, size, out);
        break;
      case ImageFormat::Jpeg:
        ok = load_jpeg_memory(data, size, out);
        break;
      case ImageFormat::Xcf:
        ok = load_xcf_memory(data, size, out);
        break;
      case ImageFormat::Vrn:
        ok = load_vrn_memory(data, size, out);
        break;
      case ImageFormat::Unknown:
        break;
    }
    if (!ok) out = Image{};
    return ok;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  out = Image{};
  return false;
}

bool load_file(const char* path, Image& out) {
  out = Image{};
  std::vector<std::uint8_t> bytes;
  if (!read_file(path, bytes)) return false;
  return load_memory(bytes.data(), bytes.size(), out);
}

bool save_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height) {
  return save_png_rgba8_file(path, rgba, width, height);
}
bool save_bmp_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height) {
  return save_bmp_rgba8_file_impl(path, rgba, width, height);
}
bool save_tga_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height) {
  return save_tga_rgba8_file_impl(path, rgba, width, height);
}
bool save_jpeg_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height) {
  return save_jpeg_rgba8_file_impl(path, rgba, width, height);
}
bool save_xcf_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height) {
  return save_xcf_rgba8_file_impl(path, rgba, width, height);
}
bool save_vrn_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height) {
  return save_vrn_rgba8_file_impl(path, rgba, width, height);
}

}  // namespace sd::png
