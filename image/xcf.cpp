// XCF reader (8-bit RGB, grey and indexed layers; raw, RLE and zlib tiles) and the one-layer writer.

#include "image/internal/xcf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "common/saturating.h"
#include "image/internal/byte_io.h"
#include "image/internal/format_readers.h"
#include "image/internal/inflater.h"
#include "image/internal/png_decoder.h"

namespace sd::png {
namespace {

// Only these nine characters are compared; the literal's terminating 0 is not part of the match.
constexpr char kMagic[] = "gimp xcf ";
constexpr std::size_t kMagicLength = 9;
// The magic, a four-byte version text and its terminating 0, then width, height and base type.
constexpr std::size_t kMinXcfBytes = 30;
// Byte 13 must be the 0 that ends the version text, and the canvas width starts at byte 14, right
// after it.
constexpr std::size_t kVersionTextEnd = 13;
constexpr std::size_t kCanvasFieldsOffset = 14;
// Base types 0, 1 and 2 are accepted; any value of 3 or more fails the load.
constexpr std::uint32_t kBaseTypeCount = 3;
// Versions above 3 carry a precision word; these three all mean 8-bit integer samples.
constexpr std::uint32_t kFirstVersionWithPrecision = 4;
constexpr std::uint32_t kPrecisions8Bit[3] = {0, 100, 150};
// File offsets widened from 4 to 8 bytes in this version.
constexpr std::uint32_t kFirstVersionWith64BitOffsets = 11;
// Tiles are 64 by 64 pixels, except those on the right and bottom edges, which hold only what is
// left of the side.
constexpr std::uint32_t kTileSide = 64;
// Every opacity is kept in 0..255 so that the alpha scaling in xcf_pixel_to_rgba never exceeds
// 255.
constexpr std::uint32_t kMaxOpacity = 255;
// Indexed pixels carry a one-byte index, so a colormap never needs more than 256 entries.
constexpr std::uint32_t kMaxColormapEntries = 256;

// Only these property types are acted on; walk_properties skips every other type by its length.
enum Property : std::uint32_t {
  kPropEnd = 0,
  kPropColormap = 1,
  kPropOpacity = 6,
  kPropMode = 7,
  kPropVisible = 8,
  kPropOffsets = 15,
  kPropCompression = 17,
  kPropFloatOpacity = 33,
};

// The compression comes from an image property and applies to every tile of every layer.
enum Compression : std::uint32_t { kCompressNone = 0, kCompressRle = 1, kCompressZlib = 2 };

// The written file: version 3 (4-byte offsets, no precision word) and one RGBA layer.
constexpr char kWrittenMagic[] = "gimp xcf v003";
// Layer type 1 is RGB with alpha, which xcf_expected_bpp maps to 4 bytes per pixel.
constexpr std::uint32_t kLayerTypeRgba = 1;
constexpr std::uint32_t kWrittenBytesPerPixel = 4;
// Offsets are 32-bit words, and each tile needs one.
constexpr std::uint64_t kMaxWrittenOffset = 0xFFFFFFFFull;
// Each tile needs one 4-byte table word, so more tiles than this could not fit below the largest
// 32-bit offset.
constexpr std::uint64_t kMaxWrittenTiles = kMaxWrittenOffset / 4;

// Rounds up: a side of 130 needs (130 + 63) / 64 = 3 tiles, and a side of 128 needs exactly 2.
std::uint64_t tiles_along(std::uint64_t side) { return (side + kTileSide - 1) / kTileSide; }

// A name of "file" means version 0; otherwise 'v' must be followed by three decimal digits in
// bytes 10 to 12. For example, "v011" gives 11, which selects 8-byte offsets.
bool parse_version(const std::uint8_t* data, XcfImageInfo& info) {
  if (std::memcmp(data + kMagicLength, "file", 4) == 0) {
    info.version = 0;
  } else {
    if (data[kMagicLength] != 'v') return false;
    std::uint32_t version = 0;
    for (std::size_t i = kMagicLength + 1; i < kVersionTextEnd; ++i) {
      if (data[i] < '0' || data[i] > '9') return false;
      version = version * 10 + (data[i] - '0');
    }
    info.version = version;
  }
  info.pointer_size = info.version >= kFirstVersionWith64BitOffsets ? 8 : 4;
  return true;
}

// Walks one property list; `handle` sees each property's type, payload and length.
template <typename Handler>
bool walk_properties(const std::uint8_t* data, std::size_t size, std::uint64_t& position, Handler handle) {
  // Each property is a type word and a length word followed by its payload; the list ends at type
  // 0.
  for (;;) {
    std::uint32_t type;
    std::uint32_t length;
    if (!xcf_take_u32(data, size, position, type) || !xcf_take_u32(data, size, position, length)) return false;
    // The end marker must declare an empty payload; any other length fails the whole list.
    if (type == kPropEnd) return length == 0;
    // The two reads that succeeded leave position within size, so this subtraction cannot wrap.
    if (length > size - position) return false;
    // The position moves past the payload whatever the handler does with it, so unknown or short
    // properties are skipped cleanly.
    handle(type, data + position, length);
    position += length;
  }
}

// Composites a decoded layer onto the canvas; positions in 64 bits so far-off layers cannot wrap.
void draw_layer(const XcfLayerInfo& layer, const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                std::uint32_t height, std::vector<std::uint8_t>& canvas) {
  // Assumes `pixels` holds layer.width by layer.height RGBA values from xcf_decode_layer_pixels,
  // with the layer opacity already folded into alpha. Rows and columns that fall off the canvas
  // are skipped one at a time.
  for (std::uint64_t y = 0; y < layer.height; ++y) {
    const std::int64_t cy = layer.y_offset + static_cast<std::int64_t>(y);
    if (cy < 0 || cy >= static_cast<std::int64_t>(height)) continue;
    for (std::uint64_t x = 0; x < layer.width; ++x) {
      const std::int64_t cx = layer.x_offset + static_cast<std::int64_t>(x);
      if (cx < 0 || cx >= static_cast<std::int64_t>(width)) continue;
      alpha_over_pixel(canvas.data() + (static_cast<std::size_t>(cy) * width + static_cast<std::size_t>(cx)) * 4,
                       pixels.data() + (y * layer.width + x) * 4);
    }
  }
}

bool decode_xcf(const std::uint8_t* data, std::size_t size, Image& out) {
  // Requiring at least kMinXcfBytes keeps the magic, version and canvas-field reads inside the
  // buffer.
  if (data == nullptr || size < kMinXcfBytes || std::memcmp(data, kMagic, kMagicLength) != 0 ||
      data[kVersionTextEnd] != 0) {
    return false;
  }
  XcfImageInfo info;
  if (!parse_version(data, info)) return false;
  std::uint64_t position = kCanvasFieldsOffset;
  if (!xcf_take_u32(data, size, position, info.width) || !xcf_take_u32(data, size, position, info.height) ||
      !xcf_take_u32(data, size, position, info.base_type)) {
    return false;
  }
  // Zero sides are rejected here, before any size is multiplied or allocated.
  if (info.width == 0 || info.height == 0 || info.base_type >= kBaseTypeCount) return false;
  if (info.version >= kFirstVersionWithPrecision) {
    std::uint32_t precision;
    if (!xcf_take_u32(data, size, position, precision)) return false;
    if (std::find(std::begin(kPrecisions8Bit), std::end(kPrecisions8Bit), precision) == std::end(kPrecisions8Bit)) {
      return false;
    }
  }
  // The image properties may set the colormap and the compression that every later tile decode
  // reads.
  if (!xcf_parse_image_properties(data, size, position, info)) return false;
  std::vector<std::uint64_t> layer_offsets;
  // Layer offsets are read until a 0 pointer; each one must point inside the file. The list that
  // follows them is never read.
  for (;;) {
    std::uint64_t offset;
    if (!xcf_take_pointer(data, size, position, info.pointer_size, offset)) return false;
    if (offset == 0) break;
    if (offset >= size) return false;
    layer_offsets.push_back(offset);
  }
  // A file without layers fails rather than loading as an empty transparent canvas.
  if (layer_offsets.empty()) return false;
  // Every layer header is read before the canvas exists, so a broken file allocates nothing.
  std::vector<XcfLayerInfo> layers(layer_offsets.size());
  for (std::size_t i = 0; i < layers.size(); ++i) {
    if (!xcf_parse_layer(data, size, info, layer_offsets[i], layers[i])) return false;
  }
  // A canvas may be larger than its layers (the rest is transparent), so no bytes in the file back
  // it: only the canvas limit keeps a few bytes from demanding gigabytes.
  std::size_t canvas_bytes;
  if (!canvas_within_limit(info.width, info.height) || !checked_mul(info.width, info.height, canvas_bytes) ||
      !checked_mul(canvas_bytes, 4, canvas_bytes)) {
    return false;
  }
  // The canvas starts zero-filled, transparent black, so uncovered areas stay transparent.
  std::vector<std::uint8_t> canvas(canvas_bytes);
  // This buffer is reused for every layer; xcf_decode_layer_pixels clears it before refilling.
  std::vector<std::uint8_t> pixels;
  // The first listed layer is the top of the stack.
  for (std::size_t i = layers.size(); i-- > 0;) {
    const XcfLayerInfo& layer = layers[i];
    // Hidden and fully transparent layers are skipped before decoding, so their tiles are never
    // checked.
    if (!layer.visible || layer.opacity == 0) continue;
    // A single visible layer that fails to decode fails the whole load, even if the layers above
    // it were already drawn.
    if (!xcf_decode_layer_pixels(data, size, info, layer, pixels)) return false;
    draw_layer(layer, pixels, info.width, info.height, canvas);
  }
  out.width = info.width;
  out.height = info.height;
  out.rgba = std::move(canvas);
  return true;
}

// `available_end` bounds the compressed forms, while `raw_size` is the exact decoded size the tile
// must yield.
bool decode_tile(const std::uint8_t* data, std::size_t size, const XcfImageInfo& info, std::uint64_t offset,
                 std::uint64_t available_end, std::size_t raw_size, std::size_t tile_pixels, std::size_t bpp,
                 std::vector<std::uint8_t>& raw) {
  const std::uint8_t* start = data + offset;
  // The caller keeps offset below both the file size and available_end, so this length is at least
  // 1.
  const std::size_t available = static_cast<std::size_t>(available_end - offset);
  switch (info.compression) {
    case kCompressNone:
      // Uncompressed tiles are bounded only by the end of the file, not by available_end.
      if (raw_size > size - offset) return false;
      raw.assign(start, start + raw_size);
      return true;
    case kCompressRle:
      return xcf_decode_rle_tile(start, available, tile_pixels, bpp, raw);
    case kCompressZlib:
      // The last tile's bytes run on past its stream, into whatever the file holds next.
      return Inflater::inflate_zlib_until_end(start, available, raw, raw_size);
    // An unknown compression value makes every tile fail, and with it the layer.
    default:
      return false;
  }
}

}  // namespace

// Checking offset against size first keeps size - offset from wrapping. For example, offset size -
// 3 fails because only 3 bytes remain.
bool xcf_read_u32_at(const std::uint8_t* data, std::size_t size, std::uint64_t offset, std::uint32_t& out) {
  if (offset > size || size - offset < 4) return false;
  out = read_u32_be(data + offset);
  return true;
}

// Any pointer size other than 4 is read as an 8-byte big-endian value.
bool xcf_read_pointer_at(const std::uint8_t* data, std::size_t size, std::uint64_t offset,
                         std::uint32_t pointer_size, std::uint64_t& out) {
  if (pointer_size == 4) {
    std::uint32_t word;
    if (!xcf_read_u32_at(data, size, offset, word)) return false;
    out = word;
    return true;
  }
  if (offset > size || size - offset < 8) return false;
  out = read_u64_be(data + offset);
  return true;
}

// The position advances only when the read succeeds, so a failed read leaves it unchanged.
bool xcf_take_u32(const std::uint8_t* data, std::size_t size, std::uint64_t& position, std::uint32_t& out) {
  if (!xcf_read_u32_at(data, size, position, out)) return false;
  position += 4;
  return true;
}

bool xcf_take_pointer(const std::uint8_t* data, std::size_t size, std::uint64_t& position,
                      std::uint32_t pointer_size, std::uint64_t& out) {
  if (!xcf_read_pointer_at(data, size, position, pointer_size, out)) return false;
  position += pointer_size;
  return true;
}

// Skips a length-prefixed string without looking at its bytes; a length of 0 skips nothing.
bool xcf_skip_string(const std::uint8_t* data, std::size_t size, std::uint64_t& position) {
  std::uint32_t length;
  if (!xcf_take_u32(data, size, position, length) || length > size - position) return false;
  position += length;
  return true;
}

// The colormap payload is a count n followed by 3n bytes, so 2 entries need at least 10 bytes. An
// oversized or short colormap is ignored rather than failing, and a later property of the same
// type replaces an earlier one.
bool xcf_parse_image_properties(const std::uint8_t* data, std::size_t size, std::uint64_t& position,
                                XcfImageInfo& info) {
  return walk_properties(data, size, position, [&](std::uint32_t type, const std::uint8_t* p, std::uint32_t length) {
    if (type == kPropColormap && length >= 4) {
      const std::uint32_t n = read_u32_be(p);
      if (n <= kMaxColormapEntries && 3 * n + 4 <= length) info.colormap.assign(p + 4, p + 4 + 3 * n);
    } else if (type == kPropCompression && length > 0) {
      // Only the payload's first byte is taken as the compression; decode_tile rejects unknown
      // values later.
      info.compression = p[0];
    }
  });
}

// Fields not named by any property keep whatever xcf_parse_layer reset them to.
bool xcf_parse_layer_properties(const std::uint8_t* data, std::size_t size, std::uint64_t& position,
                                XcfLayerInfo& layer) {
  return walk_properties(data, size, position, [&](std::uint32_t type, const std::uint8_t* p, std::uint32_t length) {
    if (type == kPropOpacity && length >= 4) {
      // Values above 255 are clamped, not rejected.
      layer.opacity = std::min(kMaxOpacity, read_u32_be(p));
    } else if (type == kPropVisible && length >= 4) {
      layer.visible = read_u32_be(p) != 0;
    } else if (type == kPropOffsets && length >= 8) {
      // Offsets are signed, so a layer may start above or left of the canvas.
      layer.x_offset = read_s32_be(p);
      layer.y_offset = read_s32_be(p + 4);
    } else if (type == kPropFloatOpacity && length >= 4) {
      // A float opacity that comes after an integer one wins, and the reverse holds too. For
      // example, 0.5 gives 127.5, which rounds to 128.
      const float f = read_f32_be(p);
      if (f <= 0.0f) {
        layer.opacity = 0;
      } else if (f >= 1.0f) {
        layer.opacity = kMaxOpacity;
      } else {
        // Rounded half away from zero in single precision; NaN ends as 0.
        layer.opacity = sorrel::saturatingCast<std::uint32_t>(std::round(f * 255.0f));
      }
    }
  });
}

// A layer header is width, height and type, then a name, then properties, then the hierarchy
// pointer and the mask pointer. The mask pointer is read only to check it is present. The type is
// checked later, against the hierarchy's byte count.
bool xcf_parse_layer(const std::uint8_t* data, std::size_t size, const XcfImageInfo& info,
                     std::uint64_t layer_offset, XcfLayerInfo& layer) {
  // Resetting first means properties absent from the file leave their defaults rather than values
  // from an earlier layer.
  layer = XcfLayerInfo{};
  std::uint64_t position = layer_offset;
  std::uint64_t mask;
  if (!xcf_take_u32(data, size, position, layer.width) || !xcf_take_u32(data, size, position, layer.height) ||
      !xcf_take_u32(data, size, position, layer.type) || !xcf_skip_string(data, size, position) ||
      !xcf_parse_layer_properties(data, size, position, layer) ||
      !xcf_take_pointer(data, size, position, info.pointer_size, layer.hierarchy) ||
      !xcf_take_pointer(data, size, position, info.pointer_size, mask)) {
    return false;
  }
  return layer.width != 0 && layer.height != 0 && layer.hierarchy != 0;
}

// Only the first level of the hierarchy is decoded; the table after it is never read.
bool xcf_decode_layer_pixels(const std::uint8_t* data, std::size_t size, const XcfImageInfo& info,
                             const XcfLayerInfo& layer, std::vector<std::uint8_t>& rgba) {
  rgba.clear();
  std::uint64_t position = layer.hierarchy;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t bpp;
  std::uint64_t level;
  if (!xcf_take_u32(data, size, position, width) || !xcf_take_u32(data, size, position, height) ||
      !xcf_take_u32(data, size, position, bpp) || !xcf_take_pointer(data, size, position, info.pointer_size, level)) {
    return false;
  }
  // The hierarchy must repeat the layer's size exactly, and a 0 level pointer means there are no
  // pixels to read.
  if (width != layer.width || height != layer.height || level == 0) return false;
  // An unknown layer type yields an expected size of 0, so it fails here.
  if (bpp == 0 || bpp != xcf_expected_bpp(layer.type)) return false;
  position = level;
  if (!xcf_take_u32(data, size, position, width) || !xcf_take_u32(data, size, position, height)) return false;
  if (width != layer.width || height != layer.height) return false;
  // For example, a 130 by 70 layer has 3 columns and 2 rows of tiles, 6 in all.
  const std::uint64_t columns = tiles_along(width);
  const std::uint64_t tile_count = columns * tiles_along(height);
  // The tile table must be present in full before anything the size of the layer is allocated.
  if (position > size || tile_count > (size - position) / info.pointer_size) return false;
  std::vector<std::uint64_t> tiles(static_cast<std::size_t>(tile_count));
  for (std::uint64_t& tile : tiles) {
    // A 0 inside the table would end it early, so it fails instead.
    if (!xcf_take_pointer(data, size, position, info.pointer_size, tile) || tile == 0) return false;
  }
  std::uint64_t end_marker;
  // The table must be followed by exactly one 0 pointer after tile_count entries.
  if (!xcf_take_pointer(data, size, position, info.pointer_size, end_marker) || end_marker != 0) return false;

  std::size_t out_bytes;
  if (!checked_mul(width, height, out_bytes) || !checked_mul(out_bytes, 4, out_bytes)) return false;
  // Zero-filled up front; each tile then overwrites its own rectangle.
  rgba.assign(out_bytes, 0);
  std::vector<std::uint8_t> raw;
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    const std::uint64_t offset = tiles[t];
    if (offset >= size) return false;
    // Tiles run in rows, left to right. With 3 columns, tile 4 starts at x 64, y 64.
    const std::uint32_t tile_x = static_cast<std::uint32_t>(t % columns) * kTileSide;
    const std::uint32_t tile_y = static_cast<std::uint32_t>(t / columns) * kTileSide;
    // Edge tiles are cut to what remains; a width of 130 leaves 2 columns in the last tile, which
    // starts at 128.
    const std::size_t tile_width = std::min(kTileSide, width - tile_x);
    const std::size_t tile_height = std::min(kTileSide, height - tile_y);
    const std::size_t tile_pixels = tile_width * tile_height;
    const std::size_t raw_size = tile_pixels * bpp;
    // The next tile's offset bounds this tile when it lies beyond it. With tiles at 1000 and 1500,
    // tile 0 may use 500 bytes. Otherwise the tile may run to the end of the file.
    const std::uint64_t available_end = t + 1 < tiles.size() && tiles[t + 1] > offset ? std::min<std::uint64_t>(tiles[t + 1], size) : size;
    if (!decode_tile(data, size, info, offset, available_end, raw_size, tile_pixels, bpp, raw)) return false;
    for (std::size_t y = 0; y < tile_height; ++y) {
      // The destination row is tile_y + y, with a stride of one full layer row of RGBA.
      std::uint8_t* dst = rgba.data() + ((tile_y + y) * std::size_t{width} + tile_x) * 4;
      const std::uint8_t* src = raw.data() + y * tile_width * bpp;
      for (std::size_t x = 0; x < tile_width; ++x) {
        xcf_pixel_to_rgba(src + x * bpp, layer.type, info, layer.opacity, dst + x * 4);
      }
    }
  }
  return true;
}

// Channels are coded one after another, all pixels of the first channel and then the next, and are
// interleaved into `out` as pixel_count by bytes_per_pixel values.
bool xcf_decode_rle_tile(const std::uint8_t* data, std::size_t available, std::size_t pixel_count,
                         std::size_t bytes_per_pixel, std::vector<std::uint8_t>& out) {
  out.assign(pixel_count * bytes_per_pixel, 0);
  std::size_t at = 0;
  for (std::size_t channel = 0; channel < bytes_per_pixel; ++channel) {
    std::size_t produced = 0;
    while (produced < pixel_count) {
      if (at >= available) return false;
      const std::uint32_t opcode = data[at++];
      std::size_t count;
      bool run;
      // Opcodes 0 to 126 repeat the next byte opcode + 1 times.
      if (opcode <= 126) {
        count = opcode + 1;
        run = true;
      } else if (opcode == 127 || opcode == 128) {
        if (available - at < 2) return false;
        count = (std::size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        // A zero count would add no pixels, so the loop could never finish; it fails instead.
        if (count == 0) return false;
        run = opcode == 127;
      } else {
        // Opcodes 129 to 255 copy the next 256 - opcode bytes; for example, 200 copies 56 bytes.
        count = 256 - opcode;
        run = false;
      }
      // A packet that reaches past the tile's pixels fails rather than spilling into the next
      // channel.
      if (count > pixel_count - produced) return false;
      if (run) {
        if (at >= available) return false;
        const std::uint8_t value = data[at++];
        for (std::size_t i = 0; i < count; ++i) out[(produced + i) * bytes_per_pixel + channel] = value;
      } else {
        if (available - at < count) return false;
        for (std::size_t i = 0; i < count; ++i) out[(produced + i) * bytes_per_pixel + channel] = data[at + i];
        at += count;
      }
      produced += count;
    }
  }
  return true;
}

// Types 0 and 1 are RGB and RGBA, 2 and 3 grey with and without alpha, and 4 and 5 indexed with
// and without alpha. An unknown type stays black and opaque. Alpha is then scaled by opacity with
// rounding; for example, 200 at opacity 128 gives (25600 + 127) / 255 = 100.
void xcf_pixel_to_rgba(const std::uint8_t* p, std::uint32_t layer_type, const XcfImageInfo& info,
                       std::uint32_t opacity, std::uint8_t* out) {
  std::uint32_t alpha = 255;
  out[0] = out[1] = out[2] = 0;
  switch (layer_type) {
    case 0:
    case 1:
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
      if (layer_type == 1) alpha = p[3];
      break;
    case 2:
    case 3:
      out[0] = out[1] = out[2] = p[0];
      if (layer_type == 3) alpha = p[1];
      break;
    case 4:
    case 5:
      // An index past the colormap leaves the pixel black. A 2-entry map holds 6 bytes, so index
      // 2, which needs 9, stays black.
      if (std::size_t{p[0]} * 3 + 3 <= info.colormap.size()) std::memcpy(out, info.colormap.data() + p[0] * 3, 3);
      if (layer_type == 5) alpha = p[1];
      break;
    default:
      break;
  }
  out[3] = static_cast<std::uint8_t>((alpha * opacity + 127) / 255);
}

// A result of 0 marks an unknown type, which xcf_decode_layer_pixels rejects.
std::uint32_t xcf_expected_bpp(std::uint32_t layer_type) {
  switch (layer_type) {
    case 0:
      return 3;
    case 1:
      return 4;
    case 2:
    case 4:
      return 1;
    case 3:
    case 5:
      return 2;
    default:
      return 0;
  }
}

// The length counts the terminating 0, so "Layer" is written as 6 followed by 6 bytes. A null or
// empty text writes only a 0 length.
void xcf_append_string(std::vector<std::uint8_t>& bytes, const char* text) {
  if (text == nullptr || text[0] == '\0') {
    append_u32_be(bytes, 0);
    return;
  }
  const std::size_t length = std::strlen(text);
  append_u32_be(bytes, static_cast<std::uint32_t>(length + 1));
  bytes.insert(bytes.end(), text, text + length + 1);
}

// `out` is cleared both before and after decoding, so a failure never leaves a partial image;
// allocation failures count as failures.
bool load_xcf_memory(const std::uint8_t* data, std::size_t size, Image& out) {
  out = Image{};
  try {
    if (decode_xcf(data, size, out)) return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  out = Image{};
  return false;
}

// Writes a version 3 file with an RGB canvas, one visible opaque RGBA layer at 0,0 and
// uncompressed tiles.
bool save_xcf_rgba8_file_impl(const char* path, const std::uint8_t* rgba, int width, int height) {
  if (path == nullptr || rgba == nullptr || width < 1 || height < 1 ||
      !canvas_within_limit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
    return false;
  }
  const std::uint32_t w = static_cast<std::uint32_t>(width);
  const std::uint32_t h = static_cast<std::uint32_t>(height);
  const std::uint64_t columns = tiles_along(w);
  const std::uint64_t tile_count = columns * tiles_along(h);
  // Refuses images whose tile table alone could not be addressed with 32-bit offsets.
  if (tile_count > kMaxWrittenTiles) return false;
  // Everything before the tiles is a fixed layout plus one word per tile; the last tile's offset
  // is the largest the file stores, and it must fit in a 32-bit word.
  constexpr std::uint64_t kBytesBeforeTileTable = 26 + 17 + 16 + 90 + 20 + 8;
  // All arithmetic is in 64 bits, so even the largest accepted sides cannot overflow.
  const std::uint64_t pixel_bytes = std::uint64_t{w} * h * kWrittenBytesPerPixel;
  // The last tile's sides are what remains after the full tiles: a width of 130 leaves 2, and a
  // width of 128 leaves 64.
  const std::uint64_t last_tile_bytes =
      std::uint64_t{w - (w - 1) / kTileSide * kTileSide} * (h - (h - 1) / kTileSide * kTileSide) * kWrittenBytesPerPixel;
  const std::uint64_t tiles_start = kBytesBeforeTileTable + 4 * tile_count + 4;
  // The last tile starts at tiles_start plus every pixel byte before it, and that offset must fit
  // in a word.
  if (tiles_start + pixel_bytes - last_tile_bytes > kMaxWrittenOffset) return false;

  std::vector<std::uint8_t> file;
  try {
    // The reserve covers the header, table and pixels, so the appends below do not reallocate
    // repeatedly.
    file.reserve(static_cast<std::size_t>(tiles_start + pixel_bytes));
    // sizeof includes the terminating 0, so the width lands at byte 14, where the reader expects
    // it.
    file.insert(file.end(), kWrittenMagic, kWrittenMagic + sizeof kWrittenMagic);
    // Width, height and base type 0 (RGB), then the compression property's type and a payload
    // length of 1.
    for (std::uint32_t word : {w, h, 0u, std::uint32_t{kPropCompression}, 1u}) append_u32_be(file, word);
    file.push_back(kCompressNone);
    // The end property with an empty payload closes the image property list.
    append_u32_be(file, kPropEnd);
    append_u32_be(file, 0);
    // Four words are reserved here; the first becomes the layer's offset and the 0s after it end
    // the pointer lists.
    const std::size_t layer_table = file.size();
    for (int i = 0; i < 4; ++i) append_u32_be(file, 0);
    // The patch comes after the four words are appended, so file.size() is where the layer header
    // begins.
    patch_u32_be(file, layer_table, static_cast<std::uint32_t>(file.size()));
    for (std::uint32_t word : {w, h, kLayerTypeRgba}) append_u32_be(file, word);
    xcf_append_string(file, "Layer");
    // Opacity 255, mode 0, visible, offsets 0,0, then the end of the list.
    for (std::uint32_t word : {std::uint32_t{kPropOpacity}, 4u, kMaxOpacity, std::uint32_t{kPropMode}, 4u, 0u,
                               std::uint32_t{kPropVisible}, 4u, 1u, std::uint32_t{kPropOffsets}, 8u, 0u, 0u,
                               std::uint32_t{kPropEnd}, 0u}) {
      append_u32_be(file, word);
    }
    const std::size_t hierarchy_field = file.size();
    append_u32_be(file, 0);
    append_u32_be(file, 0);  // no layer mask
    // The hierarchy starts right after the mask word, so its pointer is patched to the current
    // size.
    patch_u32_be(file, hierarchy_field, static_cast<std::uint32_t>(file.size()));
    for (std::uint32_t word : {w, h, kWrittenBytesPerPixel}) append_u32_be(file, word);
    const std::size_t level_field = file.size();
    append_u32_be(file, 0);
    append_u32_be(file, 0);  // no further levels
    // The level likewise begins immediately after its 0 terminator.
    patch_u32_be(file, level_field, static_cast<std::uint32_t>(file.size()));
    append_u32_be(file, w);
    append_u32_be(file, h);
    const std::size_t tile_table = file.size();
    // The table holds tile_count offsets plus the trailing 0 the reader requires; all are filled
    // in below.
    file.resize(file.size() + 4 * static_cast<std::size_t>(tile_count) + 4, 0);
    for (std::uint64_t t = 0; t < tile_count; ++t) {
      // Each tile's offset is the file size just before its pixels are appended; the check above
      // keeps it within 32 bits.
      patch_u32_be(file, tile_table + 4 * static_cast<std::size_t>(t), static_cast<std::uint32_t>(file.size()));
      const std::uint32_t x0 = static_cast<std::uint32_t>(t % columns) * kTileSide;
      const std::uint32_t y0 = static_cast<std::uint32_t>(t / columns) * kTileSide;
      const std::uint32_t tw = std::min(kTileSide, w - x0);
      const std::uint32_t th = std::min(kTileSide, h - y0);
      for (std::uint32_t y = 0; y < th; ++y) {
        // Tile rows are cut from the row-major source image, which has a stride of w times 4
        // bytes.
        const std::uint8_t* row = rgba + ((std::size_t{y0} + y) * w + x0) * 4;
        file.insert(file.end(), row, row + std::size_t{tw} * 4);
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  // Memory failures were caught above, so reaching here leaves only the file write to fail.
  return write_file_replacing(path, file.data(), file.size());
}

}  // namespace sd::png
