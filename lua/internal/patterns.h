#pragma once
// Lua-style patterns, translated to ECMAScript regular expressions by the shared translator.

#include <functional>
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
// The matches of findAllPatternMatches one at a time, without keeping them: `visit` gets each
// (the same record refilled).
// The offsets of every match, for a caller that makes texts only when it needs them; perItem
// is set to the number of offsets each match gives (two per capture, or two for the whole match).
void forEachPatternBounds(const std::string& subject, const std::string& pattern,
                          const std::function<void(const RegexMatch&)>& visit,
                          std::size_t& perItem);
void forEachPatternMatch(const std::string& subject, const std::string& pattern,
                         const std::function<void(const PatternMatch&)>& visit);

}  // namespace sorrel::lua
