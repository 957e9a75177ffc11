// Interpreter homes: threads taking turns inside an interpreter, the refusal of a wait that could
// never end, an interpreter's end, and the holds its function values hand back to it.
#include "lua/internal/homes.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "lua/internal/function_handle.h"
#include "lua/internal/small_blocks.h"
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
  // The thread inside: changed under homesMutex, and read without it by a thread asking whether
  // it is the one inside (an answer only that thread can make true or false).
  std::atomic<ThreadMark*> owner{nullptr};
  // Under homesMutex: how often the thread inside entered, the threads waiting in arrival order,
  // and the interpreter until it ends. The thread inside reads `registry` and `interpreter`
  // without it: they change only by that thread's own hand.
  std::uint32_t depth = 0;
  ThreadMark* firstWaiter = nullptr;
  ThreadMark* lastWaiter = nullptr;
  bool ended = false;
  CollectorRegistry* registry = nullptr;
  LuaVM::Impl* interpreter = nullptr;
  // Holds dropped while another thread was inside: pushed and taken under homesMutex, and looked
  // at without it by the thread inside at its safe points.
  std::atomic<HostHold*> pending{nullptr};
};

namespace {

enum class Entry : std::uint8_t { Entered, Refused, Ended };

// Holds and their counts come from the small-block pools: a function handed out and dropped in
// a loop makes and frees one each turn.
void destroyHold(HostHold* hold) noexcept {
  hold->~HostHold();
  freeSmallBlock(hold, sizeof(HostHold));
}

void deleteHolds(HostHold* list) noexcept {
  while (list != nullptr) {
    HostHold* next = list->nextPending;
    destroyHold(list);
    list = next;
  }
}

// Under homesMutex.
HostHold* takePending(InterpreterHome& home) noexcept {
  return home.pending.exchange(nullptr, std::memory_order_relaxed);
}
void pushPending(InterpreterHome& home, HostHold* hold) noexcept {
  hold->nextPending = home.pending.load(std::memory_order_relaxed);
  home.pending.store(hold, std::memory_order_relaxed);
}

bool insideHome(const InterpreterHome& home) noexcept {
  return home.owner.load(std::memory_order_relaxed) == &tThread;
}

// By the thread inside: whether what it releases may unlink containers from the registry now.
bool releasesNow(const InterpreterHome& home) noexcept {
  return home.registry == nullptr || !collectorWalking(home.registry);
}

// Whether waiting for the home could never end: the thread inside it waits, directly or through
// any number of other threads, for a home this thread is inside.
bool waitNeverEnds(const InterpreterHome& home, const ThreadMark* me) noexcept {
  const InterpreterHome* step = &home;
  // Longer chains than threads cannot be; the bound only keeps a broken chain from looping.
  for (int i = 0; i < 4096 && step != nullptr; ++i) {
    const ThreadMark* inside = step->owner.load(std::memory_order_relaxed);
    if (inside == nullptr) break;
    if (inside == me) return true;
    step = inside->waitingFor;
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
  const ThreadMark* inside = home.owner.load(std::memory_order_relaxed);
  if (inside == me) {
    ++home.depth;
    return Entry::Entered;
  }
  if (home.ended) return Entry::Ended;
  if (inside == nullptr) {
    home.owner.store(me, std::memory_order_relaxed);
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
    if (home.owner.load(std::memory_order_relaxed) == me) return Entry::Entered;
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
  home.owner.store(next, std::memory_order_relaxed);
  home.depth = next != nullptr ? 1 : 0;
  if (next != nullptr) {
    home.firstWaiter = next->nextWaiter;
    if (home.firstWaiter == nullptr) home.lastWaiter = nullptr;
    next->nextWaiter = nullptr;
    next->waitingFor = nullptr;
    homeLeft().notify_all();
  }
}

// The last copy of a hold dropped: the function is released inside its interpreter, at once where
// that can be, or by the thread inside at its next safe point; once the interpreter has ended,
// its containers belong to no registry and go where they drop.
void dropHold(HostHold* hold) noexcept {
  InterpreterHome& home = *hold->home;
  if (insideHome(home)) {
    if (releasesNow(home)) {
      destroyHold(hold);
      return;
    }
    std::lock_guard<std::mutex> lock(homesMutex());
    pushPending(home, hold);
    return;
  }
  bool ended;
  {
    std::lock_guard<std::mutex> lock(homesMutex());
    ended = home.ended;
    if (!ended) {
      if (home.owner.load(std::memory_order_relaxed) != nullptr) {
        pushPending(home, hold);
        return;
      }
      // Nobody inside means nobody waits either (a leaving thread hands the home on): entered
      // for the release, which then sees everything the last thread inside did.
      home.owner.store(&tThread, std::memory_order_relaxed);
      home.depth = 1;
    }
  }
  if (ended) {
    destroyHold(hold);
    return;
  }
  // The hold names the home; the release must not end it while this thread is inside.
  const std::shared_ptr<InterpreterHome> entered = std::move(hold->home);
  CollectorRegistry* const previous = runningRegistry();
  setRunningRegistry(entered->registry);
  destroyHold(hold);
  releaseHandedBack(*entered);
  setRunningRegistry(previous);
  releaseHome(*entered);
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

void releaseHandedBack(InterpreterHome& home) noexcept {
  if (home.pending.load(std::memory_order_relaxed) == nullptr || !releasesNow(home)) return;
  releasePending(home);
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
  auto* hold = new (allocateSmallBlock(sizeof(HostHold))) HostHold{handle, std::move(home)};
  // Should the count's block not be had, the constructor drops the hold through dropHold too.
  std::shared_ptr<HostHold> counted(hold, [](HostHold* h) { dropHold(h); },
                                    SmallBlockAllocator<HostHold>());
  return std::shared_ptr<LuaFunctionHandle>(std::move(counted), handle.get());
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
  // Inside now: these change only by this thread's hand.
  CollectorRegistry* const registry = home->registry;
  entered = home->interpreter;
  setRunningRegistry(registry);
  if (registry != nullptr && registry != previous) releaseHandedBack(*home);
}

InterpreterScope::~InterpreterScope() {
  // Leaving is a safe point: what other threads handed back meanwhile is released here.
  if (home && entered != nullptr) releaseHandedBack(*home);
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
