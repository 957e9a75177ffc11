// PNG frame decoding: inflating the image data and unfiltering plain and interlaced rows.

#include <cstring>
#include <utility>

#include "image/internal/byte_io.h"
#include "image/internal/png_decoder.h"

namespace sd::png {
namespace {

// Filtered rows are inflated under a cap of exactly the bytes the header implies, before any pixel
// memory is taken: a small file cannot claim a huge image without carrying the data for it.
bool inflate_exact(const std::vector<ByteSpan>& spans, std::size_t expected, Inflater& inflater) {
  // expected is passed to start as its cap. The size comparison then also rejects output that
  // stops short of it, so every later row read has data behind it.
  return inflater.start(spans, expected) && inflater.output.size() == expected;
}

}  // namespace

// parse_png accepts interlace 0 or 1 only, so any value other than 1 takes the plain path.
bool decode_png_frame(const Header& header, const std::vector<ByteSpan>& spans, const DecodeTables& tables,
                      std::vector<std::uint8_t>& pixels) {
  return header.interlace == 1 ? decode_interlaced(header, spans, tables, pixels)
                               : decode_non_interlaced(header, spans, tables, pixels);
}

// The filtered stream holds one filter byte per row: expected = (row_bytes + 1) * height. Example:
// 8-bit RGB with width 10 gives bits 24, row_bytes 30 and stride 31, so height 5 expects 155
// bytes.
bool decode_non_interlaced(const Header& header, const std::vector<ByteSpan>& spans, const DecodeTables& tables,
                           std::vector<std::uint8_t>& pixels) {
  const std::uint32_t bits = bits_per_pixel(header);
  std::size_t row_bytes;
  std::size_t pixel_count;
  std::size_t image_bytes;
  std::size_t stride;
  std::size_t expected;
  if (bits == 0 || !compute_row_bytes(header.width, bits, row_bytes) ||
      !compute_pixel_count(header.width, header.height, pixel_count) || !checked_mul(pixel_count, 4, image_bytes) ||
      !checked_add(row_bytes, 1, stride) || !checked_mul(stride, header.height, expected)) {
    return false;
  }
  Inflater inflater;
  if (!inflate_exact(spans, expected, inflater)) return false;

  const std::size_t out_row_bytes = static_cast<std::size_t>(header.width) * 4;
  if (header.colour_type == 6 && header.bit_depth == 8) {
    // The rows already have the image's layout: unfilter them in place, closing up the filter bytes,
    // so the decompressed buffer becomes the image without a second image-sized allocation.
    // Each filtered row is first copied aside, since its image row overlaps it.
    std::vector<std::uint8_t> rows = std::move(inflater.output);
    std::vector<std::uint8_t> filtered(stride);
    for (std::size_t y = 0; y < header.height; ++y) {
      std::memcpy(filtered.data(), rows.data() + y * stride, stride);
      // Output row y starts at y * out_row_bytes, where out_row_bytes is stride - 1. It therefore
      // ends before filtered row y + 1 starts, so no later filtered row is overwritten before it
      // is copied. The prior row is the image row already unfiltered just above.
      std::uint8_t* row = rows.data() + y * out_row_bytes;
      if (!unfilter_row_to(filtered[0], row, filtered.data() + 1, y == 0 ? nullptr : row - out_row_bytes, row_bytes,
                           4)) {
        return false;
      }
    }
    // The image occupies the first height * out_row_bytes bytes. The resize drops the leftover
    // tail, which is as long as the filter bytes were.
    rows.resize(image_bytes);
    pixels = std::move(rows);
    return true;
  }
  pixels.assign(image_bytes, 0);
  // Bytes per pixel for the filters' left neighbour, never less than 1. Supported depths always
  // give whole bytes.
  const std::size_t unit = bits / 8 > 0 ? bits / 8 : 1;
  std::vector<std::uint8_t> filtered(stride);
  std::vector<std::uint8_t> current(row_bytes);
  std::vector<std::uint8_t> previous(row_bytes);
  for (std::uint32_t y = 0; y < header.height; ++y) {
    if (!inflater.read_exact(filtered.data(), stride) ||
        !unfilter_row_to(filtered[0], current.data(), filtered.data() + 1, y == 0 ? nullptr : previous.data(),
                         row_bytes, unit) ||
        !convert_row_to_rgba8(header, current.data(), header.width, tables, pixels.data() + y * out_row_bytes)) {
      return false;
    }
    // Swapping makes the row just unfiltered the prior for the next row without copying.
    std::swap(current, previous);
  }
  // All rows have been decoded at this point, and the result is whatever the inflater's finish
  // reports.
  return inflater.finish();
}

bool decode_interlaced(const Header& header, const std::vector<ByteSpan>& spans, const DecodeTables& tables,
                       std::vector<std::uint8_t>& pixels) {
  const std::uint32_t bits = bits_per_pixel(header);
  std::size_t pixel_count;
  std::size_t image_bytes;
  if (bits == 0 || !compute_pixel_count(header.width, header.height, pixel_count) ||
      !checked_mul(pixel_count, 4, image_bytes)) {
    return false;
  }
  // Sums the filtered bytes of each non-empty pass. Empty passes carry no rows and no filter
  // bytes. Example: a 1x1 RGBA8 image has only pass 0, with 4 + 1 = 5 bytes.
  std::size_t expected = 0;
  std::size_t widest_row = 0;
  for (int pass = 0; pass < 7; ++pass) {
    const std::uint32_t pass_width = adam7_pass_extent(header.width, kAdam7StartX[pass], kAdam7StepX[pass]);
    const std::uint32_t pass_height = adam7_pass_extent(header.height, kAdam7StartY[pass], kAdam7StepY[pass]);
    if (pass_width == 0 || pass_height == 0) continue;
    std::size_t row_bytes;
    std::size_t pass_bytes;
    if (!compute_row_bytes(pass_width, bits, row_bytes) || !checked_mul(row_bytes + 1, pass_height, pass_bytes) ||
        !checked_add(expected, pass_bytes, expected)) {
      return false;
    }
    // The row buffers are sized once for the widest pass and reused for all seven passes.
    if (row_bytes > widest_row) widest_row = row_bytes;
  }
  Inflater inflater;
  if (!inflate_exact(spans, expected, inflater)) return false;
  // Pixel memory is allocated only after the stream proved to hold every expected byte.
  pixels.assign(image_bytes, 0);

  const std::size_t unit = bits / 8 > 0 ? bits / 8 : 1;
  std::vector<std::uint8_t> filtered(widest_row + 1);
  std::vector<std::uint8_t> current(widest_row);
  std::vector<std::uint8_t> previous(widest_row);
  for (int pass = 0; pass < 7; ++pass) {
    const std::uint32_t pass_width = adam7_pass_extent(header.width, kAdam7StartX[pass], kAdam7StepX[pass]);
    const std::uint32_t pass_height = adam7_pass_extent(header.height, kAdam7StartY[pass], kAdam7StepY[pass]);
    if (pass_width == 0 || pass_height == 0) continue;
    std::size_t row_bytes;
    // Same inputs that succeeded in the sizing loop above.
    compute_row_bytes(pass_width, bits, row_bytes);
    for (std::uint32_t r = 0; r < pass_height; ++r) {
      // Maps the pass row r to its image row, e.g. start 2 and step 4 put r = 1 at y = 6.
      const std::uint32_t y = kAdam7StartY[pass] + r * kAdam7StepY[pass];
      if (!inflater.read_exact(filtered.data(), row_bytes + 1) ||
          !unfilter_row_to(filtered[0], current.data(), filtered.data() + 1, r == 0 ? nullptr : previous.data(),
                           row_bytes, unit) ||
          !scatter_interlaced_row_to_rgba8(header, current.data(), pass_width, kAdam7StartX[pass], kAdam7StepX[pass],
                                           y, tables, pixels)) {
        return false;
      }
      std::swap(current, previous);
    }
  }
  return inflater.finish();
}

}  // namespace sd::png
