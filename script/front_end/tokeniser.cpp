// Tokens: cutting a statement into tokens and the token predicates shared by every evaluator.
#include <cstring>

#include "script/front_end/tokens.h"
#include "script/front_end/error_position.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

// A statement has about one token per two characters; the slack covers short statements.
constexpr std::size_t kTokenReserveSlack = 8;

bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Tried before the one-character tokens, so "<=" stays one token rather than "<" then "=".
bool isTwoCharOperator(char a, char b) {
  static constexpr const char* kTwoCharOperators[] = {"!=", "%=", "*=", "+=", "-=", "/=", "<=",
                                                      "==", ">=", "\\=", "^=", "~=", "&&", "||"};
  for (const char* op : kTwoCharOperators) {
    if (op[0] == a && op[1] == b) return true;
  }
  return false;
}

// strchr would match the string's terminator for '\0', so NUL is excluded explicitly. '.' is
// absent, so "t.x" and "1.5" stay whole words.
bool isOneCharToken(char c) {
  return c != '\0' && std::strchr("!#%()*+,-/:;<=>[\\]^{}", c) != nullptr;
}

}  // namespace

// A word is a run of characters that are not space, quote or operator. A sign is its own token:
// "-3" gives "-" and "3".
std::size_t tokeniseStatement(const std::string& text, std::vector<std::string>& out) {
  out.reserve(out.size() + text.size() / 2 + kTokenReserveSlack);
  const std::size_t n = text.size();
  std::size_t wordStart = std::string::npos;
  auto endWord = [&](std::size_t at) {
    if (wordStart != std::string::npos) {
      out.emplace_back(text, wordStart, at - wordStart);
      wordStart = std::string::npos;
    }
  };
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    // "@@" ends the statement; the tokens cut before it are kept.
    if (c == '@' && i + 1 < n && text[i + 1] == '@') {
      endWord(i);
      return std::string::npos;
    }
    if (c == '"' || c == '\'') {
      endWord(i);
      std::size_t j = i + 1;
      bool closed = false;
      while (j < n) {
        // A backslash skips the next character. j may pass n here, which leaves the literal
        // unclosed.
        if (text[j] == '\\') {
          j += 2;
          continue;
        }
        if (text[j] == c) {
          closed = true;
          break;
        }
        ++j;
      }
      // Tokens cut before the opening quote stay in out.
      if (!closed) return i;
      // The token keeps its quotes and raw escapes; decodeStringToken turns it into a value.
      out.emplace_back(text, i, j + 1 - i);
      i = j + 1;
      continue;
    }
    if (isScriptSpace(static_cast<unsigned char>(c))) {
      endWord(i);
      ++i;
      continue;
    }
    if (i + 1 < n && isTwoCharOperator(c, text[i + 1])) {
      endWord(i);
      out.emplace_back(text, i, 2);
      i += 2;
      continue;
    }
    if (isOneCharToken(c)) {
      endWord(i);
      out.emplace_back(1, c);
      ++i;
      continue;
    }
    if (wordStart == std::string::npos) wordStart = i;
    ++i;
  }
  endWord(n);
  return std::string::npos;
}

// Takes an optional sign, then digits with at most one dot, and needs at least one digit. "-.5"
// qualifies. ".", "+", "1.2.3" and "1e5" do not.
bool tokenLooksNumeric(const std::string& token) {
  std::size_t i = 0;
  if (!token.empty() && (token[0] == '+' || token[0] == '-')) i = 1;
  bool digit = false;
  bool dot = false;
  for (; i < token.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(token[i]);
    if (isAsciiDigit(c)) {
      digit = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  return digit;
}

// Each listed spelling counts as the literal, so "ture" reads as true.
bool isTrueToken(std::string_view token) {
  return token == "true" || token == "ture" || token == "tre" || token == "tue";
}

bool isFalseToken(std::string_view token) {
  return token == "false" || token == "flse" || token == "flase" || token == "fasle";
}

bool isIdentifierText(std::string_view token) {
  if (token.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(token[0]);
  if (!isAsciiLetter(first) && first != '_' && first != '$') return false;
  for (char ch : token.substr(1)) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '_' && c != '$') return false;
  }
  return true;
}

bool isVariableNameText(std::string_view token) {
  return isIdentifierText(token) && token != "not" && !isTrueToken(token) && !isFalseToken(token);
}

// Only n, r and t map to control characters; any other escaped character stands for itself, so
// "\q" gives q. A backslash just before the closing quote is copied as is.
std::string decodeStringToken(const std::string& token) {
  if (token.size() < 2 || (token[0] != '"' && token[0] != '\'') || token.back() != token[0]) {
    return token;
  }
  std::string out;
  const std::size_t end = token.size() - 1;
  out.reserve(end);
  for (std::size_t i = 1; i < end; ++i) {
    const char c = token[i];
    if (c == '\\' && i + 1 < end) {
      const char e = token[++i];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        default:
          out += e;
          break;
      }
    } else {
      out += c;
    }
  }
  return out;
}

// An empty next (the statement's end) counts as a boundary, so a trailing "not" is the nil
// literal.
bool isStandaloneNotBoundary(std::string_view next) {
  static constexpr std::string_view kBoundaries[] = {
      ")",  "]",  "}",  ",",  "+",  "-",  "*",  "/",  "\\", "%",   "^",   "<",    ">",      "<=",
      ">=", "==", "~=", "!=", "&&", "||", "and", "or", "end", "else", "elseif", "until"};
  if (next.empty()) return true;
  for (std::string_view b : kBoundaries) {
    if (b == next) return true;
  }
  return false;
}

// The word and symbol spellings of or, and and not-equal give the same kind.
BinaryOperatorKind classifyBinaryOperator(std::string_view t) {
  if (t == "or" || t == "||") return BinaryOperatorKind::Or;
  if (t == "and" || t == "&&") return BinaryOperatorKind::And;
  if (t == "==") return BinaryOperatorKind::Equal;
  if (t == "~=" || t == "!=") return BinaryOperatorKind::NotEqual;
  if (t == "<") return BinaryOperatorKind::Less;
  if (t == ">") return BinaryOperatorKind::Greater;
  if (t == "<=") return BinaryOperatorKind::LessEqual;
  if (t == ">=") return BinaryOperatorKind::GreaterEqual;
  if (t == "+") return BinaryOperatorKind::Add;
  if (t == "-") return BinaryOperatorKind::Subtract;
  if (t == "*") return BinaryOperatorKind::Multiply;
  if (t == "/") return BinaryOperatorKind::Divide;
  if (t == "\\") return BinaryOperatorKind::IntDivide;
  if (t == "%") return BinaryOperatorKind::Modulo;
  if (t == "^") return BinaryOperatorKind::Power;
  return BinaryOperatorKind::None;
}

// Larger numbers bind tighter, and Power is the highest. None gets 0, below every operator.
int binaryOperatorPrecedence(BinaryOperatorKind kind) {
  switch (kind) {
    case BinaryOperatorKind::Or:
      return 1;
    case BinaryOperatorKind::And:
      return 2;
    case BinaryOperatorKind::Equal:
    case BinaryOperatorKind::NotEqual:
      return 3;
    case BinaryOperatorKind::Less:
    case BinaryOperatorKind::Greater:
    case BinaryOperatorKind::LessEqual:
    case BinaryOperatorKind::GreaterEqual:
      return 4;
    case BinaryOperatorKind::Add:
    case BinaryOperatorKind::Subtract:
      return 5;
    case BinaryOperatorKind::Multiply:
    case BinaryOperatorKind::Divide:
    case BinaryOperatorKind::IntDivide:
    case BinaryOperatorKind::Modulo:
      return 6;
    case BinaryOperatorKind::Power:
      return 7;
    default:
      return 0;
  }
}

// ---- Interpreter members ----------------------------------------------------------------------

std::vector<std::string> SorrelScript::tokenise(const std::string& text) {
  ErrorPositionGuard restore(*this);
  // These fields point at this text while it is cut, so an unterminated-literal report names it.
  currentLineText = &text;
  errorLineOverride.clear();
  std::vector<std::string> tokens;
  const std::size_t unterminated = tokeniseStatement(text, tokens);
  if (unterminated != std::string::npos) {
    // rest runs from the opening quote to the end. The token count marks the report's position
    // after the tokens cut so far.
    const std::string rest = text.substr(unterminated);
    throwError("Unterminated string literal", rest, tokens, tokens.size());
  }
  return tokens;
}

// Empty tokens count as white space. tokeniseStatement never makes one, since each token it cuts
// has at least one character.
void SorrelScript::skipWhitespace(const std::vector<std::string>& tokens, std::size_t& pos) {
  while (pos < tokens.size() && tokens[pos].empty()) ++pos;
}

bool SorrelScript::isIdentifier(const std::string& token) const { return isIdentifierText(token); }

}  // namespace sorrel
