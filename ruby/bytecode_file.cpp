// SRBC writing and reading, every size checked against the bytes present.
#include "ruby/bytecode_file.h"

#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace sorrel::ruby {
namespace {

// Smallest encoded size of each counted record; a stated count is trusted only as far as the
// remaining bytes could hold that many, so a forged count cannot make the reader reserve memory.
constexpr std::size_t kMinConstantBytes = 1;
// Name length, parameter count and instruction count, four bytes each, even when all three are
// zero.
constexpr std::size_t kMinFunctionBytes = 12;
// A parameter is a string, so its four-byte length prefix is present even when it is empty.
constexpr std::size_t kMinParameterBytes = 4;
// The op byte plus a, b and line at four bytes each: 1 + 4 + 4 + 4.
constexpr std::size_t kInstructionBytes = 13;
// Magic and version.
constexpr std::size_t kHeaderBytes = 8;

// [[noreturn]] lets the readers call this where a value is expected, with no fall-through path
// after it.
[[noreturn]] void truncated() { throw std::runtime_error("bytecode is truncated"); }

template <typename Unsigned>
void writeLittle(std::vector<std::uint8_t>& out, Unsigned value) {
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

std::size_t readCount(const std::vector<std::uint8_t>& bytes, std::size_t& position,
                      std::size_t minRecordBytes) {
  const auto count = readPrimitive<std::uint32_t>(bytes, position);
  // readPrimitive has already moved past the count, so the subtraction cannot underflow, and
  // dividing instead of multiplying cannot overflow: with 100 bytes left and 13-byte records, up
  // to 7 are accepted and a count of 8 throws.
  if (count > (bytes.size() - position) / minRecordBytes) truncated();
  return count;
}

}  // namespace

void writeU8(std::vector<std::uint8_t>& out, std::uint8_t value) { out.push_back(value); }
void writeU32(std::vector<std::uint8_t>& out, std::uint32_t value) { writeLittle(out, value); }
// Signed values are written as their two's-complement bit pattern, so -1 becomes FF FF FF FF and
// readPrimitive<std::int32_t> restores it.
void writeI32(std::vector<std::uint8_t>& out, std::int32_t value) {
  writeLittle(out, static_cast<std::uint32_t>(value));
}
void writeI64(std::vector<std::uint8_t>& out, std::int64_t value) {
  writeLittle(out, static_cast<std::uint64_t>(value));
}
void writeDouble(std::vector<std::uint8_t>& out, double value) {
  // The IEEE bits are stored exactly, so the read side rebuilds the same double, including -0.0
  // and NaN bit patterns.
  writeLittle(out, std::bit_cast<std::uint64_t>(value));
}
void writeBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}
void writeString(std::vector<std::uint8_t>& out, const std::string& text) {
  // The length prefix is a u32, so a longer string is refused rather than written with a cut-down
  // length.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::runtime_error("bytecode string is too long");
  }
  writeU32(out, static_cast<std::uint32_t>(text.size()));
  writeBytes(out, text.data(), text.size());
}

template <typename T>
T readPrimitive(const std::vector<std::uint8_t>& bytes, std::size_t& position) {
  // Testing position > size first keeps the following subtraction from wrapping when position
  // already lies past the end.
  if (position > bytes.size() || bytes.size() - position < sizeof(T)) truncated();
  using Unsigned = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                   std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
  Unsigned raw = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // Each byte is widened to Unsigned before the shift, so shifts of 24 or 56 bits stay within
    // the type; the value is rebuilt from little-endian bytes whatever the host order.
    raw |= static_cast<Unsigned>(static_cast<Unsigned>(bytes[position + i]) << (8 * i));
  }
  position += sizeof(T);
  return std::bit_cast<T>(raw);
}

// The template is defined only in this file, so these five instantiations are the only
// readPrimitive types other files can link against.
template std::uint8_t readPrimitive<std::uint8_t>(const std::vector<std::uint8_t>&, std::size_t&);
template std::int32_t readPrimitive<std::int32_t>(const std::vector<std::uint8_t>&, std::size_t&);
template std::uint32_t readPrimitive<std::uint32_t>(const std::vector<std::uint8_t>&,
                                                    std::size_t&);
template std::int64_t readPrimitive<std::int64_t>(const std::vector<std::uint8_t>&, std::size_t&);
template double readPrimitive<double>(const std::vector<std::uint8_t>&, std::size_t&);

std::string readString(const std::vector<std::uint8_t>& bytes, std::size_t& position) {
  const auto size = readPrimitive<std::uint32_t>(bytes, position);
  // Comparing against the remaining byte count rather than computing position + size cannot
  // overflow; a length of 0 yields an empty string.
  if (size > bytes.size() - position) {
    throw std::runtime_error("bytecode string exceeds file size");
  }
  std::string text(reinterpret_cast<const char*>(bytes.data() + position), size);
  position += size;
  return text;
}

RubyBytecode serializeProgram(const Program& program) {
  RubyBytecode out;
  std::vector<std::uint8_t>& b = out.bytes;
  for (std::uint8_t byte : kBytecodeMagic) writeU8(b, byte);
  writeU32(b, kBytecodeVersion);
  writeString(b, program.name);
  writeU32(b, static_cast<std::uint32_t>(program.constants.size()));
  for (const RubyValue& constant : program.constants) {
    // The tags 0 to 4 must match the cases of the switch in deserializeProgram.
    switch (constant.type) {
      case RubyValueType::Nil:
        writeU8(b, 0);
        break;
      case RubyValueType::Integer:
        writeU8(b, 1);
        writeI64(b, constant.integerPayload());
        break;
      case RubyValueType::Float:
        writeU8(b, 2);
        writeDouble(b, constant.floatPayload());
        break;
      case RubyValueType::Boolean:
        writeU8(b, 3);
        writeU8(b, constant.booleanPayload() ? 1 : 0);
        break;
      case RubyValueType::String:
        writeU8(b, 4);
        writeString(b, constant.stringPayload());
        break;
      default:
        // Only the five scalar kinds have a tag; any other constant type makes the whole
        // serialization throw.
        throw std::runtime_error("bytecode serializer only supports scalar constants");
    }
  }
  writeU32(b, static_cast<std::uint32_t>(program.functions.size()));
  for (const CompiledFunction& function : program.functions) {
    writeString(b, function.name);
    writeU32(b, static_cast<std::uint32_t>(function.params.size()));
    for (const std::string& param : function.params) writeString(b, param);
    writeU32(b, static_cast<std::uint32_t>(function.code.size()));
    // Every instruction takes exactly kInstructionBytes, which readCount relies on to bound the
    // stated count.
    for (const Instruction& instruction : function.code) {
      writeU8(b, instruction.op);
      writeI32(b, instruction.a);
      writeI32(b, instruction.b);
      writeU32(b, instruction.line);
    }
  }
  return out;
}

Program deserializeProgram(const RubyBytecode& bytecode) {
  const std::vector<std::uint8_t>& bytes = bytecode.bytes;
  // The 8 header bytes are checked up front, so the magic comparison and the version read both
  // stay in range.
  if (bytes.size() < kHeaderBytes) throw std::runtime_error("bytecode file is too small");
  if (std::memcmp(bytes.data(), kBytecodeMagic, sizeof kBytecodeMagic) != 0) {
    throw std::runtime_error("invalid bytecode header");
  }
  // Skips the four magic bytes just compared.
  std::size_t position = 4;
  if (readPrimitive<std::uint32_t>(bytes, position) != kBytecodeVersion) {
    throw std::runtime_error("unsupported bytecode version");
  }
  Program program;
  program.name = readString(bytes, position);

  const std::size_t constantCount = readCount(bytes, position, kMinConstantBytes);
  // Reserving is bounded, because readCount has already limited the count to what the remaining
  // bytes could hold.
  program.constants.reserve(constantCount);
  for (std::size_t i = 0; i < constantCount; ++i) {
    switch (readPrimitive<std::uint8_t>(bytes, position)) {
      case 0:
        program.constants.emplace_back();
        break;
      case 1:
        program.constants.emplace_back(readPrimitive<std::int64_t>(bytes, position));
        break;
      case 2:
        program.constants.emplace_back(readPrimitive<double>(bytes, position));
        break;
      case 3:
        // Any nonzero byte reads as true, so only 0 gives false.
        program.constants.emplace_back(readPrimitive<std::uint8_t>(bytes, position) != 0);
        break;
      case 4:
        program.constants.emplace_back(readString(bytes, position));
        break;
      default:
        throw std::runtime_error("bytecode constant type is not supported");
    }
  }

  const std::size_t functionCount = readCount(bytes, position, kMinFunctionBytes);
  // A program needs at least one function, since function 0 holds the top-level code.
  if (functionCount == 0) throw std::runtime_error("bytecode contains no entry function");
  program.functions.reserve(functionCount);
  for (std::size_t f = 0; f < functionCount; ++f) {
    CompiledFunction function;
    function.name = readString(bytes, position);
    const std::size_t paramCount = readCount(bytes, position, kMinParameterBytes);
    function.params.reserve(paramCount);
    for (std::size_t p = 0; p < paramCount; ++p) {
      function.params.push_back(readString(bytes, position));
    }
    const std::size_t instructionCount = readCount(bytes, position, kInstructionBytes);
    function.code.reserve(instructionCount);
    for (std::size_t i = 0; i < instructionCount; ++i) {
      Instruction instruction;
      instruction.op = readPrimitive<std::uint8_t>(bytes, position);
      instruction.a = readPrimitive<std::int32_t>(bytes, position);
      instruction.b = readPrimitive<std::int32_t>(bytes, position);
      instruction.line = readPrimitive<std::uint32_t>(bytes, position);
      function.code.push_back(instruction);
    }
    program.functions.push_back(std::move(function));
  }
  // Metadata is not stored in the file; it is rebuilt from the decoded functions. Bytes after the
  // last function are not read.
  finalizeProgramMetadata(program);
  return program;
}

}  // namespace sorrel::ruby
