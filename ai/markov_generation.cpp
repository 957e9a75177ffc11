// Generation: a weighted random walk along the chain from the input's last k bytes.
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "ai/markov_model.h"

namespace sorrel {
namespace {

const std::string& randomContext(const AIModel& model) {
  std::vector<const std::string*> contexts;
  contexts.reserve(model.size());
  for (const auto& entry : model) contexts.push_back(&entry.first);
  const std::size_t limit = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  const auto n = static_cast<std::int32_t>(std::min(contexts.size(), limit));
  return *contexts[static_cast<std::size_t>(aiRandomInt(n) - 1)];
}

// The first entry whose count exceeds a uniform draw below the row's total, walking the row in
// its own order; the row's first entry when rounding leaves none.
const std::string* weightedPick(const AIModelRow& row) {
  double total = 0.0;
  for (const auto& entry : row) total += entry.second;
  if (total <= 0) return nullptr;
  double r = total * aiRandomDouble();
  for (const auto& entry : row) {
    if (entry.second > r) return &entry.first;
    r -= entry.second;
  }
  return &row.begin()->first;
}

}  // namespace

std::string aiGenerateTextImpl(bool useInput, const std::string& input, const AIModel& model,
                               std::int32_t genLength, bool hasEscape, const std::string& escape,
                               std::int32_t k, std::size_t maxBytes) {
  std::string state;
  const auto inputLength = static_cast<std::int64_t>(input.size());
  if (useInput && k <= inputLength) {
    // A negative k starts past the input's end, which substr refuses with std::out_of_range.
    state = input.substr(static_cast<std::size_t>(inputLength - k));
  } else if (model.empty()) {
    return useInput ? input : std::string();
  } else {
    state = randomContext(model);
  }
  std::string output = useInput ? input : state;

  for (std::int32_t step = 0; step < genLength; ++step) {
    const auto row = model.find(state);
    if (row == model.end() || row->second.empty()) break;
    const std::string* pick = weightedPick(row->second);
    if (pick == nullptr) break;
    if (hasEscape && *pick == escape) break;
    // A chain that never ends, asked for two billion characters, would build text for minutes
    // towards gigabytes: past the bound the call fails instead (a chain that ends sooner, however
    // large the count, is unaffected).
    if (pick->size() > maxBytes - std::min(output.size(), maxBytes)) {
      throw std::runtime_error(kGeneratedTextTooLargeMessage);
    }
    output += *pick;
    if (k > 0) {
      if (static_cast<std::int64_t>(state.size()) >= k) state.erase(0, 1);
      state += *pick;
    } else {
      state = *pick;
    }
  }
  return output;
}

}  // namespace sorrel
