// Speed and heap allocations of the fast path's scalar road: int and float arithmetic, comparisons
// and conditions over global variables, a fast function body called inline, and a counting loop
// of fast assignments. The "allocs" counter is heap allocations per evaluation; the scalar road
// promises 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "script/sorrel_script.h"

namespace {

std::atomic<std::size_t> gAllocations{0};

}  // namespace

// Every allocation of this program passes here, so a benchmark can count its own. The pairs below
// allocate with malloc and free with free, which the compiler cannot see through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace sorrel {
namespace {

// Globals the expressions read; a, b ints, f, g floats, flag a bool.
const char* const kSetup = "a = 7\nb = 3\nf = 2.5\ng = 0.25\nflag = true\n";

struct Case {
  const char* name;
  const char* statement;  // "x = <expression>" or "if <condition>"
};

const Case kCases[] = {
    {"int_arithmetic", "x = a * b + (a - b) \\ 2 % 5 - -a"},
    {"float_arithmetic", "x = f * g + f / 2 - g * a"},
    {"mixed_compare", "x = a < f and f >= g or a == b"},
    {"condition", "if a < b + 10 and not (f > g * 100) and flag"},
    {"fast_body_call", "x = sq(a) + sq(f)"},
    {"math_builtin", "x = math['floor'](f * a) + math['max'](a, b)"},
};

void BM_ScalarRoad(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  state.SetLabel(c.name);
  SorrelScript s;
  s.runScript(std::string(kSetup) + "function sq(v)\n  return v * v\nend\n");
  std::vector<ParsedScriptLine> lines = s.parseLines(c.statement);
  const ParsedScriptLine& line = lines.at(0);
  const bool isCondition = line.kind == ParsedLineKind::If;
  const FastExpression& e = isCondition ? line.conditionExpression : line.singleValueExpression;
  if (!e.valid) {
    state.SkipWithError("expression has no fast record");
    return;
  }
  SorrelScript::FastScalarValue out;
  bool holds = false;
  // Warm the resolution caches before counting.
  s.tryEvaluateFastExpressionScalar(e, line.tokens, line.tokenInfo, out);
  const std::size_t before = gAllocations.load();
  std::size_t runs = 0;
  for (auto _ : state) {
    bool ok = isCondition
                  ? s.tryEvaluateFastExpressionBoolNode(e, e.root, line.tokens, line.tokenInfo, holds)
                  : s.tryEvaluateFastExpressionScalar(e, line.tokens, line.tokenInfo, out);
    if (!ok) {
      state.SkipWithError("the scalar road declined");
      return;
    }
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(holds);
    ++runs;
  }
  state.counters["allocs"] =
      runs ? static_cast<double>(gAllocations.load() - before) / static_cast<double>(runs) : 0.0;
}
BENCHMARK(BM_ScalarRoad)->DenseRange(0, sizeof(kCases) / sizeof(kCases[0]) - 1);

// A counting loop of compound and plain fast assignments, run through runScript; "allocs" is per
// loop iteration, the loop's own setup included.
void BM_AssignmentLoop(benchmark::State& state) {
  SorrelScript s;
  const int iterations = 100000;
  const std::string program = "sum = 0\nx = 0.5\nfor i = 1, " + std::to_string(iterations) +
                              "\n  sum += i % 7\n  x = x * 0.5 + i\n  if sum > x\n    sum -= 1\n"
                              "  end\nend\n";
  s.runScript(program);
  const std::size_t before = gAllocations.load();
  std::size_t runs = 0;
  for (auto _ : state) {
    s.runScript(program);
    ++runs;
  }
  state.counters["allocs_per_iteration"] =
      static_cast<double>(gAllocations.load() - before) / static_cast<double>(runs * iterations);
}
BENCHMARK(BM_AssignmentLoop)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sorrel
