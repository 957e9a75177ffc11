#pragma once
// Precompiled expression records of the fast path. Each carries a valid flag; a reader that finds
// it clear evaluates the same tokens with the full evaluator, so the records change speed only.

#include <cstdint>
#include <string>
#include <vector>

namespace sorrel {

enum class FastExprNodeKind : std::uint8_t {
  None = 0,
  Int = 1,
  Float = 2,
  String = 3,
  Bool = 4,
  Nil = 5,
  Variable = 6,
  Index = 7,
  Call = 8,
  Negate = 9,
  Not = 10,
  Length = 11,
  Add = 12,
  Subtract = 13,
  Multiply = 14,
  Divide = 15,
  IntDivide = 16,
  Modulo = 17,
  Power = 18,
  Equal = 19,
  NotEqual = 20,
  Less = 21,
  Greater = 22,
  LessEqual = 23,
  GreaterEqual = 24,
  And = 25,
  Or = 26,
};

struct FastExprNode {
  FastExprNodeKind kind = FastExprNodeKind::None;
  std::int32_t left = -1;         // first operand, container or callee
  std::int32_t right = -1;        // second operand or key; a call's first slot in callArgs
  std::uint16_t token = 0;        // token of the line the node was made from
  std::uint16_t stringIndex = 0;  // a String node's text in `strings`
  std::int32_t intValue = 0;      // an Int's value; a Call's argument count
  float floatValue = 0.0f;
  bool boolValue = false;
  bool involvesFloat = false;     // lets evaluators skip their integer shortcut
  // Whether the subtree holds a call: only such a subtree can have an effect, so an evaluator may
  // give up on any other without running anything twice.
  bool hasCall = false;
  // The last token the full evaluator takes for this subtree (closing brackets included), which
  // its error report names; kNoFastToken when that is none of this subtree's tokens.
  std::uint16_t endToken = 0;
  // The last token the full evaluator has taken when this node's own operation runs: endToken
  // without the parentheses around the subtree, which it takes only afterwards. A failure of the
  // operation is reported there.
  std::uint16_t operationEndToken = 0;
};

// The operator character performOperation takes for an arithmetic node.
constexpr char fastOperatorCharacter(FastExprNodeKind kind) {
  switch (kind) {
    case FastExprNodeKind::Add:
      return '+';
    case FastExprNodeKind::Subtract:
      return '-';
    case FastExprNodeKind::Multiply:
      return '*';
    case FastExprNodeKind::Divide:
      return '/';
    case FastExprNodeKind::IntDivide:
      return '\\';
    case FastExprNodeKind::Modulo:
      return '%';
    default:
      return '^';
  }
}

// endToken of a subtree whose last token the full evaluator passes over (a standalone "not").
inline constexpr std::uint16_t kNoFastToken = 0xFFFF;

struct FastExpression {
  bool valid = false;
  std::int32_t root = -1;
  std::vector<std::string> strings;  // decoded string literals
  std::vector<std::int32_t> callArgs;
  std::vector<FastExprNode> nodes;
};

struct FastCallExpression {
  bool valid = false;
  std::uint16_t nameToken = 0;
  std::vector<FastExpression> args;
};

}  // namespace sorrel
