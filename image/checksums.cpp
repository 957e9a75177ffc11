// CRC-32 of PNG chunks and the Adler-32 of zlib streams.

#include <array>
#include <cstddef>
#include <cstdint>

#include "image/internal/inflater.h"

namespace sd::png {
namespace {

// Reflected CRC-32 polynomial of the PNG chunk format.
constexpr std::uint32_t kCrcPolynomial = 0xEDB88320u;
// Adler-32 sums are kept modulo this prime.
constexpr std::uint32_t kAdlerModulus = 65521;
// Largest run of bytes whose sums cannot overflow 32 bits before they are reduced.
constexpr std::size_t kAdlerRun = 5552;

// Slicing by eight: table[k][b] is the CRC of byte b followed by k zero bytes, so eight input bytes
// fold into the CRC with eight independent lookups instead of a chain of eight.
constexpr int kCrcSlices = 8;
using CrcTables = std::array<std::array<std::uint32_t, 256>, kCrcSlices>;

const CrcTables& crc_tables() {
  // A function-local static so that two threads meeting it first both see finished tables.
  static const CrcTables tables = [] {
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? kCrcPolynomial ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (int slice = 1; slice < kCrcSlices; ++slice) {
      for (std::uint32_t i = 0; i < 256; ++i) t[slice][i] = t[0][t[slice - 1][i] & 0xFF] ^ (t[slice - 1][i] >> 8);
    }
    return t;
  }();
  return tables;
}

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  const CrcTables& t = crc_tables();
  std::uint32_t c = ~crc;
  for (; length >= 8; length -= 8, data += 8) {
    const std::uint32_t low = c ^ (static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
                                   (static_cast<std::uint32_t>(data[2]) << 16) |
                                   (static_cast<std::uint32_t>(data[3]) << 24));
    c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^ t[3][data[4]] ^
        t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
  }
  for (; length > 0; --length, ++data) c = t[0][(c ^ *data) & 0xFF] ^ (c >> 8);
  return ~c;
}

std::uint32_t adler32_bytes(const std::uint8_t* data, std::size_t length) {
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  while (length > 0) {
    std::size_t run = length < kAdlerRun ? length : kAdlerRun;
    length -= run;
    for (; run >= 8; run -= 8, data += 8) {
      a += data[0]; b += a;
      a += data[1]; b += a;
      a += data[2]; b += a;
      a += data[3]; b += a;
      a += data[4]; b += a;
      a += data[5]; b += a;
      a += data[6]; b += a;
      a += data[7]; b += a;
    }
    for (; run > 0; --run, ++data) {
      a += *data;
      b += a;
    }
    a %= kAdlerModulus;
    b %= kAdlerModulus;
  }
  return (b << 16) | a;
}

}  // namespace sd::png
