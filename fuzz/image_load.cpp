// Every image format through the load-by-content entry the engine uses.
#include <cstddef>
#include <cstdint>

#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sd::png::Image image;
  if (sd::png::load_memory(data, size, image)) {
    // A decoder that claims success must hand back exactly the pixels it announced.
    if (image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) __builtin_trap();
  }
  return 0;
}
