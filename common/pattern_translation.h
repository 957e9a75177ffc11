#pragma once
// One translator from Lua-style patterns to ECMAScript regular expressions, shared by SorrelScript
// and the Lua subset; where the two languages read a pattern differently, a PatternDialect says so.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorrel {

// How one %-class is written outside a bracket set and as members inside one.
struct PatternClassText {
  char letter;
  std::string outside;
  std::string inside;
};

// Where a bracket set ends: at the first "]" met while translating it, or at the "]" looked for
// before it is translated (an unclosed "[" then stands for itself).
enum class SetReading : std::uint8_t { AsRead = 0, ClosedOnly = 1 };

// What a %-escape of a byte that is no class becomes inside a set.
enum class SetLiteral : std::uint8_t { Escaped = 0, HexByte = 1 };

struct PatternDialect {
  std::vector<PatternClassText> classes;
  // Whether %p and %P stand for ASCII punctuation and its complement.
  bool punctuationClasses = false;
  SetReading setReading = SetReading::AsRead;
  SetLiteral setLiteral = SetLiteral::Escaped;
  // Bytes written with a backslash inside a set (a "^" right after the "[" always negates).
  std::string_view setEscapes;
};

// A byte as a regular expression that matches just that byte.
std::string escapeRegexLiteralChar(char c);
// A byte as a bracket member that is literal whatever it is.
std::string hexSetMember(unsigned char c);
std::string translateLuaPattern(std::string_view pattern, const PatternDialect& dialect);

}  // namespace sorrel
