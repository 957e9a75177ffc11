// Source text to tokens: names, numbers, strings, long brackets, operators and comments.
#include "lua/internal/lexer.h"

#include <utility>

#include "lua/internal/value.h"

namespace sorrel::lua {
namespace {

// Pairs a reserved word's spelling with the token kind it produces.
struct Keyword {
  const char* spelling;
  TokenKind kind;
};

// readIdentifier searches this table in order after reading a whole word. A word that is not
// listed, such as repeat, lexes as an identifier.
constexpr Keyword kKeywords[] = {
    {"and", TokenKind::And},       {"break", TokenKind::Break},   {"do", TokenKind::Do},
    {"else", TokenKind::Else},     {"elseif", TokenKind::Elseif}, {"end", TokenKind::End},
    {"false", TokenKind::False},   {"for", TokenKind::For},       {"function", TokenKind::Function},
    {"if", TokenKind::If},         {"in", TokenKind::In},         {"local", TokenKind::Local},
    {"nil", TokenKind::Nil},       {"not", TokenKind::Not},       {"or", TokenKind::Or},
    {"return", TokenKind::Return}, {"then", TokenKind::Then},     {"true", TokenKind::True},
    {"while", TokenKind::While},
};

// Accepts ASCII hex digits only.
bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Only ASCII letters and underscore start a name. Bytes above 127 fall through to the
// unexpected-character error.
bool isIdentifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isIdentifierPart(char c) { return isIdentifierStart(c) || isDigit(c); }

Lexer::Lexer(std::string source, std::string chunkName)
    : source(std::move(source)), chunkName(std::move(chunkName)) {}

// Callers must check isAtEnd first, since the index is not checked here. A newline moves to the
// next line and resets the column to 1.
char Lexer::advance() {
  char c = source[current++];
  if (c == '\n') {
    ++line;
    column = 1;
  } else {
    ++column;
  }
  lastMatched = false;
  return c;
}

// Consumes the character only when it matches. The flag is stored after advance, because advance
// clears it.
bool Lexer::match(char c) {
  bool matched = !isAtEnd() && source[current] == c;
  if (matched) advance();
  lastMatched = matched;
  return matched;
}

Token Lexer::makeToken(TokenKind kind, std::string lexeme, std::uint32_t line,
                       std::uint32_t column) {
  return Token{kind, std::move(lexeme), line, column};
}

void Lexer::skipWhitespaceAndComments() {
  while (!isAtEnd()) {
    char c = peek();
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n') {
      advance();
      continue;
    }
    // "--[[" starts a long comment whose text is read and discarded, so "--[[ a ]] x" leaves x.
    // Any other "--" skips to the end of the line.
    if (c == '-' && peekNext() == '-') {
      advance();
      advance();
      if (peek() == '[' && peekNext() == '[') {
        advance();
        advance();
        readLongString(line, column);
      } else {
        while (!isAtEnd() && peek() != '\n') advance();
      }
      continue;
    }
    return;
  }
}

std::vector<Token> Lexer::scanTokens() {
  std::vector<Token> tokens;
  auto single = [&](TokenKind kind, const char* text, std::uint32_t l, std::uint32_t c) {
    tokens.push_back(makeToken(kind, text, l, c));
  };
  while (!isAtEnd()) {
    skipWhitespaceAndComments();
    if (isAtEnd()) break;
    // The position is taken before the first character is consumed, so every token carries the
    // line and column where it starts.
    std::uint32_t l = line;
    std::uint32_t col = column;
    char c = advance();
    switch (c) {
      case '"':
      case '\'':
        tokens.push_back(makeToken(TokenKind::String, readQuotedString(c, l, col), l, col));
        break;
      case '[':
        // "[[" always opens a long string, even where two brackets would index, as in t[[1]].
        if (match('[')) {
          tokens.push_back(makeToken(TokenKind::String, readLongString(l, col), l, col));
        } else {
          single(TokenKind::LeftBracket, "[", l, col);
        }
        break;
      case '(': single(TokenKind::LeftParen, "(", l, col); break;
      case ')': single(TokenKind::RightParen, ")", l, col); break;
      case '{': single(TokenKind::LeftBrace, "{", l, col); break;
      case '}': single(TokenKind::RightBrace, "}", l, col); break;
      case ']': single(TokenKind::RightBracket, "]", l, col); break;
      case ',': single(TokenKind::Comma, ",", l, col); break;
      case ';': single(TokenKind::Semicolon, ";", l, col); break;
      case ':': single(TokenKind::Colon, ":", l, col); break;
      case '+': single(TokenKind::Plus, "+", l, col); break;
      case '-': single(TokenKind::Minus, "-", l, col); break;
      case '*': single(TokenKind::Star, "*", l, col); break;
      case '/': single(TokenKind::Slash, "/", l, col); break;
      case '%': single(TokenKind::Percent, "%", l, col); break;
      case '#': single(TokenKind::Hash, "#", l, col); break;
      case '.':
        // Only one or two dots are recognised. "..." becomes DotDot then Dot, and ".5" becomes Dot
        // then Integer 5.
        if (match('.')) single(TokenKind::DotDot, "..", l, col);
        else single(TokenKind::Dot, ".", l, col);
        break;
      case '=':
        if (match('=')) single(TokenKind::Equal, "==", l, col);
        else single(TokenKind::Assign, "=", l, col);
        break;
      case '<':
        if (match('=')) single(TokenKind::LessEqual, "<=", l, col);
        else single(TokenKind::Less, "<", l, col);
        break;
      case '>':
        if (match('=')) single(TokenKind::GreaterEqual, ">=", l, col);
        else single(TokenKind::Greater, ">", l, col);
        break;
      case '~':
        // A tilde is legal only as part of "~=".
        if (match('=')) single(TokenKind::NotEqual, "~=", l, col);
        else failParse(chunkName, l, col, "unexpected '~'");
        break;
      default:
        if (isDigit(c)) {
          tokens.push_back(readNumber(c, l, col));
        } else if (isIdentifierStart(c)) {
          tokens.push_back(readIdentifier(c, l, col));
        } else {
          failParse(chunkName, l, col, std::string("unexpected character '") + c + "'");
        }
    }
  }
  // The final EndOfFile token carries the position after the last character.
  tokens.push_back(makeToken(TokenKind::EndOfFile, "", line, column));
  return tokens;
}

// Errors report the position of the opening quote. A raw newline inside the quotes is kept.
std::string Lexer::readQuotedString(char quote, std::uint32_t l, std::uint32_t col) {
  std::string text;
  for (;;) {
    if (isAtEnd()) failParse(chunkName, l, col, "unterminated string literal");
    char b = advance();
    if (b == quote) return text;
    if (b != '\\') {
      text.push_back(b);
      continue;
    }
    if (isAtEnd()) failParse(chunkName, l, col, "unterminated string escape");
    char e = advance();
    switch (e) {
      case 'n': text.push_back('\n'); break;
      case 'r': text.push_back('\r'); break;
      case 't': text.push_back('\t'); break;
      case '0': text.push_back('\0'); break;
      // Any other escaped character is kept as is, so \" gives " and \a gives a.
      default: text.push_back(e); break;
    }
  }
}

// Ends at the first "]]" and keeps everything before it, including newlines.
std::string Lexer::readLongString(std::uint32_t l, std::uint32_t col) {
  std::string text;
  for (;;) {
    if (isAtEnd()) failParse(chunkName, l, col, "unterminated long string literal");
    char b = advance();
    if (b == ']' && peek() == ']') {
      advance();
      return text;
    }
    text.push_back(b);
  }
}

Token Lexer::readNumber(char first, std::uint32_t l, std::uint32_t col) {
  std::string lexeme(1, first);
  // "0x" is kept even when no hex digits follow it. A dot after hex digits is not consumed.
  if (first == '0' && (peek() == 'x' || peek() == 'X')) {
    lexeme.push_back(advance());
    while (!isAtEnd() && isHexDigit(peek())) lexeme.push_back(advance());
    return makeToken(TokenKind::Integer, std::move(lexeme), l, col);
  }
  bool sawDot = false;
  while (!isAtEnd()) {
    char c = peek();
    if (isDigit(c)) {
      lexeme.push_back(advance());
    } else if (c == '.' && !sawDot && isDigit(peekNext())) {
      sawDot = true;
      lexeme.push_back(advance());
    } else {
      break;
    }
  }
  return makeToken(sawDot ? TokenKind::Float : TokenKind::Integer, std::move(lexeme), l, col);
}

// The whole word is read before the keyword check, so "endx" is an identifier, not end.
Token Lexer::readIdentifier(char first, std::uint32_t l, std::uint32_t col) {
  std::string word(1, first);
  while (!isAtEnd() && isIdentifierPart(peek())) word.push_back(advance());
  for (const Keyword& k : kKeywords) {
    if (word == k.spelling) return makeToken(k.kind, std::move(word), l, col);
  }
  return makeToken(TokenKind::Identifier, std::move(word), l, col);
}

}  // namespace sorrel::lua
