// The PNG chunk walk: signature, CRCs, header, palette, transparency and animation chunks.

#include <algorithm>
#include <cstring>

#include "image/image.h"
#include "image/internal/byte_io.h"
#include "image/internal/png_decoder.h"

namespace sd::png {
namespace {

// Every chunk: 4 bytes of length, 4 of type, the data, 4 of CRC.
constexpr std::size_t kChunkOverhead = 12;
// The IHDR payload is a fixed 13 bytes: two 4-byte dimensions and then five single-byte fields,
// read below from data[8] through data[12].
constexpr std::uint32_t kIhdrLength = 13;
// The acTL payload is two 4-byte fields. Only the first, the frame count, is read, into
// num_frames.
constexpr std::uint32_t kActlLength = 8;
// fcTL payloads must be exactly 26 bytes. read_frame_control reads bytes 4..19 and 24..25, and
// leaves bytes 0..3 and 20..23 unread.
constexpr std::uint32_t kFctlLength = 26;
// An fdAT starts with its 4-byte sequence number.
constexpr std::uint32_t kFdatSequenceBytes = 4;
// A palette holds at most 256 entries of 3 bytes.
constexpr std::uint32_t kMaxPaletteBytes = 768;
constexpr std::uint32_t kTrnsGreyLength = 2;
constexpr std::uint32_t kTrnsRgbLength = 6;
// Dispose values 0..2 and blend values 0..1 are accepted. Any higher value fails the whole parse.
constexpr std::uint32_t kMaxDisposeOp = 2;
constexpr std::uint32_t kMaxBlendOp = 1;
// Bit 5 of the first type letter (lower case) marks a chunk a reader may skip.
constexpr std::uint8_t kAncillaryBit = 0x20;

// Compares exactly four bytes and is case-sensitive, so a chunk typed "idat" does not match
// "IDAT".
bool is_type(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// Fills frame.control before validating it, so a rejected frame still holds the values it read.
// Example: on a 100x50 canvas, x_offset 90 with width 20 fails, because 20 > 100 - 90.
bool read_frame_control(const ParsedPng& parsed, const std::uint8_t* data, ParsedPng::Frame& frame) {
  ParsedPng::FrameControl& c = frame.control;
  c.width = read_u32_be(data + 4);
  c.height = read_u32_be(data + 8);
  c.x_offset = read_u32_be(data + 12);
  c.y_offset = read_u32_be(data + 16);
  c.dispose_op = data[24];
  c.blend_op = data[25];
  const Header& h = parsed.header;
  // The offsets are compared before the subtractions. Thanks to short-circuiting, h.width -
  // c.x_offset is only computed once x_offset <= width, so it cannot wrap.
  if (c.width == 0 || c.height == 0 || c.x_offset > h.width || c.y_offset > h.height ||
      c.width > h.width - c.x_offset || c.height > h.height - c.y_offset || c.dispose_op > kMaxDisposeOp ||
      c.blend_op > kMaxBlendOp) {
    return false;
  }
  // The default image doubles as this frame and must cover the canvas: otherwise a few bytes of
  // frame data could demand a canvas of any size before anything proves it exists.
  if (frame.uses_idat && (c.x_offset != 0 || c.y_offset != 0 || c.width != h.width || c.height != h.height)) {
    return false;
  }
  return true;
}

}  // namespace

// The spans recorded in parsed point into the vector's buffer, so the vector must outlive parsed
// and must not be reallocated while parsed is in use.
bool parse_png(const std::vector<std::uint8_t>& bytes, ParsedPng& parsed) {
  return parse_png(bytes.data(), bytes.size(), parsed);
}

// parsed is reset on entry and then filled chunk by chunk. After a false return it may hold partly
// filled fields.
bool parse_png(const std::uint8_t* bytes, std::size_t size, ParsedPng& parsed) {
  parsed = ParsedPng{};
  if (bytes == nullptr || size < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), bytes)) {
    return false;
  }
  bool seen_idat = false;
  std::size_t offset = kSignature.size();
  // The loop ends when fewer than 12 bytes remain. Trailing bytes after the last whole chunk are
  // ignored, and the has_iend check decides the result. Because the check on the next line keeps
  // offset at or below size, this subtraction never wraps.
  while (size - offset >= kChunkOverhead) {
    const std::uint32_t length = read_u32_be(bytes + offset);
    const std::uint8_t* type = bytes + offset + 4;
    // Data plus CRC must fit after the length and type fields. Writing the test as a subtraction
    // avoids overflow in offset + length. Example: size 100, offset 80, length 10 gives 12 < 14,
    // so it fails.
    if (size - offset - 8 < static_cast<std::size_t>(length) + 4) return false;
    const std::uint8_t* data = type + 4;
    const std::uint32_t stored_crc = read_u32_be(data + length);
    // The CRC covers the type and data but not the length field.
    std::uint32_t crc = crc32_update(0, type, 4);
    crc = crc32_update(crc, data, length);
    if (crc != stored_crc) return false;
    offset += kChunkOverhead + length;

    // The first chunk must be a 13-byte IHDR; anything else fails.
    if (!parsed.has_ihdr) {
      if (!is_type(type, "IHDR") || length != kIhdrLength) return false;
      Header& h = parsed.header;
      h.width = read_u32_be(data);
      h.height = read_u32_be(data + 4);
      h.bit_depth = data[8];
      h.colour_type = data[9];
      h.compression = data[10];
      h.filter = data[11];
      h.interlace = data[12];
      parsed.has_ihdr = true;
      if (h.width == 0 || h.height == 0 || !canvas_within_limit(h.width, h.height) ||
          !is_supported_bit_depth(h.colour_type, h.bit_depth) ||
          h.compression != 0 || h.filter != 0 || h.interlace > 1) {
        return false;
      }
      // Skips the type dispatch below, so IHDR is never treated as an unknown or repeated chunk.
      continue;
    }

    if (is_type(type, "acTL")) {
      // acTL is accepted once and only before any IDAT.
      if (length != kActlLength || seen_idat || parsed.animated) return false;
      parsed.animated = true;
      parsed.num_frames = read_u32_be(data);
    } else if (is_type(type, "fcTL")) {
      if (length != kFctlLength || !parsed.animated) return false;
      ParsedPng::Frame frame;
      // Only a first fcTL placed before any IDAT makes the default image frame 0. Every later
      // frame collects its data from fdAT chunks.
      frame.uses_idat = !seen_idat && parsed.frames.empty();
      if (!read_frame_control(parsed, data, frame)) return false;
      parsed.frames.push_back(std::move(frame));
    } else if (is_type(type, "PLTE")) {
      if (length == 0 || length % 3 != 0 || length > kMaxPaletteBytes) return false;
      parsed.palette.assign(data, data + length);
    } else if (is_type(type, "tRNS")) {
      const std::uint32_t colour_type = parsed.header.colour_type;
      // tRNS is accepted only for colour types 0, 2 and 3. For type 3 its length is bounded by the
      // palette seen so far. Example: a 4-entry palette (12 bytes) allows up to 4 tRNS bytes.
      if ((colour_type == 0 && length != kTrnsGreyLength) || (colour_type == 2 && length != kTrnsRgbLength) ||
          (colour_type == 3 && length > parsed.palette.size() / 3) || colour_type == 4 || colour_type == 6) {
        return false;
      }
      parsed.trns.assign(data, data + length);
    } else if (is_type(type, "IDAT")) {
      seen_idat = true;
      // An empty IDAT still sets seen_idat, which blocks a later acTL, but it adds no span.
      if (length == 0) continue;
      parsed.idat_spans.push_back({data, length});
      if (!parsed.frames.empty() && parsed.frames.back().uses_idat) {
        parsed.frames.back().spans.push_back({data, length});
      }
      parsed.idat_bytes += length;
    } else if (is_type(type, "fdAT")) {
      // The 4-byte sequence number is stripped but not checked. The remaining data is attached to
      // the most recent fcTL frame.
      if (!parsed.animated || parsed.frames.empty() || length <= kFdatSequenceBytes) return false;
      parsed.frames.back().spans.push_back({data + kFdatSequenceBytes, length - kFdatSequenceBytes});
    } else if (is_type(type, "IEND")) {
      if (length != 0) return false;
      parsed.has_iend = true;
      break;
    } else if ((type[0] & kAncillaryBit) == 0) {
      return false;
    }
  }

  if (!parsed.has_ihdr || !parsed.has_iend || parsed.idat_bytes == 0) return false;
  if (parsed.header.colour_type == 3 && parsed.palette.empty()) return false;
  if (parsed.animated) {
    // Fewer fcTL frames than num_frames is accepted; more is rejected.
    if (parsed.num_frames == 0 || parsed.frames.empty() || parsed.frames.size() > parsed.num_frames) return false;
    for (const ParsedPng::Frame& frame : parsed.frames) {
      if (frame.spans.empty()) return false;
    }
  }
  return true;
}

}  // namespace sd::png
