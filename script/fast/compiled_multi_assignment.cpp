// The multiple assignment from one call as a compiled loop step. The statement's road evaluates a
// callee, arguments and targets by name every turn; here they are slots bound with the loop's
// other names and literals made once, and the call is the statement's own (inline roads for
// select, find, match, pcall and fast bodies, the ordinary call for the rest). The step declines,
// having run nothing, when a name is unbound, the callee is no function, or the stack is low; the
// statement then runs on its road, which reports what is wrong.
#include "script/fast/compiled_multi_assignment.h"

#include <cstdint>
#include <string>

#include "script/executors/argument_buffer.h"
#include "script/executors/bytecode_executor.h"
#include "script/fast/compiled_loop_body.h"
#include "script/fast/inline_multiple_assignment.h"

namespace sorrel {
namespace {

// The slot of a name in the body, added at its first use (the same list the other steps use).
bool nameSlot(CompiledLoopBody& body, const ParsedScriptLine& line, std::size_t token,
              std::uint16_t& slot) {
  if (token >= line.tokens.size() || token >= line.tokenInfo.size()) return false;
  const std::string& text = line.tokens[token];
  for (std::size_t i = 0; i < body.names.size(); ++i) {
    if (*body.names[i].text == text) {
      slot = static_cast<std::uint16_t>(i);
      return true;
    }
  }
  if (body.names.size() >= UINT16_MAX) return false;
  slot = static_cast<std::uint16_t>(body.names.size());
  body.names.push_back({&text, &line.tokenInfo[token]});
  return true;
}

const FastExprNode* nodeAt(const FastExpression& e, std::int32_t n) {
  return n >= 0 && static_cast<std::size_t>(n) < e.nodes.size()
             ? &e.nodes[static_cast<std::size_t>(n)]
             : nullptr;
}

bool compileArgument(CompiledLoopBody& body, const ParsedScriptLine& line,
                     const FastExpression& e, std::int32_t n, CompiledMultiArgument& out) {
  const FastExprNode* x = nodeAt(e, n);
  if (!x) return false;
  switch (x->kind) {
    case FastExprNodeKind::Variable: {
      std::uint16_t slot = 0;
      if (!nameSlot(body, line, x->token, slot)) return false;
      out.name = slot;
      return true;
    }
    case FastExprNodeKind::Int:
      out.literal = Variable(static_cast<int>(x->intValue));
      return true;
    case FastExprNodeKind::Float:
      out.literal = Variable(x->floatValue);
      return true;
    case FastExprNodeKind::Bool:
      out.literal = Variable(x->boolValue);
      return true;
    case FastExprNodeKind::Nil:
      out.literal = Variable();
      return true;
    case FastExprNodeKind::String:
      if (x->stringIndex >= e.strings.size()) return false;
      out.literal = Variable(e.strings[x->stringIndex]);
      return true;
    default:
      return false;
  }
}

}  // namespace

bool compileMultiAssignStep(CompiledLoopBody& body, const ParsedScriptLine& line,
                            CompiledLoopStep& step) {
  // The lines the assignment statement sends to its multiple-target call road, and no other.
  if (!line.isAssignment || line.scopePrefix != ScopePrefix::None ||
      line.operatorIndex >= line.tokens.size() || line.tokens[line.operatorIndex] != "=" ||
      line.singleValueCall.valid || line.singleValueExpression.valid ||
      line.targets.size() < 2 || line.targets.size() > kInlineArguments ||
      !isMultipleTargetCall(line)) {
    return false;
  }
  CompiledMultiAssign m;
  for (const ParsedAssignmentTarget& target : line.targets) {
    std::uint16_t slot = 0;
    if (!target.indexRanges.empty() || !nameSlot(body, line, target.nameIndex, slot)) {
      return false;
    }
    body.names[slot].written = true;
    m.targets.push_back(slot);
  }
  const FastExpression& e = line.valueExpressions[0];
  const FastExprNode& call = e.nodes[static_cast<std::size_t>(e.root)];
  if (call.intValue < 0 || static_cast<std::size_t>(call.intValue) > kInlineArguments ||
      call.right < 0 ||
      static_cast<std::size_t>(call.right) + static_cast<std::size_t>(call.intValue) >
          e.callArgs.size() ||
      call.operationEndToken == kNoFastToken || call.operationEndToken >= line.tokens.size()) {
    return false;
  }
  const FastExprNode* callee = nodeAt(e, call.left);
  if (!callee) return false;
  if (callee->kind == FastExprNodeKind::Variable) {
    if (!nameSlot(body, line, callee->token, m.callee)) return false;
  } else {
    const FastExprNode* holder = nodeAt(e, callee->left);
    const FastExprNode* key = nodeAt(e, callee->right);
    if (callee->kind != FastExprNodeKind::Index || !holder || !key ||
        holder->kind != FastExprNodeKind::Variable || key->kind != FastExprNodeKind::String ||
        key->stringIndex >= e.strings.size() ||
        !nameSlot(body, line, holder->token, m.callee)) {
      return false;
    }
    m.calleeKey = &e.strings[key->stringIndex];
  }
  m.args.resize(static_cast<std::size_t>(call.intValue));
  for (std::size_t i = 0; i < m.args.size(); ++i) {
    if (!compileArgument(body, line, e, e.callArgs[static_cast<std::size_t>(call.right) + i],
                         m.args[i])) {
      return false;
    }
  }
  step.kind = CompiledLoopStep::Kind::MultiAssign;
  step.value = static_cast<std::int32_t>(body.multiAssigns.size());
  step.callEnd = &line.tokens[call.operationEndToken];
  step.endToken = step.callEnd;
  body.multiAssigns.push_back(std::move(m));
  return true;
}

// The statement run whole, line and error position included, as its road runs it; false, having
// run nothing, when it needs that road.
bool BytecodeRunner::runCompiledMultiAssign(const CompiledLoopBody& body,
                                            const CompiledLoopStep& step,
                                            const CompiledSlotView& slots) {
  const CompiledMultiAssign& m = body.multiAssigns[static_cast<std::size_t>(step.value)];
  if (!slots.room || !roadOn(s_, Road::CompiledMultipleAssignment)) return false;
  const Variable* callee = slots.slots[m.callee];
  if (!callee) return false;
  if (m.calleeKey) {
    const TablePtr* held = callee->tablePtr();
    const VariableTable* t = held ? held->get() : nullptr;
    if (!t) return false;
    const auto it = t->find(*m.calleeKey);
    if (it == t->end()) return false;
    callee = &it->second;
  }
  if (callee->type != VarType::Function) return false;
  for (const std::uint16_t target : m.targets) {
    if (!slots.slots[target]) return false;
  }
  const std::size_t count = m.args.size();
  ArgumentBuffer args(count);
  for (std::size_t i = 0; i < count; ++i) {
    const CompiledMultiArgument& a = m.args[i];
    if (a.name < 0) {
      args[i] = a.literal;
      continue;
    }
    const Variable* v = slots.slots[a.name];
    if (!v) return false;
    args[i] = *v;
  }
  // Our own reference: the call may reassign the name it was made through.
  const Variable held = *callee;
  const bool runsScript = multipleTargetCallRunsScript(held);

  noteRoadTaken(s_, Road::CompiledMultipleAssignment);
  enter(p_.lines[step.line]);
  result = Variable();
  s_.errorToken.assign(*step.callEnd);
  const std::size_t targets = m.targets.size();
  ArgumentBuffer values(targets);
  bool stored = false;
  try {
    stored = callForMultipleTargets(s_, held, args.data(), count, values.data(), targets);
  } catch (...) {
    // The callee may have moved the error position before it failed.
    s_.errorToken.assign(*step.callEnd);
    throw;
  }
  if (!stored) return true;
  if (!runsScript) {
    // Nothing ran that could rebind a name: the slots are the targets.
    for (std::size_t i = 0; i < targets; ++i) *slots.slots[m.targets[i]] = std::move(values[i]);
    return true;
  }
  // Script code ran: each target is looked up again as the statement's road stores it.
  *slots.stale = true;
  for (std::size_t i = 0; i < targets; ++i) {
    const CompiledLoopName& n = body.names[m.targets[i]];
    if (Variable* existing = s_.resolveExistingVariableFastMutable(*n.text, n.info, true)) {
      *existing = std::move(values[i]);
    } else {
      s_.pushVariable(*n.text, values[i]);
      if (n.info) s_.rememberGlobalSlot(*n.info, s_.globalValues.size() - 1);
    }
  }
  return true;
}

}  // namespace sorrel
