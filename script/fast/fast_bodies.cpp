// Fast function bodies: a function of one return line, after any number of `if` guards each of
// one return or literal error line, runs inline without a call scope, its parameters read in place through the fast frame.
// What it reports and raises is what its executor would have reported and raised.
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "script/fast/compiled_function.h"
#include "script/executors/error_report.h"
#include "script/executors/execution_guards.h"
#include "script/fast/road_chooser.h"
#include "script/sorrel_script.h"
#include "script/front_end/tokens.h"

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
  if (line.kind != ParsedLineKind::Statement || t.size() != 4 || t[0] != "error" || t[1] != "(" ||
      t[3] != ")" || !isStringLiteralToken(t[2])) {
    return false;
  }
  message = decodeStringToken(t[2]);
  return true;
}

bool conditionCalls(const ParsedScriptLine& line) {
  const FastExpression& c = line.conditionExpression;
  return !c.valid || c.root < 0 || c.nodes[static_cast<std::size_t>(c.root)].hasCall;
}

// The interpreter state an inline body changes: the fast frame, the block-scope base, the
// defining script's directory and path, the call depth and the error position, all restored on
// every way out as the ordinary call's guards restore them.
class FastFrame {
 public:
  FastFrame(SorrelScript& script, const ScriptCallable& callable, const Variable* args,
            std::size_t count, bool countsDepth)
      : s_(script),
        hidden_{script.fastFrameCallable, script.fastFrameArgs, script.fastFrameArgCount,
                script.fastFrameStorage, script.fastFrameOuter},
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
    s_.fastFrameOuter = hidden_.callable ? &hidden_ : nullptr;
    if (!callable.scriptDir.empty()) s_.scriptDirStack.push_back(&callable.scriptDir);
    if (!callable.scriptPath.empty()) s_.scriptPathStack.push_back(&callable.scriptPath);
  }
  ~FastFrame() {
    s_.fastFrameCallable = hidden_.callable;
    s_.fastFrameArgs = hidden_.args;
    s_.fastFrameArgCount = hidden_.argc;
    s_.fastFrameStorage = hidden_.storage;
    s_.fastFrameOuter = hidden_.outer;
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
  // The frame this one hides (none when its callable is null); a function called from the body
  // may write its parameters back into it.
  FastFrameLink hidden_;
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
  callable.fastGuards.clear();
  callable.fastReturnLine = 0;
  callable.compiledBody = nullptr;
  if (!fastPathEnabled || callable.isVariadic || callable.body.size() > kMaxFastBodyLines) return;
  const std::vector<ParsedScriptLine>& body = callable.body;
  std::vector<std::size_t> lines;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i].kind != ParsedLineKind::Empty) lines.push_back(i);
  }
  std::vector<FastGuard> guards;
  std::size_t at = 0;
  while (at + 3 < lines.size() && body[lines[at]].kind == ParsedLineKind::If) {
    const ParsedScriptLine& condition = body[lines[at]];
    if (condition.nextBranchIndex != ParsedScriptLine::npos ||
        condition.endIndex != lines[at + 2] || body[lines[at + 2]].kind != ParsedLineKind::End) {
      return;
    }
    FastGuard guard;
    guard.conditionLine = static_cast<std::uint16_t>(lines[at]);
    guard.actionLine = static_cast<std::uint16_t>(lines[at + 1]);
    guard.raises = extractLiteralErrorCall(body[lines[at + 1]], guard.message);
    if (!guard.raises && !lineCanUseFastCallableReturn(body[lines[at + 1]])) return;
    guards.push_back(std::move(guard));
    at += 3;
  }
  if (at + 1 != lines.size() || !lineCanUseFastCallableReturn(body[lines[at]])) return;
  // A condition that calls could start a coroutine, which takes its turn after the `if`, before
  // the body's next line runs: the executor gives it that turn.
  for (const FastGuard& guard : guards) {
    if (conditionCalls(body[guard.conditionLine])) return;
  }
  callable.fastBodyKind = guards.empty() ? FastBodyKind::SingleReturn : FastBodyKind::GuardedReturn;
  callable.fastGuards = std::move(guards);
  callable.fastReturnLine = static_cast<std::uint16_t>(lines[at]);
  callable.compiledBody = compileGuardedBody(callable);
}

// A scheduled coroutine takes a turn after every statement, the return line included, so it
// sends the call the ordinary way. Inline bodies nest: each frame hides the one it was entered
// from, which name resolution searches next, as it would the caller's call scope.
bool SorrelScript::fastBodyRunsInline(const ScriptCallable& callable) const {
  return !callable.isNative && !callable.isDecay && callable.fastBodyKind != FastBodyKind::None &&
         callable.fastReturnLine < callable.body.size() && !scheduledCoroutine &&
         !parkedCoroutineException && !inCoroutineTurn;
}

namespace {

// Whether a guard's condition holds.
bool guardHolds(SorrelScript& s, FastFrame& frame, const ParsedScriptLine& guard) {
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

// Raises a guard's error from its error line, as the executor running that line would.
void raiseGuardError(SorrelScript& s, FastFrame& frame, const ParsedScriptLine& line,
                     const std::string& message) {
  frame.enter(line);
  s.errorToken.assign(line.tokens.back());
  s.raiseScriptErrorSoft(message);
}

// Runs the guards in body order: the return line the body ends on, or null when a guard raised
// or a soft error stopped the body.
const ParsedScriptLine* runGuards(SorrelScript& s, FastFrame& frame,
                                  const ScriptCallable& callable) {
  for (const FastGuard& guard : callable.fastGuards) {
    if (s.shouldAbortForSoftRaisedError()) return nullptr;
    if (!guardHolds(s, frame, callable.body[guard.conditionLine])) continue;
    if (s.shouldAbortForSoftRaisedError()) return nullptr;
    if (guard.raises) {
      raiseGuardError(s, frame, callable.body[guard.actionLine], guard.message);
      return nullptr;
    }
    return &callable.body[guard.actionLine];
  }
  if (s.shouldAbortForSoftRaisedError()) return nullptr;
  return &callable.body[callable.fastReturnLine];
}

// A coroutine that the return line started takes its turn after that line, as after any
// statement of a body the executor runs, and a guard's return line is followed by the end of its
// `if`, one more turn; a failure of a turn surfaces when the call returns.
void giveReturnLineTurns(SorrelScript& s, const ScriptCallable& callable,
                         const ParsedScriptLine& line) {
  if (!s.scheduledCoroutine) return;
  s.serviceScheduledCoroutineTurnNoThrow();
  if (&line != &callable.body[callable.fastReturnLine] && s.scheduledCoroutine) {
    s.serviceScheduledCoroutineTurnNoThrow();
  }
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

Variable SorrelScript::evaluateFastCallableReturn(const ParsedScriptLine& line) {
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
  noteRoadTaken(*this, Road::FastBodies);
  FastFrame frame(*this, callable, args, count, false);
  Variable value;
  try {
    const ParsedScriptLine* line = runGuards(*this, frame, callable);
    if (!line) return Variable();
    frame.enter(*line);
    value = evaluateFastCallableReturn(*line);
    giveReturnLineTurns(*this, callable, *line);
  } catch (const std::exception& e) {
    if (shouldAbortForSoftRaisedError()) return Variable();
    reportFromBody(*this, frame, e);
  }
  rethrowPendingCoroutineException();
  if (shouldAbortForSoftRaisedError()) return Variable();
  return value;
}

// runFastBodyCall for a return line of several values, each written straight into its slot (the
// values past `slots` evaluated and dropped) instead of forming a multi-value. False when a soft
// error stopped it: the slots then hold nothing to store. Every guard of the body raises.
bool SorrelScript::runFastBodyCallSpread(const ScriptCallable& callable, const Variable* args,
                                         std::size_t count, Variable* out, std::size_t slots) {
  noteRoadTaken(*this, Road::FastBodies);
  FastFrame frame(*this, callable, args, count, false);
  try {
    const ParsedScriptLine* line = runGuards(*this, frame, callable);
    if (!line) return false;
    frame.enter(*line);
    for (std::size_t i = 0; i < line->returnExpressions.size(); ++i) {
      Variable value =
          evaluateFastExpression(line->returnExpressions[i], line->tokens, line->tokenInfo);
      if (shouldAbortForSoftRaisedError()) break;
      if (i < slots) out[i] = std::move(value);
    }
    giveReturnLineTurns(*this, callable, *line);
  } catch (const std::exception& e) {
    if (shouldAbortForSoftRaisedError()) return false;
    reportFromBody(*this, frame, e);
  }
  rethrowPendingCoroutineException();
  return !shouldAbortForSoftRaisedError();
}

}  // namespace sorrel
