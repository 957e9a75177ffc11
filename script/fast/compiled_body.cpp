// Function bodies compiled once into statement handlers bound to parameter slots and pre-hashed
// field keys. A handler reads only parameters of the running call, numeric literals and string-
// keyed fields of tables in those parameters, and declines (having changed nothing) on any other
// value; the line then runs on the statement core as the executors run it. Statement order,
// positions, coroutine turns, soft aborts and reports come from the statement core's own loop.
#include "script/fast/compiled_body.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "script/executors/execution_guards.h"
#include "script/executors/statement_core.h"
#include "script/fast/road_chooser.h"

namespace sorrel {

namespace {

using Scalar = SorrelScript::FastScalarValue;
using ScalarKind = SorrelScript::FastScalarKind;
using ExprKind = FastExprNodeKind;

enum class NodeKind : std::uint8_t {
  Int,
  Float,
  Param,
  Field,
  Negate,
  Add,
  Subtract,
  Multiply,
  Less,
  Greater,
  LessEqual,
  GreaterEqual,
  And,
  Or,
};

bool yieldsBool(NodeKind k) { return k >= NodeKind::Less; }

struct Node {
  NodeKind kind = NodeKind::Int;
  std::int32_t left = -1;
  std::int32_t right = -1;
  std::uint16_t slot = 0;  // a parameter's entry in the call scope
  std::uint32_t key = 0;   // a field's key in CompiledStatementBody::keys
  std::int32_t intValue = 0;
  float floatValue = 0.0f;
};

// A constant string key, hashed once: a lookup scans only the bucket the hash selects and
// confirms the key text, so a table of any history is read correctly.
struct FieldKey {
  std::string text;
  std::size_t hash = 0;
};

enum class OpKind : std::uint8_t { StoreField, UpdateField, StoreParam, UpdateParam, If, General };

// A branch's condition when it has none (else) or the statement core reads it.
constexpr std::int32_t kElseBranch = -1;
constexpr std::int32_t kCoreCondition = -2;

struct Branch {
  std::uint32_t line = 0;
  std::int32_t condition = kCoreCondition;
  std::vector<std::uint32_t> body;  // ops
  std::uint32_t terminator = 0;     // the else, elseif or end line the body stops at
};

struct Op {
  OpKind kind = OpKind::General;
  char op = '=';
  std::uint16_t slot = 0;
  std::uint32_t line = 0;
  std::uint32_t key = 0;
  std::int32_t value = -1;
  std::vector<Branch> branches;
};

}  // namespace

struct CompiledStatementBody {
  std::vector<Node> nodes;
  std::vector<FieldKey> keys;
  std::vector<Op> ops;
  std::vector<std::uint32_t> top;
};

namespace {

// ---- Compilation ---------------------------------------------------------------------------

class BodyCompiler {
 public:
  BodyCompiler(const ScriptCallable& callable, CompiledStatementBody& out)
      : callable_(callable), lines_(callable.body), out_(out) {}

  bool compileRange(std::size_t first, std::size_t end, std::vector<std::uint32_t>& ops) {
    std::size_t i = first;
    while (i < end) {
      const ParsedScriptLine& line = lines_[i];
      if (line.tokens.empty()) {
        ++i;
        continue;
      }
      switch (line.kind) {
        case ParsedLineKind::Statement:
          // A scope prefix adds a name some later read would have to look for first.
          if (line.scopePrefix != ScopePrefix::None) return false;
          ops.push_back(addOp(statement(i)));
          ++i;
          break;
        case ParsedLineKind::Return: {
          Op op;
          op.line = static_cast<std::uint32_t>(i);
          ops.push_back(addOp(std::move(op)));
          ++i;
          break;
        }
        case ParsedLineKind::If: {
          std::size_t after = 0;
          if (!ifBlock(i, end, after)) return false;
          ops.push_back(static_cast<std::uint32_t>(out_.ops.size() - 1));
          i = after;
          break;
        }
        default:
          return false;
      }
    }
    return true;
  }

  bool gained() const { return gained_; }

 private:
  std::uint32_t addOp(Op op) {
    out_.ops.push_back(std::move(op));
    return static_cast<std::uint32_t>(out_.ops.size() - 1);
  }

  bool ifBlock(std::size_t first, std::size_t end, std::size_t& after) {
    Op op;
    op.kind = OpKind::If;
    op.line = static_cast<std::uint32_t>(first);
    std::size_t b = first;
    for (;;) {
      const ParsedScriptLine& line = lines_[b];
      const std::size_t next =
          line.nextBranchIndex != ParsedScriptLine::npos ? line.nextBranchIndex : line.endIndex;
      if (next == ParsedScriptLine::npos || next <= b || next >= end) return false;
      Branch branch;
      branch.line = static_cast<std::uint32_t>(b);
      branch.terminator = static_cast<std::uint32_t>(next);
      if (line.kind == ParsedLineKind::Else) {
        branch.condition = kElseBranch;
      } else if (line.conditionExpression.valid) {
        const std::int32_t n = node(line.conditionExpression, line.conditionExpression.root, line);
        if (n >= 0 && yieldsBool(out_.nodes[static_cast<std::size_t>(n)].kind)) {
          branch.condition = n;
          gained_ = true;
        }
      }
      if (!compileRange(b + 1, next, branch.body)) return false;
      op.branches.push_back(std::move(branch));
      const ParsedLineKind k = lines_[next].kind;
      if (k == ParsedLineKind::End) {
        after = next + 1;
        break;
      }
      if (k != ParsedLineKind::ElseIf && k != ParsedLineKind::Else) return false;
      if (line.kind == ParsedLineKind::Else) return false;
      b = next;
    }
    addOp(std::move(op));
    return true;
  }

  // A handler for an assignment of one numeric value to a parameter or to a constant-keyed field
  // of one; any other statement stays with the statement core.
  Op statement(std::size_t index) {
    const ParsedScriptLine& line = lines_[index];
    Op general;
    general.line = static_cast<std::uint32_t>(index);
    if (!line.prepared || !line.isAssignment || line.targets.size() != 1 ||
        line.valueRanges.size() != 1 || line.singleValueCall.valid ||
        line.operatorIndex >= line.tokens.size()) {
      return general;
    }
    // The record the executors read for the value: a name target's single-value record (whose
    // validity also decides how the bytecode runner takes the line), else the range's record.
    const ParsedAssignmentTarget& first = line.targets[0];
    const FastExpression* value =
        first.indexRanges.empty()
            ? (line.singleValueExpression.valid ? &line.singleValueExpression : nullptr)
            : (!line.valueExpressions.empty() && line.valueExpressions[0].valid
                   ? &line.valueExpressions[0]
                   : nullptr);
    if (!value) return general;
    const std::string& opToken = line.tokens[line.operatorIndex];
    char op = '\0';
    if (opToken == "=") {
      op = '=';
    } else if (opToken == "+=" || opToken == "-=" || opToken == "*=") {
      op = opToken[0];
    } else {
      return general;
    }
    const ParsedAssignmentTarget& target = line.targets[0];
    std::uint16_t slot = 0;
    if (target.nameIndex >= line.tokens.size() || !paramSlot(line.tokens[target.nameIndex], slot)) {
      return general;
    }
    const std::int32_t v = node(*value, value->root, line);
    if (v < 0 || yieldsBool(out_.nodes[static_cast<std::size_t>(v)].kind)) return general;
    Op compiled = general;
    compiled.op = op;
    compiled.slot = slot;
    compiled.value = v;
    if (target.indexRanges.empty()) {
      compiled.kind = op == '=' ? OpKind::StoreParam : OpKind::UpdateParam;
    } else {
      if (target.indexRanges.size() != 1 || target.indexExpressions.size() != 1) return general;
      const FastExpression& key = target.indexExpressions[0];
      if (!key.valid || key.root < 0 || static_cast<std::size_t>(key.root) >= key.nodes.size()) {
        return general;
      }
      const FastExprNode& k = key.nodes[static_cast<std::size_t>(key.root)];
      if (k.kind != ExprKind::String || k.stringIndex >= key.strings.size()) return general;
      compiled.kind = op == '=' ? OpKind::StoreField : OpKind::UpdateField;
      compiled.key = addKey(key.strings[k.stringIndex]);
    }
    gained_ = true;
    return compiled;
  }

  // The first parameter of the name: the entry the call scope's search finds.
  bool paramSlot(const std::string& name, std::uint16_t& slot) const {
    for (std::size_t i = 0; i < callable_.params.size() && i <= 0xFFFF; ++i) {
      if (callable_.params[i] == name) {
        slot = static_cast<std::uint16_t>(i);
        return true;
      }
    }
    return false;
  }

  std::uint32_t addKey(const std::string& text) {
    for (std::size_t i = 0; i < out_.keys.size(); ++i) {
      if (out_.keys[i].text == text) return static_cast<std::uint32_t>(i);
    }
    out_.keys.push_back({text, std::hash<std::string>{}(text)});
    return static_cast<std::uint32_t>(out_.keys.size() - 1);
  }

  // The node for subtree `n` of a fast record, or -1 when it holds anything but the kinds above.
  std::int32_t node(const FastExpression& e, std::int32_t n, const ParsedScriptLine& line) {
    if (n < 0 || static_cast<std::size_t>(n) >= e.nodes.size()) return -1;
    const FastExprNode& x = e.nodes[static_cast<std::size_t>(n)];
    Node out;
    switch (x.kind) {
      case ExprKind::Int:
        out.kind = NodeKind::Int;
        out.intValue = x.intValue;
        break;
      case ExprKind::Float:
        out.kind = NodeKind::Float;
        out.floatValue = x.floatValue;
        break;
      case ExprKind::Variable:
        out.kind = NodeKind::Param;
        if (x.token >= line.tokens.size() || !paramSlot(line.tokens[x.token], out.slot)) return -1;
        break;
      case ExprKind::Index: {
        if (x.left < 0 || x.right < 0 || static_cast<std::size_t>(x.left) >= e.nodes.size() ||
            static_cast<std::size_t>(x.right) >= e.nodes.size()) {
          return -1;
        }
        const FastExprNode& container = e.nodes[static_cast<std::size_t>(x.left)];
        const FastExprNode& key = e.nodes[static_cast<std::size_t>(x.right)];
        if (container.kind != ExprKind::Variable || key.kind != ExprKind::String ||
            container.token >= line.tokens.size() || key.stringIndex >= e.strings.size() ||
            !paramSlot(line.tokens[container.token], out.slot)) {
          return -1;
        }
        out.kind = NodeKind::Field;
        out.key = addKey(e.strings[key.stringIndex]);
        break;
      }
      case ExprKind::Negate:
        out.kind = NodeKind::Negate;
        out.left = node(e, x.left, line);
        if (out.left < 0 || yieldsBool(kindOf(out.left))) return -1;
        break;
      case ExprKind::Add:
      case ExprKind::Subtract:
      case ExprKind::Multiply:
      case ExprKind::Less:
      case ExprKind::Greater:
      case ExprKind::LessEqual:
      case ExprKind::GreaterEqual: {
        out.kind = x.kind == ExprKind::Add             ? NodeKind::Add
                   : x.kind == ExprKind::Subtract      ? NodeKind::Subtract
                   : x.kind == ExprKind::Multiply      ? NodeKind::Multiply
                   : x.kind == ExprKind::Less          ? NodeKind::Less
                   : x.kind == ExprKind::Greater       ? NodeKind::Greater
                   : x.kind == ExprKind::LessEqual     ? NodeKind::LessEqual
                                                       : NodeKind::GreaterEqual;
        out.left = node(e, x.left, line);
        out.right = node(e, x.right, line);
        if (out.left < 0 || out.right < 0 || yieldsBool(kindOf(out.left)) ||
            yieldsBool(kindOf(out.right))) {
          return -1;
        }
        break;
      }
      case ExprKind::And:
      case ExprKind::Or:
        out.kind = x.kind == ExprKind::And ? NodeKind::And : NodeKind::Or;
        out.left = node(e, x.left, line);
        out.right = node(e, x.right, line);
        if (out.left < 0 || out.right < 0 || !yieldsBool(kindOf(out.left)) ||
            !yieldsBool(kindOf(out.right))) {
          return -1;
        }
        break;
      default:
        return -1;
    }
    out_.nodes.push_back(out);
    return static_cast<std::int32_t>(out_.nodes.size() - 1);
  }

  NodeKind kindOf(std::int32_t n) const { return out_.nodes[static_cast<std::size_t>(n)].kind; }

  const ScriptCallable& callable_;
  const std::vector<ParsedScriptLine>& lines_;
  CompiledStatementBody& out_;
  bool gained_ = false;
};

// ---- Running -------------------------------------------------------------------------------

std::int32_t wrapInt(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

bool numericScalar(const Variable& v, Scalar& out) {
  if (v.type == VarType::Int) {
    out.kind = ScalarKind::Int;
    out.intValue = v.intValue();
    return true;
  }
  if (v.type == VarType::Float) {
    out.kind = ScalarKind::Float;
    out.floatValue = v.floatValue();
    return true;
  }
  return false;
}

// As the value operations widen a number for a 32-bit float step.
float widened(const Scalar& v) {
  return v.kind == ScalarKind::Float ? v.floatValue
                                     : static_cast<float>(static_cast<double>(v.intValue));
}

double asDouble(const Scalar& v) {
  return v.kind == ScalarKind::Float ? static_cast<double>(v.floatValue)
                                     : static_cast<double>(v.intValue);
}

// The entry of a table held by `container` under `key`; null for anything else.
Variable* fieldOf(const Variable& container, const FieldKey& key) {
  const TablePtr* held = container.tablePtr();
  if (!held || !*held) return nullptr;
  VariableTable& table = **held;
  const std::size_t buckets = table.bucket_count();
  if (buckets > 0) {
    // Most buckets hold one entry: the first is checked without the local iterator's step.
    const std::size_t b = key.hash % buckets;
    const auto it = table.begin(b);
    if (it != table.end(b) && sameScopeName(it->first, key.text)) return &it->second;
  }
  // The bucket guess is the library's layout; the search settles any other.
  const auto it = table.find(key.text);
  return it == table.end() ? nullptr : &it->second;
}

// One block of a compiled body, run on the statement core's loop as a tree-walked block is.
class CompiledBlock : public StatementCore {
 public:
  CompiledBlock(SorrelScript& script, const ExecutorPolicy& policy,
                const CompiledStatementBody& body, const std::vector<ParsedScriptLine>& lines,
                std::size_t frame, DeferredCallScope* deferred = nullptr)
      : StatementCore(script, policy),
        body_(body),
        lines_(lines),
        frame_(frame),
        deferred_(deferred) {}

  Variable run(const std::vector<std::uint32_t>& ops, const ParsedScriptLine* terminator,
               BlockSignal& signal) {
    checkScriptStack();
    signal = BlockSignal::None;
    for (const std::uint32_t index : ops) {
      const Op& op = body_.ops[index];
      const ParsedScriptLine& line = lines_[op.line];
      // A handler calls nothing, so while nothing is pending at the boundary (no coroutine to
      // serve, no parked failure, no soft abort) it needs none of the loop's checks after it.
      if (op.kind != OpKind::General && !s_.scheduledCoroutine &&
          !s_.parkedCoroutineException && !s_.shouldAbortForSoftRaisedError()) {
        if (op.kind == OpKind::If) {
          const IfRun r = runIfDirect(op, signal);
          if (r == IfRun::Stopped) return std::move(result);
          if (r == IfRun::Finished) continue;
        } else {
          enter(line);
          if (handle(op)) continue;
        }
      }
      // Anything else is one statement of the statement core's loop: its checks, position,
      // report and coroutine turn; it may see names, so the call scope is made first.
      makeScope();
      bool taken = false;
      bool finished = false;
      bool stop = false;
      auto peek = [&] {
        if (taken) return Peek::End;
        taken = true;
        enter(line);
        return Peek::Run;
      };
      auto step = [&] {
        stop = runOp(op, signal);
        finished = true;
        return stop;
      };
      result = runStatements(peek, step);
      // Not run (a soft abort), stopped, or ended by a failure a soft abort absorbed.
      if (!taken || stop || !finished) return std::move(result);
    }
    if (terminator) enter(*terminator);
    return std::move(result);
  }

 private:
  // The call scope entry of a parameter. The scope is found afresh for each statement (callees
  // and coroutine turns between statements may move the stack); a handler calls nothing.
  Variable* param(std::uint16_t slot) {
    if (light_) return slot < scopeSize_ ? &light_[slot] : nullptr;
    return slot < scopeSize_ ? &scope_[slot].second : nullptr;
  }

  void makeScope() {
    if (deferred_ && !deferred_->made) deferred_->make();
  }

  void bindScope() {
    if (deferred_) {
      if (!deferred_->made) {
        light_ = deferred_->params;
        scopeSize_ = deferred_->count;
        return;
      }
      light_ = nullptr;
      frame_ = deferred_->frame;
    }
    if (frame_ < s_.callScopes.size()) {
      Scope& scope = s_.callScopes[frame_];
      scope_ = scope.data();
      scopeSize_ = scope.size();
    } else {
      scope_ = nullptr;
      scopeSize_ = 0;
    }
  }

  Variable* field(const Node& n) {
    const Variable* container = param(n.slot);
    return container ? fieldOf(*container, body_.keys[n.key]) : nullptr;
  }

  bool scalar(std::int32_t index, Scalar& out) {
    const Node& n = body_.nodes[static_cast<std::size_t>(index)];
    // The leaves most operands are, without the call.
    if (n.kind == NodeKind::Field) {
      const Variable* v = field(n);
      return v && numericScalar(*v, out);
    }
    if (n.kind == NodeKind::Int) {
      out.kind = ScalarKind::Int;
      out.intValue = n.intValue;
      return true;
    }
    return composite(n, out);
  }

  bool composite(const Node& n, Scalar& out) {
    switch (n.kind) {
      case NodeKind::Int:
        out.kind = ScalarKind::Int;
        out.intValue = n.intValue;
        return true;
      case NodeKind::Float:
        out.kind = ScalarKind::Float;
        out.floatValue = n.floatValue;
        return true;
      case NodeKind::Param: {
        const Variable* v = param(n.slot);
        return v && numericScalar(*v, out);
      }
      case NodeKind::Field: {
        const Variable* v = field(n);
        return v && numericScalar(*v, out);
      }
      case NodeKind::Negate:
        if (!scalar(n.left, out)) return false;
        if (out.kind == ScalarKind::Float) {
          out.floatValue = -out.floatValue;
        } else {
          out.intValue = wrapInt(-static_cast<std::int64_t>(out.intValue));
        }
        return true;
      case NodeKind::Add:
      case NodeKind::Subtract:
      case NodeKind::Multiply: {
        Scalar a;
        Scalar b;
        if (!scalar(n.left, a) || !scalar(n.right, b)) return false;
        if (a.kind == ScalarKind::Int && b.kind == ScalarKind::Int) {
          const std::int64_t x = a.intValue;
          const std::int64_t y = b.intValue;
          out.kind = ScalarKind::Int;
          out.intValue = wrapInt(n.kind == NodeKind::Add        ? x + y
                                 : n.kind == NodeKind::Subtract ? x - y
                                                                : x * y);
          return true;
        }
        const float x = widened(a);
        const float y = widened(b);
        out.kind = ScalarKind::Float;
        out.floatValue = n.kind == NodeKind::Add        ? x + y
                         : n.kind == NodeKind::Subtract ? x - y
                                                        : x * y;
        return true;
      }
      default:
        return false;
    }
  }

  bool truth(std::int32_t index, bool& out) {
    const Node& n = body_.nodes[static_cast<std::size_t>(index)];
    switch (n.kind) {
      case NodeKind::Less:
      case NodeKind::Greater:
      case NodeKind::LessEqual:
      case NodeKind::GreaterEqual: {
        Scalar a;
        Scalar b;
        if (!scalar(n.left, a) || !scalar(n.right, b)) return false;
        const double x = asDouble(a);
        const double y = asDouble(b);
        // As the value comparison orders numbers: NaN compares as equal.
        const int c = x < y ? -1 : (x > y ? 1 : 0);
        out = n.kind == NodeKind::Less      ? c < 0
              : n.kind == NodeKind::Greater ? c > 0
              : n.kind == NodeKind::LessEqual ? c <= 0
                                              : c >= 0;
        return true;
      }
      case NodeKind::And:
      case NodeKind::Or: {
        bool first = false;
        if (!truth(n.left, first)) return false;
        if (first == (n.kind == NodeKind::Or)) {
          out = first;
          return true;
        }
        return truth(n.right, out);
      }
      default:
        return false;
    }
  }

  // A numeric store or update of `target`; false (nothing changed) when either side is not a
  // plain number or the update is not one the scalar step makes.
  bool apply(Variable& target, const Op& op, const Scalar& value) {
    if (op.op == '=') {
      SorrelScript::assignFastScalarToVariable(target, value);
      return true;
    }
    if (target.type != VarType::Int && target.type != VarType::Float) return false;
    return s_.tryApplyFastScalarOperationInPlace(target, op.op, value);
  }

  // A field or parameter handler; false, having changed nothing, when it declines.
  bool handle(const Op& op) {
    bindScope();
    Scalar value;
    if (!scalar(op.value, value)) return false;
    if (op.kind == OpKind::StoreField || op.kind == OpKind::UpdateField) {
      const Variable* container = param(op.slot);
      Variable* target = container ? fieldOf(*container, body_.keys[op.key]) : nullptr;
      if (!target || !apply(*target, op, value)) return false;
      // An indexed assignment leaves no value.
      result = Variable();
      return true;
    }
    Variable* target = param(op.slot);
    if (!target || !apply(*target, op, value)) return false;
    // A single-target assignment leaves no value, as the assignment statement does.
    result = Variable();
    return true;
  }

  bool runOp(const Op& op, BlockSignal& signal) {
    if (op.kind == OpKind::If) return runIf(op, signal);
    if (op.kind != OpKind::General && handle(op)) return aborted();
    const ParsedScriptLine& line = lines_[op.line];
    if (line.kind == ParsedLineKind::Return) return runReturn(line, signal);
    return runLine(line);
  }

  enum class IfRun : std::uint8_t { Declined, Finished, Stopped };

  // An if block whose conditions up to the branch taken are all compiled, run as the statement
  // core's loop runs it as one statement (its turn, stop, checks and report after it), without
  // the loop; Declined, having changed nothing but the position, at the first condition that is
  // not. Compiled conditions read without effects, so evaluating them again later is harmless.
  IfRun runIfDirect(const Op& op, BlockSignal& signal) {
    const Branch* taken = nullptr;
    for (const Branch& branch : op.branches) {
      enter(lines_[branch.line]);
      if (branch.condition == kElseBranch) {
        taken = &branch;
        break;
      }
      bool holds = false;
      bindScope();
      if (branch.condition < 0 || !truth(branch.condition, holds)) return IfRun::Declined;
      if (holds) {
        taken = &branch;
        break;
      }
    }
    const bool outsideTurn = !s_.inCoroutineTurn;
    try {
      bool stop = false;
      if (taken) {
        BlockSignal bodySignal = BlockSignal::None;
        CompiledBlock inner(s_, policy_, body_, lines_, frame_, deferred_);
        result = inner.run(taken->body, &lines_[taken->terminator], bodySignal);
        stop = afterBranch(bodySignal, signal);
      }
      if (outsideTurn && s_.scheduledCoroutine) s_.serviceScheduledCoroutineTurnNoThrow();
      if (stop) return IfRun::Stopped;
      if (s_.parkedCoroutineException) s_.rethrowPendingCoroutineException();
      // The loop would end at its next statement; the block's next op ends there too.
      if (s_.shouldAbortForSoftRaisedError()) result = Variable();
    } catch (const std::exception& e) {
      if (s_.shouldAbortForSoftRaisedError()) {
        result = Variable();
        return IfRun::Stopped;
      }
      // The report names the callee's script, as it would with the call scope made at entry.
      makeScope();
      report(e);
    }
    return IfRun::Finished;
  }

  bool runIf(const Op& op, BlockSignal& signal) {
    for (const Branch& branch : op.branches) {
      const ParsedScriptLine& line = lines_[branch.line];
      enter(line);
      if (branch.condition != kElseBranch) {
        bool holds = false;
        bindScope();
        if (branch.condition < 0 || !truth(branch.condition, holds)) {
          makeScope();
          holds = condition(line, "if");
        }
        if (aborted()) return true;
        if (!holds) continue;
      }
      BlockSignal bodySignal = BlockSignal::None;
      CompiledBlock inner(s_, policy_, body_, lines_, frame_, deferred_);
      result = inner.run(branch.body, &lines_[branch.terminator], bodySignal);
      return afterBranch(bodySignal, signal);
    }
    return false;
  }

  const CompiledStatementBody& body_;
  const std::vector<ParsedScriptLine>& lines_;
  std::size_t frame_;
  DeferredCallScope* deferred_;
  std::pair<std::string, Variable>* scope_ = nullptr;
  Variable* light_ = nullptr;  // the deferred parameters while the call scope is not made
  std::size_t scopeSize_ = 0;
};

}  // namespace

std::shared_ptr<const CompiledStatementBody> compileFunctionBody(
    const SorrelScript& script, const ScriptCallable& callable) {
  if (!script.fastPathEnabled || callable.isNative || callable.isDecay ||
      callable.fastBodyKind != FastBodyKind::None || callable.body.empty()) {
    return nullptr;
  }
  auto body = std::make_shared<CompiledStatementBody>();
  BodyCompiler compiler(callable, *body);
  if (!compiler.compileRange(0, callable.body.size(), body->top) || !compiler.gained()) {
    return nullptr;
  }
  return body;
}

bool compiledStatementsRunNow(const SorrelScript& script, const ScriptCallable& callable) {
  if (!script.fastPathEnabled) return false;
  for (std::size_t k = script.blockScopeBase; k < script.blockScopes.size(); ++k) {
    for (const auto& entry : script.blockScopes[k]) {
      for (const std::string& p : callable.params) {
        if (sameScopeName(entry.first, p)) return false;
      }
    }
  }
  return true;
}

Variable runCompiledStatements(SorrelScript& script, const ScriptCallable& callable,
                               BlockSignal& signal) {
  noteRoadTaken(script, Road::CompiledBodies);
  const ExecutorPolicy& policy = callable.program ? kBytecodePolicy : kTreeWalkPolicy;
  CompiledBlock block(script, policy, *callable.compiledStatements, callable.body,
                      script.callScopes.size() - 1);
  return block.run(callable.compiledStatements->top, nullptr, signal);
}

Variable runCompiledStatementsDeferred(SorrelScript& script, const ScriptCallable& callable,
                                       DeferredCallScope& deferred, BlockSignal& signal) {
  noteRoadTaken(script, Road::CompiledBodies);
  noteRoadTaken(script, Road::DeferredCallScopes);
  const ExecutorPolicy& policy = callable.program ? kBytecodePolicy : kTreeWalkPolicy;
  CompiledBlock block(script, policy, *callable.compiledStatements, callable.body, 0, &deferred);
  return block.run(callable.compiledStatements->top, nullptr, signal);
}

}  // namespace sorrel
