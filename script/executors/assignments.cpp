// Assignment statements: plain, compound, multiple, local and native declarations, and targets
// with bracketed indices.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "script/executors/argument_buffer.h"
#include "script/fast/inline_multiple_assignment.h"
#include "script/fast/road_chooser.h"
#include "script/sorrel_script.h"
#include "script/front_end/tokens.h"
#include "script/values/value_operations.h"

namespace sorrel {
namespace {

using Range = std::pair<std::size_t, std::size_t>;

// Matches tokens from the opening bracket at `pos`; returns the position after its closing one,
// or npos when it does not close.
std::size_t skipGroup(const std::vector<std::string>& tokens, std::size_t pos, std::size_t end) {
  int depth = 0;
  for (std::size_t i = pos; i < end; ++i) {
    const std::string& t = tokens[i];
    if (t == "(" || t == "[" || t == "{") {
      ++depth;
    } else if (t == ")" || t == "]" || t == "}") {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string::npos;
}

bool isOpeningBracket(const std::string& t) { return t == "(" || t == "[" || t == "{"; }

// Whether the value range is a call at its root: one primary followed by index and call groups, the
// last of them a call. Parentheses and a unary "+" make no value of their own, so "(f())" and
// "+f()" are calls at the root too. Only then does a single target take the first of several
// results.
bool isCallAtRoot(const std::vector<std::string>& tokens, Range range) {
  std::size_t pos = range.first;
  const std::size_t end = range.second;
  while (pos < end && tokens[pos] == "+") ++pos;
  if (pos >= end) return false;
  const std::string& first = tokens[pos];
  if (isOpeningBracket(first)) {
    const std::size_t close = skipGroup(tokens, pos, end);
    if (close == std::string::npos) return false;
    if (first == "(" && close == end) return isCallAtRoot(tokens, {pos + 1, end - 1});
    pos = close;
  } else if (first == "-" || first == "#" || first == "!" || first == "not" || first == "...") {
    return false;
  } else {
    ++pos;
  }
  bool lastIsCall = false;
  while (pos < end) {
    const std::string& t = tokens[pos];
    if (t != "(" && t != "[") return false;
    lastIsCall = t == "(";
    pos = skipGroup(tokens, pos, end);
    if (pos == std::string::npos) return false;
  }
  return lastIsCall;
}

// One target of the general road.
struct LValue {
  std::string name;
  std::vector<Variable> keys;
  const TokenAnalysis* analysis = nullptr;
};

// Whether a container copy still stands for the same storage as the element it was read from.
bool sameStorage(const Variable& a, const Variable& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case VarType::Array:
      return a.arrayPtr() && b.arrayPtr() && *a.arrayPtr() == *b.arrayPtr();
    case VarType::Table:
      return a.tablePtr() && b.tablePtr() && *a.tablePtr() == *b.tablePtr();
    case VarType::String:
      return a.stringValue() == b.stringValue();
    default:
      return true;
  }
}

// Walks `keys` from `root`, creating missing containers when `create`, lets `writeLast` write the
// last key and returns the value stored there. Every level is held by value, never by reference
// into its parent: an array may hold itself (a[1] = a), and growing it at a deeper level moves
// the very element the walk came through. Arrays and tables are shared, so writes through a copy
// land in place; a level whose storage was replaced (an array promoted to a table, a string
// element written) is stored back into its parent.
template <typename WriteLast>
Variable writeThroughKeys(SorrelScript& s, Variable& root, const std::vector<Variable>& keys,
                          bool create, WriteLast&& writeLast) {
  std::vector<Variable> levels;
  std::vector<Variable> asRead;
  levels.reserve(keys.size());
  asRead.reserve(keys.size());
  levels.push_back(root);
  asRead.push_back(root);
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    Variable& parent = levels.back();
    if (create && s.getIndexedValue(parent, keys[i]).isNil()) {
      s.setIndexedValue(parent, keys[i],
                        s.prefersArrayStorage(keys[i + 1]) ? Variable::makeArray()
                                                           : Variable::makeTable(),
                        true);
    }
    Variable child = s.getIndexedValueMutable(parent, keys[i], create);
    asRead.push_back(child);
    levels.push_back(std::move(child));
  }
  writeLast(levels.back(), keys.back());
  Variable stored = s.getIndexedValue(levels.back(), keys.back());
  for (std::size_t i = levels.size() - 1; i > 0; --i) {
    if (!sameStorage(levels[i], asRead[i])) {
      s.setIndexedValue(levels[i - 1], keys[i - 1], levels[i], true);
    }
  }
  root = levels[0];
  return stored;
}

class AssignmentRunner {
 public:
  AssignmentRunner(SorrelScript& script, const ParsedScriptLine& line, Variable& result,
                   bool fastRecords)
      : s_(script), line_(line), result_(result), fast_(fastRecords) {
    static const std::string kAssignEquals = "=";
    const std::string& op =
        line.operatorIndex < line.tokens.size() ? line.tokens[line.operatorIndex] : kAssignEquals;
    operator_ = op.empty() ? '\0' : op[0];
    if (line.scopePrefix == ScopePrefix::Native) target_ = SorrelScript::ScopeTarget::CallScope;
    if (line.scopePrefix == ScopePrefix::Local) target_ = SorrelScript::ScopeTarget::BlockScope;
  }

  void run() {
    const std::size_t targets = line_.targets.size();
    const std::size_t values = line_.valueRanges.size();
    if (targets == 1 && values <= 1) {
      const ParsedAssignmentTarget& target = line_.targets[0];
      if (target.indexRanges.empty()) return assignSingleName(target);
      if (target.indexRanges.size() == 1) return assignSingleIndex(target);
      return assignSeveralIndices(target);
    }
    bool anyIndexed = false;
    for (const ParsedAssignmentTarget& t : line_.targets) anyIndexed |= !t.indexRanges.empty();
    if (operator_ == '=' && targets >= 2 && !anyIndexed) return assignSeveralNames();
    assignGeneral();
  }

 private:
  bool compound() const { return operator_ != '='; }

  bool aborted() {
    if (!s_.shouldAbortForSoftRaisedError()) return false;
    result_ = Variable();
    return true;
  }

  const TokenAnalysis* analysisOf(std::size_t token) const {
    return token < line_.tokenInfo.size() ? &line_.tokenInfo[token] : nullptr;
  }

  // A range through its fast record when the executor reads records and the record is valid.
  Variable evaluateRange(Range range, const FastExpression* record) {
    if (fast_ && record && record->valid) {
      return s_.evaluateFastExpression(*record, line_.tokens, line_.tokenInfo);
    }
    std::size_t pos = range.first;
    Variable v = s_.evaluateExpression(line_.tokens, pos, &line_.tokenInfo);
    if (pos != range.second) {
      const std::string_view token =
          pos < line_.tokens.size() ? std::string_view(line_.tokens[pos]) : "EOF";
      s_.throwError("Unexpected token in assignment expression", token, line_.tokens, pos);
    }
    return v;
  }

  const FastExpression* valueRecord(std::size_t i) const {
    return i < line_.valueExpressions.size() ? &line_.valueExpressions[i] : nullptr;
  }

  static const FastExpression* keyRecord(const ParsedAssignmentTarget& target, std::size_t i) {
    return i < target.indexExpressions.size() ? &target.indexExpressions[i] : nullptr;
  }

  Variable singleValue() {
    if (line_.valueRanges.empty()) return Variable();
    if (fast_ && line_.singleValueCall.valid) return singleCall();
    if (fast_ && line_.singleValueExpression.valid) {
      return s_.evaluateFastExpression(line_.singleValueExpression, line_.tokens, line_.tokenInfo);
    }
    return evaluateRange(line_.valueRanges[0], valueRecord(0));
  }

  // A value that is one call of a name: the callee first and then the arguments, as the full
  // evaluator takes them, the arguments in the fixed area.
  Variable singleCall() {
    const FastCallExpression& call = line_.singleValueCall;
    const std::size_t t = call.nameToken;
    Variable callee;
    if (t < line_.tokens.size() && !s_.resolveVariableFast(line_.tokens[t], analysisOf(t), callee)) {
      callee = Variable();
    }
    ArgumentBuffer args(call.args.size());
    for (std::size_t i = 0; i < call.args.size(); ++i) {
      args[i] = s_.evaluateFastExpression(call.args[i], line_.tokens, line_.tokenInfo);
    }
    // The full evaluator takes the closing parenthesis before it calls.
    s_.errorToken.assign(line_.tokens.back());
    return s_.invokeCallableFast(callee, args.data(), call.args.size());
  }

  // A single target keeps only the first result of a call; any other multi-value stays whole.
  Variable singleValueFirstOnly() {
    Variable v = singleValue();
    if (v.type == VarType::Multi && !line_.valueRanges.empty() &&
        isCallAtRoot(line_.tokens, line_.valueRanges[0])) {
      const std::vector<Variable>* results = multiValuesPtr(v);
      if (!results || results->empty()) return Variable();
      return Variable((*results)[0]);
    }
    return v;
  }

  void storeByName(const std::string& name, const TokenAnalysis* analysis, const Variable& value) {
    if (target_ != SorrelScript::ScopeTarget::ExistingOrGlobal) {
      s_.assignVariableFast(name, analysis, value, target_);
      return;
    }
    if (Variable* existing = s_.resolveExistingVariableFastMutable(name, analysis, true)) {
      *existing = value;
      return;
    }
    s_.pushVariable(name, value);
    if (analysis) s_.rememberGlobalSlot(*analysis, s_.globalValues.size() - 1);
  }

  [[noreturn]] void variableNotFound(const std::string& name, std::size_t nameIndex) {
    s_.throwError("Variable not found: " + name, name, line_.tokens, nameIndex);
  }

  Variable applyOperator(const Variable& current, const Variable& operand) {
    return s_.performOperation(current, operator_, operand);
  }

  // A compound operator reads the element, applies the operation and stores without creating, so a
  // missing table key fails in the operation on its nil before the store could name the key.
  void updateElement(Variable& container, const Variable& key, const Variable& operand) {
    const Variable updated = applyOperator(s_.getIndexedValue(container, key), operand);
    s_.setIndexedValue(container, key, updated, false);
  }

  Variable newContainerFor(const Variable& key) {
    return s_.prefersArrayStorage(key) ? Variable::makeArray() : Variable::makeTable();
  }

  void assignSingleName(const ParsedAssignmentTarget& target) {
    const std::string& name = line_.tokens[target.nameIndex];
    const TokenAnalysis* analysis = analysisOf(target.nameIndex);
    if (!compound() && appendToOwnText(name, analysis)) return;
    const Variable value = singleValueFirstOnly();
    if (aborted()) return;
    if (!compound()) return storeByName(name, analysis, value);
    Variable* existing = s_.resolveExistingVariableFastMutable(name, analysis, false);
    if (!existing) variableNotFound(name, target.nameIndex);
    if (!tryApplyOperationInPlace(*existing, operator_, value)) {
      *existing = applyOperator(*existing, value);
    }
  }

  // name = name + operand, with name holding a string: the operand's text goes onto the end of
  // the variable's own string. Copying the left operand and then the sum made every append cost
  // the whole length, so building a text in a loop was quadratic. A string cell another holder
  // shares is copied before the write (mutableStringValue), so no other holder sees the change.
  // Taken only when the operand calls nothing (it cannot change the variable before the append)
  // and binds tighter than "+" (so s + a - b still runs left to right on the general road).
  bool appendToOwnText(const std::string& name, const TokenAnalysis* analysis) {
    if (target_ != SorrelScript::ScopeTarget::ExistingOrGlobal || line_.valueRanges.size() != 1) {
      return false;
    }
    const Range range = line_.valueRanges[0];
    if (range.second > line_.tokens.size() || range.second < range.first + 3 ||
        line_.tokens[range.first] != name || line_.tokens[range.first + 1] != "+" ||
        !operandCallsNothing({range.first + 2, range.second})) {
      return false;
    }
    const Variable* held = s_.resolveExistingVariableFastMutable(name, analysis, false);
    if (!held || held->type != VarType::String) return false;
    const Variable operand = evaluateRange({range.first + 2, range.second}, nullptr);
    if (aborted()) return true;
    Variable* existing = s_.resolveExistingVariableFastMutable(name, analysis, false);
    if (!existing) variableNotFound(name, range.first);
    if (!tryApplyOperationInPlace(*existing, '+', operand)) {
      *existing = applyOperator(*existing, operand);
    }
    return true;
  }

  bool operandCallsNothing(Range range) const {
    const int addPrecedence = binaryOperatorPrecedence(BinaryOperatorKind::Add);
    int depth = 0;
    for (std::size_t i = range.first; i < range.second; ++i) {
      const std::string& t = line_.tokens[i];
      if (t == "(" || t == "function") return false;
      if (t == "[" || t == "{") {
        ++depth;
      } else if (t == "]" || t == "}") {
        --depth;
      } else if (depth == 0) {
        const BinaryOperatorKind kind = classifyBinaryOperator(t);
        if (kind != BinaryOperatorKind::None && binaryOperatorPrecedence(kind) <= addPrecedence) {
          return false;
        }
      }
    }
    return true;
  }

  void assignSingleIndex(const ParsedAssignmentTarget& target) {
    const std::string& name = line_.tokens[target.nameIndex];
    const TokenAnalysis* analysis = analysisOf(target.nameIndex);
    const Variable key = evaluateRange(target.indexRanges[0], keyRecord(target, 0));
    const Variable value = singleValueFirstOnly();
    if (aborted()) return;
    Variable* container = s_.resolveExistingVariableFastMutable(name, analysis, false);
    if (!container) {
      if (compound()) variableNotFound(name, target.nameIndex);
      Variable created = newContainerFor(key);
      s_.setIndexedValue(created, key, value, true);
      return storeByName(name, analysis, created);
    }
    if (!compound()) return s_.setIndexedValue(*container, key, value, true);
    updateElement(*container, key, value);
  }

  // Walks the keys of one target from its variable and writes (or updates) the last key; returns
  // the value stored there.
  Variable assignThroughKeys(const std::string& name, const TokenAnalysis* analysis,
                             std::size_t nameIndex, const std::vector<Variable>& keys,
                             const Variable& value) {
    Variable container;
    if (!s_.resolveVariableFast(name, analysis, container)) {
      if (compound()) variableNotFound(name, nameIndex);
      container = newContainerFor(keys[0]);
      storeByName(name, analysis, container);
    }
    const Variable stored = writeThroughKeys(
        s_, container, keys, !compound(), [&](Variable& last, const Variable& key) {
          if (!compound()) {
            s_.setIndexedValue(last, key, value, true);
          } else {
            updateElement(last, key, value);
          }
        });
    storeByName(name, analysis, container);
    return stored;
  }

  void assignSeveralIndices(const ParsedAssignmentTarget& target) {
    std::vector<Variable> keys;
    keys.reserve(target.indexRanges.size());
    for (std::size_t i = 0; i < target.indexRanges.size(); ++i) {
      keys.push_back(evaluateRange(target.indexRanges[i], keyRecord(target, i)));
    }
    const Variable value = singleValueFirstOnly();
    if (aborted()) return;
    assignThroughKeys(line_.tokens[target.nameIndex], analysisOf(target.nameIndex),
                      target.nameIndex, keys, value);
  }

  // All values are computed before the first target is written, so a, b = b, a swaps.
  void assignSeveralNames() {
    if (fast_ && roadOn(s_, Road::InlineMultipleAssignment) && isMultipleTargetCall(line_)) {
      return assignSeveralFromCall();
    }
    std::vector<Variable> values;
    if (line_.valueRanges.size() <= 1) {
      values.push_back(singleValue());
    } else {
      for (std::size_t i = 0; i < line_.valueRanges.size(); ++i) {
        values.push_back(evaluateRange(line_.valueRanges[i], valueRecord(i)));
      }
    }
    if (aborted()) return;
    spreadSingleMulti(values, line_.valueRanges.size() <= 1);
    for (std::size_t i = 0; i < line_.targets.size(); ++i) {
      const std::size_t nameIndex = line_.targets[i].nameIndex;
      storeByName(line_.tokens[nameIndex], analysisOf(nameIndex),
                  i < values.size() ? values[i] : Variable());
    }
  }

  // a, b = f(x): the results go straight into the targets, no multi-value in between.
  void assignSeveralFromCall() {
    noteRoadTaken(s_, Road::InlineMultipleAssignment);
    const std::size_t targets = line_.targets.size();
    ArgumentBuffer values(targets);
    if (!runMultipleTargetCall(s_, line_, values.data(), targets)) {
      result_ = Variable();
      return;
    }
    for (std::size_t i = 0; i < targets; ++i) {
      const std::size_t nameIndex = line_.targets[i].nameIndex;
      storeByName(line_.tokens[nameIndex], analysisOf(nameIndex), values[i]);
    }
  }

  // One multi-value spreads over several targets.
  void spreadSingleMulti(std::vector<Variable>& values, bool allowed) {
    if (!allowed || values.size() != 1 || values[0].type != VarType::Multi) return;
    const std::vector<Variable>* results = multiValuesPtr(values[0]);
    std::vector<Variable> spread = results ? *results : std::vector<Variable>{};
    values = std::move(spread);
  }

  void assignGeneral() {
    std::vector<LValue> lvalues;
    lvalues.reserve(line_.targets.size());
    for (const ParsedAssignmentTarget& target : line_.targets) {
      LValue lv;
      lv.name = line_.tokens[target.nameIndex];
      lv.analysis = analysisOf(target.nameIndex);
      for (std::size_t i = 0; i < target.indexRanges.size(); ++i) {
        lv.keys.push_back(evaluateRange(target.indexRanges[i], keyRecord(target, i)));
      }
      lvalues.push_back(std::move(lv));
    }
    std::vector<Variable> values;
    if (line_.valueRanges.size() == 1) {
      values.push_back(singleValue());
    } else {
      for (std::size_t i = 0; i < line_.valueRanges.size(); ++i) {
        values.push_back(evaluateRange(line_.valueRanges[i], valueRecord(i)));
      }
    }
    if (aborted()) return;
    if (values.empty()) values.emplace_back();
    spreadSingleMulti(values, lvalues.size() >= 2);

    for (std::size_t i = 0; i < lvalues.size(); ++i) {
      const LValue& lv = lvalues[i];
      const std::size_t nameIndex = line_.targets[i].nameIndex;
      const Variable value = i < values.size() ? values[i] : Variable();
      if (!lv.keys.empty()) {
        result_ = assignThroughKeys(lv.name, lv.analysis, nameIndex, lv.keys, value);
      } else if (!compound()) {
        storeByName(lv.name, lv.analysis, value);
        result_ = value;
      } else {
        Variable* existing = s_.resolveExistingVariableFastMutable(lv.name, lv.analysis, false);
        if (!existing) variableNotFound(lv.name, nameIndex);
        *existing = applyOperator(*existing, value);
        result_ = *existing;
      }
    }
  }

  SorrelScript& s_;
  const ParsedScriptLine& line_;
  Variable& result_;
  bool fast_ = false;
  char operator_ = '=';
  SorrelScript::ScopeTarget target_ = SorrelScript::ScopeTarget::ExistingOrGlobal;
};

}  // namespace

bool SorrelScript::executeAssignment(const ParsedScriptLine& line, Variable& result,
                                     bool fastRecords) {
  if (!line.prepared || !line.isAssignment) return false;
  result = Variable();
  if (line.targets.empty()) return true;
  AssignmentRunner(*this, line, result, fastRecords).run();
  return true;
}

void SorrelScript::storeDeclaredFunction(const std::string& name, const std::vector<Variable>& keys,
                                         const Variable& function, ScopeTarget target) {
  if (keys.empty()) return assignVariable(name, function, target);
  Variable container;
  if (!resolveVariable(name, container)) container = Variable::makeTable();
  writeThroughKeys(*this, container, keys, true, [&](Variable& last, const Variable& key) {
    setIndexedValue(last, key, function, true);
  });
  assignVariable(name, container, target);
}

}  // namespace sorrel
