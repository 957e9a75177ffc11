#pragma once
// Identifiers of the builtins that the call machinery runs through the fast dispatch instead of
// their function objects. A native's identifier comes from its debug name.

#include <cstdint>
#include <string_view>

namespace sorrel {

enum class BuiltinId : std::uint8_t {
  None = 0,
  Assert = 1,
  GetTimeMs = 2,
  ToString = 3,
  ToNumber = 4,
  Error = 5,
  Pcall = 6,
  Load = 7,
  Pairs = 8,
  Ipairs = 9,
  Next = 10,
  Select = 11,
  CollectGarbage = 12,
  Len = 13,
  StringLen = 14,
  StringUpper = 15,
  StringSub = 16,
  StringFind = 17,
  StringMatch = 18,
  StringGmatch = 19,
  StringByte = 20,
  StringFormat = 21,
  StringGsub = 22,
  TableInsert = 23,
  TableRemove = 24,
  TableConcat = 25,
  TableSort = 26,
  MathFloor = 27,
  MathCeil = 28,
  MathAbs = 29,
  MathMin = 30,
  MathMax = 31,
  MathSin = 32,
  MathCos = 33,
  MathRad = 34,
  MathLog = 35,
  MathSqrt = 36,
  Utf8Len = 37,
  Push = 38,
};

// The highest identifier; the dispatch returns nil for anything above it.
constexpr std::uint8_t kLastBuiltinId = 38;

// The identifier whose debug name equals `name` exactly (case-sensitive); None for any other name.
BuiltinId builtinIdFromName(std::string_view name);

}  // namespace sorrel
