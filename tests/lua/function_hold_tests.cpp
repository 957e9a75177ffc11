// Function values handed out of their interpreter and dropped, in the shapes hosts meet: the heap
// stays flat through many hand-overs, whichever thread drops the last copy and whether or not the
// interpreter that made the function is busy then.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocators answer this; their header for it is not installed with every compiler.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "lua/lua.h"

using namespace sorrel::lua;

namespace {

constexpr int kHandOvers = 100000;
// Room for what is kept on purpose (pooled blocks, grown lists), and a fifth of what one kept hold
// per hand-over would take (about 50 bytes each).
constexpr std::ptrdiff_t kFlatBytes = 1 << 20;
// Turns before the first mark, so that pools and lists have grown to their steady size.
constexpr int kWarmUp = 2000;

std::ptrdiff_t heapBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return static_cast<std::ptrdiff_t>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<std::ptrdiff_t>(mallinfo2().uordblks);
#endif
}

// `mark()` records the heap; the script calls it once warmed up and once the hand-overs are done,
// both inside the run, where held-back releases would pile up.
void bindMark(LuaVM& vm, std::vector<std::ptrdiff_t>& marks) {
  vm.bindFunction("mark", [&marks](LuaVM&, const std::vector<LuaValue>&) {
    marks.push_back(heapBytes());
    return LuaValue();
  });
}

// The statement run kWarmUp times, then between two marks kHandOvers times.
std::string markedLoop(const std::string& statement) {
  return "for i = 1, " + std::to_string(kWarmUp) + " do " + statement + " end mark() for i = 1, " +
         std::to_string(kHandOvers) + " do " + statement + " end mark()";
}

void expectFlat(const std::vector<std::ptrdiff_t>& marks) {
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_LT(marks[1] - marks[0], kFlatBytes) << "heap grew by " << marks[1] - marks[0] << " bytes";
}

}  // namespace

TEST(LuaFunctionHolds, HandOversInsideRunsKeepTheHeapFlat) {
  struct Shape {
    const char* name;
    const char* maker;      // run in the interpreter that makes the functions
    const char* statement;  // looped in the interpreter that hands them over
    bool inSecond;          // the loop runs in a second interpreter, given the maker's `take` or `give`
  };
  const Shape shapes[] = {
      {"a function capturing nothing, to a host function", "local function f() return 1 end "
       "function run(n) for i = 1, n do each(f) end end", "", false},
      {"a closure, to a host function", "local n = 0 local function f() n = n + 1 return n end "
       "function run(n) for i = 1, n do each(f) end end", "", false},
      {"a host function, to itself", "function run(n) for i = 1, n do each(each) end end", "", false},
      {"one of ours as the argument of another interpreter's function",
       "function take(g) return 1 end", "take(mine)", true},
      {"another interpreter's function as the result of its function",
       "local function f() return 2 end function give() return f end", "local got = give()", true},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::vector<std::ptrdiff_t> marks;
    LuaVM maker;
    bindMark(maker, marks);
    maker.bindFunction("each", [](LuaVM&, const std::vector<LuaValue>&) { return LuaValue(); });
    ASSERT_TRUE(maker.runScriptString(shape.maker, "maker").ok);
    LuaResult r;
    if (!shape.inSecond) {
      r = maker.runScriptString("run(" + std::to_string(kWarmUp) + ") mark() run(" +
                                    std::to_string(kHandOvers) + ") mark()",
                                "loop");
    } else {
      LuaVM second;
      bindMark(second, marks);
      for (const char* name : {"take", "give"}) {
        LuaValue f;
        if (maker.getGlobal(name, f)) second.setGlobal(name, f);
      }
      r = second.runScriptString(
          "local function mine() return 3 end " + markedLoop(shape.statement), "loop");
    }
    ASSERT_TRUE(r.ok) << r.error;
    expectFlat(marks);
  }
}

TEST(LuaFunctionHolds, AHostMovingFunctionsBetweenInterpretersKeepsTheHeapFlat) {
  // The maker is never entered again: what the second interpreter's global lets go of each time
  // must not wait for it.
  LuaVM maker;
  LuaVM second;
  ASSERT_TRUE(maker.runScriptString("local k = 5 function f() return k end", "maker").ok);
  LuaValue f;
  ASSERT_TRUE(maker.getGlobal("f", f));
  auto handOver = [&] { second.setGlobal("g", f); };
  for (int i = 0; i < kWarmUp; ++i) handOver();
  const std::ptrdiff_t before = heapBytes();
  for (int i = 0; i < kHandOvers; ++i) handOver();
  EXPECT_LT(heapBytes() - before, kFlatBytes);
  LuaResult r = second.runScriptString("return g()", "call");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.asInteger(), 5);
}

TEST(LuaFunctionHolds, CopiesDroppedOnOtherThreadsWhileTheMakerRunsGoAtItsSafePoints) {
  // The maker's run hands a closure to a host function, which queues it; three threads drop the
  // copies while the maker is still inside its run, so each waits for the maker's next safe
  // point. The queue is kept short, so the heap measures what waits to be released.
  constexpr int kDroppers = 3;
  constexpr std::size_t kQueueLimit = 64;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<LuaValue> queue;
  bool done = false;
  std::vector<std::ptrdiff_t> marks;
  LuaVM maker;
  bindMark(maker, marks);
  maker.bindFunction("hand", [&](LuaVM&, const std::vector<LuaValue>& arguments) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return queue.size() < kQueueLimit; });
    queue.push_back(arguments.at(0));
    changed.notify_all();
    return LuaValue();
  });
  std::vector<std::thread> droppers;
  for (int i = 0; i < kDroppers; ++i) {
    droppers.emplace_back([&] {
      for (;;) {
        LuaValue dropped;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return done || !queue.empty(); });
        if (queue.empty()) return;
        dropped = std::move(queue.front());
        queue.pop_front();
        changed.notify_all();
        lock.unlock();
        // `dropped` goes here, outside the lock, while the maker runs.
      }
    });
  }
  LuaResult r = maker.runScriptString(
      "local n = 0 local function f() n = n + 1 return n end " + markedLoop("hand(f)") +
          " return f()",
      "loop");
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  changed.notify_all();
  for (std::thread& t : droppers) t.join();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.asInteger(), 1);
  expectFlat(marks);
}
