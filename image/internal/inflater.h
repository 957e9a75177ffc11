#pragma once
// The zlib/deflate decoder and the two checksums the image formats need; there is no compressor
// (the PNG writer emits stored blocks).

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace sd::png {

// One stretch of compressed input; points into a buffer that must outlive the call using it.
struct ByteSpan {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// CRC-32 of the PNG chunk format; pass 0 to start.
std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t length);
std::uint32_t adler32_bytes(const std::uint8_t* data, std::size_t length);

// Without a cap the output may grow as far as the data takes it.
inline constexpr std::size_t kNoOutputCap = SIZE_MAX;

class Inflater {
 public:
  // Deflate bits arrive least-significant first.
  struct BitReader {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;               // next byte to load
    std::uint64_t bit_buffer = 0;      // loaded bits, the next one in bit 0
    std::uint32_t bit_count = 0;       // valid bits in bit_buffer

    // Tops the buffer up to at least 56 bits while bytes remain. Bits above bit_count may already
    // hold the following input; reloading ORs the same values into the same places.
    void refill() {
      if (size - pos >= 8) {
        std::uint64_t word;
        std::memcpy(&word, data + pos, sizeof word);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        bit_buffer |= word << bit_count;
        pos += (63 - bit_count) >> 3;
        bit_count |= 56;
        return;
      }
      while (bit_count < 56 && pos < size) {
        bit_buffer |= static_cast<std::uint64_t>(data[pos++]) << bit_count;
        bit_count += 8;
      }
    }
    bool read_bits(std::uint32_t n, std::uint32_t& out) {
      if (n > 24) return false;
      if (bit_count < n) {
        refill();
        if (bit_count < n) return false;
      }
      out = static_cast<std::uint32_t>(bit_buffer & ((std::uint64_t{1} << n) - 1));
      bit_buffer >>= n;
      bit_count -= n;
      return true;
    }
    void align_to_byte() {
      const std::uint32_t drop = bit_count % 8;
      bit_buffer >>= drop;
      bit_count -= drop;
    }
    bool empty() const { return pos == size && bit_count == 0; }
  };

  // Canonical Huffman code. `fast` resolves every code of up to kFastBits bits in one lookup; longer
  // codes, and prefixes no code owns, take the bit-at-a-time walk over counts and symbols.
  struct HuffmanTable {
    static constexpr std::uint32_t kMaxBits = 15;
    // 2^10 entries cover the common literal codes while the table stays cheap to rebuild per block.
    static constexpr std::uint32_t kFastBits = 10;
    std::array<std::uint32_t, kMaxBits + 1> counts{};  // codes per length; [0] counts unused symbols
    std::vector<std::uint16_t> symbols;                // by code length, then symbol value
    std::uint32_t max_bits = 0;
    bool ready = false;
    std::array<std::uint16_t, 1u << kFastBits> fast{};  // symbol << 4 | length; 0 for no short code
  };

  // Decoded bytes with the cap the caller allows; `bytes` is kept larger than `length` while decoding.
  struct Output {
    std::vector<std::uint8_t>& bytes;
    std::size_t length = 0;
    std::size_t limit = kNoOutputCap;
    bool make_room(std::size_t more);
  };

  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> output;
  std::size_t read_pos = 0;

  bool start(const std::vector<ByteSpan>& spans, std::size_t max_output = kNoOutputCap);
  bool read_exact(std::uint8_t* destination, std::size_t n);
  bool finish() const { return read_pos == output.size(); }

  static bool inflate_bytes(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out,
                            std::size_t max_output = kNoOutputCap);
  static bool inflate_zlib_stream(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output,
                                  std::size_t max_output = kNoOutputCap);
  // For streams whose length the container does not give: decoding stops after the final block,
  // the Adler-32 must follow it, later bytes are ignored, and the output must be exactly
  // `expected_size` bytes. `out` is empty after any failure.
  static bool inflate_zlib_until_end(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out,
                                     std::size_t expected_size);
  static bool build_huffman_table(const std::vector<std::uint32_t>& lengths, HuffmanTable& table,
                                  bool allow_empty);
  static bool decode_symbol(BitReader& reader, const HuffmanTable& table, std::uint32_t& out);
  static const HuffmanTable& fixed_literal_table();
  static const HuffmanTable& fixed_distance_table();
  static bool read_dynamic_tables(BitReader& reader, HuffmanTable& literal_table, HuffmanTable& distance_table);
  static bool decode_compressed_block(BitReader& reader, const HuffmanTable& literal_table,
                                      const HuffmanTable& distance_table, Output& output);
};

}  // namespace sd::png
