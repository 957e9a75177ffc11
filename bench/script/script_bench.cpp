// Speed of the interpreter's hot value paths: resolving a cached name, appending to a table by
// its length, walking a table in key order and splitting source text.
#include <benchmark/benchmark.h>

#include <string>

#include "script/sorrel_script.h"

namespace sorrel {
namespace {

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string temporaries.
std::string numbered(const char* prefix, int i) {
  // Copies the prefix, then appends the number in decimal: numbered("v", 7) gives "v7" and
  // numbered("g", 150) gives "g150".
  std::string name = prefix;
  name += std::to_string(i);
  return name;
}

// Times resolveVariableFastPtr alone: the token analysis of "v7" is made once before the loop and
// passed in, so each iteration only looks up the last of the eight locals.
void BM_ResolveCachedLocal(benchmark::State& state) {
  SorrelScript s{SorrelScript::BareInterpreter{}};
  // Opens the call scope that back() fills below; the eight locals v0 to v7 all go into this one
  // scope.
  s.callScopes.emplace_back();
  for (int i = 0; i < 8; ++i) s.callScopes.back().emplace_back(numbered("v", i), Variable(i));
  const TokenAnalysis a = s.analyseToken("v7");
  for (auto _ : state) benchmark::DoNotOptimize(s.resolveVariableFastPtr("v7", &a));
}
BENCHMARK(BM_ResolveCachedLocal);

// The same lookup among 200 globals g0 to g199 pushed through pushVariable, resolving g150 with
// its analysis made once.
void BM_ResolveCachedGlobal(benchmark::State& state) {
  SorrelScript s{SorrelScript::BareInterpreter{}};
  for (int i = 0; i < 200; ++i) s.pushVariable(numbered("g", i), Variable(i));
  const TokenAnalysis a = s.analyseToken("g150");
  for (auto _ : state) benchmark::DoNotOptimize(s.resolveVariableFastPtr("g150", &a));
}
BENCHMARK(BM_ResolveCachedGlobal);

// t[#t + 1] = v: must stay linear in the number of appends.
void BM_TableAppendByLength(benchmark::State& state) {
  // Each iteration starts a new table, so every run appends from empty and the timed work grows
  // with the argument alone.
  SorrelScript s{SorrelScript::BareInterpreter{}};
  for (auto _ : state) {
    Variable t = Variable::makeTable();
    const TablePtr table = *t.tablePtr();
    for (int64_t i = 0; i < state.range(0); ++i) {
      // The key is the current length plus one: after three appends the length is 3, so the fourth
      // value goes to key 4.
      s.setIndexedValue(t, Variable(s.numericTableLength(table) + 1), Variable(1), true);
    }
  }
  // With Complexity() this lets the library fit time against the sizes 1024, 4096, 16384 and 65536
  // that RangeMultiplier(4) picks between 1 << 10 and 1 << 16.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TableAppendByLength)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

// The 1000 string keys k0 to k999 are set before timing; each iteration fetches the key order,
// then each key's position in it.
void BM_TableWalkInKeyOrder(benchmark::State& state) {
  SorrelScript s{SorrelScript::BareInterpreter{}};
  Variable t = Variable::makeTable();
  for (int i = 0; i < 1000; ++i) s.setIndexedValue(t, Variable(numbered("k", i)), Variable(i), true);
  const TablePtr table = *t.tablePtr();
  for (auto _ : state) {
    const auto& keys = s.getIterationTableKeys(table);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // at() throws if a listed key is missing from the index map.
      benchmark::DoNotOptimize(s.getIterationTableKeyIndex(table).at(keys[i]));
    }
  }
}
BENCHMARK(BM_TableWalkInKeyOrder);

// Builds 2000 lines, two per round, whose first is like "local x0 = f(a[0], 'text') @@ note";
// bytes processed counts the whole source once per parse.
void BM_ParseLines(benchmark::State& state) {
  std::string source;
  for (int i = 0; i < 1000; ++i) {
    source += numbered("local x", i);
    source += numbered(" = f(a[", i);
    source += "], 'text') @@ note\n";
    source += "if x > 1 then y = 2; z = 3 end\n";
  }
  SorrelScript s{SorrelScript::BareInterpreter{}};
  for (auto _ : state) benchmark::DoNotOptimize(s.parseLines(source));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_ParseLines);

}  // namespace
}  // namespace sorrel
// SorrelScript speed on the scripts beside this file, run in-process through runScript with a
// one-line runFile call, as the engine starts its start script.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "script/sorrel_script.h"

namespace {

// Each iteration builds a new interpreter, replaces print with a callable that returns an empty
// Variable, then runs the file through a one-line runFile call with the path in single quotes.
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
      // A script error ends this benchmark with its message instead of timing a partial run.
      state.SkipWithError(e.what());
      break;
    }
  }
}

void BM_RecursiveFib27(benchmark::State& s) { runBenchScript(s, "fib.ss"); }
void BM_NumericForSum10M(benchmark::State& s) { runBenchScript(s, "numeric_for.ss"); }
void BM_WhileCompoundUpdates3M(benchmark::State& s) { runBenchScript(s, "while_compound.ss"); }
void BM_ArrayPushAndRead1M(benchmark::State& s) { runBenchScript(s, "array_push.ss"); }
void BM_StringKeyTable1M(benchmark::State& s) { runBenchScript(s, "table_keys.ss"); }
void BM_PairsOver100KKeysTenTimes(benchmark::State& s) { runBenchScript(s, "pairs_walk.ss"); }
void BM_StringBuildPlus100K(benchmark::State& s) { runBenchScript(s, "string_build.ss"); }

// Iterations(1) times one run of each script.
BENCHMARK(BM_RecursiveFib27)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NumericForSum10M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WhileCompoundUpdates3M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ArrayPushAndRead1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StringKeyTable1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PairsOver100KKeysTenTimes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StringBuildPlus100K)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
