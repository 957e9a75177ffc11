#pragma once
// Byte, overflow and file routines every codec of the folder shares.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace sd::png {

// Both leave `out` untouched when the result would not fit.
bool checked_add(std::size_t a, std::size_t b, std::size_t& out);
bool checked_mul(std::size_t a, std::size_t b, std::size_t& out);

inline std::uint16_t read_u16_le(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t read_u32_le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t read_s32_le(const std::uint8_t* p) { return static_cast<std::int32_t>(read_u32_le(p)); }
inline std::uint32_t read_u32_be(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline std::uint64_t read_u64_be(const std::uint8_t* p) {
  return (static_cast<std::uint64_t>(read_u32_be(p)) << 32) | read_u32_be(p + 4);
}
inline std::int32_t read_s32_be(const std::uint8_t* p) { return static_cast<std::int32_t>(read_u32_be(p)); }
inline float read_f32_be(const std::uint8_t* p) {
  const std::uint32_t bits = read_u32_be(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline void write_u16_le(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void write_u32_le(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void write_u32_be(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void append_u32_le(std::vector<std::uint8_t>& out, std::uint32_t v);
void append_u32_be(std::vector<std::uint8_t>& out, std::uint32_t v);
// Does nothing when the four bytes would not lie inside the vector.
void patch_u32_be(std::vector<std::uint8_t>& out, std::size_t offset, std::uint32_t v);

std::uint32_t count_mask_shift(std::uint32_t mask);
std::uint32_t count_mask_bits(std::uint32_t mask);
// Widens the bit field that `mask` selects from `value` to 0..255, rounding to nearest.
std::uint8_t scale_masked_sample(std::uint32_t value, std::uint32_t mask);
std::uint8_t clamp_to_u8(int value);

// Whole-file read; `bytes` is empty after any failure.
bool read_file(const char* path, std::vector<std::uint8_t>& bytes);
// True when n is 0 or every byte was written.
bool write_bytes(std::FILE* file, const void* data, std::size_t n);
// Writes the bytes to a new file beside `path` and renames it over `path` only once every byte is
// written and the file closed, so a failed save neither leaves a partial file nor loses the old one.
bool write_file_replacing(const char* path, const std::uint8_t* data, std::size_t size);

}  // namespace sd::png
