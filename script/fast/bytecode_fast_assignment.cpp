// The bytecode executor's single fast assignment (x = e, x op= e, local x = f(a)): the value on the
// scalar road when it can be, small functions and builtins called without building their
// environment, and the store without a Variable where the target already holds a scalar.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/executors/argument_buffer.h"
#include "script/executors/bytecode_executor.h"
#include "script/fast/int_shapes.h"
#include "script/values/value_operations.h"

namespace sorrel {
namespace {

using Scalar = SorrelScript::FastScalarValue;

// The value of the line: a scalar when `scalar.kind` is set, else `full`.
struct AssignedValue {
  Scalar scalar;
  Variable full;
  bool fromCall = false;
};

}  // namespace

namespace {

// The operand a record node is on the int road: a literal or a name; false for anything else.
bool shapeOperand(const FastExpression& e, std::int32_t n, const ParsedScriptLine& line,
                  IntShapeOperand& out) {
  const FastExprNode* x = intShapeNode(e, n);
  if (!x) return false;
  if (x->kind == FastExprNodeKind::Int) {
    out.literal = x->intValue;
    return true;
  }
  if (x->kind != FastExprNodeKind::Variable || x->token >= line.tokens.size() ||
      x->token >= line.tokenInfo.size()) {
    return false;
  }
  out.name = &line.tokens[x->token];
  out.info = &line.tokenInfo[x->token];
  return true;
}

bool readIntAssignShape(const ParsedScriptLine& line, IntAssignShape& shape) {
  if (!line.singleValueExpression.valid || line.singleValueCall.valid ||
      line.scopePrefix != ScopePrefix::None || line.targets.empty() ||
      line.operatorIndex >= line.tokens.size()) {
    return false;
  }
  const std::string& op = line.tokens[line.operatorIndex];
  const bool plain = op == "=";
  if (!plain && op != "+=" && op != "-=" && op != "*=") return false;
  shape.op = op[0];
  const std::size_t nameIndex = line.targets[0].nameIndex;
  if (nameIndex >= line.tokens.size() || nameIndex >= line.tokenInfo.size()) return false;
  shape.target = &line.tokens[nameIndex];
  shape.targetInfo = &line.tokenInfo[nameIndex];
  const FastExpression& e = line.singleValueExpression;
  const FastExprNode* root = intShapeNode(e, e.root);
  if (!root) return false;
  shape.kind = root->kind;
  if (root->kind == FastExprNodeKind::Int || root->kind == FastExprNodeKind::Variable) {
    if (!shapeOperand(e, e.root, line, shape.left)) return false;
  } else if (!isIntShapeStep(root->kind) || !shapeOperand(e, root->left, line, shape.left) ||
             !shapeOperand(e, root->right, line, shape.right)) {
    return false;
  }
  if (root->endToken != kNoFastToken && root->endToken < line.tokens.size()) {
    shape.endToken = &line.tokens[root->endToken];
  }
  return true;
}

}  // namespace

const IntAssignShape& BytecodeRunner::intAssignShape(std::uint32_t index,
                                                     const ParsedScriptLine& line) {
  if (p_.intAssignShapes.size() < p_.lines.size()) p_.intAssignShapes.resize(p_.lines.size());
  IntAssignShape& shape = p_.intAssignShapes[index];
  if (shape.verdict == kInlineUnknown) {
    const bool yes = readIntAssignShape(line, shape);
    shape.verdict = yes ? kInlineYes : kInlineNo;
  }
  return shape;
}

bool BytecodeRunner::intOperand(const IntShapeOperand& o, std::int64_t& out) {
  if (!o.name) {
    out = o.literal;
    return true;
  }
  const Variable* v = s_.resolveVariableFastPtr(*o.name, o.info);
  if (!v || v->type != VarType::Int) return false;
  out = v->intValue();
  return true;
}

// The loop-body shapes games run most on ints, without the scalar evaluator's tree walk; the
// error position is left where the general road leaves it, on the value's last token. False,
// having changed nothing, when the values need the general road (a float, a string, an unset
// name, a division by zero); `stop` is the statement's result when it ran.
bool BytecodeRunner::runIntAssign(const IntAssignShape& shape, bool& stop) {
  std::int64_t p = 0;
  std::int32_t value = 0;
  if (!intOperand(shape.left, p)) return false;
  if (shape.kind == FastExprNodeKind::Int || shape.kind == FastExprNodeKind::Variable) {
    value = static_cast<std::int32_t>(p);
  } else {
    std::int64_t q = 0;
    if (!intOperand(shape.right, q) || !intShapeStep(shape.kind, p, q, value)) return false;
  }
  if (shape.endToken) s_.errorToken.assign(*shape.endToken);
  if (!result.isNil()) result = Variable();
  if (s_.shouldAbortForSoftRaisedError() && aborted()) {
    stop = true;
    return true;
  }
  const bool plain = shape.op == '=';
  Variable* target = s_.resolveExistingVariableFastMutable(*shape.target, shape.targetInfo, plain);
  if (!target || (!plain && target->type != VarType::Int)) return false;
  noteRoadTaken(s_, Road::BytecodeFastAssignment);
  stop = false;
  if (plain) {
    SorrelScript::assignFastScalarToVariable(*target, SorrelScript::makeFastScalarInt(value));
  } else {
    const std::int64_t x = target->intValue();
    const char c = shape.op;
    target->intSlot() = wrapIntShape(c == '+' ? x + value : c == '-' ? x - value : x * value);
  }
  return true;
}

bool BytecodeRunner::runAssignAt(std::uint32_t index) {
  const ParsedScriptLine& line = accessLine(index);
  if (!roadOn(s_, Road::BytecodeFastAssignment)) return runLine(line);
  const IntAssignShape& shape = intAssignShape(index, line);
  bool stop = false;
  if (shape.verdict == kInlineYes && runIntAssign(shape, stop)) return stop;
  return runAssign(line);
}

bool BytecodeRunner::runOneShotAssign(std::uint32_t index) {
  // Lines kept for good take the cached shape; a line that is dropped again reads its shape here,
  // as the cache would point into tokens that go.
  if (p_.keepOneShotLines) return runAssignAt(index);
  const ParsedScriptLine& line = accessLine(index);
  if (!roadOn(s_, Road::BytecodeFastAssignment)) return runLine(line);
  IntAssignShape shape;
  shape.verdict = readIntAssignShape(line, shape) ? kInlineYes : kInlineNo;
  bool stop = false;
  if (shape.verdict == kInlineYes && runIntAssign(shape, stop)) return stop;
  return runAssign(line);
}

bool BytecodeRunner::runAssign(const ParsedScriptLine& line) {
  // A line whose records did not survive (a file read with the fast path off, say), or whose
  // target is not where the records say, is an ordinary statement: the road is marked taken only
  // past these, so the trace never names it for a line the general road ran.
  if ((!line.singleValueCall.valid && !line.singleValueExpression.valid) || line.targets.empty() ||
      line.targets[0].nameIndex >= line.tokens.size()) {
    return runLine(line);
  }
  noteRoadTaken(s_, Road::BytecodeFastAssignment);
  if (!result.isNil()) result = Variable();
  const ParsedAssignmentTarget& target = line.targets[0];
  const std::vector<std::string>& tokens = line.tokens;
  const std::string& name = tokens[target.nameIndex];
  const TokenAnalysis* analysis =
      target.nameIndex < line.tokenInfo.size() ? &line.tokenInfo[target.nameIndex] : nullptr;

  const FastExpression& valueRecord = line.singleValueExpression;
  if (valueRecord.root >= 0 && static_cast<std::size_t>(valueRecord.root) < valueRecord.nodes.size() &&
      valueRecord.nodes[static_cast<std::size_t>(valueRecord.root)].kind == FastExprNodeKind::Add &&
      appendToOwnText(line, name, analysis)) {
    return aborted();
  }

  AssignedValue value;
  if (line.singleValueCall.valid) {
    value.full = callValue(line);
    value.fromCall = true;
  } else {
    const FastExpression& e = line.singleValueExpression;
    if (!s_.tryEvaluateFastExpressionScalar(e, tokens, line.tokenInfo, value.scalar)) {
      value.full = s_.evaluateFastExpressionNode(e, e.root, tokens, line.tokenInfo);
    }
    value.fromCall = e.root >= 0 && static_cast<std::size_t>(e.root) < e.nodes.size() &&
                     e.nodes[static_cast<std::size_t>(e.root)].kind == FastExprNodeKind::Call;
  }
  if (s_.shouldAbortForSoftRaisedError() && aborted()) return true;
  const bool isScalar = value.scalar.kind != SorrelScript::FastScalarKind::None;

  static const std::string kAssignEquals = "=";
  const std::string& op =
      line.operatorIndex < tokens.size() ? tokens[line.operatorIndex] : kAssignEquals;
  SorrelScript::ScopeTarget scope = SorrelScript::ScopeTarget::ExistingOrGlobal;
  if (line.scopePrefix == ScopePrefix::Native) scope = SorrelScript::ScopeTarget::CallScope;
  if (line.scopePrefix == ScopePrefix::Local) scope = SorrelScript::ScopeTarget::BlockScope;

  // A call gives its first result to the one target, for a compound operator too (x += f()), as
  // the assignment statement does.
  if (!isScalar && value.fromCall && value.full.type == VarType::Multi) {
    const std::vector<Variable>* results = multiValuesPtr(value.full);
    Variable first = results && !results->empty() ? (*results)[0] : Variable();
    value.full = std::move(first);
  }
  if (op.size() == 1 && op[0] == '=') {
    if (scope != SorrelScript::ScopeTarget::ExistingOrGlobal) {
      s_.assignVariableFast(name, analysis,
                            isScalar ? SorrelScript::fastScalarToVariable(value.scalar)
                                     : value.full,
                            scope);
      return false;
    }
    if (Variable* existing = s_.resolveExistingVariableFastMutable(name, analysis, true)) {
      if (isScalar) {
        SorrelScript::assignFastScalarToVariable(*existing, value.scalar);
      } else {
        *existing = std::move(value.full);
      }
      return false;
    }
    s_.pushVariable(name, isScalar ? SorrelScript::fastScalarToVariable(value.scalar) : value.full);
    if (analysis) s_.rememberGlobalSlot(*analysis, s_.globalValues.size() - 1);
    return false;
  }

  Variable* existing = s_.resolveExistingVariableFastMutable(name, analysis, false);
  if (!existing) s_.throwError("Variable not found: " + name, name, tokens, target.nameIndex);
  const char c = op.empty() ? '\0' : op[0];
  if (isScalar && s_.tryApplyFastScalarOperationInPlace(*existing, c, value.scalar)) return false;
  // In place for a full value too: s += 'x' then appends to s's own text instead of copying it.
  if (!isScalar && tryApplyOperationInPlace(*existing, c, value.full)) return false;
  const Variable operand = isScalar ? SorrelScript::fastScalarToVariable(value.scalar) : value.full;
  *existing = s_.performOperation(*existing, c, operand);
  return false;
}

// name = name + operand, with name holding a string: the operand goes onto the end of the
// variable's own string, as the assignment statement does; computing the sum first copies the
// whole text on every append, which makes building a text in a loop quadratic. Only when the
// operand calls nothing, so it cannot change the variable before the append. Returns whether the
// line is done (appended, or stopped by a soft error).
bool BytecodeRunner::appendToOwnText(const ParsedScriptLine& line, const std::string& name,
                                     const TokenAnalysis* analysis) {
  const FastExpression& e = line.singleValueExpression;
  const auto node = [&e](std::int32_t i) -> const FastExprNode* {
    return i >= 0 && static_cast<std::size_t>(i) < e.nodes.size()
               ? &e.nodes[static_cast<std::size_t>(i)]
               : nullptr;
  };
  // The cheapest test first: most assigned values are no sum.
  const FastExprNode* sum = node(e.root);
  if (!sum || sum->kind != FastExprNodeKind::Add) return false;
  if (line.singleValueCall.valid || !e.valid || line.scopePrefix != ScopePrefix::None ||
      line.operatorIndex >= line.tokens.size() || line.tokens[line.operatorIndex] != "=") {
    return false;
  }
  const FastExprNode* left = node(sum->left);
  const FastExprNode* right = node(sum->right);
  if (!left || !right || right->hasCall || left->kind != FastExprNodeKind::Variable ||
      left->token >= line.tokens.size() || line.tokens[left->token] != name) {
    return false;
  }
  const Variable* held = s_.resolveExistingVariableFastMutable(name, analysis, false);
  if (!held || held->type != VarType::String) return false;
  const Variable operand = s_.evaluateFastExpressionNode(e, sum->right, line.tokens, line.tokenInfo);
  if (aborted()) return true;
  Variable* existing = s_.resolveExistingVariableFastMutable(name, analysis, false);
  if (!existing) return false;
  if (!tryApplyOperationInPlace(*existing, '+', operand)) {
    *existing = s_.performOperation(*existing, '+', operand);
  }
  return true;
}

// The value of a line that is one call of a name: the callee first and then the arguments, as the
// full evaluator takes them. Every argument is evaluated and the call made even after a soft
// error, as the full evaluator does; the statement then stops after the call.
Variable BytecodeRunner::callValue(const ParsedScriptLine& line) {
  const FastCallExpression& call = line.singleValueCall;
  const std::vector<std::string>& tokens = line.tokens;
  const std::size_t t = call.nameToken;
  Variable callee;
  if (t < tokens.size()) {
    const TokenAnalysis* a = t < line.tokenInfo.size() ? &line.tokenInfo[t] : nullptr;
    if (!s_.resolveVariableFast(tokens[t], a, callee)) callee = Variable();
  }
  const std::size_t count = call.args.size();
  ArgumentBuffer buffer(count);
  Variable* args = buffer.data();
  for (std::size_t i = 0; i < count; ++i) {
    args[i] = s_.evaluateFastExpression(call.args[i], tokens, line.tokenInfo);
  }
  // The full evaluator takes the closing parenthesis before it calls.
  if (!tokens.empty()) s_.errorToken.assign(tokens.back());
  return s_.invokeCallableFast(callee, args, count);
}

}  // namespace sorrel
