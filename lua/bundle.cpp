// SLBC bundles: chunk name and source packed into bytes and back; whole-file reads and writes.
#include "lua/internal/bundle.h"


#include <cstring>
#include <limits>
#include <stdexcept>

#include "common/file_reading.h"
#include "common/file_writing.h"

namespace sorrel::lua {

// A length field is 32 bits wide; a longer string cannot be described by it.
constexpr std::uint64_t kMaxBundleStringBytes = std::numeric_limits<std::uint32_t>::max();

// Zero bytes skip memcpy, because memcpy needs valid pointers even for a zero count.
void writeBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t count) {
  // Grown then copied rather than inserted: GCC 12 at -O3 misreads the insert into a vector that
  // starts empty as an overflow and warns.
  const std::size_t start = out.size();
  out.resize(start + count);
  if (count != 0) std::memcpy(out.data() + start, data, count);
}

void writeU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // The value is written least significant byte first, so 0x01020304 becomes 04 03 02 01, matching
  // readPrimitive.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void writeString(std::vector<std::uint8_t>& out, const std::string& text) {
  // The check happens before anything is appended, so an oversized string leaves out unchanged.
  if (text.size() > kMaxBundleStringBytes) {
    throw std::runtime_error("bytecode string is too large for its 32-bit length");
  }
  writeU32(out, static_cast<std::uint32_t>(text.size()));
  writeBytes(out, text.data(), text.size());
}

template <>
std::uint32_t readPrimitive<std::uint32_t>(const std::vector<std::uint8_t>& bytes,
                                           std::size_t& offset) {
  // offset is checked against the size first so that bytes.size() - offset cannot wrap. offset
  // advances only after a full read succeeds.
  if (offset > bytes.size() || bytes.size() - offset < 4) {
    throw std::runtime_error("bytecode is truncated");
  }
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{bytes[offset + i]} << (8 * i);
  offset += 4;
  return v;
}

std::string readString(const std::vector<std::uint8_t>& bytes, std::size_t& offset) {
  std::uint32_t length = readPrimitive<std::uint32_t>(bytes, offset);
  // After readPrimitive, offset is at most bytes.size(), so this subtraction is safe and is
  // compared with the declared length.
  if (bytes.size() - offset < length) throw std::runtime_error("bytecode string exceeds file size");
  std::string text(reinterpret_cast<const char*>(bytes.data() + offset), length);
  offset += length;
  return text;
}

LuaBytecode makeBytecodeBundle(const std::string& chunkName, const std::string& source) {
  LuaBytecode bundle;
  // The bundle layout is: magic bytes, version as u32, chunk name (u32 length plus bytes), then
  // source (u32 length plus bytes). The source is stored as text.
  writeBytes(bundle.bytes, kBytecodeMagic, sizeof kBytecodeMagic);
  writeU32(bundle.bytes, kBytecodeVersion);
  writeString(bundle.bytes, chunkName);
  writeString(bundle.bytes, source);
  return bundle;
}

std::pair<std::string, std::string> unpackBytecodeBundle(const LuaBytecode& bytecode) {
  const auto& bytes = bytecode.bytes;
  // The 8-byte minimum covers the magic and the version before either is read. The string lengths
  // are checked later, by readString.
  if (bytes.size() < 8) throw std::runtime_error("bytecode file is too small");
  if (std::memcmp(bytes.data(), kBytecodeMagic, sizeof kBytecodeMagic) != 0) {
    throw std::runtime_error("invalid SorrelLua bytecode header");
  }
  // The version is read at offset 4, straight after the magic.
  std::size_t offset = 4;
  if (readPrimitive<std::uint32_t>(bytes, offset) != kBytecodeVersion) {
    throw std::runtime_error("unsupported SorrelLua bytecode version");
  }
  std::string name = readString(bytes, offset);
  // Bytes after the source string are not examined.
  std::string source = readString(bytes, offset);
  return {std::move(name), std::move(source)};
}

std::vector<std::uint8_t> readFileBytes(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  const FileReadStatus status = readWholeFile(path, bytes);
  // A failure to open is reported apart from other read failures, which carry
  // describeFileReadError's text.
  if (status.error == FileReadError::OpenFailed) throw std::runtime_error("failed to open file: " + path);
  if (!status) {
    throw std::runtime_error("failed to read file: " + path + ": " + describeFileReadError(status));
  }
  return bytes;
}

void writeFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const FileWriteResult written = writeWholeFileResult(path, bytes.data(), bytes.size());
  // Only OpenFailed and WriteFailed raise an error here.
  if (written == FileWriteResult::OpenFailed) {
    throw std::runtime_error("failed to open file for writing: " + path);
  }
  if (written == FileWriteResult::WriteFailed) throw std::runtime_error("failed to write file: " + path);
}

}  // namespace sorrel::lua
