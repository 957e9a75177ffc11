// Threads taking turns inside interpreters: arrival order, rings of waits refused at any length,
// an interpreter's end that waits its turn but for nobody else's call, and function values whose
// last copy drops on any thread. Every wait here is bounded by a watchdog, so a regression fails
// instead of hanging.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lua/internal/homes.h"
#include "lua/lua.h"

using namespace sorrel::lua;

namespace {

// Long enough for a sanitized build on a busy machine; a hang is the only way to reach it.
constexpr auto kHangLimit = std::chrono::seconds(60);

// Ends the process when a test is still waiting after kHangLimit: its threads cannot be joined
// then, and the suite must not wait forever behind them.
class Watchdog {
 public:
  explicit Watchdog(std::string what)
      : what(std::move(what)), watcher([this] {
          std::unique_lock<std::mutex> lock(mutex);
          if (!changed.wait_for(lock, kHangLimit, [this] { return done; })) {
            std::fprintf(stderr, "%s: still waiting after %lld s, a wait that never ends\n",
                         this->what.c_str(),
                         static_cast<long long>(kHangLimit.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    changed.notify_all();
    watcher.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::string what;
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::thread watcher;
};

// Polls until the condition holds; false after kHangLimit.
bool eventually(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + kHangLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A gate threads wait at until it opens.
class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      isOpen = true;
    }
    changed.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return isOpen; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool isOpen = false;
};

// Waits until `count` threads arrived.
class Meeting {
 public:
  explicit Meeting(int count) : expected(count) {}
  void arrive() {
    std::unique_lock<std::mutex> lock(mutex);
    ++arrived;
    changed.notify_all();
    changed.wait(lock, [this] { return arrived >= expected; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  const int expected;
};

bool mentions(const LuaValue& value, const char* text) {
  return value.type == LuaValueType::String && value.asString().find(text) != std::string::npos;
}

}  // namespace

TEST(LuaInterpreterHomes, WaitingThreadsAreServedInArrivalOrder) {
  constexpr int kWaiters = 4;
  Watchdog watchdog("arrival order");
  LuaVM vm;
  ASSERT_TRUE(vm.runScriptString("order = ''", "init").ok);
  Gate leave;
  std::atomic<bool> inside{false};
  vm.bindFunction("hold", [&](LuaVM&, const std::vector<LuaValue>&) {
    inside = true;
    leave.pass();
    return LuaValue();
  });
  std::thread holder([&] { vm.runScriptString("hold()", "holder"); });
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  // Each waiter queues only once the one before it is queued.
  std::vector<std::thread> waiters;
  for (int i = 1; i <= kWaiters; ++i) {
    waiters.emplace_back([&vm, i] {
      vm.runScriptString("order = order .. '" + std::to_string(i) + "'", "waiter");
    });
    ASSERT_TRUE(eventually([&] { return threadsWaitingFor(vm) == static_cast<std::size_t>(i); }));
  }
  leave.open();
  holder.join();
  for (std::thread& t : waiters) t.join();
  LuaValue order;
  ASSERT_TRUE(vm.getGlobal("order", order));
  EXPECT_EQ(order.toString(), "1234");
}

TEST(LuaInterpreterHomes, RingsOfWaitingThreadsAreRefusedWhateverTheirLength) {
  // Thread i is inside interpreter i when it calls a function of interpreter i + 1 (the last
  // calls the first's): the last wait to close the ring could never end and is refused.
  for (int threads : {2, 3, 4}) {
    SCOPED_TRACE(threads);
    Watchdog watchdog("ring of " + std::to_string(threads) + " threads");
    std::vector<std::unique_ptr<LuaVM>> vms;
    Meeting meeting(threads);
    for (int i = 0; i < threads; ++i) {
      vms.push_back(std::make_unique<LuaVM>());
      ASSERT_TRUE(vms.back()->runScriptString("function bump(k) n = (n or 0) + k return n end",
                                              "make").ok);
      vms.back()->bindFunction("meet", [&meeting](LuaVM&, const std::vector<LuaValue>&) {
        meeting.arrive();
        return LuaValue();
      });
    }
    for (int i = 0; i < threads; ++i) {
      LuaValue bump;
      ASSERT_TRUE(vms[(i + 1) % threads]->getGlobal("bump", bump));
      vms[i]->setGlobal("peer", bump);
    }
    std::vector<LuaResult> results(threads);
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
      running.emplace_back([&, i] {
        results[i] = vms[i]->runScriptString(
            "meet() local ok, got = pcall(peer, 5) if ok then return got end return got", "ring");
      });
    }
    for (std::thread& t : running) t.join();
    int refused = 0;
    for (const LuaResult& r : results) {
      ASSERT_TRUE(r.ok) << r.error;
      if (mentions(r.value, kInterpreterBusyText)) {
        ++refused;
      } else {
        EXPECT_EQ(r.value.toString(), "5");
      }
    }
    EXPECT_GE(refused, 1);
    EXPECT_LT(refused, threads);
  }
}

TEST(LuaInterpreterHomes, CallingAFunctionOfAnEndedInterpreterFails) {
  Watchdog watchdog("ended functions");
  LuaValue functions;
  {
    LuaVM maker;
    maker.bindFunction("host", [](LuaVM&, const std::vector<LuaValue>&) { return LuaValue(1); });
    LuaResult made = maker.runScriptString(R"LUA(
local count = 0
function plain(k) return k end
local fs = {plain = plain, host = host, rep = string.rep}
function fs.counter(k) count = count + k return count end
function fs.write(v) shared = v string = nil return v end
function fs.caller(f) return f(2) end
return fs
)LUA", "maker");
    ASSERT_TRUE(made.ok) << made.error;
    functions = made.value;
  }
  LuaVM caller;
  caller.setGlobal("fs", functions);
  // Each call fails alike, and nothing runs: the caller's globals stay as they were.
  for (const char* name : {"plain", "host", "rep", "counter", "write", "caller"}) {
    LuaResult r = caller.runScriptString(
        std::string("local ok, e = pcall(fs.") + name + ", 3) return tostring(ok) .. ' ' .. e",
        "caller");
    ASSERT_TRUE(r.ok) << name << ": " << r.error;
    EXPECT_EQ(r.value.toString(), std::string("false ") + kInterpreterEndedText) << name;
  }
  LuaResult r = caller.runScriptString(
      "return tostring(shared) .. ' ' .. type(string) .. ' ' .. string.rep('x', 2)", "after");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.toString(), "nil table xx");
  // Unprotected, the failure ends the run with its location.
  r = caller.runScriptString("return fs.plain(1)", "bare");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, std::string("bare:1: ") + kInterpreterEndedText);
}

TEST(LuaInterpreterHomes, FunctionsOfTwoEndedInterpretersNeitherShareNorRefuse) {
  // Two threads, each inside an interpreter of its own, call at the same time the functions of
  // two ended interpreters that would share a global if they ran in one place.
  Watchdog watchdog("two ended interpreters");
  LuaValue put;
  LuaValue get;
  {
    LuaVM first;
    LuaVM second;
    LuaResult a = first.runScriptString("return function(v) shared = v return v end", "first");
    LuaResult b = second.runScriptString("return function() return shared end", "second");
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    put = a.value;
    get = b.value;
  }
  Meeting meeting(2);
  std::vector<LuaResult> results(2);
  std::vector<std::thread> running;
  for (int i = 0; i < 2; ++i) {
    running.emplace_back([&, i] {
      LuaVM vm;
      vm.bindFunction("meet", [&meeting](LuaVM&, const std::vector<LuaValue>&) {
        meeting.arrive();
        return LuaValue();
      });
      vm.setGlobal("f", i == 0 ? put : get);
      results[i] = vm.runScriptString(
          "meet() local outcomes = '' for k = 1, 200 do local ok, e = pcall(f, k) "
          "if ok or not string.find(e, 'has ended', 1, true) then outcomes = outcomes .. ' ' .. "
          "tostring(e) end end return tostring(shared) .. outcomes",
          "caller");
    });
  }
  for (std::thread& t : running) t.join();
  for (const LuaResult& r : results) {
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value.toString(), "nil");
  }
}

TEST(LuaInterpreterHomes, EndingAnInterpreterWaitsForNoCallOfAnEndedOnesFunction) {
  // The ended interpreter's function would wait, in a host function, until the main thread has
  // destroyed an unrelated interpreter: the call must neither run nor hold up the destruction.
  Watchdog watchdog("ending beside an ended interpreter's call");
  Gate unrelatedGone;
  std::atomic<bool> ranBlocked{false};
  LuaValue blocked;
  {
    LuaVM ended;
    ended.bindFunction("waitForMain", [&](LuaVM&, const std::vector<LuaValue>&) {
      ranBlocked = true;
      unrelatedGone.pass();
      return LuaValue();
    });
    LuaResult made = ended.runScriptString("return function() waitForMain() return 1 end", "ended");
    ASSERT_TRUE(made.ok) << made.error;
    blocked = made.value;
  }
  auto unrelated = std::make_unique<LuaVM>();
  ASSERT_TRUE(unrelated->runScriptString("x = {1, 2, 3}", "unrelated").ok);
  std::atomic<bool> calling{false};
  LuaResult outcome;
  std::thread caller([&] {
    LuaVM vm;
    vm.setGlobal("blocked", blocked);
    calling = true;
    outcome = vm.runScriptString("local ok, e = pcall(blocked) return e", "caller");
  });
  ASSERT_TRUE(eventually([&] { return calling.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = std::chrono::steady_clock::now();
  unrelated.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  unrelatedGone.open();
  caller.join();
  EXPECT_LT(took, std::chrono::seconds(1));
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_TRUE(mentions(outcome.value, kInterpreterEndedText)) << outcome.value.toString();
  EXPECT_FALSE(ranBlocked.load());
}

TEST(LuaInterpreterHomes, AnEndWaitsItsTurnAndLaterCallsFindTheInterpreterEnded) {
  // One thread is inside the interpreter, two others wait to call one of its functions, and then
  // the main thread ends it; a fourth calls once the end is queued. The end waits for the thread
  // inside and the two before it, and never fails; the call after it finds the interpreter ended.
  Watchdog watchdog("an end among calls");
  auto ending = std::make_unique<LuaVM>();
  ASSERT_TRUE(ending->runScriptString("function add(k) n = (n or 0) + k return n end", "make").ok);
  std::atomic<bool> inside{false};
  Gate lateMayCall;
  ending->bindFunction("hold", [&](LuaVM& vm, const std::vector<LuaValue>&) {
    inside = true;
    // The two callers and the end are queued; then the late caller joins them.
    EXPECT_TRUE(eventually([&] { return threadsWaitingFor(vm) == 3; }));
    lateMayCall.open();
    EXPECT_TRUE(eventually([&] { return threadsWaitingFor(vm) == 4; }));
    return LuaValue(0);
  });
  LuaValue add;
  ASSERT_TRUE(ending->getGlobal("add", add));
  LuaResult held;
  std::thread holder([&, vm = ending.get()] { held = vm->runScriptString("return hold()", "in"); });
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  constexpr int kCallers = 3;  // the last one is the late caller
  std::vector<LuaResult> results(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      if (i == kCallers - 1) lateMayCall.pass();
      LuaVM vm;
      vm.setGlobal("add", add);
      results[i] = vm.runScriptString(
          "local ok, got = pcall(add, " + std::to_string(i + 1) + ") return got", "caller");
    });
    if (i < kCallers - 1) {
      ASSERT_TRUE(eventually([&] { return threadsWaitingFor(*ending) == std::size_t(i) + 1; }));
    }
  }
  ending.reset();
  holder.join();
  for (std::thread& t : callers) t.join();
  ASSERT_TRUE(held.ok) << held.error;
  struct Expected {
    const char* result;
  };
  const Expected expected[kCallers] = {{"1"}, {"3"}, {kInterpreterEndedText}};
  for (int i = 0; i < kCallers; ++i) {
    ASSERT_TRUE(results[i].ok) << results[i].error;
    EXPECT_EQ(results[i].value.toString(), expected[i].result) << "caller " << i;
  }
}

TEST(LuaInterpreterHomes, AnEndOrMoveBesideACallThatWaitsForTheEndingThreadRefusesTheCall) {
  // A thread inside the first interpreter calls a function of the second while a host function
  // of the second ends or moves the first: that waits for the thread inside the first, which
  // waits for the second; the call, not the end or move, is refused, whichever of the two waits
  // comes first.
  enum class Taking : std::uint8_t { End, Move };
  for (Taking taking : {Taking::End, Taking::Move}) {
    for (bool callFirst : {true, false}) {
      const bool move = taking == Taking::Move;
      SCOPED_TRACE(std::string(move ? "move" : "end") + (callFirst ? ", call first" : ", call last"));
      Watchdog watchdog("an end or move beside a call");
      auto first = std::make_unique<LuaVM>();
      std::unique_ptr<LuaVM> moved;
      LuaVM second;
      ASSERT_TRUE(second.runScriptString("function peer(k) return k * 2 end", "make").ok);
      LuaValue peer;
      ASSERT_TRUE(second.getGlobal("peer", peer));
      first->setGlobal("peer", peer);
      Meeting meeting(2);
      std::atomic<bool> calling{false};
      first->bindFunction("meet", [&](LuaVM& vm, const std::vector<LuaValue>&) {
        meeting.arrive();
        if (!callFirst) {
          // The end or move must be queued before the call begins.
          EXPECT_TRUE(eventually([&] { return threadsWaitingFor(vm) == 1; }));
        }
        calling = true;
        return LuaValue();
      });
      second.bindFunction("endFirst", [&](LuaVM&, const std::vector<LuaValue>&) {
        meeting.arrive();
        if (callFirst) {
          EXPECT_TRUE(eventually([&] { return calling.load() && threadsWaitingFor(second) == 1; }));
        }
        if (move) moved = std::make_unique<LuaVM>(std::move(*first));
        else first.reset();
        return LuaValue(true);
      });
      LuaVM* inFirst = first.get();
      LuaResult called;
      std::thread caller([&] {
        called = inFirst->runScriptString(
            "meet() local ok, e = pcall(peer, 4) return tostring(ok) .. ' ' .. e", "caller");
      });
      LuaResult ended = second.runScriptString("return endFirst()", "ender");
      caller.join();
      ASSERT_TRUE(called.ok) << called.error;
      EXPECT_EQ(called.value.toString().rfind("false ", 0), 0u) << called.value.toString();
      EXPECT_TRUE(mentions(called.value, kInterpreterBusyText)) << called.value.toString();
      ASSERT_TRUE(ended.ok) << ended.error;
      EXPECT_TRUE(ended.value.asBoolean());
      LuaResult after = second.runScriptString("return peer(5)", "after");
      ASSERT_TRUE(after.ok) << after.error;
      EXPECT_EQ(after.value.asInteger(), 10);
      if (move) {
        // The interpreter goes on in its new LuaVM, and calls across work again.
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(first->state(), nullptr);
        LuaResult again = moved->runScriptString("return peer(6)", "again");
        ASSERT_TRUE(again.ok) << again.error;
        EXPECT_EQ(again.value.asInteger(), 12);
      } else {
        EXPECT_EQ(first, nullptr);
      }
    }
  }
}

TEST(LuaInterpreterHomes, AMoveWaitsForTheThreadInsideWhoseNativeKeepsItsLuaVM) {
  // Another thread is inside a run whose host function, once the move is queued, calls back on
  // the LuaVM it was handed; the move waits for it, and later calls hand natives the new LuaVM.
  for (bool assign : {false, true}) {
    SCOPED_TRACE(assign ? "move assignment" : "move construction");
    Watchdog watchdog("a move during a call");
    LuaVM source;
    std::atomic<bool> entered{false};
    std::atomic<bool> waitForMove{true};
    std::atomic<const LuaVM*> handed{nullptr};
    std::string calledBack;
    source.bindFunction("inside", [&](LuaVM& vm, const std::vector<LuaValue>&) {
      handed = &vm;
      if (waitForMove) {
        entered = true;
        EXPECT_TRUE(eventually([&] { return threadsWaitingFor(vm) == 1; }));
        LuaValue tag;
        LuaResult back = vm.runScriptString("return tag .. '!'", "back");
        calledBack = back.ok ? back.value.toString() : back.error;
        if (vm.getGlobal("tag", tag)) calledBack += " " + tag.toString();
      }
      return LuaValue(7);
    });
    ASSERT_TRUE(source.runScriptString("tag = 'first'", "tag").ok);
    const LuaVM* const before = &source;
    LuaResult inThread;
    std::thread runner([&] { inThread = source.runScriptString("return inside()", "runner"); });
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    LuaVM assigned;
    ASSERT_TRUE(assigned.runScriptString("tag = 'replaced'", "tag").ok);
    std::unique_ptr<LuaVM> constructed;
    if (assign) assigned = std::move(source);
    else constructed = std::make_unique<LuaVM>(std::move(source));
    LuaVM& target = assign ? assigned : *constructed;
    runner.join();
    ASSERT_TRUE(inThread.ok) << inThread.error;
    EXPECT_EQ(inThread.value.asInteger(), 7);
    EXPECT_EQ(calledBack, "first! first");
    EXPECT_EQ(handed.load(), before);
    waitForMove = false;
    LuaResult after = target.runScriptString("return inside() + #tag", "after");
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(after.value.asInteger(), 12);
    EXPECT_EQ(handed.load(), &target);
  }
}

TEST(LuaInterpreterHomes, AFunctionsLastCopyDropsOnAnyThreadWhileItsMakerRuns) {
  // The function captures no local, and its maker keeps the value of the literal in its body; the
  // maker's thread copies that value over and over while other threads drop the last copies of
  // the function, held by interpreters of their own or by the host itself.
  constexpr const char* kLiteral = "a literal long enough to live in its own box, round 7";
  const std::string make = std::string("f = function() return '") + kLiteral +
                           "' end s = f() local g = f f = nil return g";
  enum class Holder : std::uint8_t { SecondInterpreter, HostResult };
  constexpr int kRounds = 300;
  constexpr int kDroppers = 3;
  for (Holder holder : {Holder::SecondInterpreter, Holder::HostResult}) {
    const bool second = holder == Holder::SecondInterpreter;
    SCOPED_TRACE(second ? "held by second interpreters" : "held by the host");
    Watchdog watchdog("dropping a function beside its maker");
    LuaVM maker;
    std::atomic<bool> looping{false};
    maker.bindFunction("looping", [&](LuaVM&, const std::vector<LuaValue>&) {
      looping = true;
      return LuaValue();
    });
    std::vector<std::unique_ptr<LuaVM>> holders;
    for (int i = 0; i < kDroppers; ++i) holders.push_back(std::make_unique<LuaVM>());
    for (int round = 0; round < kRounds; ++round) {
      std::vector<LuaValue> copies(kDroppers);
      {
        LuaResult made = maker.runScriptString(make, "maker");
        ASSERT_TRUE(made.ok) << made.error;
        ASSERT_EQ(made.value.type, LuaValueType::Function);
        for (int i = 0; i < kDroppers; ++i) {
          if (second) holders[i]->setGlobal("g", made.value);
          else copies[i] = made.value;
        }
      }
      looping = false;
      LuaResult copied;
      std::thread inMaker([&] {
        copied = maker.runScriptString(
            "looping() for i = 1, 10000 do local t = s s = t end return #s", "loop");
      });
      std::vector<LuaResult> dropped(kDroppers);
      std::vector<std::thread> droppers;
      for (int i = 0; i < kDroppers; ++i) {
        droppers.emplace_back([&, i] {
          while (!looping) std::this_thread::yield();
          if (second) dropped[i] = holders[i]->runScriptString("g = nil", "drop");
          else copies[i] = LuaValue();
        });
      }
      for (std::thread& t : droppers) t.join();
      inMaker.join();
      ASSERT_TRUE(copied.ok) << copied.error;
      ASSERT_EQ(copied.value.asInteger(), static_cast<std::int64_t>(std::strlen(kLiteral)));
      for (int i = 0; second && i < kDroppers; ++i) ASSERT_TRUE(dropped[i].ok) << dropped[i].error;
    }
    LuaResult kept = maker.runScriptString("return s", "after");
    ASSERT_TRUE(kept.ok) << kept.error;
    EXPECT_EQ(kept.value.toString(), kLiteral);
  }
}
