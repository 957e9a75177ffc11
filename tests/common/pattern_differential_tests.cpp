// Seeded random patterns and subjects: every pattern form of both languages, matched by the
// engine's one matcher, against the standard library's default (recursive) executor on subjects
// short enough for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <string>

#include <unistd.h>

#include "common/pattern_regex.h"
#include "lua/internal/patterns.h"
#include "script/library/patterns.h"

namespace {

constexpr std::uint32_t kSeed = 20261215;
// Pairs a CI run checks; SORREL_PATTERN_DIFF_PAIRS asks for another count (the full check is
// 100,000).
constexpr long kDefaultPairs = 3000;
// The default executor recurses once per subject byte; 200 bytes stay far inside any stack.
constexpr std::size_t kMaxSubjectBytes = 199;
// Patterns that repeat a group, or chain many repetitions, take exponential or high polynomial
// time in the default executor on long subjects; they get short ones.
constexpr std::size_t kMaxNestedRepeatSubjectBytes = 12;
constexpr int kMaxRepetitionsForLongSubjects = 2;
constexpr int kMaxReportedDifferences = 20;

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }
  template <std::size_t N>
  const char* from(const char* const (&options)[N]) {
    return options[pick(static_cast<int>(N))];
  }

  // Whether the pattern last generated repeats a group, and how many repetitions it has.
  bool nestedRepeat = false;
  int repetitions = 0;

  std::string subject(bool luaSafe) {
    static const char kBytes[] = "aaabbb1122 -.,=xX\t";
    static const char kRare[] = "\n\r_A%()[]\xe9";
    const bool costly = nestedRepeat || repetitions > kMaxRepetitionsForLongSubjects;
    const std::size_t limit = costly ? kMaxNestedRepeatSubjectBytes
                                           : (chance(8) ? kMaxSubjectBytes : 24);
    const std::size_t length = static_cast<std::size_t>(pick(static_cast<int>(limit) + 1));
    std::string s;
    for (std::size_t i = 0; i < length; ++i) {
      if (!luaSafe && chance(5)) {
        s += kRare[pick(sizeof kRare - 1)];
      } else {
        s += kBytes[pick(sizeof kBytes - 1)];
      }
    }
    return s;
  }

  // A Lua-style pattern. `sorrelDialect` adds the classes only SorrelScript has; `luaSafe` keeps to
  // what lua5.4 reads the same way (no repetition of a capture, anchors only at the ends).
  std::string luaPattern(bool sorrelDialect, bool luaSafe) {
    nestedRepeat = false;
    repetitions = 0;
    std::string p;
    if (chance(15)) p += '^';
    p += luaSequence(sorrelDialect, luaSafe, 0);
    if (chance(15)) p += '$';
    return p;
  }

  // A "re:" body: alternation, groups, back-references, lookahead, lazy and counted repetition.
  std::string regexBody() {
    nestedRepeat = false;
    repetitions = 0;
    return regexDisjunction(0);
  }

 private:
  std::string luaSequence(bool sorrel, bool luaSafe, int depth) {
    std::string p;
    if (chance(10)) p += '-';  // nothing before it to repeat: a literal
    const int items = 1 + pick(4);
    for (int i = 0; i < items; ++i) {
      if (depth < 2 && chance(15)) {
        const std::string inner = luaSequence(sorrel, luaSafe, depth + 1);
        p += "(" + inner + ")";
        // Only groups without groups inside are repeated: deeper nesting is exponential in the
        // default executor even on short subjects.
        if (!luaSafe && depth == 1 && chance(30)) {
          p += from({"*", "+", "?"});
          nestedRepeat = true;
        }
        if (chance(10)) p += '-';
        continue;
      }
      p += luaSingle(sorrel, luaSafe);
      if (chance(45)) {
        p += from({"*", "+", "-", "?"});
        ++repetitions;
      }
    }
    return p;
  }

  std::string luaSingle(bool sorrel, bool luaSafe) {
    static const char* const kLiterals[] = {"a", "b", "1", " ", "x", ",", "=", "%.", "%-", "%%",
                                            "%(", "%]", "X"};
    static const char* const kClasses[] = {"%a", "%d", "%s", "%w", "%A", "%D", "%S", "%W"};
    static const char* const kSorrelClasses[] = {"%l", "%u", "%x", "%p", "%L", "%U", "%X", "%P"};
    static const char* const kMembers[] = {"a", "b", "1", "%d", "%a", "a-c", "%s", "-", ".",
                                           "%]", "x", "%S", "0-9", ","};
    // lua5.4 reads a "-" after a member as a range even when a class follows.
    static const char* const kLuaMembers[] = {"a", "b", "1", "%d", "%a", "a-c", "%s", ".",
                                              "%]", "x", "%S", "0-9", ","};
    switch (pick(6)) {
      case 0: return ".";
      case 1: return sorrel && chance(40) ? from(kSorrelClasses) : from(kClasses);
      case 2: {
        std::string set = chance(30) ? "[^" : "[";
        const int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) set += luaSafe ? from(kLuaMembers) : from(kMembers);
        return set + "]";
      }
      default: return from(kLiterals);
    }
  }

  std::string regexDisjunction(int depth) {
    std::string p = regexSequence(depth);
    while (chance(depth == 0 ? 25 : 30)) p.append("|").append(regexSequence(depth));
    return p;
  }

  std::string regexSequence(int depth) {
    static const char* const kAtoms[] = {"a", "b", "1", "x", "-", " ", ".", "\\d", "\\w", "\\s",
                                         "\\D", "\\W", "\\S", "[ab]", "[^a-c]", "[\\d,]", "A",
                                         "\\.", "[a-]", "\\x61"};
    static const char* const kAssertions[] = {"^", "$", "\\b", "\\B"};
    static const char* const kQuantifiers[] = {"*", "+", "?", "{2}", "{1,}", "{0,2}", "{1,3}"};
    std::string p;
    const int terms = 1 + pick(4);
    for (int i = 0; i < terms; ++i) {
      if (chance(8)) {
        // Inside a lookahead the standard executor reads "^" and the word boundaries relative to
        // the lookahead's own start (it runs the lookahead as a fresh search there); the engine
        // keeps their meaning, so they are compared outside lookaheads only.
        p += lookaheads_ > 0 ? "$" : from(kAssertions);
        continue;
      }
      if (chance(6) && groups_ > 0) {
        p.append("\\").append(std::to_string(1 + pick(groups_ + 1)));  // one past the last may be invalid
        continue;
      }
      bool isGroup = false;
      if (depth < 2 && chance(20)) {
        const int kind = pick(10);
        if (kind < 2) ++lookaheads_;
        std::string inner = regexDisjunction(depth + 1);
        if (kind < 2) --lookaheads_;
        if (kind < 2) {
          // In the iterator's retry after an empty match the standard executor also refuses an
          // empty match inside every lookahead; the engine does not, so lookaheads here always
          // consume a byte first.
          p += std::string(kind == 0 ? "(?=" : "(?!") + from(kAtoms) + "(?:" + inner + "))";
          continue;
        }
        isGroup = true;
        // The standard executor keeps what a lookahead captured even after the path that ran it
        // failed; the engine leaves such a group unset, so lookaheads hold no capturing groups.
        if (kind < 4 || lookaheads_ > 0) {
          p += "(?:" + inner + ")";
        } else {
          p += "(" + inner + ")";
          ++groups_;
        }
      } else {
        p += from(kAtoms);
      }
      if (chance(40) && (!isGroup || depth == 1)) {
        p += from(kQuantifiers);
        if (chance(35)) p += '?';
        ++repetitions;
        nestedRepeat = nestedRepeat || isGroup;
      }
    }
    return p;
  }

  std::mt19937 rng_;
  int lookaheads_ = 0;

 public:
  // Capture groups opened so far in the current "re:" body.
  int groups_ = 0;
};

// Every match of the standard iterator, group by group.
std::string referenceMatches(const std::regex& re, const std::string& subject) {
  std::string out;
  for (std::sregex_iterator it(subject.begin(), subject.end(), re), end; it != end; ++it) {
    for (std::size_t g = 0; g < it->size(); ++g) {
      out += (*it)[g].matched ? std::to_string(it->position(g)) + "+" + std::to_string(it->length(g)) : "-";
      out += ' ';
    }
    out += '\n';
  }
  return out;
}

std::string engineMatches(const sorrel::CompiledRegex& re, const std::string& subject) {
  std::string out;
  sorrel::forEachRegexMatch(re, subject, [&](const sorrel::RegexMatch& m) {
    for (std::size_t g = 0; g < m.size(); ++g) {
      out += m.matched(g) ? std::to_string(m.start(g)) + "+" + std::to_string(m.length(g)) : "-";
      out += ' ';
    }
    out += '\n';
    return true;
  });
  return out;
}

struct Tally {
  long pairs = 0;
  long differences = 0;
  std::string report;

  void differ(const std::string& what) {
    ++differences;
    if (differences <= kMaxReportedDifferences) report += what + "\n";
  }
};

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + "'";
}

// Compiles `body` both ways and compares every match over a few subjects, plus one search from a
// later offset with the bytes before it as context.
void compareBody(Generator& gen, const std::string& body, bool icase, int subjects, Tally& tally) {
  const auto flags = std::regex_constants::ECMAScript |
                     (icase ? std::regex_constants::icase : std::regex_constants::syntax_option_type{});
  std::regex reference;
  bool referenceFailed = false;
  try {
    reference = std::regex(body, flags);
  } catch (const std::regex_error&) {
    referenceFailed = true;
  }
  std::unique_ptr<sorrel::CompiledRegex> engine;
  try {
    engine = std::make_unique<sorrel::CompiledRegex>(body, icase);
  } catch (const std::regex_error&) {
  }
  if (referenceFailed || !engine) {
    ++tally.pairs;
    if (referenceFailed != !engine) tally.differ("compile " + quoted(body) + (icase ? " icase" : ""));
    return;
  }
  for (int k = 0; k < subjects; ++k) {
    const std::string subject = gen.subject(false);
    ++tally.pairs;
    if (std::getenv("SORREL_PATTERN_DIFF_TRACE")) std::cerr << quoted(body) << " on " << quoted(subject) << std::endl;
    const std::string expected = referenceMatches(reference, subject);
    const std::string got = engineMatches(*engine, subject);
    if (got != expected) {
      tally.differ(quoted(body) + (icase ? " icase" : "") + " on " + quoted(subject) + "\n want " +
                   expected + " got  " + got);
      continue;
    }
    const std::size_t from = static_cast<std::size_t>(gen.pick(static_cast<int>(subject.size()) + 1));
    std::smatch m;
    const bool want = std::regex_search(
        subject.begin() + static_cast<std::ptrdiff_t>(from), subject.end(), m, reference,
        from > 0 ? std::regex_constants::match_prev_avail : std::regex_constants::match_default);
    sorrel::RegexMatch e;
    const bool have = engine->search(subject, from, e);
    bool same = want == have;
    for (std::size_t g = 0; same && want && g < m.size(); ++g) {
      same = m[g].matched == e.matched(g) &&
             (!m[g].matched || (static_cast<std::size_t>(m[g].first - subject.begin()) == e.start(g) &&
                                static_cast<std::size_t>(m.length(g)) == e.length(g)));
    }
    if (!same) tally.differ(quoted(body) + " from " + std::to_string(from) + " on " + quoted(subject));
  }
}

long pairsWanted() {
  if (const char* env = std::getenv("SORREL_PATTERN_DIFF_PAIRS")) return std::atol(env);
  return kDefaultPairs;
}

TEST(PatternDifferential, EngineMatchesDefaultExecutor) {
  Generator gen(kSeed);
  Tally tally;
  const long wanted = pairsWanted();
  constexpr int kSubjectsPerPattern = 4;
  while (tally.pairs < wanted) {
    switch (gen.pick(4)) {
      case 0:
        compareBody(gen, sorrel::translateLuaPatternToRegex(gen.luaPattern(true, false)), false,
                    kSubjectsPerPattern, tally);
        break;
      case 1:
        compareBody(gen, sorrel::lua::translateLuaPatternToRegex(gen.luaPattern(false, false)), false,
                    kSubjectsPerPattern, tally);
        break;
      default: {
        gen.groups_ = 0;
        const std::string body = gen.regexBody();
        compareBody(gen, body, gen.chance(20), kSubjectsPerPattern, tally);
        break;
      }
    }
  }
  std::cout << "pattern/subject pairs: " << tally.pairs << ", differences: " << tally.differences << "\n";
  EXPECT_EQ(tally.differences, 0) << tally.report;
}

// A Lua long-bracket-free literal: every byte as a decimal escape.
std::string luaLiteral(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) out.append("\\").append(std::to_string(c));
  return out + "\"";
}

// Lua-style patterns where the Lua subset and lua5.4 read them alike (no repeated captures, anchors
// only at the ends, subjects without '_' or line breaks): string.find in lua5.4 and both
// languages' readings must agree.
TEST(PatternDifferential, LuaSubsetFindMatchesLua54) {
  if (std::system("lua5.4 -e '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "lua5.4 is not installed";
  constexpr int kCases = 2000;
  Generator gen(kSeed + 1);
  std::vector<std::string> expected;
  std::vector<std::string> described;
  // Named per process: test runs of several build trees share the temporary directory.
  const std::string script =
      testing::TempDir() + "pattern_differential_" + std::to_string(getpid()) + ".lua";
  {
    std::ofstream lua(script, std::ios::binary);
    lua << "local function show(...) local n = select('#', ...) local t = {} "
           "for i = 1, n do t[i] = tostring((select(i, ...))) end print(table.concat(t, '|')) end\n";
    for (int i = 0; i < kCases; ++i) {
      // Odd cases go through SorrelScript's reading, with its wider set of classes.
      const bool sorrelDialect = i % 2 == 1;
      const std::string pattern = gen.luaPattern(sorrelDialect, true);
      const std::string subject = gen.subject(true);
      lua << "show(string.find(" << luaLiteral(subject) << ", " << luaLiteral(pattern) << "))\n";
      std::string mine = "nil";
      if (sorrelDialect) {
        sorrel::RegexMatch m;
        if (sorrel::getCachedGsubPattern(pattern)->regex.search(subject, 0, m)) {
          mine = std::to_string(m.start() + 1) + "|" + std::to_string(m.end());
          for (std::size_t g = 1; g < m.size(); ++g) mine.append("|").append(m.str(subject, g));
        }
      } else {
        sorrel::lua::PatternMatch m;
        if (sorrel::lua::findPattern(subject, pattern, 0, false, m)) {
          mine = std::to_string(m.start + 1) + "|" + std::to_string(m.end);
          for (const std::string& c : m.captures) mine += "|" + c;
        }
      }
      expected.push_back(mine);
      described.push_back(quoted(pattern) + " on " + quoted(subject));
    }
  }
  FILE* pipe = popen(("lua5.4 " + script).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0);
  std::remove(script.c_str());
  Tally tally;
  std::size_t at = 0;
  for (int i = 0; i < kCases; ++i) {
    const std::size_t eol = output.find('\n', at);
    ASSERT_NE(eol, std::string::npos);
    const std::string theirs = output.substr(at, eol - at);
    at = eol + 1;
    ++tally.pairs;
    if (theirs != expected[static_cast<std::size_t>(i)]) {
      tally.differ(described[static_cast<std::size_t>(i)] + ": lua5.4 " + theirs + ", subset " +
                   expected[static_cast<std::size_t>(i)]);
    }
  }
  EXPECT_EQ(tally.differences, 0) << tally.report;
}

}  // namespace
