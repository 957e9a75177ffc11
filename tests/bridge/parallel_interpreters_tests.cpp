// Separate interpreters on separate threads, as a host may run them: each thread makes its own
// SorrelScript, LuaVM and RubyVM and must get exactly what one interpreter alone gets. Whatever
// the three keep outside their instances (caches, pools, counters, the Lua interpreters' homes)
// is shared by these threads, so state that is not per interpreter or per
// thread shows here as a wrong result or a sanitizer report.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lua/lua.h"
#include "ruby/ruby_vm.h"
#include "script/sorrel_script.h"

namespace {

// Enough threads to overlap on any machine, few enough for a sanitized build.
constexpr int kThreads = 6;
constexpr int kRounds = 3;

enum class Language { Sorrel, Lua, Ruby };

struct Case {
  const char* name;
  Language language;
  const char* program;  // SorrelScript: leaves its answer in the global `result`
  const char* expected;
};

// Each program touches what the interpreter caches: patterns, string building, tables, closures,
// a runaway recursion caught by pcall (the native-stack guard) and a rejected regular expression.
// The expected texts are computed by hand: sum over i = 1..2000 of (i mod 7 + i mod 3) is 8001;
// the lengths of "k0".."k1999" add to 8890; 1 + ... + 2000 is 2001000.
const Case kCases[] = {
    {"lua patterns, closures, recursion", Language::Lua, R"LUA(
local t = {}
for i = 1, 2000 do t[i] = string.format("%d:%s", i, string.rep("x", i % 7)) end
local n = 0
for _, s in ipairs(t) do
  for a, b in string.gmatch(s, "(%d+):(x*)") do n = n + #b + tonumber(a) % 3 end
end
local fs = {}
for i = 1, 50 do fs[i] = function() return i end end
local ok = pcall(function() local function f(k) return f(k + 1) + 1 end return f(0) end)
local bad = pcall(string.find, "aaa", "((((")
local ring = {} ring.self = ring
return n .. " " .. fs[50]() .. " " .. tostring(ok) .. " " .. tostring(bad) .. " " ..
    string.gsub("hello world", "o", "0")
)LUA",
     "8001 50 false false hell0 w0rld"},
    {"ruby maps, recursion", Language::Ruby, R"RB(
a = []
i = 0
while i < 2000 do
  table_insert(a, "k" + to_s(i))
  i = i + 1
end
h = map_new()
i = 0
while i < len(a) do
  table_set(h, a[i], len(a[i]))
  i = i + 1
end
def deep(n)
  return deep(n + 1)
end
ok = pcall(deep, 0)
t = 0
ks = keys(h)
i = 0
while i < len(ks) do
  t = t + h[ks[i]]
  i = i + 1
end
def fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
return to_s(t) + " " + to_s(ok[0]) + " " + to_s(fib(15))
)RB",
     "8890 false 610"},
    {"sorrel tables, patterns, recursion", Language::Sorrel, R"SS(
t = {}
for i = 1, 2000
  t['k' + i] = i
end
arr = []
for i = 1, 500
  table['insert'](arr, string['format']('%d', i))
end
function f(n)
  return f(n + 1)
end
ok, e = pcall(f, 0)
n = 0
for k, v in pairs(t)
  n = n + v
end
for a, b in ipairs(string['gmatch']('k=v,a=b', '(%w+)=(%w+)'))
  n = n + 1
end
result = tostring(n) + ' ' + tostring(ok) + ' ' + string['gsub']('hello world', 'o', '0') + ' ' + tostring(#arr)
)SS",
     "2001002 false hell0 w0rld 500"},
};

std::string run(const Case& c) {
  switch (c.language) {
    case Language::Lua: {
      sorrel::lua::LuaVM vm;
      const auto result = vm.runScriptString(c.program, "t");
      return result.ok ? result.value.toString() : "error: " + result.error;
    }
    case Language::Ruby: {
      sorrel::ruby::RubyVM vm;
      const auto result = vm.runScriptString(c.program, "t");
      return result.ok ? result.value.toString() : "error: " + result.error;
    }
    case Language::Sorrel: {
      sorrel::SorrelScript script;
      try {
        script.runScript(c.program);
        return script.pullVariable("result").toString();
      } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
      }
    }
  }
  return "";
}

TEST(ParallelInterpreters, EachThreadGetsWhatOneInterpreterAloneGets) {
  for (const Case& c : kCases) ASSERT_EQ(run(c), c.expected) << c.name;
  std::mutex failuresLock;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Threads start at different cases, so every pair of languages overlaps.
        for (std::size_t k = 0; k < std::size(kCases); ++k) {
          const Case& c = kCases[(k + t) % std::size(kCases)];
          const std::string got = run(c);
          if (got != c.expected) {
            std::lock_guard<std::mutex> hold(failuresLock);
            failures.push_back(std::string(c.name) + ": " + got);
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
}

// Function values a host keeps outlive their interpreter and may be dropped on any thread; the
// containers they held were emptied when it ended and go wherever the last copy drops.
TEST(ParallelInterpreters, HeldLuaFunctionsDropOnOtherThreads) {
  constexpr const char* kMakeClosures = R"LUA(
local ring = {}
for i = 1, 50 do ring[i] = {prev = ring[i - 1] or ring, n = i} end
ring.self = ring
local fs = {}
for i = 1, 20 do fs[i] = function() return ring[i].n + #ring end end
return fs
)LUA";
  std::mutex handedLock;
  std::vector<sorrel::lua::LuaValue> handed;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      sorrel::lua::LuaVM live;
      for (int round = 0; round < 10; ++round) {
        sorrel::lua::LuaValue kept;
        {
          sorrel::lua::LuaVM ended;
          const auto made = ended.runScriptString(kMakeClosures, "t");
          const auto fromLive = live.runScriptString(kMakeClosures, "t");
          if (!made.ok || !fromLive.ok) ++wrong;
          kept = made.value;
          std::lock_guard<std::mutex> hold(handedLock);
          handed.push_back(fromLive.value);
        }
        std::vector<sorrel::lua::LuaValue> dropHere;
        {
          std::lock_guard<std::mutex> hold(handedLock);
          handed.push_back(kept);
          while (handed.size() > 4) {
            dropHere.push_back(std::move(handed.back()));
            handed.pop_back();
          }
        }
        dropHere.clear();
        const auto work = live.runScriptString(
            "local s = 0 for i = 1, 200 do local t = {i, {i}} s = s + #t end return s", "t");
        if (!work.ok || work.value.asInteger() != 400) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  handed.clear();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
