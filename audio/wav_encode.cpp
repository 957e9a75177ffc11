// WAV writer: canonical 16-bit PCM with the 44-byte header and nothing else.

#include <new>

#include "audio/wav.h"
#include "audio/wav_detail.h"
#include "common/file_writing.h"

namespace sorrel::wav {
namespace {

using namespace detail;

// The 44 bytes are 12 for "RIFF", its size and "WAVE", 24 for the format chunk (8-byte header plus
// a 16-byte body), and 8 for the data chunk header.
constexpr std::size_t kCanonicalHeaderSize = 44;
// The RIFF size counts everything after its own field: "WAVE", the format chunk and the data header.
constexpr std::uint64_t kRiffSizeOverhead = 36;
// The PCM format body holds the tag, channels, rate, byte rate, block align and bits: 2+2+4+4+2+2
// = 16 bytes.
constexpr std::uint32_t kPcmFmtChunkSize = 16;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::uint64_t kBytesPerSample = 2;
// Limits of the header's 32-bit size fields and 16-bit block align.
constexpr std::uint64_t kMaxU32 = 4294967295u;
constexpr std::uint64_t kMaxU16 = 65535u;

}  // namespace

// Samples are taken as interleaved frames, so their count must be a whole multiple of the channel
// count; every failure returns before out is touched, and out is only replaced by moving in the
// finished buffer.
bool encode(const DecodedFile& file, std::vector<std::uint8_t>* out) {
  if (out == nullptr || file.sampleRate == 0 || file.channels == 0 ||
      file.samples.size() % file.channels != 0)
    return false;
  // For example, one second of stereo at 44100 Hz is 88200 samples, giving 176400 data bytes, a
  // block align of 4 and a byte rate of 176400.
  const std::uint64_t dataBytes = static_cast<std::uint64_t>(file.samples.size()) * kBytesPerSample;
  const std::uint64_t blockAlign = std::uint64_t{file.channels} * kBytesPerSample;
  const std::uint64_t byteRate = std::uint64_t{file.sampleRate} * blockAlign;
  // Bounding dataBytes + 36 keeps both the RIFF size and the smaller data size within their 32-bit
  // fields, so the narrowing casts below cannot wrap.
  if (dataBytes + kRiffSizeOverhead > kMaxU32 || blockAlign > kMaxU16 || byteRate > kMaxU32) return false;

  std::vector<std::uint8_t> bytes;
  try {
    // A size that passed the checks can still be close to 4 GB, so a failed allocation is reported
    // as false instead of escaping.
    bytes.reserve(kCanonicalHeaderSize + dataBytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  writeBytes(&bytes, "RIFF", 4);
  writeU32LE(&bytes, static_cast<std::uint32_t>(kRiffSizeOverhead + dataBytes));
  writeBytes(&bytes, "WAVE", 4);
  writeBytes(&bytes, "fmt ", 4);
  writeU32LE(&bytes, kPcmFmtChunkSize);
  writeU16LE(&bytes, kWaveFormatPcm);
  writeU16LE(&bytes, file.channels);
  writeU32LE(&bytes, file.sampleRate);
  writeU32LE(&bytes, static_cast<std::uint32_t>(byteRate));
  writeU16LE(&bytes, static_cast<std::uint16_t>(blockAlign));
  writeU16LE(&bytes, kBitsPerSample);
  writeBytes(&bytes, "data", 4);
  writeU32LE(&bytes, static_cast<std::uint32_t>(dataBytes));
  // Each sample is written as its two's-complement bit pattern, so -1 becomes the bytes FF FF.
  for (std::int16_t s : file.samples) writeU16LE(&bytes, static_cast<std::uint16_t>(s));
  *out = std::move(bytes);
  return true;
}

bool encodeFile(const char* path, const DecodedFile& file) {
  if (path == nullptr) return false;
  std::vector<std::uint8_t> bytes;
  if (!encode(file, &bytes)) return false;
  // The whole file is built in memory first, so nothing is written when encoding fails.
  return sorrel::writeWholeFile(path, bytes.data(), bytes.size());
}

}  // namespace sorrel::wav
