#pragma once
// Guards shared by every executor of the interpreter (tree walker, bytecode, coroutine frames).
// One definition each, so executors in different files agree on what a guard undoes.

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "common/stack_guard.h"
#include "script/sorrel_script.h"

namespace sorrel {

inline constexpr const char* kStackOverflowMessage = "Stack overflow (recursion too deep)";

// Script recursion (calls, nested blocks, nested expressions) stops here instead of overflowing
// the native stack; an ordinary error, so pcall can catch it.
inline void checkScriptStack() { checkNativeStack(kStackOverflowMessage); }

// Calls in progress (natives and pcall included) stop at this depth: a runaway recursion then
// ends after the same number of calls on every road, although each road spends a different
// amount of native stack per call. Recursive code that works at all rarely goes past a few
// hundred; a thousand leaves room twice over on the smallest stack the interpreter is given.
inline constexpr std::size_t kMaxCallDepth = 1000;

// Native stack kept free at a call's entry on top of the shared reserve: room for one call level
// (its nested blocks and a line nested to kMaxSyntaxNesting). With it, a recursion that runs out
// of stack before kMaxCallDepth (a sanitized build, a small thread stack) still stops at a call,
// never inside a line, so every road reports it at the same token: the call's ")".
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kCallLevelStackBytes = std::size_t{1} << 20;
#else
inline constexpr std::size_t kCallLevelStackBytes = std::size_t{256} << 10;
#endif

// Raises the report of a call refused by checkCallDepth: the caller's line and last token, built
// at once, so it reads the same whether a statement or a pcall around the call catches it.
[[noreturn]] void refuseCallTooDeep(SorrelScript& script);

// The check at the entry of every call, before anything of the callee runs.
inline void checkCallDepth(SorrelScript& script) {
  if (script.callDepth >= kMaxCallDepth ||
      nativeStackRemaining() < kNativeStackReserveBytes + kCallLevelStackBytes) {
    refuseCallTooDeep(script);
  }
}

// Counts a call in progress for the soft-error depth test; natives count too.
class CallDepthGuard {
 public:
  explicit CallDepthGuard(std::size_t& depth) : depth_(depth) { ++depth_; }
  ~CallDepthGuard() { --depth_; }
  CallDepthGuard(const CallDepthGuard&) = delete;
  CallDepthGuard& operator=(const CallDepthGuard&) = delete;

 private:
  std::size_t& depth_;
};

// A fresh block scope for one body execution; the visible base is left alone, so a callee's body
// still sees its caller's block scopes (dynamic scoping).
class LocalScopeGuard {
 public:
  LocalScopeGuard(std::vector<Scope>& scopes, std::size_t& base)
      : scopes_(scopes), base_(base), savedBase_(base), savedCount_(scopes.size()) {
    scopes_.emplace_back();
    scopes_.back().reserve(kInitialLocals);
  }
  ~LocalScopeGuard() {
    while (scopes_.size() > savedCount_) scopes_.pop_back();
    base_ = savedBase_;
  }
  LocalScopeGuard(const LocalScopeGuard&) = delete;
  LocalScopeGuard& operator=(const LocalScopeGuard&) = delete;

 private:
  // Most blocks declare a handful of locals at most.
  static constexpr std::size_t kInitialLocals = 4;
  std::vector<Scope>& scopes_;
  std::size_t& base_;
  std::size_t savedBase_;
  std::size_t savedCount_;
};

// Pops what was pushed onto a stack since construction, on every way out.
template <typename Stack>
class StackDepthRestorer {
 public:
  explicit StackDepthRestorer(Stack& stack) : stack_(stack), size_(stack.size()) {}
  ~StackDepthRestorer() {
    while (stack_.size() > size_) stack_.pop_back();
  }
  StackDepthRestorer(const StackDepthRestorer&) = delete;
  StackDepthRestorer& operator=(const StackDepthRestorer&) = delete;

 private:
  Stack& stack_;
  std::size_t size_;
};

}  // namespace sorrel
