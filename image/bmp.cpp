// BMP reader (core and info headers, palettes, bit fields) and the 32-bit top-down BMP writer.

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "image/internal/byte_io.h"
#include "image/internal/format_readers.h"

namespace sd::png {
namespace {

// The file header and the fields up to the bit count must be present before anything is read.
constexpr std::size_t kMinBmpBytes = 26;
constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::uint32_t kCoreHeaderBytes = 12;
constexpr std::uint32_t kInfoHeaderBytes = 40;
// V2 headers and above carry the colour masks inside the header, V3 and above the alpha mask too.
constexpr std::uint32_t kHeaderWithMasksBytes = 52;
constexpr std::uint32_t kHeaderWithAlphaMaskBytes = 56;
// Where the masks sit: right after a 40-byte header, or at the same place inside a longer one.
constexpr std::size_t kRedMaskOffset = 54;
constexpr std::size_t kAlphaMaskOffset = 66;
// Three colour masks, or four with alpha, when they follow a 40-byte header.
constexpr std::size_t kColourMaskBytes = 12;
constexpr std::size_t kColourAndAlphaMaskBytes = 16;
// Without masks in the file, 16-bit pixels are 5-5-5 and 32-bit pixels B, G, R and a fourth byte.
constexpr std::uint32_t kDefault16Masks[3] = {0x7C00, 0x03E0, 0x001F};
constexpr std::uint32_t kDefault32Masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
constexpr std::uint32_t kCompressionRgb = 0;
constexpr std::uint32_t kCompressionBitfields = 3;
constexpr std::uint32_t kCompressionAlphaBitfields = 6;

// The written file: a 14-byte file header and a 108-byte V4 header, then the pixels.
constexpr std::uint32_t kWrittenHeaderBytes = 122;
constexpr std::uint32_t kV4HeaderBytes = 108;
// 72 dots per inch, as pixels per metre.
constexpr std::uint32_t kPixelsPerMetre = 2835;
// The colour space tag of sRGB, the bytes "BGRs" read little-endian.
constexpr std::uint32_t kColourSpaceSrgb = 0x73524742;
// The file size field is 32 bits.
constexpr std::uint64_t kMaxBmpFileBytes = 0xFFFFFFFFull;

// One colour mask with its shift and width taken once per image rather than per pixel; gives the
// same values as scale_masked_sample.
struct MaskField {
  std::uint32_t mask = 0;
  std::uint32_t shift = 0;
  std::uint64_t max = 0;
  bool whole_byte = false;  // an 8-bit field already spans 0..255
  explicit MaskField(std::uint32_t m) : mask(m), shift(count_mask_shift(m)) {
    max = (std::uint64_t{1} << count_mask_bits(m)) - 1;
    whole_byte = max == 255;
  }
  std::uint8_t scale(std::uint32_t value) const {
    if (mask == 0) return 0;
    const std::uint64_t sample = (value & mask) >> shift;
    if (whole_byte) return static_cast<std::uint8_t>(sample);
    return static_cast<std::uint8_t>((sample * 255 + max / 2) / max);
  }
};

struct BmpHeader {
  std::uint32_t data_offset = 0;
  std::uint32_t header_bytes = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool top_down = false;
  std::uint32_t planes = 0;
  std::uint32_t bits = 0;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
};

bool read_bmp_header(const std::uint8_t* data, std::size_t size, BmpHeader& h) {
  h.data_offset = read_u32_le(data + 10);
  h.header_bytes = read_u32_le(data + 14);
  if (h.header_bytes == kCoreHeaderBytes) {
    h.width = read_u16_le(data + 18);
    h.height = read_u16_le(data + 20);
    h.planes = read_u16_le(data + 22);
    h.bits = read_u16_le(data + 24);
    // An image without area has no pixels to show.
    return h.width != 0 && h.height != 0;
  }
  if (h.header_bytes < kInfoHeaderBytes) return false;
  if (size - kFileHeaderBytes < h.header_bytes) return false;
  const std::int64_t width = read_s32_le(data + 18);
  const std::int64_t height = read_s32_le(data + 22);
  if (width < 1 || height == 0) return false;
  h.width = static_cast<std::uint64_t>(width);
  // In 64 bits, so the most negative height has a magnitude instead of overflowing.
  h.top_down = height < 0;
  h.height = static_cast<std::uint64_t>(height < 0 ? -height : height);
  h.planes = read_u16_le(data + 26);
  h.bits = read_u16_le(data + 28);
  h.compression = read_u32_le(data + 30);
  h.colours_used = read_u32_le(data + 46);
  return true;
}

bool read_masks(const std::uint8_t* data, std::size_t size, BmpHeader& h) {
  if (h.compression == kCompressionRgb) return true;
  if (h.compression != kCompressionBitfields && h.compression != kCompressionAlphaBitfields) return false;
  const bool alpha_kind = h.compression == kCompressionAlphaBitfields;
  bool read_alpha;
  if (h.header_bytes < kHeaderWithMasksBytes) {
    if (size < (alpha_kind ? kAlphaMaskOffset + 4 : kAlphaMaskOffset)) return false;
    read_alpha = alpha_kind;
  } else {
    read_alpha = h.header_bytes >= kHeaderWithAlphaMaskBytes;
  }
  for (int i = 0; i < 3; ++i) h.masks[i] = read_u32_le(data + kRedMaskOffset + 4 * i);
  if (read_alpha) h.masks[3] = read_u32_le(data + kAlphaMaskOffset);
  return true;
}

bool read_palette(const std::uint8_t* data, std::size_t size, const BmpHeader& h, std::vector<std::uint8_t>& table) {
  const bool core = h.header_bytes == kCoreHeaderBytes;
  std::size_t start = kFileHeaderBytes + h.header_bytes;
  if (!core && h.header_bytes < kHeaderWithMasksBytes) {
    if (h.compression == kCompressionBitfields) start += kColourMaskBytes;
    if (h.compression == kCompressionAlphaBitfields) start += kColourAndAlphaMaskBytes;
  }
  const std::size_t entries = h.colours_used != 0 ? h.colours_used : std::size_t{1} << h.bits;
  const std::size_t entry_bytes = core ? 3 : 4;
  std::size_t table_bytes;
  std::size_t end;
  if (!checked_mul(entries, entry_bytes, table_bytes) || !checked_add(start, table_bytes, end) || end > size) {
    return false;
  }
  table.resize(entries * 4);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint8_t* p = data + start + i * entry_bytes;
    table[i * 4] = p[2];
    table[i * 4 + 1] = p[1];
    table[i * 4 + 2] = p[0];
    table[i * 4 + 3] = 255;
  }
  return true;
}

bool decode_bmp(const std::uint8_t* data, std::size_t size, Image& out) {
  if (data == nullptr || size < kMinBmpBytes || data[0] != 'B' || data[1] != 'M') return false;
  BmpHeader h;
  if (!read_bmp_header(data, size, h)) return false;
  if (h.planes != 1 || size <= h.data_offset) return false;
  if (!read_masks(data, size, h)) return false;
  const bool no_colour_masks = h.masks[0] == 0 && h.masks[1] == 0 && h.masks[2] == 0;
  if (h.bits == 16 && no_colour_masks) std::copy(kDefault16Masks, kDefault16Masks + 3, h.masks);
  if (h.bits == 32 && no_colour_masks) std::copy(kDefault32Masks, kDefault32Masks + 4, h.masks);
  std::vector<std::uint8_t> table;
  if (h.bits <= 8 && h.bits != 0 && !read_palette(data, size, h, table)) return false;
  if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) return false;

  // Width is below 2^31 and bits at most 32, so the row size cannot overflow 64 bits.
  const std::size_t stride = static_cast<std::size_t>((h.width * h.bits + 31) / 32 * 4);
  std::size_t rows_bytes;
  std::size_t pixel_count;
  std::size_t out_bytes;
  if (!canvas_within_limit(h.width, h.height) || !checked_mul(stride, h.height, rows_bytes) ||
      rows_bytes > size - h.data_offset ||
      !checked_mul(h.width, h.height, pixel_count) || !checked_mul(pixel_count, 4, out_bytes)) {
    return false;
  }
  const std::size_t width = h.width;
  const std::size_t height = h.height;
  std::vector<std::uint8_t> pixels(out_bytes);
  const MaskField fields[4] = {MaskField(h.masks[0]), MaskField(h.masks[1]), MaskField(h.masks[2]),
                               MaskField(h.masks[3])};
  const bool has_alpha = h.masks[3] != 0;
  bool any_alpha = false;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = data + h.data_offset + (h.top_down ? y : height - 1 - y) * stride;
    std::uint8_t* dst = pixels.data() + y * width * 4;
    if (h.bits <= 8) {
      for (std::size_t x = 0; x < width; ++x, dst += 4) {
        std::size_t index;
        if (h.bits == 1) {
          index = (row[x / 8] >> (7 - x % 8)) & 1;
        } else if (h.bits == 4) {
          index = x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15;
        } else {
          index = row[x];
        }
        if (index * 4 + 3 >= table.size()) return false;
        std::memcpy(dst, table.data() + index * 4, 4);
      }
    } else if (h.bits == 24) {
      for (std::size_t x = 0; x < width; ++x, dst += 4, row += 3) {
        dst[0] = row[2];
        dst[1] = row[1];
        dst[2] = row[0];
        dst[3] = 255;
      }
    } else {
      const std::size_t step = h.bits / 8;
      for (std::size_t x = 0; x < width; ++x, dst += 4, row += step) {
        const std::uint32_t v = step == 2 ? read_u16_le(row) : read_u32_le(row);
        dst[0] = fields[0].scale(v);
        dst[1] = fields[1].scale(v);
        dst[2] = fields[2].scale(v);
        dst[3] = has_alpha ? fields[3].scale(v) : 255;
        any_alpha |= dst[3] != 0;
      }
    }
  }
  // A 32-bit file whose alpha channel is all zero was written without alpha in mind.
  if (h.bits == 32 && has_alpha && !any_alpha) {
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  }
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.rgba = std::move(pixels);
  return true;
}

}  // namespace

bool load_bmp_memory(const std::uint8_t* data, std::size_t size, Image& out) {
  out = Image{};
  try {
    if (decode_bmp(data, size, out)) return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  out = Image{};
  return false;
}

bool save_bmp_rgba8_file_impl(const char* path, const std::uint8_t* rgba, int width, int height) {
  if (path == nullptr || rgba == nullptr || width < 1 || height < 1 ||
      !canvas_within_limit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
    return false;
  }
  std::size_t row_bytes;
  std::size_t pixel_bytes;
  if (!checked_mul(static_cast<std::size_t>(width), 4, row_bytes) ||
      !checked_mul(row_bytes, static_cast<std::size_t>(height), pixel_bytes) ||
      pixel_bytes > kMaxBmpFileBytes - kWrittenHeaderBytes) {
    return false;
  }
  std::vector<std::uint8_t> file;
  try {
    file.assign(kWrittenHeaderBytes + pixel_bytes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  std::uint8_t* h = file.data();
  h[0] = 'B';
  h[1] = 'M';
  write_u32_le(h + 2, static_cast<std::uint32_t>(kWrittenHeaderBytes + pixel_bytes));
  write_u32_le(h + 10, kWrittenHeaderBytes);
  write_u32_le(h + 14, kV4HeaderBytes);
  write_u32_le(h + 18, static_cast<std::uint32_t>(width));
  // Negative: rows are stored top row first, as the caller holds them.
  write_u32_le(h + 22, static_cast<std::uint32_t>(-static_cast<std::int64_t>(height)));
  write_u16_le(h + 26, 1);
  write_u16_le(h + 28, 32);
  write_u32_le(h + 30, kCompressionBitfields);
  write_u32_le(h + 34, static_cast<std::uint32_t>(pixel_bytes));
  write_u32_le(h + 38, kPixelsPerMetre);
  write_u32_le(h + 42, kPixelsPerMetre);
  for (int i = 0; i < 4; ++i) write_u32_le(h + kRedMaskOffset + 4 * i, kDefault32Masks[i]);
  write_u32_le(h + 70, kColourSpaceSrgb);
  std::uint8_t* dst = h + kWrittenHeaderBytes;
  for (std::size_t i = 0; i < pixel_bytes; i += 4) {
    dst[i] = rgba[i + 2];
    dst[i + 1] = rgba[i + 1];
    dst[i + 2] = rgba[i];
    dst[i + 3] = rgba[i + 3];
  }
  return write_file_replacing(path, file.data(), file.size());
}

}  // namespace sd::png
