#pragma once
// libstdc++'s default regex executor recurses once per matched character and overflows the stack
// near 30,000 bytes of subject. Every pattern function in the engine builds its std::regex through
// here: the polynomial (breadth-first) executor does not recurse per character. It does not support
// back-references, which translated patterns never contain.

#include <regex>
#include <string>

namespace sorrel {

constexpr std::regex_constants::syntax_option_type kSafeRegexSyntax =
    std::regex_constants::ECMAScript | std::regex_constants::__polynomial;

// Throws std::regex_error on a malformed pattern, like the std::regex constructor.
inline std::regex makeSafeRegex(const std::string& pattern,
                                std::regex_constants::syntax_option_type extra = {}) {
  return std::regex(pattern, kSafeRegexSyntax | extra);
}

}  // namespace sorrel
