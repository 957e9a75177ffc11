// Hash-part layouts: the steps from one layout to the next as keys are appended, kept apart from
// the table code so its hot lookups are compiled on their own.
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "lua/internal/value.h"

namespace sorrel::lua {

namespace {

// A shared layout is the address of its node, which names the keys by position through its
// parents. Nodes live until the process ends, so an address never names two layouts. Each thread
// grows its own tree from its own root: a node gains children only on the thread that made it,
// so following and making steps takes no lock.
struct LayoutNode {
  const void* owner = nullptr;  // the making thread's tag
  struct Step {
    TableKey key;
    const LayoutNode* next;
  };
  std::vector<Step> steps;
};

// Shared layouts are only made for the first keys of a part and up to a bound in all: a part past
// them takes a layout of its own, so a program inserting ever new names keeps no growing record.
constexpr std::size_t kMaxSharedPositions = 32;
constexpr std::size_t kMaxSharedLayouts = 16384;

// Every node, released at exit; taking the lock is part of making a node, which is rare.
std::mutex gNodesLock;
std::vector<std::unique_ptr<LayoutNode>>& allNodes() {
  static auto* nodes = new std::vector<std::unique_ptr<LayoutNode>>();
  return *nodes;
}
struct NodesRelease {
  ~NodesRelease() {
    std::lock_guard<std::mutex> lock(gNodesLock);
    delete &allNodes();
  }
};
NodesRelease gNodesRelease;
std::size_t gNodeCount = 0;  // under gNodesLock

// Null when the bound is reached or memory runs out.
LayoutNode* newNode(const void* owner) noexcept {
  try {
    std::lock_guard<std::mutex> lock(gNodesLock);
    if (gNodeCount >= kMaxSharedLayouts) return nullptr;
    auto node = std::make_unique<LayoutNode>();
    node->owner = owner;
    allNodes().push_back(std::move(node));
    ++gNodeCount;
    return allNodes().back().get();
  } catch (...) {
    return nullptr;
  }
}

thread_local char tThreadTag;
thread_local LayoutNode* tRoot = nullptr;

// Layouts of their own are odd numbers, apart from every node address and the empty layout.
std::atomic<std::uint64_t> gNextOwnLayout{1};
// A switch for differential runs; atomic so that flipping it never races a table on another
// thread (layouts change no result, so one switch serves the process).
std::atomic<bool> gSharedLayouts{true};

inline bool sameKey(const TableKey& a, const TableKey& b) noexcept {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TableKey::String: return sameKeyText(a.text, b.text);
    case TableKey::Integer: return a.integer == b.integer;
    default: return a.boolean == b.boolean;
  }
}

}  // namespace

void setSharedTableLayouts(bool on) noexcept {
  gSharedLayouts.store(on, std::memory_order_relaxed);
}

std::uint64_t newOwnLayout() noexcept {
  return (gNextOwnLayout.fetch_add(1, std::memory_order_relaxed) << 1) | 1;
}

namespace {

LayoutNode* nodeOf(std::uint64_t layout) noexcept {
  return reinterpret_cast<LayoutNode*>(static_cast<std::uintptr_t>(layout));
}

// The shared layout one key on from the shared layout given (the empty one or a node); a layout
// of its own when the step cannot be shared.
std::uint64_t stepFrom(std::uint64_t layout, const TableKey& key) noexcept {
  const void* tag = &tThreadTag;
  LayoutNode* from;
  if (layout == HashPart::kEmptyLayout) {
    if (tRoot == nullptr) tRoot = newNode(tag);
    from = tRoot;
  } else {
    from = nodeOf(layout);
  }
  if (from == nullptr || from->owner != tag) return newOwnLayout();
  std::vector<LayoutNode::Step>& steps = from->steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (sameKey(steps[i].key, key)) {
      const LayoutNode* next = steps[i].next;
      // The step taken moves to the front: a node with many steps (the root) then serves a loop
      // over tables of one constructor at the first compare.
      if (i != 0) std::swap(steps[i], steps[0]);
      return reinterpret_cast<std::uintptr_t>(next);
    }
  }
  if (LayoutNode* next = newNode(tag)) {
    try {
      steps.push_back(LayoutNode::Step{key, next});
      return reinterpret_cast<std::uintptr_t>(next);
    } catch (...) {
    }
  }
  return newOwnLayout();
}

}  // namespace

std::uint64_t HashPart::resolveLayout() const noexcept {
  if (!gSharedLayouts.load(std::memory_order_relaxed) || entries.size() > kMaxSharedPositions) {
    layout = newOwnLayout();
    return layout;
  }
  std::uint64_t at = kEmptyLayout;
  for (const Entry& entry : entries) {
    at = stepFrom(at, entry.key);  // erased entries keep their keys, and count
    if (at & kOwnLayout) break;
  }
  layout = at;
  return at;
}

}  // namespace sorrel::lua
