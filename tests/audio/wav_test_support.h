/*
 * Builds byte images of WAV files by hand for the tests and runs external commands on written
 * ones. The append helpers write ASCII tags and little-endian integers into a Bytes vector. chunk,
 * riff, fmtBody, extensibleBody and s16Body compose these into whole files, with riff wrapping the
 * chunks that chunk produced. The remaining helpers read and write files, quote paths for a POSIX
 * shell, and capture a command's output and exit status.
 */
#pragma once
// Byte builders for hand-made WAV files and helpers to run the standard sound tools on real ones.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include "tests/common/scratch_dir.h"

namespace sorrel::testing {

using Bytes = std::vector<std::uint8_t>;

inline void append(Bytes* out, const Bytes& more) { out->insert(out->end(), more.begin(), more.end()); }
inline void appendText(Bytes* out, const char* text) {
  // Copies characters up to, but not including, the terminating NUL.
  for (const char* p = text; *p; ++p) out->push_back(static_cast<std::uint8_t>(*p));
}
inline void appendU16(Bytes* out, std::uint16_t v) {
  out->push_back(v & 0xFF);
  out->push_back(v >> 8);
}
inline void appendU32(Bytes* out, std::uint32_t v) {
  // Low byte first: 0x12345678 is written as 78 56 34 12.
  for (int s = 0; s < 32; s += 8) out->push_back(static_cast<std::uint8_t>(v >> s));
}

// A chunk with its header; a pad byte follows an odd body unless asked not to.
inline Bytes chunk(const char* id, const Bytes& body, bool pad = true) {
  Bytes out;
  appendText(&out, id);
  // The size field holds the body length without the pad, so a 3-byte body gives size 3 but 12
  // bytes in all.
  appendU32(&out, static_cast<std::uint32_t>(body.size()));
  append(&out, body);
  if (pad && body.size() % 2 == 1) out.push_back(0);
  return out;
}

inline Bytes riff(std::initializer_list<Bytes> chunks) {
  Bytes body;
  appendText(&body, "WAVE");
  for (const Bytes& c : chunks) append(&body, c);
  Bytes out;
  appendText(&out, "RIFF");
  // The RIFF size counts WAVE and every chunk but not its own 8 bytes; a 24-byte fmt chunk plus a
  // data chunk with an 8-byte body give 4 + 24 + 16 = 44.
  appendU32(&out, static_cast<std::uint32_t>(body.size()));
  append(&out, body);
  return out;
}

// Format chunk body of the given size (16 common bytes, zero-filled after them).
inline Bytes fmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                     std::size_t size = 16) {
  Bytes out;
  appendU16(&out, tag);
  appendU16(&out, channels);
  appendU32(&out, rate);
  // Both values use bits / 8 in whole bytes, so 12 bits count as 1 byte; 44100 Hz, 2 channels and
  // 16 bits give byte rate 176400 and block align 4.
  appendU32(&out, rate * channels * (bits / 8));
  appendU16(&out, static_cast<std::uint16_t>(channels * (bits / 8)));
  appendU16(&out, bits);
  // A size under 16 cuts the common fields short, which lets tests build truncated format chunks.
  out.resize(size, 0);
  return out;
}

// Extensible format chunk body: extension size, valid bits, channel mask, sub-format identifier.
inline Bytes extensibleBody(std::uint16_t code, std::uint16_t channels, std::uint32_t rate,
                            std::uint16_t bits, std::uint16_t extensionSize = 22, std::size_t size = 40) {
  // Tag 65534 marks the extensible form; the 16 common bytes plus 2 + 2 + 4 + 16 extension bytes
  // make the default 40.
  Bytes out = fmtBody(65534, channels, rate, bits);
  appendU16(&out, extensionSize);
  appendU16(&out, bits);
  appendU32(&out, 0);
  appendU16(&out, code);
  const std::uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  // The code and these 14 bytes together fill the 16-byte sub-format identifier.
  out.insert(out.end(), guidTail, guidTail + 14);
  out.resize(size, 0);
  return out;
}

inline Bytes s16Body(std::initializer_list<int> samples) {
  Bytes out;
  // Each int is narrowed to 16 bits before writing, so -2 becomes FE FF.
  for (int s : samples) appendU16(&out, static_cast<std::uint16_t>(static_cast<std::int16_t>(s)));
  return out;
}

using sorrel_test::ScratchDir;

// Runs a shell command; its exit status and standard output.
struct CommandResult {
  // Stays -1 when popen fails; otherwise it holds pclose's raw wait status, which is 0 only for a
  // clean exit with status 0.
  int status = -1;
  std::string output;
};

inline CommandResult runCommand(const std::string& command) {
  CommandResult result;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[256];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  result.status = ::pclose(pipe);
  return result;
}

inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Inside single quotes only the quote itself is special, so each one closes the quote, adds an
    // escaped quote and reopens: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // ASSERT in a void helper returns from this helper only, and the calling test goes on.
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
}

inline Bytes readFile(const std::string& path) {
  Bytes out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // A missing file reads as empty, the same as an empty file.
  if (f == nullptr) return out;
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<std::uint8_t>(c));
  std::fclose(f);
  return out;
}

}  // namespace sorrel::testing
