#pragma once
// Baseline JPEG decoder and encoder pieces, shared by the two codecs and their tests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image.h"

namespace sd::png {

// Entry k is the natural (row-major) index of the k-th coefficient in coding order.
inline constexpr std::array<std::uint8_t, 64> kJpegZigZag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Scale factor C(0) of the DCT basis, 1/sqrt(2) as written in the format's definition.
inline constexpr double kJpegDctC0 = 0.7071067811865476;

// cos((2i + 1) j pi / 16) at [i * 8 + j]; built once, on first use, thread-safely.
const std::array<double, 64>& jpeg_cosine_table();

// ---------------------------------------------------------------------------------------------
// Decoder

struct JpegQuantTable {
  bool defined = false;
  std::array<std::uint32_t, 64> values{};  // natural order
};

struct JpegHuffmanEntry {
  std::uint32_t code = 0;
  std::uint32_t length = 0;  // 1 to 16
  std::uint32_t symbol = 0;
};

// Codes up to this many bits resolve with one look-up; longer ones walk the entries.
inline constexpr std::uint32_t kJpegLookupBits = 9;

struct JpegHuffmanTable {
  bool ready = false;
  std::vector<JpegHuffmanEntry> entries;  // in code order
  // Indexed by the next kJpegLookupBits bits: length << 8 | symbol, or 0 when the code is longer
  // (or absent) and the entries must decide.
  std::array<std::uint16_t, 1u << kJpegLookupBits> lookup{};
};

struct JpegComponent {
  std::uint32_t id = 0;
  std::uint32_t h_sampling = 1;
  std::uint32_t v_sampling = 1;
  std::uint32_t quant_table = 0;
  std::uint32_t dc_table = 0;
  std::uint32_t ac_table = 0;
  // 64-bit so a hostile run of DC differences cannot overflow; real files stay far inside int32.
  std::int64_t dc_predictor = 0;
  std::uint32_t plane_width = 0;
  std::uint32_t plane_height = 0;
  std::vector<std::uint8_t> plane;
  // A sequential file codes each component in exactly one scan; this marks the one already read.
  bool scanned = false;
};

struct JpegDecoder {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t max_h = 1;
  std::uint32_t max_v = 1;
  std::uint32_t restart_interval = 0;
  std::uint32_t adobe_transform = 0;
  bool adobe_marker = false;  // an Adobe APP14 segment was read: its transform and inverted CMYK hold
  bool jfif_marker = false;   // a JFIF APP0 segment was read: three components are YCbCr
  bool frame_seen = false;
  std::array<JpegQuantTable, 4> quant_tables{};
  std::array<JpegHuffmanTable, 4> dc_tables{};
  std::array<JpegHuffmanTable, 4> ac_tables{};
  std::vector<JpegComponent> components;
  std::vector<std::uint32_t> scan_components;  // of the scan being read
  const std::uint8_t* entropy_data = nullptr;  // inside the caller's buffer
  std::size_t entropy_size = 0;
  // The whole file, kept so the segments after a scan can be read once it is decoded.
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t next_segment = 0;  // where the segments after the current scan's data begin
  std::uint32_t scans_decoded = 0;
};

// Reads the entropy-coded bytes most significant bit first, undoing byte stuffing and stepping over
// restart markers. It buffers whole bytes ahead of the bits in use; bits past the end of the data
// read as 0 for looking ahead but can never be consumed.
class JpegBitReader {
 public:
  JpegBitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool read_bit(std::uint32_t& bit) { return read_bits(1, bit); }
  bool read_bits(std::uint32_t n, std::uint32_t& value);  // n from 0 to 16
  void align_to_byte();
  bool consume_restart_marker();

  // The next 16 bits without consuming them (zeros past the end).
  std::uint32_t peek16() {
    if (count_ < 16) refill();
    return static_cast<std::uint32_t>(buffer_ >> 48);
  }
  bool skip(std::uint32_t n) {
    if (n > real_bits_) return false;
    buffer_ <<= n;
    count_ -= n;
    real_bits_ -= n;
    return true;
  }

 private:
  void refill();
  bool next_entropy_byte(std::uint8_t& byte, std::size_t& start);

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;                   // next byte of the data to load
  std::uint64_t buffer_ = 0;              // bits in use at the top
  std::uint32_t count_ = 0;               // bits in the buffer, padding included
  std::uint32_t real_bits_ = 0;           // bits in the buffer that came from the data
  bool exhausted_ = false;                // no further entropy byte can be loaded
  std::uint32_t loaded_ = 0;              // bytes loaded so far, to index `starts_`
  std::array<std::size_t, 16> starts_{};  // where each of the last bytes began, markers it skipped included
};

// Reads the segments up to the first scan's data.
bool parse_jpeg_segments(const std::uint8_t* data, std::size_t size, JpegDecoder& decoder);
// Decodes that scan and every later one until each component of the frame has its samples, then
// converts them to colours.
bool decode_jpeg_entropy(JpegDecoder& decoder, Image& image);
bool build_jpeg_huffman_table(const std::uint8_t* counts, const std::uint8_t* symbols, std::size_t symbol_count,
                              JpegHuffmanTable& table);
bool jpeg_decode_symbol(JpegBitReader& reader, const JpegHuffmanTable& table, std::uint32_t& symbol);
std::int32_t jpeg_extend(std::uint32_t value, std::uint32_t bits);
bool jpeg_decode_block(JpegBitReader& reader, JpegComponent& component, const JpegDecoder& decoder, std::uint8_t* out);
// The direct double-precision evaluation of the inverse DCT (4096 terms), the definition the fast
// per-block path below must match bit for bit.
bool jpeg_inverse_dct_block(const std::int32_t* coefficients, std::uint8_t* out);
// The same result, computing only the terms of non-zero coefficients.
void jpeg_inverse_dct_sparse(const std::int32_t* coefficients, std::uint8_t* out);
// R, G, B = clamp_to_u8(lround(Y + 1.402 Cr)), (Y - 0.344136 Cb - 0.714136 Cr), (Y + 1.772 Cb) with Cb and
// Cr less 128, each evaluated in double in that order.
void jpeg_ycbcr_to_rgb(std::uint8_t y, std::uint8_t cb, std::uint8_t cr, std::uint8_t* rgb);
int jpeg_component_index_by_id(const JpegDecoder& decoder, std::uint32_t id);

// ---------------------------------------------------------------------------------------------
// Encoder

struct JpegEncodeTable {
  std::array<std::uint32_t, 256> codes{};
  std::array<std::uint32_t, 256> sizes{};  // 0 for a symbol without a code
};

class JpegBitWriter {
 public:
  void write_bits(std::uint32_t value, std::uint32_t n);
  void finish();
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  void flush_byte(std::uint8_t b);

  std::vector<std::uint8_t> bytes_;
  std::uint32_t bit_buffer_ = 0;
  std::uint32_t bit_count_ = 0;
};

void build_fixed_jpeg_table(bool is_dc, JpegEncodeTable& table, std::vector<std::uint8_t>& counts,
                            std::vector<std::uint8_t>& symbols);
void jpeg_forward_dct_quant(const double* samples, const std::uint8_t* quant, std::int32_t* out);
void jpeg_encode_block(JpegBitWriter& writer, const std::int32_t* coefficients, std::int32_t& previous_dc,
                       const JpegEncodeTable& dc_table, const JpegEncodeTable& ac_table);
void jpeg_write_symbol(JpegBitWriter& writer, const JpegEncodeTable& table, std::uint32_t symbol);
std::uint32_t jpeg_category(std::int32_t value);
std::uint32_t jpeg_encoded_value(std::int32_t value, std::uint32_t category);
// The whole file in memory; false for sizes the format cannot hold or bad arguments.
bool encode_jpeg_rgba8(const std::uint8_t* rgba, int width, int height, std::vector<std::uint8_t>& out);

}  // namespace sd::png
