// The cycle collector: the registry of tables and function handles, and trial deletion over their
// reference counts and those of the records closures capture.
#include "lua/internal/collector.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "lua/internal/function_handle.h"

namespace sorrel::lua {

namespace {

// Containers made between two collections at the least: below it a collection would cost more
// than the few cycles it can find, above it a function that leaks one closure per call would hold
// that many dead records (a few hundred bytes each) between collections.
constexpr std::size_t kMinCollectionInterval = 1000;
// The next collection waits for as many creations as the last one found live containers and
// references divided by this, so a large live heap is examined a bounded number of times per
// creation whatever its size (counting the garbage too would double the wait at every collection).
constexpr std::size_t kExaminedPerCreation = 2;

}  // namespace

struct CollectorRegistry {
  Collectable* first = nullptr;
  std::size_t live = 0;
  std::size_t createdSinceCollection = 0;
  std::size_t minimumInterval = kMinCollectionInterval;
  std::size_t interval = kMinCollectionInterval;
  bool collecting = false;
  // The thread ended; the registry goes with its last container.
  bool orphaned = false;

  void link(Collectable* node) noexcept {
    node->registry = this;
    node->nextCollectable = first;
    if (first != nullptr) first->previousCollectable = node;
    first = node;
    ++live;
  }
  void unlink(Collectable* node) noexcept {
    if (node->previousCollectable != nullptr) {
      node->previousCollectable->nextCollectable = node->nextCollectable;
    } else {
      first = node->nextCollectable;
    }
    if (node->nextCollectable != nullptr) {
      node->nextCollectable->previousCollectable = node->previousCollectable;
    }
    --live;
  }
  static Collectable* next(const Collectable* node) noexcept { return node->nextCollectable; }

  std::size_t collect() noexcept;
};

namespace {

thread_local CollectorRegistry* tRegistry = nullptr;
thread_local bool tThreadEnded = false;

// Hands the registry over to its containers when the thread ends: containers still alive then (the
// static interpreter's, values handed to another thread) unlink later, and the last one frees it.
struct RegistryOwner {
  bool armed = false;
  ~RegistryOwner() {
    tThreadEnded = true;
    CollectorRegistry* registry = tRegistry;
    tRegistry = nullptr;
    if (registry == nullptr) return;
    if (registry->live == 0) delete registry;
    else registry->orphaned = true;
  }
};
thread_local RegistryOwner tRegistryOwner;

CollectorRegistry* registryOfThread() noexcept {
  if (tRegistry != nullptr || tThreadEnded) return tRegistry;
  try {
    tRegistryOwner.armed = true;
    tRegistry = new CollectorRegistry;
  } catch (...) {
    tRegistry = nullptr;
  }
  return tRegistry;
}

enum class NodeKind : std::uint8_t { Table, Function, Record, Iterator };

// Stands for the references to a record whose count cannot be read: more than any group subtracts.
constexpr long kUncountedReferences = std::numeric_limits<long>::max() / 2;

struct Node {
  void* object;
  NodeKind kind;
  bool reachable = false;
  // References from outside the examined containers, once the inner ones are subtracted.
  long references = 0;
};

void* objectOf(Collectable* c) noexcept {
  switch (c->collectableKind) {
    case Collectable::Kind::Table: return static_cast<Table*>(c);
    case Collectable::Kind::Function: return static_cast<LuaFunctionHandle*>(c);
    case Collectable::Kind::Iterator: return static_cast<IteratorState*>(c);
  }
  return nullptr;
}

long useCountOf(const Collectable* c) noexcept {
  switch (c->collectableKind) {
    case Collectable::Kind::Table: return static_cast<const Table*>(c)->weak_from_this().use_count();
    case Collectable::Kind::Function:
      return static_cast<const LuaFunctionHandle*>(c)->weak_from_this().use_count();
    case Collectable::Kind::Iterator:
      return static_cast<const IteratorState*>(c)->weak_from_this().use_count();
  }
  return 0;
}

bool isContainerValue(const Value& v) noexcept {
  return v.tag == ValueTag::Table || v.tag == ValueTag::Function || v.tag == ValueTag::Iterator;
}

// Calls onValue for every value a container holds and onShared for every container it owns by a
// shared pointer (a record, the table an iterator walks).
template <typename OnValue, typename OnShared>
void forEachReference(const Node& node, OnValue&& onValue, OnShared&& onShared) {
  switch (node.kind) {
    case NodeKind::Table: {
      const auto* table = static_cast<const Table*>(node.object);
      for (const Value& v : table->array) {
        if (isContainerValue(v)) onValue(v);
      }
      for (const HashPart::Entry& e : table->hash.entries) {
        if (e.live && isContainerValue(e.value)) onValue(e.value);
      }
      break;
    }
    case NodeKind::Function: {
      const auto* handle = static_cast<const LuaFunctionHandle*>(node.object);
      if (handle->closure) onShared(handle->closure.get());
      break;
    }
    case NodeKind::Record: {
      const auto* record = static_cast<const Environment*>(node.object);
      for (const Value& v : record->slots) {
        if (isContainerValue(v)) onValue(v);
      }
      if (record->owningParent) onShared(record->owningParent.get());
      break;
    }
    case NodeKind::Iterator: {
      const auto* iterator = static_cast<const IteratorState*>(node.object);
      for (const MultiValue& item : iterator->items) {
        for (const Value& v : item) {
          if (isContainerValue(v)) onValue(v);
        }
      }
      if (iterator->table) onShared(iterator->table.get());
      break;
    }
  }
}

}  // namespace

std::size_t CollectorRegistry::collect() noexcept {
  if (collecting) return 0;
  collecting = true;
  createdSinceCollection = 0;
  std::size_t freed = 0;
  std::vector<RefBox*> marked;
  try {
    std::vector<Node> nodes;
    std::unordered_map<const void*, std::size_t> indexOf;
    nodes.reserve(live * 2);
    indexOf.reserve(live * 2);
    auto add = [&](void* object, NodeKind kind, long references) {
      if (!indexOf.emplace(object, nodes.size()).second) return false;
      nodes.push_back(Node{object, kind, false, references});
      return true;
    };
    for (Collectable* c = first; c != nullptr; c = next(c)) {
      const long count = useCountOf(c);
      if (count == 0) continue;  // not owned by a shared pointer (yet): nothing can refer to it
      if (c->collectableKind != Collectable::Kind::Function) {
        add(objectOf(c), c->collectableKind == Collectable::Kind::Table ? NodeKind::Table
                                                                         : NodeKind::Iterator,
            count);
        continue;
      }
      auto* handle = static_cast<LuaFunctionHandle*>(c);
      add(handle, NodeKind::Function, count);
      // Records belong to closures: every record a cycle can pass through hangs below one.
      for (Environment* record = handle->closure.get(); record != nullptr;
           record = record->owningParent.get()) {
        const long held = record->weak_from_this().use_count();
        // A record not made by a shared pointer cannot be counted: keep it and what it holds.
        if (!add(record, NodeKind::Record, held == 0 ? kUncountedReferences : held)) break;
      }
    }

    // Subtract the references the examined containers hold to each other. A value refers to its
    // container through a box that other values may share; the box is inner only when all of them
    // are inside examined containers.
    for (const Node& node : nodes) {
      forEachReference(
          node,
          [&](const Value& v) {
            if (v.box->collectorMarks++ != 0) return;
            try {
              marked.push_back(v.box);
            } catch (...) {
              v.box->collectorMarks = 0;  // a mark left behind would miscount the next collection
              throw;
            }
          },
          [&](const void* owned) {
            auto found = indexOf.find(owned);
            if (found != indexOf.end()) --nodes[found->second].references;
          });
    }
    for (RefBox* box : marked) {
      if (box->collectorMarks == box->count) {
        auto found = indexOf.find(box->object);
        if (found != indexOf.end()) --nodes[found->second].references;
      }
      box->collectorMarks = 0;
    }
    marked.clear();

    // Whatever is still referred to from outside is reachable, and so is all it refers to.
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].references > 0) {
        nodes[i].reachable = true;
        pending.push_back(i);
      }
    }
    std::size_t examined = pending.size();
    auto reach = [&](const void* object) {
      ++examined;
      auto found = indexOf.find(object);
      if (found == indexOf.end() || nodes[found->second].reachable) return;
      nodes[found->second].reachable = true;
      pending.push_back(found->second);
    };
    while (!pending.empty()) {
      const Node node = nodes[pending.back()];
      pending.pop_back();
      forEachReference(
          node, [&](const Value& v) { reach(v.box->object); },
          [&](const void* owned) { reach(owned); });
    }

    // The rest refer only to each other. Each is held here while all of them are emptied, so none
    // is destroyed while another still points into it; dropping the holds then frees them.
    std::vector<std::shared_ptr<void>> holds;
    std::vector<Value> contents;
    std::vector<std::shared_ptr<Environment>> records;
    std::vector<std::shared_ptr<Table>> tables;
    for (const Node& node : nodes) {
      if (node.reachable) continue;
      switch (node.kind) {
        case NodeKind::Table: holds.push_back(static_cast<Table*>(node.object)->shared_from_this()); break;
        case NodeKind::Function:
          holds.push_back(static_cast<LuaFunctionHandle*>(node.object)->shared_from_this());
          break;
        case NodeKind::Record:
          holds.push_back(static_cast<Environment*>(node.object)->shared_from_this());
          break;
        case NodeKind::Iterator:
          holds.push_back(static_cast<IteratorState*>(node.object)->shared_from_this());
          break;
      }
    }
    freed = holds.size();
    for (const Node& node : nodes) {
      if (node.reachable) continue;
      switch (node.kind) {
        case NodeKind::Table: {
          auto* table = static_cast<Table*>(node.object);
          for (Value& v : table->array) contents.push_back(std::move(v));
          for (HashPart::Entry& e : table->hash.entries) contents.push_back(std::move(e.value));
          table->array.clear();
          table->hash = HashPart();
          ++table->version;
          break;
        }
        case NodeKind::Function: {
          auto* handle = static_cast<LuaFunctionHandle*>(node.object);
          records.push_back(std::move(handle->closure));
          break;
        }
        case NodeKind::Record: {
          auto* record = static_cast<Environment*>(node.object);
          for (Value& v : record->slots) contents.push_back(std::move(v));
          records.push_back(std::move(record->owningParent));
          record->parent = nullptr;
          break;
        }
        case NodeKind::Iterator: {
          auto* iterator = static_cast<IteratorState*>(node.object);
          for (MultiValue& item : iterator->items) {
            for (Value& v : item) contents.push_back(std::move(v));
          }
          iterator->items.clear();
          if (iterator->kind == 1 && iterator->table) --iterator->table->hash.pins;
          iterator->kind = 0;
          tables.push_back(std::move(iterator->table));
          break;
        }
      }
    }
    {
      ReleaseScope scope;
      for (Value& v : contents) scope.take(v);
      contents.clear();
    }
    records.clear();
    tables.clear();
    holds.clear();
    interval = std::max(minimumInterval, examined / kExaminedPerCreation);
  } catch (...) {
    // Out of memory while examining: nothing was freed; try again after the next interval.
    for (RefBox* box : marked) box->collectorMarks = 0;
  }
  collecting = false;
  return freed;
}

Collectable::Collectable(Kind kind) noexcept : collectableKind(kind) {
  CollectorRegistry* r = registryOfThread();
  if (r == nullptr) return;
  if (++r->createdSinceCollection >= r->interval) r->collect();
  r->link(this);
}

Collectable::~Collectable() {
  if (registry == nullptr) return;
  registry->unlink(this);
  if (registry->orphaned && registry->live == 0) delete registry;
}

std::size_t collectCycles() noexcept {
  CollectorRegistry* r = tRegistry;
  return r == nullptr ? 0 : r->collect();
}

std::size_t setMinimumCollectionInterval(std::size_t creations) noexcept {
  CollectorRegistry* r = registryOfThread();
  if (r == nullptr) return kMinCollectionInterval;
  std::size_t previous = r->minimumInterval;
  r->minimumInterval = std::max<std::size_t>(creations, 1);
  r->interval = r->minimumInterval;
  return previous;
}

std::size_t liveContainerCount() noexcept {
  CollectorRegistry* r = tRegistry;
  return r == nullptr ? 0 : r->live;
}

}  // namespace sorrel::lua
