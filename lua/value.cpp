// The interpreter's internal values, tables with their array and hash parts, and table keys.
#include "lua/internal/value.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/number_text.h"
#include "common/saturating.h"
#include "lua/internal/function_handle.h"

namespace sorrel::lua {

thread_local std::int32_t gLuaProtectedDepth = 0;

namespace {

// Precision of the display text of floats: the default stream output of a double.
constexpr int kFloatDisplayPrecision = 6;
// 2^63 as a double: the first value past the int64 range.
constexpr double kInt64Limit = 9223372036854775808.0;
// Tombstones are swept when they outnumber the live entries and are at least this many, so small
// tables never pay for a sweep.
constexpr std::size_t kMinTombstonesToCompact = 16;
// Integer keys up to this always live in the array part; a larger key joins it when it is at
// most kArrayGrowthSlack past the end, so slightly out-of-order fills stay in the vector.
constexpr std::int64_t kAlwaysArrayKeys = 64;
constexpr std::int64_t kArrayGrowthSlack = 8;

std::atomic<std::uint64_t> gNextTableSerial{1};

std::string addressText(const char* prefix, const void* address) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, reinterpret_cast<std::uintptr_t>(address), 16);
  return std::string(prefix) + "0x" + std::string(buf, r.ptr);
}

// The queue of the outermost active ReleaseScope of this thread.
thread_local std::vector<Value>* tReleaseQueue = nullptr;

}  // namespace

Value::Value(std::string text) : tag(ValueTag::String), box(new StringBox(std::move(text))) {}
Value::Value(const char* text) : Value(std::string(text ? text : "")) {}
Value::Value(std::shared_ptr<Table> table)
    : tag(ValueTag::Table), box(new SharedBox(std::move(table))) {}
Value::Value(std::shared_ptr<LuaFunctionHandle> function)
    : tag(ValueTag::Function), box(new SharedBox(std::move(function))) {}
Value::Value(std::shared_ptr<NativeObject> object)
    : tag(ValueTag::UserData), box(new SharedBox(std::move(object))) {}
Value::Value(std::shared_ptr<IteratorState> iterator)
    : tag(ValueTag::Iterator), box(new SharedBox(std::move(iterator))) {}

void Value::destroyBox() noexcept {
  if (tag == ValueTag::String) delete static_cast<StringBox*>(box);
  else delete static_cast<SharedBox*>(box);
}

double Value::asFloat() const {
  if (tag == ValueTag::Integer) return static_cast<double>(integer);
  if (tag == ValueTag::Float) return number;
  throw std::runtime_error("value is not numeric");
}

std::int64_t Value::asInteger() const {
  if (tag == ValueTag::Integer) return integer;
  if (tag == ValueTag::Float) return saturatingCast<std::int64_t>(number);
  throw std::runtime_error("value is not numeric");
}

std::string Value::toString() const {
  switch (tag) {
    case ValueTag::Nil: return "nil";
    case ValueTag::Integer: return formatInteger(integer);
    case ValueTag::Float: return formatGeneral(number, kFloatDisplayPrecision);
    case ValueTag::Boolean: return boolean ? "true" : "false";
    case ValueTag::String: return str();
    case ValueTag::Table: return addressText("table: ", identity());
    case ValueTag::Function: {
      const LuaFunctionHandle* handle = functionRaw();
      if (handle == nullptr || handle->displayName().empty()) return "function: anonymous";
      return "function: " + handle->displayName();
    }
    case ValueTag::UserData: return addressText("userdata: ", identity());
    case ValueTag::Iterator: return addressText("iterator: ", identity());
  }
  return "nil";
}

const char* describeValueType(const Value& value) noexcept {
  switch (value.tag) {
    case ValueTag::Nil: return "nil";
    case ValueTag::Integer:
    case ValueTag::Float: return "number";
    case ValueTag::Boolean: return "boolean";
    case ValueTag::String: return "string";
    case ValueTag::Table: return "table";
    case ValueTag::Function: return "function";
    case ValueTag::UserData: return "userdata";
    case ValueTag::Iterator: return "iterator";
  }
  return "unknown";
}

Value makeNil() noexcept { return Value(); }

constinit const Value kNilValue;

// ---- keys -----------------------------------------------------------------------------------

TableKey TableKey::makeInteger(std::int64_t value) {
  TableKey k;
  k.kind = Integer;
  k.integer = value;
  return k;
}

TableKey TableKey::makeString(std::string value) {
  TableKey k;
  k.kind = String;
  k.text = std::move(value);
  return k;
}

TableKey TableKey::makeBoolean(bool value) {
  TableKey k;
  k.kind = Boolean;
  k.boolean = value;
  return k;
}

bool TableKey::operator==(const TableKey& other) const noexcept {
  if (kind != other.kind) return false;
  switch (kind) {
    case Integer: return integer == other.integer;
    case Boolean: return boolean == other.boolean;
    default: return text == other.text;
  }
}

std::size_t TableKeyHash::operator()(const TableKey& key) const noexcept {
  switch (key.kind) {
    case TableKey::Integer: return static_cast<std::size_t>(key.integer) ^ 0x13579bdfu;
    case TableKey::Boolean: return (key.boolean ? 1u : 0u) ^ 0x10203040u;
    default: return std::hash<std::string>{}(key.text) ^ 0x2468ace0u;
  }
}

bool tryMakeKeyFromValue(const Value& value, TableKey& key) {
  switch (value.tag) {
    case ValueTag::Integer: key = TableKey::makeInteger(value.integer); return true;
    case ValueTag::Boolean: key = TableKey::makeBoolean(value.boolean); return true;
    case ValueTag::String: key = TableKey::makeString(value.str()); return true;
    case ValueTag::Float: {
      double d = value.number;
      if (!std::isfinite(d)) return false;
      double r = std::round(d);
      if (std::fabs(d - r) > kNumberEpsilon || r < -kInt64Limit || r >= kInt64Limit) return false;
      key = TableKey::makeInteger(static_cast<std::int64_t>(r));
      return true;
    }
    default: return false;
  }
}

std::string keyToString(const TableKey& key) {
  switch (key.kind) {
    case TableKey::Integer: return formatInteger(key.integer);
    case TableKey::Boolean: return key.boolean ? "true" : "false";
    default: return key.text;
  }
}

bool tryGetArrayIndex(const TableKey& key, std::int64_t& index) noexcept {
  if (key.kind != TableKey::Integer || key.integer < 1) return false;
  index = key.integer;
  return true;
}

bool parseStrictInteger(const std::string& text, std::int64_t& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || end != text.c_str() + text.size()) return false;
  out = v;
  return true;
}

std::int64_t parseIntegerLiteral(const std::string& text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    unsigned long long v = std::strtoull(text.c_str(), nullptr, 16);  // saturates at all ones
    return static_cast<std::int64_t>(v);
  }
  return std::stoll(text);
}

Value keyToValue(const TableKey& key) {
  switch (key.kind) {
    case TableKey::Integer: return Value(key.integer);
    case TableKey::Boolean: return Value(key.boolean);
    case TableKey::String: return Value(key.text);
  }
  return Value();
}

// ---- hash part ------------------------------------------------------------------------------

namespace {

// The index is grown before it is more than three quarters full, which keeps linear probes short.
constexpr std::size_t kIndexLoadNumerator = 3;
constexpr std::size_t kIndexLoadDenominator = 4;
// The first index of a hash part: room for a few fields without growing.
constexpr std::size_t kMinIndexSlots = 16;
// Entry positions are 32-bit in the index; one slot value marks an empty slot. A hash part that
// large would need hundreds of gigabytes of entries first.
constexpr std::size_t kMaxHashEntries = 0xfffffffeu;

}  // namespace

std::uint32_t HashPart::indexHash(const TableKey& key) noexcept {
  // Integer keys hash to themselves; the multiply spreads strides such as 1024, 2048, ... over
  // the low bits that pick the slot.
  std::uint64_t mixed = static_cast<std::uint64_t>(TableKeyHash{}(key)) * 0x9e3779b97f4a7c15ull;
  return static_cast<std::uint32_t>(mixed >> 32);
}

std::ptrdiff_t HashPart::findSlot(const TableKey& key, std::uint32_t hash) const noexcept {
  const std::size_t mask = index.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const IndexSlot& slot = index[i];
    if (slot.position == kEmptySlot) return -1;
    if (slot.hash == hash && entries[slot.position].key == key) {
      return static_cast<std::ptrdiff_t>(i);
    }
  }
}

std::ptrdiff_t HashPart::findUnindexed(const TableKey& key) const noexcept {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].live && entries[i].key == key) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

std::ptrdiff_t HashPart::findEntry(const TableKey& key) const noexcept {
  if (index.empty()) return findUnindexed(key);
  const std::ptrdiff_t slot = findSlot(key, indexHash(key));
  return slot < 0 ? -1 : static_cast<std::ptrdiff_t>(index[static_cast<std::size_t>(slot)].position);
}

void HashPart::placeInIndex(std::uint32_t hash, std::uint32_t position) noexcept {
  const std::size_t mask = index.size() - 1;
  std::size_t i = hash & mask;
  while (index[i].position != kEmptySlot) i = (i + 1) & mask;
  index[i] = IndexSlot{hash, position};
}

void HashPart::rebuildIndex() {
  if (entries.size() <= kUnindexedEntries) {
    std::vector<IndexSlot>().swap(index);
    return;
  }
  std::size_t slots = kMinIndexSlots;
  while (liveCount * kIndexLoadDenominator >= slots * kIndexLoadNumerator) slots *= 2;
  std::vector<IndexSlot> made(slots, IndexSlot{});
  made.swap(index);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].live) placeInIndex(indexHash(entries[i].key), static_cast<std::uint32_t>(i));
  }
}

void HashPart::growIndex() {
  std::vector<IndexSlot> old = std::move(index);
  index.assign(old.empty() ? kMinIndexSlots : old.size() * 2, IndexSlot{});
  for (const IndexSlot& slot : old) {
    if (slot.position != kEmptySlot) placeInIndex(slot.hash, slot.position);
  }
}

const Value* HashPart::find(const TableKey& key) const {
  if (liveCount == 0) return nullptr;
  const std::ptrdiff_t position = findEntry(key);
  return position < 0 ? nullptr : &entries[static_cast<std::size_t>(position)].value;
}

bool HashPart::findPosition(const TableKey& key, std::size_t& position) const {
  if (liveCount == 0) return false;
  const std::ptrdiff_t found = findEntry(key);
  if (found < 0) return false;
  position = static_cast<std::size_t>(found);
  return true;
}

void HashPart::set(const TableKey& key, const Value& value) {
  const std::ptrdiff_t found = findEntry(key);
  if (found >= 0) {
    entries[static_cast<std::size_t>(found)].value = value;
    return;
  }
  std::size_t tombstones = entries.size() - liveCount;
  if (pins == 0 && tombstones >= kMinTombstonesToCompact && tombstones > liveCount) compact();
  if (pins != 0 && freePositions && !freePositions->empty()) {
    // Taking a dead position moves no live entry, so every traversal's place stays right; a key
    // inserted during a traversal may or may not be visited.
    const std::uint32_t position = freePositions->back();
    if (!index.empty() &&
        (liveCount + 1) * kIndexLoadDenominator > index.size() * kIndexLoadNumerator) {
      growIndex();
    }
    entries[position] = Entry{key, value, true};
    freePositions->pop_back();
    if (!index.empty()) placeInIndex(indexHash(key), position);
    ++liveCount;
    layout = newOwnLayout();
    return;
  }
  if (entries.size() >= kMaxHashEntries) throw std::length_error("table too large");
  if (index.empty()) {
    entries.push_back(Entry{key, value, true});
    ++liveCount;
    if ((layout & kOwnLayout) == 0) layout = kUnresolvedLayout;
    // Should the index fail to be made, the part stays unindexed, which lookups still read right.
    if (entries.size() > kUnindexedEntries) rebuildIndex();
    return;
  }
  if ((liveCount + 1) * kIndexLoadDenominator > index.size() * kIndexLoadNumerator) growIndex();
  entries.push_back(Entry{key, value, true});
  placeInIndex(indexHash(key), static_cast<std::uint32_t>(entries.size() - 1));
  ++liveCount;
  if ((layout & kOwnLayout) == 0) layout = kUnresolvedLayout;
}

void HashPart::reserve(std::size_t count) {
  if (!entries.empty() || count == 0 || count > kMaxHashEntries) return;
  entries.reserve(count);
  if (count <= kUnindexedEntries) return;
  std::size_t slots = kMinIndexSlots;
  while (count * kIndexLoadDenominator > slots * kIndexLoadNumerator) slots *= 2;
  index.assign(slots, IndexSlot{});
}

void HashPart::erase(const TableKey& key) {
  if (liveCount == 0) return;
  std::uint32_t position;
  std::size_t hole = 0;
  if (index.empty()) {
    const std::ptrdiff_t found = findUnindexed(key);
    if (found < 0) return;
    position = static_cast<std::uint32_t>(found);
  } else {
    const std::ptrdiff_t found = findSlot(key, indexHash(key));
    if (found < 0) return;
    hole = static_cast<std::size_t>(found);
    position = index[hole].position;
  }
  Entry& e = entries[position];
  if (pins != 0) {
    // Reserved before anything changes.
    if (!freePositions) freePositions = std::make_unique<std::vector<std::uint32_t>>();
    freePositions->push_back(position);
  }
  e.live = false;
  Value released = std::move(e.value);
  e.value = Value();
  if (!index.empty()) {
    // Backward-shift deletion: later slots of the probe run move up, so no probe ever stops early.
    const std::size_t mask = index.size() - 1;
    for (std::size_t j = (hole + 1) & mask; index[j].position != kEmptySlot; j = (j + 1) & mask) {
      std::size_t home = index[j].hash & mask;
      bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
      if (movable) {
        index[hole] = index[j];
        hole = j;
      }
    }
    index[hole] = IndexSlot{};
  }
  --liveCount;
  if (liveCount == 0 && pins == 0) {
    entries.clear();
    freePositions.reset();
    ++moves;
    layout = kEmptyLayout;
  }
}

void HashPart::compact() {
  std::vector<Entry> kept;
  kept.reserve(liveCount);
  for (Entry& e : entries) {
    if (e.live) kept.push_back(std::move(e));
  }
  entries = std::move(kept);
  freePositions.reset();
  rebuildIndex();
  ++moves;
  layout = newOwnLayout();
}

// ---- tables ---------------------------------------------------------------------------------

static void storeByKey(Table* table, const TableKey& key, const Value& value);

Table::Table() noexcept
    : Collectable(Kind::Table), serial(gNextTableSerial.fetch_add(1, std::memory_order_relaxed)) {}

Table::~Table() {
  ReleaseScope scope;
  for (Value& v : array) scope.take(v);
  for (HashPart::Entry& e : hash.entries) scope.take(e.value);
}

ReleaseScope::ReleaseScope() noexcept : queue(tReleaseQueue != nullptr ? tReleaseQueue : &own) {}

void ReleaseScope::take(Value& value) noexcept {
  // A value still shared elsewhere only loses one count here; nothing behind it is destroyed.
  if (!value.dropsOwner()) return;
  if (tReleaseQueue == nullptr) {
    // The outermost scope releases in place, with what that release owns queued behind it: the
    // common release (a table or function that owns no other) then needs no queue at all.
    tReleaseQueue = queue;
    { Value released = std::move(value); }
    tReleaseQueue = nullptr;
    return;
  }
  try {
    queue->push_back(std::move(value));
  } catch (...) {
    // Out of memory: the value is released in place, recursively.
  }
}

ReleaseScope::~ReleaseScope() {
  if (queue != &own || own.empty()) return;
  tReleaseQueue = &own;
  while (!own.empty()) {
    Value v = std::move(own.back());
    own.pop_back();
    // v's destructor may run nested destructors, which append to own.
  }
  tReleaseQueue = nullptr;
}

Value tableGetByKey(const Table* table, const TableKey& key) {
  if (table == nullptr) return Value();
  std::int64_t k;
  if (tryGetArrayIndex(key, k) && static_cast<std::uint64_t>(k) <= table->array.size()) {
    const Value& v = table->array[static_cast<std::size_t>(k - 1)];
    if (!v.isNil()) return v;
  }
  const Value* found = table->hash.find(key);
  return found ? *found : Value();
}

bool shouldStoreArrayKey(const Table* table, std::int64_t k) noexcept {
  if (table == nullptr || k <= 0) return false;
  return static_cast<std::uint64_t>(k) <= table->array.size() + kArrayGrowthSlack ||
         k <= kAlwaysArrayKeys;
}

namespace {

Value* cachedStringField(const Table* table, const TableKey& key, HashSlotCache& cache) {
  if (Value* hit = cachedStringSlot(table, cache)) return hit;
  auto& entries = const_cast<std::vector<HashPart::Entry>&>(table->hash.entries);
  if (Value* hit = samePositionSlot(table, key, cache)) return hit;
  std::size_t position;
  if (!table->hash.findPosition(key, position)) return nullptr;
  cache = HashSlotCache{table->hash.resolvedLayout(), position};
  return &entries[position].value;
}

}  // namespace

const Value* findStringFieldUncached(const Table* table, const TableKey& key,
                                     HashSlotCache& cache) {
  return cachedStringField(table, key, cache);
}

bool overwriteStringFieldUncached(Table* table, const TableKey& key, const Value& value,
                                  HashSlotCache& cache) {
  if (value.isNil()) return false;
  Value* slot = cachedStringField(table, key, cache);
  if (slot == nullptr) return false;
  overwriteFoundField(table, *slot, value);
  return true;
}

namespace {

// Keeps a valid length cache valid across one store whose effect on the border is known, so the
// append idiom t[#t + 1] = v costs no rescan of the array part.
void updateCachedLength(Table* table, const TableKey& key, const Value& value,
                        std::uint64_t oldLength) {
  std::int64_t k;
  if (!tryGetArrayIndex(key, k)) {
    table->lengthVersion = table->version;
    return;
  }
  auto index = static_cast<std::uint64_t>(k);
  if (value.isNil()) {
    table->cachedLength = index <= oldLength ? index - 1 : oldLength;
  } else if (index == oldLength + 1) {
    // With keys in the hash part the border follows its own rule; recount on the next request.
    if (!table->hash.empty()) return;
    std::uint64_t n = index;
    while (n < table->array.size() && !table->array[n].isNil()) ++n;
    table->cachedLength = n;
  }
  table->lengthVersion = table->version;
}

}  // namespace

void tableSetByKey(Table* table, const TableKey& key, const Value& value) {
  if (table == nullptr) return;
  bool lengthKnown = table->lengthVersion == table->version;
  std::uint64_t oldLength = table->cachedLength;
  storeByKey(table, key, value);
  if (lengthKnown) updateCachedLength(table, key, value, oldLength);
}

static void storeByKey(Table* table, const TableKey& key, const Value& value) {
  std::int64_t k;
  if (tryGetArrayIndex(key, k) && shouldStoreArrayKey(table, k) &&
      !(table->hash.pins != 0 && !value.isNil() && table->hash.find(key) != nullptr)) {
    // A key already in the hash part stays there while a traversal is alive: moved into the array
    // part it would be visited twice, or not at all when the traversal has passed its slot.
    auto index = static_cast<std::size_t>(k);
    if (table->array.size() < index) table->array.resize(index);
    table->array[index - 1] = value;
    table->hash.erase(key);
  } else if (!value.isNil()) {
    table->hash.set(key, value);
  } else {
    table->hash.erase(key);
  }
  ++table->version;
}

std::uint64_t tableSequenceLength(Table* table) {
  if (table == nullptr) return 0;
  if (table->lengthVersion == table->version) return table->cachedLength;
  // Keys 1..n may sit in either part (a key stays in the hash part while the array part grows past
  // it), so each next key is looked for in both; n is then always a border.
  std::uint64_t n = 0;
  for (;;) {
    while (n < table->array.size() && !table->array[n].isNil()) ++n;
    if (table->hash.empty() ||
        n >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        table->hash.find(TableKey::makeInteger(static_cast<std::int64_t>(n + 1))) == nullptr) {
      break;
    }
    ++n;
  }
  table->cachedLength = n;
  table->lengthVersion = table->version;
  return n;
}

std::vector<TableKey> sortedTableKeys(const Table* table) {
  std::vector<TableKey> keys;
  if (table == nullptr) return keys;
  for (std::size_t i = 0; i < table->array.size(); ++i) {
    if (!table->array[i].isNil()) keys.push_back(TableKey::makeInteger(std::int64_t(i) + 1));
  }
  for (const auto& e : table->hash.entries) {
    if (e.live) keys.push_back(e.key);
  }
  std::sort(keys.begin(), keys.end(), [](const TableKey& a, const TableKey& b) {
    if (a.kind != b.kind) {
      auto rank = [](std::uint8_t kind) { return kind == TableKey::Integer ? 0 : kind == TableKey::String ? 1 : 2; };
      return rank(a.kind) < rank(b.kind);
    }
    if (a.kind == TableKey::Integer) return a.integer < b.integer;
    if (a.kind == TableKey::Boolean) return !a.boolean && b.boolean;
    return a.text < b.text;
  });
  return keys;
}

// ---- numbers --------------------------------------------------------------------------------

Value numericResultWide(double value) {
  if (std::isfinite(value)) {
    double r = std::round(value);
    if (std::fabs(value - r) <= kNumberEpsilon && r >= -kInt64Limit && r < kInt64Limit) {
      return Value(static_cast<std::int64_t>(r));
    }
  }
  return Value(value);
}

bool tryAddInt64(std::int64_t a, std::int64_t b, std::int64_t& out) noexcept {
  return !__builtin_add_overflow(a, b, &out);
}
bool trySubtractInt64(std::int64_t a, std::int64_t b, std::int64_t& out) noexcept {
  return !__builtin_sub_overflow(a, b, &out);
}
bool tryMultiplyInt64(std::int64_t a, std::int64_t b, std::int64_t& out) noexcept {
  return !__builtin_mul_overflow(a, b, &out);
}

Value negateNumber(const Value& v) {
  if (v.tag == ValueTag::Integer && v.integer != std::numeric_limits<std::int64_t>::min()) {
    return Value(-v.integer);
  }
  return numericResult(-v.asFloat());
}

Value addNumbers(const Value& a, const Value& b) {
  std::int64_t r;
  if (a.tag == ValueTag::Integer && b.tag == ValueTag::Integer && tryAddInt64(a.integer, b.integer, r)) {
    return Value(r);
  }
  return numericResult(a.asFloat() + b.asFloat());
}

Value subtractNumbers(const Value& a, const Value& b) {
  std::int64_t r;
  if (a.tag == ValueTag::Integer && b.tag == ValueTag::Integer &&
      trySubtractInt64(a.integer, b.integer, r)) {
    return Value(r);
  }
  return numericResult(a.asFloat() - b.asFloat());
}

Value multiplyNumbers(const Value& a, const Value& b) {
  std::int64_t r;
  if (a.tag == ValueTag::Integer && b.tag == ValueTag::Integer &&
      tryMultiplyInt64(a.integer, b.integer, r)) {
    return Value(r);
  }
  return numericResult(a.asFloat() * b.asFloat());
}

Value moduloNumbers(const Value& a, const Value& b) {
  if (a.tag == ValueTag::Integer && b.tag == ValueTag::Integer && b.integer != 0) {
    if (b.integer == -1) return Value(std::int64_t{0});
    return Value(a.integer % b.integer);
  }
  return numericResult(std::fmod(a.asFloat(), b.asFloat()));
}

bool valuesEqual(const Value& a, const Value& b) noexcept {
  if (a.tag == b.tag) {
    switch (a.tag) {
      case ValueTag::Nil: return true;
      case ValueTag::Integer: return a.integer == b.integer;
      case ValueTag::Float: return a.number == b.number;
      case ValueTag::Boolean: return a.boolean == b.boolean;
      case ValueTag::String: return a.str() == b.str();
      default: return a.identity() == b.identity();
    }
  }
  if (a.isNumber() && b.isNumber()) {
    double x = a.tag == ValueTag::Integer ? static_cast<double>(a.integer) : a.number;
    double y = b.tag == ValueTag::Integer ? static_cast<double>(b.integer) : b.number;
    return std::fabs(x - y) <= kNumberEpsilon;
  }
  return false;
}

// ---- errors ---------------------------------------------------------------------------------

void failRuntime(std::uint32_t line, const std::string& message) {
  if (gLuaProtectedDepth < 1) throw RuntimeError(message, line, true);
  throw ProtectedRuntimeError{message, line, true};
}

void failParse(const std::string& chunkName, std::uint32_t line, std::uint32_t column,
               const std::string& message) {
  throw std::runtime_error(chunkName + ":" + std::to_string(line) + ":" + std::to_string(column) +
                           ": " + message);
}

namespace {

template <std::size_t N>
std::shared_ptr<Environment> makeRecordWith(std::size_t slotCount) {
  auto record = std::allocate_shared<RecordWithSlots<N>>(SmallBlockAllocator<RecordWithSlots<N>>(),
                                                         slotCount);
  record->slots.recordMadeShared = true;
  return record;
}

}  // namespace

std::shared_ptr<Environment> makeSharedRecord(std::size_t slotCount) {
  // A record outlives its scope only when a closure keeps it, and a live heap may keep one per
  // closure: each takes exactly its slots.
  switch (slotCount) {
    case 1: return makeRecordWith<1>(slotCount);
    case 2: return makeRecordWith<2>(slotCount);
    case 3: return makeRecordWith<3>(slotCount);
    case 4: return makeRecordWith<4>(slotCount);
    case 5: return makeRecordWith<5>(slotCount);
    case 6: return makeRecordWith<6>(slotCount);
    case 7: return makeRecordWith<7>(slotCount);
    case 8: return makeRecordWith<8>(slotCount);
    default: {
      auto record = std::allocate_shared<Environment>(SmallBlockAllocator<Environment>(), slotCount);
      record->slots.recordMadeShared = true;
      return record;
    }
  }
}

}  // namespace sorrel::lua
