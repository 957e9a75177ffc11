// Runs the benchmark scripts of this folder through LuaVM, one benchmark per script. Their print
// is replaced by one that discards, so the timing is the interpreter's own.

#include <benchmark/benchmark.h>

#include <string>

#include "lua/lua.h"

namespace {

void runScript(benchmark::State& state, const char* file) {
  std::string path = std::string(SORREL_LUA_BENCH_DIR) + "/" + file;
  for (auto _ : state) {
    sorrel::lua::LuaVM vm;
    vm.bindFunction("print", [](sorrel::lua::LuaVM&, const std::vector<sorrel::lua::LuaValue>&) {
      return sorrel::lua::LuaValue();
    });
    sorrel::lua::LuaResult result = vm.runScriptFile(path);
    if (!result.ok) state.SkipWithError(result.error.c_str());
    benchmark::DoNotOptimize(result);
  }
}

}  // namespace

BENCHMARK_CAPTURE(runScript, fib27, "fib.lua")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runScript, integer_loop_1e7, "integer_loop.lua")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runScript, ipairs_sum_1e6, "ipairs_sum.lua")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runScript, field_increment_1e6, "field_increment.lua")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runScript, concat_join_1e5, "concat_join.lua")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
