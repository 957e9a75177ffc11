// Source text to tokens for the Ruby dialect.
#include "ruby/lexer.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace sorrel::ruby {
namespace {

// These are ASCII byte tests only, so any non-ASCII byte is neither a digit nor a letter and
// scanTokens rejects it as unexpected.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// The underscore counts as a letter, so an identifier may start with it.
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

struct Keyword {
  const char* text;
  TokenKind kind;
};

// scanIdentifier searches this table linearly after reading a whole word, and only exact matches
// count, so "ends" or "nil?" stay identifiers.
constexpr std::array<Keyword, 15> kKeywords = {{
    {"if", TokenKind::If},       {"elsif", TokenKind::Elsif},   {"else", TokenKind::Else},
    {"end", TokenKind::End},     {"while", TokenKind::While},   {"def", TokenKind::Def},
    {"return", TokenKind::Return}, {"true", TokenKind::True},   {"false", TokenKind::False},
    {"nil", TokenKind::Nil},     {"then", TokenKind::Then},     {"do", TokenKind::Do},
    {"and", TokenKind::And},     {"or", TokenKind::Or},         {"not", TokenKind::Not},
}};

}  // namespace

Lexer::Lexer(std::string source, std::string chunkName)
    : source_(std::move(source)), chunkName_(std::move(chunkName)) {}

// Always throws; the message reads chunk:line:column: text, for example "main:3:7: unterminated
// string literal".
void Lexer::fail(std::uint32_t line, std::uint32_t column, const std::string& message) const {
  throw std::runtime_error(chunkName_ + ":" + std::to_string(line) + ":" + std::to_string(column) +
                           ": " + message);
}

// There is no bounds check here, so callers test atEnd() first.
char Lexer::advance() {
  ++column_;
  return source_[position_++];
}

void Lexer::add(TokenKind kind, std::string lexeme, std::uint32_t line, std::uint32_t column) {
  tokens_.push_back(Token{kind, std::move(lexeme), line, column});
}

// Line and column are captured before each byte is consumed, so every token is located at its
// first byte; in "x = 1" the '=' gets column 3. The scan stops at the first bad byte and returns
// no partial list.
std::vector<Token> Lexer::scanTokens() {
  tokens_.clear();
  while (!atEnd()) {
    const std::uint32_t line = line_;
    const std::uint32_t column = column_;
    const char c = advance();
    switch (c) {
      case ' ':
      case '\t':
      case '\v':
      case '\f':
        break;
      // A CR LF pair yields one Newline, and a lone CR also ends a line. The LF is skipped without
      // bumping column_ because the newline case resets column_ anyway.
      case '\r':
        if (!atEnd() && source_[position_] == '\n') ++position_;
        [[fallthrough]];
      case '\n':
        add(TokenKind::Newline, "\n", line, column);
        ++line_;
        column_ = 1;
        break;
      // Stops before the line break, so the next iteration still emits its Newline token.
      case '#':
        while (!atEnd() && source_[position_] != '\n' && source_[position_] != '\r') advance();
        break;
      case '(': add(TokenKind::LeftParen, "(", line, column); break;
      case ')': add(TokenKind::RightParen, ")", line, column); break;
      case '[': add(TokenKind::LeftBracket, "[", line, column); break;
      case ']': add(TokenKind::RightBracket, "]", line, column); break;
      case ',': add(TokenKind::Comma, ",", line, column); break;
      case ';': add(TokenKind::Semicolon, ";", line, column); break;
      case '+': add(TokenKind::Plus, "+", line, column); break;
      case '-': add(TokenKind::Minus, "-", line, column); break;
      case '*': add(TokenKind::Star, "*", line, column); break;
      case '/': add(TokenKind::Slash, "/", line, column); break;
      case '%': add(TokenKind::Percent, "%", line, column); break;
      case '!':
      case '=':
      case '<':
      case '>': {
        // One byte of lookahead picks the two-byte form: "<=" gives LessEqual, while "<" alone
        // gives Less.
        const bool withEqual = !atEnd() && source_[position_] == '=';
        if (withEqual) advance();
        TokenKind kind;
        if (c == '!') kind = withEqual ? TokenKind::BangEqual : TokenKind::Bang;
        else if (c == '=') kind = withEqual ? TokenKind::EqualEqual : TokenKind::Assign;
        else if (c == '<') kind = withEqual ? TokenKind::LessEqual : TokenKind::Less;
        else kind = withEqual ? TokenKind::GreaterEqual : TokenKind::Greater;
        add(kind, withEqual ? std::string{c, '='} : std::string(1, c), line, column);
        break;
      }
      case '&':
        // A single '&' or '|' is an error. fail never returns, so the advance below only runs on a
        // doubled character.
        if (atEnd() || source_[position_] != '&') fail(line, column, "unexpected '&', use '&&'");
        advance();
        add(TokenKind::AndAnd, "&&", line, column);
        break;
      case '|':
        if (atEnd() || source_[position_] != '|') fail(line, column, "unexpected '|', use '||'");
        advance();
        add(TokenKind::OrOr, "||", line, column);
        break;
      case '"':
      case '\'':
        scanString(c, line, column);
        break;
      default:
        // Only a digit starts a number; a leading '-' is lexed as a separate Minus token.
        if (isDigit(c)) {
          scanNumber(c, line, column);
        } else if (isLetter(c)) {
          scanIdentifier(c, line, column);
        } else {
          fail(line, column, std::string("unexpected character '") + c + "'");
        }
    }
  }
  // This token is always appended, even for empty input, at the position just past the last byte.
  add(TokenKind::EndOfInput, "", line_, column_);
  return std::move(tokens_);
}

// Both quote kinds accept the same escapes, so 'a\'b' becomes a'b. Every error here points at the
// opening quote rather than at the spot where the string broke off.
void Lexer::scanString(char quote, std::uint32_t line, std::uint32_t column) {
  std::string text;
  for (;;) {
    if (atEnd()) fail(line, column, "unterminated string literal");
    const char b = advance();
    if (b == quote) break;
    // A string cannot span lines; a raw line break inside one is an error.
    if (b == '\n' || b == '\r') fail(line, column, "unterminated string literal");
    if (b != '\\') {
      text += b;
      continue;
    }
    if (atEnd()) fail(line, column, "unterminated string escape");
    const char e = advance();
    switch (e) {
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      default: text += e;  // quotes, backslash, and any other byte stand for themselves
    }
  }
  add(TokenKind::String, std::move(text), line, column);
}

// A dot is taken only once and only when a digit follows it. "1.5" is one Float, but in "1.5.2"
// scanning stops at the second dot and the main loop then rejects that dot as an unexpected
// character.
void Lexer::scanNumber(char first, std::uint32_t line, std::uint32_t column) {
  std::string text(1, first);
  bool sawDot = false;
  while (!atEnd()) {
    const char c = source_[position_];
    if (isDigit(c)) {
      text += advance();
    } else if (c == '.' && !sawDot && position_ + 1 < source_.size() &&
               isDigit(source_[position_ + 1])) {
      sawDot = true;
      text += advance();
    } else {
      break;
    }
  }
  add(sawDot ? TokenKind::Float : TokenKind::Integer, std::move(text), line, column);
}

// After the first letter, any mix of letters, digits, '?' and '!' continues the word, so "a?b" is
// one identifier.
void Lexer::scanIdentifier(char first, std::uint32_t line, std::uint32_t column) {
  std::string text(1, first);
  while (!atEnd()) {
    const char c = source_[position_];
    if (!isLetter(c) && !isDigit(c) && c != '?' && c != '!') break;
    text += advance();
  }
  for (const Keyword& keyword : kKeywords) {
    if (text == keyword.text) {
      add(keyword.kind, std::move(text), line, column);
      return;
    }
  }
  add(TokenKind::Identifier, std::move(text), line, column);
}

}  // namespace sorrel::ruby
