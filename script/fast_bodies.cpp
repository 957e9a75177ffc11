// Fast function bodies: a function of one return line, or of a literal error guard and a return
// line, runs inline without a call scope, its parameters read in place through the fast frame.
// What it reports and raises is what its executor would have reported and raised.
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "script/error_report.h"
#include "script/execution_guards.h"
#include "script/sorrel_script.h"
#include "script/tokens.h"

namespace sorrel {
namespace {

// Body line positions are kept in 16 bits; a longer body gets no fast body.
constexpr std::size_t kMaxFastBodyLines = std::numeric_limits<std::uint16_t>::max();

bool isStringLiteralToken(const std::string& t) {
  return t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front();
}

bool lineCanUseFastCallableReturn(const ParsedScriptLine& line) {
  return line.kind == ParsedLineKind::Return;
}

bool extractLiteralErrorCall(const ParsedScriptLine& line, std::string& message) {
  const std::vector<std::string>& t = line.tokens;
  if (t.size() != 4 || t[0] != "error" || t[1] != "(" || t[3] != ")" ||
      !isStringLiteralToken(t[2])) {
    return false;
  }
  message = decodeStringToken(t[2]);
  return true;
}

// The interpreter state an inline body changes: the fast frame, the block-scope base, the
// defining script's directory and path, the call depth and the error position, all restored on
// every way out as the ordinary call's guards restore them.
class FastFrame {
 public:
  FastFrame(SorrelScript& script, const ScriptCallable& callable, const Variable* args,
            std::size_t count, bool countsDepth)
      : s_(script),
        callable_(script.fastFrameCallable),
        args_(script.fastFrameArgs),
        argc_(script.fastFrameArgCount),
        storage_(script.fastFrameStorage),
        blockScopeBase_(script.blockScopeBase),
        dirs_(script.scriptDirStack),
        paths_(script.scriptPathStack),
        line_(script.currentLine),
        lineText_(script.currentLineText),
        tokenIndex_(script.currentTokenIndex) {
    if (countsDepth) depth_.emplace(script.callDepth);
    script.noteScopedNames(callable);
    s_.errorToken.swap(token_);
    s_.errorLineOverride.swap(override_);
    s_.fastFrameCallable = &callable;
    s_.fastFrameArgs = args;
    s_.fastFrameArgCount = count;
    s_.fastFrameStorage = &ownArgs_;
    if (!callable.scriptDir.empty()) s_.scriptDirStack.push_back(&callable.scriptDir);
    if (!callable.scriptPath.empty()) s_.scriptPathStack.push_back(&callable.scriptPath);
  }
  ~FastFrame() {
    s_.fastFrameCallable = callable_;
    s_.fastFrameArgs = args_;
    s_.fastFrameArgCount = argc_;
    s_.fastFrameStorage = storage_;
    s_.blockScopeBase = blockScopeBase_;
    s_.currentLine = line_;
    s_.currentLineText = lineText_;
    s_.currentTokenIndex = tokenIndex_;
    s_.errorToken.swap(token_);
    s_.errorLineOverride.swap(override_);
  }
  FastFrame(const FastFrame&) = delete;
  FastFrame& operator=(const FastFrame&) = delete;

  // Makes a body line the error position, as the executor does before each statement.
  void enter(const ParsedScriptLine& line) {
    current_ = &line;
    s_.currentLine = line.line;
    s_.currentLineText = &line.text;
    s_.errorLineOverride.clear();
    s_.errorToken.clear();
  }
  const ParsedScriptLine* current() const { return current_; }

 private:
  SorrelScript& s_;
  std::optional<CallDepthGuard> depth_;
  const ParsedScriptLine* current_ = nullptr;
  const ScriptCallable* callable_;
  const Variable* args_;
  std::size_t argc_;
  std::vector<Variable>* storage_;
  // Empty until a called function could write a parameter; the caller's arguments stay untouched.
  std::vector<Variable> ownArgs_;
  std::size_t blockScopeBase_;
  StackDepthRestorer<std::vector<const std::string*>> dirs_;
  StackDepthRestorer<std::vector<const std::string*>> paths_;
  std::size_t line_;
  const std::string* lineText_;
  std::size_t tokenIndex_;
  NearToken token_;
  std::string override_;
};

}  // namespace

void SorrelScript::prepareFastCallableBody(ScriptCallable& callable) {
  callable.fastBodyKind = FastBodyKind::None;
  callable.fastGuardLine = 0;
  callable.fastReturnLine = 0;
  callable.fastErrorMessage.clear();
  if (!fastPathEnabled || callable.isVariadic || callable.body.size() > kMaxFastBodyLines) return;
  std::vector<std::size_t> lines;
  for (std::size_t i = 0; i < callable.body.size() && lines.size() <= 4; ++i) {
    if (callable.body[i].kind != ParsedLineKind::Empty) lines.push_back(i);
  }
  const std::vector<ParsedScriptLine>& body = callable.body;
  if (lines.size() == 1 && lineCanUseFastCallableReturn(body[lines[0]])) {
    callable.fastBodyKind = FastBodyKind::SingleReturn;
    callable.fastReturnLine = static_cast<std::uint16_t>(lines[0]);
    return;
  }
  if (lines.size() != 4) return;
  const ParsedScriptLine& guard = body[lines[0]];
  std::string message;
  if (guard.kind == ParsedLineKind::If && body[lines[2]].kind == ParsedLineKind::End &&
      guard.nextBranchIndex == ParsedScriptLine::npos && guard.endIndex == lines[2] &&
      lineCanUseFastCallableReturn(body[lines[3]]) &&
      extractLiteralErrorCall(body[lines[1]], message)) {
    callable.fastBodyKind = FastBodyKind::GuardedReturn;
    callable.fastGuardLine = static_cast<std::uint16_t>(lines[0]);
    callable.fastReturnLine = static_cast<std::uint16_t>(lines[3]);
    callable.fastErrorMessage = std::move(message);
  }
}

// Inline bodies do not nest: the inner frame would hide the outer one's parameters, which an
// ordinary call keeps visible in its call scope. A scheduled coroutine takes a turn after every
// statement, the return line included, so it also sends the call the ordinary way.
bool SorrelScript::fastBodyRunsInline(const ScriptCallable& callable) const {
  return !callable.isNative && !callable.isDecay && callable.fastBodyKind != FastBodyKind::None &&
         callable.fastReturnLine < callable.body.size() && !fastFrameCallable &&
         !scheduledCoroutine && !parkedCoroutineException && !inCoroutineTurn;
}

namespace {

// The guard of a guarded body: true when the error fires.
bool guardHolds(SorrelScript& s, FastFrame& frame, const ScriptCallable& callable) {
  if (callable.fastBodyKind != FastBodyKind::GuardedReturn ||
      callable.fastGuardLine >= callable.body.size()) {
    return false;
  }
  const ParsedScriptLine& guard = callable.body[callable.fastGuardLine];
  frame.enter(guard);
  const FastExpression& fast = guard.conditionExpression;
  if (fast.valid) {
    bool holds = false;
    if (s.tryEvaluateFastExpressionBoolNode(fast, fast.root, guard.tokens, guard.tokenInfo,
                                            holds)) {
      return holds;
    }
    return s.isTruthy(s.evaluateFastExpression(fast, guard.tokens, guard.tokenInfo));
  }
  std::size_t pos = 1;
  const bool holds = s.evaluateCondition(guard.tokens, pos, &guard.tokenInfo);
  if (pos < guard.tokens.size()) {
    s.throwError("Unexpected token after if condition", guard.tokens[pos], guard.tokens, pos);
  }
  return holds;
}

// Raises the guard's error from its error line, as the executor running that line would.
void raiseGuardError(SorrelScript& s, FastFrame& frame, const ScriptCallable& callable) {
  const std::size_t errorLine = static_cast<std::size_t>(callable.fastGuardLine) + 1;
  const ParsedScriptLine* line = nullptr;
  for (std::size_t i = errorLine; i < callable.body.size(); ++i) {
    if (callable.body[i].kind != ParsedLineKind::Empty) {
      line = &callable.body[i];
      break;
    }
  }
  if (line) {
    frame.enter(*line);
    s.errorToken.assign(line->tokens.back());
  }
  s.raiseScriptErrorSoft(callable.fastErrorMessage);
}

// Turns what leaves a body line into the report its executor would have made.
[[noreturn]] void reportFromBody(SorrelScript& s, const FastFrame& frame,
                                 const std::exception& caught) {
  static const std::vector<std::string> kNoTokens;
  const std::vector<std::string>& t = frame.current() ? frame.current()->tokens : kNoTokens;
  rethrowAsScriptReport(s, caught, t.empty() ? std::string_view("script") : t[0], t,
                        s.currentTokenIndex);
}

}  // namespace

Variable SorrelScript::evaluateFastCallableReturn(const ScriptCallable& callable) {
  if (callable.fastReturnLine >= callable.body.size()) return Variable();
  const ParsedScriptLine& line = callable.body[callable.fastReturnLine];
  const std::vector<std::string>& tokens = line.tokens;
  if (tokens.size() < 2) return Variable();
  bool allFast = !line.returnExpressions.empty();
  for (const FastExpression& e : line.returnExpressions) allFast = allFast && e.valid;
  std::vector<Variable> values;
  if (allFast) {
    if (line.returnExpressions.size() == 1) {
      return evaluateFastExpression(line.returnExpressions[0], tokens, line.tokenInfo);
    }
    values.reserve(line.returnExpressions.size());
    for (const FastExpression& e : line.returnExpressions) {
      values.push_back(evaluateFastExpression(e, tokens, line.tokenInfo));
      if (shouldAbortForSoftRaisedError()) return Variable();
    }
    return Variable::makeMulti(std::move(values));
  }
  std::size_t pos = 1;
  for (;;) {
    values.push_back(evaluateExpression(tokens, pos, &line.tokenInfo));
    if (shouldAbortForSoftRaisedError()) return Variable();
    if (pos >= tokens.size()) break;
    if (tokens[pos] != ",") {
      throwError("Unexpected token after return value", tokens[pos], tokens, pos);
    }
    ++pos;
  }
  if (values.size() == 1) return std::move(values[0]);
  return Variable::makeMulti(std::move(values));
}

Variable SorrelScript::runFastBodyCall(const ScriptCallable& callable, const Variable* args,
                                       std::size_t count) {
  FastFrame frame(*this, callable, args, count, false);
  try {
    if (shouldAbortForSoftRaisedError()) return Variable();
    if (guardHolds(*this, frame, callable)) {
      if (shouldAbortForSoftRaisedError()) return Variable();
      raiseGuardError(*this, frame, callable);
      return Variable();
    }
    if (shouldAbortForSoftRaisedError()) return Variable();
    frame.enter(callable.body[callable.fastReturnLine]);
    Variable value = evaluateFastCallableReturn(callable);
    if (shouldAbortForSoftRaisedError()) return Variable();
    return value;
  } catch (const std::exception& e) {
    if (shouldAbortForSoftRaisedError()) return Variable();
    reportFromBody(*this, frame, e);
  }
}

// runFastBodyCall for a return line of several values, each written straight into its slot (the
// values past `slots` evaluated and dropped) instead of forming a multi-value. False when a soft
// error stopped it: the slots then hold nothing to store.
bool SorrelScript::runFastBodyCallSpread(const ScriptCallable& callable, const Variable* args,
                                         std::size_t count, Variable* out, std::size_t slots) {
  FastFrame frame(*this, callable, args, count, false);
  try {
    if (shouldAbortForSoftRaisedError()) return false;
    if (guardHolds(*this, frame, callable)) {
      if (shouldAbortForSoftRaisedError()) return false;
      raiseGuardError(*this, frame, callable);
      return false;
    }
    if (shouldAbortForSoftRaisedError()) return false;
    const ParsedScriptLine& line = callable.body[callable.fastReturnLine];
    frame.enter(line);
    for (std::size_t i = 0; i < line.returnExpressions.size(); ++i) {
      Variable value =
          evaluateFastExpression(line.returnExpressions[i], line.tokens, line.tokenInfo);
      if (shouldAbortForSoftRaisedError()) return false;
      if (i < slots) out[i] = std::move(value);
    }
    return true;
  } catch (const std::exception& e) {
    if (shouldAbortForSoftRaisedError()) return false;
    reportFromBody(*this, frame, e);
  }
}

bool SorrelScript::tryEvaluateFastCallableScalar(const std::shared_ptr<ScriptCallable>& callable,
                                                 const Variable* args, std::size_t count,
                                                 FastScalarValue& out) {
  if (!callable || !fastBodyRunsInline(*callable)) return false;
  const ParsedScriptLine& line = callable->body[callable->fastReturnLine];
  if (line.returnExpressions.size() != 1 || !line.returnExpressions[0].valid) return false;
  // A guard that calls would run twice if the return value then sent the call the ordinary way.
  if (callable->fastBodyKind == FastBodyKind::GuardedReturn) {
    if (callable->fastGuardLine >= callable->body.size()) return false;
    const FastExpression& g = callable->body[callable->fastGuardLine].conditionExpression;
    if (!g.valid || g.root < 0 || g.nodes[static_cast<std::size_t>(g.root)].hasCall) return false;
  }
  checkCallDepth(*this);
  FastFrame frame(*this, *callable, args, count, true);
  try {
    if (shouldAbortForSoftRaisedError()) {
      out = makeFastScalarNil();
      return true;
    }
    if (guardHolds(*this, frame, *callable)) {
      raiseGuardError(*this, frame, *callable);
      out = makeFastScalarNil();
      return true;
    }
    frame.enter(line);
    if (!tryEvaluateFastExpressionScalar(line.returnExpressions[0], line.tokens, line.tokenInfo,
                                         out)) {
      return false;
    }
    if (shouldAbortForSoftRaisedError()) out = makeFastScalarNil();
    return true;
  } catch (const std::exception& e) {
    if (shouldAbortForSoftRaisedError()) {
      out = makeFastScalarNil();
      return true;
    }
    reportFromBody(*this, frame, e);
  }
}

}  // namespace sorrel
