// Tokens with their positions, and the located lexical errors.
#include <gtest/gtest.h>

#include <sstream>

#include "ruby/lexer.h"

namespace sorrel::ruby {
namespace {

// Tokens as "kind:lexeme@line:column" separated by blanks; line breaks show as \n.
std::string describe(const std::string& source) {
  // Kinds are printed as their enum integers, so every expected string depends on the order of the
  // token-kind enumeration. Reordering it changes all the rows.
  std::ostringstream out;
  bool first = true;
  for (const Token& t : Lexer(source, "main.rb").scanTokens()) {
    if (!first) out << ' ';
    first = false;
    out << static_cast<int>(t.kind) << ':' << (t.lexeme == "\n" ? "\\n" : t.lexeme) << '@'
        << t.line << ':' << t.column;
  }
  return out.str();
}

// Returns the runtime_error text, which carries file:line:column, or a fixed text when scanning
// succeeds.
std::string errorOf(const std::string& source) {
  try {
    Lexer(source, "main.rb").scanTokens();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(RubyLexer, TokenTable) {
  struct Case {
    const char* source;
    const char* tokens;
  };
  const Case cases[] = {
      {"", "42:@1:1"},
      {"a\r\nb", "0:a@1:1 10:\\n@1:2 0:b@2:1 42:@2:2"},
      {"a\rb", "0:a@1:1 10:\\n@1:2 0:b@2:1 42:@2:2"},
      {"x!=1", "0:x!@1:1 17:=@1:3 1:1@1:4 42:@1:5"},
      {"x != 1", "0:x@1:1 19:!=@1:3 1:1@1:6 42:@1:7"},
      {"valid? save!", "0:valid?@1:1 0:save!@1:8 42:@1:13"},
      {"'it\\'s' \"a\\\"b\"", "3:it's@1:1 3:a\"b@1:9 42:@1:15"},
      {"\"\\n\\t\\r\\\\\\x\"", "3:\n\t\r\\x@1:1 42:@1:13"},
      {"1 # note", "1:1@1:1 42:@1:9"},
      {"# only", "42:@1:7"},
      {"3.14 3 x", "2:3.14@1:1 1:3@1:6 0:x@1:8 42:@1:9"},
      {"ends end? end", "0:ends@1:1 0:end?@1:6 29:end@1:11 42:@1:14"},
      {"(a)[b],;+-*/%", "4:(@1:1 0:a@1:2 5:)@1:3 6:[@1:4 0:b@1:5 7:]@1:6 8:,@1:7 9:;@1:8 "
                        "11:+@1:9 12:-@1:10 13:*@1:11 14:/@1:12 15:%@1:13 42:@1:14"},
      {"! = == < <= > >= && ||", "16:!@1:1 17:=@1:3 18:==@1:5 20:<@1:8 21:<=@1:10 22:>@1:13 "
                                 "23:>=@1:15 24:&&@1:18 25:||@1:21 42:@1:23"},
      {"if elsif else end while def return true false nil then do and or not",
       "26:if@1:1 27:elsif@1:4 28:else@1:10 29:end@1:15 30:while@1:19 31:def@1:25 "
       "32:return@1:29 33:true@1:36 34:false@1:41 35:nil@1:47 36:then@1:51 37:do@1:56 "
       "38:and@1:59 39:or@1:63 40:not@1:66 42:@1:69"},
      {"\ta\v\fb", "0:a@1:2 0:b@1:5 42:@1:6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(c.source), c.tokens) << c.source;
  }
}

TEST(RubyLexer, NumberFollowedByIdentifierKeepsSourceOrder) {
  // 12abc: the integer comes first, then the identifier.
  EXPECT_EQ(describe("12abc"), "1:12@1:1 0:abc@1:3 42:@1:6");
}

TEST(RubyLexer, Errors) {
  struct Case {
    const char* source;
    const char* message;
  };
  // The column points at the offending character, except for strings. An unterminated string is
  // reported at its opening quote, on the quote's line, even when a newline inside ends it (3:7 in
  // the multi-line row). A number takes one dot only with digits on both sides. A byte outside
  // ASCII is echoed raw.
  const Case cases[] = {
      {"a & b", "main.rb:1:3: unexpected '&', use '&&'"},
      {"a |", "main.rb:1:3: unexpected '|', use '||'"},
      {"x = 1.", "main.rb:1:6: unexpected character '.'"},
      {"1.2.3", "main.rb:1:4: unexpected character '.'"},
      {".5", "main.rb:1:1: unexpected character '.'"},
      {"?a", "main.rb:1:1: unexpected character '?'"},
      {"a\n  b: 1", "main.rb:2:4: unexpected character ':'"},
      {"x = \"abc", "main.rb:1:5: unterminated string literal"},
      {"\n\n  x = 'ab\ncd'", "main.rb:3:7: unterminated string literal"},
      {"'ab\\", "main.rb:1:1: unterminated string escape"},
      {"\xc3\xa9", "main.rb:1:1: unexpected character '\xc3'"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.source), c.message) << c.source;
}

}  // namespace
}  // namespace sorrel::ruby
