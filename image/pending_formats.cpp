// Formats whose codecs have not landed yet: their loaders and writers fail cleanly, so the dispatch
// can already route to them.

#include "image/internal/format_readers.h"

namespace sd::png {

bool load_bmp_memory(const std::uint8_t*, std::size_t, Image& out) {
  out = Image{};
  return false;
}
bool load_tga_memory(const std::uint8_t*, std::size_t, Image& out) {
  out = Image{};
  return false;
}
bool load_xcf_memory(const std::uint8_t*, std::size_t, Image& out) {
  out = Image{};
  return false;
}
bool load_vrn_memory(const std::uint8_t*, std::size_t, Image& out) {
  out = Image{};
  return false;
}

bool save_bmp_rgba8_file_impl(const char*, const std::uint8_t*, int, int) { return false; }
bool save_tga_rgba8_file_impl(const char*, const std::uint8_t*, int, int) { return false; }
bool save_xcf_rgba8_file_impl(const char*, const std::uint8_t*, int, int) { return false; }
bool save_vrn_rgba8_file_impl(const char*, const std::uint8_t*, int, int) { return false; }

}  // namespace sd::png
