// Interpreter homes: threads taking turns inside an interpreter, the refusal of a wait that could
// never end, an interpreter's end, and the holds its function values hand back to it.
#include "lua/internal/homes.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "lua/internal/function_handle.h"
#include "lua/internal/vm_state.h"

namespace sorrel::lua {

const char* const kInterpreterBusyText =
    "the interpreter is in use on another thread that is waiting for this one";
const char* const kInterpreterEndedText = "the interpreter that made this function has ended";

namespace {

// A thread as homes see it: the home it waits to enter, if any, and the thread queued after it.
struct ThreadMark {
  InterpreterHome* waitingFor = nullptr;
  ThreadMark* nextWaiter = nullptr;
};
thread_local ThreadMark tThread;

// Guards every home's owner, queue, pending holds and state, and every thread's mark. Nothing is
// released or run under it. Never destroyed: holds may drop at exit.
std::mutex& homesMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::condition_variable& homeLeft() {
  static auto* left = new std::condition_variable;
  return *left;
}

}  // namespace

// A host's copy of a function value, and the link of the hand-back list it joins when dropped.
struct HostHold {
  std::shared_ptr<LuaFunctionHandle> handle;
  std::shared_ptr<InterpreterHome> home;
  HostHold* nextPending = nullptr;
};

struct InterpreterHome {
  // Under homesMutex: the thread inside and how often it entered, the threads waiting in arrival
  // order, holds dropped meanwhile, and the interpreter until it ends.
  ThreadMark* owner = nullptr;
  std::uint32_t depth = 0;
  ThreadMark* firstWaiter = nullptr;
  ThreadMark* lastWaiter = nullptr;
  HostHold* pending = nullptr;
  bool ended = false;
  CollectorRegistry* registry = nullptr;
  LuaVM::Impl* interpreter = nullptr;
};

namespace {

enum class Entry : std::uint8_t { Entered, Refused, Ended };

void deleteHolds(HostHold* list) noexcept {
  while (list != nullptr) {
    HostHold* next = list->nextPending;
    delete list;
    list = next;
  }
}

HostHold* takePending(InterpreterHome& home) noexcept {
  HostHold* list = home.pending;
  home.pending = nullptr;
  return list;
}

// Whether waiting for the home could never end: the thread inside it waits, directly or through
// any number of other threads, for a home this thread is inside.
bool waitNeverEnds(const InterpreterHome& home, const ThreadMark* me) noexcept {
  const InterpreterHome* step = &home;
  // Longer chains than threads cannot be; the bound only keeps a broken chain from looping.
  for (int i = 0; i < 4096 && step != nullptr && step->owner != nullptr; ++i) {
    if (step->owner == me) return true;
    step = step->owner->waitingFor;
  }
  return false;
}

void leaveQueue(InterpreterHome& home, ThreadMark* me) noexcept {
  ThreadMark** link = &home.firstWaiter;
  ThreadMark* before = nullptr;
  while (*link != nullptr && *link != me) {
    before = *link;
    link = &(*link)->nextWaiter;
  }
  if (*link == nullptr) return;
  *link = me->nextWaiter;
  if (home.lastWaiter == me) home.lastWaiter = before;
  me->nextWaiter = nullptr;
  me->waitingFor = nullptr;
}

Entry acquireHome(InterpreterHome& home, bool mayRefuse) noexcept {
  ThreadMark* me = &tThread;
  std::unique_lock<std::mutex> lock(homesMutex());
  if (home.owner == me) {
    ++home.depth;
    return Entry::Entered;
  }
  if (home.ended) return Entry::Ended;
  if (home.owner == nullptr) {
    home.owner = me;
    home.depth = 1;
    return Entry::Entered;
  }
  if (mayRefuse && waitNeverEnds(home, me)) return Entry::Refused;
  me->waitingFor = &home;
  me->nextWaiter = nullptr;
  (home.lastWaiter != nullptr ? home.lastWaiter->nextWaiter : home.firstWaiter) = me;
  home.lastWaiter = me;
  // Threads already waiting look again: this wait may close a ring that one of them can refuse.
  homeLeft().notify_all();
  for (;;) {
    homeLeft().wait(lock);
    if (home.owner == me) return Entry::Entered;
    if (home.ended || (mayRefuse && waitNeverEnds(home, me))) {
      leaveQueue(home, me);
      return home.ended ? Entry::Ended : Entry::Refused;
    }
  }
}

// Leaves the home, handing it to the thread that has waited longest.
void releaseHome(InterpreterHome& home) noexcept {
  std::lock_guard<std::mutex> lock(homesMutex());
  if (home.depth > 1) {
    --home.depth;
    return;
  }
  ThreadMark* next = home.ended ? nullptr : home.firstWaiter;
  home.owner = next;
  home.depth = next != nullptr ? 1 : 0;
  if (next != nullptr) {
    home.firstWaiter = next->nextWaiter;
    if (home.firstWaiter == nullptr) home.lastWaiter = nullptr;
    next->nextWaiter = nullptr;
    next->waitingFor = nullptr;
    homeLeft().notify_all();
  }
}

// Dropping a hold releases the function on its interpreter's thread, which may be collecting
// it; once the interpreter has ended, its containers belong to no registry and go where they
// drop.
void dropHold(HostHold* hold) noexcept {
  {
    std::lock_guard<std::mutex> lock(homesMutex());
    InterpreterHome& home = *hold->home;
    if (!home.ended) {
      hold->nextPending = home.pending;
      home.pending = hold;
      return;
    }
  }
  delete hold;
}

}  // namespace

std::shared_ptr<InterpreterHome> newHome(CollectorRegistry* registry) {
  auto home = std::make_shared<InterpreterHome>();
  home->registry = registry;
  return home;
}

void setHomeInterpreter(InterpreterHome* home, LuaVM::Impl* interpreter) noexcept {
  if (home == nullptr) return;
  std::lock_guard<std::mutex> lock(homesMutex());
  home->interpreter = interpreter;
}

void releasePending(InterpreterHome& home) noexcept {
  for (;;) {
    HostHold* list = nullptr;
    {
      std::lock_guard<std::mutex> lock(homesMutex());
      list = takePending(home);
    }
    if (list == nullptr) return;
    deleteHolds(list);
  }
}

void endHome(InterpreterHome& home) noexcept {
  HostHold* list = nullptr;
  {
    std::lock_guard<std::mutex> lock(homesMutex());
    home.ended = true;
    home.registry = nullptr;
    home.interpreter = nullptr;
    list = takePending(home);
    homeLeft().notify_all();
  }
  deleteHolds(list);
}

std::shared_ptr<LuaFunctionHandle> holdAtHome(const std::shared_ptr<LuaFunctionHandle>& handle,
                                              std::shared_ptr<InterpreterHome> home) {
  auto hold = std::shared_ptr<HostHold>(new HostHold{handle, std::move(home)},
                                        [](HostHold* h) { dropHold(h); });
  return std::shared_ptr<LuaFunctionHandle>(hold, handle.get());
}

InterpreterScope::InterpreterScope(CollectorRegistry* registry, Refusal refusal) noexcept
    : previous(runningRegistry()) {
  if (registry == nullptr) {
    setRunningRegistry(nullptr);
    return;
  }
  enter(homeOf(registry), refusal);
  // Only a function outlives its interpreter; a registry's home ends with the registry.
  if (outcome == Outcome::Ended) outcome = Outcome::Refused;
}

InterpreterScope::InterpreterScope(const LuaFunctionHandle& function) noexcept
    : previous(runningRegistry()) {
  std::shared_ptr<InterpreterHome> found = homeOfFunction(function);
  if (found) enter(found, Refusal::Allowed);
}

void InterpreterScope::enter(const std::shared_ptr<InterpreterHome>& entering,
                             Refusal refusal) noexcept {
  switch (acquireHome(*entering, refusal == Refusal::Allowed)) {
    case Entry::Entered: break;
    case Entry::Refused: outcome = Outcome::Refused; return;
    case Entry::Ended: outcome = Outcome::Ended; return;
  }
  home = entering;
  CollectorRegistry* registry;
  {
    std::lock_guard<std::mutex> lock(homesMutex());
    registry = home->registry;
    entered = home->interpreter;
  }
  setRunningRegistry(registry);
  if (registry != nullptr && registry != previous) releasePending(*home);
}

InterpreterScope::~InterpreterScope() {
  setRunningRegistry(previous);
  if (home) releaseHome(*home);
}

std::size_t threadsWaitingFor(LuaVM& vm) noexcept {
  if (vm.state() == nullptr || !vm.state()->home) return 0;
  std::lock_guard<std::mutex> lock(homesMutex());
  std::size_t count = 0;
  for (const ThreadMark* t = vm.state()->home->firstWaiter; t != nullptr; t = t->nextWaiter) ++count;
  return count;
}

}  // namespace sorrel::lua
