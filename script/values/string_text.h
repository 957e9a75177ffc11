#pragma once
// Text routines of the builtin library that build strings without temporaries; table.concat, the
// format fast road and the fast string concatenation share them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "script/values/value.h"

namespace sorrel {

// Characters of the decimal text of `value`, minus sign included.
std::size_t decimalStringLength(std::int32_t value);
void appendIntFast(std::string& out, std::int32_t value);
// Exact for ints, strings and bools; the display length for everything else.
std::size_t estimateVariableStringSize(const Variable& v);
void appendVariableStringFast(std::string& out, const Variable& v);

// format() when its directives are only %d, %i and %%: measures, reserves once, appends. False
// when the format needs the general road.
bool tryFormatSimpleIntegerPattern(const Variable* args, std::size_t count, std::string& out);
// Drops the length letters of a printf directive: "%-08lld" -> "%-08d".
std::string normaliseIntegerFormatSpecifier(std::string_view directive);

// True when string['byte'] with these arguments yields at most one value.
bool stringByteRangeReturnsScalar(const Variable* args, std::size_t count);

// ASCII case mapping, the C locale's whatever locale the process has switched to.
inline char asciiUpper(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? static_cast<char>(u - 'a' + 'A') : c;
}
inline char asciiLower(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<char>(u - 'A' + 'a') : c;
}

}  // namespace sorrel
