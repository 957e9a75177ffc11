#pragma once
// Building blocks of the WAV reader and writer, shared by their files and open to the tests.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorrel::wav::detail {

constexpr std::uint16_t kWaveFormatPcm = 1;
constexpr std::uint16_t kWaveFormatFloat = 3;
constexpr std::uint16_t kWaveFormatExtensible = 65534;

// Every multi-byte field of a WAV file is little-endian.
std::uint16_t readU16LE(const std::uint8_t* p);
std::uint32_t readU32LE(const std::uint8_t* p);
void writeU16LE(std::vector<std::uint8_t>* out, std::uint16_t value);
void writeU32LE(std::vector<std::uint8_t>* out, std::uint32_t value);
void writeBytes(std::vector<std::uint8_t>* out, const void* data, std::size_t size);

bool readFileBytes(const char* path, std::vector<std::uint8_t>* out);

bool isSupportedFormat(std::uint16_t formatTag, std::uint16_t bitsPerSample);
// Replaces the extensible tag by the sub-format it carries; false when that cannot be read.
bool resolveFormatTag(std::uint16_t* formatTag, const std::uint8_t* fmtData, std::size_t fmtSize);
double readSampleAsFloat(const std::uint8_t* p, std::uint16_t formatTag, std::uint16_t bits);
std::int16_t floatToS16(double x);

}  // namespace sorrel::wav::detail
