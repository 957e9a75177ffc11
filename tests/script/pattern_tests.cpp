// Lua-style patterns, regular-expression pattern texts and gsub's replacement templates.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/pattern_regex.h"
#include "library_test_support.h"
#include "script/library/patterns.h"

namespace sorrel {
namespace {

using test::capture;
using test::tbl;

// Calls the registered function object and folds both outcomes into one string: the shown result,
// or the message prefixed with error:.
std::string run(SorrelScript& s, const std::string& path, std::vector<Variable> args) {
  const test::Outcome o = capture([&] { return test::callObject(s, path, args); });
  return o.error.empty() ? o.text : "error: " + o.error;
}

TEST(Patterns, LuaTranslation) {
  struct Case {
    const char* lua;
    const char* regex;
  };
  // Classes become regex classes, with %l, %u and %x spelled as explicit ranges and %p as a
  // bracketed set of ranges; inside a set a class expands without its own brackets. A '-' after an
  // item becomes the lazy *?, a '^' not first in a set and a backslash in a set are escaped, and
  // '%' before another character yields that character, escaped where regex treats it as special.
  // Characters Lua takes literally but regex does not, such as |, { and a stray ], are escaped; a
  // lone trailing % and a leading / stay as text.
  const Case cases[] = {
      {"%a+", "[A-Za-z]+"},
      {"[%a_][%w_]*", "[A-Za-z_][\\w_]*"},
      {"%d%D%s%S%w%W", "\\d\\D\\s\\S\\w\\W"},
      {"%l%L%u%U", "[a-z][^a-z][A-Z][^A-Z]"},
      {"%x%X[%x]", "[A-Fa-f0-9][^A-Fa-f0-9][A-Fa-f0-9]"},
      {"%p", "[!-/:-@\\[-`\\{-~]"},
      {"%P", "[^!-/:-@\\[-`\\{-~]"},
      {"[%p%s]", "[!-/:-@\\[-`\\{-~\\s]"},
      {"[^,]+", "[^,]+"},
      {"[a^]", "[a\\^]"},
      {"[a\\]", "[a\\\\]"},
      {"a-b", "a*?b"},
      {"[a-z]", "[a-z]"},
      {"^(%d+)$", "^(\\d+)$"},
      {"%.%%%-%1%b", "\\.%-1b"},
      {"a|b{2}\\", "a\\|b\\{2\\}\\\\"},
      {"x]", "x\\]"},
      {"100%", "100%"},
      {"/abc", "/abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(translateLuaPatternToRegex(c.lua), c.regex) << c.lua;

  std::string body;
  std::string flags;
  // The body runs to the last slash, escaped slashes kept as written; anything but letters after
  // it, a missing closing slash or a lone slash rejects the text.
  ASSERT_TRUE(parseSlashRegexLiteral("/a/b/i", body, flags));
  EXPECT_EQ(body, "a/b");
  EXPECT_EQ(flags, "i");
  ASSERT_TRUE(parseSlashRegexLiteral("//", body, flags));
  EXPECT_EQ(body, "");
  ASSERT_TRUE(parseSlashRegexLiteral("/a\\/b/", body, flags));
  EXPECT_EQ(body, "a\\/b");
  EXPECT_FALSE(parseSlashRegexLiteral("/abc", body, flags));
  EXPECT_FALSE(parseSlashRegexLiteral("/a/1", body, flags));
  EXPECT_FALSE(parseSlashRegexLiteral("/", body, flags));
  // Only bare dots become [\s\S]; escaped dots and dots in a set stay.
  EXPECT_EQ(applyRegexDotAllTransform("a.b\\.[.]"), "a[\\s\\S]b\\.[.]");
}

TEST(Patterns, FindMatchAndGmatch) {
  SorrelScript s;
  struct Case {
    const char* path;
    std::vector<Variable> args;
    std::string expected;
  };
  // find returns only start and end, even with captures; a true fourth argument, 1 included,
  // searches plainly; a negative init acts as 1, an init past the end finds nothing, yet an empty
  // pattern at length plus one gives (4, 3). match returns its captures, or the whole match
  // without any; the leftmost full match wins, so "ab-x" is passed over. A lone unmatched capture
  // comes back as an empty string, but as nil beside others. gmatch collects strings, or arrays
  // for several captures; x* on "ab" yields three empty matches.
  const std::vector<Case> cases = {
      {"string.find", {Variable("a.b"), Variable("."), Variable(1), Variable(true)}, "(2, 2)"},
      {"string.find", {Variable("a.b"), Variable(".")}, "(1, 1)"},
      {"string.find", {Variable("abc"), Variable("b"), Variable(-5)}, "(2, 2)"},
      {"string.find", {Variable("abc"), Variable("x"), Variable(5)}, "not"},
      {"string.find", {Variable("abc"), Variable(""), Variable(4)}, "(4, 3)"},
      {"string.find", {Variable("abc"), Variable(""), Variable(4), Variable(true)}, "(4, 3)"},
      {"string.find", {Variable("ab12cd345"), Variable("%d+"), Variable(5)}, "(7, 9)"},
      {"string.find", {Variable("abc"), Variable("%d+")}, "not"},
      {"string.find", {Variable("hello world"), Variable("o w")}, "(5, 7)"},
      {"string.find", {Variable("xaby"), Variable("^a")}, "not"},
      {"string.find", {Variable("xaby"), Variable("^a"), Variable(2)}, "(2, 2)"},
      {"string.find", {Variable("k = v"), Variable("(%w+) = (%w+)")}, "(1, 5)"},
      {"string.find", {Variable("a+b"), Variable("+"), Variable(1), Variable(1)}, "(2, 2)"},
      {"string.find", {Variable("x"), Variable("x"), Variable(), Variable()}, "(1, 1)"},
      {"string.find", {Variable("x")}, "error: string['find'](s, pattern[, init[, plain]]) requires a string and a pattern"},
      {"string.match", {Variable("key-42"), Variable("(%a+)%-(%d+)")}, "('key', '42')"},
      {"string.match", {Variable("12 ab-7"), Variable("(%a+)%-(%d+)")}, "('ab', '7')"},
      {"string.match", {Variable("ab-x cd-9"), Variable("(%a+)%-(%d+)")}, "('cd', '9')"},
      {"string.match", {Variable("key-42"), Variable("(%a+)%-(%d+)"), Variable(3)}, "('y', '42')"},
      {"string.match", {Variable("abc"), Variable("b")}, "b"},
      {"string.match", {Variable("abc"), Variable("(x)?b")}, ""},
      {"string.match", {Variable("abc"), Variable("(x)?(b)")}, "(not, 'b')"},
      {"string.match", {Variable("  trim me  "), Variable("^%s*(.-)%s*$")}, "trim me"},
      {"string.match", {Variable("2024-05-06"), Variable("(%d+)%-(%d+)%-(%d+)")}, "('2024', '05', '06')"},
      // A '-' right after a group has nothing to repeat: it stands for itself.
      {"string.match", {Variable("2024-05-06"), Variable("(%d+)-(%d+)-(%d+)")}, "('2024', '05', '06')"},
      {"string.match", {Variable("abc"), Variable("z")}, "not"},
      {"string.match", {Variable("abc"), Variable("c"), Variable(9)}, "not"},
      {"string.match", {Variable("ABC"), Variable("/b/i")}, "B"},
      {"string.gmatch", {Variable("a1b22c333"), Variable("%d+")}, "[1, 22, 333]"},
      {"string.gmatch", {Variable("a,b,,c"), Variable("[^,]+")}, "[a, b, c]"},
      {"string.gmatch", {Variable("k=1, j=2"), Variable("(%w+)=(%w+)")}, "[[k, 1], [j, 2]]"},
      {"string.gmatch", {Variable("one two"), Variable("(%a+)")}, "[one, two]"},
      {"string.gmatch", {Variable("ab"), Variable("x*")}, "[, , ]"},
      {"string.gmatch", {Variable("a^b"), Variable("[a^]")}, "[a, ^]"},
      {"string.gmatch", {Variable("a_1 b"), Variable("%w+")}, "[a_1, b]"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(s, c.path, c.args), c.expected) << c.path << " " << c.args[1].toString();
}

TEST(Patterns, Gsub) {
  SorrelScript s;
  const Variable t = tbl({{"x", 5}, {"1", 1.5f}});
  struct Case {
    std::vector<Variable> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{Variable("hello world"), Variable("o"), Variable("0")}, "hell0 w0rld"},
      {{Variable("a.b"), Variable("."), Variable("x")}, "xxx"},
      {{Variable("a.b"), Variable("%."), Variable("x")}, "axb"},
      {{Variable("abc"), Variable("b"), Variable("[\\&]")}, "a[b]c"},
      {{Variable("abc"), Variable("(b)"), Variable("\\2")}, "ac"},
      {{Variable("abc"), Variable("(b)"), Variable("<\\1\\0\\\\>")}, "a<bb\\>c"},
      {{Variable("abc"), Variable("(b)"), Variable("\\10")}, "ab0c"},
      {{Variable("abc"), Variable("b"), Variable("\\`|\\'")}, "aa|cc"},
      {{Variable("abc"), Variable("(a)(x?)(b)"), Variable("\\+")}, "bc"},
      {{Variable("abc"), Variable("b"), Variable("\\q\\")}, "aq\\c"},
      {{Variable("a1b2"), Variable("%d"), Variable("<\\&>")}, "a<\\&>b<\\&>"},
      {{Variable("a1b2"), Variable("%d+"), Variable("<\\&>")}, "a<1>b<2>"},
      {{Variable("none"), Variable("%d"), Variable("x")}, "none"},
      {{Variable("a1"), Variable("%d"), t}, "a1.500000"},
      {{Variable("x=1"), Variable("%a"), t}, "5=1"},
      {{Variable("y=1"), Variable("%a"), t}, "error: gsub replacement table missing key: y"},
      {{Variable("AbC"), Variable("re:[a-z]"), Variable("-")}, "A-C"},
      {{Variable("AbC"), Variable("/[a-z]/i"), Variable("-")}, "---"},
      {{Variable("a\nb"), Variable("/a.b/m"), Variable("x")}, "x"},
      {{Variable("a\nb"), Variable("/a.b/"), Variable("x")}, "a\nb"},
      {{Variable("ab"), Variable("/a/g"), Variable("")}, "error: gsub: unsupported regex flag 'g' (supported: i, m)"},
      {{Variable("abc"), Variable("%w"), Variable("%1")}, "%1%1%1"},
      {{Variable("abc"), Variable(""), Variable("-")}, "-a-b-c-"},
      {{Variable("hello"), Variable("l+"), Variable("L")}, "heLo"},
      {{Variable(1), Variable("a"), Variable("b")}, "error: gsub(string, pattern, replacement): first argument must be a string"},
      {{Variable("a"), Variable(1), Variable("b")}, "error: gsub(string, pattern, replacement): second argument must be a string pattern"},
      {{Variable("a"), Variable("a"), Variable(1)}, "error: gsub(string, pattern, replacement): replacement must be a string or table"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(s, "gsub", c.args), c.expected) << c.args[1].toString();
  // Two arguments are refused: the count must be exactly three.
  EXPECT_EQ(run(s, "gsub", {Variable("a"), Variable("a")}), "error: gsub(string, pattern, replacement) requires exactly 3 arguments");

  // A rejected pattern names the translated body and is compiled again on every use.
  for (int i = 0; i < 2; ++i) {
    // Failures are not kept, so both rounds must report the same error, quoting the translated
    // body.
    const std::string e = run(s, "gsub", {Variable("ab"), Variable("re:("), Variable("")});
    EXPECT_EQ(e.rfind("error: gsub: invalid regex pattern '(': ", 0), 0u) << e;
  }
  // The message names the function that was given the pattern.
  const std::string e = run(s, "string.find", {Variable("ab"), Variable("[a")});
  EXPECT_EQ(e.rfind("error: string['find']: invalid regex pattern '[a': ", 0), 0u) << e;
  // One pattern text maps to one shared compiled record.
  EXPECT_EQ(getCachedGsubPattern("%a+").get(), getCachedGsubPattern("%a+").get());
}

// A script that builds a new pattern text every frame keeps a bounded number compiled, and a
// record a search still holds outlives the cache starting over.
TEST(Patterns, CompiledPatternCacheStaysBounded) {
  // held keeps shared ownership of its record, so the search below still works after 5000 distinct
  // texts have passed through a cache held to 1024 entries.
  const auto held = getCachedGsubPattern("re:(ab)+");
  for (int i = 0; i < 5000; ++i) {
    getCachedGsubPattern(std::string("x").append(std::to_string(i)).append("%d+"));
    EXPECT_LE(cachedGsubPatternCount(), 1024u);
  }
  RegexMatch m;
  ASSERT_TRUE(held->regex.search("zabab", 0, m));
  EXPECT_EQ(m.str("zabab", 0), "abab");
}

// The engine's matcher must find exactly what the default executor finds on subjects short enough
// for the latter.
TEST(Patterns, EngineAgreesWithDefaultExecutor) {
  // Empty subjects and patterns that can match empty text, such as x* and [^,]*, check how both
  // engines step past empty matches.
  const char* patterns[] = {"%a+", "(%w+)=(%w+)", "^%s*(.-)%s*$", "[^,]*", "x*", "(a)(x?)(b)",
                            "%d%d?", "(%a+)%-(%d+)", "[%p]+", "a.-b", "(.)(.)", "%s+$", "b*a"};
  const char* subjects[] = {"", "abc", "k=1, j=2", "  trim me  ", "a,b,,c", "aab-12 x-3",
                            "a.b!c?d", "xaxxbayb", "\n\t x \r"};
  for (const char* p : patterns) {
    const std::string body = translateLuaPatternToRegex(p);
    const std::regex reference(body, std::regex_constants::ECMAScript);
    const CompiledRegex engine(body);
    for (const std::string subject : subjects) {
      std::string expected;
      // Each match renders its groups as position:text, or - for a group that took no part, one
      // line per match, so positions, texts and unmatched groups are compared at once.
      for (std::sregex_iterator it(subject.begin(), subject.end(), reference), end; it != end; ++it) {
        for (std::size_t g = 0; g < it->size(); ++g) {
          expected += (*it)[g].matched ? std::to_string(it->position(g)) + ":" + (*it)[g].str() : "-";
          expected += '|';
        }
        expected += '\n';
      }
      std::string got;
      forEachRegexMatch(engine, subject, [&](const RegexMatch& m) {
        for (std::size_t g = 0; g < m.size(); ++g) {
          got += m.matched(g) ? std::to_string(m.start(g)) + ":" + m.str(subject, g) : "-";
          got += '|';
        }
        got += '\n';
        // Returning true asks for the next match.
        return true;
      });
      EXPECT_EQ(got, expected) << p << " on '" << subject << "'";
    }
  }
}

TEST(Patterns, MegabyteSubject) {
  SorrelScript s;
  // A million-character subject: the match spans the whole string, gsub replaces it in one piece,
  // and a 20000-field list yields one gmatch entry per field.
  const std::string big(1000000, 'a');
  EXPECT_EQ(run(s, "string.find", {Variable(big), Variable("a+")}), "(1, 1000000)");
  EXPECT_EQ(run(s, "gsub", {Variable(big), Variable("%a+"), Variable("x")}), "x");
  EXPECT_EQ(test::callObject(s, "string.match", {Variable(big + "!"), Variable("(a+)!")}).stringValue().size(),
            1000000u);
  std::string csv;
  for (int i = 0; i < 20000; ++i) csv += "abcdefghi,";
  EXPECT_EQ(test::callObject(s, "string.gmatch", {Variable(csv), Variable("[^,]+")}).array()->size(), 20000u);
}

}  // namespace
}  // namespace sorrel
