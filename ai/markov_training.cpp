// Training: counting which byte follows every run of k bytes of a text.
#include <algorithm>
#include <limits>

#include "ai/markov_model.h"

namespace sorrel {

std::int32_t& aiModelIncrement(AIModel& model, const std::string& context, const std::string& next) {
  std::int32_t& count = model[context][next];
  if (count < std::numeric_limits<std::int32_t>::max()) ++count;
  return count;
}

AIModel aiTrainModel(const std::string& text, std::int32_t k) {
  if (k < 0) k = 0;
  AIModel model;
  std::string padded = text;
  if (k > 0 && !text.empty())
    padded.append(text, 0, std::min<std::size_t>(static_cast<std::size_t>(k), text.size()));
  // Signed: a text shorter than k leaves no position at all.
  const std::int64_t positions = static_cast<std::int64_t>(padded.size()) - k;
  std::string context;
  std::string next(1, '\0');
  for (std::int64_t i = 0; i < positions; ++i) {
    context.assign(padded, static_cast<std::size_t>(i), static_cast<std::size_t>(k));
    next[0] = padded[static_cast<std::size_t>(i + k)];
    aiModelIncrement(model, context, next);
  }
  return model;
}

}  // namespace sorrel
