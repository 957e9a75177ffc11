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
// An interpreter is inside one thread at a time (its home, below, is taken by the thread that runs
// it) and may move between threads, so its registry is touched only by the thread inside it. A
// function value leaves an interpreter (to the host or to another interpreter) inside a hold:
// dropping the last copy of a hold on any thread hands the function back to its interpreter, which
// releases it on its own thread at its next entry. A function value always runs under the
// interpreter that made it: a call from another interpreter takes that home for the call, and its
// arguments and results cross as host values do. When an interpreter ends, it collects, and what is
// still held from outside joins the process-wide registry of ended interpreters, whose home runs
// their functions and releases their holds.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "lua/lua.h"

namespace sorrel::lua {

struct CollectorRegistry;
struct InterpreterHome;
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
  // The registry it is in now (null: only counted); it moves when its interpreter ends.
  CollectorRegistry* registryNow() const noexcept {
    return registry.load(std::memory_order_relaxed);
  }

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

// The interpreter whose registry this is, entered by this thread for as long as the scope lasts:
// it waits while another thread is inside (a thread may enter again what it is already inside),
// marks the interpreter as the one running on this thread and releases what was handed back to it
// meanwhile. A wait that could never end (the thread inside waits, directly or through others, for
// an interpreter this thread is inside) is refused instead, unless the entry may not fail. The
// thread-local pointer it sets belongs to the thread by design: it names which interpreter the
// thread is inside now.
class InterpreterScope {
 public:
  enum class Refusal : std::uint8_t { Allowed, NotAllowed };
  explicit InterpreterScope(CollectorRegistry* registry,
                            Refusal refusal = Refusal::Allowed) noexcept;
  // The interpreter a function value runs under: the one that made it, or the stand-in of ended
  // interpreters once that has ended. A function with no home (a native the host made itself)
  // enters nothing and runs where it is called.
  explicit InterpreterScope(const LuaFunctionHandle& function) noexcept;
  ~InterpreterScope();
  InterpreterScope(const InterpreterScope&) = delete;
  InterpreterScope& operator=(const InterpreterScope&) = delete;

  bool refused() const noexcept { return wasRefused; }
  // The interpreter entered for a function (its stand-in, for an ended one); null when refused.
  LuaVM::Impl* interpreter() const noexcept { return entered; }

 private:
  bool enter(const std::shared_ptr<InterpreterHome>& home, Refusal refusal) noexcept;
  CollectorRegistry* previous;
  std::shared_ptr<InterpreterHome> home;
  LuaVM::Impl* entered = nullptr;
  bool wasRefused = false;
};

// What a refused entry reports.
extern const char* const kInterpreterBusyText;

// The home of the interpreter whose registry this is, which outlives it (null without a registry).
std::shared_ptr<InterpreterHome> homeOf(CollectorRegistry* registry) noexcept;
// Names the interpreter its functions run in; done once it is made.
void setHomeInterpreter(CollectorRegistry* registry, LuaVM::Impl* interpreter) noexcept;
// Whether the stand-in that runs the functions of ended interpreters may run this one's: it has
// ended. False for a null home.
bool homeHasEnded(const InterpreterHome* home) noexcept;
// The registry of ended interpreters, whose functions the stand-in runs besides its own.
CollectorRegistry* endedInterpretersRegistry() noexcept;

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
