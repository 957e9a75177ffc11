#pragma once
// Lua-style patterns, translated to ECMAScript regular expressions by the shared translator.

#include <memory>
#include <string_view>
#include <string>
#include <vector>

#include "common/pattern_regex.h"
#include "common/pattern_translation.h"

namespace sorrel::lua {

struct PatternMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<std::string> captures;
  std::string text;
};

using sorrel::escapeRegexLiteralChar;
std::string translateLuaPatternClassToken(char c);
std::string translateLuaPatternToRegex(const std::string& pattern);
bool findPattern(const std::string& subject, const std::string& pattern, std::size_t start,
                 bool plain, PatternMatch& out);
std::vector<PatternMatch> findAllPatternMatches(const std::string& subject,
                                                const std::string& pattern);

// A pattern's matches in one subject taken one at a time, each from where the last one left off,
// so that an iteration keeps no list of them.
struct PatternCursor {
  std::shared_ptr<const CompiledRegex> regex;
  RegexMatchCursor cursor;
  RegexMatch match;
};
// Compiles the pattern (throws std::regex_error as the other pattern functions do).
std::shared_ptr<PatternCursor> startPatternMatches(const std::string& pattern);
// The next match in `cursor.match`; false when there are no more. Throws RegexWorkLimitError.
bool nextPatternMatch(PatternCursor& cursor, std::string_view subject);

}  // namespace sorrel::lua
