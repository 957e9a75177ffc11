// WAV reader: walks the RIFF chunks over one bounds-checked buffer and converts every sample to 16 bits.

#include <cstring>
#include <new>
#include <stdexcept>

#include "audio/wav.h"
#include "audio/wav_detail.h"

namespace sorrel::wav {
namespace {

using namespace detail;

// "RIFF", the RIFF size and "WAVE".
constexpr std::size_t kRiffHeaderSize = 12;
// Chunk id and uint32 size.
constexpr std::size_t kChunkHeaderSize = 8;
// The fields every format chunk carries, up to bits per sample.
constexpr std::size_t kMinFmtSize = 16;

// Holds only the fields the decoder uses. The byte rate and block align at body offsets 8 to 13
// are not read.
struct Format {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint16_t bits = 0;
};

bool idIs(const std::uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

bool readFormat(const std::uint8_t* data, std::size_t size, Format* format) {
  if (size < kMinFmtSize) return false;
  Format f;
  f.tag = readU16LE(data);
  f.channels = readU16LE(data + 2);
  f.sampleRate = readU32LE(data + 4);
  f.bits = readU16LE(data + 14);
  // The tag is passed by pointer together with the whole body, so it can be replaced before the
  // support check.
  if (!resolveFormatTag(&f.tag, data, size) || !isSupportedFormat(f.tag, f.bits)) return false;
  *format = f;
  return true;
}

}  // namespace

bool decode(const void* data, std::size_t size, DecodedFile* out, const DecodeOptions& options) {
  if (data == nullptr || out == nullptr || size < kRiffHeaderSize) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Only the two ids are checked. The RIFF size at bytes 4 to 7 is ignored, and the buffer size
  // bounds every read.
  if (!idIs(bytes, "RIFF") || !idIs(bytes + 8, "WAVE")) return false;

  Format format;
  bool haveFormat = false;
  const std::uint8_t* sampleBytes = nullptr;
  std::size_t sampleSize = 0;
  std::size_t offset = kRiffHeaderSize;
  // offset stays below size because of the break further down, so this subtraction cannot wrap.
  while (size - offset >= kChunkHeaderSize) {
    const std::uint8_t* header = bytes + offset;
    const std::size_t chunkSize = readU32LE(header + 4);
    const std::size_t bodyOffset = offset + kChunkHeaderSize;
    // A chunk that claims more bytes than remain makes the whole file invalid.
    if (chunkSize > size - bodyOffset) return false;
    const std::uint8_t* body = bytes + bodyOffset;
    // A later fmt chunk overwrites an earlier one, while only the first data chunk is kept.
    if (idIs(header, "fmt ")) {
      if (!readFormat(body, chunkSize, &format)) return false;
      haveFormat = true;
    } else if (idIs(header, "data") && sampleBytes == nullptr) {
      sampleBytes = body;
      sampleSize = chunkSize;
    }
    // The pad byte after an odd-sized chunk may be missing at the very end.
    const std::size_t padded = chunkSize + (chunkSize & 1);
    // Example: 9 bytes remain after a header whose chunk size is 9. padded is 10, so the walk
    // stops instead of stepping past the end.
    if (padded >= size - bodyOffset) break;
    offset = bodyOffset + padded;
  }

  if (!haveFormat || sampleBytes == nullptr || sampleSize == 0 || format.channels == 0 ||
      format.sampleRate == 0)
    return false;
  const std::size_t bytesPerSample = format.bits / 8;
  const std::size_t frameSize = bytesPerSample * format.channels;
  // Trailing bytes short of a whole frame are dropped by the division below. For example, 24-bit
  // stereo gives 6-byte frames, so 20 sample bytes give 3 frames.
  if (sampleSize < frameSize) return false;

  const std::uint16_t outChannels = options.targetChannels != 0 ? options.targetChannels : format.channels;
  const std::size_t frames = sampleSize / frameSize;
  DecodedFile result;
  result.sampleRate = format.sampleRate;
  result.channels = outChannels;
  try {
    // On allocation failure the function returns false and leaves *out untouched.
    result.samples.resize(frames * outChannels);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }

  const std::uint16_t fileChannels = format.channels;
  auto value = [&](std::size_t frame, std::size_t channel) {
    return readSampleAsFloat(sampleBytes + frame * frameSize + channel * bytesPerSample, format.tag,
                             format.bits);
  };
  std::int16_t* dst = result.samples.data();
  // Mono output averages every file channel. Stereo output takes the first two channels,
  // duplicating a mono file. Any other count repeats the last file channel, so 2 channels to 4
  // read channels 0, 1, 1, 1.
  for (std::size_t frame = 0; frame < frames; ++frame) {
    if (outChannels == 1) {
      double sum = 0.0;
      for (std::size_t c = 0; c < fileChannels; ++c) sum += value(frame, c);
      *dst++ = floatToS16(sum / fileChannels);
    } else if (outChannels == 2) {
      *dst++ = floatToS16(value(frame, 0));
      *dst++ = floatToS16(value(frame, fileChannels > 1 ? 1 : 0));
    } else {
      for (std::size_t c = 0; c < outChannels; ++c)
        *dst++ = floatToS16(value(frame, c < fileChannels ? c : fileChannels - 1u));
    }
  }
  *out = std::move(result);
  return true;
}

bool decodeFile(const char* path, DecodedFile* out, const DecodeOptions& options) {
  std::vector<std::uint8_t> bytes;
  // An unreadable or empty file is refused before decoding.
  if (!detail::readFileBytes(path, &bytes)) return false;
  return decode(bytes.data(), bytes.size(), out, options);
}

}  // namespace sorrel::wav
