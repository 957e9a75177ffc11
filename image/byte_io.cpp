// Overflow-checked sizes, bit-field scaling and the whole-file read and replacing write.

#include "image/internal/byte_io.h"

#include <cstdint>
#include <string>

#include "common/file_reading.h"
#include "common/file_writing.h"

namespace sd::png {

// Stores a + b and returns true only if the sum fits in size_t; on failure out is left untouched.
bool checked_add(std::size_t a, std::size_t b, std::size_t& out) {
  if (a > SIZE_MAX - b) return false;
  out = a + b;
  return true;
}

// Same as checked_add for a * b. A zero a passes and gives 0, which also avoids dividing by zero.
bool checked_mul(std::size_t a, std::size_t b, std::size_t& out) {
  if (a != 0 && b > SIZE_MAX / a) return false;
  out = a * b;
  return true;
}

void append_u32_le(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void append_u32_be(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
}

// Overwrites four bytes big-endian at offset. An offset leaving fewer than four bytes does
// nothing, and testing offset > size first keeps size - offset from wrapping.
void patch_u32_be(std::vector<std::uint8_t>& out, std::size_t offset, std::uint32_t v) {
  if (offset > out.size() || out.size() - offset < 4) return;
  write_u32_be(out.data() + offset, v);
}

// Index of the lowest set bit: 0x03E0 gives 5. A zero mask gives 0 rather than 32.
std::uint32_t count_mask_shift(std::uint32_t mask) {
  std::uint32_t shift = 0;
  while (shift < 32 && (mask & (std::uint32_t{1} << shift)) == 0) ++shift;
  return shift == 32 ? 0 : shift;
}

// Each pass clears the lowest set bit, so the loop runs once per set bit: 0x7C00 gives 5.
std::uint32_t count_mask_bits(std::uint32_t mask) {
  std::uint32_t bits = 0;
  for (; mask != 0; mask &= mask - 1) ++bits;
  return bits;
}

// Extracts the field and rescales it to 0..255, rounding to nearest. With mask 0x001F, a sample of
// 31 gives 255, and 16 gives (4080+15)/31 = 132.
std::uint8_t scale_masked_sample(std::uint32_t value, std::uint32_t mask) {
  if (mask == 0) return 0;
  // 64-bit throughout: a field of up to 32 bits times 255 does not fit in 32 bits.
  const std::uint64_t bits = count_mask_bits(mask);
  const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
  const std::uint64_t sample = (value & mask) >> count_mask_shift(mask);
  return static_cast<std::uint8_t>((sample * 255 + max / 2) / max);
}

std::uint8_t clamp_to_u8(int value) {
  return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

bool read_file(const char* path, std::vector<std::uint8_t>& bytes) {
  return static_cast<bool>(sorrel::readWholeFile(path, bytes));
}

// A zero-length write succeeds without calling fwrite.
bool write_bytes(std::FILE* file, const void* data, std::size_t n) {
  return n == 0 || std::fwrite(data, 1, n, file) == n;
}

bool write_file_replacing(const char* path, const std::uint8_t* data, std::size_t size) {
  return sorrel::writeWholeFile(path, data, size);
}

}  // namespace sd::png
