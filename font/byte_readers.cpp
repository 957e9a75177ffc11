// Byte, file and ASCII number readers shared by the TrueType and Type 1 backends.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "common/file_reading.h"
#include "common/number_text.h"
#include "font/internal/font_engine.h"

namespace sd::font {

bool read_file_bytes(const char* path, Bytes& out) {
  return static_cast<bool>(sorrel::readWholeFile(path, out));
}

std::uint16_t read_u16_be(const Bytes& data, std::size_t offset) {
  if (!can_read(data, offset, 2)) return 0;
  // Both bytes are promoted to int before shifting; bytes 0x12 0x34 give 0x1234.
  return static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]);
}

std::int16_t read_s16_be(const Bytes& data, std::size_t offset) {
  // The unsigned value is reinterpreted, so 0xFF 0xFE gives -2.
  return static_cast<std::int16_t>(read_u16_be(data, offset));
}

std::uint32_t read_u32_be(const Bytes& data, std::size_t offset) {
  if (!can_read(data, offset, 4)) return 0;
  // Most significant byte first: 00 01 00 00 gives 0x00010000.
  return (static_cast<std::uint32_t>(data[offset]) << 24) |
         (static_cast<std::uint32_t>(data[offset + 1]) << 16) |
         (static_cast<std::uint32_t>(data[offset + 2]) << 8) |
         static_cast<std::uint32_t>(data[offset + 3]);
}

std::int32_t read_s32_be(const Bytes& data, std::size_t offset) {
  return static_cast<std::int32_t>(read_u32_be(data, offset));
}

std::uint32_t read_u32_le(const Bytes& data, std::size_t offset) {
  if (!can_read(data, offset, 4)) return 0;
  // Least significant byte first: 01 02 03 04 gives 0x04030201.
  return static_cast<std::uint32_t>(data[offset]) |
         (static_cast<std::uint32_t>(data[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(data[offset + 2]) << 16) |
         (static_cast<std::uint32_t>(data[offset + 3]) << 24);
}

// 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
bool is_space_byte(std::uint8_t byte) { return byte == ' ' || (byte >= 9 && byte <= 13); }

void skip_spaces(const Bytes& data, std::size_t& pos) {
  while (pos < data.size() && is_space_byte(data[pos])) ++pos;
}

bool parse_ascii_int(const Bytes& data, std::size_t& pos, int& out) {
  // Leading whitespace is consumed even when the parse then fails; pos moves past the digits only
  // on success.
  skip_spaces(data, pos);
  if (pos >= data.size()) return false;
  std::size_t p = pos;
  bool negative = false;
  // Either sign is accepted; only '-' negates.
  if (data[p] == '-' || data[p] == '+') {
    negative = data[p] == '-';
    ++p;
  }
  // A sign with no digit after it, or no digit at all, fails.
  if (p >= data.size() || data[p] < '0' || data[p] > '9') return false;
  // Unsigned arithmetic wraps where a signed accumulator would overflow.
  std::uint32_t value = 0;
  while (p < data.size() && data[p] >= '0' && data[p] <= '9') {
    value = value * 10u + static_cast<std::uint32_t>(data[p] - '0');
    ++p;
  }
  // Negation in unsigned arithmetic: "-2147483648" accumulates 2147483648, negates to the same bit
  // pattern and casts to INT32_MIN.
  if (negative) value = 0u - value;
  out = static_cast<std::int32_t>(value);
  pos = p;
  return true;
}

namespace {

// Every byte that may appear inside a number strtod accepts (decimal, hexadecimal, inf, nan with
// its parenthesised tag); the run of these bytes bounds what the conversion may look at.
bool may_belong_to_number(std::uint8_t byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
         (byte >= 'A' && byte <= 'Z') || byte == '+' || byte == '-' || byte == '.' ||
         byte == '_' || byte == '(' || byte == ')';
}

}  // namespace

bool parse_ascii_double(const Bytes& data, std::size_t& pos, double& out) {
  // Work on a copy so pos is untouched when no number is found.
  std::size_t start = pos;
  skip_spaces(data, start);
  if (start >= data.size()) return false;
  std::size_t end = start;
  while (end < data.size() && may_belong_to_number(data[end])) ++end;
  // A terminated copy: the font data itself has no terminator the conversion could stop at.
  const std::string text(reinterpret_cast<const char*>(data.data() + start), end - start);
  char* stop = nullptr;
  const double value = sorrel::strtodC(text.c_str(), &stop);
  const std::size_t used = static_cast<std::size_t>(stop - text.c_str());
  // Text that starts no number, such as "abc", converts nothing and fails.
  if (used == 0) return false;
  out = value;
  // pos advances only by what was converted: "12abc" gives 12 and leaves pos at 'a'.
  pos = start + used;
  return true;
}

std::size_t find_bytes(const Bytes& data, const char* text, std::size_t from) {
  // An empty needle, or a start at or past the end, finds nothing.
  if (text == nullptr || text[0] == '\0' || from >= data.size()) return kNotFound;
  const std::size_t length = std::strlen(text);
  // This also keeps data.size() - length from wrapping below zero.
  if (length > data.size() - from) return kNotFound;
  const std::size_t last = data.size() - length;
  for (std::size_t i = from; i <= last; ++i) {
    // The cheap first-byte test runs before the full comparison.
    if (data[i] == static_cast<std::uint8_t>(text[0]) &&
        std::memcmp(data.data() + i, text, length) == 0) {
      return i;
    }
  }
  return kNotFound;
}

}  // namespace sd::font
