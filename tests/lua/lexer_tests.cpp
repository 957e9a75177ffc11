/*
 * Tests the Lua lexer through two helpers: render turns a source's tokens into one line of kind
 * names, adding the lexeme for literal and name kinds, and errorOf returns the text of the
 * runtime_error a scan throws. Table-driven cases pin the kinds and lexemes produced, the
 * numbering of TokenKind, line and byte-column positions, and the located error texts, which take
 * the form chunk:line:column: message.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "lua/internal/lexer.h"

using namespace sorrel::lua;

namespace {

// Maps a kind to its display name by indexing with its integer value, so this array's order must
// follow TokenKind's numbering; the first test pins five of those numbers, such as Hash at 20 and
// EndOfFile at 47.
const char* kindName(TokenKind kind) {
  static const char* const names[] = {
      "Identifier", "Integer", "Float", "String", "(", ")", "{", "}", "[", "]", ",", ";", ".",
      "..", ":", "+", "-", "*", "/", "%", "#", "=", "==", "~=", "<", "<=", ">", ">=", "and",
      "break", "do", "else", "elseif", "end", "false", "for", "function", "if", "in", "local",
      "nil", "not", "or", "return", "then", "true", "while", "EOF"};
  return names[static_cast<int>(kind)];
}

// Tokens as "Kind(lexeme)" for literals and names, the spelling for the rest.
std::string render(const std::string& source) {
  std::string out;
  for (const Token& t : Lexer(source, "t").scanTokens()) {
    if (!out.empty()) out += ' ';
    out += kindName(t.kind);
    // The comparison relies on Identifier, Integer, Float and String being the first four kinds,
    // numbered 0 to 3, so only they print their lexeme in parentheses.
    if (t.kind <= TokenKind::String) out += "(" + t.lexeme + ")";
  }
  return out;
}

// Returns "(no error)" when the scan succeeds; the chunk name defaults to "t" and becomes the
// prefix of every message.
std::string errorOf(const std::string& source, const std::string& chunk = "t") {
  try {
    Lexer(source, chunk).scanTokens();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

// kindName indexes its table by these numbers, so a change in the enum order would misname tokens
// in every render result.
TEST(LuaLexer, TokenKindsAreNumberedAsTheParserStoresThem) {
  EXPECT_EQ(static_cast<int>(TokenKind::Identifier), 0);
  EXPECT_EQ(static_cast<int>(TokenKind::Hash), 20);
  EXPECT_EQ(static_cast<int>(TokenKind::And), 28);
  EXPECT_EQ(static_cast<int>(TokenKind::While), 46);
  EXPECT_EQ(static_cast<int>(TokenKind::EndOfFile), 47);
}

TEST(LuaLexer, ScansTokenTable) {
  struct Case {
    std::string source;
    std::string expected;
  };
  // The cases show the accepted subset: an unknown escape drops its backslash ("\q" gives q,
  // "\x41" gives x41), long brackets keep their text raw, a hex prefix with no digits still forms
  // an Integer, "1e5" splits into Integer(1) and Identifier(e5), "..." is ".." then ".", and
  // until, goto and repeat are plain identifiers.
  const Case cases[] = {
      {"", "EOF"},
      {"  -- only a comment\n\t", "EOF"},
      {"a--b", "Identifier(a) EOF"},
      {"--[[ long\ncomment ]]y", "Identifier(y) EOF"},
      {"'it''s'", "String(it) String(s) EOF"},
      {"\"a\\qb\"", "String(aqb) EOF"},
      {"\"\\n\\r\\t\\\\\\\"\\'\"", "String(\n\r\t\\\"') EOF"},
      {"\"x\\x41\"", "String(xx41) EOF"},
      {"[[\nraw\\n]]", "String(\nraw\\n) EOF"},
      // "==" is always one token, so a leveled long bracket is not recognised.
      {"[==[", "[ == [ EOF"},
      {"0x 0xG 0X1f", "Integer(0x) Integer(0x) Identifier(G) Integer(0X1f) EOF"},
      {"1e5", "Integer(1) Identifier(e5) EOF"},
      {"1. 1..2 .5 1.2.3", "Integer(1) . Integer(1) .. Integer(2) . Integer(5) Float(1.2) . Integer(3) EOF"},
      {"...", ".. . EOF"},
      {"a.b:c(1)[2]", "Identifier(a) . Identifier(b) : Identifier(c) ( Integer(1) ) [ Integer(2) ] EOF"},
      {"== ~= <= >= < > = #", "== ~= <= >= < > = # EOF"},
      {"until goto repeat", "Identifier(until) Identifier(goto) Identifier(repeat) EOF"},
      {"and break do else elseif end false for function if in local nil not or return then true while",
       "and break do else elseif end false for function if in local nil not or return then true while EOF"},
      {"x = - -1", "Identifier(x) = - - Integer(1) EOF"},
      {"_a9 A_", "Identifier(_a9) Identifier(A_) EOF"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.source), c.expected) << c.source;
}

TEST(LuaLexer, ZeroEscapeKeepsTheByte) {
  // A zero escape becomes a NUL byte inside the lexeme, so the expectation builds a three-byte
  // string with an explicit length; a plain char pointer would stop at the NUL.
  auto tokens = Lexer("\"a\\0b\"", "t").scanTokens();
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].lexeme, std::string("a\0b", 3));
}

TEST(LuaLexer, PositionsCountLinesAndByteColumns) {
  auto tokens = Lexer("x = 'a\nb' y\n\t\rz", "t").scanTokens();
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(tokens[0].line, 1u);
  EXPECT_EQ(tokens[2].column, 5u);  // the string starts at its quote
  EXPECT_EQ(tokens[3].line, 2u);    // the line feed inside the string advanced the line
  EXPECT_EQ(tokens[3].column, 4u);
  EXPECT_EQ(tokens[4].line, 3u);
  EXPECT_EQ(tokens[4].column, 3u);  // tab and carriage return count one column each
  EXPECT_EQ(tokens[5].kind, TokenKind::EndOfFile);
  EXPECT_EQ(tokens[5].column, 4u);
  auto empty = Lexer("", "t").scanTokens();
  EXPECT_EQ(empty[0].line, 1u);
  EXPECT_EQ(empty[0].column, 1u);
}

TEST(LuaLexer, ReportsLocatedErrors) {
  struct Case {
    std::string source;
    std::string expected;
  };
  // A lone '~' reports "unexpected '~'" while other unknown bytes say "unexpected character", a
  // two-byte letter is reported by its first byte at its column, unterminated strings point at
  // their opening quote or bracket, and the unclosed long comment reports column 7, just past its
  // "--[[".
  const Case cases[] = {
      {"a ~ b", "t:1:3: unexpected '~'"},
      {"a ^ b", "t:1:3: unexpected character '^'"},
      {"x = $", "t:1:5: unexpected character '$'"},
      {"\n  \xc3\xa9", "t:2:3: unexpected character '\xc3'"},
      {"x = \"abc", "t:1:5: unterminated string literal"},
      {"x = 'ab\\", "t:1:5: unterminated string escape"},
      {"y = [[abc", "t:1:5: unterminated long string literal"},
      {"  --[[never closed", "t:1:7: unterminated long string literal"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.source), c.expected) << c.source;
  // The chunk name passed to the lexer replaces "t" as the message prefix.
  EXPECT_EQ(errorOf("x = \"abc", "main"), "main:1:5: unterminated string literal");
}
