/*
 * Lexer keeps its own copy of the source and a cursor over it (current, line, column), which its
 * private readers for quoted strings, long strings, numbers and names move forward as they build
 * tokens; each token records its kind, text and the 1-based line and column where it starts.
 */
#pragma once
// Source text to tokens.

#include <cstdint>
#include <string>
#include <vector>

namespace sorrel::lua {

// Keywords come after the punctuation in alphabetical order, and EndOfFile comes last; EndOfFile
// is also the kind of a default-constructed Token.
enum class TokenKind : std::uint8_t {
  Identifier = 0, Integer, Float, String,
  LeftParen, RightParen, LeftBrace, RightBrace, LeftBracket, RightBracket,
  Comma, Semicolon, Dot, DotDot, Colon,
  Plus, Minus, Star, Slash, Percent, Hash,
  Assign, Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual,
  And, Break, Do, Else, Elseif, End, False, For, Function, If, In, Local, Nil, Not, Or, Return,
  Then, True, While,
  EndOfFile,
};

struct Token {
  TokenKind kind = TokenKind::EndOfFile;
  std::string lexeme;
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

class Lexer {
 public:
  Lexer(std::string source, std::string chunkName);
  std::vector<Token> scanTokens();

 private:
  bool isAtEnd() const { return current >= source.size(); }
  // Both lookahead helpers return '\0' past the end instead of reading out of range, so to them a
  // NUL byte in the source looks the same as the end of input.
  char peek() const { return isAtEnd() ? '\0' : source[current]; }
  char peekNext() const { return current + 1 >= source.size() ? '\0' : source[current + 1]; }
  char advance();
  bool match(char c);
  std::string readQuotedString(char quote, std::uint32_t line, std::uint32_t column);
  std::string readLongString(std::uint32_t line, std::uint32_t column);
  Token readNumber(char first, std::uint32_t line, std::uint32_t column);
  Token readIdentifier(char first, std::uint32_t line, std::uint32_t column);
  static Token makeToken(TokenKind kind, std::string lexeme, std::uint32_t line,
                         std::uint32_t column);
  void skipWhitespaceAndComments();

  std::string source;
  std::string chunkName;
  std::size_t current = 0;
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  bool lastMatched = false;
};

bool isDigit(char c);
bool isIdentifierStart(char c);
bool isIdentifierPart(char c);

}  // namespace sorrel::lua
