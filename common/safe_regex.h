#pragma once
// libstdc++'s default regex executor recurses once per matched character and overflows the stack
// near 30,000 bytes of subject. Every pattern function in the engine builds its std::regex through
// here: the polynomial (breadth-first) executor does not recurse per character. It does not support
// back-references, which translated patterns never contain.
//
// The regex compiler itself still recurses once per term and once per group, and reads a
// repetition count into an int without an overflow check; scripts hand it patterns of any size,
// so a pattern is screened before it reaches the compiler.

#include <cstddef>
#include <regex>
#include <string>

namespace sorrel {

constexpr std::regex_constants::syntax_option_type kSafeRegexSyntax =
    std::regex_constants::ECMAScript | std::regex_constants::__polynomial;

// The compiler's recursion took about 10,000 plain terms or 2,000 nested groups to exhaust an
// 8 MB stack under the address sanitizer; these bounds stay well inside both, and far above any
// pattern a game writes.
constexpr std::size_t kMaxRegexPatternBytes = 4096;
constexpr std::size_t kMaxRegexGroupDepth = 200;
// Counts in {n,m} beyond this build automata of millions of states; the compiler's own state
// limit would refuse them anyway, but only after reading the digits without a bound.
constexpr long kMaxRegexRepeatCount = 1000;

// True when the compiler can take the pattern without deep recursion or an overflowing count.
inline bool regexPatternIsBounded(const std::string& pattern) {
  if (pattern.size() > kMaxRegexPatternBytes) return false;
  std::size_t depth = 0;
  bool inClass = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (inClass) {
      if (c == ']') inClass = false;
      continue;
    }
    if (c == '[') {
      inClass = true;
    } else if (c == '(') {
      if (++depth > kMaxRegexGroupDepth) return false;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (c == '{') {
      // Every run of digits inside braces is a count (or literal text, which is harmless to
      // bound as well).
      long count = 0;
      for (std::size_t j = i + 1; j < pattern.size() && pattern[j] != '}'; ++j) {
        const char d = pattern[j];
        if (d >= '0' && d <= '9') {
          count = count * 10 + (d - '0');
          if (count > kMaxRegexRepeatCount) return false;
        } else {
          count = 0;
        }
      }
    }
  }
  return true;
}

// Throws std::regex_error on a malformed pattern, like the std::regex constructor, and
// std::regex_error(error_complexity) on a pattern outside the bounds above.
inline std::regex makeSafeRegex(const std::string& pattern,
                                std::regex_constants::syntax_option_type extra = {}) {
  if (!regexPatternIsBounded(pattern)) throw std::regex_error(std::regex_constants::error_complexity);
  return std::regex(pattern, kSafeRegexSyntax | extra);
}

}  // namespace sorrel
