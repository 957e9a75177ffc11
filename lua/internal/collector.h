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
// An interpreter is inside one thread at a time (its home, lua/internal/homes.h, is taken by the
// thread that runs it), though not always the same thread, so its registry is touched only by
// the thread inside it. Every function value leaves an interpreter (to the host, to another
// interpreter, in a copy across interpreters, as a run's result) inside a hold, whether it is in
// the registry or only counted: its syntax tree's literals share plain counts with the values the
// interpreter made from them. Dropping the last copy of a hold on any thread hands the function
// back to its interpreter, which releases it inside itself: at once where that can be, else at the
// next safe point of the thread inside (homes.h says which). A function
// value always runs under the interpreter that made it: a call from another interpreter takes
// that home for the call, and its arguments and results cross as copies (crossing.h). When an
// interpreter ends, it collects, and what is still held from outside is emptied and left to
// reference counting; calling it fails.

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
  // cycle: it is only counted, and neither costs nor counts towards a collection. It still leaves
  // its interpreter in a hold, found through its body's home.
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
  // The registry it is in now (null: only counted); it goes when its interpreter ends.
  CollectorRegistry* registryNow() const noexcept {
    return registry.load(std::memory_order_acquire);
  }

 private:
  friend struct CollectorRegistry;
  Collectable* previousCollectable = nullptr;
  Collectable* nextCollectable = nullptr;
  // Null when made with no interpreter running on the thread; such a container is only reference
  // counted.
  // Written by the thread inside the interpreter, and cleared when it ends, while another thread
  // may compare it with its own interpreter's.
  std::atomic<CollectorRegistry*> registry{nullptr};
};

// An interpreter's registry: made with it (null when memory ran out, and then its containers are
// only reference counted) and ended by the deleter, which collects, empties what the host or
// another interpreter still holds (none of it can run again) and leaves it only counted.
CollectorRegistry* newCollectorRegistry() noexcept;
struct CollectorRegistryEnd {
  void operator()(CollectorRegistry* registry) const noexcept;
};
using CollectorRegistryPtr = std::unique_ptr<CollectorRegistry, CollectorRegistryEnd>;

// The registry of the interpreter this thread is inside now (null: none). The thread-local pointer
// behind it belongs to the thread by design: it names which interpreter the thread is inside.
CollectorRegistry* runningRegistry() noexcept;
void setRunningRegistry(CollectorRegistry* registry) noexcept;

// Whether the registry's collector is walking its containers now, when nothing may unlink from
// it; by the thread inside.
bool collectorWalking(const CollectorRegistry* registry) noexcept;
// The home of the interpreter whose registry this is, which outlives it (null without a registry).
std::shared_ptr<InterpreterHome> homeOf(CollectorRegistry* registry) noexcept;
// The home a function value runs in: its body's, or for a native its registry's. Null for a
// function with none (made where no interpreter ran) and for a native whose interpreter ended.
std::shared_ptr<InterpreterHome> homeOfFunction(const LuaFunctionHandle& function) noexcept;

// A function value as it leaves its interpreter: a copy whose last drop, on any thread, hands the
// function back to the interpreter that made it. A value that is a hold already leaves as it is,
// and so does a function of no running interpreter (made where none ran, or a native whose
// interpreter ended): it shares nothing counted.
std::shared_ptr<LuaFunctionHandle> holdForHost(const std::shared_ptr<LuaFunctionHandle>& handle);
// A function value as it enters the interpreter running on this thread: its own functions without
// their hold, so its collector sees every reference and its calls take the fast roads; others' in
// a hold (the one they came in, or a new one for a function the host made no hold of).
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

}  // namespace sorrel::lua
