// Animated PNG: the straight-alpha "over" operation and the composition of all frames into one image.

#include <cstring>

#include "image/internal/byte_io.h"
#include "image/internal/png_decoder.h"

namespace sd::png {

// Composites src over dst in place with straight alpha. A transparent source changes dst only when
// dst is also transparent, and then copies src whole. An opaque source, or a transparent dst, is a
// plain copy.
void alpha_over_pixel(std::uint8_t* dst, const std::uint8_t* src) {
  const std::uint32_t sa = src[3];
  const std::uint32_t da = dst[3];
  if (sa == 0) {
    if (da == 0) std::memcpy(dst, src, 4);
    return;
  }
  if (sa == 255 || da == 0) {
    std::memcpy(dst, src, 4);
    return;
  }
  // Output alpha is sa plus da scaled by the share sa leaves uncovered, rounded. For example, sa
  // 128 and da 255 give 128 + (255*127+127)/255 = 128 + 127 = 255.
  const std::uint32_t oa = sa + (da * (255 - sa) + 127) / 255;
  for (int i = 0; i < 3; ++i) {
    // Weighted colour sum divided by oa, with oa/2 added so the result rounds to nearest; oa is at
    // least sa, which is nonzero here, so there is no division by zero.
    dst[i] = static_cast<std::uint8_t>((sa * src[i] + (dst[i] * da * (255 - sa) + 127) / 255 + oa / 2) / oa);
  }
  dst[3] = static_cast<std::uint8_t>(oa);
}

// Decodes each frame and draws it at its offset onto a canvas of the header's size. blend_op 0
// copies the rows, and any other value composites them with alpha_over_pixel. Any frame that fails
// to decode fails the whole image.
bool decode_apng_squashed(const ParsedPng& parsed, const DecodeTables& tables, std::vector<std::uint8_t>& pixels) {
  const Header& header = parsed.header;
  std::size_t canvas_bytes;
  if (!compute_pixel_count(header.width, header.height, canvas_bytes) || !checked_mul(canvas_bytes, 4, canvas_bytes)) {
    return false;
  }
  pixels.clear();
  bool first_uses_idat = false;
  // True when any frame uses the IDAT data. Only when none does is the IDAT image decoded as the
  // starting canvas, and then it must be exactly canvas_bytes long.
  for (const ParsedPng::Frame& frame : parsed.frames) first_uses_idat = first_uses_idat || frame.uses_idat;
  if (!first_uses_idat) {
    if (!decode_png_frame(header, parsed.idat_spans, tables, pixels) || pixels.size() != canvas_bytes) return false;
  }
  // Otherwise the first frame is the default image, which covers the canvas (the chunk walk makes
  // sure); the canvas is taken only once that frame's data has decoded.
  std::vector<std::uint8_t> frame_pixels;
  for (const ParsedPng::Frame& frame : parsed.frames) {
    Header frame_header = header;
    frame_header.width = frame.control.width;
    frame_header.height = frame.control.height;
    if (!decode_png_frame(frame_header, frame.spans, tables, frame_pixels)) return false;
    // When no starting canvas was decoded, the canvas becomes all-zero, transparent black, only
    // once the first frame has decoded.
    if (pixels.empty()) pixels.assign(canvas_bytes, 0);
    const std::size_t frame_row = static_cast<std::size_t>(frame.control.width) * 4;
    for (std::uint32_t y = 0; y < frame.control.height; ++y) {
      std::uint8_t* dst = pixels.data() +
                          ((static_cast<std::size_t>(frame.control.y_offset) + y) * header.width + frame.control.x_offset) * 4;
      const std::uint8_t* src = frame_pixels.data() + y * frame_row;
      if (frame.control.blend_op == 0) {
        std::memcpy(dst, src, frame_row);
      } else {
        for (std::uint32_t x = 0; x < frame.control.width; ++x) alpha_over_pixel(dst + x * 4, src + x * 4);
      }
    }
  }
  // The canvas must end at exactly the header's size.
  return pixels.size() == canvas_bytes;
}

}  // namespace sd::png
