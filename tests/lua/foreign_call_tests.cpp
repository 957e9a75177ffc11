// Function values called outside the interpreter that made them: the call runs under that
// interpreter, which no other thread runs meanwhile, and what it makes belongs there; arguments
// and results cross as copies made by the receiving side. A wait that could never end is refused
// with an error.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lua/internal/collector.h"
#include "lua/internal/homes.h"
#include "lua/lua.h"

using namespace sorrel::lua;

namespace {

// The closure of the issue: a table and a ring that holds itself, both written by every call.
constexpr const char* kMakeClosure = R"LUA(
function mk()
  local t = {n = 0}
  local ring = {t = t}
  ring.self = ring
  return function(k)
    t.n = t.n + k
    ring[#ring + 1] = {k}
    return t.n
  end
end
return mk()
)LUA";

// Cycles to collect and tables to make while the handed-out closures run on another thread.
constexpr const char* kChurn = R"LUA(
local s = 0
for i = 1, 40 do local c = {i} c.c = c s = s + #c end
return s
)LUA";

// Twenty calls with 1..20 leave 210 in the closure's table.
constexpr const char* kCallTwenty = R"LUA(
local got
for k = 1, 20 do got = f(k) end
f = nil
return got
)LUA";

// Each case's source run in `vm`, whose result must display as `expected`.
struct Case {
  const char* source;
  const char* expected;
};
void expectResults(LuaVM& vm, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    LuaResult r = vm.runScriptString(c.source, "caller");
    ASSERT_TRUE(r.ok) << c.source << ": " << r.error;
    EXPECT_EQ(r.value.toString(), c.expected) << c.source;
  }
}

}  // namespace

TEST(LuaForeignCalls, ClosuresHandedToAnotherThreadRunUnderTheirInterpreter) {
  constexpr int kFunctions = 200;
  LuaVM home;
  setMinimumCollectionInterval(home, 1);
  collectCycles(home);
  const std::size_t base = liveContainerCount(home);
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<LuaValue> handed;
  bool done = false;
  std::atomic<int> wrong{0};
  std::atomic<int> refused{0};
  std::string firstWrong;
  // The caller's thread has an interpreter of its own and calls each closure twenty times from
  // it; the host keeps no copy once it is handed over.
  std::thread caller([&] {
    LuaVM other;
    setMinimumCollectionInterval(other, 1);
    for (;;) {
      LuaValue function;
      {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return done || !handed.empty(); });
        if (handed.empty()) return;
        function = std::move(handed.front());
        handed.pop_front();
      }
      other.setGlobal("f", function);
      function = LuaValue();
      const LuaResult r = other.runScriptString(kCallTwenty, "caller");
      if (!r.ok && r.error.find(kInterpreterBusyText) != std::string::npos) {
        ++refused;
      } else if (!r.ok || r.value.type != LuaValueType::Integer || r.value.asInteger() != 210) {
        std::lock_guard<std::mutex> lock(mutex);
        if (wrong++ == 0) firstWrong = r.ok ? r.value.toString() : r.error;
      }
    }
  });
  // Meanwhile the home interpreter keeps running scripts and collecting.
  for (int i = 0; i < kFunctions; ++i) {
    LuaResult made = home.runScriptString(kMakeClosure, "make");
    ASSERT_TRUE(made.ok) << made.error;
    ASSERT_EQ(made.value.type, LuaValueType::Function);
    {
      std::lock_guard<std::mutex> lock(mutex);
      handed.push_back(std::move(made.value));
    }
    ready.notify_one();
    made = LuaResult();
    const LuaResult churn = home.runScriptString(kChurn, "churn");
    ASSERT_TRUE(churn.ok) << churn.error;
    EXPECT_EQ(churn.value.asInteger(), 40);
    if (i % 10 == 0) collectCycles(home);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  ready.notify_one();
  caller.join();
  EXPECT_EQ(wrong.load(), 0) << firstWrong;
  // Nothing waits in a ring here, so nothing is refused.
  EXPECT_EQ(refused.load(), 0);
  // Every closure, its tables and what its calls made went back to the home and were freed there.
  ASSERT_TRUE(home.runScriptString("mk = nil", "drop").ok);
  collectCycles(home);
  EXPECT_EQ(liveContainerCount(home), base);
}

TEST(LuaForeignCalls, TwoThreadsCallingEachOthersFunctionsRefuseOneCall) {
  // Each thread is inside its own interpreter when it calls the other's function, so one of the
  // two waits could never end: that call fails with a catchable error and the other goes on.
  LuaVM first;
  LuaVM second;
  for (LuaVM* vm : {&first, &second}) {
    LuaResult r = vm->runScriptString("local n = 0 function bump(k) n = n + k return n end", "mk");
    ASSERT_TRUE(r.ok) << r.error;
  }
  LuaValue firstBump;
  LuaValue secondBump;
  ASSERT_TRUE(first.getGlobal("bump", firstBump));
  ASSERT_TRUE(second.getGlobal("bump", secondBump));
  first.setGlobal("peer", secondBump);
  second.setGlobal("peer", firstBump);
  firstBump = LuaValue();
  secondBump = LuaValue();
  std::mutex mutex;
  std::condition_variable bothInside;
  int inside = 0;
  auto meet = [&](LuaVM&, const std::vector<LuaValue>&) {
    std::unique_lock<std::mutex> lock(mutex);
    ++inside;
    bothInside.notify_all();
    bothInside.wait(lock, [&] { return inside == 2; });
    return LuaValue();
  };
  first.bindFunction("meet", meet);
  second.bindFunction("meet", meet);
  constexpr const char* kCallPeer =
      "meet() local ok, got = pcall(peer, 5) if ok then return got end return 'refused: ' .. got";
  LuaResult fromFirst;
  LuaResult fromSecond;
  std::thread other([&] { fromSecond = second.runScriptString(kCallPeer, "second"); });
  fromFirst = first.runScriptString(kCallPeer, "first");
  other.join();
  ASSERT_TRUE(fromFirst.ok) << fromFirst.error;
  ASSERT_TRUE(fromSecond.ok) << fromSecond.error;
  int refusals = 0;
  for (const LuaResult* r : {&fromFirst, &fromSecond}) {
    if (r->value.type == LuaValueType::String) {
      EXPECT_NE(r->value.asString().find(kInterpreterBusyText), std::string::npos)
          << r->value.asString();
      ++refusals;
    } else {
      EXPECT_EQ(r->value.asInteger(), 5);
    }
  }
  EXPECT_EQ(refusals, 1);
  // Both interpreters keep working, and the refused call changed nothing: one counter holds 5,
  // the other 0.
  LuaResult again = first.runScriptString("return peer(1)", "again");
  ASSERT_TRUE(again.ok) << again.error;
  LuaResult back = second.runScriptString("return peer(1)", "back");
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(again.value.asInteger() + back.value.asInteger(), (5 + 1) + (0 + 1));
}

TEST(LuaForeignCalls, ACallRunsInItsInterpreterWithValuesCrossingAsCopies) {
  LuaVM maker;
  LuaResult made = maker.runScriptString(R"LUA(
base = 10
local api = {}
function api.addBase(k) return base + k end
function api.fill(t) t[1] = 99 return t end
function api.around(callback) return callback(2) + 1 end
function api.tick() count = (count or 0) + 1 return count end
return api
)LUA", "maker");
  ASSERT_TRUE(made.ok) << made.error;
  LuaVM user;
  user.setGlobal("api", made.value);
  made = LuaResult();
  expectResults(user, {
      // Globals are the maker's, whoever calls.
      {"base = 1000 return api.addBase(5)", "15"},
      // Tables are copied both ways: the caller's stays as it was.
      {"local t = {1, 2} local r = api.fill(t) return t[1] .. ' ' .. r[1] .. ' ' .. #r", "1 99 2"},
      // A function of the caller passed in runs back in the caller, on the same thread.
      {"local k = 5 return api.around(function(x) return x * k end)", "11"},
      {"api.tick() return api.tick() .. ' ' .. tostring(count)", "2 nil"},
      // A value that cannot leave an interpreter cannot be passed either.
      {"local ok, e = pcall(api.fill, io.stdout) return tostring(ok) .. ' ' .. e",
       "false an io file cannot cross to another interpreter"},
  });
  LuaValue count;
  ASSERT_TRUE(maker.getGlobal("count", count));
  EXPECT_EQ(count.asInteger(), 2);
  // A host function of the maker that runs a script in the user from inside the maker's run: the
  // user's script calls back into the maker, which this thread is already inside.
  maker.bindFunction("inUser", [&user](LuaVM&, const std::vector<LuaValue>& args) {
    LuaResult r = user.runScriptString(args.at(0).asString(), "nested");
    return r.ok ? r.value : LuaValue(r.error);
  });
  LuaResult nested = maker.runScriptString("return inUser('return api.addBase(1)')", "outer");
  ASSERT_TRUE(nested.ok) << nested.error;
  EXPECT_EQ(nested.value.asInteger(), 11);
}

namespace {

// The maker's side of the crossing cases: functions that hand back or describe what they get.
constexpr const char* kCrossingApi = R"LUA(
kept = {n = 1}
local api = {}
function api.echo(a, b) return a, b end
function api.same(a, b) return a == b end
function api.kept() return kept end
function api.keptN() return kept.n end
function api.len(t) return #t end
function api.ring() local r = {} r.self = r return r, r end
function api.depth(l) local n = 0 while l do n = n + 1 l = l.next end return n end
function api.list(n) local l for i = n, 1, -1 do l = {v = i, next = l} end return l end
function api.iterator() return string.gmatch('a b', '%a') end
function api.file() return io.stdout end
function api.nested(v) return {{inner = v}} end
return api
)LUA";

// The caller's helpers: a table's keys with their kinds in traversal order, and the same sorted.
constexpr const char* kDescribe = R"LUA(
function keys(t)
  local out = {}
  for k, v in pairs(t) do out[#out + 1] = type(k) .. ':' .. tostring(k) .. '=' .. tostring(v) end
  return table.concat(out, ' ')
end
function sortedKeys(t)
  local out = {}
  for k, v in pairs(t) do out[#out + 1] = type(k) .. ':' .. tostring(k) .. '=' .. tostring(v) end
  table.sort(out)
  return table.concat(out, ' ')
end
)LUA";

}  // namespace

// What crosses to another interpreter's function and back is what the same call inside one
// interpreter would see: key kinds, traversal order, shared tables, cycles, any depth.
TEST(LuaForeignCalls, ValuesCrossAsTheSameCallInsideOneInterpreterSeesThem) {
  LuaVM maker;
  LuaResult made = maker.runScriptString(kCrossingApi, "maker");
  ASSERT_TRUE(made.ok) << made.error;
  LuaVM user;
  user.setGlobal("api", made.value);
  made = LuaResult();
  ASSERT_TRUE(user.runScriptString(kDescribe, "helpers").ok);
  expectResults(user, {
      // Key kinds: booleans, integers and strings that read as numbers stay what they were.
      {"return sortedKeys(api.echo({[true] = 'yes', ['1'] = 'one', ['007'] = 'bond', [10] = 'ten'}))",
       "boolean:true=yes number:10=ten string:007=bond string:1=one"},
      {"return sortedKeys(api.echo({[1] = 'int', ['1'] = 'str'}))", "number:1=int string:1=str"},
      {"return sortedKeys(api.echo({x = 2.5, y = 2, z = -0.125}))",
       "string:x=2.5 string:y=2 string:z=-0.125"},
      // The copy traverses in the order the original does, hash part and holes included.
      {"local t = {} t.b = 1 t[70] = 2 t.a = 3 t[1] = 4 t[true] = 5 t.c = 6 t.b = nil "
       "return keys(api.echo(t)) == keys(t)", "true"},
      {"local t = {1, nil, 3} t[5] = 5 local c = api.echo(t) return #c .. ' ' .. api.len(t) .. "
       "' ' .. #t .. ' ' .. keys(c)", "1 1 1 number:1=1 number:3=3 number:5=5"},
      // One table reached twice stays one table, in an argument list and inside one value.
      {"local s = {} return tostring(api.same(s, s))", "true"},
      {"local s = {} local r = api.echo({x = s, y = s}) return tostring(r.x == r.y and r.x ~= s)",
       "true"},
      {"local s = {} local a, b = api.echo(s, s) return tostring(a == b and a ~= s)", "true"},
      // Cycles cross as cycles, both ways.
      {"local c = {} c.self = c local r = api.echo(c) return tostring(r.self == r and r ~= c)",
       "true"},
      {"local a, b = api.ring() return tostring(a == b and a.self == a)", "true"},
      // Any depth, both ways.
      {"local l for i = 100000, 1, -1 do l = {v = i, next = l} end return api.depth(l)", "100000"},
      {"local l = api.list(100000) local n = 0 while l do n = n + 1 l = l.next end return n",
       "100000"},
      {"local l for i = 100000, 1, -1 do l = {v = i, next = l} end "
       "local c = api.echo(l) return c.v .. ' ' .. c.next.v .. ' ' .. tostring(c ~= l)",
       "1 2 true"},
      // Results are copies: the caller writing one leaves the maker's table as it was.
      {"local t = api.kept() t.n = 99 return api.keptN() .. ' ' .. t.n", "1 99"},
      // Functions keep crossing as they are: the same function comes back.
      {"local f = function() end return tostring(api.echo(f) == f)", "true"},
      {"local f = function() end local r = api.echo({f, f}) return tostring(r[1] == f and r[2] == f)",
       "true"},
      // What cannot live in another interpreter fails by its kind, at any depth and both ways.
      {"local ok, e = pcall(api.echo, string.gmatch('a', 'a')) return tostring(ok) .. ' ' .. e",
       "false an iterator cannot cross to another interpreter"},
      {"local ok, e = pcall(api.echo, {{pairs({})}}) return tostring(ok) .. ' ' .. e",
       "false an iterator cannot cross to another interpreter"},
      {"local ok, e = pcall(api.iterator) return tostring(ok) .. ' ' .. e",
       "false an iterator cannot cross to another interpreter"},
      {"local ok, e = pcall(api.file) return tostring(ok) .. ' ' .. e",
       "false an io file cannot cross to another interpreter"},
      {"local ok, e = pcall(api.nested, io.stderr) return tostring(ok) .. ' ' .. e",
       "false an io file cannot cross to another interpreter"},
  });
  LuaValue kept;
  ASSERT_TRUE(maker.getGlobal("kept", kept));
  EXPECT_EQ(kept.toString(), "{n: 1}");
  // A failed crossing outside pcall is the caller's runtime error at the call's line.
  LuaResult failed = user.runScriptString("local x = 1\nreturn api.iterator()", "caller");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "caller:2: an iterator cannot cross to another interpreter");
}
