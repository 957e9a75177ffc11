#pragma once
// The int road of the shapes loop bodies are made of: an operand (an int literal or a name holding
// an int), one arithmetic step or one comparison between two operands. Each helper gives what the
// scalar road gives for the same record, or declines having run nothing (a float, a string, an
// unset name, a division by zero, any other shape), so its caller falls back to that road. Used by
// this folder alone.

#include <cstddef>
#include <cstdint>

#include "script/fast/fast_expression.h"
#include "script/front_end/parsed_line.h"
#include "script/sorrel_script.h"

namespace sorrel {

inline std::int32_t wrapIntShape(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

inline const FastExprNode* intShapeNode(const FastExpression& e, std::int32_t n) {
  return n >= 0 && static_cast<std::size_t>(n) < e.nodes.size()
             ? &e.nodes[static_cast<std::size_t>(n)]
             : nullptr;
}

inline bool intShapeOperand(SorrelScript& s, const FastExpression& e, std::int32_t n,
                            const ParsedScriptLine& line, std::int64_t& out) {
  const FastExprNode* x = intShapeNode(e, n);
  if (!x) return false;
  if (x->kind == FastExprNodeKind::Int) {
    out = x->intValue;
    return true;
  }
  if (x->kind != FastExprNodeKind::Variable || x->token >= line.tokens.size() ||
      x->token >= line.tokenInfo.size()) {
    return false;
  }
  const Variable* v = s.resolveVariableFastPtr(line.tokens[x->token], &line.tokenInfo[x->token]);
  if (!v || v->type != VarType::Int) return false;
  out = v->intValue();
  return true;
}

// Leaves the error position where the scalar road leaves it after the record: its last token.
inline void markIntShapeEnd(SorrelScript& s, const FastExpression& e,
                            const ParsedScriptLine& line) {
  const FastExprNode* root = intShapeNode(e, e.root);
  if (root && root->endToken != kNoFastToken && root->endToken < line.tokens.size()) {
    s.errorToken.assign(line.tokens[root->endToken]);
  }
}

inline bool isIntShapeStep(FastExprNodeKind kind) {
  return kind == FastExprNodeKind::Add || kind == FastExprNodeKind::Subtract ||
         kind == FastExprNodeKind::Multiply || kind == FastExprNodeKind::IntDivide ||
         kind == FastExprNodeKind::Modulo;
}

// One arithmetic step on two int operands, with the wrapping the scalar road gives; false for a
// division by zero, which the general road reports.
inline bool intShapeStep(FastExprNodeKind kind, std::int64_t p, std::int64_t q,
                         std::int32_t& out) {
  switch (kind) {
    case FastExprNodeKind::Add:
      out = wrapIntShape(p + q);
      return true;
    case FastExprNodeKind::Subtract:
      out = wrapIntShape(p - q);
      return true;
    case FastExprNodeKind::Multiply:
      out = wrapIntShape(p * q);
      return true;
    default:
      // In 64 bits, so INT_MIN by -1 wraps instead of trapping.
      if (q == 0) return false;
      out = wrapIntShape(kind == FastExprNodeKind::Modulo ? p % q : p / q);
      return true;
  }
}

inline bool intShapeCondition(SorrelScript& s, const FastExpression& e,
                              const ParsedScriptLine& line, bool& out) {
  const FastExprNode* x = intShapeNode(e, e.root);
  if (!x || x->kind < FastExprNodeKind::Equal || x->kind > FastExprNodeKind::GreaterEqual) {
    return false;
  }
  std::int64_t p = 0;
  std::int64_t q = 0;
  if (!intShapeOperand(s, e, x->left, line, p) || !intShapeOperand(s, e, x->right, line, q)) {
    return false;
  }
  switch (x->kind) {
    case FastExprNodeKind::Equal:
      out = p == q;
      break;
    case FastExprNodeKind::NotEqual:
      out = p != q;
      break;
    case FastExprNodeKind::Less:
      out = p < q;
      break;
    case FastExprNodeKind::Greater:
      out = p > q;
      break;
    case FastExprNodeKind::LessEqual:
      out = p <= q;
      break;
    default:
      out = p >= q;
      break;
  }
  markIntShapeEnd(s, e, line);
  return true;
}

}  // namespace sorrel
