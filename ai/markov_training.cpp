// Training: counting which byte follows every run of k bytes of a text.
#include <algorithm>
#include <limits>
#include <vector>

#include "ai/markov_model.h"

namespace sorrel {
namespace {

constexpr std::int32_t kMaxCount = std::numeric_limits<std::int32_t>::max();

// A context of up to seven bytes and its next byte pack into one 64-bit key, so the counting pass
// touches one flat table instead of two levels of string maps; the model is built once at the end.
constexpr std::int32_t kMaxPackedOrder = 7;
// The flat table starts this large and doubles past half full, keeping probe runs short.
constexpr std::size_t kInitialSlots = std::size_t{1} << 12;
// Fibonacci hashing: spreads keys that differ only in their low bytes over the whole table.
constexpr std::uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;

struct Slot {
  std::uint64_t key = 0;
  std::uint64_t count = 0;  // 0 marks an empty slot; key 0 (all NUL bytes) is a valid key
};

class PackedCounts {
 public:
  PackedCounts() : slots_(kInitialSlots), shift_(64 - 12) {}

  void add(std::uint64_t key) {
    std::size_t i = static_cast<std::size_t>((key * kHashMultiplier) >> shift_);
    const std::size_t mask = slots_.size() - 1;
    for (;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.count == 0) {
        slot.key = key;
        slot.count = 1;
        if (++used_ * 2 > slots_.size()) grow();
        return;
      }
      if (slot.key == key) {
        ++slot.count;
        return;
      }
    }
  }

  // The filled slots, sorted so that each context's entries lie together.
  std::vector<Slot> sorted() && {
    std::vector<Slot> out;
    out.reserve(used_);
    for (const Slot& slot : slots_)
      if (slot.count != 0) out.push_back(slot);
    slots_ = {};
    std::sort(out.begin(), out.end(), [](const Slot& a, const Slot& b) { return a.key < b.key; });
    return out;
  }

 private:
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    --shift_;
    used_ = 0;
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.count == 0) continue;
      std::size_t i = static_cast<std::size_t>((slot.key * kHashMultiplier) >> shift_);
      while (slots_[i].count != 0) i = (i + 1) & mask;
      slots_[i] = slot;
      ++used_;
    }
  }

  std::vector<Slot> slots_;
  unsigned shift_;
  std::size_t used_ = 0;
};

AIModel trainPacked(const std::string& padded, std::int32_t k) {
  const std::size_t width = static_cast<std::size_t>(k) + 1;
  const std::uint64_t mask = width == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * width)) - 1;
  PackedCounts counts;
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < padded.size(); ++i) {
    key = ((key << 8) | static_cast<unsigned char>(padded[i])) & mask;
    if (i + 1 >= width) counts.add(key);
  }
  const std::vector<Slot> entries = std::move(counts).sorted();

  std::size_t contexts = 0;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (i == 0 || (entries[i].key >> 8) != (entries[i - 1].key >> 8)) ++contexts;
  AIModel model;
  model.reserve(contexts);
  std::string context(static_cast<std::size_t>(k), '\0');
  for (std::size_t start = 0; start < entries.size();) {
    const std::uint64_t packedContext = entries[start].key >> 8;
    std::size_t end = start;
    while (end < entries.size() && (entries[end].key >> 8) == packedContext) ++end;
    for (std::int32_t b = 0; b < k; ++b)
      context[static_cast<std::size_t>(b)] = static_cast<char>(packedContext >> (8 * (k - 1 - b)));
    AIModelRow& row = model[context];
    row.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
      const auto count = static_cast<std::int32_t>(
          std::min<std::uint64_t>(entries[i].count, static_cast<std::uint64_t>(kMaxCount)));
      row.emplace(std::string(1, static_cast<char>(entries[i].key & 0xFF)), count);
    }
    start = end;
  }
  return model;
}

}  // namespace

std::int32_t& aiModelIncrement(AIModel& model, const std::string& context, const std::string& next) {
  std::int32_t& count = model[context][next];
  if (count < kMaxCount) ++count;
  return count;
}

AIModel aiTrainModel(const std::string& text, std::int32_t k) {
  if (k < 0) k = 0;
  std::string padded = text;
  if (k > 0 && !text.empty())
    padded.append(text, 0, std::min<std::size_t>(static_cast<std::size_t>(k), text.size()));
  // Signed: a text shorter than k leaves no position at all.
  const std::int64_t positions = static_cast<std::int64_t>(padded.size()) - k;
  if (positions <= 0) return AIModel{};
  if (k <= kMaxPackedOrder) return trainPacked(padded, k);

  AIModel model;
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
