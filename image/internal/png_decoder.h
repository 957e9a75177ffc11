#pragma once
// PNG and animated PNG reading: the chunk walk, the conversion tables, unfiltering and the pixel
// conversions to RGBA8. `load_memory` strings these together.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/internal/inflater.h"

namespace sd::png {

// Adam7 passes: where each starts and how far apart its samples lie.
inline constexpr std::uint32_t kAdam7StartX[7] = {0, 4, 0, 2, 0, 1, 0};
inline constexpr std::uint32_t kAdam7StartY[7] = {0, 0, 4, 0, 2, 0, 1};
inline constexpr std::uint32_t kAdam7StepX[7] = {8, 8, 4, 4, 2, 2, 1};
inline constexpr std::uint32_t kAdam7StepY[7] = {8, 8, 8, 4, 4, 2, 2};

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bit_depth = 0;
  std::uint32_t colour_type = 0;
  std::uint32_t compression = 0;
  std::uint32_t filter = 0;
  std::uint32_t interlace = 0;
};

// The chunk walk's findings; the spans point into the file's bytes, which must outlive it.
struct ParsedPng {
  struct FrameControl {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t x_offset = 0;
    std::uint32_t y_offset = 0;
    std::uint32_t dispose_op = 0;
    std::uint32_t blend_op = 0;
  };
  struct Frame {
    FrameControl control;
    bool uses_idat = false;        // the default image is this frame
    std::vector<ByteSpan> spans;   // IDAT data, or fdAT data after its sequence number
  };

  Header header;
  bool has_ihdr = false;
  bool has_iend = false;
  bool animated = false;
  std::uint32_t num_frames = 0;
  std::uint64_t idat_bytes = 0;
  std::vector<std::uint8_t> palette;  // 3 bytes per entry
  std::vector<std::uint8_t> trns;
  std::vector<ByteSpan> idat_spans;
  std::vector<Frame> frames;
};

struct DecodeTables {
  std::vector<std::uint8_t> palette_rgba;  // 4 bytes per palette entry
  std::uint32_t trns_grey = 0;
  std::uint32_t trns_red = 0;
  std::uint32_t trns_green = 0;
  std::uint32_t trns_blue = 0;
  bool has_grey_key = false;
  bool has_rgb_key = false;
};

bool parse_png(const std::vector<std::uint8_t>& bytes, ParsedPng& parsed);
bool parse_png(const std::uint8_t* data, std::size_t size, ParsedPng& parsed);
bool build_decode_tables(const Header& header, const std::vector<std::uint8_t>& palette,
                         const std::vector<std::uint8_t>& trns, DecodeTables& tables);

bool decode_png_frame(const Header& header, const std::vector<ByteSpan>& spans, const DecodeTables& tables,
                      std::vector<std::uint8_t>& pixels);
bool decode_non_interlaced(const Header& header, const std::vector<ByteSpan>& spans, const DecodeTables& tables,
                           std::vector<std::uint8_t>& pixels);
bool decode_interlaced(const Header& header, const std::vector<ByteSpan>& spans, const DecodeTables& tables,
                       std::vector<std::uint8_t>& pixels);
bool decode_apng_squashed(const ParsedPng& parsed, const DecodeTables& tables, std::vector<std::uint8_t>& pixels);

// `out` must not overlap `filtered` or `prior`.
bool unfilter_row_to(std::uint32_t filter_type, std::uint8_t* out, const std::uint8_t* filtered,
                     const std::uint8_t* prior, std::size_t row_bytes, std::size_t unit);
bool convert_row_to_rgba8(const Header& header, const std::uint8_t* row, std::size_t pixel_count,
                          const DecodeTables& tables, std::uint8_t* out);
bool scatter_interlaced_row_to_rgba8(const Header& header, const std::uint8_t* row, std::size_t pixel_count,
                                     std::uint32_t start_x, std::uint32_t step_x, std::uint32_t y,
                                     const DecodeTables& tables, std::vector<std::uint8_t>& image);
// Straight-alpha "over" of one RGBA pixel onto another.
void alpha_over_pixel(std::uint8_t* dst, const std::uint8_t* src);

int paeth_predictor(int a, int b, int c);
std::uint32_t channels_for_colour_type(std::uint32_t colour_type);
bool is_supported_bit_depth(std::uint32_t colour_type, std::uint32_t depth);
std::uint32_t bits_per_pixel(const Header& header);
bool compute_row_bytes(std::uint32_t width, std::uint32_t bits, std::size_t& out);
bool compute_pixel_count(std::uint32_t width, std::uint32_t height, std::size_t& out);
inline std::uint8_t sample_to_u8(std::uint32_t sample, std::uint32_t depth) {
  return static_cast<std::uint8_t>(depth == 8 ? sample : (sample * 255 + 32767) / 65535);
}
inline std::uint32_t read_sample_exact(const std::uint8_t* p, std::uint32_t depth) {
  return depth == 8 ? p[0] : (static_cast<std::uint32_t>(p[0]) << 8) | p[1];
}
inline std::uint32_t read_trns_sample(const std::uint8_t* p) { return (static_cast<std::uint32_t>(p[0]) << 8) | p[1]; }
inline std::uint32_t adam7_pass_extent(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
  return size <= start ? 0 : (size - start - 1) / step + 1;
}

}  // namespace sd::png
