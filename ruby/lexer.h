/*
 * Lexer turns one source string into a token vector in a single pass. scanTokens walks the bytes
 * while tracking position, line and column, and hands quoted literals, numbers and words to the
 * scan helpers; each helper appends through add. The token list always ends with EndOfInput. Any
 * error throws std::runtime_error prefixed with the chunk name, line and column, which ends the
 * scan.
 */
#pragma once
// Source text to tokens; works on bytes and stops at the first error.

#include <cstdint>
#include <string>
#include <vector>

namespace sorrel::ruby {

enum class TokenKind : std::uint8_t {
  Identifier = 0,
  Integer = 1,
  Float = 2,
  String = 3,
  LeftParen = 4,
  RightParen = 5,
  LeftBracket = 6,
  RightBracket = 7,
  Comma = 8,
  Semicolon = 9,
  Newline = 10,
  Plus = 11,
  Minus = 12,
  Star = 13,
  Slash = 14,
  Percent = 15,
  Bang = 16,
  Assign = 17,
  EqualEqual = 18,
  BangEqual = 19,
  Less = 20,
  LessEqual = 21,
  Greater = 22,
  GreaterEqual = 23,
  AndAnd = 24,
  OrOr = 25,
  If = 26,
  Elsif = 27,
  Else = 28,
  End = 29,
  While = 30,
  Def = 31,
  Return = 32,
  True = 33,
  False = 34,
  Nil = 35,
  Then = 36,
  Do = 37,
  And = 38,
  Or = 39,
  Not = 40,
  EndOfInput = 42,
};

// Line and column are 1-based and mark the token's first byte; a String token's lexeme holds the
// decoded text without its quotes.
struct Token {
  TokenKind kind = TokenKind::EndOfInput;
  std::string lexeme;
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

class Lexer {
 public:
  Lexer(std::string source, std::string chunkName);
  std::vector<Token> scanTokens();

 private:
  [[noreturn]] void fail(std::uint32_t line, std::uint32_t column, const std::string& message) const;
  bool atEnd() const { return position_ >= source_.size(); }
  char advance();
  void scanString(char quote, std::uint32_t line, std::uint32_t column);
  void scanNumber(char first, std::uint32_t line, std::uint32_t column);
  void scanIdentifier(char first, std::uint32_t line, std::uint32_t column);
  void add(TokenKind kind, std::string lexeme, std::uint32_t line, std::uint32_t column);

  std::string source_;
  std::string chunkName_;
  std::size_t position_ = 0;
  std::uint32_t line_ = 1;
  // Counts bytes, not characters, and restarts at 1 after each line break.
  std::uint32_t column_ = 1;
  std::vector<Token> tokens_;
};

}  // namespace sorrel::ruby
