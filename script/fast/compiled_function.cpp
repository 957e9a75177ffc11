// Guarded bodies compiled once: each guard condition and return value becomes a list of records
// whose parameter reads are slots of the running fast frame, and a call of another compiled body
// writes its arguments into an array and enters that body directly. The error position, near
// token and script path are kept as line and token indexes while the body runs and made into the
// interpreter's state only when a report is built or something that is not compiled is called.
// Everything a script observes is what the fast body road gives.
#include "script/fast/compiled_function.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/stack_guard.h"
#include "script/executors/argument_buffer.h"
#include "script/values/callable.h"
#include "script/executors/error_report.h"
#include "script/front_end/error_position.h"
#include "script/executors/execution_guards.h"
#include "script/fast/road_chooser.h"
#include "script/sorrel_script.h"

namespace sorrel {

enum class CompiledOp : std::uint8_t {
  Constant = 0,
  Parameter = 1,
  Name = 2,
  Arithmetic = 3,
  Compare = 4,
  Call = 5,
  Negate = 6,
  Not = 7,
  And = 8,
  Or = 9,
};

struct CompiledNode {
  CompiledOp op = CompiledOp::Constant;
  FastExprNodeKind kind = FastExprNodeKind::None;  // the operation of Arithmetic and Compare
  char operatorChar = 0;                            // Arithmetic's operator for the value road
  bool argumentsCall = false;  // a Call whose arguments call: its callee is read before them
  // A binary node whose right operand calls nothing: its left operand may be read in place, as
  // nothing can change it before the operation runs.
  bool leftInPlace = false;
  std::int32_t left = -1;
  std::int32_t right = -1;
  std::uint32_t slot = 0;         // Parameter: index in the frame; Name: token of the line
  std::uint32_t firstArgument = 0;  // Call: first index in CompiledExpression::arguments
  std::uint32_t argumentCount = 0;
  std::uint16_t failToken = kNoFastToken;  // where a failure of the operation is reported
  Variable constant;
};

struct CompiledExpression {
  std::uint16_t line = 0;  // body line the expression belongs to
  std::int32_t root = -1;
  std::vector<CompiledNode> nodes;
  std::vector<std::int32_t> arguments;
};

struct CompiledGuard {
  CompiledExpression condition;
  std::uint16_t actionLine = 0;
  bool raises = false;
  std::string message;
  CompiledExpression value;  // a returning guard's value
};

struct CompiledBody {
  std::size_t bodySize = 0;  // the body it was compiled from, checked before each run
  std::vector<CompiledGuard> guards;
  CompiledExpression value;
};

namespace {

using Kind = FastExprNodeKind;

// Arguments of one call live in the caller's native frame; a call with more goes the fast body road.
constexpr std::size_t kMaxCompiledArguments = kInlineArguments;

std::int32_t wrapInt(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

// ---- Compilation ------------------------------------------------------------------------------

class ExpressionCompiler {
 public:
  ExpressionCompiler(const ScriptCallable& callable, const ParsedScriptLine& line,
                     const FastExpression& source, CompiledExpression& out)
      : callable_(callable), line_(line), source_(source), out_(out) {}

  bool run() {
    if (!source_.valid || !validNode(source_.root)) return false;
    out_.root = node(source_.root);
    return out_.root >= 0;
  }

 private:
  bool validNode(std::int32_t n) const {
    return n >= 0 && static_cast<std::size_t>(n) < source_.nodes.size();
  }

  // The first parameter of the token's name, or -1.
  std::int32_t parameterOf(std::uint16_t token) const {
    if (token >= line_.tokens.size()) return -1;
    const std::string& name = line_.tokens[token];
    for (std::size_t i = 0; i < callable_.params.size(); ++i) {
      if (callable_.params[i] == name) return static_cast<std::int32_t>(i);
    }
    return -1;
  }

  std::int32_t add(CompiledNode node) {
    out_.nodes.push_back(std::move(node));
    return static_cast<std::int32_t>(out_.nodes.size() - 1);
  }

  // -1 when the subtree holds something the compiled form does not cover.
  std::int32_t node(std::int32_t n) {
    if (!validNode(n)) return -1;
    const FastExprNode& x = source_.nodes[static_cast<std::size_t>(n)];
    CompiledNode c;
    c.kind = x.kind;
    c.failToken = x.operationEndToken;
    switch (x.kind) {
      case Kind::Int:
        c.constant = Variable(static_cast<int>(x.intValue));
        return add(std::move(c));
      case Kind::Float:
        c.constant = Variable(x.floatValue);
        return add(std::move(c));
      case Kind::Bool:
        c.constant = Variable(x.boolValue);
        return add(std::move(c));
      case Kind::Nil:
        return add(std::move(c));
      case Kind::Variable: {
        if (x.token >= line_.tokens.size() || x.token >= line_.tokenInfo.size()) return -1;
        const std::int32_t p = parameterOf(x.token);
        c.op = p >= 0 ? CompiledOp::Parameter : CompiledOp::Name;
        c.slot = p >= 0 ? static_cast<std::uint32_t>(p) : x.token;
        return add(std::move(c));
      }
      case Kind::Add:
      case Kind::Subtract:
      case Kind::Multiply:
      case Kind::Divide:
      case Kind::IntDivide:
      case Kind::Modulo:
      case Kind::Power:
        c.op = CompiledOp::Arithmetic;
        c.operatorChar = fastOperatorCharacter(x.kind);
        return binary(x, std::move(c));
      case Kind::Equal:
      case Kind::NotEqual:
      case Kind::Less:
      case Kind::Greater:
      case Kind::LessEqual:
      case Kind::GreaterEqual:
        c.op = CompiledOp::Compare;
        return binary(x, std::move(c));
      case Kind::And:
        c.op = CompiledOp::And;
        return binary(x, std::move(c));
      case Kind::Or:
        c.op = CompiledOp::Or;
        return binary(x, std::move(c));
      case Kind::Negate:
      case Kind::Not: {
        c.op = x.kind == Kind::Negate ? CompiledOp::Negate : CompiledOp::Not;
        c.left = node(x.left);
        if (c.left < 0) return -1;
        return add(std::move(c));
      }
      case Kind::Call:
        return call(x, std::move(c));
      default:
        return -1;
    }
  }

  std::int32_t binary(const FastExprNode& x, CompiledNode c) {
    c.left = node(x.left);
    if (c.left < 0) return -1;
    c.right = node(x.right);
    if (c.right < 0) return -1;
    c.leftInPlace = !source_.nodes[static_cast<std::size_t>(x.right)].hasCall;
    return add(std::move(c));
  }

  std::int32_t call(const FastExprNode& x, CompiledNode c) {
    const std::size_t count = static_cast<std::size_t>(x.intValue < 0 ? 0 : x.intValue);
    if (count > kMaxCompiledArguments || x.right < 0 ||
        static_cast<std::size_t>(x.right) + count > source_.callArgs.size() || !validNode(x.left) ||
        source_.nodes[static_cast<std::size_t>(x.left)].kind != Kind::Variable) {
      return -1;
    }
    c.op = CompiledOp::Call;
    c.left = node(x.left);
    if (c.left < 0) return -1;
    std::vector<std::int32_t> args;
    for (std::size_t i = 0; i < count; ++i) {
      const std::int32_t a = source_.callArgs[static_cast<std::size_t>(x.right) + i];
      if (!validNode(a)) return -1;
      c.argumentsCall = c.argumentsCall || source_.nodes[static_cast<std::size_t>(a)].hasCall;
      const std::int32_t compiled = node(a);
      if (compiled < 0) return -1;
      args.push_back(compiled);
    }
    c.firstArgument = static_cast<std::uint32_t>(out_.arguments.size());
    c.argumentCount = static_cast<std::uint32_t>(count);
    out_.arguments.insert(out_.arguments.end(), args.begin(), args.end());
    return add(std::move(c));
  }

  const ScriptCallable& callable_;
  const ParsedScriptLine& line_;
  const FastExpression& source_;
  CompiledExpression& out_;
};

bool compileExpression(const ScriptCallable& callable, std::size_t line,
                       const FastExpression& source, CompiledExpression& out) {
  out.line = static_cast<std::uint16_t>(line);
  return ExpressionCompiler(callable, callable.body[line], source, out).run();
}

bool compileReturnLine(const ScriptCallable& callable, std::size_t line, CompiledExpression& out) {
  const ParsedScriptLine& l = callable.body[line];
  return l.tokens.size() >= 2 && l.returnExpressions.size() == 1 &&
         compileExpression(callable, line, l.returnExpressions[0], out);
}

// ---- Running ----------------------------------------------------------------------------------

// checkCallDepth's stack test without a call: the floor already holds the shared reserve.
bool callLevelStackShort() {
  std::uintptr_t floor = stack_guard_detail::threadStackFloor;
  if (floor == 0) floor = stack_guard_detail::readThreadStackFloor();
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < floor + kCallLevelStackBytes;
}

// fastBodyRunsInline and the compiled body's own conditions, read in place.
bool compiledBodyRunsNow(const SorrelScript& s, const ScriptCallable& c) {
  return !c.isNative && !c.isDecay && !c.isLoadedChunk && c.fastBodyKind != FastBodyKind::None &&
         c.fastReturnLine < c.body.size() && c.compiledBody->bodySize == c.body.size() &&
         !s.scheduledCoroutine && !s.parkedCoroutineException && !s.inCoroutineTurn &&
         s.blockScopes.size() <= s.blockScopeBase;
}

}  // namespace

bool compiledBodyRuns(const SorrelScript& script, const ScriptCallable& callable) {
  if (compiledBodyRunsNow(script, callable)) return true;
  if (callable.isLoadedChunk || callable.compiledBody->bodySize != callable.body.size() ||
      !script.fastBodyRunsInline(callable)) {
    return false;
  }
  if (script.blockScopes.size() <= script.blockScopeBase) return true;
  for (std::size_t d = script.blockScopeBase; d < script.blockScopes.size(); ++d) {
    for (const auto& entry : script.blockScopes[d]) {
      for (const std::string& p : callable.params) {
        if (entry.first == p) return false;
      }
    }
  }
  return true;
}

namespace {

// Whether a finished report: it passes every frame unchanged.
bool isFinishedReport(const std::exception& e) {
  if (dynamic_cast<const ScriptReport*>(&e)) return true;
  return std::string_view(e.what()).substr(0, kScriptErrorPrefix.size()) == kScriptErrorPrefix;
}

// The running fast frame while a compiled body runs: the body's own parameters, the frame it
// hides kept for name resolution and for the write-back of a called function.
class FrameSwitch {
 public:
  FrameSwitch(SorrelScript& script, const ScriptCallable& callable, const Variable* args,
              std::size_t count)
      : s_(script),
        hidden_{script.fastFrameCallable, script.fastFrameArgs, script.fastFrameArgCount,
                script.fastFrameStorage, script.fastFrameOuter} {
    if (callable.paramsNotedBy != script.interpreterSerial) script.noteScopedNames(callable);
    s_.fastFrameCallable = &callable;
    s_.fastFrameArgs = args;
    s_.fastFrameArgCount = count;
    s_.fastFrameStorage = &ownArgs_;
    s_.fastFrameOuter = hidden_.callable ? &hidden_ : nullptr;
  }
  ~FrameSwitch() {
    s_.fastFrameCallable = hidden_.callable;
    s_.fastFrameArgs = hidden_.args;
    s_.fastFrameArgCount = hidden_.argc;
    s_.fastFrameStorage = hidden_.storage;
    s_.fastFrameOuter = hidden_.outer;
  }
  FrameSwitch(const FrameSwitch&) = delete;
  FrameSwitch& operator=(const FrameSwitch&) = delete;

 private:
  SorrelScript& s_;
  FastFrameLink hidden_;
  // Empty until a called function could write a parameter; the caller's arguments stay untouched.
  std::vector<Variable> ownArgs_;
};

class CompiledFrame {
 public:
  CompiledFrame(SorrelScript& script, const ScriptCallable& callable, const CompiledBody& body,
                const CompiledFrame* caller)
      : s_(script), callable_(callable), body_(body), caller_(caller) {
    noteRoadTaken(script, Road::CompiledFunctions);
  }

  Variable run() {
    Variable value;
    try {
      if (s_.shouldAbortForSoftRaisedError()) return Variable();
      const CompiledExpression* result = &body_.value;
      for (const CompiledGuard& guard : body_.guards) {
        enter(guard.condition.line);
        if (!truth(guard.condition, guard.condition.root)) continue;
        if (guard.raises) {
          raise(guard);
          return Variable();
        }
        result = &guard.value;
        break;
      }
      enter(result->line);
      value = evaluate(*result, result->root);
      // A coroutine the return line started takes its turn after that line, and after the end
      // of the `if` around a guard's return line.
      if (s_.scheduledCoroutine) {
        s_.serviceScheduledCoroutineTurnNoThrow();
        if (result != &body_.value && s_.scheduledCoroutine) {
          s_.serviceScheduledCoroutineTurnNoThrow();
        }
      }
    } catch (const std::exception& e) {
      if (s_.shouldAbortForSoftRaisedError()) return Variable();
      if (isFinishedReport(e)) throw;
      const std::vector<std::string>& t = callable_.body[line_].tokens;
      makePosition();
      pushPath();
      rethrowAsScriptReport(s_, e, t.empty() ? std::string_view("script") : t[0], t,
                            s_.currentTokenIndex);
    }
    if (s_.parkedCoroutineException) s_.rethrowPendingCoroutineException();
    if (s_.shouldAbortForSoftRaisedError()) return Variable();
    return value;
  }

 private:
  void enter(std::uint16_t line) {
    line_ = line;
    near_ = kNoFastToken;
  }

  // The interpreter's error position as the fast body road keeps it: the running line, the last
  // token marked on it.
  void makePosition() {
    const ParsedScriptLine& line = callable_.body[line_];
    s_.currentLine = line.line;
    s_.currentLineText = &line.text;
    s_.errorLineOverride.clear();
    if (near_ != kNoFastToken && near_ < line.tokens.size()) {
      s_.errorToken.assign(line.tokens[near_]);
    } else {
      s_.errorToken.clear();
    }
  }

  // The nearest frame's script path and directory, as each inline frame would have pushed them;
  // the entry of the outermost compiled call pops them.
  void pushPath() {
    for (const CompiledFrame* f = this; f; f = f->caller_) {
      if (f->callable_.scriptPath.empty()) continue;
      s_.scriptPathStack.push_back(&f->callable_.scriptPath);
      return;
    }
  }
  void pushDir() {
    for (const CompiledFrame* f = this; f; f = f->caller_) {
      if (f->callable_.scriptDir.empty()) continue;
      s_.scriptDirStack.push_back(&f->callable_.scriptDir);
      return;
    }
  }

  void raise(const CompiledGuard& guard) {
    enter(guard.actionLine);
    const std::vector<std::string>& t = callable_.body[line_].tokens;
    near_ = t.empty() ? kNoFastToken : static_cast<std::uint16_t>(t.size() - 1);
    makePosition();
    StackDepthRestorer<std::vector<const std::string*>> paths(s_.scriptPathStack);
    pushPath();
    s_.raiseScriptErrorSoft(guard.message);
  }

  const Variable* parameter(std::uint32_t slot) const {
    return slot < s_.fastFrameArgCount ? &s_.fastFrameArgs[slot] : nullptr;
  }

  const Variable* name(std::uint32_t token) const {
    const ParsedScriptLine& line = callable_.body[line_];
    return s_.resolveVariableFastPtr(line.tokens[token], &line.tokenInfo[token]);
  }

  const Variable* place(const CompiledNode& x) const {
    return x.op == CompiledOp::Parameter ? parameter(x.slot) : name(x.slot);
  }

  void fail(const CompiledNode& x) { near_ = x.failToken; }

  const CompiledNode& at(const CompiledExpression& e, std::int32_t n) const {
    return e.nodes[static_cast<std::size_t>(n)];
  }

  // A leaf's value in place; anything else evaluated into `held`.
  const Variable& operand(const CompiledExpression& e, std::int32_t n, Variable& held) {
    const CompiledNode& x = at(e, n);
    if (x.op == CompiledOp::Constant) return x.constant;
    if (x.op == CompiledOp::Parameter || x.op == CompiledOp::Name) {
      if (const Variable* v = place(x)) return *v;
      return x.constant;  // a leaf's constant is nil
    }
    held = evaluate(e, n);
    return held;
  }

  // The operands of a binary node in evaluation order: the left one copied when the right one
  // could change it.
  const Variable& leftOperand(const CompiledExpression& e, const CompiledNode& x, Variable& held) {
    if (x.leftInPlace) return operand(e, x.left, held);
    held = evaluate(e, x.left);
    return held;
  }

  bool truth(const CompiledExpression& e, std::int32_t n) {
    const CompiledNode& x = at(e, n);
    if (x.op == CompiledOp::Compare) return compare(e, x);
    if (x.op == CompiledOp::Not) return !truth(e, x.left);
    Variable held;
    return s_.isTruthy(operand(e, n, held));
  }

  Variable evaluate(const CompiledExpression& e, std::int32_t n) {
    const CompiledNode& x = at(e, n);
    switch (x.op) {
      case CompiledOp::Constant:
        return x.constant;
      case CompiledOp::Parameter:
      case CompiledOp::Name: {
        const Variable* v = place(x);
        return v ? *v : Variable();
      }
      case CompiledOp::Arithmetic: {
        Variable heldA;
        Variable heldB;
        const Variable& a = leftOperand(e, x, heldA);
        const Variable& b = operand(e, x.right, heldB);
        if (a.type == VarType::Int && b.type == VarType::Int &&
            (x.kind == Kind::Add || x.kind == Kind::Subtract || x.kind == Kind::Multiply)) {
          const std::int64_t p = a.intValue();
          const std::int64_t q = b.intValue();
          return Variable(static_cast<int>(wrapInt(x.kind == Kind::Add        ? p + q
                                                   : x.kind == Kind::Subtract ? p - q
                                                                              : p * q)));
        }
        return operation(x, a, b);
      }
      case CompiledOp::Compare:
        return Variable(compare(e, x));
      case CompiledOp::Call:
        return call(e, x);
      case CompiledOp::Negate:
        return negate(x, evaluate(e, x.left));
      case CompiledOp::Not:
        return Variable(!truth(e, x.left));
      case CompiledOp::And:
      case CompiledOp::Or: {
        Variable left = evaluate(e, x.left);
        if ((x.op == CompiledOp::And) != s_.isTruthy(left)) return left;
        return evaluate(e, x.right);
      }
    }
    throw std::runtime_error("Invalid fast expression node");
  }

  [[gnu::noinline]] Variable operation(const CompiledNode& x, const Variable& a,
                                       const Variable& b) {
    try {
      return s_.performOperation(a, x.operatorChar, b);
    } catch (const std::runtime_error&) {
      fail(x);
      throw;
    }
  }

  [[gnu::noinline]] Variable negate(const CompiledNode& x, const Variable& v) {
    if (!isNumericVariable(v)) {
      fail(x);
      throw std::runtime_error("Unary '-' requires a numeric value");
    }
    if (v.type == VarType::Float) return Variable(-v.floatValue());
    return Variable(static_cast<int>(wrapInt(-static_cast<std::int64_t>(toInt(v)))));
  }

  bool compare(const CompiledExpression& e, const CompiledNode& x) {
    Variable heldA;
    Variable heldB;
    const Variable& a = leftOperand(e, x, heldA);
    const Variable& b = operand(e, x.right, heldB);
    int c = 0;
    if (a.type == VarType::Int && b.type == VarType::Int) {
      const std::int32_t p = a.intValue();
      const std::int32_t q = b.intValue();
      c = p < q ? -1 : (p > q ? 1 : 0);
    } else if (x.kind == Kind::Equal || x.kind == Kind::NotEqual) {
      return s_.variablesEqual(a, b) == (x.kind == Kind::Equal);
    } else {
      c = order(x, a, b);
    }
    switch (x.kind) {
      case Kind::Equal:
        return c == 0;
      case Kind::NotEqual:
        return c != 0;
      case Kind::Less:
        return c < 0;
      case Kind::Greater:
        return c > 0;
      case Kind::LessEqual:
        return c <= 0;
      default:
        return c >= 0;
    }
  }

  [[gnu::noinline]] int order(const CompiledNode& x, const Variable& a, const Variable& b) {
    try {
      return s_.compareVariables(a, b);
    } catch (const std::runtime_error&) {
      fail(x);
      throw;
    }
  }

  // The callee is taken before the arguments, as the full evaluator takes it; read in place
  // unless an argument calls (and so could rebind its name).
  [[gnu::noinline]] Variable call(const CompiledExpression& e, const CompiledNode& x) {
    Variable held;
    const Variable* callee = nullptr;
    if (!x.argumentsCall) callee = place(e.nodes[static_cast<std::size_t>(x.left)]);
    if (!callee) {
      held = evaluate(e, x.left);
      callee = &held;
    }
    const std::size_t count = x.argumentCount;
    ArgumentBuffer args(count);
    // Every argument is evaluated and the call made even after one of them raised a soft error.
    for (std::size_t i = 0; i < count; ++i) {
      args[i] = evaluate(e, e.arguments[x.firstArgument + i]);
    }
    fail(x);
    if (callee->type == VarType::Function) {
      const CallablePtr* function = callee->callablePtr();
      if (function && *function && (*function)->compiledBody &&
          // The chooser's answer, with its common case read in place first: the out-of-line
          // question costs fib-like recursion some 5 % of its instructions.
          ((roadOn(s_, Road::CompiledFunctions) && compiledBodyRunsNow(s_, **function)) ||
           chooseCallRoad(s_, **function) == CallRoad::CompiledFunction)) {
        // Held, so a function that rebinds the name it was called by keeps its lines.
        const CallablePtr keep = *function;
        if (s_.callDepth >= kMaxCallDepth || callLevelStackShort()) {
          makePosition();
          pushPath();
          refuseCallTooDeep(s_);
        }
        CallDepthGuard depth(s_.callDepth);
        FrameSwitch frame(s_, *keep, args.data(), count);
        return CompiledFrame(s_, *keep, *keep->compiledBody, this).run();
      }
    }
    // Anything else is called the ordinary way, from this line's position and script stacks.
    makePosition();
    StackDepthRestorer<std::vector<const std::string*>> dirs(s_.scriptDirStack);
    StackDepthRestorer<std::vector<const std::string*>> paths(s_.scriptPathStack);
    pushDir();
    pushPath();
    try {
      return s_.invokeCallableFast(*callee, args.data(), count);
    } catch (...) {
      fail(x);
      throw;
    }
  }

  SorrelScript& s_;
  const ScriptCallable& callable_;
  const CompiledBody& body_;
  const CompiledFrame* caller_;
  std::uint16_t line_ = 0;
  std::uint16_t near_ = kNoFastToken;
};

// The caller's error position and script stacks, put back on every way out of the outermost
// compiled call.
class CallerState {
 public:
  explicit CallerState(SorrelScript& script)
      : dirs_(script.scriptDirStack), paths_(script.scriptPathStack), position_(script) {}

 private:
  StackDepthRestorer<std::vector<const std::string*>> dirs_;
  StackDepthRestorer<std::vector<const std::string*>> paths_;
  CallerPositionGuard position_;
};

}  // namespace

std::shared_ptr<const CompiledBody> compileGuardedBody(const ScriptCallable& callable) {
  if (callable.fastBodyKind == FastBodyKind::None || callable.isVariadic ||
      callable.fastReturnLine >= callable.body.size()) {
    return nullptr;
  }
  auto body = std::make_shared<CompiledBody>();
  body->bodySize = callable.body.size();
  for (const FastGuard& g : callable.fastGuards) {
    if (g.conditionLine >= callable.body.size() || g.actionLine >= callable.body.size()) {
      return nullptr;
    }
    CompiledGuard guard;
    const ParsedScriptLine& condition = callable.body[g.conditionLine];
    const FastExpression& c = condition.conditionExpression;
    // A condition that calls could start a coroutine, whose turn comes after the `if`.
    if (!c.valid || c.root < 0 || c.nodes[static_cast<std::size_t>(c.root)].hasCall ||
        !compileExpression(callable, g.conditionLine, c, guard.condition)) {
      return nullptr;
    }
    guard.actionLine = g.actionLine;
    guard.raises = g.raises;
    guard.message = g.message;
    if (!g.raises && !compileReturnLine(callable, g.actionLine, guard.value)) return nullptr;
    body->guards.push_back(std::move(guard));
  }
  if (!compileReturnLine(callable, callable.fastReturnLine, body->value)) return nullptr;
  return body;
}

Variable runCompiledBodyCall(SorrelScript& script, const ScriptCallable& callable,
                             const Variable* args, std::size_t count) {
  CallerState caller(script);
  FrameSwitch frame(script, callable, args, count);
  return CompiledFrame(script, callable, *callable.compiledBody, nullptr).run();
}

}  // namespace sorrel
