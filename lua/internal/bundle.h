/*
 * Declares the byte writers and readers, the bundle packer and unpacker, and whole-file read and
 * write behind a stored script bundle. Readers take the offset by reference, so successive reads
 * walk a buffer in the order the writers appended to it.
 */
#pragma once
// The SLBC compiled-script bundle: the chunk name and the source text, re-parsed when run.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lua/lua.h"

namespace sorrel::lua {

// Exactly four chars with no terminating zero, so it must be compared by length, never as a C
// string.
constexpr char kBytecodeMagic[4] = {'S', 'L', 'B', 'C'};
constexpr std::uint32_t kBytecodeVersion = 1;

void writeBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t count);
void writeU32(std::vector<std::uint8_t>& out, std::uint32_t value);
void writeString(std::vector<std::uint8_t>& out, const std::string& text);
template <typename T>
T readPrimitive(const std::vector<std::uint8_t>& bytes, std::size_t& offset);
std::string readString(const std::vector<std::uint8_t>& bytes, std::size_t& offset);

LuaBytecode makeBytecodeBundle(const std::string& chunkName, const std::string& source);
// Takes apart what makeBytecodeBundle built, returning its two strings.
std::pair<std::string, std::string> unpackBytecodeBundle(const LuaBytecode& bytecode);

std::vector<std::uint8_t> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace sorrel::lua
