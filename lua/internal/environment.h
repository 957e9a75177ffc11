#pragma once
// Value lists, argument views and activation records. All three keep a few values inline so that
// common calls (six arguments, two results) and small scopes (eight locals) allocate nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <vector>

#include "lua/internal/value.h"

namespace sorrel::lua {

class ValueSpan {
 public:
  ValueSpan() noexcept = default;
  ValueSpan(const Value* data, std::size_t size) noexcept : data_(data), size_(size) {}
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const Value& operator[](std::size_t i) const noexcept { return data_[i]; }
  const Value* begin() const noexcept { return data_; }
  const Value* end() const noexcept { return data_ + size_; }
  const Value* data() const noexcept { return data_; }
  ValueSpan subspan(std::size_t k) const noexcept {
    if (k < size_) return ValueSpan(data_ + k, size_ - k);
    return ValueSpan();
  }

 private:
  const Value* data_ = nullptr;
  std::size_t size_ = 0;
};

// The inline values are raw storage and only the used ones are alive, so making a store of a few
// values, or a record of few slots, constructs and destroys only those. The data pointer and size are
// kept for whichever storage is in use, so reading a value takes no branch.
template <std::size_t N>
class SmallValueStore {
 public:
  SmallValueStore() noexcept : data_(inlineData()) {}
  SmallValueStore(const SmallValueStore& other) : data_(inlineData()) { copyFrom(other); }
  SmallValueStore(SmallValueStore&& other) noexcept : data_(inlineData()) { moveFrom(other); }
  SmallValueStore& operator=(const SmallValueStore& other) {
    if (this != &other) {
      reset();
      copyFrom(other);
    }
    return *this;
  }
  SmallValueStore& operator=(SmallValueStore&& other) noexcept {
    if (this != &other) {
      reset();
      moveFrom(other);
    }
    return *this;
  }
  ~SmallValueStore() { clearInline(); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  Value* data() noexcept { return data_; }
  const Value* data() const noexcept { return data_; }
  Value& operator[](std::size_t i) noexcept { return data_[i]; }
  const Value& operator[](std::size_t i) const noexcept { return data_[i]; }
  Value* begin() noexcept { return data_; }
  Value* end() noexcept { return data_ + size_; }
  const Value* begin() const noexcept { return data_; }
  const Value* end() const noexcept { return data_ + size_; }
  ValueSpan span() const noexcept { return ValueSpan(data_, size_); }

  void push(Value value) {
    if (!usesHeap && size_ < N) {
      new (inlineData() + size_) Value(std::move(value));
      ++size_;
      return;
    }
    pushOverflow(std::move(value));
  }

  [[gnu::noinline]] void pushOverflow(Value value) {
    if (!usesHeap) {
      heapValues.reserve(2 * N);
      for (std::size_t i = 0; i < size_; ++i) heapValues.push_back(std::move(inlineData()[i]));
      clearInline();
      usesHeap = true;
    }
    heapValues.push_back(std::move(value));
    useHeap();
  }

  void assign(std::vector<Value> values) {
    reset();
    if (values.size() <= N) {
      for (std::size_t i = 0; i < values.size(); ++i) new (inlineData() + i) Value(std::move(values[i]));
      size_ = values.size();
    } else {
      heapValues = std::move(values);
      usesHeap = true;
      useHeap();
    }
  }

  void resize(std::size_t n) {
    reset();
    if (n <= N) {
      for (std::size_t i = 0; i < n; ++i) new (inlineData() + i) Value();
      size_ = n;
    } else {
      heapValues.assign(n, Value());
      usesHeap = true;
      useHeap();
    }
  }

  // resize on a store that has never held a value, as a new record's is.
  [[gnu::always_inline]] void initNil(std::size_t n) {
    if (n <= N) [[likely]] {
      for (std::size_t i = 0; i < n; ++i) new (inlineData() + i) Value();
      size_ = n;
    } else {
      resizeOverflow(n);
    }
  }
  [[gnu::noinline]] void resizeOverflow(std::size_t n) { resize(n); }

  // The first value, moved out, or nil; the store is left empty.
  Value takeFirst() {
    Value first = size_ != 0 ? std::move(data_[0]) : Value();
    reset();
    return first;
  }

  // Replaces the contents by one value.
  void assignOne(Value value) {
    if (usesHeap) reset();
    else clearInline();
    new (inlineData()) Value(std::move(value));
    size_ = 1;
  }

  void fillNil() {
    for (Value& v : *this) v = Value();
  }

 private:
  Value* inlineData() noexcept { return reinterpret_cast<Value*>(inlineStorage); }
  const Value* inlineData() const noexcept { return reinterpret_cast<const Value*>(inlineStorage); }
  void useHeap() noexcept {
    data_ = heapValues.data();
    size_ = heapValues.size();
  }
  // Destroys the live inline values; with the heap in use there are none.
  void clearInline() noexcept {
    if (usesHeap) return;
    for (std::size_t i = 0; i < size_; ++i) inlineData()[i].~Value();
    size_ = 0;
  }
  void reset() noexcept {
    clearInline();
    heapValues.clear();
    usesHeap = false;
    data_ = inlineData();
    size_ = 0;
  }
  void copyFrom(const SmallValueStore& other) {
    if (other.usesHeap) {
      heapValues = other.heapValues;
      usesHeap = true;
      useHeap();
      return;
    }
    for (std::size_t i = 0; i < other.size_; ++i) {
      new (inlineData() + i) Value(other.inlineData()[i]);
      size_ = i + 1;
    }
  }
  void moveFrom(SmallValueStore& other) noexcept {
    if (other.usesHeap) {
      heapValues = std::move(other.heapValues);
      usesHeap = true;
      useHeap();
      other.reset();
      return;
    }
    for (std::size_t i = 0; i < other.size_; ++i) {
      new (inlineData() + i) Value(std::move(other.inlineData()[i]));
    }
    size_ = other.size_;
    other.clearInline();
  }

  Value* data_;
  std::size_t size_ = 0;
  alignas(Value) unsigned char inlineStorage[N * sizeof(Value)];
  std::vector<Value> heapValues;
  bool usesHeap = false;
};

class MultiValue {
 public:
  MultiValue() = default;
  MultiValue(Value value) { store.push(std::move(value)); }
  MultiValue(std::vector<Value> values) { store.assign(std::move(values)); }
  MultiValue(std::initializer_list<Value> values) {
    for (const Value& v : values) store.push(v);
  }

  void push(Value value) { store.push(std::move(value)); }
  void assignOne(Value value) { store.assignOne(std::move(value)); }
  Value takeFirst() { return store.takeFirst(); }
  std::size_t size() const noexcept { return store.size(); }
  bool empty() const noexcept { return store.empty(); }
  Value& operator[](std::size_t i) noexcept { return store[i]; }
  const Value& operator[](std::size_t i) const noexcept { return store[i]; }
  Value* begin() noexcept { return store.begin(); }
  Value* end() noexcept { return store.end(); }
  const Value* begin() const noexcept { return store.begin(); }
  const Value* end() const noexcept { return store.end(); }
  ValueSpan span() const noexcept { return store.span(); }

 private:
  SmallValueStore<2> store;
};

inline Value firstOrNil(const MultiValue& values) { return values.empty() ? Value() : values[0]; }

// A record's slots: their number is fixed when the record is made. They live in storage the record
// type carries after the record (a scoped record has room for eight, a shared one exactly its
// count), or in one heap array when there are more, with no growth machinery to set up and tear
// down per call.
class RecordSlots {
 public:
  [[gnu::always_inline]] RecordSlots(std::size_t n, Value* storage, std::size_t capacity)
      : size_(static_cast<std::uint32_t>(n)) {
    if (n <= capacity) [[likely]] {
      data_ = storage;
      for (std::size_t i = 0; i < n; ++i) new (data_ + i) Value();
    } else {
      data_ = new Value[n];
      onHeap_ = true;
    }
  }
  [[gnu::always_inline]] ~RecordSlots() { destroy(); }
  RecordSlots(const RecordSlots&) = delete;
  RecordSlots& operator=(const RecordSlots&) = delete;

  std::size_t size() const noexcept { return size_; }
  Value* data() noexcept { return data_; }
  Value& operator[](std::size_t i) noexcept { return data_[i]; }
  const Value& operator[](std::size_t i) const noexcept { return data_[i]; }
  Value* begin() noexcept { return data_; }
  Value* end() noexcept { return data_ + size_; }
  const Value* begin() const noexcept { return data_; }
  const Value* end() const noexcept { return data_ + size_; }
  void fillNil() {
    for (Value& v : *this) v = Value();
  }
  // Once no slot holds a reference, values in the record's own storage need no destruction.
  void forgetPlainValues() noexcept {
    if (!onHeap_) size_ = 0;
  }
  // Destroys the values and frees a heap array; the record then has no slots.
  [[gnu::always_inline]] void destroy() noexcept {
    if (!onHeap_) [[likely]] {
      for (std::size_t i = 0; i < size_; ++i) data_[i].~Value();
    } else {
      delete[] data_;
      onHeap_ = false;
    }
    size_ = 0;
  }

 private:
  Value* data_ = nullptr;
  std::uint32_t size_;
  bool onHeap_ = false;

 public:
  // Kept here, in what would be padding, for the record that owns these slots; see
  // Environment::madeShared.
  bool recordMadeShared = false;
};

// One activation record. Shared-owned records may be captured by closures; scoped records live on
// the native stack for one block or call and are never captured. A plain Environment keeps its
// slots on the heap; ScopedRecord and the records makeSharedRecord makes carry them inline.
class Environment : public std::enable_shared_from_this<Environment> {
 public:
  explicit Environment(std::size_t slotCount) : slots(slotCount, nullptr, 0) {}
  [[gnu::always_inline]] ~Environment() { endSlots(); }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  void setParent(std::shared_ptr<Environment> shared) {
    parent = shared.get();
    owningParent = std::move(shared);
  }
  void setParent(Environment* plain) {
    owningParent.reset();
    parent = plain;
  }

  // Releases the slots of a closure-free block that has ended, as the block's own record would
  // have been on leaving it.
  void releaseSlots(std::size_t first, std::size_t count) noexcept {
    Value* v = slots.data() + first;
    for (Value* end = v + count; v != end; ++v) {
      if (v->isReference()) [[unlikely]] {
        if (v->dropsOwner()) {
          releaseChain(v, end);
          return;
        }
        *v = Value();
      }
    }
  }

  // A shared pointer owning this record, which must exist: its own count, taken without copying
  // the weak reference first; for a record makeSharedRecord made, and so always owned while alive.
  std::shared_ptr<Environment> sharedSelf() { return shared_from_this(); }
  // Whether makeSharedRecord made this record.
  bool madeShared() const noexcept { return slots.recordMadeShared; }

  std::shared_ptr<Environment> owningParent;
  Environment* parent = nullptr;
  RecordSlots slots;

 protected:
  [[gnu::always_inline]] Environment(std::size_t slotCount, Value* storage, std::size_t capacity)
      : slots(slotCount, storage, capacity) {}
  [[gnu::always_inline]] Environment(std::size_t slotCount, Value* storage, std::size_t capacity,
                                     Environment* plainParent)
      : parent(plainParent), slots(slotCount, storage, capacity) {}
  // Releases every slot; a record type with storage of its own calls it while the storage lives.
  [[gnu::always_inline]] void endSlots() noexcept {
    // One pass over the slots: a plain value needs nothing and a reference is released here, except
    // that holding the last reference to an object may start a long chain of releases.
    for (Value* v = slots.begin(), *end = slots.end(); v != end; ++v) {
      if (v->isReference()) [[unlikely]] {
        if (v->dropsOwner()) {
          releaseChain();
          slots.destroy();
          return;
        }
        *v = Value();
      }
    }
    slots.forgetPlainValues();
  }

 private:
  [[gnu::noinline]] static void releaseChain(Value* from, Value* end) noexcept {
    ReleaseScope scope;
    for (; from != end; ++from) {
      scope.take(*from);
      *from = Value();  // a value shared elsewhere only loses this count
    }
  }
  [[gnu::noinline]] void releaseChain() noexcept {
    ReleaseScope scope;
    for (Value& slot : slots) scope.take(slot);
  }
};

// A record whose first N slots live in the record itself.
template <std::size_t N>
class RecordWithSlots final : public Environment {
 public:
  [[gnu::always_inline]] explicit RecordWithSlots(std::size_t slotCount)
      : Environment(slotCount, reinterpret_cast<Value*>(storage), N) {}
  [[gnu::always_inline]] RecordWithSlots(std::size_t slotCount, Environment* plainParent)
      : Environment(slotCount, reinterpret_cast<Value*>(storage), N, plainParent) {}
  [[gnu::always_inline]] ~RecordWithSlots() { endSlots(); }

 private:
  alignas(Value) unsigned char storage[N * sizeof(Value)];
};

// The record of one block or call on the native stack.
using ScopedRecord = RecordWithSlots<8>;

// A record that closures may share, in one pooled block with its count and exactly its slots.
std::shared_ptr<Environment> makeSharedRecord(std::size_t slotCount);

// A closure made in a scope captures the scope's record, and kept in one of its slots it forms a
// ring that counting alone never frees. When the scope ends with nothing else holding the record
// or those closures (a local function that was only called), the ring is broken here at once
// instead of being left to the collector; `holders` counts the scope's own reference.
void endScopeRing(Environment& record, long holders) noexcept;

// Ends a scope's shared record as the scope ends: the common record no closure captured costs one
// count test.
class ScopeRecordEnd {
 public:
  explicit ScopeRecordEnd(const std::shared_ptr<Environment>& record) noexcept : record(record) {}
  ~ScopeRecordEnd() { end(record); }
  ScopeRecordEnd(const ScopeRecordEnd&) = delete;
  ScopeRecordEnd& operator=(const ScopeRecordEnd&) = delete;
  static void end(const std::shared_ptr<Environment>& record) noexcept {
    const long holders = record.use_count();
    if (holders > 1) [[unlikely]] endScopeRing(*record, holders);
  }

 private:
  const std::shared_ptr<Environment>& record;
};

}  // namespace sorrel::lua
