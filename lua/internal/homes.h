#pragma once
// Interpreter homes: how threads take turns inside an interpreter. One thread at a time is inside
// a home; a thread may enter again what it is already inside, and others wait in arrival order,
// the leaving thread handing the home to the first of them so that one that keeps entering cannot
// starve the rest. A wait that could never end (the thread inside waits, directly or through any
// number of others, for a home this thread is inside) is refused instead, unless the entry may
// not fail (the interpreter's end or move), which then waits: two such entries crossing each
// other (a thread inside X ends or moves Y while one inside Y ends or moves X) never finish, an
// order the host must avoid, and a call caught in a ring with an end or a move is the one
// refused. A home outlives its interpreter (function bodies and holds keep it) and then only
// reports that it ended: nothing runs in it again, and nobody waits for it.
//
// A home also takes back the holds of its interpreter's function values. Every function value
// that leaves the interpreter is in such a hold (one that is a hold already goes out as it is), so
// no part of it (records, syntax tree, literals) is released or counted on another thread while the
// interpreter lives. A hold whose last copy drops on the thread inside is released there at once,
// unless the interpreter's collector is walking its containers; one that drops on another thread
// is released there at once when nobody is inside (the home is entered for the release, without
// waiting), and otherwise waits for the thread inside, which releases what waits at its next safe
// point: after a host function or a call of another interpreter's function returns, when it
// leaves, and when it enters from outside or collects.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "lua/internal/collector.h"
#include "lua/lua.h"

namespace sorrel::lua {

struct InterpreterHome;
struct LuaFunctionHandle;

// Made with the registry of its interpreter; throws when memory runs out.
std::shared_ptr<InterpreterHome> newHome(CollectorRegistry* registry);
// Names the interpreter its functions run in; done once it is made.
void setHomeInterpreter(InterpreterHome* home, LuaVM::Impl* interpreter) noexcept;
// Releases the holds dropped on other threads since the last call; by the thread inside.
void releasePending(InterpreterHome& home) noexcept;
// The same at a safe point, where nothing may wait (a load when nothing does); by the thread
// inside, and a no-op while its collector walks its containers.
void releaseHandedBack(InterpreterHome& home) noexcept;
// By the thread inside, once the interpreter's containers no longer name its registry: from
// here on the home runs nothing, threads waiting for it go on with the refusal, and holds
// dropped anywhere are released where they drop.
void endHome(InterpreterHome& home) noexcept;
// A copy of the handle whose last drop, on any thread, hands it back to the home.
std::shared_ptr<LuaFunctionHandle> holdAtHome(const std::shared_ptr<LuaFunctionHandle>& handle,
                                              std::shared_ptr<InterpreterHome> home);

// The interpreter whose registry this is, entered by this thread for as long as the scope lasts:
// it waits its turn while another thread is inside, marks the interpreter as the one running on
// this thread and releases what was handed back to it meanwhile. A wait that could never end is
// refused, unless the entry may not fail.
class InterpreterScope {
 public:
  enum class Refusal : std::uint8_t { Allowed, NotAllowed };
  explicit InterpreterScope(CollectorRegistry* registry,
                            Refusal refusal = Refusal::Allowed) noexcept;
  // The interpreter a function value runs under: the one that made it. A function with no home
  // (a native the host made itself, or one of an ended interpreter) enters nothing and runs where
  // it is called.
  explicit InterpreterScope(const LuaFunctionHandle& function) noexcept;
  ~InterpreterScope();
  InterpreterScope(const InterpreterScope&) = delete;
  InterpreterScope& operator=(const InterpreterScope&) = delete;

  bool refused() const noexcept { return outcome == Outcome::Refused; }
  // The function's interpreter has ended: nothing was entered.
  bool ended() const noexcept { return outcome == Outcome::Ended; }
  // The interpreter entered for a function; null when nothing was entered.
  LuaVM::Impl* interpreter() const noexcept { return entered; }

 private:
  enum class Outcome : std::uint8_t { Entered, Refused, Ended };
  void enter(const std::shared_ptr<InterpreterHome>& home, Refusal refusal) noexcept;
  CollectorRegistry* previous;
  std::shared_ptr<InterpreterHome> home;
  LuaVM::Impl* entered = nullptr;
  Outcome outcome = Outcome::Entered;
};

// What a refused entry reports.
extern const char* const kInterpreterBusyText;
// What a call of a function whose interpreter has ended reports.
extern const char* const kInterpreterEndedText;

// Threads waiting for their turn in the interpreter now (for tests that order them).
std::size_t threadsWaitingFor(LuaVM& vm) noexcept;

}  // namespace sorrel::lua
