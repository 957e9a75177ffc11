#pragma once
// Pattern texts of the string functions (Lua-style, "re:" regular expressions and /slash/flags
// literals) compiled to the engine's one matcher once per text, plus hand-written matchers for the commonest
// Lua patterns. Used by find, match, gmatch and gsub and by the executors' inline gsub road.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/pattern_regex.h"
#include "common/pattern_translation.h"

namespace sorrel {

struct CompiledGsubPattern {
  bool compiled = false;
  std::string source;  // kept empty: nothing reads it
  CompiledRegex regex;
};

// The thread's bounded cache of compiled patterns; a record lives while its caller holds it. A
// pattern that cannot compile is an error of `function`, the name its message begins with.
std::shared_ptr<const CompiledGsubPattern> getCachedGsubPattern(const std::string& pattern,
                                                                std::string_view function = "gsub");
std::size_t cachedGsubPatternCount();
CompiledGsubPattern compileGsubPattern(const std::string& pattern, std::string_view function = "gsub");
bool parseSlashRegexLiteral(const std::string& pattern, std::string& body, std::string& flags);
std::string applyRegexDotAllTransform(const std::string& regex);
std::string translateLuaPatternToRegex(const std::string& pattern);

inline bool isAsciiDigitChar(char c) { return c >= '0' && c <= '9'; }
inline bool isAsciiLowerChar(char c) { return c >= 'a' && c <= 'z'; }
inline bool isAsciiUpperChar(char c) { return c >= 'A' && c <= 'Z'; }
inline bool isAsciiAlphaChar(char c) { return isAsciiLowerChar(c) || isAsciiUpperChar(c); }
inline bool isAsciiWordChar(char c) { return isAsciiAlphaChar(c) || isAsciiDigitChar(c) || c == '_'; }
inline bool isAsciiHexChar(char c) {
  return isAsciiDigitChar(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool matchesAsciiLuaClass(char c, char classLetter);

// First run of class bytes at or after `from`: [start, end).
bool findAsciiLuaClassRun(const std::string& s, std::size_t from, char classLetter,
                          std::size_t& start, std::size_t& end);
// Leftmost match of ([A-Za-z]+)-(\d+) at or after `from`.
bool findAlphaDashDigitsMatch(const std::string& s, std::size_t from, std::size_t& letterStart,
                              std::size_t& letterEnd, std::size_t& digitStart,
                              std::size_t& digitEnd);

std::string expandRegexReplacementTemplate(const std::string& replacementTemplate,
                                           const RegexMatch& match, const std::string& subject);
std::string findLastMatchedCapture(const RegexMatch& match, const std::string& subject);

}  // namespace sorrel
