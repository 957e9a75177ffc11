// TrueType and Type 1 files through the font engine's memory entry, then a line of text rendered.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "font/font.h"
#include "render/velvo_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  void* font = sd_ttf_font_load_memory(data, size, 14.0f);
  if (font == nullptr) return 0;
  for (const char* text : {"Ag1 \xC3\xA9\xE2\x82\xAC", "\n", ""}) {
    VelvoImage* image = sd_ttf_font_render(font, text, 255, 128, 0, 255);
    if (image != nullptr) {
      delete[] image->pixels;
      delete[] image->reflectionPixels;
      delete image;
    }
  }
  sd_ttf_font_resize(font, 3.0f);
  sd_ttf_font_free(font);
  return 0;
}
