// The engine's own zlib inflater, raw and wrapped.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/internal/inflater.h"

// The same bytes go through the raw deflate entry and the zlib-wrapped one; out is cleared between
// them so the second call starts empty.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  sd::png::Inflater::inflate_bytes(data, size, out);
  const std::vector<std::uint8_t> input(data, data + size);
  out.clear();
  sd::png::Inflater::inflate_zlib_stream(input, out);
  return 0;
}
