// The fast-expression compilers: token ranges into flat node records, parsed with the same
// precedence rules as the full evaluator. Anything they cannot express comes back invalid.
#include "script/fast/fast_compiler.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "script/front_end/tokens.h"
#include "script/values/value.h"

namespace sorrel {
namespace {

// Binding level of a prefix operator's operand, as in the full evaluator: -2 ^ 2 is -(2 ^ 2).
constexpr int kPrefixOperandPrecedence = 7;
constexpr int kLowestPrecedence = 1;
// Node fields hold token and string positions in 16 bits, and the top value marks "no token";
// a range reaching past this, or more literals than fit, leaves the record invalid.
constexpr std::size_t kMaxFastTokenEnd = kNoFastToken;
constexpr std::size_t kMaxFastStrings = std::numeric_limits<std::uint16_t>::max();

bool isStringLiteralToken(const std::string& t) {
  return t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front();
}

bool marksFloat(FastExprNodeKind kind) {
  switch (kind) {
    case FastExprNodeKind::Negate:
    case FastExprNodeKind::Add:
    case FastExprNodeKind::Subtract:
    case FastExprNodeKind::Multiply:
    case FastExprNodeKind::Modulo:
    case FastExprNodeKind::Equal:
    case FastExprNodeKind::NotEqual:
    case FastExprNodeKind::Less:
    case FastExprNodeKind::Greater:
    case FastExprNodeKind::LessEqual:
    case FastExprNodeKind::GreaterEqual:
    case FastExprNodeKind::And:
    case FastExprNodeKind::Or:
      return true;
    default:
      return false;
  }
}

class Parser {
 public:
  Parser(const std::vector<std::string>& tokens, std::size_t start, std::size_t end,
         std::size_t takenBefore)
      : tokens_(tokens), pos_(start), end_(end), taken_(takenBefore) {
    expr_.nodes.reserve((end - start) * 2);
    heights_.reserve((end - start) * 2);
  }

  FastExpression run() {
    const int root = parseExpression(kLowestPrecedence);
    if (!ok_ || pos_ != end_ || root < 0 || expr_.strings.size() > kMaxFastStrings) {
      return FastExpression{};
    }
    expr_.valid = true;
    expr_.root = root;
    // The record lives as long as its line; the room reserved for parsing would outweigh it.
    expr_.nodes.shrink_to_fit();
    expr_.callArgs.shrink_to_fit();
    expr_.strings.shrink_to_fit();
    return std::move(expr_);
  }

  const std::vector<TokenAnalysis>* analyses = nullptr;

 private:
  int fail() {
    ok_ = false;
    return -1;
  }

  bool match(const char* text) {
    if (pos_ < end_ && tokens_[pos_] == text) {
      taken_ = pos_++;
      return true;
    }
    return false;
  }

  FastExprNode& node(int i) { return expr_.nodes[static_cast<std::size_t>(i)]; }

  // A node ends where the full evaluator stands after it: the last token it has taken by then,
  // which lies before the node when the node takes none of its own (a standalone "not" and the
  // operators between such operands are passed over).
  int append(FastExprNode n) {
    n.endToken = taken_ < kNoFastToken ? at(taken_) : kNoFastToken;
    n.operationEndToken = n.endToken;
    expr_.nodes.push_back(n);
    heights_.push_back(1);
    return static_cast<int>(expr_.nodes.size() - 1);
  }

  // The fast evaluators recurse once per node level, so a tree taller than the nesting limit (a
  // long chain of left-associative operators or postfix steps makes one) is left to the full
  // evaluator, which walks such chains in a loop.
  void raiseHeight(int n, int below) {
    if (below < 0) return;
    int& h = heights_[static_cast<std::size_t>(n)];
    h = std::max(h, heights_[static_cast<std::size_t>(below)] + 1);
    if (h > kMaxSyntaxNesting) ok_ = false;
  }

  static std::uint16_t at(std::size_t token) { return static_cast<std::uint16_t>(token); }

  int addLeaf(FastExprNodeKind kind, std::size_t token) {
    FastExprNode n;
    n.kind = kind;
    n.token = at(token);
    return append(n);
  }

  int addNode(FastExprNodeKind kind, int left, int right, std::size_t token) {
    FastExprNode n;
    n.kind = kind;
    n.left = left;
    n.right = right;
    n.token = at(token);
    const FastExprNode* l = left >= 0 ? &node(left) : nullptr;
    const FastExprNode* r = right >= 0 ? &node(right) : nullptr;
    n.involvesFloat = kind == FastExprNodeKind::Divide || kind == FastExprNodeKind::Power ||
                      (marksFloat(kind) && ((l && l->involvesFloat) || (r && r->involvesFloat)));
    n.hasCall = (l && l->hasCall) || (r && r->hasCall);
    const int added = append(n);
    raiseHeight(added, left);
    if (kind != FastExprNodeKind::Call) raiseHeight(added, right);
    return added;
  }

  // Counts the levels the full evaluator counts, one per call of this function; past the limit
  // the record is invalid and the full evaluator gives the nesting report.
  int parseExpression(int minimum) {
    if (nesting_ > kMaxSyntaxNesting) return fail();
    ++nesting_;
    const int parsed = parseLevel(minimum);
    --nesting_;
    return parsed;
  }

  int parseLevel(int minimum) {
    int left = parsePrimary();
    if (!ok_) return -1;
    while (pos_ < end_) {
      const BinaryOperatorKind kind = classifyBinaryOperator(tokens_[pos_]);
      const int precedence = binaryOperatorPrecedence(kind);
      if (kind == BinaryOperatorKind::None || precedence < minimum) return left;
      const std::size_t opToken = pos_++;
      const int right =
          parseExpression(kind == BinaryOperatorKind::Power ? precedence : precedence + 1);
      if (!ok_) return -1;
      const FastExprNodeKind nodeKind = binaryOperatorNodeKind(kind);
      if (nodeKind == FastExprNodeKind::None) return fail();
      left = addNode(nodeKind, left, right, opToken);
    }
    return left;
  }

  int unary(FastExprNodeKind kind, std::size_t token) {
    const int operand = parseExpression(kPrefixOperandPrecedence);
    if (!ok_) return -1;
    return addNode(kind, operand, -1, token);
  }

  int parsePrimary() {
    if (pos_ >= end_) return fail();
    const std::size_t i = pos_++;
    const std::string& t = tokens_[i];
    const TokenAnalysis& a = (*analyses)[i];
    if (t != "not") taken_ = i;
    if (t == "(") {
      const int inner = parseExpression(kLowestPrecedence);
      if (!ok_) return -1;
      if (!match(")")) return fail();
      // The parentheses make no node, but the full evaluator takes the ")" last.
      node(inner).endToken = at(pos_ - 1);
      return parsePostfix(inner);
    }
    if (t == "+") return parseExpression(kPrefixOperandPrecedence);
    if (t == "-") return unary(FastExprNodeKind::Negate, i);
    if (t == "!") return unary(FastExprNodeKind::Not, i);
    if (t == "#") return unary(FastExprNodeKind::Length, i);
    if (t == "not") {
      // Alone it is the nil literal, which takes no postfix.
      if (pos_ >= end_ || isStandaloneNotBoundary(tokens_[pos_])) {
        return addLeaf(FastExprNodeKind::Nil, i);
      }
      return unary(FastExprNodeKind::Not, i);
    }
    // Literals other than strings take no postfix, as in the full evaluator: 5[1] is an error.
    if (a.isTrue || a.isFalse) {
      const int n = addLeaf(FastExprNodeKind::Bool, i);
      node(n).boolValue = a.isTrue;
      return n;
    }
    if (isStringLiteralToken(t)) {
      const int n = addLeaf(FastExprNodeKind::String, i);
      node(n).stringIndex = static_cast<std::uint16_t>(expr_.strings.size());
      expr_.strings.push_back(decodeStringToken(t));
      return parsePostfix(n);
    }
    if (a.isIdentifier) return parsePostfix(addLeaf(FastExprNodeKind::Variable, i));
    if (a.isNumeric) {
      if (!a.isFloatLiteral && a.hasIntValue) {
        const int n = addLeaf(FastExprNodeKind::Int, i);
        node(n).intValue = a.intValue;
        return n;
      }
      float f = 0.0f;
      if (!parseFloatStrict(t, f)) return fail();
      const int n = addLeaf(FastExprNodeKind::Float, i);
      node(n).floatValue = f;
      node(n).involvesFloat = true;
      return n;
    }
    return fail();
  }

  int parsePostfix(int current) {
    while (ok_ && pos_ < end_) {
      if (tokens_[pos_] == "[") {
        const std::size_t open = pos_;
        taken_ = pos_++;
        const int key = parseExpression(kLowestPrecedence);
        if (!ok_) return -1;
        if (!match("]")) return fail();
        current = addNode(FastExprNodeKind::Index, current, key, open);
      } else if (tokens_[pos_] == "(") {
        const std::size_t open = pos_;
        taken_ = pos_++;
        std::vector<std::int32_t> args;
        if (!match(")")) {
          for (;;) {
            const int arg = parseExpression(kLowestPrecedence);
            if (!ok_) return -1;
            args.push_back(arg);
            if (match(")")) break;
            if (!match(",")) return fail();
          }
        }
        const int first = static_cast<int>(expr_.callArgs.size());
        expr_.callArgs.insert(expr_.callArgs.end(), args.begin(), args.end());
        current = addNode(FastExprNodeKind::Call, current, first, open);
        for (const std::int32_t arg : args) raiseHeight(current, arg);
        FastExprNode& call = node(current);
        call.intValue = static_cast<std::int32_t>(args.size());
        call.hasCall = true;
        call.involvesFloat = false;
      } else {
        break;
      }
    }
    return current;
  }

  const std::vector<std::string>& tokens_;
  std::size_t pos_;
  std::size_t end_;
  // The last token the full evaluator has taken (made the report's token) at this point of the
  // walk, which follows its order: every primary and bracket token, the "," between arguments
  // and the prefix operators, but no binary operator and no "not".
  std::size_t taken_;
  bool ok_ = true;
  int nesting_ = 0;
  std::vector<int> heights_;  // each node's height, leaves 1
  FastExpression expr_;
};

}  // namespace

FastExprNodeKind binaryOperatorNodeKind(BinaryOperatorKind kind) {
  switch (kind) {
    case BinaryOperatorKind::Or:
      return FastExprNodeKind::Or;
    case BinaryOperatorKind::And:
      return FastExprNodeKind::And;
    case BinaryOperatorKind::Equal:
      return FastExprNodeKind::Equal;
    case BinaryOperatorKind::NotEqual:
      return FastExprNodeKind::NotEqual;
    case BinaryOperatorKind::Less:
      return FastExprNodeKind::Less;
    case BinaryOperatorKind::Greater:
      return FastExprNodeKind::Greater;
    case BinaryOperatorKind::LessEqual:
      return FastExprNodeKind::LessEqual;
    case BinaryOperatorKind::GreaterEqual:
      return FastExprNodeKind::GreaterEqual;
    case BinaryOperatorKind::Add:
      return FastExprNodeKind::Add;
    case BinaryOperatorKind::Subtract:
      return FastExprNodeKind::Subtract;
    case BinaryOperatorKind::Multiply:
      return FastExprNodeKind::Multiply;
    case BinaryOperatorKind::Divide:
      return FastExprNodeKind::Divide;
    case BinaryOperatorKind::IntDivide:
      return FastExprNodeKind::IntDivide;
    case BinaryOperatorKind::Modulo:
      return FastExprNodeKind::Modulo;
    case BinaryOperatorKind::Power:
      return FastExprNodeKind::Power;
    case BinaryOperatorKind::None:
      break;
  }
  return FastExprNodeKind::None;
}

FastExpression compileFastExpressionRange(const std::vector<std::string>& tokens,
                                          const std::vector<TokenAnalysis>& analyses,
                                          std::size_t start, std::size_t end,
                                          std::size_t takenBefore) {
  if (start >= end || end > tokens.size() || tokens.size() != analyses.size() ||
      end > kMaxFastTokenEnd) {
    return FastExpression{};
  }
  Parser parser(tokens, start, end, takenBefore < start ? takenBefore : kNoFastToken);
  parser.analyses = &analyses;
  return parser.run();
}

FastCallExpression compileFastCallExpressionRange(const std::vector<std::string>& tokens,
                                                  const std::vector<TokenAnalysis>& analyses,
                                                  std::size_t start, std::size_t end) {
  if (end < start + 2 || end > tokens.size() || tokens.size() != analyses.size() ||
      end > kMaxFastTokenEnd) {
    return FastCallExpression{};
  }
  // "not (x)" and "true(x)" read as calls by shape, but a keyword or literal is never a callee.
  if (!isVariableNameText(tokens[start]) || tokens[start + 1] != "(" || tokens[end - 1] != ")") {
    return FastCallExpression{};
  }
  FastCallExpression call;
  call.nameToken = static_cast<std::uint16_t>(start);
  const std::size_t close = end - 1;
  std::size_t pos = start + 2;
  while (pos < close) {
    const std::size_t argStart = pos;
    int round = 0, square = 0, curly = 0;
    while (pos < close) {
      const std::string& t = tokens[pos];
      if (t == "," && round == 0 && square == 0 && curly == 0) break;
      if (t == "(") ++round;
      if (t == ")" && round > 0) --round;
      if (t == "[") ++square;
      if (t == "]" && square > 0) --square;
      if (t == "{") ++curly;
      if (t == "}" && curly > 0) --curly;
      ++pos;
    }
    if (pos == argStart) return FastCallExpression{};
    // The full evaluator has taken the "(" or "," before each argument.
    FastExpression arg = compileFastExpressionRange(tokens, analyses, argStart, pos, argStart - 1);
    if (!arg.valid) return FastCallExpression{};
    call.args.push_back(std::move(arg));
    if (pos < close) {
      ++pos;  // the ","
      // f(a,) fails in the full evaluator, so it gets no record either.
      if (pos == close) return FastCallExpression{};
    }
  }
  call.valid = true;
  return call;
}

}  // namespace sorrel
