// The full expression evaluator: precedence climbing that evaluates while it parses, straight from
// a statement's tokens. It defines what every expression means; the fast path only speeds it up.
#include <cstdint>
#include <string>
#include <vector>

#include "common/number_text.h"
#include "script/executors/execution_guards.h"
#include "script/sorrel_script.h"
#include "script/front_end/tokens.h"

namespace sorrel {
namespace {

// The binding level of every prefix operator's operand: tighter than any binary operator but "^",
// so -2 ^ 2 is -(2 ^ 2).
constexpr int kPrefixOperandPrecedence = 7;
constexpr int kLowestPrecedence = 1;

// A string literal has at least two characters and the same quote, single or double, at both ends.
// So "ab" in double quotes passes, while a lone quote character or 'a" with mismatched quotes does
// not.
bool isStringLiteralToken(const std::string& t) {
  return t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front();
}

// Negation wraps at 32 bits: the most negative int negates to itself.
std::int32_t wrappingNegate(std::int32_t v) {
  // The subtraction happens in unsigned 32-bit arithmetic, where wrapping is defined, and the
  // result is cast back. For v = 5, 0u - 5u is 4294967291, which casts back to -5. For v =
  // INT32_MIN, 0u - 2147483648u is 2147483648u, which casts back to INT32_MIN.
  return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v));
}

// One evaluation (or skip) over one statement's tokens.
class ExpressionWalker {
 public:
  // pos is held by reference, so evaluating or skipping moves the caller's position past the
  // expression. analyses, when given, is read by token index in parallel with tokens.
  ExpressionWalker(SorrelScript& script, const std::vector<std::string>& tokens, std::size_t& pos,
                   const std::vector<TokenAnalysis>* analyses)
      : s_(script), tokens_(tokens), pos_(pos), analyses_(analyses) {}

  // Precedence climbing. It reads a prefix operand, then takes each binary operator whose
  // precedence is at least minimum. Its right side is parsed at precedence + 1, which makes the
  // operator left-associative. For 1 - 2 - 3, the right side of the first '-' stops at the second
  // '-', giving -1, and the loop then applies - 3 to give -4. Power parses its right side at its
  // own precedence, so 2 ^ 3 ^ 2 is 2 ^ 9.
  Variable operatorLevel(int minimum) {
    const NestingLevel level(*this);
    Variable left = prefixOperand();
    while (pos_ < tokens_.size()) {
      const BinaryOperatorKind kind = classifyBinaryOperator(tokens_[pos_]);
      const int precedence = binaryOperatorPrecedence(kind);
      if (kind == BinaryOperatorKind::None || precedence < minimum) return left;
      const std::string& op = tokens_[pos_];
      ++pos_;
      switch (kind) {
        case BinaryOperatorKind::And:
          // Short-circuit: the side that is not needed is skipped rather than evaluated, so its
          // calls never run, but its syntax is still checked and pos still passes over it. A falsy
          // left stays the result of "and"; a truthy left stays the result of "or".
          if (s_.isTruthy(left)) {
            left = operatorLevel(precedence + 1);
          } else {
            skipOperatorLevel(precedence + 1);
          }
          break;
        case BinaryOperatorKind::Or:
          if (s_.isTruthy(left)) {
            skipOperatorLevel(precedence + 1);
          } else {
            left = operatorLevel(precedence + 1);
          }
          break;
        // Every other operator evaluates both sides. The operator's text goes along because
        // performOperation dispatches on the spelling.
        default: {
          const Variable right = operatorLevel(kind == BinaryOperatorKind::Power ? precedence
                                                                                 : precedence + 1);
          left = applyBinary(kind, op, left, right);
          break;
        }
      }
    }
    return left;
  }

  // Walks the same grammar as operatorLevel without evaluating anything and without resolving
  // names. It consumes exactly the tokens an evaluation would, so pos lands in the same place. It
  // serves the skipped side of and/or and skipExpression.
  void skipOperatorLevel(int minimum) {
    const NestingLevel level(*this);
    if (match("+") || match("-") || match("#") || match("!")) {
      skipOperatorLevel(kPrefixOperandPrecedence);
    } else if (pos_ < tokens_.size() && tokens_[pos_] == "not") {
      ++pos_;
      // A "not" at a boundary is the nil literal, so there is no operand to skip.
      if (!atNotBoundary()) skipOperatorLevel(kPrefixOperandPrecedence);
    } else {
      skipPrimary();
    }
    while (pos_ < tokens_.size()) {
      const BinaryOperatorKind kind = classifyBinaryOperator(tokens_[pos_]);
      const int precedence = binaryOperatorPrecedence(kind);
      if (kind == BinaryOperatorKind::None || precedence < minimum) return;
      ++pos_;
      skipOperatorLevel(kind == BinaryOperatorKind::Power ? precedence : precedence + 1);
    }
  }

 private:
  // One level of expression nesting, counted while it lasts; the fast compiler counts the same
  // levels and leaves deeper expressions to this evaluator, so the report below is the only one.
  class NestingLevel {
   public:
    explicit NestingLevel(ExpressionWalker& walker) : walker_(walker) {
      // The test runs before the count rises, so a level opened while nesting_ already exceeds
      // kMaxSyntaxNesting is refused. Otherwise the native stack is checked and the level is
      // counted.
      if (walker_.nesting_ > kMaxSyntaxNesting) {
        // Named at the token that opened the level one too deep.
        const std::size_t at = walker_.pos_;
        // When no token precedes pos, here() gives the token at pos, or "EOF" past the end.
        walker_.fail(kSyntaxNestingMessage,
                     at > 0 && at <= walker_.tokens_.size() ? std::string_view(walker_.tokens_[at - 1])
                                                            : walker_.here("EOF"));
      }
      checkScriptStack();
      ++walker_.nesting_;
    }
    // Runs on every exit, including a thrown error, so the count always matches the levels still
    // open.
    ~NestingLevel() { --walker_.nesting_; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;

   private:
    ExpressionWalker& walker_;
  };

  // The match step: a taken token becomes the current token of the error report.
  bool match(const char* literal) {
    // Only a token actually taken moves the interpreter's current token, so a later report points
    // at the last consumed token.
    if (pos_ < tokens_.size() && tokens_[pos_] == literal) {
      takeCurrent(pos_);
      ++pos_;
      return true;
    }
    return false;
  }

  void takeCurrent(std::size_t index) {
    s_.currentTokenIndex = index;
    s_.errorToken = tokens_[index];
  }

  [[noreturn]] void fail(const std::string& message, std::string_view token) {
    s_.throwError(message, token, tokens_, pos_);
  }

  // The token at the position, or `fallback` when the tokens ran out.
  std::string_view here(const char* fallback) const {
    return pos_ < tokens_.size() ? std::string_view(tokens_[pos_]) : std::string_view(fallback);
  }

  // Consumes literal or reports message at token; callers pass here(...) so the report names what
  // was found instead.
  void expect(const char* literal, const char* message, std::string_view token) {
    if (!match(literal)) fail(message, token);
  }

  bool atNotBoundary() const {
    // True past the last token, or where isStandaloneNotBoundary says the token cannot start an
    // operand of "not".
    return pos_ >= tokens_.size() || isStandaloneNotBoundary(tokens_[pos_]);
  }

  Variable prefixOperand() {
    // Each prefix operand is parsed at kPrefixOperandPrecedence, so it takes a following "^" and
    // nothing looser. For -2 ^ 2, the operand is 4 and the result is -4. Unary '+' returns its
    // operand with no type check.
    if (match("+")) return operatorLevel(kPrefixOperandPrecedence);
    if (match("-")) {
      const Variable v = operatorLevel(kPrefixOperandPrecedence);
      if (!isNumericVariable(v)) {
        // Copied so the view handed to fail does not refer to s_.errorToken itself.
        const std::string token = s_.errorToken.str();
        fail("Unary '-' requires a numeric value", token);
      }
      if (v.type == VarType::Float) return Variable(-v.floatValue());
      return Variable(static_cast<int>(wrappingNegate(toInt(v))));
    }
    if (match("#")) {
      const Variable v = operatorLevel(kPrefixOperandPrecedence);
      return Variable(static_cast<int>(s_.arrayLength(v)));
    }
    if (match("!")) {
      const Variable v = operatorLevel(kPrefixOperandPrecedence);
      return Variable(!s_.isTruthy(v));
    }
    if (pos_ < tokens_.size() && tokens_[pos_] == "not") {
      ++pos_;
      return notOperand();
    }
    return primary();
  }

  // After a "not": alone it is the nil literal, before an operand it negates.
  Variable notOperand() {
    // "x = not" yields nil; "not x" yields the negated truthiness of x.
    if (atNotBoundary()) return Variable();
    const Variable v = operatorLevel(kPrefixOperandPrecedence);
    return Variable(!s_.isTruthy(v));
  }

  Variable applyBinary(BinaryOperatorKind kind, const std::string& op, const Variable& left,
                       const Variable& right) {
    // Ordered comparisons test the sign of compareVariables. For example, <= holds when it returns
    // 0 or less.
    switch (kind) {
      case BinaryOperatorKind::Equal:
        return Variable(s_.variablesEqual(left, right));
      case BinaryOperatorKind::NotEqual:
        return Variable(!s_.variablesEqual(left, right));
      case BinaryOperatorKind::Less:
        return Variable(s_.compareVariables(left, right) < 0);
      case BinaryOperatorKind::Greater:
        return Variable(s_.compareVariables(left, right) > 0);
      case BinaryOperatorKind::LessEqual:
        return Variable(s_.compareVariables(left, right) <= 0);
      case BinaryOperatorKind::GreaterEqual:
        return Variable(s_.compareVariables(left, right) >= 0);
      default:
        return s_.performOperation(left, op, right);
    }
  }

  Variable primary() {
    // Takes the token as current before dispatching, so errors inside a parenthesis or literal
    // start from the opening token.
    if (pos_ >= tokens_.size()) fail("Unexpected end of expression", "EOF");
    const std::size_t at = pos_;
    const std::string& t = tokens_[at];
    takeCurrent(at);
    ++pos_;

    if (t == "(") {
      Variable v = operatorLevel(kLowestPrecedence);
      expect(")", "Expected closing parenthesis", ")");
      return postfixChain(std::move(v));
    }
    if (t == "[") return postfixChain(arrayLiteral());
    if (t == "{") return postfixChain(tableLiteral());
    if (t == "...") {
      // Outside any vararg frame, "..." is nil; inside one, it is all values of the innermost
      // frame.
      if (s_.varargStack.empty()) return Variable();
      return Variable::makeMulti(s_.varargStack.back());
    }
    // Only parenthesised expressions, array and table literals, string literals and identifiers
    // get a postfix chain. Numbers, booleans and "..." do not.
    if (isStringLiteralToken(t)) return postfixChain(Variable(decodeStringToken(t)));
    if (t == "not") return notOperand();

    TokenAnalysis temporary;
    const TokenAnalysis* analysis = nullptr;
    // Uses the shared per-token analysis when one exists for this index; otherwise the token is
    // analysed into a local that lives only for this call.
    if (analyses_ && at < analyses_->size()) {
      analysis = &(*analyses_)[at];
    } else {
      temporary = s_.analyseToken(t);
      analysis = &temporary;
    }
    if (analysis->isTrue) return Variable(true);
    if (analysis->isFalse) return Variable(false);
    if (analysis->isIdentifier) {
      Variable v;
      // An identifier that resolves nowhere reads as nil rather than raising an error.
      if (!s_.resolveVariableFast(t, analysis, v)) v = Variable();
      return postfixChain(std::move(v));
    }
    if (analysis->isNumeric) {
      // Float literals and numeric tokens without an int value go through the strict float parse;
      // a malformed one reports "Invalid numeric format".
      if (analysis->isFloatLiteral || !analysis->hasIntValue) {
        float f = 0.0f;
        if (!parseFloatStrict(t, f)) fail("Invalid numeric format", t);
        return Variable(f);
      }
      return Variable(static_cast<int>(analysis->intValue));
    }
    fail("Unknown token: " + t, t);
  }

  // Applies indexing and calls left to right until neither follows. t[1](2)[3] indexes, then calls
  // with 2, then indexes the result. Arguments are evaluated in order before invokeCallable.
  Variable postfixChain(Variable v) {
    for (;;) {
      if (match("[")) {
        const Variable key = operatorLevel(kLowestPrecedence);
        expect("]", "Expected closing bracket", "]");
        v = s_.getIndexedValue(v, key);
      } else if (match("(")) {
        std::vector<Variable> args;
        if (!match(")")) {
          for (;;) {
            args.push_back(operatorLevel(kLowestPrecedence));
            if (match(")")) break;
            expect(",", "Expected ',' or ')' after function argument", here(")"));
          }
        }
        v = s_.invokeCallable(v, args);
      } else {
        return v;
      }
    }
  }

  Variable arrayLiteral() {
    std::vector<Variable> elements;
    // "[]" is the empty array. A trailing comma is accepted: in [1, 2,], the comma after 2 is
    // consumed, and the loop top then finds "]" and stops with two elements.
    if (match("]")) return Variable(std::move(elements));
    for (;;) {
      if (pos_ < tokens_.size() && tokens_[pos_] == "]") {
        ++pos_;
        break;
      }
      elements.push_back(operatorLevel(kLowestPrecedence));
      if (match("]")) break;
      expect(",", "Expected ',' or ']' in array literal", here("]"));
    }
    return Variable(std::move(elements));
  }

  // An array while only positional entries appear; a table from the first keyed entry on, with the
  // positional entries keeping their places.
  Variable tableLiteral() {
    // positional keeps unkeyed values in order, and entries is filled only from the first keyed
    // entry on.
    std::vector<Variable> positional;
    VariableTable entries;
    bool isTable = false;
    bool hadEntries = false;
    // Runs at most once, on the first keyed entry. It copies the positional values under "1", "2",
    // and so on. For {10, 20, x: 5}, entries ends as "1"→10, "2"→20, "x"→5.
    auto migrate = [&] {
      if (isTable) return;
      for (std::size_t i = 0; i < positional.size(); ++i) {
        entries[formatInteger(static_cast<long long>(i) + 1)] = positional[i];
      }
    };
    bool closed = match("}");
    while (!closed && pos_ < tokens_.size()) {
      hadEntries = true;
      const std::string& first = tokens_[pos_];
      // A key entry is any token other than "[" followed by ':' or '='.
      if (first != "[" && pos_ + 1 < tokens_.size() &&
          (tokens_[pos_ + 1] == ":" || tokens_[pos_ + 1] == "=")) {
        takeCurrent(pos_);
        pos_ += 2;
        std::string keyText;
        if (isStringLiteralToken(first)) {
          keyText = decodeStringToken(first);
        } else if (s_.isIdentifier(first) || tokenLooksNumeric(first) || isTrueToken(first) ||
                   isFalseToken(first)) {
          keyText = first;
        } else {
          fail("Invalid table key", first);
        }
        migrate();
        entries[keyText] = operatorLevel(kLowestPrecedence);
        isTable = true;
      } else if (first != "[") {
        Variable value = operatorLevel(kLowestPrecedence);
        // Once the literal is a table, a positional value also goes into entries at its index. For
        // {x: 1, 7}, 7 is stored under "1".
        if (isTable) entries[formatInteger(static_cast<long long>(positional.size()) + 1)] = value;
        positional.push_back(std::move(value));
      } else {
        // Bracketed key: the key is evaluated, and keyToString turns its value into the entry's
        // key.
        ++pos_;
        const Variable key = operatorLevel(kLowestPrecedence);
        expect("]", "Expected ']' after table key", here("]"));
        if (!match(":")) expect("=", "Expected ':' after table key", here(":"));
        migrate();
        Variable value = operatorLevel(kLowestPrecedence);
        entries[s_.keyToString(key)] = std::move(value);
        isTable = true;
      }
      if (match("}")) {
        closed = true;
        break;
      }
      expect(",", "Expected ',' or '}' in table literal", here("}"));
      // A '}' right after a comma closes the literal, so a trailing comma is allowed.
      if (match("}")) closed = true;
    }
    if (!closed) fail("Unexpected end of table literal", "EOF");
    if (isTable) return Variable(std::move(entries));
    // "{}" gives an empty table, while a literal with only positional entries gives an array.
    if (!hadEntries) return Variable::makeTable();
    return Variable(std::move(positional));
  }

  void skipPrimary() {
    // Takes tokens as current just as primary does, so an error found while skipping names the
    // same token as evaluation would.
    if (pos_ >= tokens_.size()) fail("Unexpected end of expression", "EOF");
    const std::string& t = tokens_[pos_];
    takeCurrent(pos_);
    ++pos_;
    if (t == "(") {
      skipOperatorLevel(kLowestPrecedence);
      expect(")", "Expected closing parenthesis", ")");
    } else if (t == "[") {
      if (!match("]")) {
        for (;;) {
          if (pos_ < tokens_.size() && tokens_[pos_] == "]") {
            ++pos_;
            break;
          }
          skipOperatorLevel(kLowestPrecedence);
          if (match("]")) break;
          expect(",", "Expected ',' or ']' in array literal", here("]"));
        }
      }
    } else if (t == "{") {
      skipTableEntries();
    } else if (t == "not") {
      if (!atNotBoundary()) skipOperatorLevel(kPrefixOperandPrecedence);
      return;
    } else if (!(t == "..." || isStringLiteralToken(t) || isTrueToken(t) || isFalseToken(t) ||
                 tokenLooksNumeric(t) || s_.isIdentifier(t))) {
      fail("Unknown token: " + t, t);
    }
    skipPostfixChain();
  }

  // Accepts the same three entry forms and the same separators as tableLiteral, with nothing
  // built.
  void skipTableEntries() {
    if (match("}")) return;
    while (pos_ < tokens_.size()) {
      if (tokens_[pos_] != "[" && pos_ + 1 < tokens_.size() &&
          (tokens_[pos_ + 1] == ":" || tokens_[pos_ + 1] == "=")) {
        pos_ += 2;
        skipOperatorLevel(kLowestPrecedence);
      } else if (tokens_[pos_] != "[") {
        skipOperatorLevel(kLowestPrecedence);
      } else {
        ++pos_;
        skipOperatorLevel(kLowestPrecedence);
        expect("]", "Expected ']' after table key", here("]"));
        if (!match(":")) expect("=", "Expected ':' after table key", here(":"));
        skipOperatorLevel(kLowestPrecedence);
      }
      if (match("}")) return;
      expect(",", "Expected ',' or '}' in table literal", here("}"));
      if (match("}")) return;
    }
    fail("Unexpected end of table literal", "EOF");
  }

  void skipPostfixChain() {
    for (;;) {
      if (match("[")) {
        skipOperatorLevel(kLowestPrecedence);
        expect("]", "Expected closing bracket", "]");
      } else if (match("(")) {
        // An empty argument list "()" goes straight back to look for further postfix operators.
        if (match(")")) continue;
        for (;;) {
          skipOperatorLevel(kLowestPrecedence);
          if (match(")")) break;
          expect(",", "Expected ',' or ')' after function argument", here(")"));
        }
      } else {
        return;
      }
    }
  }

  SorrelScript& s_;
  const std::vector<std::string>& tokens_;
  std::size_t& pos_;
  const std::vector<TokenAnalysis>* analyses_;
  int nesting_ = 0;
};

}  // namespace

Variable SorrelScript::evaluateExpression(const std::vector<std::string>& tokens, std::size_t& pos,
                                          const std::vector<TokenAnalysis>* analyses) {
  // Whitespace tokens are passed over first, so an expression that is only whitespace fails with
  // "EOF". Each call starts a fresh walker whose nesting count begins at 0.
  skipWhitespace(tokens, pos);
  if (pos >= tokens.size()) throwError("Unexpected end of expression", "EOF", tokens, pos);
  return ExpressionWalker(*this, tokens, pos, analyses).operatorLevel(kLowestPrecedence);
}

bool SorrelScript::evaluateCondition(const std::vector<std::string>& tokens, std::size_t& pos,
                                     const std::vector<TokenAnalysis>* analyses) {
  // The condition is the truthiness of a full evaluation, so its calls and side effects run.
  return isTruthy(evaluateExpression(tokens, pos, analyses));
}

void SorrelScript::skipExpression(const std::vector<std::string>& tokens, std::size_t& pos,
                                  int minimumPrecedence) {
  skipWhitespace(tokens, pos);
  if (pos >= tokens.size()) throwError("Unexpected end of expression", "EOF", tokens, pos);
  // minimumPrecedence lets a caller skip only the operand of a given level. No analyses are
  // passed, since skipping never reads names.
  ExpressionWalker(*this, tokens, pos, nullptr).skipOperatorLevel(minimumPrecedence);
}

}  // namespace sorrel
