// The zlib/deflate decoder: bit reader, canonical Huffman tables and the block loop.

#include "image/internal/inflater.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "image/internal/byte_io.h"

namespace sd::png {
namespace {

// Length codes 257..285 and distance codes 0..29 of deflate: base values and extra bits.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                             33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                             1025, 1537, 2049, 3073, 4097, 6145,  8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which a dynamic block lists the code lengths of its code-length alphabet.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// zlib header: compression method 8 is deflate; bit 5 of FLG asks for a preset dictionary.
constexpr std::uint32_t kDeflateMethod = 8;
constexpr std::uint32_t kPresetDictionaryFlag = 0x20;
// Two header bytes before the deflate data, the Adler-32 after it.
constexpr std::size_t kZlibHeaderBytes = 2;
constexpr std::size_t kZlibTrailerBytes = 4;
// Deflate cannot expand further: a 258-byte match costs at least two bits with one-bit codes.
constexpr std::size_t kMaxDeflateExpansion = 1032;
// First guess for the output of an uncapped stream, as a multiple of its input.
constexpr std::size_t kUncappedGuessFactor = 4;
// Room the output starts with at least, so small streams do not regrow byte by byte.
constexpr std::size_t kMinOutputBytes = 4096;
// One decode step reads at most 15 + 5 bits of length and 15 + 13 bits of distance.
constexpr std::uint32_t kBitsPerMatch = 48;
// Matches are copied in chunks of this many bytes when the distance allows it.
constexpr std::size_t kCopyChunk = 8;
// Literal/length alphabet: 256 ends a block, 257..285 are lengths; 286 and 287 never occur in valid
// data. Distance codes 30 and 31 likewise.
constexpr std::uint32_t kEndOfBlock = 256;
constexpr std::uint32_t kLastLengthSymbol = 285;
constexpr std::uint32_t kDistanceSymbols = 30;

constexpr std::size_t saturating_mul(std::size_t a, std::size_t b) {
  return (a != 0 && b > SIZE_MAX / a) ? SIZE_MAX : a * b;
}

// The walk of the canonical code one bit at a time: exact for every code, complete or not.
bool decode_symbol_slow(Inflater::BitReader& reader, const Inflater::HuffmanTable& table, std::uint32_t& out) {
  if (!table.ready || table.max_bits == 0) return false;
  std::uint32_t code = 0;
  std::uint32_t first = 0;
  std::uint32_t index = 0;
  for (std::uint32_t length = 1; length <= table.max_bits; ++length) {
    std::uint32_t bit;
    if (!reader.read_bits(1, bit)) return false;
    code |= bit;
    const std::uint32_t n = table.counts[length];
    if (code < first + n) {
      const std::size_t at = static_cast<std::size_t>(index) + (code - first);
      if (at >= table.symbols.size()) return false;
      out = table.symbols[at];
      return true;
    }
    index += n;
    first = (first + n) << 1;
    code <<= 1;
  }
  return false;
}

inline bool decode_fast(Inflater::BitReader& reader, const Inflater::HuffmanTable& table, std::uint32_t& out) {
  if (reader.bit_count < Inflater::HuffmanTable::kMaxBits) reader.refill();
  const std::uint32_t entry =
      table.fast[reader.bit_buffer & ((std::uint64_t{1} << Inflater::HuffmanTable::kFastBits) - 1)];
  const std::uint32_t length = entry & 15;
  if (entry != 0 && length <= reader.bit_count) {
    reader.bit_buffer >>= length;
    reader.bit_count -= length;
    out = entry >> 4;
    return true;
  }
  return decode_symbol_slow(reader, table, out);
}

Inflater::HuffmanTable build_fixed(std::size_t count, std::uint32_t (*length_of)(std::size_t)) {
  std::vector<std::uint32_t> lengths(count);
  for (std::size_t i = 0; i < count; ++i) lengths[i] = length_of(i);
  Inflater::HuffmanTable table;
  Inflater::build_huffman_table(lengths, table, false);
  return table;
}

bool copy_stored_block(Inflater::BitReader& reader, Inflater::Output& output) {
  reader.align_to_byte();
  std::uint32_t header[4];
  for (auto& byte : header) {
    if (!reader.read_bits(8, byte)) return false;
  }
  const std::uint32_t length = header[0] | (header[1] << 8);
  const std::uint32_t complement = header[2] | (header[3] << 8);
  if (complement != (length ^ 0xFFFFu)) return false;
  if (!output.make_room(length)) return false;
  std::uint8_t* out = output.bytes.data() + output.length;
  std::uint32_t remaining = length;
  // Whole bytes still in the bit buffer come first, then the rest straight from the input.
  while (remaining > 0 && reader.bit_count >= 8) {
    *out++ = static_cast<std::uint8_t>(reader.bit_buffer);
    reader.bit_buffer >>= 8;
    reader.bit_count -= 8;
    --remaining;
  }
  if (remaining > 0) {
    reader.bit_buffer = 0;
    if (reader.size - reader.pos < remaining) return false;
    std::memcpy(out, reader.data + reader.pos, remaining);
    reader.pos += remaining;
  }
  output.length += length;
  return true;
}

}  // namespace

bool Inflater::Output::make_room(std::size_t more) {
  std::size_t need;
  if (!checked_add(length, more, need) || need > limit) return false;
  if (need <= bytes.size()) return true;
  // Never beyond the cap: the decoder treats the vector's size as the end of the room it may fill.
  bytes.resize(std::min(std::max({need, saturating_mul(bytes.size(), 2), kMinOutputBytes}), limit));
  return true;
}

bool Inflater::start(const std::vector<ByteSpan>& spans, std::size_t max_output) {
  input.clear();
  output.clear();
  read_pos = 0;
  try {
    std::size_t total = 0;
    for (const ByteSpan& span : spans) {
      if (!checked_add(total, span.size, total)) return false;
    }
    input.reserve(total);
    for (const ByteSpan& span : spans) input.insert(input.end(), span.data, span.data + span.size);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return inflate_zlib_stream(input, output, max_output);
}

bool Inflater::read_exact(std::uint8_t* destination, std::size_t n) {
  if (output.size() - read_pos < n) return false;
  if (n > 0) std::memcpy(destination, output.data() + read_pos, n);
  read_pos += n;
  return true;
}

bool Inflater::inflate_bytes(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out,
                             std::size_t max_output) {
  out.clear();
  if (data == nullptr || size == 0) return false;
  try {
    const std::vector<std::uint8_t> copy(data, data + size);
    return inflate_zlib_stream(copy, out, max_output);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

namespace {

bool zlib_header_ok(std::uint32_t cmf, std::uint32_t flg) {
  return (cmf & 0x0F) == kDeflateMethod && (cmf * 256 + flg) % 31 == 0 && (flg & kPresetDictionaryFlag) == 0;
}

// Decodes blocks up to and including the final one; `output` holds exactly the decoded bytes after.
bool decode_blocks(Inflater::BitReader& reader, std::size_t input_size, std::vector<std::uint8_t>& output,
                   std::size_t max_output) {
  Inflater::Output out{output};
  out.limit = max_output;
  try {
    // The input bounds how much a capped stream can produce, so the cap is reserved only when
    // the bytes present could really fill it.
    const std::size_t guess = max_output == kNoOutputCap
                                  ? saturating_mul(input_size, kUncappedGuessFactor)
                                  : std::min(max_output, saturating_mul(input_size, kMaxDeflateExpansion));
    output.resize(std::min(std::max(guess, kMinOutputBytes), max_output));
    Inflater::HuffmanTable literal_table;
    Inflater::HuffmanTable distance_table;
    const auto decode_block = [&](std::uint32_t& final_block) {
      std::uint32_t type;
      if (!reader.read_bits(1, final_block) || !reader.read_bits(2, type)) return false;
      switch (type) {
        case 0:
          return copy_stored_block(reader, out);
        case 1:
          return Inflater::decode_compressed_block(reader, Inflater::fixed_literal_table(),
                                                   Inflater::fixed_distance_table(), out);
        case 2:
          return Inflater::read_dynamic_tables(reader, literal_table, distance_table) &&
                 Inflater::decode_compressed_block(reader, literal_table, distance_table, out);
        default:
          return false;
      }
    };
    for (;;) {
      std::uint32_t final_block = 0;
      if (!decode_block(final_block)) {
        output.resize(out.length);
        return false;
      }
      if (final_block) break;
    }
    output.resize(out.length);
  } catch (const std::bad_alloc&) {
    output.clear();
    return false;
  } catch (const std::length_error&) {
    output.clear();
    return false;
  }
  return true;
}

}  // namespace

bool Inflater::inflate_zlib_stream(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output,
                                   std::size_t max_output) {
  output.clear();
  if (input.size() < kZlibHeaderBytes + kZlibTrailerBytes) return false;
  if (!zlib_header_ok(input[0], input[1])) return false;
  BitReader reader;
  reader.data = input.data() + kZlibHeaderBytes;
  reader.size = input.size() - kZlibHeaderBytes - kZlibTrailerBytes;
  if (!decode_blocks(reader, input.size(), output, max_output)) return false;
  reader.align_to_byte();
  if (!reader.empty()) return false;
  return read_u32_be(input.data() + input.size() - kZlibTrailerBytes) == adler32_bytes(output.data(), output.size());
}

bool Inflater::inflate_zlib_until_end(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out,
                                      std::size_t expected_size) {
  out.clear();
  if (data == nullptr || size < kZlibHeaderBytes + kZlibTrailerBytes) return false;
  if (!zlib_header_ok(data[0], data[1])) return false;
  BitReader reader;
  reader.data = data + kZlibHeaderBytes;
  reader.size = size - kZlibHeaderBytes;
  if (!decode_blocks(reader, size, out, expected_size)) {
    out.clear();
    return false;
  }
  reader.align_to_byte();
  // The reader may have loaded bytes past the final block; the checksum starts where its bits end.
  const std::size_t stream_end = reader.pos - reader.bit_count / 8;
  if (reader.size - stream_end < kZlibTrailerBytes || out.size() != expected_size) {
    out.clear();
    return false;
  }
  if (read_u32_be(reader.data + stream_end) != adler32_bytes(out.data(), out.size())) {
    out.clear();
    return false;
  }
  return true;
}

bool Inflater::build_huffman_table(const std::vector<std::uint32_t>& lengths, HuffmanTable& table,
                                   bool allow_empty) {
  table = HuffmanTable{};
  for (std::uint32_t length : lengths) {
    if (length > HuffmanTable::kMaxBits) return false;
    ++table.counts[length];
    table.max_bits = std::max(table.max_bits, length);
  }
  if (table.max_bits == 0) {
    table.ready = allow_empty;
    return allow_empty;
  }
  std::int64_t left = 1;
  for (std::uint32_t length = 1; length <= HuffmanTable::kMaxBits; ++length) {
    left = left * 2 - table.counts[length];
    if (left < 0) return false;
  }
  std::array<std::uint32_t, HuffmanTable::kMaxBits + 2> offset{};
  std::array<std::uint32_t, HuffmanTable::kMaxBits + 2> next_code{};
  std::uint32_t code = 0;
  for (std::uint32_t length = 1; length <= HuffmanTable::kMaxBits; ++length) {
    offset[length + 1] = offset[length] + table.counts[length];
    code = (code + (length > 1 ? table.counts[length - 1] : 0)) << 1;
    next_code[length] = code;
  }
  table.symbols.resize(offset[HuffmanTable::kMaxBits + 1]);
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    const std::uint32_t length = lengths[symbol];
    if (length == 0) continue;
    table.symbols[offset[length]++] = static_cast<std::uint16_t>(symbol);
    const std::uint32_t assigned = next_code[length]++;
    if (length > HuffmanTable::kFastBits) continue;
    // The reader sees the code's first bit in bit 0, so the table is indexed by the reversed code.
    std::uint32_t reversed = 0;
    for (std::uint32_t bit = 0; bit < length; ++bit) reversed |= ((assigned >> bit) & 1) << (length - 1 - bit);
    const auto entry = static_cast<std::uint16_t>((symbol << 4) | length);
    for (std::uint32_t slot = reversed; slot < table.fast.size(); slot += 1u << length) table.fast[slot] = entry;
  }
  table.ready = true;
  return true;
}

bool Inflater::decode_symbol(BitReader& reader, const HuffmanTable& table, std::uint32_t& out) {
  if (!table.ready || table.max_bits == 0) return false;
  return decode_fast(reader, table, out);
}

const Inflater::HuffmanTable& Inflater::fixed_literal_table() {
  static const HuffmanTable table = build_fixed(288, [](std::size_t s) -> std::uint32_t {
    return s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  });
  return table;
}

const Inflater::HuffmanTable& Inflater::fixed_distance_table() {
  static const HuffmanTable table = build_fixed(32, [](std::size_t) -> std::uint32_t { return 5; });
  return table;
}

bool Inflater::read_dynamic_tables(BitReader& reader, HuffmanTable& literal_table, HuffmanTable& distance_table) {
  std::uint32_t hlit;
  std::uint32_t hdist;
  std::uint32_t hclen;
  if (!reader.read_bits(5, hlit) || !reader.read_bits(5, hdist) || !reader.read_bits(4, hclen)) return false;
  const std::size_t literal_count = hlit + 257;
  const std::size_t distance_count = hdist + 1;

  std::vector<std::uint32_t> code_length_lengths(19, 0);
  for (std::uint32_t i = 0; i < hclen + 4; ++i) {
    if (!reader.read_bits(3, code_length_lengths[kCodeLengthOrder[i]])) return false;
  }
  HuffmanTable code_length_table;
  if (!build_huffman_table(code_length_lengths, code_length_table, false)) return false;

  const std::size_t total = literal_count + distance_count;
  std::vector<std::uint32_t> lengths;
  lengths.reserve(total);
  while (lengths.size() < total) {
    std::uint32_t symbol;
    if (!decode_symbol(reader, code_length_table, symbol)) return false;
    std::uint32_t repeat = 0;
    std::uint32_t value = 0;
    std::uint32_t extra;
    if (symbol < 16) {
      lengths.push_back(symbol);
      continue;
    } else if (symbol == 16) {
      if (lengths.empty() || !reader.read_bits(2, extra)) return false;
      value = lengths.back();
      repeat = 3 + extra;
    } else if (symbol == 17) {
      if (!reader.read_bits(3, extra)) return false;
      repeat = 3 + extra;
    } else if (symbol == 18) {
      if (!reader.read_bits(7, extra)) return false;
      repeat = 11 + extra;
    } else {
      return false;
    }
    repeat = static_cast<std::uint32_t>(std::min<std::size_t>(repeat, total - lengths.size()));
    lengths.insert(lengths.end(), repeat, value);
  }

  const std::vector<std::uint32_t> literal_lengths(lengths.begin(), lengths.begin() + literal_count);
  if (!build_huffman_table(literal_lengths, literal_table, false)) return false;
  const std::vector<std::uint32_t> distance_lengths(lengths.begin() + literal_count, lengths.end());
  if (std::all_of(distance_lengths.begin(), distance_lengths.end(), [](std::uint32_t l) { return l == 0; })) {
    // A block of literals only: ready, yet every distance decode fails since no code exists.
    distance_table = HuffmanTable{};
    distance_table.ready = true;
    return true;
  }
  return build_huffman_table(distance_lengths, distance_table, true);
}

bool Inflater::decode_compressed_block(BitReader& reader, const HuffmanTable& literal_table,
                                       const HuffmanTable& distance_table, Output& output) {
  if (!literal_table.ready || literal_table.max_bits == 0) return false;
  std::uint8_t* base = output.bytes.data();
  std::size_t length = output.length;
  std::size_t room = output.bytes.size();
  for (;;) {
    if (reader.bit_count < kBitsPerMatch) reader.refill();
    std::uint32_t symbol;
    if (!decode_fast(reader, literal_table, symbol)) break;
    if (symbol < kEndOfBlock) {
      if (length == room) {
        output.length = length;
        if (!output.make_room(1)) break;
        base = output.bytes.data();
        room = output.bytes.size();
      }
      base[length++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    if (symbol == kEndOfBlock) {
      output.length = length;
      return true;
    }
    if (symbol > kLastLengthSymbol) break;
    std::uint32_t extra;
    if (!reader.read_bits(kLengthExtra[symbol - 257], extra)) break;
    const std::size_t match_length = kLengthBase[symbol - 257] + extra;
    std::uint32_t distance_symbol;
    if (distance_table.max_bits == 0 || !decode_fast(reader, distance_table, distance_symbol) ||
        distance_symbol >= kDistanceSymbols) {
      break;
    }
    if (!reader.read_bits(kDistanceExtra[distance_symbol], extra)) break;
    const std::size_t distance = kDistanceBase[distance_symbol] + extra;
    if (distance > length) break;
    if (room - length < match_length) {
      output.length = length;
      if (!output.make_room(match_length)) break;
      base = output.bytes.data();
      room = output.bytes.size();
    }
    std::uint8_t* to = base + length;
    const std::uint8_t* from = to - distance;
    if (distance >= kCopyChunk && room - length - match_length >= kCopyChunk) {
      // Whole chunks, each reading only bytes written before it; the overshoot lands in spare room
      // past the match and is overwritten or cut off later.
      for (std::size_t i = 0; i < match_length; i += kCopyChunk) std::memcpy(to + i, from + i, kCopyChunk);
    } else if (distance >= match_length) {
      std::memcpy(to, from, match_length);
    } else if (distance == 1) {
      std::memset(to, *from, match_length);
    } else {
      // Overlapping copies repeat the pattern, so they go byte by byte.
      for (std::size_t i = 0; i < match_length; ++i) to[i] = from[i];
    }
    length += match_length;
  }
  output.length = length;
  return false;
}

}  // namespace sd::png
