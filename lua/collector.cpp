// The cycle collector: the registry of tables and function handles, and trial deletion over their
// reference counts and those of the records closures capture.
#include "lua/internal/collector.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "lua/internal/function_handle.h"
#include "lua/internal/homes.h"
#include "lua/internal/vm_state.h"

namespace sorrel::lua {

namespace {

// Containers made between two collections at the least. A collection looks at the containers made
// since the last one (and the records their closures capture), so below it a collection would cost
// more than the few cycles it can find, above it a function that leaks one closure per call would
// hold that many dead records (a few hundred bytes each) between collections.
constexpr std::size_t kMinCollectionInterval = 1000;
// Containers that outlive the collection after their creation are examined again only by a full
// collection, which waits until as many have joined them as the last full one left alive divided by
// this: every container is then examined a bounded number of times per creation whatever the size
// of the live heap, and a ring of old containers that became garbage waits at most that long. At
// one, the old generation doubles between full collections, so a heap built up from nothing is
// examined about twice over in all.
constexpr std::size_t kExaminedPerCreation = 1;

}  // namespace

// Young containers were made since the last collection; old ones outlived one.
struct CollectorRegistry {
  Collectable* young = nullptr;
  Collectable* old = nullptr;
  std::size_t youngLive = 0;
  std::size_t oldLive = 0;
  std::size_t createdSinceCollection = 0;
  std::size_t minimumInterval = kMinCollectionInterval;
  // Containers promoted since the last full collection, and how many start the next one.
  std::size_t promotedSinceFull = 0;
  std::size_t fullThreshold = kMinCollectionInterval;
  bool collecting = false;
  // Where this interpreter's functions run and holds of them are handed back; it outlives the
  // registry.
  std::shared_ptr<InterpreterHome> home;

  std::size_t live() const noexcept { return youngLive + oldLive; }
  static void push(Collectable*& list, Collectable* node) noexcept {
    node->previousCollectable = nullptr;
    node->nextCollectable = list;
    if (list != nullptr) list->previousCollectable = node;
    list = node;
  }
  void link(Collectable* node) noexcept {
    node->registry.store(this, std::memory_order_relaxed);
    node->old = false;
    push(young, node);
    ++youngLive;
  }
  void unlink(Collectable* node) noexcept {
    Collectable*& list = node->old ? old : young;
    if (node->previousCollectable != nullptr) {
      node->previousCollectable->nextCollectable = node->nextCollectable;
    } else {
      list = node->nextCollectable;
    }
    if (node->nextCollectable != nullptr) {
      node->nextCollectable->previousCollectable = node->previousCollectable;
    }
    --(node->old ? oldLive : youngLive);
  }
  // Makes every young container old.
  void promote() noexcept {
    promotedSinceFull += youngLive;
    while (young != nullptr) {
      Collectable* node = young;
      young = node->nextCollectable;
      node->old = true;
      push(old, node);
    }
    oldLive += youngLive;
    youngLive = 0;
  }
  // Lets go of every container: from here on each is only counted. The release pairs with the
  // acquiring read of threads that find a function's registry gone and call it where they are.
  void detachAll() noexcept {
    promote();
    while (old != nullptr) {
      Collectable* node = old;
      old = node->nextCollectable;
      node->previousCollectable = nullptr;
      node->nextCollectable = nullptr;
      node->registry.store(nullptr, std::memory_order_release);
    }
    oldLive = 0;
  }
  static Collectable* next(const Collectable* node) noexcept { return node->nextCollectable; }

  // The collection a creation starts: of the young containers, or of all of them once enough
  // have become old.
  void collectDue() noexcept { collect(promotedSinceFull >= fullThreshold); }
  std::size_t collect(bool full) noexcept { return sweep(full ? Sweep::All : Sweep::Young); }
  // At the interpreter's end, after a full collection: every container left is emptied, since
  // nothing can run in the interpreter again, so none keeps another alive through a cycle.
  void emptyAll() noexcept { sweep(Sweep::Everything); }

 private:
  // Young: the containers made since the last collection; All: every container; Everything:
  // every container, referred to from outside or not.
  enum class Sweep : std::uint8_t { Young, All, Everything };
  std::size_t sweep(Sweep what) noexcept;
};

namespace {

// The interpreter running on this thread now; see InterpreterScope.
thread_local CollectorRegistry* tCurrent = nullptr;

// Held while a container's registry pointer is followed from another thread, and while an ending
// interpreter lets go of its containers.
std::mutex& registryEndMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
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

constexpr std::size_t kNoNode = static_cast<std::size_t>(-1);

// Node numbers by object address: open addressing with linear probing over the node numbers
// alone (the address is read from the node), since a collection looks up every reference of every
// examined container and a full one's index must stay small beside the heap it examines.
class NodeIndex {
 public:
  explicit NodeIndex(const std::vector<Node>& nodes) noexcept : nodes(nodes) {}
  void reserve(std::size_t count) { rehash(capacityFor(count)); }
  // Numbers the node just appended, unless its object has a number already (then false).
  bool insertLast() {
    const std::size_t node = nodes.size() - 1;
    if (2 * (size + 1) > slots.size()) rehash(capacityFor(size + 1));
    const void* object = nodes[node].object;
    for (std::size_t i = home(object);; i = (i + 1) & mask) {
      if (slots[i] == kEmpty) {
        slots[i] = static_cast<std::uint32_t>(node);
        ++size;
        return true;
      }
      if (nodes[slots[i]].object == object) return false;
    }
  }
  std::size_t find(const void* object) const noexcept {
    if (slots.empty()) return kNoNode;
    for (std::size_t i = home(object);; i = (i + 1) & mask) {
      if (slots[i] == kEmpty) return kNoNode;
      if (nodes[slots[i]].object == object) return slots[i];
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xffffffffu;
  static std::size_t capacityFor(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < 2 * count) capacity *= 2;
    return capacity;
  }
  std::size_t home(const void* object) const noexcept {
    const auto bits = reinterpret_cast<std::uintptr_t>(object);
    return static_cast<std::size_t>((bits >> 4) * 0x9E3779B97F4A7C15ull >> shift);
  }
  void rehash(std::size_t capacity) {
    if (capacity <= slots.size()) return;
    std::vector<std::uint32_t> old(capacity, kEmpty);
    old.swap(slots);
    mask = capacity - 1;
    shift = 64;
    for (std::size_t c = capacity; c > 1; c >>= 1) --shift;
    for (std::uint32_t node : old) {
      if (node == kEmpty) continue;
      for (std::size_t i = home(nodes[node].object);; i = (i + 1) & mask) {
        if (slots[i] == kEmpty) {
          slots[i] = node;
          break;
        }
      }
    }
  }

  const std::vector<Node>& nodes;
  std::vector<std::uint32_t> slots;
  std::size_t mask = 0;
  unsigned shift = 64;  // keeps the top bits of the product, the well mixed ones
  std::size_t size = 0;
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

// Whether a function value's shared pointer is the handle's own rather than a hold's.
bool ownsDirectly(const std::shared_ptr<void>& owner, const Node& node) noexcept {
  std::weak_ptr<const LuaFunctionHandle> own =
      static_cast<const LuaFunctionHandle*>(node.object)->weak_from_this();
  return !own.owner_before(owner) && !owner.owner_before(own);
}

}  // namespace

std::size_t CollectorRegistry::sweep(Sweep what) noexcept {
  if (collecting) return 0;
  if (home) releasePending(*home);
  const bool full = what != Sweep::Young;
  collecting = true;
  createdSinceCollection = 0;
  std::size_t freed = 0;
  std::vector<RefBox*> marked;
  try {
    // Trial deletion over a part of the containers is sound: references from the containers left
    // out count as references from outside.
    const std::size_t examined = full ? live() : youngLive;
    std::vector<Node> nodes;
    NodeIndex indexOf(nodes);
    nodes.reserve(examined + examined / 2);
    indexOf.reserve(examined + examined / 2);
    auto add = [&](void* object, NodeKind kind, long references) {
      nodes.push_back(Node{object, kind, false, references});
      if (indexOf.insertLast()) return true;
      nodes.pop_back();
      return false;
    };
    auto addContainer = [&](Collectable* c) {
      const long count = useCountOf(c);
      if (count == 0) return;  // not owned by a shared pointer (yet): nothing can refer to it
      if (c->collectableKind != Collectable::Kind::Function) {
        add(objectOf(c), c->collectableKind == Collectable::Kind::Table ? NodeKind::Table
                                                                         : NodeKind::Iterator,
            count);
        return;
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
    };
    for (Collectable* c = young; c != nullptr; c = next(c)) addContainer(c);
    if (full) {
      for (Collectable* c = old; c != nullptr; c = next(c)) addContainer(c);
    }

    // Emptying everything, the references from outside do not count: only a record that cannot be
    // counted (on a native stack) is kept, with what it holds.
    if (what != Sweep::Everything) {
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
              const std::size_t found = indexOf.find(owned);
              if (found != kNoNode) --nodes[found].references;
            });
      }
      // A function value may refer to its handle through a hold (a function that left its
      // interpreter and came back in another); the hold's one reference is inner when every copy of
      // the hold is.
      std::map<std::weak_ptr<void>, std::pair<long, std::size_t>, std::owner_less<>> holds;
      for (RefBox* box : marked) {
        if (box->collectorMarks == box->count) {
          const std::size_t found = indexOf.find(box->object);
          if (found != kNoNode) {
            Node& node = nodes[found];
            const auto& owner = static_cast<SharedBox*>(box)->owner;
            if (node.kind != NodeKind::Function || ownsDirectly(owner, node)) {
              --node.references;
            } else {
              auto& entry = holds[owner];
              ++entry.first;
              entry.second = found;
            }
          }
        }
        box->collectorMarks = 0;
      }
      marked.clear();
      for (const auto& [hold, entry] : holds) {
        if (hold.use_count() == entry.first) --nodes[entry.second].references;
      }
    }

    // Whatever is still referred to from outside is reachable, and so is all it refers to.
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (what == Sweep::Everything ? nodes[i].references == kUncountedReferences
                                    : nodes[i].references > 0) {
        nodes[i].reachable = true;
        pending.push_back(i);
      }
    }
    auto reach = [&](const void* object) {
      const std::size_t found = indexOf.find(object);
      if (found == kNoNode || nodes[found].reachable) return;
      nodes[found].reachable = true;
      pending.push_back(found);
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
    std::vector<std::shared_ptr<void>> kept;
    std::vector<Value> contents;
    std::vector<std::shared_ptr<Environment>> records;
    std::vector<std::shared_ptr<Table>> tables;
    for (const Node& node : nodes) {
      if (node.reachable) continue;
      switch (node.kind) {
        case NodeKind::Table: kept.push_back(static_cast<Table*>(node.object)->shared_from_this()); break;
        case NodeKind::Function:
          kept.push_back(static_cast<LuaFunctionHandle*>(node.object)->shared_from_this());
          break;
        case NodeKind::Record:
          kept.push_back(static_cast<Environment*>(node.object)->shared_from_this());
          break;
        case NodeKind::Iterator:
          kept.push_back(static_cast<IteratorState*>(node.object)->shared_from_this());
          break;
      }
    }
    freed = kept.size();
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
    kept.clear();
    promote();
    if (full) {
      promotedSinceFull = 0;
      fullThreshold = std::max(minimumInterval, oldLive / kExaminedPerCreation);
    }
  } catch (...) {
    // Out of memory while examining: nothing was freed; try again after the next interval.
    for (RefBox* box : marked) box->collectorMarks = 0;
  }
  collecting = false;
  // Holds dropped on this thread while the lists were walked waited; they go now.
  if (home) releaseHandedBack(*home);
  return freed;
}

Collectable::Collectable(Kind kind) noexcept : collectableKind(kind) {
  CollectorRegistry* r = tCurrent;
  if (r == nullptr) return;
  if (++r->createdSinceCollection >= r->minimumInterval) r->collectDue();
  r->link(this);
}

Collectable::~Collectable() {
  CollectorRegistry* r = registry.load(std::memory_order_relaxed);
  if (r != nullptr) r->unlink(this);
}

void endScopeRing(Environment& record, long holders) noexcept {
  long ring = 0;
  for (const Value& v : record.slots) {
    if (v.tag != ValueTag::Function || v.box->count != 1) continue;
    const auto* handle = static_cast<const LuaFunctionHandle*>(v.box->object);
    // Held by this slot alone: no other value, shared pointer or host hold refers to it. Another
    // interpreter's function is never in the ring, and its fields are that interpreter's to read.
    if (handle->registryNow() != tCurrent || handle->closure.get() != &record ||
        handle->heldOutside ||
        static_cast<const SharedBox*>(v.box)->owner.use_count() != 1) {
      continue;
    }
    ++ring;
  }
  if (holders != 1 + ring) return;
  // Dropping the closures drops their counts on the record, which the scope still holds; the
  // rest of the record goes with it as usual.
  for (Value& v : record.slots) {
    if (v.tag != ValueTag::Function) continue;
    const auto* handle = static_cast<const LuaFunctionHandle*>(v.box->object);
    if (handle->registryNow() == tCurrent && handle->closure.get() == &record) v = Value();
  }
}

CollectorRegistry* runningRegistry() noexcept { return tCurrent; }
void setRunningRegistry(CollectorRegistry* registry) noexcept { tCurrent = registry; }

CollectorRegistry* newCollectorRegistry() noexcept {
  auto* registry = new (std::nothrow) CollectorRegistry;
  if (registry == nullptr) return nullptr;
  try {
    registry->home = newHome(registry);
  } catch (...) {
    delete registry;
    return nullptr;
  }
  return registry;
}

namespace {

// What a native of an ended interpreter does when called, wherever it is called.
MultiValue failEnded(LuaVM&, ValueSpan, std::uint32_t line) {
  failRuntime(line, kInterpreterEndedText);
}

}  // namespace

void CollectorRegistryEnd::operator()(CollectorRegistry* registry) const noexcept {
  if (registry == nullptr) return;
  const std::shared_ptr<InterpreterHome> home = registry->home;
  {
    InterpreterScope scope(registry, InterpreterScope::Refusal::NotAllowed);
    registry->collect(true);
    // What the host or another interpreter still holds is only the function values that left,
    // and what they reach; none of it can run again, so it is emptied, and counting frees it
    // as the last holds drop, cycles included.
    registry->emptyAll();
    // Dropping a native's host function may drop the last hold of a function in this list: such
    // holds wait for the home's end, so the walk meets no container freed under it.
    registry->collecting = true;
    for (Collectable* c = registry->old; c != nullptr; c = CollectorRegistry::next(c)) {
      if (c->collectableKind != Collectable::Kind::Function) continue;
      auto* handle = static_cast<LuaFunctionHandle*>(c);
      if (handle->kind != 1) continue;
      // The host function it wraps expects this interpreter's LuaVM, which is going.
      try {
        handle->native = NativeFunction(failEnded);
      } catch (...) {
        handle->native = NativeFunction();
      }
    }
    registry->collecting = false;
    {
      std::lock_guard<std::mutex> lock(registryEndMutex());
      registry->detachAll();
    }
    endHome(*home);
  }
  // The thread may have been inside already (the scope above then left it as it was).
  if (tCurrent == registry) tCurrent = nullptr;
  delete registry;
}

bool collectorWalking(const CollectorRegistry* registry) noexcept { return registry->collecting; }

std::shared_ptr<InterpreterHome> homeOf(CollectorRegistry* registry) noexcept {
  return registry != nullptr ? registry->home : nullptr;
}

std::shared_ptr<InterpreterHome> homeOfFunction(const LuaFunctionHandle& function) noexcept {
  if (function.body) return function.body->home;
  std::lock_guard<std::mutex> lock(registryEndMutex());
  CollectorRegistry* registry = function.registryNow();
  return registry != nullptr ? registry->home : nullptr;
}

namespace {
// Whether the pointer shares the handle's own count rather than a hold's (holds alias the handle).
bool ownCount(const std::shared_ptr<LuaFunctionHandle>& handle) noexcept {
  const std::weak_ptr<LuaFunctionHandle> own = handle->weak_from_this();
  return !own.owner_before(handle) && !handle.owner_before(own);
}
}  // namespace

std::shared_ptr<LuaFunctionHandle> holdForHost(const std::shared_ptr<LuaFunctionHandle>& handle) {
  if (!handle) return handle;
  // Already in a hold (a function of another interpreter, or one the host handed in): its last
  // copy goes home whoever holds it, so it goes out as it is.
  if (!ownCount(handle)) return handle;
  // A function that closes over nothing is in no registry, yet its body's literals share counts
  // with the values its maker made from them: it goes home like every other.
  std::shared_ptr<InterpreterHome> home = homeOfFunction(*handle);
  // Nothing of a running interpreter: made where none ran, or a native whose interpreter ended.
  if (!home) return handle;
  CollectorRegistry* registry = handle->registryNow();
  if (registry != nullptr && registry == tCurrent) handle->heldOutside = true;
  return holdAtHome(handle->shared_from_this(), std::move(home));
}

std::shared_ptr<LuaFunctionHandle> handleForInterpreter(
    const std::shared_ptr<LuaFunctionHandle>& handle) {
  if (!handle) return handle;
  if (tCurrent != nullptr && homeOfFunction(*handle) == tCurrent->home) {
    return handle->shared_from_this();
  }
  // Another's function stays in a hold, shared with the host's copies: whichever copy drops last
  // tells its maker.
  return holdForHost(handle);
}

namespace {
CollectorRegistry* registryOf(LuaVM& vm) noexcept {
  return vm.state() != nullptr ? vm.state()->registry.get() : nullptr;
}
}  // namespace

std::size_t collectCycles(LuaVM& vm) noexcept {
  CollectorRegistry* r = registryOf(vm);
  if (r == nullptr) return 0;
  InterpreterScope scope(r);
  return scope.refused() ? 0 : r->collect(true);
}

std::size_t setMinimumCollectionInterval(LuaVM& vm, std::size_t creations) noexcept {
  CollectorRegistry* r = registryOf(vm);
  if (r == nullptr) return kMinCollectionInterval;
  InterpreterScope scope(r, InterpreterScope::Refusal::NotAllowed);
  std::size_t previous = r->minimumInterval;
  r->minimumInterval = std::max<std::size_t>(creations, 1);
  r->fullThreshold = std::min(r->fullThreshold, r->minimumInterval);
  return previous;
}

std::size_t liveContainerCount(LuaVM& vm) noexcept {
  CollectorRegistry* r = registryOf(vm);
  if (r == nullptr) return 0;
  InterpreterScope scope(r, InterpreterScope::Refusal::NotAllowed);
  return r->live();
}

}  // namespace sorrel::lua