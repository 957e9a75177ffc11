// Little-endian fields and whole-file reads for the WAV codec.

#include <cstdio>

#include "audio/wav_detail.h"
#include "common/file_reading.h"

namespace sorrel::wav::detail {

// Reads the least significant byte first: bytes 0x34 0x12 read as 0x1234. The caller must supply
// two readable bytes.
std::uint16_t readU16LE(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t readU32LE(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void writeU16LE(std::vector<std::uint8_t>* out, std::uint16_t value) {
  out->push_back(static_cast<std::uint8_t>(value & 0xFF));
  out->push_back(static_cast<std::uint8_t>(value >> 8));
}

void writeU32LE(std::vector<std::uint8_t>* out, std::uint32_t value) {
  // Each cast keeps the low 8 bits, so the bytes go out lowest first: 0x12345678 is written as 78
  // 56 34 12.
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<std::uint8_t>(value >> shift));
}

void writeBytes(std::vector<std::uint8_t>* out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// The file is read into a local buffer and moved into *out only on success, so a failed or empty
// read leaves *out as it was.
bool readFileBytes(const char* path, std::vector<std::uint8_t>* out) {
  if (out == nullptr) return false;
  std::vector<std::uint8_t> bytes;
  // An empty file is no track.
  if (!sorrel::readWholeFile(path, bytes) || bytes.empty()) return false;
  *out = std::move(bytes);
  return true;
}

}  // namespace sorrel::wav::detail
