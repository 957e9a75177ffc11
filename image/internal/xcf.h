/*
 * Declares the XCF image and layer records and the readers that fill and use them. Most readers
 * take the whole file as a data pointer and size, with 64-bit offsets into it. Layer parsing and
 * pixel decoding both take the image record as input. Pixel decoding produces RGBA bytes, and
 * xcf_pixel_to_rgba converts a single pixel given its layer type and opacity.
 */
#pragma once
// XCF pieces below `load_xcf_memory`: the image and layer records and the walks over their parts.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sd::png {

struct XcfImageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t base_type = 0;     // 0 RGB, 1 grey, 2 indexed
  std::uint32_t version = 0;       // 0 for the "file" version text
  // Passed as the width of each offset to xcf_read_pointer_at and xcf_take_pointer.
  std::uint32_t pointer_size = 4;  // file offsets grew to 8 bytes in version 11
  std::uint32_t compression = 0;   // 0 none, 1 RLE, 2 zlib
  std::vector<std::uint8_t> colormap;  // 3 bytes per entry
};

struct XcfLayerInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t type = 0;  // 0 RGB, 1 RGBA, 2 grey, 3 grey + alpha, 4 indexed, 5 indexed + alpha
  bool visible = true;
  std::uint32_t opacity = 255;
  // Signed, so a layer can start left of or above the image's origin.
  std::int32_t x_offset = 0;
  std::int32_t y_offset = 0;
  std::uint64_t hierarchy = 0;  // file offset
};

bool xcf_read_u32_at(const std::uint8_t* data, std::size_t size, std::uint64_t offset, std::uint32_t& out);
bool xcf_read_pointer_at(const std::uint8_t* data, std::size_t size, std::uint64_t offset,
                         std::uint32_t pointer_size, std::uint64_t& out);
// The take forms advance the caller's position, while the at forms read at a fixed offset.
bool xcf_take_u32(const std::uint8_t* data, std::size_t size, std::uint64_t& position, std::uint32_t& out);
bool xcf_take_pointer(const std::uint8_t* data, std::size_t size, std::uint64_t& position,
                      std::uint32_t pointer_size, std::uint64_t& out);
bool xcf_skip_string(const std::uint8_t* data, std::size_t size, std::uint64_t& position);
bool xcf_parse_image_properties(const std::uint8_t* data, std::size_t size, std::uint64_t& position,
                                XcfImageInfo& info);
bool xcf_parse_layer_properties(const std::uint8_t* data, std::size_t size, std::uint64_t& position,
                                XcfLayerInfo& layer);
bool xcf_parse_layer(const std::uint8_t* data, std::size_t size, const XcfImageInfo& info,
                     std::uint64_t layer_offset, XcfLayerInfo& layer);
bool xcf_decode_layer_pixels(const std::uint8_t* data, std::size_t size, const XcfImageInfo& info,
                             const XcfLayerInfo& layer, std::vector<std::uint8_t>& rgba);
// `available` bounds the input that may be read, while the output size follows from pixel_count
// and bytes_per_pixel.
bool xcf_decode_rle_tile(const std::uint8_t* data, std::size_t available, std::size_t pixel_count,
                         std::size_t bytes_per_pixel, std::vector<std::uint8_t>& out);
void xcf_pixel_to_rgba(const std::uint8_t* pixel, std::uint32_t layer_type, const XcfImageInfo& info,
                       std::uint32_t opacity, std::uint8_t* out);
std::uint32_t xcf_expected_bpp(std::uint32_t layer_type);
void xcf_append_string(std::vector<std::uint8_t>& bytes, const char* text);

}  // namespace sd::png
