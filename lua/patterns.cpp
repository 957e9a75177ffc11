// Lua patterns for find, match, gmatch and gsub, run on the shared pattern translator.
#include "lua/internal/patterns.h"

#include <memory>
#include <unordered_map>

#include "common/pattern_regex.h"

namespace sorrel::lua {

namespace {

bool inClass(char cls, unsigned char c) {
  switch (cls) {
    case 'a': return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    case 'd': return c >= '0' && c <= '9';
    case 's': return c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == ' ';
    case 'w': return inClass('a', c) || inClass('d', c) || c == '_';
    default: return false;
  }
}

// The Lua subset's reading of patterns: the classes %a %d %s %w and their complements, sets that
// must be closed to be sets, and any other %-escaped byte inside a set as that byte.
const PatternDialect& luaPatternDialect() {
  static const PatternDialect dialect{
      {
          {'a', "[A-Za-z]", translateLuaPatternClassToken('a')},
          {'d', "[0-9]", translateLuaPatternClassToken('d')},
          {'s', "[\\f\\n\\r\\t\\v ]", translateLuaPatternClassToken('s')},
          {'w', "[A-Za-z0-9_]", translateLuaPatternClassToken('w')},
          {'A', "[^A-Za-z]", translateLuaPatternClassToken('A')},
          {'D', "[^0-9]", translateLuaPatternClassToken('D')},
          {'S', "[^\\f\\n\\r\\t\\v ]", translateLuaPatternClassToken('S')},
          {'W', "[^A-Za-z0-9_]", translateLuaPatternClassToken('W')},
      },
      false,
      SetReading::ClosedOnly,
      SetLiteral::HexByte,
      "\\[]",
  };
  return dialect;
}

// Compiling an expression costs far more than most searches with it, and scripts call the
// pattern functions in loops with the same few patterns; past this many distinct patterns the
// cache starts over rather than grow without bound.
constexpr std::size_t kMaxCachedPatterns = 256;

// Shared, so that an iteration still holds its expression after the cache has started over.
const std::shared_ptr<const CompiledRegex>& compileShared(const std::string& pattern) {
  thread_local std::unordered_map<std::string, std::shared_ptr<const CompiledRegex>> cache;
  const auto found = cache.find(pattern);
  if (found != cache.end()) return found->second;
  auto compiled = std::make_shared<const CompiledRegex>(translateLuaPatternToRegex(pattern));
  if (cache.size() >= kMaxCachedPatterns) cache.clear();
  return cache.emplace(pattern, std::move(compiled)).first->second;
}

const CompiledRegex& compile(const std::string& pattern) { return *compileShared(pattern); }

void fillMatch(const RegexMatch& m, std::string_view subject, std::size_t offset, PatternMatch& out) {
  out.start = m.start() + offset;
  out.end = m.end() + offset;
  out.text.assign(subject.substr(m.start(), m.length()));
  out.captures.resize(m.size() - 1);
  for (std::size_t i = 1; i < m.size(); ++i) {
    out.captures[i - 1].assign(m.matched(i) ? subject.substr(m.start(i), m.length(i)) : std::string_view());
  }
}

}  // namespace

std::string translateLuaPatternClassToken(char c) {
  switch (c) {
    case 'a': return "A-Za-z";
    case 'd': return "0-9";
    case 's': return "\\f\\n\\r\\t\\v ";
    case 'w': return "A-Za-z0-9_";
    case 'A':
    case 'D':
    case 'S':
    case 'W': {
      // A complement inside a set is listed byte by byte: a set cannot nest a negated class.
      std::string members;
      char base = static_cast<char>(c - 'A' + 'a');
      for (int b = 0; b < 256; ++b) {
        if (!inClass(base, static_cast<unsigned char>(b))) members += hexSetMember(static_cast<unsigned char>(b));
      }
      return members;
    }
    default: return hexSetMember(static_cast<unsigned char>(c));
  }
}

std::string translateLuaPatternToRegex(const std::string& pattern) {
  return translateLuaPattern(pattern, luaPatternDialect());
}

bool findPattern(const std::string& subject, const std::string& pattern, std::size_t start,
                 bool plain, PatternMatch& out) {
  if (start > subject.size()) return false;
  if (plain) {
    std::size_t at = subject.find(pattern, start);
    if (at == std::string::npos) return false;
    out.start = at;
    out.end = at + pattern.size();
    out.text = pattern;
    return true;
  }
  const CompiledRegex& re = compile(pattern);
  // The search sees only the bytes from `start` on: "^" anchors there.
  const std::string_view rest = std::string_view(subject).substr(start);
  RegexMatch m;
  if (!re.search(rest, 0, m)) return false;
  fillMatch(m, rest, start, out);
  return true;
}

std::vector<PatternMatch> findAllPatternMatches(const std::string& subject,
                                                const std::string& pattern) {
  std::vector<PatternMatch> matches;
  const std::shared_ptr<PatternCursor> cursor = startPatternMatches(pattern);
  while (nextPatternMatch(*cursor, subject)) fillMatch(cursor->match, subject, 0, matches.emplace_back());
  return matches;
}

std::shared_ptr<PatternCursor> startPatternMatches(const std::string& pattern) {
  auto cursor = std::make_shared<PatternCursor>();
  cursor->regex = compileShared(pattern);
  return cursor;
}

bool nextPatternMatch(PatternCursor& cursor, std::string_view subject) {
  return nextRegexMatch(*cursor.regex, subject, cursor.cursor, cursor.match);
}

}  // namespace sorrel::lua
