// SorrelScript speed on the scripts beside this file, run in-process through runScript with a
// one-line runFile call, as the engine starts its start script.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "script/sorrel_script.h"

namespace {

void runBenchScript(benchmark::State& state, const char* name) {
  const std::string path = std::string(SORREL_SCRIPT_BENCH_DIR) + "/" + name;
  for (auto _ : state) {
    sorrel::SorrelScript script;
    // print would flood the benchmark's own output.
    auto quiet = std::make_shared<sorrel::ScriptCallable>();
    quiet->function = [](const std::vector<sorrel::Variable>&) { return sorrel::Variable(); };
    quiet->name = "print";
    script.pushVariable("print", sorrel::Variable(quiet));
    try {
      script.runScript("runFile('" + path + "')");
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
}

// Keyed tables made and dropped in a loop while `kept` keyed tables stay alive, each of them
// measured once so the interpreter holds its key cache; the loop's time should not follow `kept`.
void BM_KeyedTableLoop20K(benchmark::State& state) {
  const std::string keep =
      "kept = []\n"
      "for i = 1, " + std::to_string(state.range(0)) + "\n"
      "  t = {}\n"
      "  t['id'] = i\n"
      "  t['hp'] = i % 100\n"
      "  n = #t\n"
      "  push(kept, t)\n"
      "end\n";
  const std::string loop =
      "sum = 0\n"
      "for i = 1, 20000\n"
      "  t = {}\n"
      "  t['a'] = i\n"
      "  t['b'] = i * 2\n"
      "  sum += #t + t['a']\n"
      "end\n";
  for (auto _ : state) {
    state.PauseTiming();
    auto script = std::make_unique<sorrel::SorrelScript>();
    script->runScript(keep);
    state.ResumeTiming();
    script->runScript(loop);
    state.PauseTiming();
    script.reset();
    state.ResumeTiming();
  }
}

void BM_RecursiveFib27(benchmark::State& s) { runBenchScript(s, "fib.ss"); }
void BM_NumericForSum10M(benchmark::State& s) { runBenchScript(s, "numeric_for.ss"); }
void BM_WhileCompoundUpdates3M(benchmark::State& s) { runBenchScript(s, "while_compound.ss"); }
void BM_ArrayPushAndRead1M(benchmark::State& s) { runBenchScript(s, "array_push.ss"); }
void BM_StringKeyTable1M(benchmark::State& s) { runBenchScript(s, "table_keys.ss"); }
void BM_PairsOver100KKeysTenTimes(benchmark::State& s) { runBenchScript(s, "pairs_walk.ss"); }
void BM_StringBuildPlus100K(benchmark::State& s) { runBenchScript(s, "string_build.ss"); }

BENCHMARK(BM_RecursiveFib27)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NumericForSum10M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WhileCompoundUpdates3M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ArrayPushAndRead1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StringKeyTable1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PairsOver100KKeysTenTimes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StringBuildPlus100K)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_KeyedTableLoop20K)->ArgName("kept")->Arg(0)->Arg(50000)->Arg(200000)
    ->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace


