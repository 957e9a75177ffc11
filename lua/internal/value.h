#pragma once
// The interpreter's own value: a tag and either a scalar or a counted reference to a string, table,
// function, userdata or iterator. Tables, keys, number rules, equality, display text and the
// error and control-transfer exceptions live here too.

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "lua/internal/collector.h"
#include "lua/internal/small_blocks.h"

namespace sorrel::lua {

struct Table;
struct NativeObject;
struct IteratorState;
struct LuaFunctionHandle;

enum class ValueTag : std::uint8_t {
  Nil = 0,
  Integer = 1,
  Float = 2,
  Boolean = 3,
  String = 4,
  Table = 5,
  Function = 6,
  UserData = 7,
  Iterator = 8,
};

// A reference payload sits behind a box with a plain, single-threaded count, so a value is two
// words and copying one is an increment rather than an atomic operation on a shared pointer's
// control block. Strings live in the box itself; other objects are owned by a shared pointer in it,
// so host and library code keep handing shared pointers in and out.
struct RefBox {
  std::uint32_t count = 1;  // values sharing this box
  // Scratch of the cycle collector: how many of those values sit inside containers it examines.
  std::uint32_t collectorMarks = 0;
  void* object = nullptr;   // the payload: the string, table, function handle, object or iterator
  static void* operator new(std::size_t bytes) { return allocateSmallBlock(bytes); }
  static void operator delete(void* block, std::size_t bytes) noexcept {
    freeSmallBlock(block, bytes);
  }
};
struct StringBox : RefBox {
  explicit StringBox(std::string value) : text(std::move(value)) { object = &text; }
  std::string text;
};
struct SharedBox : RefBox {
  explicit SharedBox(std::shared_ptr<void> value) : owner(std::move(value)) { object = owner.get(); }
  std::shared_ptr<void> owner;
};

// A value's two words without a reference of its own; see Value::borrow.
struct BorrowedValue {
  ValueTag tag = ValueTag::Nil;
  std::int64_t word = 0;
};

class Value {
 public:
  constexpr Value() noexcept : integer(0) {}
  Value(int value) noexcept : tag(ValueTag::Integer), integer(value) {}
  Value(std::int64_t value) noexcept : tag(ValueTag::Integer), integer(value) {}
  Value(double value) noexcept : tag(ValueTag::Float), number(value) {}
  Value(bool value) noexcept : tag(ValueTag::Boolean), integer(0) { boolean = value; }
  Value(std::string text);
  Value(const char* text);
  Value(std::shared_ptr<Table> table);
  Value(std::shared_ptr<LuaFunctionHandle> function);
  Value(std::shared_ptr<NativeObject> object);
  Value(std::shared_ptr<IteratorState> iterator);

  Value(const Value& other) noexcept : tag(other.tag), integer(other.integer) {
    if (isReference()) ++box->count;
  }
  Value(Value&& other) noexcept : tag(other.tag), integer(other.integer) {
    other.tag = ValueTag::Nil;
  }
  Value& operator=(const Value& other) noexcept {
    if (other.isReference()) ++other.box->count;
    release();
    tag = other.tag;
    integer = other.integer;
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      release();
      tag = other.tag;
      integer = other.integer;
      other.tag = ValueTag::Nil;
    }
    return *this;
  }
  ~Value() { release(); }

  // A copy that holds no reference: valid only while something else keeps this value alive.
  BorrowedValue borrow() const noexcept { return BorrowedValue{tag, integer}; }
  explicit Value(const BorrowedValue& borrowed) noexcept : tag(borrowed.tag), integer(borrowed.word) {
    if (isReference()) ++box->count;
  }

  bool isNil() const noexcept { return tag == ValueTag::Nil; }
  bool isNumber() const noexcept { return tag == ValueTag::Integer || tag == ValueTag::Float; }
  bool isReference() const noexcept { return tag >= ValueTag::String; }
  // Whether dropping this value destroys a table, function or iterator, which may own a long chain.
  bool dropsOwner() const noexcept {
    return (tag == ValueTag::Table || tag == ValueTag::Function || tag == ValueTag::Iterator) &&
           box->count == 1;
  }
  bool isTruthy() const noexcept {
    return !(tag == ValueTag::Nil || (tag == ValueTag::Boolean && !boolean));
  }
  double asFloat() const;
  std::int64_t asInteger() const;
  std::string toString() const;

  const std::string& str() const noexcept { return static_cast<const StringBox*>(box)->text; }
  Table* tableRaw() const noexcept { return static_cast<Table*>(box->object); }
  std::shared_ptr<Table> table() const noexcept {
    return std::static_pointer_cast<Table>(static_cast<SharedBox*>(box)->owner);
  }
  std::shared_ptr<LuaFunctionHandle> function() const noexcept {
    return std::static_pointer_cast<LuaFunctionHandle>(static_cast<SharedBox*>(box)->owner);
  }
  const LuaFunctionHandle* functionRaw() const noexcept {
    return static_cast<const LuaFunctionHandle*>(box->object);
  }
  std::shared_ptr<NativeObject> userData() const noexcept {
    return std::static_pointer_cast<NativeObject>(static_cast<SharedBox*>(box)->owner);
  }
  std::shared_ptr<IteratorState> iterator() const noexcept {
    return std::static_pointer_cast<IteratorState>(static_cast<SharedBox*>(box)->owner);
  }
  IteratorState* iteratorRaw() const noexcept { return static_cast<IteratorState*>(box->object); }
  const void* identity() const noexcept { return isReference() ? box->object : nullptr; }

  ValueTag tag = ValueTag::Nil;
  union {
    std::int64_t integer;
    double number;
    bool boolean;
    RefBox* box;  // reference tags only
  };

 private:
  void release() noexcept {
    if (isReference() && --box->count == 0) destroyBox();
  }
  void destroyBox() noexcept;
};

const char* describeValueType(const Value& value) noexcept;
Value makeNil() noexcept;
// What reads of a missing record, slot or global refer to.
extern constinit const Value kNilValue;

struct TableKey {
  enum Kind : std::uint8_t { Integer = 0, String = 1, Boolean = 2 };
  std::uint8_t kind = String;
  bool boolean = false;
  std::int64_t integer = 0;
  std::string text;

  static TableKey makeInteger(std::int64_t value);
  static TableKey makeString(std::string value);
  static TableKey makeBoolean(bool value);
  bool operator==(const TableKey& other) const noexcept;
};

struct TableKeyHash {
  std::size_t operator()(const TableKey& key) const noexcept;
};

// The hash part keeps its entries in insertion order in a dense vector, erased entries as
// tombstones, so a pairs traversal can hold a plain position across stores. The position stays
// valid until a compaction, which only an insertion triggers; `moves` tells iterators about it.
// While a traversal pins the part, an insertion reuses an entry erased under the pin instead, so a
// loop that adds and removes keys with an iterator alive keeps the part at its size.
class HashPart {
 public:
  struct Entry {
    TableKey key;
    Value value;
    bool live = false;
  };

  const Value* find(const TableKey& key) const;
  void set(const TableKey& key, const Value& value);  // value is not nil
  void erase(const TableKey& key);
  bool empty() const noexcept { return liveCount == 0; }
  std::size_t size() const noexcept { return liveCount; }
  bool findPosition(const TableKey& key, std::size_t& position) const;
  // Room for this many keys in an empty part, so a constructor's fields go in without regrowth.
  void reserve(std::size_t count);

  std::vector<Entry> entries;
  std::uint64_t moves = 0;   // changes whenever entries move
  // Names the keys by position (erased entries keep theirs): parts that took the same string keys
  // in the same order from empty share one layout, so a node's cache of where a field sits holds
  // for every table a constructor builds. A part whose keys moved, or that outgrew the shared
  // layouts, has one of its own, which appending keeps (the positions already named stay right).
  // Appending to a shared layout only marks it unresolved: the layout is worked out when a field
  // cache first needs it, so building tables that no cached read meets costs nothing here.
  mutable std::uint64_t layout = kEmptyLayout;
  // A layout of its own is odd; shared layouts are even (the empty one among them).
  static constexpr std::uint64_t kOwnLayout = 1;
  static constexpr std::uint64_t kEmptyLayout = 2;
  static constexpr std::uint64_t kUnresolvedLayout = 4;
  std::uint64_t resolvedLayout() const noexcept {
    return layout == kUnresolvedLayout ? resolveLayout() : layout;
  }
  // What no part ever has: a fresh cache's layout.
  static constexpr std::uint64_t kNoLayout = 0;
  // Live pairs traversals over this part; while there are any, entries never move, so erasing the
  // key just visited and inserting new keys leave every traversal's position valid.
  std::uint32_t pins = 0;

 private:
  std::uint32_t liveCount = 0;  // entries are at most 32-bit positions
 public:

 private:
  // The index maps keys to entry positions by open addressing with linear probing: a slot keeps
  // 32 bits of the key's mixed hash and the entry's position, so a lookup touches one small slot
  // and the one entry it names, and an insertion allocates nothing until the index grows.
  struct IndexSlot {
    std::uint32_t hash = 0;
    std::uint32_t position = kEmptySlot;
  };
  static constexpr std::uint32_t kEmptySlot = 0xffffffffu;

  static std::uint32_t indexHash(const TableKey& key) noexcept;
  // Up to this many entries, live or dead, a part keeps no index and a lookup compares keys in
  // order: cheaper than hashing the key, and every small table is spared the index's block.
  static constexpr std::size_t kUnindexedEntries = 8;
  // The index slot holding the key, or -1; the index is not empty.
  std::ptrdiff_t findSlot(const TableKey& key, std::uint32_t hash) const noexcept;
  // The entry position holding the key, or -1: without the index, or through it.
  std::ptrdiff_t findUnindexed(const TableKey& key) const noexcept;
  std::ptrdiff_t findEntry(const TableKey& key) const noexcept;
  void placeInIndex(std::uint32_t hash, std::uint32_t position) noexcept;
  void growIndex();
  void rebuildIndex();
  void compact();
  // The layout of the keys as they stand, found from the empty layout step by step.
  std::uint64_t resolveLayout() const noexcept;

  std::vector<IndexSlot> index;  // empty (the part is unindexed) or a power of two long
  // Positions erased while pinned, each dead, for insertions under a pin to take; made on the
  // first such erasure, as few tables ever see one.
  std::unique_ptr<std::vector<std::uint32_t>> freePositions;
};

// A layout no other part has or will have.
std::uint64_t newOwnLayout() noexcept;
// Whether parts built alike share layouts; off, every part that takes a key has a layout of its
// own (a field cache then holds for one table at a time), which a differential run compares.
void setSharedTableLayouts(bool on) noexcept;

struct Table : Collectable, std::enable_shared_from_this<Table> {
  Table() noexcept;
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  std::vector<Value> array;  // element i holds the key i + 1; nil elements are holes
  HashPart hash;
  std::uint64_t version = 0;
  std::uint64_t lengthVersion = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t cachedLength = 0;
  // Unique for the life of the process: caches compare it, since a freed table's address is reused.
  const std::uint64_t serial;
};

bool tryMakeKeyFromValue(const Value& value, TableKey& key);
std::string keyToString(const TableKey& key);
bool tryGetArrayIndex(const TableKey& key, std::int64_t& index) noexcept;
bool parseStrictInteger(const std::string& text, std::int64_t& out);
std::int64_t parseIntegerLiteral(const std::string& text);
Value keyToValue(const TableKey& key);

Value tableGetByKey(const Table* table, const TableKey& key);
inline Value tableGetByKey(const std::shared_ptr<Table>& table, const TableKey& key) {
  return tableGetByKey(table.get(), key);
}
void tableSetByKey(Table* table, const TableKey& key, const Value& value);
inline void tableSetByKey(const std::shared_ptr<Table>& table, const TableKey& key,
                          const Value& value) {
  tableSetByKey(table.get(), key, value);
}
bool shouldStoreArrayKey(const Table* table, std::int64_t k) noexcept;

// Where a string key sits in a table's hash part, remembered by a syntax node so that reading or
// overwriting the same field again skips hashing the name. The position holds the key in every
// part of the layout the cache names (see HashPart::layout), so it is right while the entry is live.
struct HashSlotCache {
  std::uint64_t layout = HashPart::kNoLayout;
  std::size_t position = 0;
};
// The entry the cache names, when it still holds the key; null otherwise. Inline, as a field read
// through a node's cache is among the commonest operations.
inline Value* cachedStringSlot(const Table* table, const HashSlotCache& cache) noexcept {
  if (cache.layout != table->hash.layout) return nullptr;
  auto& entry = const_cast<HashPart::Entry&>(table->hash.entries[cache.position]);
  return entry.live ? &entry.value : nullptr;
}
// Parts of different layouts may still keep a field at one position (a part whose keys were
// compacted, say): a node that visits several of them in turn finds the key where the last one had
// it, by comparing the key's text instead of hashing it, and the cache moves to this layout.
// Whether two key texts are equal. Field names are short: a string's buffer always holds at least
// 16 bytes (its own 16-byte buffer, or a block of more than 16 once it outgrew that), so under 16
// bytes two words of each, masked to the length, decide without a library call (the bytes past
// the length are read but never count).
inline bool sameKeyText(const std::string& a, const std::string& b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
// Only this library's own string layout (not its older shared one) gives that promise.
#if defined(__GLIBCXX__) && _GLIBCXX_USE_CXX11_ABI && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (n < 16) {
    std::uint64_t a0, a1, b0, b1;
    __builtin_memcpy(&a0, a.data(), 8);
    __builtin_memcpy(&b0, b.data(), 8);
    const std::uint64_t low = n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
    if (((a0 ^ b0) & low) != 0) return false;
    if (n <= 8) return true;
    __builtin_memcpy(&a1, a.data() + 8, 8);
    __builtin_memcpy(&b1, b.data() + 8, 8);
    return ((a1 ^ b1) & ((std::uint64_t{1} << (8 * (n - 8))) - 1)) == 0;
  }
#endif
  return __builtin_memcmp(a.data(), b.data(), n) == 0;
}
inline Value* samePositionSlot(const Table* table, const TableKey& key,
                               HashSlotCache& cache) noexcept {
  auto& entries = const_cast<std::vector<HashPart::Entry>&>(table->hash.entries);
  if (cache.position >= entries.size()) return nullptr;
  HashPart::Entry& entry = entries[cache.position];
  const std::string& text = entry.key.text;
  if (!entry.live || entry.key.kind != TableKey::String || !sameKeyText(text, key.text)) {
    return nullptr;
  }
  cache.layout = table->hash.resolvedLayout();
  return &entry.value;
}
// The value under a string key, or null when the table has none; the cache misses out of line.
const Value* findStringFieldUncached(const Table* table, const TableKey& key, HashSlotCache& cache);
inline const Value* findStringField(const Table* table, const TableKey& key, HashSlotCache& cache) {
  if (const Value* hit = cachedStringSlot(table, cache)) return hit;
  if (const Value* hit = samePositionSlot(table, key, cache)) return hit;
  return findStringFieldUncached(table, key, cache);
}
// tableSetByKey for a string key whose entry exists, with a non-nil value; false (nothing done)
// otherwise.
// The store itself, once the entry is found: what tableSetByKey does for a key outside the array
// part (the store bumps the version, and a valid length stays valid).
inline void overwriteFoundField(Table* table, Value& slot, const Value& value) noexcept {
  const bool lengthKnown = table->lengthVersion == table->version;
  slot = value;
  ++table->version;
  if (lengthKnown) table->lengthVersion = table->version;
}
bool overwriteStringFieldUncached(Table* table, const TableKey& key, const Value& value,
                                  HashSlotCache& cache);
inline bool overwriteStringField(Table* table, const TableKey& key, const Value& value,
                                 HashSlotCache& cache) {
  if (value.isNil()) return false;
  Value* slot = cachedStringSlot(table, cache);
  if (slot == nullptr) slot = samePositionSlot(table, key, cache);
  if (slot != nullptr) {
    overwriteFoundField(table, *slot, value);
    return true;
  }
  return overwriteStringFieldUncached(table, key, value, cache);
}
std::uint64_t tableSequenceLength(Table* table);
inline std::uint64_t tableSequenceLength(const std::shared_ptr<Table>& table) {
  return tableSequenceLength(table.get());
}
std::vector<TableKey> sortedTableKeys(const Table* table);

// The tolerance of the number rules: one step of double precision at 1.0.
constexpr double kNumberEpsilon = 2.220446049250313e-16;

// Number rules: integers stay integers while exact; floats that land on a whole number within the
// int64 range become integers again.
Value numericResultWide(double value);
// Below this magnitude a double converts to int64 exactly by truncation, and its distance to the
// nearest whole number is exact too; from it on, every double is already whole.
constexpr double kFractionalMagnitude = 4503599627370496.0;  // 2^52
// Inline, as every float operator ends in it: the nearest whole number found by truncating, without
// a rounding call; NaN, infinities and whole magnitudes from 2^52 on go out of line.
[[gnu::always_inline]] inline Value numericResult(double value) {
  if (__builtin_fabs(value) < kFractionalMagnitude) {
    const auto whole = static_cast<std::int64_t>(value);
    const double fraction = __builtin_fabs(value - static_cast<double>(whole));
    if (fraction <= kNumberEpsilon) return Value(whole);
    if (1.0 - fraction <= kNumberEpsilon) return Value(value < 0 ? whole - 1 : whole + 1);
    return Value(value);
  }
  return numericResultWide(value);
}
bool tryAddInt64(std::int64_t a, std::int64_t b, std::int64_t& out) noexcept;
bool trySubtractInt64(std::int64_t a, std::int64_t b, std::int64_t& out) noexcept;
bool tryMultiplyInt64(std::int64_t a, std::int64_t b, std::int64_t& out) noexcept;
Value negateNumber(const Value& v);
Value addNumbers(const Value& a, const Value& b);
Value subtractNumbers(const Value& a, const Value& b);
Value multiplyNumbers(const Value& a, const Value& b);
Value moduloNumbers(const Value& a, const Value& b);
bool valuesEqual(const Value& a, const Value& b) noexcept;


// Releasing a value can release a whole chain of tables, closures and records behind it. Their
// destructors hand the references they own to the innermost active ReleaseScope instead of dropping
// them in place, and the outermost scope drops them one by one, so a million-long chain needs no
// million-deep native stack.
class ReleaseScope {
 public:
  ReleaseScope() noexcept;
  ~ReleaseScope();
  ReleaseScope(const ReleaseScope&) = delete;
  ReleaseScope& operator=(const ReleaseScope&) = delete;
  void take(Value& value) noexcept;

 private:
  std::vector<Value>* queue;
  std::vector<Value> own;
};

// Errors and control transfers.
class RuntimeError : public std::runtime_error {
 public:
  RuntimeError(const std::string& message, std::uint32_t line, bool hasLine)
      : std::runtime_error(message), line(line), hasLine(hasLine) {}
  std::uint32_t line = 0;
  bool hasLine = false;
};

struct ProtectedRuntimeError {
  std::string message;
  std::uint32_t line = 0;
  bool hasLine = false;
};

struct BreakSignal {};
struct ExitSignal {
  std::int32_t status = 0;
};

extern thread_local std::int32_t gLuaProtectedDepth;

[[noreturn]] void failRuntime(std::uint32_t line, const std::string& message);
[[noreturn]] void failParse(const std::string& chunkName, std::uint32_t line,
                            std::uint32_t column, const std::string& message);

}  // namespace sorrel::lua
