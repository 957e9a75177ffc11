// VRN, the engine's layered image file: the compositing reader and the one-layer writer.

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "image/internal/byte_io.h"
#include "image/internal/format_readers.h"
#include "image/internal/png_decoder.h"

namespace sd::png {
namespace {

// Signature, canvas width and height, layer count.
constexpr std::size_t kFileHeadBytes = 20;
// Flags, x, y, width, height, opacity and seven reserved bytes.
constexpr std::size_t kLayerHeadBytes = 28;
constexpr std::uint32_t kVisibleFlag = 1;

bool decode_vrn(const std::uint8_t* data, std::size_t size, Image& out) {
  if (data == nullptr || size < kFileHeadBytes || std::memcmp(data, kVrnSignature.data(), kVrnSignature.size()) != 0) {
    return false;
  }
  const std::uint32_t width = read_u32_le(data + 8);
  const std::uint32_t height = read_u32_le(data + 12);
  const std::uint32_t layers = read_u32_le(data + 16);
  if (width == 0 || height == 0 || layers == 0) return false;
  // Every layer takes at least its header, so the count is checked before the canvas exists.
  if (layers > (size - kFileHeadBytes) / kLayerHeadBytes) return false;
  // A canvas may be larger than its layers (the rest is transparent), so no bytes in the file back
  // it: only the canvas limit keeps a few bytes from demanding gigabytes.
  std::size_t canvas_bytes;
  if (!canvas_within_limit(width, height) || !checked_mul(std::size_t{width}, height, canvas_bytes) ||
      !checked_mul(canvas_bytes, 4, canvas_bytes)) {
    return false;
  }
  // Every layer's pixels must be present before the canvas exists: a few bytes of header must not
  // cost a canvas-sized allocation.
  std::size_t at = kFileHeadBytes;
  for (std::uint32_t layer = 0; layer < layers; ++layer) {
    if (size - at < kLayerHeadBytes) return false;
    const std::size_t layer_width = read_u32_le(data + at + 12);
    const std::size_t layer_height = read_u32_le(data + at + 16);
    at += kLayerHeadBytes;
    std::size_t layer_bytes;
    if (!checked_mul(layer_width, layer_height, layer_bytes) || !checked_mul(layer_bytes, 4, layer_bytes) ||
        layer_bytes > size - at) {
      return false;
    }
    at += layer_bytes;
  }
  std::vector<std::uint8_t> canvas(canvas_bytes);
  at = kFileHeadBytes;
  for (std::uint32_t layer = 0; layer < layers; ++layer) {
    const std::uint8_t* head = data + at;
    const bool visible = (read_u32_le(head) & kVisibleFlag) != 0;
    const std::int64_t left = read_s32_le(head + 4);
    const std::int64_t top = read_s32_le(head + 8);
    const std::size_t layer_width = read_u32_le(head + 12);
    const std::size_t layer_height = read_u32_le(head + 16);
    const std::uint32_t opacity = head[20];
    const std::size_t layer_bytes = layer_width * layer_height * 4;
    at += kLayerHeadBytes;
    const std::uint8_t* src = data + at;
    at += layer_bytes;
    // A layer without pixels may still claim billions of rows; walking them would hang the load.
    if (!visible || layer_bytes == 0) continue;
    // Positions in 64 bits: a layer far off either edge must not wrap back onto the canvas.
    for (std::size_t ly = 0; ly < layer_height; ++ly) {
      const std::int64_t cy = top + static_cast<std::int64_t>(ly);
      if (cy < 0 || cy >= static_cast<std::int64_t>(height)) continue;
      for (std::size_t lx = 0; lx < layer_width; ++lx) {
        const std::int64_t cx = left + static_cast<std::int64_t>(lx);
        if (cx < 0 || cx >= static_cast<std::int64_t>(width)) continue;
        const std::uint8_t* s = src + (ly * layer_width + lx) * 4;
        const std::uint8_t pixel[4] = {s[0], s[1], s[2], static_cast<std::uint8_t>((s[3] * opacity + 127) / 255)};
        alpha_over_pixel(canvas.data() + (static_cast<std::size_t>(cy) * width + static_cast<std::size_t>(cx)) * 4,
                         pixel);
      }
    }
  }
  out.width = width;
  out.height = height;
  out.rgba = std::move(canvas);
  return true;
}

}  // namespace

bool load_vrn_memory(const std::uint8_t* data, std::size_t size, Image& out) {
  out = Image{};
  try {
    if (decode_vrn(data, size, out)) return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  out = Image{};
  return false;
}

bool save_vrn_rgba8_file_impl(const char* path, const std::uint8_t* rgba, int width, int height) {
  if (path == nullptr || rgba == nullptr || width < 1 || height < 1 ||
      !canvas_within_limit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
    return false;
  }
  std::size_t pixel_bytes;
  std::size_t file_bytes;
  if (!checked_mul(static_cast<std::size_t>(width), static_cast<std::size_t>(height), pixel_bytes) ||
      !checked_mul(pixel_bytes, 4, pixel_bytes) || !checked_add(pixel_bytes, kFileHeadBytes + kLayerHeadBytes, file_bytes)) {
    return false;
  }
  std::vector<std::uint8_t> file;
  try {
    file.assign(file_bytes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  std::uint8_t* h = file.data();
  std::memcpy(h, kVrnSignature.data(), kVrnSignature.size());
  write_u32_le(h + 8, static_cast<std::uint32_t>(width));
  write_u32_le(h + 12, static_cast<std::uint32_t>(height));
  write_u32_le(h + 16, 1);
  std::uint8_t* layer = h + kFileHeadBytes;
  write_u32_le(layer, kVisibleFlag);
  write_u32_le(layer + 12, static_cast<std::uint32_t>(width));
  write_u32_le(layer + 16, static_cast<std::uint32_t>(height));
  layer[20] = 255;
  std::memcpy(layer + kLayerHeadBytes, rgba, pixel_bytes);
  return write_file_replacing(path, file.data(), file.size());
}

}  // namespace sd::png
