// The coroutine executor: a frame machine that runs a decay function's body one statement per
// turn on the statement core, keeping its open blocks and loops as frames between turns.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "script/executors/coroutine_state.h"
#include "script/sorrel_script.h"
#include "script/executors/statement_core.h"

namespace sorrel {
namespace {

using Frame = SorrelScript::CoroutineFrame;

// One turn over a coroutine's frames. The statements themselves run on the statement core, so a
// coroutine means by each statement what the other executors mean; this class keeps only how a
// suspended block or loop goes on.
class CoroutineRunner : public StatementCore {
 public:
  CoroutineRunner(SorrelScript& script, SorrelScript::CoroutineState& state)
      : StatementCore(script, kCoroutinePolicy), state_(state), body_(state.callable->body) {}

  // True when the coroutine has finished.
  bool turn() {
    for (;;) {
      if (statementRan_ || state_.frames.empty()) return state_.frames.empty();
      switch (state_.frames.back().kind) {
        case CoroutineFrameKind::Block:
          visitBlock();
          break;
        case CoroutineFrameKind::While:
          visitWhile();
          break;
        case CoroutineFrameKind::Repeat:
          visitRepeat();
          break;
        case CoroutineFrameKind::NumericFor:
          visitNumericFor();
          break;
        case CoroutineFrameKind::GenericFor:
          visitGenericFor();
          break;
      }
    }
  }

 private:
  Frame& top() { return state_.frames.back(); }

  const ParsedScriptLine& lineAt(std::size_t index) const {
    if (index >= body_.size()) throw std::runtime_error("Coroutine line index out of range");
    return body_[index];
  }
  // Makes a line current, so a report names the coroutine's line.
  const ParsedScriptLine& readLine(std::size_t index) {
    const ParsedScriptLine& line = lineAt(index);
    enter(line);
    return line;
  }

  // Ends the coroutine: a return line, or a soft error raised inside pcall that unwinds it as it
  // would unwind a call.
  void finish() { state_.frames.clear(); }

  void pushLoop(CoroutineFrameKind kind, std::size_t header, std::size_t first,
                std::size_t end) {
    Frame frame;
    frame.kind = kind;
    frame.headerLine = header;
    frame.bodyFirst = first;
    frame.bodyEnd = end;
    state_.frames.push_back(std::move(frame));
  }
  void pushBody(std::size_t first, std::size_t end) {
    s_.pushCoroutineBlockFrame(state_, first, end);
  }

  // ---- Block --------------------------------------------------------------------------------

  void visitBlock() {
    Frame& frame = top();
    while (frame.nextLine < frame.endLine && lineAt(frame.nextLine).tokens.empty()) {
      ++frame.nextLine;
    }
    if (frame.nextLine >= frame.endLine) {
      s_.popCoroutineBlockFrame(state_);
      return;
    }
    const std::size_t index = frame.nextLine;
    const ParsedScriptLine& line = readLine(index);
    switch (line.kind) {
      case ParsedLineKind::End:
      case ParsedLineKind::Else:
      case ParsedLineKind::ElseIf:
      case ParsedLineKind::Until:
        ++frame.nextLine;
        return;
      case ParsedLineKind::If:
        return enterIf(index);
      case ParsedLineKind::While: {
        const std::size_t end = s_.findMatchingEnd(body_, index + 1);
        frame.nextLine = end + 1;
        return pushLoop(CoroutineFrameKind::While, index, index + 1, end);
      }
      case ParsedLineKind::Repeat: {
        const std::size_t until = s_.findMatchingUntil(body_, index + 1);
        frame.nextLine = until + 1;
        return pushLoop(CoroutineFrameKind::Repeat, until, index + 1, until);
      }
      case ParsedLineKind::For: {
        const std::size_t end = s_.findMatchingEnd(body_, index + 1);
        frame.nextLine = end + 1;
        const std::vector<std::string>& tokens = line.tokens;
        const bool numeric = tokens.size() > 3 && s_.isIdentifier(tokens[1]) && tokens[2] == "=";
        return pushLoop(numeric ? CoroutineFrameKind::NumericFor : CoroutineFrameKind::GenericFor,
                        index, index + 1, end);
      }
      case ParsedLineKind::Function:
      case ParsedLineKind::DecayFunction:
      case ParsedLineKind::NativeFunction:
      case ParsedLineKind::LocalFunction:
        return declare(line, index);
      case ParsedLineKind::Return:
        // Ends the coroutine; its values are never evaluated, nobody receives them.
        return finish();
      case ParsedLineKind::Break:
        return leaveLoop();
      default:
        statementRan_ = true;
        if (runLine(line)) return finish();
        ++top().nextLine;
        return;
    }
  }

  // Tests the branches in order and opens the first that holds; the tests cost no statement.
  void enterIf(std::size_t index) {
    const std::size_t end = s_.findMatchingEnd(body_, index + 1);
    std::size_t branch = index;
    bool started = false;
    bool chosen = false;
    auto next = [&]() -> IfBranch {
      if (started) {
        bool isBranch = false;
        const std::size_t following = s_.findMatchingElseOrEnd(body_, branch + 1, isBranch);
        if (!isBranch) return {};
        branch = following;
      }
      started = true;
      const ParsedScriptLine& line = lineAt(branch);
      return {&line, line.kind == ParsedLineKind::Else};
    };
    auto choose = [&]() {
      chosen = true;
      return BlockSignal::None;
    };
    BlockSignal signal = BlockSignal::None;
    if (runIf(next, choose, signal)) return finish();
    top().nextLine = end + 1;
    if (!chosen) return;
    bool isBranch = false;
    const std::size_t branchEnd = s_.findMatchingElseOrEnd(body_, branch + 1, isBranch);
    if (branchEnd > branch + 1) pushBody(branch + 1, branchEnd);
  }

  void declare(const ParsedScriptLine& line, std::size_t index) {
    const std::size_t end = s_.findMatchingEnd(body_, index + 1);
    auto adoptBody = [&]() {
      ScriptCallable& callable = declared();
      // During a turn these are the coroutine's stacks: the decay function's own origin.
      stampOrigin(callable);
      takeBody(callable, body_.begin() + static_cast<std::ptrdiff_t>(index + 1),
               body_.begin() + static_cast<std::ptrdiff_t>(end));
    };
    statementRan_ = true;
    if (declareFunction(line, adoptBody)) return finish();
    top().nextLine = end + 1;
  }

  // A break: the blocks up to the innermost loop close, and the loop with them.
  void leaveLoop() {
    statementRan_ = true;
    s_.popCoroutineBlockFrame(state_);
    while (!state_.frames.empty() && top().kind == CoroutineFrameKind::Block) {
      s_.popCoroutineBlockFrame(state_);
    }
    if (state_.frames.empty()) throw std::runtime_error("break used outside a loop");
    s_.popCoroutineLoopFrame(state_);
  }

  // ---- Loops: each visit either opens the body once more or closes the loop -----------------

  void visitWhile() {
    const ParsedScriptLine& line = readLine(top().headerLine);
    const bool holds = condition(line, "while");
    if (aborted()) return finish();
    if (holds) {
      pushBody(top().bodyFirst, top().bodyEnd);
    } else {
      s_.popCoroutineLoopFrame(state_);
    }
  }

  // The until test runs after the body's scope is gone, so the body's locals are not seen.
  void visitRepeat() {
    Frame& frame = top();
    if (!frame.started || !frame.bodyDone) {
      frame.started = true;
      frame.bodyDone = true;
      return pushBody(frame.bodyFirst, frame.bodyEnd);
    }
    bool holds = false;
    if (testUntil(lineAt(frame.headerLine), holds)) return finish();
    if (holds) {
      s_.popCoroutineLoopFrame(state_);
    } else {
      top().bodyDone = false;
    }
  }

  // The loop's own call scope, as the other executors give it; checked because the body could
  // in principle leave the stack other than it found it.
  Scope& loopScope(std::size_t names, const char* missing) {
    if (s_.callScopes.empty() || s_.callScopes.back().size() < names) {
      throw std::runtime_error(missing);
    }
    return s_.callScopes.back();
  }

  void visitNumericFor() {
    if (!top().started) {
      const ParsedScriptLine& line = readLine(top().headerLine);
      NumericForHeader header;
      if (!readNumericFor(line, header)) return finish();
      s_.callScopes.emplace_back();
      s_.callScopes.back().reserve(1);
      s_.callScopes.back().emplace_back(*header.name,
                                        Variable(static_cast<int>(header.first)));
      Frame& frame = top();
      frame.counter = header.first;
      frame.limit = header.last;
      frame.step = header.stride;
      frame.started = true;
      frame.iterationRunning = false;
    }
    Frame& frame = top();
    if (frame.step > 0 ? frame.counter > frame.limit : frame.counter < frame.limit) {
      return s_.popCoroutineLoopFrame(state_);
    }
    if (frame.iterationRunning) {
      // Assigning the loop variable in the body does not change the count.
      frame.counter += frame.step;
      frame.iterationRunning = false;
      return;
    }
    loopScope(1, "numeric for loop scope is missing")[0].second =
        Variable(static_cast<int>(frame.counter));
    frame.iterationRunning = true;
    pushBody(frame.bodyFirst, frame.bodyEnd);
  }

  void visitGenericFor() {
    if (!top().started) {
      const ParsedScriptLine& line = readLine(top().headerLine);
      GenericForHeader header;
      if (!readGenericFor(line, header)) return finish();
      if (header.names.empty()) {
        throw std::runtime_error("generic for loop requires at least one loop variable");
      }
      top().walk.emplace(s_, header, policy_);
      s_.callScopes.emplace_back();
      s_.callScopes.back().reserve(header.names.size());
      for (const std::string& name : header.names) {
        s_.callScopes.back().emplace_back(name, Variable());
      }
      top().loopVariableCount = header.names.size();
      top().started = true;
      top().iterationRunning = false;
    }
    Frame& frame = top();
    frame.iterationRunning = false;
    Scope& vars = loopScope(frame.loopVariableCount, "generic for loop scope is missing");
    if (!frame.walk->next(vars)) return s_.popCoroutineLoopFrame(state_);
    frame.iterationRunning = true;
    pushBody(frame.bodyFirst, frame.bodyEnd);
  }

  SorrelScript::CoroutineState& state_;
  const std::vector<ParsedScriptLine>& body_;
  bool statementRan_ = false;
};

}  // namespace

void SorrelScript::pushCoroutineBlockFrame(CoroutineState& state, std::size_t first,
                                           std::size_t end) {
  CoroutineFrame frame;
  frame.kind = CoroutineFrameKind::Block;
  frame.nextLine = first;
  frame.endLine = end;
  frame.ownsScope = true;
  frame.savedBlockScopeCount = blockScopes.size();
  frame.savedBlockScopeBase = blockScopeBase;
  blockScopes.emplace_back();
  blockScopes.back().reserve(kCoroutineBlockLocals);
  state.frames.push_back(std::move(frame));
}

void SorrelScript::popCoroutineBlockFrame(CoroutineState& state) {
  if (state.frames.empty()) return;
  const CoroutineFrame& frame = state.frames.back();
  if (frame.ownsScope) {
    while (blockScopes.size() > frame.savedBlockScopeCount) blockScopes.pop_back();
    blockScopeBase = frame.savedBlockScopeBase;
  }
  state.frames.pop_back();
}

void SorrelScript::popCoroutineLoopFrame(CoroutineState& state) {
  if (state.frames.empty()) return;
  const CoroutineFrame& frame = state.frames.back();
  const bool forLoop = frame.kind == CoroutineFrameKind::NumericFor ||
                       frame.kind == CoroutineFrameKind::GenericFor;
  // Only a started loop pushed its scope.
  if (forLoop && frame.started && !callScopes.empty()) callScopes.pop_back();
  state.frames.pop_back();
}

bool SorrelScript::executeCoroutineTurn(CoroutineState& state) {
  if (!state.callable) return true;
  CoroutineRunner runner(*this, state);
  return runner.turn();
}

}  // namespace sorrel
