// PNG rows to RGBA8: conversion tables, the row unfilters and the pixel conversions per colour type.

#include <cstdlib>
#include <cstring>

#include "image/internal/byte_io.h"
#include "image/internal/png_decoder.h"

namespace sd::png {
namespace {

// Scanline filter types.
constexpr std::uint32_t kFilterNone = 0;
// Filter type numbers as stored in the first byte of each filtered row. Values above 4 fail in
// unfilter_fixed.
constexpr std::uint32_t kFilterSub = 1;
constexpr std::uint32_t kFilterUp = 2;
constexpr std::uint32_t kFilterAverage = 3;
constexpr std::uint32_t kFilterPaeth = 4;

// One pixel of any supported layout to RGBA8; fails only for a palette index past the palette.
inline bool convert_pixel(const Header& header, const std::uint8_t* px, const DecodeTables& tables,
                          std::uint8_t* out) {
  // Samples are 1 or 2 bytes, since only depths 8 and 16 pass is_supported_bit_depth.
  const std::uint32_t depth = header.bit_depth;
  const std::uint32_t sample_bytes = depth / 8;
  switch (header.colour_type) {
    case 0: {
      const std::uint32_t grey = read_sample_exact(px, depth);
      out[0] = out[1] = out[2] = sample_to_u8(grey, depth);
      // The key is compared at full sample precision before reduction to 8 bits. At depth 16, two
      // greys that reduce to the same byte can therefore differ in alpha.
      out[3] = tables.has_grey_key && grey == tables.trns_grey ? 0 : 255;
      return true;
    }
    case 2: {
      const std::uint32_t r = read_sample_exact(px, depth);
      const std::uint32_t g = read_sample_exact(px + sample_bytes, depth);
      const std::uint32_t b = read_sample_exact(px + 2 * sample_bytes, depth);
      out[0] = sample_to_u8(r, depth);
      out[1] = sample_to_u8(g, depth);
      out[2] = sample_to_u8(b, depth);
      out[3] = tables.has_rgb_key && r == tables.trns_red && g == tables.trns_green && b == tables.trns_blue ? 0 : 255;
      return true;
    }
    case 3: {
      const std::size_t index = px[0];
      // palette_rgba holds 4 bytes per entry. Example: with 16 entries, index 16 fails the pixel
      // and so the whole row.
      if (index >= tables.palette_rgba.size() / 4) return false;
      std::memcpy(out, tables.palette_rgba.data() + index * 4, 4);
      return true;
    }
    case 4:
      // Grey plus alpha: grey fills the three colour bytes and the second sample becomes alpha.
      out[0] = out[1] = out[2] = sample_to_u8(read_sample_exact(px, depth), depth);
      out[3] = sample_to_u8(read_sample_exact(px + sample_bytes, depth), depth);
      return true;
    case 6:
      for (std::uint32_t i = 0; i < 4; ++i) out[i] = sample_to_u8(read_sample_exact(px + i * sample_bytes, depth), depth);
      return true;
    default:
      return false;
  }
}

}  // namespace

// Returns whichever of a (left), b (above) and c (upper left) is closest to a + b - c, with ties
// going first to a, then to b. Example: a=10, b=20, c=15 gives p=15 and distances 5, 5, 0, so c is
// returned.
int paeth_predictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Unknown colour types give 0 channels, which makes bits_per_pixel 0, and the decoders reject
// that.
std::uint32_t channels_for_colour_type(std::uint32_t colour_type) {
  switch (colour_type) {
    case 0:
    case 3:
      return 1;
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 0;
  }
}

// Only 8- and 16-bit samples are supported, and palettes only 8-bit, so every pixel spans whole
// bytes.
bool is_supported_bit_depth(std::uint32_t colour_type, std::uint32_t depth) {
  switch (colour_type) {
    case 0:
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    case 3:
      return depth == 8;
    default:
      return false;
  }
}

std::uint32_t bits_per_pixel(const Header& header) {
  return header.bit_depth * channels_for_colour_type(header.colour_type);
}

// Rounds bits up to whole bytes. Example: width 10 at 24 bits gives (240 + 7) / 8 = 30.
bool compute_row_bytes(std::uint32_t width, std::uint32_t bits, std::size_t& out) {
  std::size_t total;
  if (!checked_mul(width, bits, total) || !checked_add(total, 7, total)) return false;
  out = total / 8;
  return true;
}

bool compute_pixel_count(std::uint32_t width, std::uint32_t height, std::size_t& out) {
  return checked_mul(width, height, out);
}

// tables is reset first, so keys and palette from an earlier image never carry over.
bool build_decode_tables(const Header& header, const std::vector<std::uint8_t>& palette,
                         const std::vector<std::uint8_t>& trns, DecodeTables& tables) {
  tables = DecodeTables{};
  switch (header.colour_type) {
    case 3: {
      if (palette.empty() || palette.size() % 3 != 0) return false;
      const std::size_t entries = palette.size() / 3;
      // Every entry starts with alpha 255, so entries beyond the tRNS data stay opaque.
      tables.palette_rgba.assign(entries * 4, 255);
      for (std::size_t i = 0; i < entries; ++i) std::memcpy(&tables.palette_rgba[i * 4], &palette[i * 3], 3);
      // A later, shorter palette can leave transparency values without an entry; they are dropped.
      for (std::size_t i = 0; i < trns.size() && i < entries; ++i) tables.palette_rgba[i * 4 + 3] = trns[i];
      return true;
    }
    case 0:
      if (trns.empty()) return true;
      if (trns.size() != 2) return false;
      // The key is kept at full sample width for the exact comparison in convert_pixel.
      tables.trns_grey = read_trns_sample(trns.data());
      tables.has_grey_key = true;
      return true;
    case 2:
      if (trns.empty()) return true;
      if (trns.size() != 6) return false;
      tables.trns_red = read_trns_sample(trns.data());
      tables.trns_green = read_trns_sample(trns.data() + 2);
      tables.trns_blue = read_trns_sample(trns.data() + 4);
      tables.has_rgb_key = true;
      return true;
    case 4:
    case 6:
      // Types that already carry alpha accept no tRNS at all.
      return trns.empty();
    default:
      return false;
  }
}

namespace {

// The filters with a fixed unit, so the compiler sees `unit` independent byte chains per pixel.
template <std::size_t kUnit>
bool unfilter_fixed(std::uint32_t filter_type, std::uint8_t* __restrict out, const std::uint8_t* __restrict filtered,
                    const std::uint8_t* __restrict prior, std::size_t row_bytes, std::size_t unit) {
  // step is the compile-time unit, or the runtime unit for kUnit 0. lead is the bytes of the first
  // pixel, which have no left neighbour, clamped to row_bytes.
  const std::size_t step = kUnit != 0 ? kUnit : unit;
  const std::size_t lead = step < row_bytes ? step : row_bytes;
  switch (filter_type) {
    case kFilterNone:
      std::memcpy(out, filtered, row_bytes);
      return true;
    case kFilterSub:
      std::memcpy(out, filtered, lead);
      // Each byte adds the already reconstructed byte one pixel to the left, wrapping modulo 256
      // through the cast.
      for (std::size_t i = lead; i < row_bytes; ++i) out[i] = static_cast<std::uint8_t>(filtered[i] + out[i - step]);
      return true;
    case kFilterUp:
      // A null prior stands for a row of zeros, so Up reduces to a copy.
      if (prior == nullptr) {
        std::memcpy(out, filtered, row_bytes);
      } else {
        for (std::size_t i = 0; i < row_bytes; ++i) out[i] = static_cast<std::uint8_t>(filtered[i] + prior[i]);
      }
      return true;
    case kFilterAverage:
      if (prior == nullptr) {
        std::memcpy(out, filtered, lead);
        for (std::size_t i = lead; i < row_bytes; ++i) {
          // With a zero row above, the average is just the left byte halved.
          out[i] = static_cast<std::uint8_t>(filtered[i] + (out[i - step] >> 1));
        }
      } else {
        for (std::size_t i = 0; i < lead; ++i) out[i] = static_cast<std::uint8_t>(filtered[i] + (prior[i] >> 1));
        for (std::size_t i = lead; i < row_bytes; ++i) {
          // The sum is formed in int, so 255 + 255 = 510 shifts to 255 without losing the carry.
          out[i] = static_cast<std::uint8_t>(filtered[i] + ((out[i - step] + prior[i]) >> 1));
        }
      }
      return true;
    case kFilterPaeth:
      if (prior == nullptr) {
        // With the row above all zeros the predictor always picks the left byte.
        std::memcpy(out, filtered, lead);
        for (std::size_t i = lead; i < row_bytes; ++i) out[i] = static_cast<std::uint8_t>(filtered[i] + out[i - step]);
      } else {
        // For the first pixel, left and upper left are zero, so paeth_predictor(0, b, 0) returns
        // b.
        for (std::size_t i = 0; i < lead; ++i) out[i] = static_cast<std::uint8_t>(filtered[i] + prior[i]);
        for (std::size_t i = lead; i < row_bytes; ++i) {
          out[i] = static_cast<std::uint8_t>(filtered[i] + paeth_predictor(out[i - step], prior[i], prior[i - step]));
        }
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

// Maps the unit to a fixed-size instantiation. Units 1, 2, 3, 4, 6 and 8 cover 8- and 16-bit
// pixels with 1 to 4 channels; any other unit falls back to the runtime step.
bool unfilter_row_to(std::uint32_t filter_type, std::uint8_t* out, const std::uint8_t* filtered,
                     const std::uint8_t* prior, std::size_t row_bytes, std::size_t unit) {
  switch (unit) {
    case 1:
      return unfilter_fixed<1>(filter_type, out, filtered, prior, row_bytes, unit);
    case 2:
      return unfilter_fixed<2>(filter_type, out, filtered, prior, row_bytes, unit);
    case 3:
      return unfilter_fixed<3>(filter_type, out, filtered, prior, row_bytes, unit);
    case 4:
      return unfilter_fixed<4>(filter_type, out, filtered, prior, row_bytes, unit);
    case 6:
      return unfilter_fixed<6>(filter_type, out, filtered, prior, row_bytes, unit);
    case 8:
      return unfilter_fixed<8>(filter_type, out, filtered, prior, row_bytes, unit);
    default:
      return unfilter_fixed<0>(filter_type, out, filtered, prior, row_bytes, unit);
  }
}

bool convert_row_to_rgba8(const Header& header, const std::uint8_t* row, std::size_t pixel_count,
                          const DecodeTables& tables, std::uint8_t* out) {
  // 8-bit RGBA rows already have the output layout and are copied whole.
  if (header.colour_type == 6 && header.bit_depth == 8) {
    std::memcpy(out, row, pixel_count * 4);
    return true;
  }
  const std::size_t pixel_bytes = bits_per_pixel(header) / 8;
  for (std::size_t i = 0; i < pixel_count; ++i) {
    if (!convert_pixel(header, row + i * pixel_bytes, tables, out + i * 4)) return false;
  }
  return true;
}

bool scatter_interlaced_row_to_rgba8(const Header& header, const std::uint8_t* row, std::size_t pixel_count,
                                     std::uint32_t start_x, std::uint32_t step_x, std::uint32_t y,
                                     const DecodeTables& tables, std::vector<std::uint8_t>& image) {
  const std::size_t pixel_bytes = bits_per_pixel(header) / 8;
  // Output x runs from start_x in steps of step_x. Example: start 4 and step 8 put i=0 at x=4 and
  // i=1 at x=12. The other pixels of the row are filled by other passes.
  std::uint8_t* image_row = image.data() + static_cast<std::size_t>(y) * header.width * 4;
  for (std::size_t i = 0; i < pixel_count; ++i) {
    const std::size_t x = start_x + i * step_x;
    if (!convert_pixel(header, row + i * pixel_bytes, tables, image_row + x * 4)) return false;
  }
  return true;
}

}  // namespace sd::png
