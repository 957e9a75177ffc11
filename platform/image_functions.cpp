// Image files through the platform layer. The codecs are not part of this build yet, so every save
// and load reports failure; callers already handle that answer.

#include "platform/platform.h"

bool sd_save_png(const char*, const std::uint8_t*, int, int) { return false; }
bool sd_save_bmp(const char*, const std::uint8_t*, int, int) { return false; }
bool sd_save_tga(const char*, const std::uint8_t*, int, int) { return false; }
bool sd_save_jpeg(const char*, const std::uint8_t*, int, int) { return false; }
bool sd_save_jpg(const char* path, const std::uint8_t* rgba, int width, int height) {
  return sd_save_jpeg(path, rgba, width, height);
}
bool sd_save_xcf(const char*, const std::uint8_t*, int, int) { return false; }
bool sd_save_vrn(const char*, const std::uint8_t*, int, int) { return false; }

std::uint8_t* sd_load_png(const char*, int* width, int* height) {
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  return nullptr;
}
