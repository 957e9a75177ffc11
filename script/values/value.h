#pragma once
// The SorrelScript value: a 32-bit type tag and exactly one payload. Every script value, native
// argument and native result is a Variable.

#include <sys/single_threaded.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sorrel {

enum class VarType : std::uint32_t {
  Nil = 0,
  Int = 1,
  Float = 2,
  String = 3,
  Raw = 4,
  Bool = 5,
  Pointer = 6,
  Array = 7,
  Multi = 8,
  Table = 9,
  Function = 10,
};

class Variable;
class VariableTable;
struct MultiResult;
struct ScriptCallable;

using VariableArray = std::vector<Variable>;
using ArrayPtr = std::shared_ptr<VariableArray>;
using TablePtr = std::shared_ptr<VariableTable>;
using CallablePtr = std::shared_ptr<ScriptCallable>;
using MultiPtr = std::shared_ptr<MultiResult>;

// Sixteen bytes: the tag, the payload kind and one payload word. Ints, floats, bools and pointers
// sit in the word; every other payload is one counted cell, so copying any value is at most a count
// increment. Strings and raw bytes are immutable while shared: a writer unshares them first
// (mutableStringValue), so `s += 'x'` on an unshared string appends in place. Arrays, tables,
// functions and multi-values keep their shared pointers inside the cell, and values that copy one
// another share it. A moved-from string reads as empty and a moved-from container keeps its tag
// with a null payload, which every reader treats as an empty container.
//
// Threads: a value may be copied, moved or dropped on any thread, as a shared pointer may; the
// cell counts are atomic once the process has a second thread (a one-thread process counts
// plainly, as the standard library's shared pointers do). A copied string is never written in
// place while shared, so copies on two threads never see each other's text change. What is not
// synchronised is the object behind an array, table, function or multi-value: such an object must
// not be changed on one thread while another thread reads or changes it, and one value (one
// Variable object) must not be written on one thread while another reads it.
class Variable {
 public:
  VarType type = VarType::Nil;

  Variable() { payload_.i = 0; }
  Variable(std::nullptr_t) : Variable() {}
  Variable(int v) : type(VarType::Int) { payload_.i = v; }
  Variable(float v) : type(VarType::Float), kind_(Kind::Float) { payload_.f = v; }
  Variable(const std::string& v);
  Variable(std::string&& v);
  // Without this a string literal would convert to bool.
  Variable(const char* v) : Variable(std::string(v ? v : "")) {}
  Variable(std::vector<char>&& v);
  Variable(bool v) : type(VarType::Bool), kind_(Kind::Bool) {
    payload_.i = 0;
    payload_.b = v;
  }
  Variable(void* v) : type(VarType::Pointer), kind_(Kind::Pointer) { payload_.p = v; }
  Variable(std::vector<Variable>&& elements);
  Variable(const std::vector<Variable>& elements);
  Variable(VariableTable&& entries);
  Variable(const VariableTable& entries);
  Variable(const CallablePtr& callable);

  Variable(const Variable& other) noexcept : type(other.type), kind_(other.kind_), payload_(other.payload_) {
    if (kind_ >= Kind::String && payload_.cell) holdMore(payload_.cell);
  }
  Variable(Variable&& other) noexcept : type(other.type), kind_(other.kind_), payload_(other.payload_) {
    if (kind_ >= Kind::String) other.payload_.cell = nullptr;
  }
  // The source may live inside the container being replaced (a = a[1]): take it over before the
  // old payload is released.
  Variable& operator=(const Variable& other) noexcept {
    if (this != &other) {
      Variable copy(other);
      swap(copy);
    }
    return *this;
  }
  Variable& operator=(Variable&& other) noexcept {
    if (this != &other) {
      Variable taken(std::move(other));
      swap(taken);
    }
    return *this;
  }
  // Releases nested containers iteratively: a chain of a million arrays must not exhaust the
  // native stack when its last holder goes.
  ~Variable() {
    if (kind_ >= Kind::String && payload_.cell && dropHolder(payload_.cell)) releaseCell();
  }

  static Variable makeNil() { return Variable(); }
  static Variable makeArray();
  static Variable makeTable();
  static Variable makeMulti(std::vector<Variable>&& values);
  static Variable makeMulti(const std::vector<Variable>& values);
  // A value that shares an existing array or table.
  static Variable fromArray(ArrayPtr array);
  static Variable fromTable(TablePtr table);

  // The display text of the value.
  std::string toString() const;

  // Payload readers. Each is valid only for its tag; the container readers return null for a
  // value of another tag and a pointer to a null payload for a moved-from value.
  bool isNil() const { return type == VarType::Nil; }
  std::int32_t intValue() const { return payload_.i; }
  float floatValue() const { return payload_.f; }
  bool boolValue() const { return payload_.b; }
  void* pointerValue() const { return payload_.p; }
  const std::string& stringValue() const {
    return payload_.cell ? static_cast<const Cell<std::string>*>(payload_.cell)->item : emptyString();
  }
  // The text for writing in place; copies it first while another value shares it.
  std::string& mutableStringValue();
  const std::vector<char>& rawValue() const;
  // In-place scalar updates; valid only while the value holds an int or a float.
  std::int32_t& intSlot() { return payload_.i; }
  float& floatSlot() { return payload_.f; }
  const ArrayPtr* arrayPtr() const { return sharedPayload<ArrayPtr>(Kind::Array); }
  const TablePtr* tablePtr() const { return sharedPayload<TablePtr>(Kind::Table); }
  const CallablePtr* callablePtr() const { return sharedPayload<CallablePtr>(Kind::Callable); }
  const MultiPtr* multiPtr() const { return sharedPayload<MultiPtr>(Kind::Multi); }
  VariableArray* array() const;
  VariableTable* table() const;
  ScriptCallable* callable() const;
  MultiResult* multi() const;
  // Replaces the payload of an array or table value that holds none (a moved-from one).
  void setArrayPayload(ArrayPtr array);
  void setTablePayload(TablePtr table);
  // Same kind and payload: equal scalars, equal text or bytes, the same shared container.
  bool samePayload(const Variable& other) const;

  void swap(Variable& other) noexcept {
    std::swap(type, other.type);
    std::swap(kind_, other.kind_);
    std::swap(payload_, other.payload_);
  }

 private:
  // Which payload the word holds; kinds from String on are counted cells. This is not the tag:
  // a moved-from container keeps its kind with a null cell.
  enum class Kind : std::uint8_t { Int, Float, Bool, Pointer, String, Raw, Array, Table, Callable, Multi };
  struct CellBase {
    std::atomic<std::size_t> holders;
  };
  // Count changes. While the process has one thread nobody else can see a count, so a plain
  // update is enough and keeps single-threaded hosts (the tools, the benchmarks) free of locked
  // instructions; the C library clears the flag before a second thread starts.
  static void holdMore(CellBase* cell) noexcept {
    if (__libc_single_threaded) {
      const std::size_t held = cell->holders.load(std::memory_order_relaxed) + 1;
      cell->holders.store(held, std::memory_order_relaxed);
    } else {
      cell->holders.fetch_add(1, std::memory_order_relaxed);
    }
  }
  // True when the caller held the last count: the cell is then the caller's to free.
  static bool dropHolder(CellBase* cell) noexcept {
    if (__libc_single_threaded) {
      const std::size_t left = cell->holders.load(std::memory_order_relaxed) - 1;
      cell->holders.store(left, std::memory_order_relaxed);
      return left == 0;
    }
    return cell->holders.fetch_sub(1, std::memory_order_acq_rel) == 1;
  }
  // Whether this value is the only holder of its cell (so it may write the payload in place).
  static bool soleHolder(const CellBase* cell) noexcept {
    return cell->holders.load(std::memory_order_acquire) == 1;
  }
  template <typename T>
  struct Cell : CellBase {
    T item;
    template <typename... Args>
    explicit Cell(Args&&... args) : CellBase{1}, item(std::forward<Args>(args)...) {}
  };
  union Payload {
    std::int32_t i;
    float f;
    bool b;
    void* p;
    CellBase* cell;
  };

  template <typename T>
  const T* sharedPayload(Kind k) const {
    if (kind_ != k) return nullptr;
    if (!payload_.cell) return &nullShared<T>();
    return &static_cast<const Cell<T>*>(payload_.cell)->item;
  }
  template <typename T>
  static const T& nullShared() {
    static const T kNone;
    return kNone;
  }
  template <typename T, typename... Args>
  void holdCell(Kind k, Args&&... args) {
    CellBase* cell = new Cell<T>(std::forward<Args>(args)...);
    kind_ = k;
    payload_.cell = cell;
  }
  static const std::string& emptyString();
  // Short texts share one cell per thread and text (short_strings.cpp); the table holds a count of
  // each cell it lists, so a listed cell is always shared and never written in place. Values made
  // from one thread's table may go to other threads: the counts are what keeps that safe. Fifteen
  // bytes fit the string's own buffer, so such a cell is one block and cheap to compare.
  static constexpr std::size_t kMaxSharedTextBytes = 15;
  void holdShortString(const std::string& text);
  friend struct ShortStringTable;
  // Frees the cell whose last holder this value was.
  void releaseCell();
  static void destroyCell(Kind kind, CellBase* cell);

  Kind kind_ = Kind::Int;
  Payload payload_;
};

// A table: key texts and their values, with a count of the changes to its set of keys. Walk
// orders and lengths cached for a table hold while the count they were made at is its current
// one. Any interpreter sharing the table, and the host, may add or remove keys, so the count is
// kept here and raised by every member that adds or removes one: the map is a private base, and
// no write reaches it past them. Overwriting the value under an existing key leaves the count.
class VariableTable : private std::unordered_map<std::string, Variable> {
  using Map = std::unordered_map<std::string, Variable>;

 public:
  using Map::const_iterator;
  using Map::const_local_iterator;
  using Map::iterator;
  using Map::key_type;
  using Map::local_iterator;
  using Map::mapped_type;
  using Map::size_type;
  using Map::value_type;

  VariableTable() = default;
  VariableTable(std::initializer_list<value_type> entries) : Map(entries) {}
  VariableTable(const VariableTable&) = default;
  // The source is left empty, which changes its keys.
  VariableTable(VariableTable&& other) noexcept
      : Map(std::move(static_cast<Map&>(other))), keyVersion_(other.keyVersion_) {
    ++other.keyVersion_;
  }
  VariableTable& operator=(const VariableTable& other) {
    if (this != &other) {
      Map::operator=(other);
      ++keyVersion_;
    }
    return *this;
  }
  VariableTable& operator=(VariableTable&& other) noexcept {
    if (this != &other) {
      Map::operator=(std::move(static_cast<Map&>(other)));
      ++keyVersion_;
      ++other.keyVersion_;
    }
    return *this;
  }
  ~VariableTable() = default;

  using Map::at;
  using Map::begin;
  using Map::bucket;
  using Map::bucket_count;
  using Map::cbegin;
  using Map::cend;
  using Map::contains;
  using Map::count;
  using Map::empty;
  using Map::end;
  using Map::find;
  using Map::reserve;
  using Map::size;

  Variable& operator[](const std::string& key) { return try_emplace(key).first->second; }
  Variable& operator[](std::string&& key) { return try_emplace(std::move(key)).first->second; }
  template <typename... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    return counted(Map::emplace(std::forward<Args>(args)...));
  }
  template <typename Key, typename... Args>
  std::pair<iterator, bool> try_emplace(Key&& key, Args&&... args) {
    return counted(Map::try_emplace(std::forward<Key>(key), std::forward<Args>(args)...));
  }
  template <typename Value>
  std::pair<iterator, bool> insert_or_assign(const std::string& key, Value&& value) {
    return counted(Map::insert_or_assign(key, std::forward<Value>(value)));
  }
  std::pair<iterator, bool> insert(const value_type& entry) { return counted(Map::insert(entry)); }
  std::pair<iterator, bool> insert(value_type&& entry) {
    return counted(Map::insert(std::move(entry)));
  }
  size_type erase(const std::string& key) {
    const size_type erased = Map::erase(key);
    keyVersion_ += erased;
    return erased;
  }
  iterator erase(const_iterator position) {
    ++keyVersion_;
    return Map::erase(position);
  }
  iterator erase(iterator position) {
    ++keyVersion_;
    return Map::erase(position);
  }
  void clear() noexcept {
    ++keyVersion_;
    Map::clear();
  }
  void swap(VariableTable& other) noexcept {
    Map::swap(other);
    ++keyVersion_;
    ++other.keyVersion_;
  }

  // Raised by every change to the set of keys; never lowered, so a count once seen is never
  // seen again with other keys.
  std::uint64_t keyVersion() const { return keyVersion_; }
  // For a change the members cannot see (a caller that wants every cached order dropped).
  void noteKeysChanged() { ++keyVersion_; }

 private:
  std::pair<iterator, bool> counted(std::pair<iterator, bool> result) {
    keyVersion_ += result.second ? 1 : 0;
    return result;
  }

  std::uint64_t keyVersion_ = 0;
};

struct MultiResult {
  std::vector<Variable> values;

  MultiResult() = default;
  explicit MultiResult(std::vector<Variable>&& v) : values(std::move(v)) {}
  explicit MultiResult(const std::vector<Variable>& v) : values(v) {}
};

// The values of a multi-value; null for every other tag (an array is not a multi-value).
const std::vector<Variable>* multiValuesPtr(const Variable& v);

// Int, float and bool count as numbers; strings never do.
bool isNumericVariable(const Variable& v);
// Throw "Expected a numeric value" for anything that is not an int, float or bool.
double toDouble(const Variable& v);
float toFloat(const Variable& v);
// Floats truncate toward zero and saturate at the int32 range; NaN gives 0.
std::int32_t toInt(const Variable& v);

// The whole text is a decimal int32 ("-" allowed, "+" and blanks not).
bool parseIntStrict(const std::string& text, std::int32_t& out);
// The whole text is a float as the C locale's strtof reads it; range errors are refused.
bool parseFloatStrict(const std::string& text, float& out);

// Six-decimal fixed text of a float, the same in every locale ("1.500000", "-inf", "nan").
std::string floatText(float v);

// The text under which a table stores a key; throws "Table key must be string, number, or bool"
// for any other tag.
std::string tableKeyText(const Variable& key);
// The value that iteration hands back for a stored key text: int, then float, else string.
Variable makeTableKeyVariable(const std::string& keyText);

}  // namespace sorrel
