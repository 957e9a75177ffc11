#pragma once
// WAV (RIFF WAVE) files: every common sample format in, interleaved signed 16-bit out; written back
// as 16-bit PCM with the canonical 44-byte header. Failure is a false result with the output left as
// it was; nothing here throws or prints.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorrel::wav {

struct DecodedFile {
  std::vector<std::int16_t> samples;  // interleaved frames
  std::uint32_t sampleRate = 0;       // Hz
  std::uint16_t channels = 0;

  std::size_t frameCount() const { return channels == 0 ? 0 : samples.size() / channels; }
  bool empty() const { return samples.empty() || sampleRate == 0 || channels == 0; }
};

struct DecodeOptions {
  // 0 keeps the file's channel count; any other value converts to that many channels.
  std::uint16_t targetChannels = 0;
};

bool decode(const void* data, std::size_t size, DecodedFile* out, const DecodeOptions& options);
bool decodeFile(const char* path, DecodedFile* out, const DecodeOptions& options);
bool encode(const DecodedFile& file, std::vector<std::uint8_t>* out);
bool encodeFile(const char* path, const DecodedFile& file);

}  // namespace sorrel::wav
