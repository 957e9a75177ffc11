#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "lua/internal/collector.h"
#include "lua/internal/homes.h"
#include "lua/internal/vm_state.h"

using namespace sorrel::lua;

namespace {

// How many tables and functions a run leaves alive once everything unreachable is freed.
std::ptrdiff_t keptBy(LuaVM& vm, const std::string& source) {
  collectCycles(vm);
  const auto before = static_cast<std::ptrdiff_t>(liveContainerCount(vm));
  LuaResult r = vm.runScriptString(source, "kept");
  EXPECT_TRUE(r.ok) << r.error;
  r = LuaResult();
  collectCycles(vm);
  return static_cast<std::ptrdiff_t>(liveContainerCount(vm)) - before;
}

void bindCollect(LuaVM& vm) {
  vm.bindFunction("collect", [](LuaVM& running, const std::vector<LuaValue>&) {
    return LuaValue(static_cast<std::int64_t>(collectCycles(running)));
  });
}

// Collects as often as the live containers allow.
void collectOften(LuaVM& vm) { setMinimumCollectionInterval(vm, 1); }

}  // namespace

TEST(LuaCollector, FreesCyclesNoScriptReachesAndKeepsTheRest) {
  struct Case {
    const char* source;
    std::ptrdiff_t kept;
  };
  const Case cases[] = {
      // A closure in a local of its own scope, named and anonymous.
      {"local function mk() local function g() return 1 end return g() end "
       "for i = 1, 3000 do mk() end", 0},
      {"local function mk() local x = 1 local g = function() return x end return g() end "
       "for i = 1, 3000 do mk() end", 0},
      // Tables that hold themselves, and rings through several tables and closures.
      {"for i = 1, 3000 do local t = {} t.self = t end", 0},
      {"local a, b, c = {}, {}, {} a.next = b b.next = c c.next = a c.f = function() return a end", 0},
      {"local function f() return f end local g = function() return f end "
       "local t = {f, g, {g}} t[4] = t", 0},
      {"for i = 1, 200 do local o = {n = i} function o:get() return self.n end o.me = o end", 0},
      // Through iterator values: a traversal stored in the table it walks, a closure over one.
      {"for i = 1, 100 do local t = {1, 2} t.walk = pairs(t) t.list = ipairs(t) end", 0},
      {"local t = {x = 1} local it = pairs(t) t.f = function() return it end", 0},
      // Reachable from globals: the ring, then a local table, the global and a closure. (A
      // function that closes over no record is only counted, so the ring's closes over one.)
      {"local r = {} ring = r r.self = r function r.get() return r end", 2},
      {"plain = {} function plain.get() return plain end", 1},
      {"local x = {} keep = {x} x.back = keep local function f() return x end x.f = f", 3},
      // A cycle a later statement makes unreachable.
      {"gone = {} gone.self = gone gone = nil", 0},
      {"ring = nil keep = nil plain = nil", -6},
  };
  LuaVM vm;
  for (const Case& c : cases) EXPECT_EQ(keptBy(vm, c.source), c.kept) << c.source;
  // What the kept cycles hold is intact.
  LuaResult r = vm.runScriptString("x = {} x.x = x x.v = 7", "again");
  ASSERT_TRUE(r.ok) << r.error;
  collectCycles(vm);
  r = vm.runScriptString("return x.x.x.v", "read");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.asInteger(), 7);
}

TEST(LuaCollector, RingsThatGrewOldAreFreedWithoutAnExplicitCollection) {
  // A ring that outlives a routine collection is examined again only by a full one, which must
  // come once the old generation has grown enough, however many containers are alive. The ring
  // of each round grows old before it is dropped; the live count, without asking for a
  // collection, shows whether it went.
  LuaVM vm;
  vm.bindFunction("live", [](LuaVM& running, const std::vector<LuaValue>&) {
    return LuaValue(static_cast<std::int64_t>(liveContainerCount(running)));
  });
  LuaResult r = vm.runScriptString(R"(
    kept = {}
    local left = 0
    for round = 1, 3 do
      local ring = {} ring.self = ring
      for i = 1, 1500 do kept[#kept + 1] = {} end
      ring = nil
      local dropped = live()
      local made = 2 * dropped + 2000
      for i = 1, made do kept[#kept + 1] = {} end
      left = left + (live() - dropped - made)
    end
    return left
  )", "old rings");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.asInteger(), -3);  // each round's ring freed once
}

TEST(LuaCollector, YoungRingsAreFreedByTheNextRoutineCollection) {
  // A routine collection examines the containers made since the last one, so a ring dropped while
  // still young goes at the next one. The short-lived tables made meanwhile are freed by their
  // counts and never grow old, so no full collection comes in between; the live count, without
  // asking for a collection, shows whether each round's rings went: a table holding itself, and
  // a table and a closure holding each other through the closure's record.
  LuaVM vm;
  vm.bindFunction("live", [](LuaVM& running, const std::vector<LuaValue>&) {
    return LuaValue(static_cast<std::int64_t>(liveContainerCount(running)));
  });
  LuaResult r = vm.runScriptString(R"(
    local function closureRing() local o = {} function o.get() return o end end
    local left = 0
    for round = 1, 3 do
      local ring = {} ring.self = ring
      ring = nil
      closureRing()
      local dropped = live()
      for i = 1, 1500 do local t = {} end
      left = left + (live() - dropped)
    end
    return left
  )", "young rings");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.asInteger(), -9);  // three containers a round, each freed once
}

TEST(LuaCollector, CyclesHeldByTheHostOrAnotherInterpreterAreKept) {
  LuaVM first;
  collectCycles(first);
  const std::size_t before = liveContainerCount(first);
  LuaResult made = first.runScriptString(
      "local t = {n = 41} t.self = t function t.step() t.n = t.n + 1 return t.self.n end "
      "return t.step",
      "make");
  ASSERT_TRUE(made.ok) << made.error;
  LuaValue step = made.value;
  made = LuaResult();
  collectCycles(first);
  EXPECT_EQ(liveContainerCount(first), before + 2);  // the table and its function, through the host
  {
    LuaVM second;
    second.setGlobal("step", step);
    step = LuaValue();
    collectCycles(first);
    LuaResult r = second.runScriptString("return step() + step()", "call");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value.asInteger(), 42 + 43);
  }
  collectCycles(first);
  EXPECT_EQ(liveContainerCount(first), before);
}

TEST(LuaCollector, TraversalOfACycleMemberSurvivesCollections) {
  LuaVM vm;
  bindCollect(vm);
  collectCycles(vm);
  const std::size_t before = liveContainerCount(vm);
  LuaResult r = vm.runScriptString(R"(
    local t = {} t.self = t
    for i = 1, 40 do t["k" .. i] = {i, t} end
    local seen, sum, freed = 0, 0, 0
    for k, v in pairs(t) do
      t = nil  -- only the traversal holds the table now
      for j = 1, 5 do local c = {} c.c = c end
      freed = freed + collect()
      if k ~= "self" and v[2][k] == v then sum = sum + v[1] end
      seen = seen + 1
    end
    return seen .. " " .. sum .. " " .. freed
  )", "pairs");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.asString(), "41 820 205");  // 41 visits, 1 + ... + 40, 5 rings a visit
  collectCycles(vm);
  EXPECT_EQ(liveContainerCount(vm), before);
}

TEST(LuaCollector, PinnedHashPartReusesErasedEntries) {
  LuaVM::Impl vm;
  auto t = std::make_shared<Table>();
  for (int i = 0; i < 20; ++i) tableSetByKey(t, TableKey::makeString(std::string("k").append(std::to_string(i))), Value(i));
  auto it = std::make_shared<IteratorState>();
  it->kind = 1;
  it->table = t;
  ++t->hash.pins;
  it->hashEnd = t->hash.entries.size();
  it->hashLayout = t->hash.moves;
  int seen = 0;
  int sum = 0;
  MultiValue item;
  while (vm.nextIteratorItem(it.get(), item)) {
    ++seen;
    sum += static_cast<int>(item[1].integer);
    // Churn of a temporary key, then the key just visited erased and an old one overwritten.
    for (int i = 0; i < 5000; ++i) {
      tableSetByKey(t, TableKey::makeString("tmp"), Value(i));
      tableSetByKey(t, TableKey::makeString("tmp"), Value());
    }
    tableSetByKey(t, TableKey::makeString("k0"), Value(0));
    tableSetByKey(t, TableKey::makeString(item[0].str()), Value());
  }
  EXPECT_EQ(seen, 20);
  EXPECT_EQ(sum, 190);
  EXPECT_LE(t->hash.entries.size(), 22u);
  it.reset();
  EXPECT_EQ(t->hash.pins, 0u);
  EXPECT_EQ(t->hash.size(), 1u);  // k0, stored back after it was erased
}

// Scripts give the same output, results and errors when collections run as often as possible.
TEST(LuaCollector, FrequentCollectionsChangeNoOutput) {
  const char* scripts[] = {"functions.lua", "tables.lua",      "table_library.lua",
                           "hash_part.lua", "table_borders.lua", "single_result_calls.lua",
                           "base_library.lua"};
  for (const char* name : scripts) {
    std::ifstream in(std::string(SORREL_LUA_TEST_SCRIPTS) + "/" + name);
    ASSERT_TRUE(in) << name;
    std::stringstream text;
    text << in.rdbuf();
    auto run = [&](bool often) {
      LuaVM vm;
      if (often) collectOften(vm);
      testing::internal::CaptureStdout();
      LuaResult r = vm.runScriptString(text.str(), name);
      std::string out = testing::internal::GetCapturedStdout();
      return out + "|" + (r.ok ? "ok" : r.error);
    };
    EXPECT_EQ(run(true), run(false)) << name;
  }
}

// Makes a closure that a table and the closure's own record keep in a ring, and returns it.
constexpr const char* kRingedClosure =
    "local t = {n = 0} t.self = t function t.step() t.n = t.n + 1 return t.n end "
    "for i = 1, 50 do local c = {} c.c = c end return t.step";

TEST(LuaCollector, AnInterpreterHandedToAWorkerKeepsItsRegistry) {
  LuaVM handed;
  LuaVM stays;
  const std::size_t handedBase = liveContainerCount(handed);
  const std::size_t staysBase = liveContainerCount(stays);
  auto churn = [](LuaVM& vm, const char* name) {
    for (int round = 0; round < 20; ++round) {
      LuaResult r = vm.runScriptString(kRingedClosure, name);
      ASSERT_TRUE(r.ok) << r.error;
      r = vm.runScriptString("return t", name);  // nil: the run keeps nothing
      ASSERT_TRUE(r.ok) << r.error;
    }
  };
  churn(handed, "before");
  // The main thread works on the second interpreter while a worker takes over the first, then
  // the first comes back.
  std::thread worker([&] { churn(handed, "worker"); });
  churn(stays, "main");
  worker.join();
  churn(handed, "after");
  collectCycles(handed);
  collectCycles(stays);
  EXPECT_EQ(liveContainerCount(handed), handedBase);
  EXPECT_EQ(liveContainerCount(stays), staysBase);
  // Handed on behind a pointer, the interpreter keeps its registry.
  auto owned = std::make_unique<LuaVM>();
  const std::size_t ownedBase = liveContainerCount(*owned);
  churn(*owned, "owned");
  std::thread again([vm = std::move(owned), &churn, ownedBase] {
    churn(*vm, "handed on");
    collectCycles(*vm);
    EXPECT_EQ(liveContainerCount(*vm), ownedBase);
  });
  again.join();
}

TEST(LuaCollector, FunctionValuesDroppedOnAnotherThreadGoBackToTheirInterpreter) {
  LuaVM vm;
  collectOften(vm);
  const std::size_t base = liveContainerCount(vm);
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<LuaValue> handedOut;
  bool done = false;
  // The consumer drops every function the producer hands it while the producer keeps running
  // the interpreter, collections included.
  std::thread consumer([&] {
    for (;;) {
      LuaValue value;
      {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return done || !handedOut.empty(); });
        if (handedOut.empty()) return;
        value = std::move(handedOut.front());
        handedOut.pop_front();
      }
      value = LuaValue();
    }
  });
  for (int i = 0; i < 300; ++i) {
    LuaResult r = vm.runScriptString(kRingedClosure, "producer");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value.type, LuaValueType::Function);
    {
      std::lock_guard<std::mutex> lock(mutex);
      handedOut.push_back(r.value);
    }
    ready.notify_one();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  ready.notify_one();
  consumer.join();
  collectCycles(vm);
  EXPECT_EQ(liveContainerCount(vm), base);
}

TEST(LuaCollector, CyclesThroughTwoInterpretersAreFreedOnceEitherEnds) {
  struct Case {
    bool firstEndsFirst;
    bool hostKeepsTheEndedOne;
  };
  // Each interpreter's closure keeps the other's in its table; each interpreter holds its own
  // closure only through the other.
  const char* source =
      "local t = {} t.self = t function t.get() return t.other end "
      "function link(f) t.other = f link = nil end return t.get";
  for (const Case& c : {Case{true, false}, Case{false, false}, Case{true, true}}) {
    auto first = std::make_unique<LuaVM>();
    auto second = std::make_unique<LuaVM>();
    collectCycles(*first);
    collectCycles(*second);
    const std::size_t firstBase = liveContainerCount(*first);
    const std::size_t secondBase = liveContainerCount(*second);
    LuaResult a = first->runScriptString(source, "first");
    LuaResult b = second->runScriptString(source, "second");
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    first->setGlobal("peer", b.value);
    second->setGlobal("peer", a.value);
    for (LuaVM* vm : {first.get(), second.get()}) {
      LuaResult r = vm->runScriptString("link(peer) peer = nil", "link");
      ASSERT_TRUE(r.ok) << r.error;
    }
    // Round trip: the second's closure hands out the first's, which hands back the second's,
    // the same function as the second's own.
    second->setGlobal("mine", b.value);
    LuaResult trip = second->runScriptString("local same = mine()() == mine mine = nil return same",
                                             "trip");
    ASSERT_TRUE(trip.ok) << trip.error;
    EXPECT_TRUE(trip.value.asBoolean());
    LuaValue kept = c.firstEndsFirst ? a.value : b.value;
    if (!c.hostKeepsTheEndedOne) kept = LuaValue();
    a = LuaResult();
    b = LuaResult();
    // While both live, each keeps the other's cycle: the collector sees one interpreter only.
    collectCycles(*first);
    collectCycles(*second);
    EXPECT_GT(liveContainerCount(*first), firstBase);
    EXPECT_GT(liveContainerCount(*second), secondBase);
    (c.firstEndsFirst ? first : second).reset();
    LuaVM& survivor = c.firstEndsFirst ? *second : *first;
    collectCycles(survivor);
    EXPECT_EQ(liveContainerCount(survivor), c.firstEndsFirst ? secondBase : firstBase);
    if (c.hostKeepsTheEndedOne) {
      survivor.setGlobal("ended", kept);
      LuaResult r = survivor.runScriptString("local ok, e = pcall(ended) return e", "call");
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_NE(r.value.toString().find(kInterpreterEndedText), std::string::npos)
          << r.value.toString();
    }
  }
}

TEST(LuaCollector, FunctionsOfAnEndedInterpreterLetGoOfAllTheyHeld) {
  // The host keeps a closure whose table refers to the closure and to a host function holding a
  // token: once the interpreter ends, the token is let go though the host still holds the closure,
  // and dropping the closure on another thread frees the rest (the leak checker sees any left).
  auto token = std::make_shared<int>(7);
  LuaValue step;
  {
    LuaVM vm;
    vm.bindFunction("peek", [token](LuaVM&, const std::vector<LuaValue>&) {
      return LuaValue(static_cast<std::int64_t>(*token));
    });
    LuaResult r = vm.runScriptString(
        "local t = {n = 0, peek = peek} t.self = t "
        "function t.step() t.n = t.n + t.peek() return t.n end return t.step",
        "ring");
    ASSERT_TRUE(r.ok) << r.error;
    step = r.value;
    ASSERT_GT(token.use_count(), 1);
  }
  EXPECT_EQ(token.use_count(), 1);
  LuaVM other;
  other.setGlobal("step", step);
  LuaResult r = other.runScriptString("local ok, e = pcall(step) return tostring(ok) .. ' ' .. e",
                                      "call");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.toString(), std::string("false ") + kInterpreterEndedText);
  std::thread([moved = std::move(step)]() mutable { moved = LuaValue(); }).join();
  ASSERT_TRUE(other.runScriptString("step = nil", "drop").ok);
}
