// Sample formats of the WAV reader: which are accepted and how each becomes a 16-bit sample.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/wav_detail.h"
#include "common/saturating.h"

namespace sorrel::wav::detail {
namespace {

// Extensible format chunk: 16 common bytes, the extension size, then valid bits (2), channel mask (4)
// and the 16-byte sub-format identifier whose first two bytes are the plain format code.
constexpr std::size_t kExtensibleFmtSize = 40;
constexpr std::uint16_t kExtensibleExtensionSize = 22;
constexpr std::size_t kExtensionSizeOffset = 16;
constexpr std::size_t kSubFormatOffset = 24;

// Full-scale divisors of the integer formats: the magnitude of their most negative value.
constexpr double kScale8 = 128.0;
constexpr double kScale16 = 32768.0;
constexpr double kScale24 = 8388608.0;
constexpr double kScale32 = 2147483648.0;

}  // namespace

bool isSupportedFormat(std::uint16_t formatTag, std::uint16_t bitsPerSample) {
  if (formatTag == kWaveFormatPcm)
    return bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
  if (formatTag == kWaveFormatFloat) return bitsPerSample == 32 || bitsPerSample == 64;
  return false;
}

bool resolveFormatTag(std::uint16_t* formatTag, const std::uint8_t* fmtData, std::size_t fmtSize) {
  if (formatTag == nullptr) return false;
  if (*formatTag != kWaveFormatExtensible) return true;
  if (fmtData == nullptr || fmtSize < kExtensibleFmtSize) return false;
  if (readU16LE(fmtData + kExtensionSizeOffset) < kExtensibleExtensionSize) return false;
  const std::uint16_t code = readU16LE(fmtData + kSubFormatOffset);
  if (code != kWaveFormatPcm && code != kWaveFormatFloat) return false;
  *formatTag = code;
  return true;
}

double readSampleAsFloat(const std::uint8_t* p, std::uint16_t formatTag, std::uint16_t bits) {
  if (formatTag == kWaveFormatPcm) {
    switch (bits) {
      case 8:
        return (static_cast<int>(p[0]) - 128) / kScale8;
      case 16:
        return static_cast<std::int16_t>(readU16LE(p)) / kScale16;
      case 24: {
        std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
        if (v & 0x800000) v -= 0x1000000;
        return v / kScale24;
      }
      case 32:
        return static_cast<std::int32_t>(readU32LE(p)) / kScale32;
      default:
        return 0.0;
    }
  }
  if (formatTag == kWaveFormatFloat) {
    if (bits == 32) {
      const std::uint32_t raw = readU32LE(p);
      float f;
      std::memcpy(&f, &raw, sizeof f);
      return std::clamp(static_cast<double>(f), -1.0, 1.0);
    }
    if (bits == 64) {
      const std::uint64_t raw =
          static_cast<std::uint64_t>(readU32LE(p)) | (static_cast<std::uint64_t>(readU32LE(p + 4)) << 32);
      double d;
      std::memcpy(&d, &raw, sizeof d);
      return std::clamp(d, -1.0, 1.0);
    }
  }
  return 0.0;
}

// Negative values scale by 32768 and positive ones by 32767, so both ends of the range are reached
// without overflow; a positive 16-bit sample therefore loses one step on the way through.
std::int16_t floatToS16(double x) {
  if (x <= -1.0) return -32768;
  if (x >= 1.0) return 32767;
  const double scaled = x < 0.0 ? x * 32768.0 : x * 32767.0;
  return saturatingCast<std::int16_t>(std::round(scaled));  // NaN becomes silence
}

}  // namespace sorrel::wav::detail
