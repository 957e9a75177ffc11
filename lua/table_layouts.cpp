// Hash-part layouts: the steps from one layout to the next as keys are appended, kept apart from
// the table code so its hot lookups are compiled on their own.
#include <atomic>
#include <unordered_map>

#include "lua/internal/value.h"

namespace sorrel::lua {

namespace {

// Layouts, shared or not, are numbered from one counter, so no two ever share a number.
std::atomic<std::uint64_t> gNextLayout{2};
// Shared layouts are only made for the first keys of a part and up to a bound in all: a part past
// them takes a layout of its own, so a program inserting ever new names keeps no growing record.
constexpr std::size_t kMaxSharedPositions = 32;
constexpr std::size_t kMaxSharedLayouts = 4096;

struct LayoutStep {
  std::uint64_t from;
  TableKey key;
  bool operator==(const LayoutStep& other) const noexcept {
    return from == other.from && key == other.key;
  }
};
struct LayoutStepHash {
  std::size_t operator()(const LayoutStep& step) const noexcept {
    const std::size_t keyHash = step.key.kind == TableKey::String
                                    ? std::hash<std::string>{}(step.key.text)
                                    : static_cast<std::size_t>(step.key.integer ^ step.key.boolean);
    return keyHash ^ (step.from * 0x9e3779b97f4a7c15ull);
  }
};
bool gSharedLayouts = true;

// Each thread keeps its own steps (the numbers stay unique through the shared counter), so making
// and following them takes no lock.
thread_local std::unordered_map<LayoutStep, std::uint64_t, LayoutStepHash> tLayoutSteps;

}  // namespace

void setSharedTableLayouts(bool on) noexcept { gSharedLayouts = on; }

std::uint64_t newOwnLayout() noexcept {
  return gNextLayout.fetch_add(1, std::memory_order_relaxed) & ~HashPart::kSharedLayout;
}

void HashPart::appendToLayout(const TableKey& key) noexcept {
  // Whatever happens, the layout must name the entry just appended.
  try {
    if (gSharedLayouts && entries.size() <= kMaxSharedPositions) {
      LayoutStep step{layout, key};
      const auto found = tLayoutSteps.find(step);
      if (found != tLayoutSteps.end()) {
        layout = found->second;
        return;
      }
      if (tLayoutSteps.size() < kMaxSharedLayouts) {
        const std::uint64_t next =
            gNextLayout.fetch_add(1, std::memory_order_relaxed) | kSharedLayout;
        tLayoutSteps.emplace(std::move(step), next);
        layout = next;
        return;
      }
    }
  } catch (...) {
  }
  layout = newOwnLayout();
}

}  // namespace sorrel::lua
