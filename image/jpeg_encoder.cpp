// Baseline JPEG writer: full-resolution YCbCr, fixed quantisation and Huffman tables, no quality setting.

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>

#include "common/saturating.h"
#include "image/internal/byte_io.h"
#include "image/internal/format_readers.h"
#include "image/internal/jpeg.h"

namespace sd::png {
namespace {

// The example tables of the format's definition, luminance and chrominance, natural order, used as
// they stand.
constexpr std::uint8_t kJpegLumaQuant[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                             14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                             18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                             49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::uint8_t kJpegChromaQuant[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                               24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                               99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                               99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

constexpr std::uint8_t kMarkerSoi = 0xD8;
constexpr std::uint8_t kMarkerEoi = 0xD9;
constexpr std::uint8_t kMarkerApp0 = 0xE0;
constexpr std::uint8_t kMarkerDqt = 0xDB;
constexpr std::uint8_t kMarkerSof0 = 0xC0;
constexpr std::uint8_t kMarkerDht = 0xC4;
constexpr std::uint8_t kMarkerSos = 0xDA;
// Sides are 16-bit fields of the frame header.
constexpr int kMaxSide = 65535;
// A segment length is 16 bits and counts its own two bytes.
constexpr std::size_t kMaxSegmentPayload = 65533;
constexpr std::uint32_t kZrlSymbol = 0xF0;
constexpr std::uint32_t kEobSymbol = 0x00;
constexpr std::uint32_t kMaxZeroRun = 15;
// JFIF 1.01, no units, 1:1 pixel aspect, no thumbnail.
constexpr std::uint8_t kJfifPayload[14] = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
constexpr double kSampleCentre = 128.0;
// Y, Cb, Cr from R, G, B, as the JFIF colour space defines them (Y is centred afterwards).
constexpr double kRgbToYcbcr[3][3] = {{0.299, 0.587, 0.114}, {-0.168736, -0.331264, 0.5}, {0.5, -0.418688, -0.081312}};

// Half away from zero, as lround, with the conversion kept inside int32.
std::int32_t round_to_int(double v) {
  const std::int32_t whole = sorrel::saturatingCast<std::int32_t>(v);
  const double fraction = v - whole;
  if (fraction >= 0.5) return whole + 1;
  if (fraction <= -0.5) return whole - 1;
  return whole;
}

// Appends one byte at a time, so a throw from growing the vector leaves `out` holding the bytes
// appended so far.
void append_bytes(std::vector<std::uint8_t>& out, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out.push_back(bytes[i]);
}

// Writes 0xFF, the marker and a big-endian length of payload plus two, then the payload. It
// refuses a payload whose length field would pass 16 bits; for example, 130 bytes of DQT payload
// give a length of 132, sent as 0x00 0x84.
bool write_marker_segment(std::vector<std::uint8_t>& out, std::uint8_t marker,
                          const std::vector<std::uint8_t>& payload) {
  if (payload.size() > kMaxSegmentPayload) return false;
  const std::size_t length = payload.size() + 2;
  const std::uint8_t head[4] = {0xFF, marker, static_cast<std::uint8_t>(length >> 8),
                                static_cast<std::uint8_t>(length)};
  append_bytes(out, head, sizeof head);
  append_bytes(out, payload.data(), payload.size());
  return true;
}

// Emits SOI, then APP0, DQT, SOF0, the DC and AC DHT segments and SOS in that order, then the
// entropy-coded blocks and EOI. It returns false only when a header segment is refused.
bool encode_body(const std::uint8_t* rgba, int width, int height, std::vector<std::uint8_t>& out) {
  JpegEncodeTable dc_table, ac_table;
  std::vector<std::uint8_t> dc_counts, dc_symbols, ac_counts, ac_symbols;
  // The DC table gives symbols 0 to 11 four-bit codes. The AC table gives symbol 0 an eight-bit
  // code and symbols 1 to 255 nine-bit codes, so every run and category pair has a code.
  build_fixed_jpeg_table(true, dc_table, dc_counts, dc_symbols);
  build_fixed_jpeg_table(false, ac_table, ac_counts, ac_symbols);

  // Any earlier content is discarded so the stream starts with SOI.
  out.clear();
  const std::uint8_t soi[2] = {0xFF, kMarkerSoi};
  append_bytes(out, soi, sizeof soi);
  std::vector<std::uint8_t> app0;
  append_bytes(app0, kJfifPayload, sizeof kJfifPayload);
  // 8-bit tables in slots 0 (luminance) and 1 (chrominance), sent in coding order.
  std::vector<std::uint8_t> dqt;
  dqt.push_back(0x00);
  // kJpegZigZag maps each coding position to a natural index, so the tables go out in the order
  // the format expects.
  for (std::uint8_t natural : kJpegZigZag) dqt.push_back(kJpegLumaQuant[natural]);
  dqt.push_back(0x01);
  for (std::uint8_t natural : kJpegZigZag) dqt.push_back(kJpegChromaQuant[natural]);
  // 8-bit samples, the sizes, then Y, Cb, Cr with ids 1 to 3, all sampled 1 x 1, Y on quantisation
  // table 0 and chroma on 1.
  std::vector<std::uint8_t> sof = {8,
                                   static_cast<std::uint8_t>(height >> 8),
                                   static_cast<std::uint8_t>(height),
                                   static_cast<std::uint8_t>(width >> 8),
                                   static_cast<std::uint8_t>(width),
                                   3};
  const std::uint8_t components[9] = {1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1};
  append_bytes(sof, components, sizeof components);
  // The class and slot byte: 0x00 is DC slot 0, 0x10 below is AC slot 0.
  std::vector<std::uint8_t> dht_dc = {0x00};
  append_bytes(dht_dc, dc_counts.data(), dc_counts.size());
  append_bytes(dht_dc, dc_symbols.data(), dc_symbols.size());
  std::vector<std::uint8_t> dht_ac = {0x10};
  append_bytes(dht_ac, ac_counts.data(), ac_counts.size());
  append_bytes(dht_ac, ac_symbols.data(), ac_symbols.size());
  // All three components on DC and AC tables 0, one full-spectrum pass.
  const std::uint8_t sos[10] = {3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0};
  if (!write_marker_segment(out, kMarkerApp0, app0) || !write_marker_segment(out, kMarkerDqt, dqt) ||
      !write_marker_segment(out, kMarkerSof0, sof) || !write_marker_segment(out, kMarkerDht, dht_dc) ||
      !write_marker_segment(out, kMarkerDht, dht_ac) ||
      !write_marker_segment(out, kMarkerSos, std::vector<std::uint8_t>(sos, sos + sizeof sos))) {
    return false;
  }

  JpegBitWriter writer;
  // DC predictors start at zero for each component at the start of the scan and are updated by
  // jpeg_encode_block.
  std::int32_t previous_dc[3] = {0, 0, 0};
  // Rows are packed RGBA with no padding, four bytes per pixel. Alpha is read past and never used.
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  // With 1 x 1 sampling, each 8 x 8 block position forms one MCU, coded as Y, Cb, Cr in turn.
  for (int by = 0; by < height; by += 8) {
    for (int bx = 0; bx < width; bx += 8) {
      double planes[3][64];
      for (int y = 0; y < 8; ++y) {
        // Past the right and bottom edges the last column and row repeat.
        const std::uint8_t* row = rgba + static_cast<std::size_t>(std::min(height - 1, by + y)) * row_bytes;
        for (int x = 0; x < 8; ++x) {
          // For width 10 the second block column has bx = 8; x = 2 to 7 clamp to column 9.
          const std::uint8_t* p = row + static_cast<std::size_t>(std::min(width - 1, bx + x)) * 4;
          const double r = p[0], g = p[1], b = p[2];
          for (int c = 0; c < 3; ++c) {
            // The Cb and Cr rows each sum to zero, so grey pixels give chroma 0 and chroma is
            // already centred. Only Y, which runs from 0 to 255, needs the shift below.
            planes[c][y * 8 + x] = kRgbToYcbcr[c][0] * r + kRgbToYcbcr[c][1] * g + kRgbToYcbcr[c][2] * b;
          }
          planes[0][y * 8 + x] -= kSampleCentre;
        }
      }
      for (int c = 0; c < 3; ++c) {
        std::int32_t coefficients[64];
        // The coefficients come back in natural order; zigzag reordering happens inside
        // jpeg_encode_block.
        jpeg_forward_dct_quant(planes[c], c == 0 ? kJpegLumaQuant : kJpegChromaQuant, coefficients);
        jpeg_encode_block(writer, coefficients, previous_dc[c], dc_table, ac_table);
      }
    }
  }
  // The tail must be padded before the bytes are copied, or the last partial byte would be lost.
  writer.finish();
  append_bytes(out, writer.bytes().data(), writer.bytes().size());
  const std::uint8_t eoi[2] = {0xFF, kMarkerEoi};
  append_bytes(out, eoi, sizeof eoi);
  return true;
}

}  // namespace

void JpegBitWriter::flush_byte(std::uint8_t b) {
  bytes_.push_back(b);
  // Byte stuffing: each coded 0xFF is followed by 0x00, which a decoder drops.
  if (b == 0xFF) bytes_.push_back(0x00);  // so the byte cannot be taken for a marker
}

// Bits go most significant first into an accumulator. Each full byte leaves through flush_byte, so
// stuffing applies to every coded byte.
void JpegBitWriter::write_bits(std::uint32_t value, std::uint32_t n) {
  for (std::uint32_t i = n; i-- > 0;) {
    bit_buffer_ = bit_buffer_ << 1 | ((value >> i) & 1);
    if (++bit_count_ == 8) {
      flush_byte(static_cast<std::uint8_t>(bit_buffer_));
      bit_buffer_ = 0;
      bit_count_ = 0;
    }
  }
}

void JpegBitWriter::finish() {
  // Pads the partial byte with one bits: with 5 bits pending, three ones complete it.
  if (bit_count_ != 0) write_bits(0xFF, 8 - bit_count_);
}

// Builds canonical codes from per-length counts: codes rise by one within a length and the next
// code doubles at each length step. DC trace: lengths 1 to 3 are empty, so codes 0 to 11 get
// length 4. AC trace: symbol 0 gets code 0 at length 8, the counter becomes 1 then doubles to 2,
// and symbols 1 to 255 get codes 2 to 256 at length 9.
void build_fixed_jpeg_table(bool is_dc, JpegEncodeTable& table, std::vector<std::uint8_t>& counts,
                            std::vector<std::uint8_t>& symbols) {
  table = JpegEncodeTable{};
  counts.assign(16, 0);
  symbols.clear();
  if (is_dc) {
    counts[3] = 12;
    for (int s = 0; s < 12; ++s) symbols.push_back(static_cast<std::uint8_t>(s));
  } else {
    counts[7] = 1;
    counts[8] = 255;
    for (int s = 0; s < 256; ++s) symbols.push_back(static_cast<std::uint8_t>(s));
  }
  std::uint32_t code = 0;
  std::size_t next = 0;
  for (std::uint32_t length = 1; length <= 16; ++length) {
    for (std::uint32_t i = 0; i < counts[length - 1]; ++i, ++code) {
      const std::uint8_t symbol = symbols[next++];
      table.codes[symbol] = code;
      table.sizes[symbol] = length;
    }
    code *= 2;
  }
}

// A direct separable 8 x 8 DCT summed over every sample for each of the 64 outputs. The result is
// scaled by 0.25 and by kJpegDctC0 on the zero-frequency row and column, then divided by the
// quantiser at the same natural index and rounded.
void jpeg_forward_dct_quant(const double* samples, const std::uint8_t* quant, std::int32_t* out) {
  const std::array<double, 64>& cosines = jpeg_cosine_table();
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      double s = 0.0;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) s += samples[y * 8 + x] * cosines[x * 8 + u] * cosines[y * 8 + v];
      }
      const double cu = u == 0 ? kJpegDctC0 : 1.0;
      const double cv = v == 0 ? kJpegDctC0 : 1.0;
      out[v * 8 + u] = round_to_int(cu * 0.25 * cv * s / quant[v * 8 + u]);
    }
  }
}

// Returns the bit length of the magnitude: 0 gives 0, and -5 has magnitude 5, binary 101, so it
// gives 3. Negating in unsigned arithmetic keeps the most negative int32 defined.
std::uint32_t jpeg_category(std::int32_t value) {
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  std::uint32_t bits = 0;
  for (; magnitude != 0; magnitude >>= 1) ++bits;
  return bits;
}

std::uint32_t jpeg_encoded_value(std::int32_t value, std::uint32_t category) {
  if (category == 0) return 0;
  if (value >= 0) return static_cast<std::uint32_t>(value);
  // Negative values are sent as value plus 2^category minus 1: -3 in category 2 gives 4 - 3 - 1 =
  // 0, while +3 gives binary 11.
  return static_cast<std::uint32_t>((std::int64_t{1} << category) + value - 1);
}

void jpeg_write_symbol(JpegBitWriter& writer, const JpegEncodeTable& table, std::uint32_t symbol) {
  // Only the low byte indexes the table; run * 16 + category stays below 256 because run is at
  // most 15 when the symbol is formed.
  writer.write_bits(table.codes[symbol & 0xFF], table.sizes[symbol & 0xFF]);
}

void jpeg_encode_block(JpegBitWriter& writer, const std::int32_t* coefficients, std::int32_t& previous_dc,
                       const JpegEncodeTable& dc_table, const JpegEncodeTable& ac_table) {
  // The DC term is coded as the difference from the previous block of the same component, so the
  // caller must keep one predictor per component.
  const std::int32_t diff = coefficients[0] - previous_dc;
  previous_dc = coefficients[0];
  const std::uint32_t dc_category = jpeg_category(diff);
  jpeg_write_symbol(writer, dc_table, dc_category);
  writer.write_bits(jpeg_encoded_value(diff, dc_category), dc_category);
  std::uint32_t run = 0;
  for (int k = 1; k < 64; ++k) {
    const std::int32_t value = coefficients[kJpegZigZag[k]];
    if (value == 0) {
      ++run;
      continue;
    }
    // Zero runs over 15 are sent as ZRL symbols, each standing for 16 zeros. A run of 20 before a
    // nonzero value gives one ZRL, then symbol 4 * 16 + category.
    for (; run > kMaxZeroRun; run -= 16) jpeg_write_symbol(writer, ac_table, kZrlSymbol);
    const std::uint32_t category = jpeg_category(value);
    jpeg_write_symbol(writer, ac_table, run * 16 + category);
    writer.write_bits(jpeg_encoded_value(value, category), category);
    run = 0;
  }
  // EOB is sent only when trailing zeros remain; a block whose last coefficient is nonzero ends
  // without it.
  if (run != 0) jpeg_write_symbol(writer, ac_table, kEobSymbol);
}

bool encode_jpeg_rgba8(const std::uint8_t* rgba, int width, int height, std::vector<std::uint8_t>& out) {
  out.clear();
  // Sides must fit the 16-bit frame fields and the canvas must pass canvas_within_limit before any
  // encoding starts.
  if (rgba == nullptr || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
      !canvas_within_limit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
    return false;
  }
  try {
    if (encode_body(rgba, width, height, out)) return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // On any failure, including allocation errors caught above, `out` is emptied so a caller never
  // sees a partial stream.
  out.clear();
  return false;
}

bool save_jpeg_rgba8_file_impl(const char* path, const std::uint8_t* rgba, int width, int height) {
  std::vector<std::uint8_t> bytes;
  // The path is checked and the whole image is encoded in memory before write_file_replacing is
  // called.
  if (path == nullptr || !encode_jpeg_rgba8(rgba, width, height, bytes)) return false;
  return write_file_replacing(path, bytes.data(), bytes.size());
}

}  // namespace sd::png
