// The multiple assignment from one call: the callee and arguments from the line's record, then
// the builtin's or fast body's results written into the targets' values. Each inline road gives
// what the ordinary call followed by spreading its multi-value gives, checks, messages, call depth
// and protection included; the cores it shares with the builtins live in builtin_results.h.
#include "script/fast/inline_multiple_assignment.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/executors/argument_buffer.h"
#include "script/library/builtin_results.h"
#include "script/executors/execution_guards.h"
#include "script/fast/road_chooser.h"

namespace sorrel {
namespace {

// What a call's value gives several targets: the elements of a multi-value, else the value to the
// first target alone.
void spreadResult(const Variable& result, Variable* out, std::size_t slots) {
  if (slots == 0) return;
  if (result.type != VarType::Multi) {
    out[0] = result;
    return;
  }
  const std::vector<Variable>* list = multiValuesPtr(result);
  if (!list) return;
  for (std::size_t i = 0; i < slots && i < list->size(); ++i) out[i] = (*list)[i];
}

void clearSlots(Variable* out, std::size_t slots) {
  for (std::size_t i = 0; i < slots; ++i) out[i] = Variable();
}

// A fast body that returns several values, each of a valid record, and may run inline now.
bool spreadsFastBody(const SorrelScript& s, const ScriptCallable& c) {
  if (c.isLoadedChunk || c.fastReturnLine >= c.body.size() ||
      !callTakesFastBody(s, c)) {
    return false;
  }
  for (const FastGuard& guard : c.fastGuards) {
    if (!guard.raises) return false;
  }
  const CompactList<FastExpression>& values = c.body[c.fastReturnLine].returnExpressions;
  if (values.size() < 2) return false;
  for (const FastExpression& e : values) {
    if (!e.valid) return false;
  }
  return true;
}

class MultipleTargetCall {
 public:
  MultipleTargetCall(SorrelScript& script, const ParsedScriptLine& line, Variable* out,
                     std::size_t slots)
      : s_(script), line_(&line), e_(&line.valueExpressions[0]), out_(out), slots_(slots) {}
  // The call alone, its callee and arguments already taken.
  MultipleTargetCall(SorrelScript& script, Variable* out, std::size_t slots)
      : s_(script), out_(out), slots_(slots) {}

  bool run() {
    const FastExpression& e = *e_;
    const ParsedScriptLine& line = *line_;
    const FastExprNode& call = e.nodes[static_cast<std::size_t>(e.root)];
    const std::size_t count = static_cast<std::size_t>(call.intValue < 0 ? 0 : call.intValue);
    if (call.right < 0 || static_cast<std::size_t>(call.right) + count > e.callArgs.size()) {
      markCallEnd(call);
      throw std::runtime_error("Invalid fast call argument range");
    }
    // The callee first and then every argument, as the full evaluator takes them; the call is
    // made even after an argument raised a soft error, and then comes back as nil.
    const Variable callee = s_.evaluateFastExpressionNode(e, call.left, line.tokens,
                                                          line.tokenInfo);
    ArgumentBuffer args(count);
    for (std::size_t i = 0; i < count; ++i) {
      args[i] = s_.evaluateFastExpressionNode(
          e, e.callArgs[static_cast<std::size_t>(call.right) + i], line.tokens,
          line.tokenInfo);
    }
    // The full evaluator has taken the ")" when it calls: what fails from here on is placed there.
    markCallEnd(call);
    try {
      dispatch(callee, args.data(), count);
    } catch (...) {
      // The callee may have moved the error position before it failed.
      markCallEnd(call);
      throw;
    }
    return !s_.shouldAbortForSoftRaisedError();
  }

  bool call(const Variable& callee, const Variable* args, std::size_t count) {
    dispatch(callee, args, count);
    return !s_.shouldAbortForSoftRaisedError();
  }

 private:
  void markCallEnd(const FastExprNode& call) {
    if (call.operationEndToken != kNoFastToken && call.operationEndToken < line_->tokens.size()) {
      s_.errorToken.assign(line_->tokens[call.operationEndToken]);
    }
  }

  void dispatch(const Variable& callee, const Variable* args, std::size_t count) {
    const ScriptCallable* c = callee.type == VarType::Function ? callee.callable() : nullptr;
    // A pending soft error: the ordinary call decides what still runs.
    if (c && !s_.shouldAbortForSoftRaisedError()) {
      if (c->isNative && !c->isDecay) {
        switch (c->builtinId) {
          case BuiltinId::Select:
            return asBuiltin([&] { select(args, count); });
          case BuiltinId::Next:
            return asBuiltin([&] { next(args, count); });
          case BuiltinId::StringFind:
            return asBuiltin([&] { find(args, count); });
          case BuiltinId::StringMatch:
            return asBuiltin([&] { match(args, count); });
          case BuiltinId::Pcall:
            return asBuiltin([&] { pcall(args, count); });
          default:
            break;
        }
      } else if (spreadsFastBody(s_, *c)) {
        return fastBody(callee, args, count);
      }
    }
    const Variable result = s_.invokeCallableFast(callee, args, count);
    if (!s_.shouldAbortForSoftRaisedError()) spreadResult(result, out_, slots_);
  }

  // The frame of a native call (stack check, call depth, nil after a soft error at its depth).
  template <typename Body>
  void asBuiltin(Body&& body) {
    checkCallDepth(s_);
    CallDepthGuard depth(s_.callDepth);
    body();
    if (s_.shouldAbortForSoftRaisedError()) clearSlots(out_, slots_);
  }

  void select(const Variable* args, std::size_t count) {
    const SelectRange r = selectArguments(args, count);
    if (r.index > r.count) return;
    // The last value alone comes back as itself, so a multi-value there spreads.
    if (r.index == r.count) return spreadResult(r.values[r.count - 1], out_, slots_);
    for (std::size_t k = 0; k < slots_ && r.index - 1 + k < r.count; ++k) {
      out_[k] = r.values[r.index - 1 + k];
    }
  }

  void next(const Variable* args, std::size_t count) {
    Variable key;
    Variable value;
    if (!nextEntry(s_, args, count, key, value)) return;
    out_[0] = std::move(key);
    if (slots_ > 1) out_[1] = std::move(value);
  }

  void find(const Variable* args, std::size_t count) {
    std::size_t first = 0;
    std::size_t length = 0;
    if (!findPatternSpan(s_, args, count, first, length)) return;
    out_[0] = Variable(static_cast<std::int32_t>(first + 1));
    if (slots_ > 1) out_[1] = Variable(static_cast<std::int32_t>(first + length));
  }

  void match(const Variable* args, std::size_t count) {
    std::size_t filled = 0;
    auto take = [&](Variable&& v) {
      out_[filled++] = std::move(v);
      return filled < slots_;
    };
    matchPatternResults(args, count, take);
  }

  // The builtin pcall with its results written into the targets. The protection is entered
  // before the fast body is tried, so an error that body raises is caught like any other.
  void pcall(const Variable* args, std::size_t count) {
    if (count == 0) throw std::runtime_error("pcall requires a callable value");
    const std::size_t depth = s_.callDepth;
    s_.protectedCallDepths.push_back(depth);
    struct ProtectedScope {
      SorrelScript& script;
      std::size_t depth;
      ~ProtectedScope() {
        script.protectedCallDepths.pop_back();
        if (script.softErrorPending && script.softErrorDepth >= depth) {
          script.clearSoftRaisedError();
        }
      }
    } scope{s_, depth};

    Variable result;
    bool spread = false;
    try {
      spread = protectedSpread(args, count);
      if (!spread) {
        result = s_.invokeCallableFast(args[0], count > 1 ? args + 1 : nullptr, count - 1);
      }
    } catch (const RaisedScriptError& e) {
      return failed(e.message);
    } catch (const std::exception& e) {
      return failed(e.what());
    }
    if (s_.softErrorPending && s_.softErrorDepth == depth) return failed(s_.softErrorMessage);
    out_[0] = Variable(true);
    if (!spread) spreadResult(result, out_ + 1, slots_ - 1);
  }

  // A protected fast body of several values, its values written after the first target as the
  // ordinary call's multi-value would spread there; false, having run nothing, for another callee.
  bool protectedSpread(const Variable* args, std::size_t count) {
    const CallablePtr* held = args[0].type == VarType::Function ? args[0].callablePtr() : nullptr;
    if (slots_ < 2 || !held || !*held || (*held)->isDecay || (*held)->compiledBody ||
        !spreadsFastBody(s_, **held)) {
      return false;
    }
    checkCallDepth(s_);
    CallDepthGuard depth(s_.callDepth);
    // Our own reference: the body may reassign the name it was called by.
    const CallablePtr callable = *held;
    if (!s_.runFastBodyCallSpread(*callable, count > 1 ? args + 1 : nullptr, count - 1, out_ + 1,
                                  slots_ - 1) ||
        s_.shouldAbortForSoftRaisedError()) {
      clearSlots(out_ + 1, slots_ - 1);
    }
    return true;
  }

  void failed(const std::string& message) {
    // A protected body may have written values before it failed.
    clearSlots(out_, slots_);
    out_[0] = Variable(false);
    if (slots_ > 1) out_[1] = Variable(message);
  }

  // The call machinery's road for a fast body, with the values going to their targets.
  void fastBody(const Variable& callee, const Variable* args, std::size_t count) {
    checkCallDepth(s_);
    CallDepthGuard depth(s_.callDepth);
    // Our own reference: the body may reassign the name it was called by.
    const CallablePtr callable = *callee.callablePtr();
    if (!s_.runFastBodyCallSpread(*callable, args, count, out_, slots_) ||
        s_.shouldAbortForSoftRaisedError()) {
      clearSlots(out_, slots_);
    }
  }

  SorrelScript& s_;
  const ParsedScriptLine* line_ = nullptr;
  const FastExpression* e_ = nullptr;
  Variable* out_;
  std::size_t slots_;
};

}  // namespace

bool isMultipleTargetCall(const ParsedScriptLine& line) {
  if (line.valueRanges.size() != 1 || line.valueExpressions.empty()) return false;
  const FastExpression& e = line.valueExpressions[0];
  return e.valid && e.root >= 0 && static_cast<std::size_t>(e.root) < e.nodes.size() &&
         e.nodes[static_cast<std::size_t>(e.root)].kind == FastExprNodeKind::Call;
}

bool runMultipleTargetCall(SorrelScript& s, const ParsedScriptLine& line, Variable* values,
                           std::size_t targets) {
  return MultipleTargetCall(s, line, values, targets).run();
}

bool callForMultipleTargets(SorrelScript& s, const Variable& callee, const Variable* args,
                            std::size_t count, Variable* values, std::size_t targets) {
  return MultipleTargetCall(s, values, targets).call(callee, args, count);
}

bool multipleTargetCallRunsScript(const Variable& callee) {
  const ScriptCallable* c = callee.type == VarType::Function ? callee.callable() : nullptr;
  if (!c || !c->isNative || c->isDecay) return true;
  switch (c->builtinId) {
    case BuiltinId::Select:
    case BuiltinId::Next:
    case BuiltinId::StringFind:
    case BuiltinId::StringMatch:
      return false;
    default:
      return true;
  }
}

}  // namespace sorrel
