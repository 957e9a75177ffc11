#pragma once
// Readers and writers of the formats `load_memory` and the public save functions dispatch to.

#include <cstddef>
#include <cstdint>

#include "image/image.h"

namespace sd::png {

bool looks_like_tga(const std::uint8_t* data, std::size_t size);
// One TGA colour of 8, 15, 16, 24 or 32 bits to RGBA; other depths fail.
bool read_tga_color(const std::uint8_t* p, std::uint32_t depth, std::uint32_t alpha_bits, std::uint8_t* out);

bool load_bmp_memory(const std::uint8_t* data, std::size_t size, Image& out);
bool load_tga_memory(const std::uint8_t* data, std::size_t size, Image& out);
bool load_jpeg_memory(const std::uint8_t* data, std::size_t size, Image& out);
bool load_xcf_memory(const std::uint8_t* data, std::size_t size, Image& out);
bool load_vrn_memory(const std::uint8_t* data, std::size_t size, Image& out);
bool load_png_memory(const std::uint8_t* data, std::size_t size, Image& out);

bool save_bmp_rgba8_file_impl(const char* path, const std::uint8_t* rgba, int width, int height);
bool save_tga_rgba8_file_impl(const char* path, const std::uint8_t* rgba, int width, int height);
bool save_jpeg_rgba8_file_impl(const char* path, const std::uint8_t* rgba, int width, int height);
bool save_xcf_rgba8_file_impl(const char* path, const std::uint8_t* rgba, int width, int height);
bool save_vrn_rgba8_file_impl(const char* path, const std::uint8_t* rgba, int width, int height);

}  // namespace sd::png
