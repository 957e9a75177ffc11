// TGA reader (raw and run-length, true colour, grey and colour-mapped) and the 32-bit TGA writer.

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "image/internal/byte_io.h"
#include "image/internal/format_readers.h"

namespace sd::png {
namespace {

constexpr std::size_t kHeaderBytes = 18;
// Image types (3, grey, is what the other two leave); run-length encoded forms are the same
// plus 8.
constexpr std::uint32_t kColourMapped = 1;
constexpr std::uint32_t kTrueColour = 2;
constexpr std::uint32_t kRunLengthFlag = 8;
// Descriptor bits: pixels run right to left, rows run top to bottom.
constexpr std::uint32_t kRightToLeft = 0x10;
constexpr std::uint32_t kTopToBottom = 0x20;
// A packet header's low seven bits count one less than its pixels.
constexpr std::size_t kMaxPacketPixels = 128;
// The written header: true colour, 32 bits, 8 alpha bits, rows top to bottom.
constexpr std::uint8_t kWrittenDescriptor = 0x28;
// Sides are 16-bit fields.
constexpr int kMaxSide = 65535;
// The version 2 footer: no extension or developer area, then the signature.
constexpr char kFooterSignature[] = "TRUEVISION-XFILE.";
constexpr std::size_t kFooterBytes = 26;

struct TgaHeader {
  std::uint32_t id_length;
  std::uint32_t map_type;
  std::uint32_t image_type;
  std::uint32_t map_first;
  std::uint32_t map_length;
  std::uint32_t map_entry_bits;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t depth;
  std::uint32_t descriptor;
};

// Where a decoded pixel goes: the file's order turned into top row first, left to right.
struct PixelPlacer {
  std::uint8_t* pixels;
  std::size_t width;
  std::size_t height;
  std::size_t total;
  bool right_to_left;
  bool top_down;
  std::size_t index = 0;
  std::size_t x = 0;
  std::uint8_t* row = nullptr;

  void start_row() {
    const std::size_t file_row = index / width;
    row = pixels + (top_down ? file_row : height - 1 - file_row) * width * 4;
  }
  bool store(const std::uint8_t* rgba) {
    if (index >= total) return false;
    if (x == 0) start_row();
    std::memcpy(row + (right_to_left ? width - 1 - x : x) * 4, rgba, 4);
    ++index;
    if (++x == width) x = 0;
    return true;
  }
};

// The header tests that the footer lets a file skip; without them a depth of 0 or an unknown map
// type would let the pixel loops read nothing or past what they checked.
bool header_decodable(const TgaHeader& h) {
  if (h.map_type > 1) return false;
  const std::uint32_t base = h.image_type & ~kRunLengthFlag;
  if ((h.image_type & ~(kRunLengthFlag | 3u)) != 0 || base == 0) return false;
  if (base == kTrueColour) return h.depth == 15 || h.depth == 16 || h.depth == 24 || h.depth == 32;
  return h.depth == 8 || h.depth == 16;
}

bool decode_tga(const std::uint8_t* data, std::size_t size, Image& out) {
  if (!looks_like_tga(data, size)) return false;
  TgaHeader h;
  h.id_length = data[0];
  h.map_type = data[1];
  h.image_type = data[2];
  h.map_first = read_u16_le(data + 3);
  h.map_length = read_u16_le(data + 5);
  h.map_entry_bits = data[7];
  h.width = read_u16_le(data + 12);
  h.height = read_u16_le(data + 14);
  h.depth = data[16];
  h.descriptor = data[17];
  if (!header_decodable(h)) return false;
  const bool run_length = h.image_type > 7;
  const std::uint32_t base = h.image_type & ~kRunLengthFlag;

  std::size_t at = kHeaderBytes + h.id_length;
  if (at > size) return false;
  std::vector<std::uint8_t> map;
  if (h.map_type == 1) {
    const std::size_t entry_bytes = (h.map_entry_bits + 7) / 8;
    const std::size_t map_bytes = std::size_t{h.map_length} * entry_bytes;
    if (map_bytes > size - at) return false;
    map.resize(std::size_t{h.map_length} * 4);
    const std::uint32_t alpha_bits = h.map_entry_bits == 32 ? 8 : 0;
    for (std::size_t i = 0; i < h.map_length; ++i) {
      if (!read_tga_color(data + at + i * entry_bytes, h.map_entry_bits, alpha_bits, map.data() + i * 4)) return false;
    }
    at += map_bytes;
  }

  if (!canvas_within_limit(h.width, h.height)) return false;
  const std::size_t pixel_count = std::size_t{h.width} * h.height;
  const std::size_t pixel_bytes = (h.depth + 7) / 8;
  const std::size_t remaining = size - at;
  // Checked before the pixels are allocated: raw data must hold every pixel, and a run-length
  // packet of one header byte and one value yields at most 128 pixels.
  if (run_length ? (pixel_count + kMaxPacketPixels - 1) / kMaxPacketPixels > remaining
                 : pixel_count > remaining / pixel_bytes) {
    return false;
  }
  std::vector<std::uint8_t> pixels(pixel_count * 4);

  const auto to_rgba = [&](const std::uint8_t* p, std::uint8_t* rgba) {
    if (base == kColourMapped) {
      const std::uint32_t index = pixel_bytes == 1 ? p[0] : read_u16_le(p);
      if (index < h.map_first || index - h.map_first >= map.size() / 4) return false;
      std::memcpy(rgba, map.data() + (index - h.map_first) * 4, 4);
      return true;
    }
    if (base == kTrueColour) return read_tga_color(p, h.depth, h.descriptor, rgba);
    rgba[0] = rgba[1] = rgba[2] = p[0];
    rgba[3] = h.depth == 16 ? p[1] : 255;
    return true;
  };

  PixelPlacer placer{pixels.data(), h.width, h.height, pixel_count, (h.descriptor & kRightToLeft) != 0,
                     (h.descriptor & kTopToBottom) != 0};
  const std::uint8_t* p = data + at;
  const std::uint8_t* const end = data + size;
  std::uint8_t rgba[4];
  if (!run_length) {
    for (std::size_t i = 0; i < pixel_count; ++i, p += pixel_bytes) {
      if (!to_rgba(p, rgba) || !placer.store(rgba)) return false;
    }
  } else {
    while (placer.index < pixel_count) {
      if (p == end) return false;
      const std::uint8_t packet = *p++;
      const std::size_t count = (packet & 127u) + 1;
      if (packet & 128u) {
        if (static_cast<std::size_t>(end - p) < pixel_bytes || !to_rgba(p, rgba)) return false;
        p += pixel_bytes;
        for (std::size_t i = 0; i < count; ++i) {
          if (!placer.store(rgba)) return false;
        }
      } else {
        for (std::size_t i = 0; i < count; ++i, p += pixel_bytes) {
          if (static_cast<std::size_t>(end - p) < pixel_bytes || !to_rgba(p, rgba) || !placer.store(rgba)) {
            return false;
          }
        }
      }
    }
  }
  out.width = h.width;
  out.height = h.height;
  out.rgba = std::move(pixels);
  return true;
}

}  // namespace

bool read_tga_color(const std::uint8_t* p, std::uint32_t depth, std::uint32_t alpha_bits, std::uint8_t* out) {
  switch (depth) {
    case 8:
      out[0] = out[1] = out[2] = p[0];
      out[3] = 255;
      return true;
    case 15:
    case 16: {
      const std::uint32_t v = read_u16_le(p);
      out[0] = static_cast<std::uint8_t>(((v >> 10) & 31) * 255 / 31);
      out[1] = static_cast<std::uint8_t>(((v >> 5) & 31) * 255 / 31);
      out[2] = static_cast<std::uint8_t>((v & 31) * 255 / 31);
      out[3] = depth == 16 && (alpha_bits & 15) != 0 ? ((v & 0x8000) ? 255 : 0) : 255;
      return true;
    }
    case 24:
    case 32:
      out[0] = p[2];
      out[1] = p[1];
      out[2] = p[0];
      out[3] = depth == 32 ? p[3] : 255;
      return true;
    default:
      return false;
  }
}

bool load_tga_memory(const std::uint8_t* data, std::size_t size, Image& out) {
  out = Image{};
  try {
    if (decode_tga(data, size, out)) return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  out = Image{};
  return false;
}

bool save_tga_rgba8_file_impl(const char* path, const std::uint8_t* rgba, int width, int height) {
  // Sides beyond the 16-bit fields are refused rather than stored cut short.
  if (path == nullptr || rgba == nullptr || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
      !canvas_within_limit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
    return false;
  }
  const std::size_t pixel_bytes = std::size_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height) * 4;
  std::vector<std::uint8_t> file;
  try {
    file.assign(kHeaderBytes + pixel_bytes + kFooterBytes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  std::uint8_t* h = file.data();
  h[2] = kTrueColour;
  write_u16_le(h + 12, static_cast<std::uint16_t>(width));
  write_u16_le(h + 14, static_cast<std::uint16_t>(height));
  h[16] = 32;
  h[17] = kWrittenDescriptor;
  std::uint8_t* dst = h + kHeaderBytes;
  for (std::size_t i = 0; i < pixel_bytes; i += 4) {
    dst[i] = rgba[i + 2];
    dst[i + 1] = rgba[i + 1];
    dst[i + 2] = rgba[i];
    dst[i + 3] = rgba[i + 3];
  }
  // The footer's first 8 bytes stay 0: no extension or developer area.
  std::memcpy(dst + pixel_bytes + 8, kFooterSignature, sizeof kFooterSignature);
  return write_file_replacing(path, file.data(), file.size());
}

}  // namespace sd::png
