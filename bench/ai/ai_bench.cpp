// Training an order-6 model on 10 MB of text and generating 1 MB from it, beside the nested
// std::map model a C++ programmer would write first, run in the same binary.

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ai/markov_model.h"

namespace {

// Both models train on exactly this many bytes, which is also the count behind their byte rates.
constexpr std::size_t kTrainingBytes = 10 * 1000 * 1000;
constexpr std::size_t kGeneratedBytes = 1000 * 1000;
constexpr std::int32_t kOrder = 6;

// Text with the statistics of prose: a Zipf-distributed vocabulary of 20000 made-up words, with
// punctuation and line breaks. Fixed seed: every run trains on the same bytes.
const std::string& trainingText() {
  // The text is built once, on first use, and shared by all benchmarks; each benchmark fetches it
  // before its timed loop.
  static const std::string text = [] {
    std::mt19937 rng(12345);
    std::vector<std::string> words;
    std::uniform_int_distribution<int> length(1, 10), letter(0, 25);
    for (int i = 0; i < 20000; ++i) {
      std::string w;
      for (int n = length(rng); n > 0; --n) w += static_cast<char>('a' + letter(rng));
      words.push_back(w);
    }
    std::vector<double> weights;
    // Weight 1/(i+1) gives a Zipf law: word 0 is twice as likely as word 1 and ten times as likely
    // as word 9.
    for (int i = 0; i < 20000; ++i) weights.push_back(1.0 / (i + 1));
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    std::uniform_int_distribution<int> mark(0, 99);
    std::string out;
    out.reserve(kTrainingBytes + 16);
    while (out.size() < kTrainingBytes) {
      out += words[pick(rng)];
      const int m = mark(rng);
      // With m in 0..99, 6% of words end with a period, 6% with a comma, 2% with a line break and
      // the remaining 86% with a space.
      out += m < 6 ? ". " : m < 12 ? ", " : m < 14 ? "\n" : " ";
    }
    // The last word can run past the limit, so the text is cut to the exact size.
    out.resize(kTrainingBytes);
    return out;
  }();
  return text;
}

const sorrel::AIModel& trainedModel() {
  // The model is trained once, so the generation benchmark does not time any training.
  static const sorrel::AIModel model = sorrel::aiTrainModel(trainingText(), kOrder);
  return model;
}

void BM_TrainOrder6(benchmark::State& state) {
  const std::string& text = trainingText();
  // Each iteration builds a full model and drops it again, so its destruction is timed as well.
  for (auto _ : state) benchmark::DoNotOptimize(sorrel::aiTrainModel(text, kOrder));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TrainOrder6)->Unit(benchmark::kMillisecond);

using MapModel = std::map<std::string, std::map<char, std::int32_t>>;

MapModel trainMapModel(const std::string& text, std::size_t k) {
  // The first k bytes are appended to the end, so each of the n text positions has a k-byte
  // context and a following byte, as if the text were circular.
  const std::string padded = text + text.substr(0, k);
  MapModel model;
  // With k = 6 and i = 0, bytes 0-5 form the context, and the count for byte 6 is raised under it.
  for (std::size_t i = 0; i + k < padded.size(); ++i) ++model[padded.substr(i, k)][padded[i + k]];
  return model;
}

void BM_TrainOrder6_StdMap(benchmark::State& state) {
  const std::string& text = trainingText();
  for (auto _ : state) benchmark::DoNotOptimize(trainMapModel(text, kOrder));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TrainOrder6_StdMap)->Unit(benchmark::kMillisecond);

void BM_Generate1MB(benchmark::State& state) {
  const sorrel::AIModel& model = trainedModel();
  // The seed is the first kOrder bytes of the training text, so generation starts from a context
  // the model has seen.
  const std::string input = trainingText().substr(0, kOrder);
  std::size_t produced = 0;
  for (auto _ : state) {
    const std::string out = sorrel::aiGenerateTextImpl(
        true, input, model, static_cast<std::int32_t>(kGeneratedBytes), true, ",,,", kOrder);
    // Only the bytes beyond the seed count toward the rate.
    produced += out.size() - input.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(produced));
}
BENCHMARK(BM_Generate1MB)->Unit(benchmark::kMillisecond);

void BM_Generate1MB_StdMap(benchmark::State& state) {
  static const MapModel model = trainMapModel(trainingText(), kOrder);
  // A fixed seed makes every run draw the same sequence.
  std::mt19937 rng(99);
  std::size_t produced = 0;
  for (auto _ : state) {
    std::string out = trainingText().substr(0, kOrder);
    for (std::size_t i = 0; i < kGeneratedBytes; ++i) {
      // The next byte depends only on the last kOrder bytes generated so far.
      const auto row = model.find(out.substr(out.size() - kOrder));
      // Every context with no recorded successor ends generation early.
      if (row == model.end()) break;
      std::int64_t total = 0;
      for (const auto& [c, n] : row->second) total += n;
      // This is a weighted draw with r uniform in [0, total). For example, with counts {a:3, b:1},
      // r = 3 passes a (leaving r = 0) and picks b.
      std::int64_t r = std::uniform_int_distribution<std::int64_t>(0, total - 1)(rng);
      for (const auto& [c, n] : row->second) {
        if (r < n) {
          out += c;
          break;
        }
        r -= n;
      }
    }
    // The seed is subtracted, so this equals the count from the other generation benchmark.
    produced += out.size() - kOrder;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(produced));
}
BENCHMARK(BM_Generate1MB_StdMap)->Unit(benchmark::kMillisecond);

}  // namespace
