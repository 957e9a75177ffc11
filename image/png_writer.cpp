// The RGBA8 PNG writer: filter choice per row, stored deflate blocks and the chunk layout.

#include "image/internal/png_writer.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "image/image.h"
#include "image/internal/byte_io.h"
#include "image/internal/inflater.h"

namespace sd::png {
namespace {

// Keeps each IDAT chunk, and so each CRC run and write, at a moderate size.
constexpr std::size_t kMaxIdatChunkBytes = 262144;
// LEN of a stored deflate block is 16 bits.
constexpr std::size_t kMaxStoredBlockBytes = 65535;
// zlib header: deflate with a 32 KiB window, fastest level, no dictionary (divisible by 31).
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};
// IHDR: 8-bit depth, colour type 6 (RGBA), deflate, adaptive filtering, no interlace.
constexpr std::uint8_t kRgba8HeaderTail[5] = {8, 6, 0, 0, 0};
// IHDR payload size: 4 bytes width, 4 bytes height and the 5 tail bytes.
constexpr std::size_t kIhdrBytes = 13;
constexpr std::size_t kBytesPerPixel = 4;
constexpr std::uint32_t kFilterNone = 0;
constexpr std::uint32_t kFilterSub = 1;
constexpr std::uint32_t kFilterUp = 2;

// For the first pixel's bytes the left neighbour counts as zero, so they are kept as is. Otherwise
// the result is the difference from the byte one pixel to the left, wrapping modulo 256.
std::uint8_t sub_byte(const std::uint8_t* row, std::size_t i) {
  return static_cast<std::uint8_t>(i < kBytesPerPixel ? row[i] : row[i] - row[i - kBytesPerPixel]);
}

// Assembles the whole file in memory: signature, IHDR, IDAT chunks and IEND. Width and height are
// cast unchecked, so the caller must already have required them to be at least 1.
bool build_file(const std::uint8_t* rgba, int width, int height, std::vector<std::uint8_t>& file) {
  std::uint8_t ihdr[kIhdrBytes];
  write_u32_be(ihdr, static_cast<std::uint32_t>(width));
  write_u32_be(ihdr + 4, static_cast<std::uint32_t>(height));
  std::copy(std::begin(kRgba8HeaderTail), std::end(kRgba8HeaderTail), ihdr + 8);
  file.assign(kSignature.begin(), kSignature.end());
  // Short-circuit evaluation stops at the first failing step, leaving file partly built.
  return write_chunk(file, "IHDR", ihdr, kIhdrBytes) && stream_idat_chunks(file, rgba, width, height) &&
         write_chunk(file, "IEND", nullptr, 0);
}

}  // namespace

// Writes length, type, data and a CRC over type and data. Null data is allowed only with length 0,
// which is how IEND is written. Length must fit 32 bits.
bool write_chunk(std::vector<std::uint8_t>& file, const char* type, const std::uint8_t* data, std::size_t length) {
  if ((data == nullptr && length != 0) || length > std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  std::uint8_t head[8];
  write_u32_be(head, static_cast<std::uint32_t>(length));
  std::copy(type, type + 4, head + 4);
  std::uint32_t crc = crc32_update(0, head + 4, 4);
  if (length > 0) crc = crc32_update(crc, data, length);
  std::uint8_t tail[4];
  write_u32_be(tail, crc);
  file.insert(file.end(), head, head + sizeof head);
  if (length > 0) file.insert(file.end(), data, data + length);
  file.insert(file.end(), tail, tail + sizeof tail);
  return true;
}

// Sums filter_cost over the row for each candidate and keeps the cheapest. Up is ruled out on the
// first row by its maximal starting cost. Sub must be strictly cheaper than None, and Up strictly
// cheaper than both. Example: none 100, sub 100, up 90 picks Up.
std::uint32_t choose_filter_rgba8(const std::uint8_t* row, const std::uint8_t* prior, std::size_t row_bytes) {
  std::uint64_t none_cost = 0;
  std::uint64_t sub_cost = 0;
  std::uint64_t up_cost = prior == nullptr ? std::numeric_limits<std::uint64_t>::max() : 0;
  for (std::size_t i = 0; i < row_bytes; ++i) {
    none_cost += filter_cost(row[i]);
    sub_cost += filter_cost(sub_byte(row, i));
    if (prior != nullptr) up_cost += filter_cost(static_cast<std::uint8_t>(row[i] - prior[i]));
  }
  const std::uint32_t choice = sub_cost < none_cost ? kFilterSub : kFilterNone;
  if (prior != nullptr && up_cost < std::min(none_cost, sub_cost)) return kFilterUp;
  return choice;
}

// Writes the filter byte and then row_bytes filtered bytes, so out needs row_bytes + 1 bytes.
void encode_filtered_rgba8_row(std::uint32_t filter_type, const std::uint8_t* row, const std::uint8_t* prior,
                               std::size_t row_bytes, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(filter_type);
  for (std::size_t i = 0; i < row_bytes; ++i) {
    if (filter_type == kFilterSub) {
      out[1 + i] = sub_byte(row, i);
    } else if (filter_type == kFilterUp && prior != nullptr) {
      out[1 + i] = static_cast<std::uint8_t>(row[i] - prior[i]);
    } else {
      out[1 + i] = row[i];
    }
  }
}

// Produces height rows of 1 + width * 4 bytes, each filtered against the unfiltered rgba row above
// it. Example: width 2, height 3 gives 9 * 3 = 27 bytes.
bool build_filtered_rgba8_stream(const std::uint8_t* rgba, int width, int height, std::vector<std::uint8_t>& out) {
  out.clear();
  if (rgba == nullptr || width < 1 || height < 1) return false;
  std::size_t row_bytes;
  std::size_t out_row;
  std::size_t total;
  if (!checked_mul(static_cast<std::size_t>(width), kBytesPerPixel, row_bytes) ||
      !checked_add(row_bytes, 1, out_row) || !checked_mul(out_row, static_cast<std::size_t>(height), total)) {
    return false;
  }
  out.resize(total);
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
    const std::uint8_t* row = rgba + y * row_bytes;
    const std::uint8_t* prior = y == 0 ? nullptr : row - row_bytes;
    encode_filtered_rgba8_row(choose_filter_rgba8(row, prior, row_bytes), row, prior, row_bytes,
                              out.data() + y * out_row);
  }
  return true;
}

bool build_stored_zlib_stream(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out) {
  out.clear();
  // Ceiling division gives the block count. Each block adds 5 header bytes, and the stream adds
  // the 2-byte zlib header and a 4-byte Adler-32. Example: 70000 bytes give 2 blocks, of 65535 and
  // 4465 bytes.
  const std::size_t blocks = (data.size() + kMaxStoredBlockBytes - 1) / kMaxStoredBlockBytes;
  out.reserve(sizeof kZlibHeader + data.size() + blocks * 5 + 4);
  out.insert(out.end(), std::begin(kZlibHeader), std::end(kZlibHeader));
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t length = std::min(kMaxStoredBlockBytes, data.size() - at);
    const bool last = at + length == data.size();
    // One header byte per block: bit 0 set only on the last block, and block type 00 for stored
    // data with zero padding.
    out.push_back(last ? 1 : 0);
    // LEN follows little-endian, then NLEN, its one's complement, as deflate requires.
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(~length));
    out.push_back(static_cast<std::uint8_t>(~length >> 8));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  // Adler-32 over the uncompressed filtered bytes, stored big-endian as the zlib trailer.
  append_u32_be(out, adler32_bytes(data.data(), data.size()));
  return true;
}

bool stream_idat_chunks(std::vector<std::uint8_t>& file, const std::uint8_t* rgba, int width, int height) {
  std::vector<std::uint8_t> filtered;
  std::vector<std::uint8_t> stream;
  if (!build_filtered_rgba8_stream(rgba, width, height, filtered) || !build_stored_zlib_stream(filtered, stream)) {
    return false;
  }
  // The filtered copy is released before the chunks are appended, so only the stream and the file
  // are held at once.
  filtered = std::vector<std::uint8_t>{};
  // Twelve bytes of length, type and CRC per chunk.
  file.reserve(file.size() + stream.size() + (stream.size() / kMaxIdatChunkBytes + 2) * 12);
  // Splits the one zlib stream over consecutive IDAT chunks, which decoders join back in order.
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t length = std::min(kMaxIdatChunkBytes, stream.size() - at);
    if (!write_chunk(file, "IDAT", stream.data() + at, length)) return false;
    at += length;
  }
  return true;
}

// Rejects bad arguments and canvases over the same limit the parser enforces, before anything is
// allocated.
bool save_png_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height) {
  if (path == nullptr || rgba == nullptr || width < 1 || height < 1 ||
      !canvas_within_limit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
    return false;
  }
  std::vector<std::uint8_t> file;
  // Allocation failures while building become a false return, and no file is written.
  try {
    if (!build_file(rgba, width, height, file)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return write_file_replacing(path, file.data(), file.size());
}

}  // namespace sd::png
