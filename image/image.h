#pragma once
// Image codecs of the engine: one decoded record, loading by content (never by file name) and the
// RGBA8 writers. Nothing here throws or prints; every operation reports failure by its result.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sd::png {

// Straight-alpha RGBA8 pixels, top row first, no padding between rows.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width x height x 4 bytes after a successful load
};

enum class ImageFormat : int {
  Unknown = 0,
  Png = 1,  // also animated PNG
  Bmp = 2,
  Tga = 3,
  Jpeg = 4,
  Xcf = 5,
  Vrn = 6,
};

inline constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::array<std::uint8_t, 8> kVrnSignature = {'V', 'R', 'N', 'I', 'M', 'G', 0x00, 0x01};

// Every decoder refuses a canvas of more pixels than this before allocating it, and every writer
// refuses to write one, so whatever the engine writes it reads back. 16384 x 16384 is the largest
// canvas a game asset needs; its RGBA8 pixels (1 GiB) are what one image may hold in memory.
inline constexpr std::uint64_t kMaxCanvasPixels = std::uint64_t{1} << 28;

// Whether a width x height canvas is within kMaxCanvasPixels; a side of 0 is each format's own check.
constexpr bool canvas_within_limit(std::uint64_t width, std::uint64_t height) {
  return width <= kMaxCanvasPixels && height <= kMaxCanvasPixels && width * height <= kMaxCanvasPixels;
}

ImageFormat detect_format(const std::uint8_t* data, std::size_t size);

// Both reset `out` first; it receives sizes and pixels only when decoding succeeds.
bool load_memory(const std::uint8_t* data, std::size_t size, Image& out);
bool load_file(const char* path, Image& out);

// `rgba` is width x height x 4 bytes, straight alpha, top row first.
bool save_png_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height);
bool save_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height);
bool save_bmp_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height);
bool save_tga_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height);
bool save_jpeg_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height);
bool save_xcf_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height);
bool save_vrn_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height);

}  // namespace sd::png
