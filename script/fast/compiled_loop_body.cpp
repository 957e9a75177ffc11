// Loop bodies compiled once into slot-bound steps, run by the numeric-for and while drivers
// without a callback, an instruction switch or a name search per statement.
//
// Why the slots stay good: a compiled step writes values in place and pushes onto arrays; it
// never declares, calls script code or gives a coroutine a turn, so no scope or global moves
// while compiled steps run. Anything else (a statement run on the general road, a coroutine's
// turn) may rebind names, so the slots are bound again after it (the slot rule of every road,
// road_chooser.h). The error position, the line and
// the running result are those of the last statement run; compiled steps leave them to be set
// once, when the general road or a report could next see them.
#include <cstdint>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "script/executors/bytecode_executor.h"
#include "script/fast/compiled_body.h"
#include "script/fast/compiled_loop_body.h"
#include "script/executors/execution_guards.h"
#include "script/fast/road_chooser.h"
#include "script/fast/int_shapes.h"

namespace sorrel {
namespace {

using Node = CompiledIntNode;

// Expressions nested deeper are left to the general road (the recursion stays shallow).
constexpr int kMaxCompiledDepth = 32;

// A body naming more is left to the general road: names are matched one by one when compiling,
// and slots are 16 bits wide in a step.
constexpr std::size_t kMaxCompiledNames = 1024;

// Native stack a push must find beyond what a call needs: the general road calls push from
// deeper frames than the compiled step, so a stack that is nearly spent takes that road and its
// report.
constexpr std::size_t kCompiledPushStackSlack = std::size_t{64} << 10;

class BodyCompiler {
 public:
  explicit BodyCompiler(CompiledLoopBody& out) : out_(out) {}

  // The slot of a name, added at its first use.
  bool name(const ParsedScriptLine& line, std::size_t token, std::uint16_t& slot) {
    if (token >= line.tokens.size() || token >= line.tokenInfo.size()) return false;
    const std::string& text = line.tokens[token];
    for (std::size_t i = 0; i < out_.names.size(); ++i) {
      if (*out_.names[i].text == text) {
        slot = static_cast<std::uint16_t>(i);
        return true;
      }
    }
    if (out_.names.size() >= kMaxCompiledNames) return false;
    slot = static_cast<std::uint16_t>(out_.names.size());
    out_.names.push_back({&text, &line.tokenInfo[token]});
    return true;
  }

  // An int expression of literals, names, array reads and + - * \ %; -1 for anything else.
  std::int32_t expression(const ParsedScriptLine& line, const FastExpression& e, std::int32_t n,
                          int depth = 0) {
    const FastExprNode* x = intShapeNode(e, n);
    if (!x || depth > kMaxCompiledDepth) return -1;
    Node node;
    if (x->hasCall) {
      if (!allowRemove_ || x->kind != FastExprNodeKind::Call) {
        if (x->kind == FastExprNodeKind::Call || !isIntShapeStep(x->kind)) return -1;
      } else {
        return removeCall(line, e, *x);
      }
    }
    switch (x->kind) {
      case FastExprNodeKind::Int:
        node.kind = Node::Kind::Literal;
        node.literal = x->intValue;
        break;
      case FastExprNodeKind::Variable:
        node.kind = Node::Kind::Name;
        if (!name(line, x->token, node.name)) return -1;
        break;
      case FastExprNodeKind::Length: {
        const FastExprNode* holder = intShapeNode(e, x->left);
        if (!holder || holder->kind != FastExprNodeKind::Variable) return -1;
        node.kind = Node::Kind::Length;
        if (!name(line, holder->token, node.name)) return -1;
        break;
      }
      case FastExprNodeKind::Index: {
        const FastExprNode* holder = intShapeNode(e, x->left);
        if (!holder || holder->kind != FastExprNodeKind::Variable) return -1;
        node.kind = Node::Kind::ArrayRead;
        if (!name(line, holder->token, node.name)) return -1;
        node.left = expression(line, e, x->right, depth + 1);
        if (node.left < 0) return -1;
        break;
      }
      default:
        if (!isIntShapeStep(x->kind)) return -1;
        node.kind = Node::Kind::Step;
        node.step = x->kind;
        node.left = expression(line, e, x->left, depth + 1);
        node.right = expression(line, e, x->right, depth + 1);
        if (node.left < 0 || node.right < 0) return -1;
        break;
    }
    out_.nodes.push_back(node);
    return static_cast<std::int32_t>(out_.nodes.size() - 1);
  }

  // table['remove'](name) with the result read before it runs.
  std::int32_t removeCall(const ParsedScriptLine& line, const FastExpression& e,
                          const FastExprNode& call) {
    const FastExprNode* callee = intShapeNode(e, call.left);
    if (call.intValue != 1 || call.right < 0 ||
        static_cast<std::size_t>(call.right) + 1 > e.callArgs.size() || !callee ||
        callee->kind != FastExprNodeKind::Index ||
        call.operationEndToken == kNoFastToken || call.operationEndToken >= line.tokens.size()) {
      return -1;
    }
    const FastExprNode* holder = intShapeNode(e, callee->left);
    const FastExprNode* key = intShapeNode(e, callee->right);
    const FastExprNode* arg = intShapeNode(e, e.callArgs[static_cast<std::size_t>(call.right)]);
    if (!holder || !key || !arg || holder->kind != FastExprNodeKind::Variable ||
        key->kind != FastExprNodeKind::String || key->stringIndex >= e.strings.size() ||
        e.strings[key->stringIndex] != "remove" || arg->kind != FastExprNodeKind::Variable) {
      return -1;
    }
    Node node;
    node.kind = Node::Kind::Remove;
    node.key = &e.strings[key->stringIndex];
    if (!name(line, holder->token, node.name) || !name(line, arg->token, node.argument)) {
      return -1;
    }
    allowRemove_ = false;
    removeEnd_ = &line.tokens[call.operationEndToken];
    out_.nodes.push_back(node);
    return static_cast<std::int32_t>(out_.nodes.size() - 1);
  }

  static const std::string* endOf(const ParsedScriptLine& line, const FastExpression& e) {
    const FastExprNode* root = intShapeNode(e, e.root);
    return root && root->endToken != kNoFastToken && root->endToken < line.tokens.size()
               ? &line.tokens[root->endToken]
               : nullptr;
  }

  bool assignment(const ParsedScriptLine& line, CompiledLoopStep& step) {
    if (!line.singleValueExpression.valid || line.singleValueCall.valid ||
        line.scopePrefix != ScopePrefix::None || line.targets.size() != 1 ||
        !line.targets[0].indexRanges.empty() || line.operatorIndex >= line.tokens.size()) {
      return false;
    }
    const std::string& op = line.tokens[line.operatorIndex];
    if (op == "=") {
      step.kind = CompiledLoopStep::Kind::Assign;
    } else if (op == "+=" || op == "-=" || op == "*=") {
      step.kind = CompiledLoopStep::Kind::Compound;
      step.op = op[0];
    } else {
      return false;
    }
    if (!name(line, line.targets[0].nameIndex, step.target)) return false;
    out_.names[step.target].written = true;
    const FastExpression& e = line.singleValueExpression;
    allowRemove_ = true;
    removeEnd_ = nullptr;
    const std::size_t before = out_.nodes.size();
    step.value = expression(line, e, e.root);
    allowRemove_ = false;
    step.endToken = endOf(line, e);
    if (step.value < 0) return false;
    step.removeEnd = removeEnd_;
    for (std::size_t i = before; i < out_.nodes.size(); ++i) {
      if (out_.nodes[i].kind == Node::Kind::Remove) step.remove = static_cast<std::int32_t>(i);
    }
    return true;
  }

  // A call of push, table['insert'] or table['remove'] as a statement of its own, with
  // arguments that call nothing.
  bool call(const ParsedScriptLine& line, CompiledLoopStep& step) {
    const FastExpression& e = line.statementExpression;
    if (line.isAssignment || !e.valid) return false;
    const FastExprNode* call = intShapeNode(e, e.root);
    if (!call || call->kind != FastExprNodeKind::Call || call->intValue < 1 ||
        static_cast<std::size_t>(call->intValue) > kMaxCompiledArguments || call->right < 0 ||
        static_cast<std::size_t>(call->right) + static_cast<std::size_t>(call->intValue) >
            e.callArgs.size() ||
        call->operationEndToken == kNoFastToken || call->operationEndToken >= line.tokens.size()) {
      return false;
    }
    const FastExprNode* callee = intShapeNode(e, call->left);
    if (!callee) return false;
    if (callee->kind == FastExprNodeKind::Variable) {
      if (line.tokens[callee->token] != "push" || call->intValue != 2) return false;
      step.builtin = BuiltinId::Push;
      if (!name(line, callee->token, step.callee)) return false;
    } else {
      const FastExprNode* holder = intShapeNode(e, callee->left);
      const FastExprNode* key = intShapeNode(e, callee->right);
      if (callee->kind != FastExprNodeKind::Index || !holder || !key ||
          holder->kind != FastExprNodeKind::Variable || key->kind != FastExprNodeKind::String ||
          key->stringIndex >= e.strings.size()) {
        return false;
      }
      const std::string& field = e.strings[key->stringIndex];
      if (field == "insert") {
        step.builtin = BuiltinId::TableInsert;
      } else if (field == "remove") {
        step.builtin = BuiltinId::TableRemove;
      } else {
        return false;
      }
      step.calleeKey = &field;
      if (!name(line, holder->token, step.callee)) return false;
    }
    step.argc = static_cast<std::uint8_t>(call->intValue);
    for (std::size_t i = 0; i < step.argc; ++i) {
      const std::int32_t n = e.callArgs[static_cast<std::size_t>(call->right) + i];
      const FastExprNode* arg = intShapeNode(e, n);
      if (!arg || arg->hasCall) return false;
      if (arg->kind == FastExprNodeKind::Variable) {
        if (!name(line, arg->token, step.args[i].name)) return false;
      } else {
        step.args[i].value = expression(line, e, n);
        if (step.args[i].value < 0) return false;
      }
    }
    step.kind = CompiledLoopStep::Kind::Builtin;
    if (step.builtin == BuiltinId::Push) {
      if (step.args[0].value >= 0) return false;
      step.kind = CompiledLoopStep::Kind::Push;
      step.target = step.args[0].name;
    }
    step.callEnd = &line.tokens[call->operationEndToken];
    step.endToken = endOf(line, e);
    return true;
  }

  // A named function called as a statement of its own, with arguments that call nothing: names,
  // array reads passed whole and int expressions. What the name holds is settled on each run.
  bool scriptCall(const ParsedScriptLine& line, CompiledLoopStep& step) {
    const FastExpression& e = line.statementExpression;
    if (line.isAssignment || !e.valid) return false;
    const FastExprNode* call = intShapeNode(e, e.root);
    if (!call || call->kind != FastExprNodeKind::Call || call->intValue < 0 ||
        static_cast<std::size_t>(call->intValue) > kMaxCompiledArguments ||
        call->operationEndToken == kNoFastToken || call->operationEndToken >= line.tokens.size()) {
      return false;
    }
    const std::size_t count = static_cast<std::size_t>(call->intValue);
    if (count > 0 && (call->right < 0 || static_cast<std::size_t>(call->right) + count >
                                            e.callArgs.size())) {
      return false;
    }
    const FastExprNode* callee = intShapeNode(e, call->left);
    if (!callee || callee->kind != FastExprNodeKind::Variable ||
        !name(line, callee->token, step.callee)) {
      return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const std::int32_t n = e.callArgs[static_cast<std::size_t>(call->right) + i];
      const FastExprNode* arg = intShapeNode(e, n);
      if (!arg || arg->hasCall) return false;
      CompiledArgument& out = step.args[i];
      if (arg->kind == FastExprNodeKind::Variable) {
        if (!name(line, arg->token, out.name)) return false;
        continue;
      }
      out.value = expression(line, e, n);
      if (out.value < 0) return false;
      out.element = arg->kind == FastExprNodeKind::Index;
    }
    step.argc = static_cast<std::uint8_t>(count);
    step.kind = CompiledLoopStep::Kind::ScriptCall;
    step.callEnd = &line.tokens[call->operationEndToken];
    step.endToken = endOf(line, e);
    return true;
  }

  bool condition(const ParsedScriptLine& line) {
    const FastExpression& e = line.conditionExpression;
    const FastExprNode* x = intShapeNode(e, e.root);
    if (!e.valid || !x || x->kind < FastExprNodeKind::Equal ||
        x->kind > FastExprNodeKind::GreaterEqual) {
      return false;
    }
    out_.comparison = x->kind;
    out_.conditionLeft = expression(line, e, x->left);
    out_.conditionRight = expression(line, e, x->right);
    out_.conditionEnd = endOf(line, e);
    return out_.conditionLeft >= 0 && out_.conditionRight >= 0;
  }

 private:
  CompiledLoopBody& out_;
  bool allowRemove_ = false;
  const std::string* removeEnd_ = nullptr;
};

// Clears what a declined reading left in the step; always true.
bool fresh(CompiledLoopStep& step) {
  const std::uint32_t instruction = step.instruction;
  const std::uint32_t line = step.line;
  step = CompiledLoopStep();
  step.instruction = instruction;
  step.line = line;
  return true;
}

}  // namespace

std::shared_ptr<const CompiledLoopBody> compileLoopBody(const BytecodeProgram& program,
                                                         std::uint32_t chunk,
                                                         const ParsedScriptLine* condition,
                                                         bool multipleAssignments) {
  if (chunk >= program.chunks.size()) return nullptr;
  const BytecodeChunk& c = program.chunks[chunk];
  if (c.needsScope || c.count == 0 || std::size_t{c.first} + c.count > program.instructions.size()) {
    return nullptr;
  }
  auto body = std::make_shared<CompiledLoopBody>();
  BodyCompiler compiler(*body);
  bool anyCompiled = condition && compiler.condition(*condition);
  if (!anyCompiled) {
    body->conditionLeft = -1;
    body->conditionRight = -1;
  }
  for (std::uint32_t i = 0; i < c.count; ++i) {
    const Instruction& in = program.instructions[c.first + i];
    if (in.operand >= program.lines.size() && in.opcode != OpBreak) return nullptr;
    CompiledLoopStep step;
    step.instruction = c.first + i;
    step.line = in.operand;
    // A statement that does not compile keeps the names its partial reading added: harmless.
    const bool compiled =
        (in.opcode == OpAssign && compiler.assignment(program.lines[in.operand], step)) ||
        (in.opcode == OpLine && compiler.call(program.lines[in.operand], step)) ||
        (in.opcode == OpLine && fresh(step) &&
         compiler.scriptCall(program.lines[in.operand], step)) ||
        ((in.opcode == OpAssign || in.opcode == OpLine) && multipleAssignments && fresh(step) &&
         compileMultiAssignStep(*body, program.lines[in.operand], step));
    if (!compiled) {
      step = CompiledLoopStep();
      step.instruction = c.first + i;
      step.line = in.operand;
    }
    anyCompiled = anyCompiled || compiled;
    body->steps.push_back(step);
  }
  if (!anyCompiled) return nullptr;
  return body;
}

// ---- Running ---------------------------------------------------------------------------------

// The variables a body's names resolve to now; null where a name resolves to nothing or reads
// differently from how it is written (a fast frame's parameter).
// An int stored in place when the variable holds one already, as the int road stores it.
inline void storeInt(Variable& v, std::int32_t x) {
  if (v.type == VarType::Int) {
    v.intSlot() = x;
  } else {
    v = Variable(static_cast<int>(x));
  }
}

class CompiledLoopSlots {
 public:
  explicit CompiledLoopSlots(const CompiledLoopBody& body) : body_(body), slots_(body.names.size()) {}

  void bind(SorrelScript& s) {
    script_ = &s;
    for (std::size_t i = 0; i < body_.names.size(); ++i) {
      const CompiledLoopName& n = body_.names[i];
      // Only the variable itself is ever changed through a name that is not written (the
      // contents of the array push grows), as the general road does through its copy.
      Variable* read = const_cast<Variable*>(s.resolveVariableFastPtr(*n.text, n.info));
      if (n.written && read != s.resolveExistingVariableFastMutable(*n.text, n.info, false)) {
        read = nullptr;
      }
      slots_[i] = read;
    }
    stale_ = false;
    pushRoom_ = s.callDepth + 1 < kMaxCallDepth &&
                nativeStackRemaining() >=
                    kNativeStackReserveBytes + kCallLevelStackBytes + kCompiledPushStackSlack;
  }

  // An int expression's value; false, having changed nothing, for anything but ints, an unset
  // name, an array read out of range or a division by zero. Literals and names, the most
  // common operands, are read here without a call.
  bool eval(std::int32_t n, std::int32_t& out) const {
    const Node& x = body_.nodes[static_cast<std::size_t>(n)];
    if (x.kind == Node::Kind::Literal) {
      out = x.literal;
      return true;
    }
    if (x.kind == Node::Kind::Name) {
      const Variable* v = slots_[x.name];
      if (!v || v->type != VarType::Int) return false;
      out = v->intValue();
      return true;
    }
    return evalNode(x, out);
  }

  // Kept out of line, as are the calls below, so eval stays a small leaf for the common operands.
  [[gnu::noinline]] bool evalNode(const Node& x, std::int32_t& out) const {
    if (x.kind == Node::Kind::ArrayRead) {
      const Variable* holder = slots_[x.name];
      std::int32_t key = 0;
      if (!holder || !eval(x.left, key)) return false;
      const ArrayPtr* held = holder->arrayPtr();
      const VariableArray* a = held ? held->get() : nullptr;
      if (!a || key < 1 || static_cast<std::size_t>(key) > a->size()) return false;
      const Variable& element = (*a)[static_cast<std::size_t>(key) - 1];
      if (element.type != VarType::Int) return false;
      out = element.intValue();
      return true;
    }
    if (x.kind == Node::Kind::Remove) return peekRemove(x, out);
    if (x.kind == Node::Kind::Length) return length(x, out);
    std::int32_t p = 0;
    std::int32_t q = 0;
    return x.kind == Node::Kind::Step && eval(x.left, p) && eval(x.right, q) &&
           intShapeStep(x.step, p, q, out);
  }

  // The length of a string (bytes) or an array; a table's length, and any length past an int, are
  // left to the general road.
  [[gnu::noinline]] bool length(const Node& x, std::int32_t& out) const {
    const Variable* v = slots_[x.name];
    if (!v) return false;
    std::size_t n = 0;
    if (v->type == VarType::String) {
      n = v->stringValue().size();
    } else if (const ArrayPtr* a = v->arrayPtr()) {
      if (!*a) return false;
      n = (*a)->size();
    } else {
      return false;
    }
    if (n > static_cast<std::size_t>(INT32_MAX)) return false;
    out = static_cast<std::int32_t>(n);
    return true;
  }

  // What table['remove'](t) will give, read without removing: the last element of an array or
  // of a table's sequence; false unless the callee is still the builtin and that is an int.
  [[gnu::noinline]] bool peekRemove(const Node& x, std::int32_t& out) const {
    const Variable* holder = slots_[x.name];
    const Variable* t = slots_[x.argument];
    if (!holder || !t || !pushRoom_ || !holdsCallee(*holder, x.key, BuiltinId::TableRemove)) {
      return false;
    }
    const Variable* last = nullptr;
    if (const ArrayPtr* a = t->arrayPtr()) {
      if (!*a || (*a)->empty()) return false;
      last = &(*a)->back();
    } else if (const TablePtr* table = t->tablePtr()) {
      if (!*table) return false;
      const std::int32_t n = script_->numericTableLength(*table);
      if (n < 1) return false;
      const auto it = (*table)->find(script_->keyToString(Variable(static_cast<int>(n))));
      if (it == (*table)->end()) return false;
      last = &it->second;
    } else {
      return false;
    }
    if (last->type != VarType::Int) return false;
    out = last->intValue();
    return true;
  }

  bool condition(bool& holds) const {
    std::int32_t p = 0;
    std::int32_t q = 0;
    if (body_.conditionLeft < 0 || body_.conditionRight < 0) return false;
    if (!eval(body_.conditionLeft, p) || !eval(body_.conditionRight, q)) return false;
    switch (body_.comparison) {
      case FastExprNodeKind::Equal:
        holds = p == q;
        break;
      case FastExprNodeKind::NotEqual:
        holds = p != q;
        break;
      case FastExprNodeKind::Less:
        holds = p < q;
        break;
      case FastExprNodeKind::Greater:
        holds = p > q;
        break;
      case FastExprNodeKind::LessEqual:
        holds = p <= q;
        break;
      default:
        holds = p >= q;
        break;
    }
    return true;
  }

  // One step, leaving the running result the statement gives; false, having changed nothing,
  // when it needs the general road.
  bool run(const CompiledLoopStep& step, Variable& result) const {
    Variable* target = slots_[step.target];
    if (!target && step.kind != CompiledLoopStep::Kind::Builtin) return false;
    switch (step.kind) {
      case CompiledLoopStep::Kind::Assign: {
        std::int32_t v = 0;
        if (!eval(step.value, v)) return false;
        commitRemove(step);
        storeInt(*target, v);
        if (!result.isNil()) result = Variable();
        return true;
      }
      case CompiledLoopStep::Kind::Compound: {
        std::int32_t v = 0;
        if (target->type != VarType::Int || !eval(step.value, v)) return false;
        commitRemove(step);
        const std::int64_t x = target->intValue();
        const char c = step.op;
        target->intSlot() = wrapIntShape(c == '+' ? x + v : c == '-' ? x - v : x * v);
        if (!result.isNil()) result = Variable();
        return true;
      }
      case CompiledLoopStep::Kind::Push: {
        const ArrayPtr* held = target->arrayPtr();
        VariableArray* a = held ? held->get() : nullptr;
        if (!pushRoom_ || !holdsBuiltin(step)) return false;
        // push counts in an int; a count it would cap takes its road.
        if (!a || a->size() >= static_cast<std::size_t>(INT32_MAX)) return false;
        Variable pushed;
        const CompiledArgument& arg = step.args[1];
        if (arg.value >= 0) {
          std::int32_t v = 0;
          if (!eval(arg.value, v)) return false;
          pushed = Variable(static_cast<int>(v));
        } else {
          const Variable* v = slots_[arg.name];
          if (!v) return false;
          pushed = *v;
        }
        a->push_back(std::move(pushed));
        const int count = static_cast<int>(a->size());
        if (result.type == VarType::Int) {
          result.intSlot() = count;
        } else {
          result = Variable(count);
        }
        return true;
      }
      case CompiledLoopStep::Kind::Builtin:
      case CompiledLoopStep::Kind::ScriptCall:
      case CompiledLoopStep::Kind::MultiAssign:
      case CompiledLoopStep::Kind::General:
        break;
    }
    return false;
  }

  CompiledSlotView view() { return {slots_.data(), pushRoom_, &stale_}; }

  // Whether a builtin step's callee still is that builtin.
  bool holdsBuiltin(const CompiledLoopStep& step) const {
    const Variable* callee = slots_[step.callee];
    return callee && holdsCallee(*callee, step.calleeKey, step.builtin);
  }

  // Whether `callee` (or its field `key`) is the builtin `id`.
  static bool holdsCallee(const Variable& holder, const std::string* key, BuiltinId id) {
    const Variable* callee = &holder;
    if (key) {
      const TablePtr* held = callee->tablePtr();
      const VariableTable* t = held ? held->get() : nullptr;
      if (!t) return false;
      const auto it = t->find(*key);
      if (it == t->end()) return false;
      callee = &it->second;
    }
    const CallablePtr* held = callee->callablePtr();
    const ScriptCallable* c = held ? held->get() : nullptr;
    return c && c->isNative && c->builtinId == id;
  }

  // Makes the remove call whose result the step has read; nothing is left to decline then.
  void commitRemove(const CompiledLoopStep& step) const {
    if (step.remove >= 0) callRemove(step);
  }

  [[gnu::noinline]] void callRemove(const CompiledLoopStep& step) const {
    const Variable* t = slots_[body_.nodes[static_cast<std::size_t>(step.remove)].argument];
    CallDepthGuard depth(script_->callDepth);
    script_->dispatchBuiltinFast(BuiltinId::TableRemove, t, 1);
  }

  // A builtin step's arguments; false, having run nothing, when one needs the general road.
  bool arguments(const CompiledLoopStep& step, Variable* out) const {
    if (!pushRoom_ || !holdsBuiltin(step)) return false;
    return values(step, out);
  }

  // A script call step's callee: a script function with a compiled general body, which the
  // call road runs as its own; null when the general road is to make the call.
  const Variable* scriptCallee(const CompiledLoopStep& step) const {
    const Variable* callee = slots_[step.callee];
    if (!pushRoom_ || !callee) return nullptr;
    const CallablePtr* held = callee->callablePtr();
    const ScriptCallable* c = held ? held->get() : nullptr;
    if (!c || c->isNative || c->isDecay || c->isLoadedChunk || !c->compiledStatements) {
      return nullptr;
    }
    return callee;
  }

  // A call step's argument values; false, having run nothing, when one needs the general road.
  bool values(const CompiledLoopStep& step, Variable* out) const {
    for (std::size_t i = 0; i < step.argc; ++i) {
      const CompiledArgument& arg = step.args[i];
      if (arg.element) {
        const Variable* element = elementOf(body_.nodes[static_cast<std::size_t>(arg.value)]);
        if (!element) return false;
        out[i] = *element;
      } else if (arg.value >= 0) {
        std::int32_t v = 0;
        if (!eval(arg.value, v)) return false;
        out[i] = Variable(static_cast<int>(v));
      } else {
        const Variable* v = slots_[arg.name];
        if (!v) return false;
        out[i] = *v;
      }
    }
    return true;
  }

  // The element an array read names, whatever it holds; null out of range or for a non-array.
  const Variable* elementOf(const Node& x) const {
    const Variable* holder = slots_[x.name];
    std::int32_t key = 0;
    if (!holder || !eval(x.left, key)) return nullptr;
    const ArrayPtr* held = holder->arrayPtr();
    const VariableArray* a = held ? held->get() : nullptr;
    if (!a || key < 1 || static_cast<std::size_t>(key) > a->size()) return nullptr;
    return &(*a)[static_cast<std::size_t>(key) - 1];
  }

 private:
  const CompiledLoopBody& body_;
  std::vector<Variable*> slots_;
  bool pushRoom_ = false;
  SorrelScript* script_ = nullptr;

 public:
  // Set after anything that may have rebound a name; the slots are bound again before the next
  // compiled step.
  bool stale_ = false;
};

std::shared_ptr<const CompiledLoopBody> BytecodeRunner::compiledLoopBody(
    std::uint32_t chunk, const ParsedScriptLine* condition) {
  if (s_.fastFrameCallable || s_.fastFrameOuter || !roadOn(s_, Road::CompiledLoopBodies) ||
      !isInlineable(chunk)) {
    return nullptr;
  }
  if (p_.compiledLoopVerdicts.size() < p_.chunks.size()) {
    p_.compiledLoopVerdicts.resize(p_.chunks.size(), kInlineUnknown);
    p_.compiledLoopBodies.resize(p_.chunks.size());
  }
  if (p_.compiledLoopVerdicts[chunk] == kInlineUnknown) {
    p_.compiledLoopBodies[chunk] =
        compileLoopBody(p_, chunk, condition, roadOn(s_, Road::CompiledMultipleAssignment));
    p_.compiledLoopVerdicts[chunk] = p_.compiledLoopBodies[chunk] ? kInlineYes : kInlineNo;
  }
  return p_.compiledLoopBodies[chunk];
}

// Runs one turn of a compiled body, as runInline would: each statement the compiled step cannot
// run goes to the general road with its coroutine turn and stop test after it.
BlockSignal BytecodeRunner::runCompiledTurn(const CompiledLoopBody& body,
                                            CompiledLoopSlots& slots, CompiledPending& pending) {
  noteRoadTaken(s_, Road::CompiledLoopBodies);
  BlockSignal signal = BlockSignal::None;
  if (!result.isNil()) result = Variable();
  for (const CompiledLoopStep& step : body.steps) {
    // While a coroutine waits for its turn after each statement, the general road gives it.
    if (step.kind != CompiledLoopStep::Kind::General && !s_.scheduledCoroutine &&
        !s_.parkedCoroutineException) {
      if (slots.stale_) slots.bind(s_);
      bool ran = false;
      if (step.kind == CompiledLoopStep::Kind::Builtin) {
        ran = runCompiledCall(step, slots);
      } else if (step.kind == CompiledLoopStep::Kind::MultiAssign) {
        // It runs as the statement does, line and position included; the turn's tail is left.
        if (runCompiledMultiAssign(body, step, slots.view())) {
          pending = {};
          if (s_.scheduledCoroutine || s_.parkedCoroutineException) slots.stale_ = true;
          if (closeStatement(s_, true, false)) return signal;
          continue;
        }
      } else {
        try {
          ran = slots.run(step, result);
        } catch (...) {
          // Only a call a step makes can fail; its report names the call's ")".
          enter(p_.lines[step.line]);
          const std::string* at = step.kind == CompiledLoopStep::Kind::Push ? step.callEnd
                                                                            : step.removeEnd;
          if (at) s_.errorToken.assign(*at);
          throw;
        }
      }
      if (ran) {
        pending = {&p_.lines[step.line], step.endToken};
        continue;
      }
      // A script call step declines the value steps' road and is made here, so value steps pay
      // nothing for it.
      if (step.kind == CompiledLoopStep::Kind::ScriptCall) {
        bool rebind = true;
        if (runCompiledScriptCall(step, slots, rebind)) {
          // The callee ran script code: names may be rebound (unless its body ran on its
          // parameters alone), coroutines started, soft errors raised, as after a statement of
          // the general road.
          pending = {&p_.lines[step.line], step.endToken};
          if (s_.scheduledCoroutine || s_.parkedCoroutineException) {
            settleCompiled(pending);
            rebind = true;
          }
          if (rebind) slots.stale_ = true;
          if (closeStatement(s_, true, false)) {
            settleCompiled(pending);
            result = Variable();
            return signal;
          }
          continue;
        }
      }
    }
    pending = {};
    const bool outsideTurn = !s_.inCoroutineTurn;
    const bool stop = execute(p_.instructions[step.instruction], signal, true);
    slots.stale_ = true;
    if (closeStatement(s_, outsideTurn, stop)) return signal;
  }
  return signal;
}

// A builtin call statement; false, having run nothing, when it needs the general road. Its
// failure is reported as the general road reports it: on the statement's line at the call's ")".
bool BytecodeRunner::runCompiledCall(const CompiledLoopStep& step, CompiledLoopSlots& slots) {
  Variable args[kMaxCompiledArguments];
  if (!slots.arguments(step, args)) return false;
  try {
    CallDepthGuard depth(s_.callDepth);
    result = s_.dispatchBuiltinFast(step.builtin, args, step.argc);
  } catch (...) {
    enter(p_.lines[step.line]);
    s_.errorToken.assign(*step.callEnd);
    throw;
  }
  return true;
}

// A call of a script function with a compiled body, made as the general road makes it (callee
// read in place, the call's ")" marked before and after); false, having run nothing, when the
// general road is to run the statement.
bool BytecodeRunner::runCompiledScriptCall(const CompiledLoopStep& step, CompiledLoopSlots& slots,
                                           bool& rebind) {
  const Variable* callee = slots.scriptCallee(step);
  if (!callee) return false;
  Variable args[kMaxCompiledArguments];
  if (!slots.values(step, args)) return false;
  enter(p_.lines[step.line]);
  s_.errorToken.assign(*step.callEnd);
  try {
    // Held, as the call road holds it: a function that rebinds its own name keeps its lines.
    const CallablePtr callable = *callee->callablePtr();
    if (chooseCallRoad(s_, *callable) == CallRoad::DeferredScope) {
      bool scopeMade = true;
      result = callDeferredStatements(s_, *callable, args, step.argc, scopeMade);
      rebind = scopeMade;
    } else {
      result = s_.invokeCallableFast(*callee, args, step.argc);
      rebind = true;
    }
  } catch (...) {
    s_.errorToken.assign(*step.callEnd);
    throw;
  }
  return true;
}

// Makes the statement run last current, with the error position it leaves, as the general road
// would have left them.
void BytecodeRunner::settleCompiled(CompiledPending& pending) {
  if (!pending.line) return;
  enter(*pending.line);
  if (pending.endToken) s_.errorToken.assign(*pending.endToken);
  pending = {};
}

bool BytecodeRunner::runCompiledNumericFor(const ParsedScriptLine& line,
                                           const CompiledLoopBody& body, ChunkBody& general,
                                           BlockSignal& signal) {
  NumericForHeader header;
  if (!readNumericFor(line, header)) return true;
  LoopScope scope(s_, 1);
  scope.vars().emplace_back(*header.name, Variable(static_cast<int>(header.first)));
  CompiledLoopSlots slots(body);
  slots.bind(s_);
  CompiledPending pending;
  for (std::int64_t counter = header.first;
       header.stride > 0 ? counter <= header.last : counter >= header.last;
       counter += header.stride) {
    storeInt(scope.vars()[0].second, static_cast<std::int32_t>(counter));
    BlockSignal bodySignal = BlockSignal::None;
    if (s_.scheduledCoroutine || s_.parkedCoroutineException) {
      // A coroutine takes a turn after every statement: the general road gives them.
      settleCompiled(pending);
      bodySignal = general();
      slots.stale_ = true;
    } else {
      bodySignal = runCompiledTurn(body, slots, pending);
    }
    const LoopStep step = afterLoopBody(bodySignal, signal);
    if (step != LoopStep::Next) {
      settleCompiled(pending);
      return step == LoopStep::Stop;
    }
  }
  settleCompiled(pending);
  return false;
}

BytecodeRunner::CompiledTurns::CompiledTurns(BytecodeRunner& r, const CompiledLoopBody& b,
                                             ChunkBody& g)
    : runner(r), body(b), general(g), slots(std::make_unique<CompiledLoopSlots>(b)) {
  // The driver's loop scope does not exist yet: the first turn binds.
  slots->stale_ = true;
}

BytecodeRunner::CompiledTurns::~CompiledTurns() = default;

BlockSignal BytecodeRunner::CompiledTurns::operator()() {
  SorrelScript& s = runner.s_;
  if (s.scheduledCoroutine || s.parkedCoroutineException) {
    // A coroutine takes a turn after every statement: the general road gives them.
    runner.settleCompiled(pending);
    const BlockSignal signal = general();
    slots->stale_ = true;
    return signal;
  }
  return runner.runCompiledTurn(body, *slots, pending);
}

bool BytecodeRunner::runCompiledWhile(const ParsedScriptLine& line, const CompiledLoopBody& body,
                                      ChunkBody& general, BlockSignal& signal) {
  CompiledLoopSlots slots(body);
  slots.bind(s_);
  CompiledPending pending;
  for (;;) {
    bool holds = false;
    if (slots.stale_) slots.bind(s_);
    if (slots.condition(holds)) {
      pending = {&line, body.conditionEnd};
    } else {
      pending = {};
      enter(line);
      holds = condition(line, "while");
      if (aborted()) return true;
      slots.stale_ = true;
    }
    if (!holds) {
      settleCompiled(pending);
      return false;
    }
    BlockSignal bodySignal = BlockSignal::None;
    if (s_.scheduledCoroutine || s_.parkedCoroutineException) {
      settleCompiled(pending);
      bodySignal = general();
      slots.stale_ = true;
    } else {
      bodySignal = runCompiledTurn(body, slots, pending);
    }
    const LoopStep step = afterLoopBody(bodySignal, signal);
    if (step != LoopStep::Next) {
      settleCompiled(pending);
      return step == LoopStep::Stop;
    }
  }
}

}  // namespace sorrel
