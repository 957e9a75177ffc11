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

const std::array<std::uint32_t, 256>& crc_table() {
  // A function-local static so that two threads meeting it first both see a finished table.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? kCrcPolynomial ^ (c >> 1) : c >> 1;
      entries[i] = c;
    }
    return entries;
  }();
  return table;
}

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  const auto& table = crc_table();
  std::uint32_t c = ~crc;
  for (std::size_t i = 0; i < length; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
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
