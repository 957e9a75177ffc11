// Interpreter speed on the scripts beside this file, run in-process through the public API
// (the same road sorrelbrix takes, minus reading the file).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "ruby/ruby_vm.h"

namespace {

std::string readScript(const char* name) {
  std::ifstream in(std::string(SORREL_RUBY_BENCH_DIR) + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void runScript(benchmark::State& state, const char* name) {
  const std::string source = readScript(name);
  // puts would flood the benchmark's own output; the result value is checked instead.
  const std::string quiet = "def puts(v) return v end\n" + source;
  for (auto _ : state) {
    sorrel::ruby::RubyVM vm;
    const sorrel::ruby::RubyResult r = vm.runScriptString(quiet, name);
    if (!r.ok) {
      state.SkipWithError(r.error.c_str());
      break;
    }
    benchmark::DoNotOptimize(r.value);
  }
}

void BM_RecursiveFib27(benchmark::State& s) { runScript(s, "fib.rb"); }
void BM_GlobalWhileLoop5M(benchmark::State& s) { runScript(s, "global_loop.rb"); }
void BM_LocalWhileLoop5M(benchmark::State& s) { runScript(s, "local_loop.rb"); }
void BM_FastPathCalls1M(benchmark::State& s) { runScript(s, "fast_calls.rb"); }
void BM_PcallGuardedCalls1M(benchmark::State& s) { runScript(s, "pcall_calls.rb"); }
void BM_StringConcat100K(benchmark::State& s) { runScript(s, "concat.rb"); }

BENCHMARK(BM_RecursiveFib27)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobalWhileLoop5M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalWhileLoop5M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastPathCalls1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PcallGuardedCalls1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringConcat100K)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
