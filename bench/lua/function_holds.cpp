// Function values handed out of their interpreter and dropped, in the shapes hosts meet, each beside
// the same loop handing over a number: what the heap does during the loop, and (under callgrind,
// through function_holds.py) what one hand-over costs. Public interface only, so the same source
// measures an older build of the library too.
//
//   function_holds SHAPE COUNT   prints: shape count heap-growth-at-most heap-growth-at-end (bytes)

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "lua/lua.h"

using sorrel::lua::LuaResult;
using sorrel::lua::LuaValue;
using sorrel::lua::LuaVM;

namespace {

// Heap samples every so many turns: often enough to see a list that grows turn by turn.
constexpr long kSampleEvery = 10000;

long heapBytes() { return static_cast<long>(mallinfo2().uordblks); }

struct Heap {
  long start = heapBytes();
  long most = 0;
  void sample() { most = std::max(most, heapBytes() - start); }
};

void bindSampling(LuaVM& vm, Heap& heap) {
  vm.bindFunction("sample", [&heap](LuaVM&, const std::vector<LuaValue>&) {
    heap.sample();
    return LuaValue();
  });
  vm.bindFunction("each", [](LuaVM&, const std::vector<LuaValue>&) { return LuaValue(); });
}

bool require(const LuaResult& result, const char* what) {
  if (result.ok) return true;
  std::fprintf(stderr, "%s: %s\n", what, result.error.c_str());
  return false;
}

// A script loop of COUNT turns of `statement`, sampling the heap.
std::string loop(const std::string& statement, long count) {
  return "for i = 1, " + std::to_string(count) + " do " + statement + " if i % " +
         std::to_string(kSampleEvery) + " == 0 then sample() end end";
}

// Each shape: a `function` form and a `number` form that differ only in what is handed over.
bool run(const std::string& shape, long count, Heap& heap) {
  const bool function = shape.size() > 9 && shape.compare(shape.size() - 9, 9, "-function") == 0;
  const std::string base = shape.substr(0, shape.rfind('-'));
  LuaVM maker;
  bindSampling(maker, heap);
  const char* made = function ? "local function f() return 1 end g = f "
                                "function take(x) return 1 end function give() return f end"
                              : "g = 1 function take(x) return 1 end function give() return 1 end";
  if (!require(maker.runScriptString(made, "maker"), "maker")) return false;
  heap = Heap();
  if (base == "global") {
    // The host reads the global and drops it.
    for (long i = 1; i <= count; ++i) {
      LuaValue v;
      maker.getGlobal("g", v);
      if (i % kSampleEvery == 0) heap.sample();
    }
  } else if (base == "result") {
    // The value as a run's result.
    for (long i = 1; i <= count; ++i) {
      LuaResult r = maker.runScriptString("return g", "result");
      if (i % kSampleEvery == 0) heap.sample();
    }
  } else if (base == "each") {
    // A script hands it to a host function that ignores it.
    return require(maker.runScriptString(loop("each(g)", count), "each"), "each");
  } else if (base == "across" || base == "back" || base == "into") {
    LuaVM second;
    bindSampling(second, heap);
    LuaValue take;
    LuaValue give;
    maker.getGlobal("take", take);
    maker.getGlobal("give", give);
    second.setGlobal("take", take);
    second.setGlobal("give", give);
    if (base == "across") {
      // The second interpreter calls the maker's function with one of its own as argument.
      const char* own = function ? "local function mine() return 2 end " : "local mine = 2 ";
      return require(second.runScriptString(own + loop("take(mine)", count), "across"), "across");
    }
    if (base == "back") {
      // The second interpreter gets one of the maker's functions as a result.
      return require(second.runScriptString(loop("local got = give()", count), "back"), "back");
    }
    // The host puts the maker's value into the second interpreter again and again.
    LuaValue g;
    maker.getGlobal("g", g);
    for (long i = 1; i <= count; ++i) {
      second.setGlobal("g", g);
      if (i % kSampleEvery == 0) heap.sample();
    }
  } else {
    std::fprintf(stderr, "unknown shape %s\n", shape.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: function_holds SHAPE COUNT\n"
                 "shapes: global, result, each, across, back, into, each followed by -function or "
                 "-number\n");
    return 2;
  }
  const std::string shape = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  Heap heap;
  if (!run(shape, count, heap)) return 1;
  heap.sample();
  std::printf("%s %ld %ld %ld\n", shape.c_str(), count, heap.most, heapBytes() - heap.start);
  return 0;
}
