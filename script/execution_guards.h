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

// Script recursion (calls, nested blocks, nested expressions) stops here instead of overflowing
// the native stack; an ordinary error, so pcall can catch it.
inline void checkScriptStack() { checkNativeStack("Stack overflow (recursion too deep)"); }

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
