#pragma once
// The cycle collector. Values are reference counted, which frees everything except groups that
// refer to each other: a closure stored in a slot of the record it captures, a table stored in
// itself. Each interpreter owns a registry; tables, function handles and iterators register in the
// registry of the interpreter running on their thread when they are made, and every so many
// creations the collector looks at them, with the records their closures capture, and frees the
// groups that nothing outside the group refers to (trial deletion: the references the group members
// hold to each other are subtracted from their counts, and whatever keeps a count above zero is
// referred to from outside, by a running call, a global, the host or another interpreter).
//
// An interpreter is used by one thread at a time and may move between threads, so its registry is
// touched only by the thread inside it. A function value leaves an interpreter (to the host or to
// another interpreter) inside a hold: dropping the last copy of a hold on any thread hands the
// function back to its interpreter, which releases it on its own thread at its next entry. When an
// interpreter ends, it collects, and what is still held from outside joins the process-wide
// registry of ended interpreters, which collects under a lock as the holds are dropped.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace sorrel::lua {

struct CollectorRegistry;
struct LuaFunctionHandle;
class LuaVM;

// Base of tables, function handles and iterator states: the links of a registry's list.
class Collectable {
 public:
  enum class Kind : std::uint8_t { Table, Function, Iterator };
  explicit Collectable(Kind kind) noexcept;
  // A container that can refer to no other (a function that closes over no record) is in no
  // cycle: it is only counted, and neither costs nor counts towards a collection.
  struct OnlyCounted {};
  Collectable(Kind kind, OnlyCounted) noexcept : collectableKind(kind) {}
  ~Collectable();
  Collectable(const Collectable&) = delete;
  Collectable& operator=(const Collectable&) = delete;

  const Kind collectableKind;
  // Set once the container has left its interpreter in a host hold, after which a count the
  // interpreter reads no longer tells all its holders.
  bool heldOutside = false;
  // In its registry's list of containers that outlived a collection.
  bool old = false;

 private:
  friend struct CollectorRegistry;
  friend std::shared_ptr<LuaFunctionHandle> holdForHost(const std::shared_ptr<LuaFunctionHandle>&);
  friend std::shared_ptr<LuaFunctionHandle> handleForInterpreter(
      const std::shared_ptr<LuaFunctionHandle>&);
  Collectable* previousCollectable = nullptr;
  Collectable* nextCollectable = nullptr;
  // Null when made with no interpreter running on the thread; such a container is only reference
  // counted.
  // Written by the thread inside the interpreter, and moved when it ends, while another thread may
  // compare it with its own interpreter's.
  std::atomic<CollectorRegistry*> registry{nullptr};
};

// An interpreter's registry: made with it (null when memory ran out, and then its containers are
// only reference counted) and ended by the deleter, which collects and hands what the host still
// holds to the registry of ended interpreters.
CollectorRegistry* newCollectorRegistry() noexcept;
struct CollectorRegistryEnd {
  void operator()(CollectorRegistry* registry) const noexcept;
};
using CollectorRegistryPtr = std::unique_ptr<CollectorRegistry, CollectorRegistryEnd>;

// Marks the interpreter whose registry this is as the one running on this thread, for as long as
// the scope lasts, and releases what was handed back to it meanwhile. The thread-local pointer it
// sets belongs to the thread by design: it names which interpreter the thread is inside now.
class InterpreterScope {
 public:
  explicit InterpreterScope(CollectorRegistry* registry) noexcept;
  ~InterpreterScope();
  InterpreterScope(const InterpreterScope&) = delete;
  InterpreterScope& operator=(const InterpreterScope&) = delete;

 private:
  CollectorRegistry* previous;
};

// A function value as it leaves its interpreter: a copy whose last drop, on any thread, hands the
// function back to the interpreter that made it.
std::shared_ptr<LuaFunctionHandle> holdForHost(const std::shared_ptr<LuaFunctionHandle>& handle);
// A function value as it enters the interpreter running on this thread: its own functions without
// their hold, so its collector sees every reference; others' in a hold of their own, apart from
// the host's copies.
std::shared_ptr<LuaFunctionHandle> handleForInterpreter(
    const std::shared_ptr<LuaFunctionHandle>& handle);

// Frees the interpreter's unreachable groups now; the number of tables, functions and records freed.
std::size_t collectCycles(LuaVM& vm) noexcept;
// Tables, function handles and iterator states registered with the interpreter (the library's own
// included).
std::size_t liveContainerCount(LuaVM& vm) noexcept;
// The fewest creations between two automatic collections of the interpreter; the previous figure.
// Tests set 1 to collect as often as the size of the live containers allows.
std::size_t setMinimumCollectionInterval(LuaVM& vm, std::size_t creations) noexcept;
// Containers of ended interpreters that the host or a live interpreter still holds.
std::size_t endedInterpretersContainerCount() noexcept;

}  // namespace sorrel::lua
