// Pattern texts to compiled expressions (Lua-style patterns, "re:" bodies and /slash/flags literals), the
// bounded compiled-pattern cache, the hand-written matchers of the commonest Lua patterns,
// and the pattern functions find, match, gmatch and gsub.
#include "script/library/patterns.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "common/pattern_translation.h"
#include "script/library/builtin_results.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

// A class that matches every character, newlines included, used in place of a bare '.' when
// dot-all is on.
constexpr const char* kDotAllClass = "[\\s\\S]";
// Room the dot-all transform usually needs beyond the body's own length.
constexpr std::size_t kDotAllReserveExtra = 8;

// SorrelScript's reading of Lua patterns: the wider class set with %p and %P, and sets read as
// they come, with "^" and "\\" escaped inside them.
const PatternDialect& sorrelPatternDialect() {
  // Each row gives a Lua class letter, the regex it becomes on its own and the text it adds inside
  // a set. So %a alone becomes [A-Za-z], while [%a_] becomes [A-Za-z_]. The upper-case letters are
  // the complements.
  static const PatternDialect dialect{
      {
          {'a', "[A-Za-z]", "A-Za-z"},       {'A', "[^A-Za-z]", "^A-Za-z"},
          {'d', "\\d", "\\d"},               {'D', "\\D", "\\D"},
          {'l', "[a-z]", "a-z"},             {'L', "[^a-z]", "^a-z"},
          {'s', "\\s", "\\s"},               {'S', "\\S", "\\S"},
          {'u', "[A-Z]", "A-Z"},             {'U', "[^A-Z]", "^A-Z"},
          {'w', "\\w", "\\w"},               {'W', "\\W", "\\W"},
          {'x', "[A-Fa-f0-9]", "A-Fa-f0-9"}, {'X', "[^A-Fa-f0-9]", "^A-Fa-f0-9"},
      },
      true,
      SetReading::AsRead,
      SetLiteral::Escaped,
      "^\\",
  };
  return dialect;
}

bool isAsciiLetter(char c) { return isAsciiAlphaChar(c); }

// The text a table replacement yields for `key`.
std::string tableReplacement(const VariableTable& table, const std::string& key) {
  // The table is keyed by the whole matched text. A match with no entry aborts gsub with an error
  // instead of leaving that text unchanged.
  const auto found = table.find(key);
  if (found == table.end()) throw std::runtime_error("gsub replacement table missing key: " + key);
  return found->second.toString();
}

// Values of one match for match()/gmatch(): no groups -> whole match; one group -> its text.
Variable groupValue(const RegexMatch& m, std::string_view s, std::size_t g) {
  // A group that did not take part in the match becomes nil rather than an empty string.
  if (!m.matched(g)) return Variable();
  return Variable(m.str(s, g));
}

// One result as itself, several as a multi-value, none as nil: what a builtin returns for the
// results its core hands out.
template <typename Core>
Variable collectResults(const Variable* args, std::size_t argc, Core core) {
  // Holds the first result alone and only starts the vector when a second one arrives, moving the
  // first in ahead of it. So zero results return nil, one returns itself and three return a
  // three-value multi. keep always answers true, so the core is never told to stop early.
  Variable first;
  std::vector<Variable> all;
  std::size_t count = 0;
  auto keep = [&](Variable&& v) {
    if (count == 1) all.push_back(std::move(first));
    if (count == 0) {
      first = std::move(v);
    } else {
      all.push_back(std::move(v));
    }
    ++count;
    return true;
  };
  core(args, argc, ResultSink(keep));
  if (count <= 1) return first;
  return Variable::makeMulti(std::move(all));
}

}  // namespace

// Only the lower-case class letters are recognised; any other letter, the upper-case complements
// included, answers false. 's' covers space and bytes 9 through 13 (tab, newline, vertical tab,
// form feed, carriage return).
bool matchesAsciiLuaClass(char c, char classLetter) {
  switch (classLetter) {
    case 'a': return isAsciiAlphaChar(c);
    case 'd': return isAsciiDigitChar(c);
    case 'l': return isAsciiLowerChar(c);
    case 's': return c == ' ' || (c >= '\t' && c <= '\r');
    case 'u': return isAsciiUpperChar(c);
    case 'w': return isAsciiWordChar(c);
    case 'x': return isAsciiHexChar(c);
    default: return false;
  }
}

// Skips to the first member at or after from, then extends to the longest run, so "ab12c3" with
// 'd' from 0 gives [2, 4). When no member remains it returns false and leaves start and end
// untouched.
bool findAsciiLuaClassRun(const std::string& s, std::size_t from, char classLetter,
                          std::size_t& start, std::size_t& end) {
  std::size_t i = from;
  while (i < s.size() && !matchesAsciiLuaClass(s[i], classLetter)) ++i;
  if (i >= s.size()) return false;
  std::size_t e = i + 1;
  while (e < s.size() && matchesAsciiLuaClass(s[e], classLetter)) ++e;
  start = i;
  end = e;
  return true;
}

// Tries each letter as a start, takes the longest letter run from it, and requires '-' plus at
// least one digit right after that run. Every start inside one run reaches the same j, so the
// first letter of a qualifying run wins, as the regex's leftmost match would. For example "ab-x
// cd-12" gives letters [5, 7) and digits [8, 10).
bool findAlphaDashDigitsMatch(const std::string& s, std::size_t from, std::size_t& letterStart,
                              std::size_t& letterEnd, std::size_t& digitStart,
                              std::size_t& digitEnd) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (!isAsciiLetter(s[i])) continue;
    std::size_t j = i + 1;
    while (j < s.size() && isAsciiLetter(s[j])) ++j;
    if (j + 1 < s.size() && s[j] == '-' && isAsciiDigitChar(s[j + 1])) {
      std::size_t k = j + 2;
      while (k < s.size() && isAsciiDigitChar(s[k])) ++k;
      letterStart = i;
      letterEnd = j;
      digitStart = j + 1;
      digitEnd = k;
      return true;
    }
  }
  return false;
}

// Accepts only text that begins with '/' and has a later unescaped '/'. The loop keeps the last
// such slash, so "/a/b/i" gives body "a/b" and flags "i"; a backslash shields the byte after it. A
// non-letter after that slash means the text is not a literal, and the caller reads it as a Lua
// pattern instead.
bool parseSlashRegexLiteral(const std::string& pattern, std::string& body, std::string& flags) {
  if (pattern.size() < 2 || pattern[0] != '/') return false;
  std::size_t closing = std::string::npos;
  bool escaped = false;
  for (std::size_t i = 1; i < pattern.size(); ++i) {
    if (escaped) {
      escaped = false;
    } else if (pattern[i] == '\\') {
      escaped = true;
    } else if (pattern[i] == '/') {
      closing = i;
    }
  }
  if (closing == std::string::npos) return false;
  for (std::size_t i = closing + 1; i < pattern.size(); ++i) {
    if (!isAsciiLetter(pattern[i])) return false;
  }
  body = pattern.substr(1, closing - 1);
  flags = pattern.substr(closing + 1);
  return true;
}

// Replaces each bare '.' with the any-character class and leaves escaped dots and dots inside
// [...] sets alone, so a.b[.]\. becomes a[\s\S]b[.]\. with only the first dot changed. Escapes are
// checked before set state, so an escaped ']' inside a set does not close it.
std::string applyRegexDotAllTransform(const std::string& regex) {
  std::string out;
  out.reserve(regex.size() + kDotAllReserveExtra);
  bool escaped = false;
  bool inSet = false;
  for (char c : regex) {
    if (escaped) {
      out += c;
      escaped = false;
    } else if (c == '\\') {
      out += c;
      escaped = true;
    } else if (inSet) {
      if (c == ']') inSet = false;
      out += c;
    } else if (c == '[') {
      inSet = true;
      out += c;
    } else if (c == '.') {
      out += kDotAllClass;
    } else {
      out += c;
    }
  }
  return out;
}

std::string translateLuaPatternToRegex(const std::string& pattern) {
  return translateLuaPattern(pattern, sorrelPatternDialect());
}

// Chooses the body by form: "re:" takes the rest as a regular expression with no flags, a slash
// literal brings its own flags, and anything else is translated from Lua. Flag i makes matching
// case-insensitive and m turns on the dot-all rewrite; any other flag letter is an error. The
// bound check runs on the final body before it is compiled. Compile errors carry the caller's
// name, as in "string['find']: invalid regex pattern ...".
CompiledGsubPattern compileGsubPattern(const std::string& pattern, std::string_view function) {
  const std::string prefix = std::string(function) + ": ";
  std::string body;
  std::string flags;
  // rfind from position 0 only tests whether the text starts with "re:".
  if (pattern.rfind("re:", 0) == 0) {
    body = pattern.substr(3);
  } else if (!parseSlashRegexLiteral(pattern, body, flags)) {
    body = translateLuaPatternToRegex(pattern);
  }
  bool icase = false;
  bool dotAll = false;
  for (char f : flags) {
    if (f == 'i') {
      icase = true;
    } else if (f == 'm') {
      dotAll = true;
    } else {
      throw std::runtime_error(prefix + "unsupported regex flag '" + f +
                               "' (supported: i, m)");
    }
  }
  if (dotAll) body = applyRegexDotAllTransform(body);
  if (!regexPatternIsBounded(body)) {
    throw std::runtime_error(prefix + regexTooComplexText());
  }
  try {
    return CompiledGsubPattern{true, std::string(), CompiledRegex(body, icase)};
  } catch (const std::regex_error& e) {
    throw std::runtime_error(prefix + "invalid regex pattern '" + body + "': " + e.what());
  }
}

namespace {

// Scripts search with the same few patterns in loops, so each compiles once; a script that builds
// a new pattern text every frame must not keep them all, so past this many the cache starts over.
// Callers hold their record: a loop body run from inside a search may refill the cache.
constexpr std::size_t kMaxCachedGsubPatterns = 256;

using GsubPatternCache =
    std::unordered_map<std::string, std::shared_ptr<const CompiledGsubPattern>>;

// thread_local gives each thread its own cache, so lookups share no map across threads.
GsubPatternCache& gsubPatternCache() {
  thread_local GsubPatternCache cache;
  return cache;
}

}  // namespace

// Keyed by the pattern text as written, so "re:a" and "/a/" are compiled separately. A pattern
// that fails to compile throws before emplace, so it is never stored and fails again on every
// call. When the cache is full the whole map is dropped before the new record goes in, and records
// that callers still hold stay alive through their shared_ptr. The function name only shapes the
// message of the compile that fills the slot.
std::shared_ptr<const CompiledGsubPattern> getCachedGsubPattern(const std::string& pattern,
                                                                std::string_view function) {
  GsubPatternCache& cache = gsubPatternCache();
  const auto found = cache.find(pattern);
  if (found != cache.end()) return found->second;
  auto record = std::make_shared<const CompiledGsubPattern>(compileGsubPattern(pattern, function));
  if (cache.size() >= kMaxCachedGsubPatterns) cache.clear();
  cache.emplace(pattern, record);
  return record;
}

// Counts only the calling thread's cache.
std::size_t cachedGsubPatternCount() { return gsubPatternCache().size(); }

namespace {

// A search that gave up becomes the error of the function that searched. Only the search is
// wrapped: a loop body run between two matches reports its own errors.
template <typename Search>
bool searchAs(std::string_view function, Search&& search) {
  // Only RegexWorkLimitError is renamed after the calling function; other exceptions pass through
  // unchanged.
  try {
    return search();
  } catch (const RegexWorkLimitError& e) {
    throw std::runtime_error(std::string(function) + ": " + e.what());
  }
}

constexpr std::string_view kFindName = "string['find']";
constexpr std::string_view kMatchName = "string['match']";
constexpr std::string_view kGmatchName = "string['gmatch']";
// gsub is a global as well as string['gsub']; its messages have always begun with the short name.
constexpr std::string_view kGsubName = "gsub";

}  // namespace

// Scans the groups from the highest number down and returns the first one that took part, never
// group 0. With no matched group the result is empty.
std::string findLastMatchedCapture(const RegexMatch& match, const std::string& subject) {
  for (std::size_t g = match.size(); g-- > 1;) {
    if (match.matched(g)) return match.str(subject, g);
  }
  return std::string();
}

std::string expandRegexReplacementTemplate(const std::string& replacementTemplate,
                                           const RegexMatch& match, const std::string& subject) {
  std::string out;
  // Reserves room for the template plus one copy of the match.
  out.reserve(replacementTemplate.size() + match.length(0));
  // These offsets are absolute within subject, as gsub passes matches found over the whole string.
  const std::size_t start = match.start();
  const std::size_t end = match.end();
  const std::string& t = replacementTemplate;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\\' || i + 1 >= t.size()) {
      out += t[i];
      continue;
    }
    const char e = t[++i];
    switch (e) {
      case '&':
      case '0':
        out.append(subject, start, end - start);
        break;
      case '`':
        out.append(subject, 0, start);
        break;
      case '\'':
        out.append(subject, end, std::string::npos);
        break;
      case '+':
        out += findLastMatchedCapture(match, subject);
        break;
      case '\\':
        out += '\\';
        break;
      default:
        if (e >= '1' && e <= '9') {
          std::size_t group = static_cast<std::size_t>(e - '0');
          while (i + 1 < t.size() && isAsciiDigitChar(t[i + 1])) {
            const std::size_t extended = group * 10 + static_cast<std::size_t>(t[i + 1] - '0');
            if (extended >= match.size()) break;
            group = extended;
            ++i;
          }
          if (group < match.size() && match.matched(group)) out.append(subject, match.start(group), match.length(group));
        } else {
          out += e;
        }
        break;
    }
  }
  return out;
}

Variable SorrelScript::findFunction(const std::vector<Variable>& args) {
  return findFunctionImpl(args.data(), args.size());
}

// Converts the 0-based span to Lua's 1-based inclusive pair, so a 2-byte match at offset 3 returns
// 4 and 5. An empty match returns an end one less than its start.
Variable SorrelScript::findFunctionImpl(const Variable* args, std::size_t argc) {
  std::size_t first = 0;
  std::size_t length = 0;
  if (!findPatternSpan(*this, args, argc, first, length)) return Variable();
  return Variable::makeMulti(std::vector<Variable>{
      Variable(static_cast<std::int32_t>(first + 1)),
      Variable(static_cast<std::int32_t>(first + length))});
}

// An init below 1 clamps to 1, so negative values do not count from the end. A from equal to the
// length is still searched, which lets an empty pattern match at the end; anything past it matches
// nothing. Any truthy fourth argument switches to a plain substring search.
bool findPatternSpan(SorrelScript& script, const Variable* args, std::size_t argc,
                     std::size_t& first, std::size_t& length) {
  if (argc < 2 || argc > 4 || args[0].type != VarType::String ||
      args[1].type != VarType::String) {
    throw std::runtime_error(
        "string['find'](s, pattern[, init[, plain]]) requires a string and a pattern");
  }
  const std::string& s = args[0].stringValue();
  const std::string& pattern = args[1].stringValue();
  std::int32_t init = 1;
  if (argc >= 3 && !args[2].isNil()) init = toInt(args[2]);
  if (init <= 0) init = 1;
  const bool plain = argc >= 4 && script.isTruthy(args[3]);
  const std::size_t from = static_cast<std::size_t>(init) - 1;
  if (from > s.size()) return false;
  if (plain) {
    const std::size_t p = s.find(pattern, from);
    if (p == std::string::npos) return false;
    first = p;
    length = pattern.size();
    return true;
  }
  // The scan gives the same span the regex would for "%d+" without touching the cache or the regex
  // engine.
  if (pattern == "%d+") {
    std::size_t start = 0;
    std::size_t end = 0;
    if (!findAsciiLuaClassRun(s, from, 'd', start, end)) return false;
    first = start;
    length = end - start;
    return true;
  }
  const auto held = getCachedGsubPattern(pattern, kFindName);
  const CompiledGsubPattern& compiled = *held;
  RegexMatch m;
  // The search sees only the bytes from `from` on: "^" anchors there.
  if (!searchAs(kFindName, [&] { return compiled.regex.search(std::string_view(s).substr(from), 0, m); })) {
    return false;
  }
  // The match offset is relative to the substring, so from is added back.
  first = from + m.start();
  length = m.length();
  return true;
}

Variable SorrelScript::matchFunction(const std::vector<Variable>& args) {
  return matchFunctionImpl(args.data(), args.size());
}

// collectResults shapes what the core hands out: none becomes nil, one is returned as itself,
// several become a multi-value.
Variable SorrelScript::matchFunctionImpl(const Variable* args, std::size_t argc) {
  return collectResults(args, argc, matchPatternResults);
}

// Handles init as find does. It yields the whole match when the pattern has no groups and the
// group's text when it has one. With more groups it yields each group in order, nil for those that
// did not take part, and a sink answering false stops the rest.
void matchPatternResults(const Variable* args, std::size_t argc, ResultSink sink) {
  if (argc < 2 || argc > 3 || args[0].type != VarType::String ||
      args[1].type != VarType::String) {
    throw std::runtime_error("string['match'](s, pattern[, init]) requires a string and a pattern");
  }
  const std::string& s = args[0].stringValue();
  const std::string& pattern = args[1].stringValue();
  std::int32_t init = 1;
  if (argc >= 3 && !args[2].isNil()) init = toInt(args[2]);
  if (init <= 0) init = 1;
  const std::size_t from = static_cast<std::size_t>(init) - 1;
  if (from > s.size()) return;
  // Hand-written matcher for a common pattern, giving the same two captures as the regex.
  if (pattern == "(%a+)%-(%d+)") {
    std::size_t ls = 0, le = 0, ds = 0, de = 0;
    if (!findAlphaDashDigitsMatch(s, from, ls, le, ds, de)) return;
    // The digits are sent only if the sink accepted the letters.
    if (sink(Variable(s.substr(ls, le - ls)))) sink(Variable(s.substr(ds, de - ds)));
    return;
  }
  const auto held = getCachedGsubPattern(pattern, kMatchName);
  const CompiledGsubPattern& compiled = *held;
  RegexMatch m;
  // The search sees only the bytes from `from` on: "^" anchors there.
  const std::string_view rest = std::string_view(s).substr(from);
  if (!searchAs(kMatchName, [&] { return compiled.regex.search(rest, 0, m); })) return;
  if (m.size() == 1) {
    sink(Variable(m.str(rest, 0)));
    return;
  }
  if (m.size() == 2) {
    sink(Variable(m.str(rest, 1)));
    return;
  }
  for (std::size_t g = 1; g < m.size(); ++g) {
    if (!sink(groupValue(m, rest, g))) return;
  }
}

Variable SorrelScript::gmatchFunction(const std::vector<Variable>& args) {
  return gmatchFunctionImpl(args.data(), args.size());
}

// Collects every match into one array up front instead of returning an iterator. Each element is a
// string, or an array of groups when the pattern has more than one.
Variable SorrelScript::gmatchFunctionImpl(const Variable* args, std::size_t argc) {
  std::vector<Variable> matches;
  auto keep = [&matches](Variable&& v) {
    matches.push_back(std::move(v));
    return true;
  };
  gmatchPatternResults(args, argc, keep);
  return Variable(std::move(matches));
}

void gmatchPatternResults(const Variable* args, std::size_t argc, ResultSink sink) {
  if (argc != 2 || args[0].type != VarType::String || args[1].type != VarType::String) {
    throw std::runtime_error("string['gmatch'](s, pattern) requires a string and a pattern");
  }
  const std::string& s = args[0].stringValue();
  const std::string& pattern = args[1].stringValue();
  // Each run found is non-empty and the next search starts at its end, so the loop always
  // advances: "a1b22" yields "1" then "22".
  if (pattern == "%d+") {
    std::size_t from = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    while (findAsciiLuaClassRun(s, from, 'd', start, end)) {
      if (!sink(Variable(s.substr(start, end - start)))) return;
      from = end;
    }
    return;
  }
  const auto held = getCachedGsubPattern(pattern, kGmatchName);
  const CompiledGsubPattern& compiled = *held;
  RegexMatchCursor cursor;
  RegexMatch m;
  // The cursor carries the search position between calls. Each match's offsets are absolute in s,
  // unlike in find and match.
  while (searchAs(kGmatchName, [&] { return nextRegexMatch(compiled.regex, s, cursor, m); })) {
    Variable value;
    if (m.size() == 1) {
      value = Variable(m.str(s, 0));
    } else if (m.size() == 2) {
      value = Variable(m.str(s, 1));
    } else {
      std::vector<Variable> groups;
      groups.reserve(m.size() - 1);
      for (std::size_t g = 1; g < m.size(); ++g) groups.push_back(groupValue(m, s, g));
      value = Variable(std::move(groups));
    }
    if (!sink(std::move(value))) return;
  }
}

Variable SorrelScript::gsubFunction(const std::vector<Variable>& args) {
  if (args.size() != 3) {
    throw std::runtime_error("gsub(string, pattern, replacement) requires exactly 3 arguments");
  }
  return gsubImpl(args[0], args[1], args[2]);
}

Variable SorrelScript::gsubImpl(const Variable& subject, const Variable& pattern,
                                const Variable& replacement) {
  if (subject.type != VarType::String) {
    throw std::runtime_error("gsub(string, pattern, replacement): first argument must be a string");
  }
  if (pattern.type != VarType::String) {
    throw std::runtime_error(
        "gsub(string, pattern, replacement): second argument must be a string pattern");
  }
  if (replacement.type != VarType::String && replacement.type != VarType::Table) {
    throw std::runtime_error(
        "gsub(string, pattern, replacement): replacement must be a string or table");
  }
  const std::string& s = subject.stringValue();
  const std::string& patternText = pattern.stringValue();
  // Compiling first means a bad pattern is reported even when the subject is empty or the "%d"
  // shortcut would apply.
  const auto held = getCachedGsubPattern(patternText, kGsubName);
  const CompiledGsubPattern& compiled = *held;
  // A Table replacement with no table behind it uses this empty table, so every match then fails
  // with a missing-key error.
  static const VariableTable kNoEntries;
  const VariableTable* table = replacement.type == VarType::Table ? replacement.table() : nullptr;
  if (replacement.type == VarType::Table && !table) table = &kNoEntries;

  // Each digit is replaced on its own, with a table looked up by the one-character digit text.
  // Counting digits first lets a subject without any come back unchanged and sizes the output:
  // "a1b2" with "#" becomes "a#b#".
  if (patternText == "%d") {
    std::size_t digits = 0;
    for (char c : s) digits += isAsciiDigitChar(c) ? 1 : 0;
    if (digits == 0) return subject;
    std::string out;
    out.reserve(table ? s.size() : s.size() + replacement.stringValue().size() * digits);
    for (char c : s) {
      if (!isAsciiDigitChar(c)) {
        out += c;
      } else if (table) {
        out += tableReplacement(*table, std::string(1, c));
      } else {
        out += replacement.stringValue();
      }
    }
    return Variable(std::move(out));
  }

  // copied marks the end of the last match. Each round appends the untouched gap and then the
  // replacement, and the tail is added after the loop. With "%d+" and "<\&>" on "a1b22" the result
  // is "a<1>b<22>".
  std::string out;
  std::size_t copied = 0;
  RegexMatchCursor cursor;
  RegexMatch m;
  while (searchAs(kGsubName, [&] { return nextRegexMatch(compiled.regex, s, cursor, m); })) {
    out.append(s, copied, m.start() - copied);
    if (table) {
      // A table is looked up by the whole match, not by a capture.
      out += tableReplacement(*table, m.str(s, 0));
    } else {
      out += expandRegexReplacementTemplate(replacement.stringValue(), m, s);
    }
    copied = m.end();
  }
  out.append(s, copied, std::string::npos);
  return Variable(std::move(out));
}

}  // namespace sorrel
