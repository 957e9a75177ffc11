#pragma once
// SRBC: the serialized form of a Program (name, constants, functions); metadata is recomputed on
// every load.

#include <cstdint>
#include <string>
#include <vector>

#include "ruby/program.h"
#include "ruby/ruby_value.h"

namespace sorrel::ruby {

// "SRBC" at offset 0.
constexpr std::uint8_t kBytecodeMagic[4] = {'S', 'R', 'B', 'C'};
constexpr std::uint32_t kBytecodeVersion = 1;

RubyBytecode serializeProgram(const Program& program);
// Throws std::runtime_error with a bare message on any malformed image.
Program deserializeProgram(const RubyBytecode& bytecode);

void writeU8(std::vector<std::uint8_t>& out, std::uint8_t value);
void writeU32(std::vector<std::uint8_t>& out, std::uint32_t value);
void writeI32(std::vector<std::uint8_t>& out, std::int32_t value);
void writeI64(std::vector<std::uint8_t>& out, std::int64_t value);
void writeDouble(std::vector<std::uint8_t>& out, double value);
void writeBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size);
void writeString(std::vector<std::uint8_t>& out, const std::string& text);

template <typename T>
T readPrimitive(const std::vector<std::uint8_t>& bytes, std::size_t& position);
std::string readString(const std::vector<std::uint8_t>& bytes, std::size_t& position);

}  // namespace sorrel::ruby
