#pragma once
// The one regular-expression matcher of the engine. Expressions are written in the ECMAScript
// grammar and match exactly as the standard library's default (depth-first) executor would:
// alternatives and repetitions in priority order, captures that took no part left unset, and the
// standard iterator's way of stepping over empty matches. The standard executor itself recurses
// once per subject byte and overflows the native stack on long subjects, so the standard library
// only checks and reads the expression; the matching runs on PCRE2, whose backtracking keeps its
// state on the heap (or on its own JIT stack) and stops at a work limit.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sorrel {

// The standard regex compiler that checks every expression recurses once per term and once per
// group, and reads a repetition count into an int without an overflow check; it took about 10,000
// plain terms or 2,000 nested groups to exhaust an 8 MB stack under the address sanitizer. These
// bounds stay well inside both, and far above any pattern a game writes.
constexpr std::size_t kMaxRegexPatternBytes = 4096;
constexpr std::size_t kMaxRegexGroupDepth = 200;
// Counts in {n,m} beyond this build automata of millions of states in the checking compiler.
constexpr long kMaxRegexRepeatCount = 1000;
// Digits of a back-reference. A bounded pattern has far fewer groups than a four-digit number
// names, and the checking compiler reads a longer run into a long that overflows.
constexpr std::size_t kMaxRegexBackReferenceDigits = 4;
// Backtracking steps one search may take. A linear pattern over a megabyte takes a few million;
// an exponential one would take centuries, so past this the search is a script error.
constexpr std::uint32_t kMaxRegexMatchSteps = 50'000'000;
// Backtracking memory one search may hold (the JIT stack, or the interpreter's heap frames when
// the JIT stack is not enough): a group repeated once per byte of a 1 MB subject needs about
// 100 MB in the interpreter.
constexpr std::size_t kMaxRegexBacktrackBytes = std::size_t{256} << 20;

// Why a pattern outside the bounds above is refused; each language puts the name of the function
// that was given the pattern in front.
std::string regexTooComplexText();

// A search that ran past the work or memory limit. Its text is the user-facing message, to which
// the function that searched adds its name.
class RegexWorkLimitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when the checking compiler can take the pattern without deep recursion or an overflowing
// count.
bool regexPatternIsBounded(const std::string& pattern);

// Offsets of one match: group 0 is the whole match. Offsets count from the start of the subject
// the search was given.
struct RegexMatch {
  static constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
  std::vector<std::size_t> bounds;  // start and end of each group, kUnset when it took no part

  std::size_t size() const { return bounds.size() / 2; }
  bool matched(std::size_t g) const { return bounds[2 * g] != kUnset; }
  std::size_t start(std::size_t g = 0) const { return bounds[2 * g]; }
  std::size_t end(std::size_t g = 0) const { return bounds[2 * g + 1]; }
  std::size_t length(std::size_t g = 0) const { return matched(g) ? end(g) - start(g) : 0; }
  // Moves every set offset `by` bytes on: a match found in a view that starts `by` bytes in.
  void shift(std::size_t by) {
    for (std::size_t& b : bounds) b = b == kUnset ? b : b + by;
  }
  // The group's text in `subject`, empty when it took no part.
  std::string str(std::string_view subject, std::size_t g = 0) const {
    return matched(g) ? std::string(subject.substr(start(g), end(g) - start(g))) : std::string();
  }
};

class CompiledRegex {
 public:
  // Throws std::regex_error, as the std::regex constructor would, for a malformed expression, and
  // with error_complexity for one outside the bounds above.
  explicit CompiledRegex(const std::string& ecmaScript, bool icase = false);
  ~CompiledRegex();
  CompiledRegex(CompiledRegex&&) noexcept;
  CompiledRegex& operator=(CompiledRegex&&) noexcept;
  CompiledRegex(const CompiledRegex&) = delete;
  CompiledRegex& operator=(const CompiledRegex&) = delete;

  // Groups including the whole match.
  std::size_t groupCount() const { return groups_; }

  // The first match starting at or after `from`. The bytes before `from` count as context (for
  // \b), as after the previous match of an iteration. `notEmptyAt` asks for a non-empty match
  // anchored at `from`, the iterator's retry after an empty match. Throws RegexWorkLimitError.
  bool search(std::string_view subject, std::size_t from, RegexMatch& out,
              bool notEmptyAt = false) const;

 private:
  struct Code;
  std::unique_ptr<Code> code_;
  std::size_t groups_ = 1;
};

// Where an iteration over the matches of one subject stands between two steps, so that a caller
// can take the matches one at a time without keeping them.
struct RegexMatchCursor {
  std::size_t from = 0;     // where the next search starts
  bool started = false;     // a match has been handed out
  bool first = true;        // the step after the first match searches without context
  bool lastEmpty = false;   // the last match was empty: retry non-empty there first
  bool done = false;
};

// The next match in the order the standard iterator gives them; false when there are no more.
// Throws RegexWorkLimitError as search does.
inline bool nextRegexMatch(const CompiledRegex& re, std::string_view subject, RegexMatchCursor& cursor,
                           RegexMatch& m) {
  if (cursor.done) return false;
  bool found = false;
  if (!cursor.started) {
    found = re.search(subject, 0, m);
  } else if (cursor.lastEmpty) {
    const std::size_t at = cursor.from;
    if (at >= subject.size()) {
      cursor.done = true;
      return false;
    }
    // After an empty match: a non-empty one at the same place, else the search moves on a byte.
    // The standard iterator searches its first step as it searched the first match: without the
    // bytes before the step's start as context (so "^" and \b see a fresh subject there).
    if (cursor.first ? re.search(subject.substr(at), 0, m, true) : re.search(subject, at, m, true)) {
      if (cursor.first) m.shift(at);
      found = true;
    } else {
      found = re.search(subject, at + 1, m);
    }
  } else {
    found = re.search(subject, cursor.from, m);
  }
  if (!found) {
    cursor.done = true;
    return false;
  }
  if (cursor.started) cursor.first = false;
  cursor.started = true;
  cursor.from = m.end();
  cursor.lastEmpty = m.start() == m.end();
  return true;
}

// Calls `visit(const RegexMatch&)` for every match in the order the standard iterator gives them;
// `visit` returns false to stop.
template <typename Visit>
void forEachRegexMatch(const CompiledRegex& re, std::string_view subject, Visit&& visit) {
  RegexMatchCursor cursor;
  RegexMatch m;
  while (nextRegexMatch(re, subject, cursor, m)) {
    if (!visit(static_cast<const RegexMatch&>(m))) return;
  }
}

// The ECMAScript expression rewritten for PCRE2 with the standard library's meanings; exposed for
// the tests.
std::string transcodeEcmaScriptRegex(const std::string& ecmaScript, bool icase);

}  // namespace sorrel
