// string functions: byte functions, format against the C library's snprintf, and the text
// routines shared with table.concat and the fast path.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include "library_test_support.h"
#include "script/values/string_text.h"

namespace sorrel {
namespace {

using test::capture;
using test::tbl;

// Renders through show(); strings inside multi-values are quoted.
std::string run(SorrelScript& s, const std::string& path, std::vector<Variable> args) {
  // The call runs inside capture, which yields either rendered text or an error message. A failure
  // becomes "error: " plus the message, so the case tables below compare successes and errors as
  // one string.
  const test::Outcome o = capture([&] { return test::callObject(s, path, args); });
  return o.error.empty() ? o.text : "error: " + o.error;
}

// One interpreter serves every case. The rows fix the edge rules. An index of -1 picks the last
// byte. A start past the end gives nil, shown as "not". string.char keeps the value modulo 256, so
// 321 gives "A" and -1 gives byte 255. string.rep gives "" for a count of zero or less and
// truncates 2.9 to 2. string.sub clamps indices as far as INT32_MIN and INT32_MAX. lower and upper
// leave the multi-byte sequences untouched.
TEST(StringLibrary, ByteFunctions) {
  SorrelScript s;
  // expected holds the full rendered text, including the "error: " prefix for failing calls.
  struct Case {
    const char* path;
    std::vector<Variable> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"string.lower", {Variable("AbC\xc3\x89")}, "abc\xc3\x89"},
      {"string.lower", {Variable(1)}, "error: string['lower'](s) requires exactly 1 string argument"},
      {"string.upper", {Variable("stra\xc3\x9f" "e")}, "STRA\xc3\x9f" "E"},
      {"string.byte", {Variable("ABC")}, "65"},
      {"string.byte", {Variable("ABC"), Variable(1), Variable(3)}, "(65, 66, 67)"},
      {"string.byte", {Variable("ABC"), Variable(-1)}, "67"},
      {"string.byte", {Variable(""), Variable(1)}, "not"},
      {"string.byte", {Variable("ABC"), Variable(3), Variable(1)}, "not"},
      {"string.byte", {Variable("\xff")}, "255"},
      {"string.byte", {Variable("ABC"), Variable(2), Variable(99), Variable("ignored")}, "(66, 67)"},
      {"string.byte", {Variable("ABC"), Variable()}, "error: Expected a numeric value"},
      {"string.byte", {Variable(1)}, "error: string['byte'](s[, i[, j]]) requires a string"},
      {"string.char", {Variable(72), Variable(105)}, "Hi"},
      {"string.char", {Variable(256 + 65)}, "A"},
      {"string.char", {Variable(-1)}, "\xff"},
      {"string.char", {}, ""},
      {"string.char", {Variable("A")}, "error: Expected a numeric value"},
      {"string.rep", {Variable("ab"), Variable(3), Variable("-")}, "ab-ab-ab"},
      {"string.rep", {Variable("a"), Variable(3), Variable(1)}, "a1a1a"},
      {"string.rep", {Variable("ab"), Variable(0)}, ""},
      {"string.rep", {Variable("ab"), Variable(-4)}, ""},
      {"string.rep", {Variable("ab"), Variable(2.9f)}, "abab"},
      {"string.rep", {Variable("ab")}, "error: string['rep'](s, n[, sep]) requires a string, count, and optional separator"},
      {"string.sub", {Variable("hello"), Variable(-100), Variable(2)}, "he"},
      {"string.sub", {Variable("hello"), Variable(INT32_MIN), Variable(INT32_MAX)}, "hello"},
      {"string.sub", {Variable(5), Variable(1)}, "error: string['sub'](s, i[, j]) requires a string and 1-2 numeric indices"},
  };
  // Several rows share a path, so the path is streamed with each failure to show which function
  // was called.
  for (const Case& c : cases) EXPECT_EQ(run(s, c.path, c.args), c.expected) << c.path;
}

// stringByteRangeReturnsScalar decides from the arguments alone whether string.byte yields one
// value. For example, ("abc", -1, 3) resolves -1 to 3, so the range 3..3 is one byte and the
// result is true. ("abc", 0, 1) clamps 0 up to 1, which also gives one byte. ("abc", 1, 2, 3)
// covers two bytes and ignores the fourth argument, so it gives false. An empty string or a start
// past the end gives no bytes and counts as scalar.
TEST(StringLibrary, ByteRangeScalarTest) {
  struct Case {
    std::vector<Variable> args;
    bool scalar;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{Variable(1)}, true},
      {{Variable("abc"), Variable(1)}, true},
      {{Variable("abc"), Variable(1), Variable(2), Variable(3)}, false},
      {{Variable(""), Variable(1), Variable(3)}, true},
      {{Variable("abc"), Variable(1), Variable(3)}, false},
      {{Variable("abc"), Variable(2), Variable(2)}, true},
      {{Variable("abc"), Variable(-1), Variable(3)}, true},
      {{Variable("abc"), Variable(3), Variable(1)}, true},
      {{Variable("abc"), Variable(0), Variable(1)}, true},
      {{Variable("abc"), Variable(5), Variable(9)}, true},
  };
  for (const Case& c : cases) {
    // The function takes a pointer and a count, as a call frame would supply, rather than a
    // vector.
    EXPECT_EQ(stringByteRangeReturnsScalar(c.args.data(), c.args.size()), c.scalar);
  }
}

TEST(StringLibrary, TextRoutines) {
  // The list includes INT32_MIN, whose magnitude does not fit in int32. It is written as
  // -2147483647 - 1 because the literal 2147483648 is not an int.
  for (std::int32_t v : {0, 7, -7, 10, 99, -100, 2147483647, -2147483647 - 1}) {
    // out starts as "x" so the check also shows that appendIntFast adds to existing contents and
    // does not overwrite them.
    std::string out = "x";
    appendIntFast(out, v);
    EXPECT_EQ(out, std::string("x").append(std::to_string(v)));
    EXPECT_EQ(decimalStringLength(v), std::to_string(v).size());
  }
  // There is one value of each kind: int, string, both booleans, float, nil and table. Both the
  // fast append and the size estimate must match toString exactly, so the estimate is tight and is
  // not just an upper bound.
  const Variable values[] = {Variable(-12), Variable("abc"), Variable(true), Variable(false),
                             Variable(1.5f), Variable(), test::arr({1, 2})};
  for (const Variable& v : values) {
    std::string out;
    appendVariableStringFast(out, v);
    EXPECT_EQ(out, v.toString());
    EXPECT_EQ(estimateVariableStringSize(v), v.toString().size());
  }
  struct Case {
    const char* directive;
    const char* normalised;
  };
  // normaliseIntegerFormatSpecifier drops the length letters (l, ll, hh, L, z) from a complete
  // directive. Input that does not begin with %, ends in a length letter, or has text before the %
  // comes back unchanged, as "%l" and "x%ld" show.
  const Case cases[] = {{"%-08lld", "%-08d"}, {"%ld", "%d"}, {"%d", "%d"}, {"%5.2hhx", "%5.2x"},
                        {"%Lf", "%f"},        {"%zu", "%u"}, {"%", "%"},   {"d", "d"},
                        {"%l", "%l"},         {"x%ld", "x%ld"}};
  for (const Case& c : cases) EXPECT_EQ(normaliseIntegerFormatSpecifier(c.directive), c.normalised);
}

// Expected text from the C library's snprintf, computed outside the project (Python ctypes on
// this machine's libc), with the length letters removed from the oracle's directive.
struct FormatCase {
  // This is the directive as a script writes it, length letters included. Only the oracle's call
  // had them removed.
  const char* directive;
  Variable value;
  const char* expected;
};

const std::vector<FormatCase>& formatOracle() {
  // The function-local static builds the table once, on first use. Several rows pin the
  // conversions. "%X" of -1 gives eight Fs, so ints are formatted as 32-bit unsigned. "%hd" of
  // 70000 is not narrowed. "%i" of 2.9 truncates to 2. true formats as 1.
  static const std::vector<FormatCase> cases = {
      {"%d", Variable(42), "42"},
      {"%5d", Variable(-42), "  -42"},
      {"%-6d|", Variable(7), "7     |"},
      {"%+d", Variable(7), "+7"},
      {"%05d", Variable(-3), "-0003"},
      {"% d", Variable(12), " 12"},
      {"%.3d", Variable(5), "005"},
      {"%i", Variable(2.9f), "2"},
      {"%ld", Variable(5), "5"},
      {"%-08lld", Variable(-12), "-12     "},
      {"%hd", Variable(70000), "70000"},
      {"%x", Variable(255), "ff"},
      {"%X", Variable(-1), "FFFFFFFF"},
      {"%#x", Variable(255), "0xff"},
      {"%08X", Variable(48879), "0000BEEF"},
      {"%o", Variable(8), "10"},
      {"%#o", Variable(8), "010"},
      {"%u", Variable(-2), "4294967294"},
      {"%lu", Variable(7), "7"},
      {"%c", Variable(65), "A"},
      {"%3c", Variable(66), "  B"},
      {"%-3c|", Variable(67), "C  |"},
      {"%f", Variable(3.14159f), "3.141590"},
      {"%.2f", Variable(2.675f), "2.67"},
      {"%5.2f", Variable(3.14159f), " 3.14"},
      {"%-10.3f|", Variable(-1.5f), "-1.500    |"},
      {"%+.1f", Variable(2.25f), "+2.2"},
      {"%010.4f", Variable(-3.5f), "-0003.5000"},
      {"%.0f", Variable(2.5f), "2"},
      {"%#.0f", Variable(3), "3."},
      {"%F", Variable(1.0f), "1.000000"},
      {"%f", Variable(true), "1.000000"},
      {"%Lf", Variable(1.5f), "1.500000"},
      {"%lf", Variable(7), "7.000000"},
      {"%e", Variable(12345.678f), "1.234568e+04"},
      {"%.2E", Variable(0.000123f), "1.23E-04"},
      {"%g", Variable(100000.0f), "100000"},
      {"%g", Variable(1000000.0f), "1e+06"},
      {"%G", Variable(0.0000125f), "1.25E-05"},
      {"%#g", Variable(1.5f), "1.50000"},
      {"%.3g", Variable(3.14159f), "3.14"},
      {"%10.4g|", Variable(-0.5f), "      -0.5|"},
      {"%s", Variable("abc"), "abc"},
      {"%10s|", Variable("abc"), "       abc|"},
      {"%-10s|", Variable("abc"), "abc       |"},
      {"%.2s", Variable("abcdef"), "ab"},
      {"%6.2s|", Variable("abcdef"), "    ab|"},
      {"%ls", Variable("abc"), "abc"},
      {"%s", Variable(1.5f), "1.500000"},
      {"%s", Variable(), "not"},
      {"%s", Variable(true), "true"},
      {"%5s", Variable(12), "   12"},
  };
  return cases;
}

TEST(StringFormat, MatchesTheCLibrary) {
  SorrelScript s;
  // Each oracle row passes exactly one argument. A failing row is labelled with its directive.
  for (const FormatCase& c : formatOracle()) {
    EXPECT_EQ(run(s, "string.format", {Variable(c.directive), c.value}), c.expected) << c.directive;
  }
}

TEST(StringFormat, DoesNotFollowTheProcessLocale) {
  // setlocale with nullptr only queries the locale. The result is copied at once because a later
  // setlocale call may overwrite the string it points to.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  const std::string saved = previous ? previous : "C";
  // The test is skipped rather than failed on machines without a comma-decimal locale.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no comma-decimal locale";
  SorrelScript s;
  const std::string text = run(s, "string.format", {Variable("%.2f %g"), Variable(1.5f), Variable(2.5f)});
  // The saved locale is restored before the expectation, so the tests that follow run under the
  // original locale whatever the outcome.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(text, "1.50 2.5");
}

// %q wraps the text in double quotes and escapes backslash, quote, newline, carriage return and
// tab. A width on %q is ignored, as "%10q" of 1 shows. %* is rejected, a trailing % is incomplete,
// %% gives a literal percent sign, and arguments beyond the directives are ignored.
TEST(StringFormat, DirectivesAndErrors) {
  SorrelScript s;
  struct Case {
    std::vector<Variable> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{Variable("%5.2f|%-4d|%x"), Variable(3.14159f), Variable(7), Variable(255)}, " 3.14|7   |ff"},
      {{Variable("%q"), Variable("a\"b")}, "\"a\\\"b\""},
      {{Variable("%q"), Variable("\\\n\r\t.")}, "\"\\\\\\n\\r\\t.\""},
      {{Variable("%10q"), Variable(1)}, "\"1\""},
      {{Variable("%d")}, "error: string['format']: missing argument for format specifier %d"},
      {{Variable("%5.1f")}, "error: string['format']: missing argument for format specifier %5.1f"},
      {{Variable("%y"), Variable(1)}, "error: string['format']: unsupported specifier %y"},
      {{Variable("%*d"), Variable(1)}, "error: string['format']: unsupported specifier %*"},
      {{Variable("100%")}, "error: string['format']: incomplete format specifier"},
      {{Variable("%5l")}, "error: string['format']: incomplete format specifier"},
      {{Variable("%d"), Variable("5")}, "error: Expected a numeric value"},
      {{Variable("%f"), Variable("5")}, "error: Expected a numeric value"},
      {{Variable("%d%%|%i"), Variable(1), Variable(-2)}, "1%|-2"},
      {{Variable("%d %s"), Variable(1), Variable("x"), Variable("extra")}, "1 x"},
      {{Variable("no directives")}, "no directives"},
      {{Variable("50%% and %s"), Variable("more")}, "50% and more"},
      {{Variable(1)}, "error: string['format'](format, ...) requires a format string"},
  };
  // Failures are labelled with the format string, the first argument of each case.
  for (const Case& c : cases) EXPECT_EQ(run(s, "string.format", c.args), c.expected) << c.args[0].toString();

  // The %d road measures exactly, including the most negative int.
  std::string out;
  const Variable args[] = {Variable("[%d|%i]"), Variable(INT32_MIN), Variable(0)};
  // tryFormatSimpleIntegerPattern is the fast road for formats whose only directives are %d and
  // %i. It sizes its output from the digit counts, so INT32_MIN's eleven characters must be
  // measured exactly.
  ASSERT_TRUE(tryFormatSimpleIntegerPattern(args, 3, out));
  EXPECT_EQ(out, "[-2147483648|0]");
  const Variable general[] = {Variable("%d %s"), Variable(1), Variable("x")};
  // The %s directive makes the fast road decline and return false, which leaves the format to the
  // general formatter.
  EXPECT_FALSE(tryFormatSimpleIntegerPattern(general, 3, out));
}

}  // namespace
}  // namespace sorrel
