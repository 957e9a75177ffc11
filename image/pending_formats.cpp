// The JPEG codec has not landed yet: its loader and writer fail cleanly, so the dispatch can already
// route to them.

#include "image/internal/format_readers.h"

namespace sd::png {

bool load_jpeg_memory(const std::uint8_t*, std::size_t, Image& out) {
  out = Image{};
  return false;
}

bool save_jpeg_rgba8_file_impl(const char*, const std::uint8_t*, int, int) { return false; }

}  // namespace sd::png
