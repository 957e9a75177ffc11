#pragma once
// Value lists, argument views and activation records. All three keep a few values inline so that
// common calls (six arguments, two results) and small scopes (eight locals) allocate nothing.

#include <array>
#include <cstddef>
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
// values, or a record of few slots, constructs and destroys only those.
template <std::size_t N>
class SmallValueStore {
 public:
  SmallValueStore() noexcept = default;
  SmallValueStore(const SmallValueStore& other) { copyFrom(other); }
  SmallValueStore(SmallValueStore&& other) noexcept { moveFrom(other); }
  SmallValueStore& operator=(const SmallValueStore& other) {
    if (this != &other) {
      clearInline();
      heapValues.clear();
      usesHeap = false;
      copyFrom(other);
    }
    return *this;
  }
  SmallValueStore& operator=(SmallValueStore&& other) noexcept {
    if (this != &other) {
      clearInline();
      heapValues.clear();
      usesHeap = false;
      moveFrom(other);
    }
    return *this;
  }
  ~SmallValueStore() { clearInline(); }

  std::size_t size() const noexcept { return usesHeap ? heapValues.size() : inlineCount; }
  bool empty() const noexcept { return size() == 0; }
  Value* data() noexcept { return usesHeap ? heapValues.data() : inlineData(); }
  const Value* data() const noexcept { return usesHeap ? heapValues.data() : inlineData(); }
  Value& operator[](std::size_t i) noexcept { return data()[i]; }
  const Value& operator[](std::size_t i) const noexcept { return data()[i]; }
  Value* begin() noexcept { return data(); }
  Value* end() noexcept { return data() + size(); }
  const Value* begin() const noexcept { return data(); }
  const Value* end() const noexcept { return data() + size(); }
  ValueSpan span() const noexcept { return ValueSpan(data(), size()); }

  void push(Value value) {
    if (!usesHeap && inlineCount < N) {
      new (inlineData() + inlineCount) Value(std::move(value));
      ++inlineCount;
      return;
    }
    if (!usesHeap) {
      heapValues.reserve(2 * N);
      for (std::size_t i = 0; i < inlineCount; ++i) heapValues.push_back(std::move(inlineData()[i]));
      clearInline();
      usesHeap = true;
    }
    heapValues.push_back(std::move(value));
  }

  void assign(std::vector<Value> values) {
    clearInline();
    if (values.size() <= N) {
      if (usesHeap) {
        heapValues.clear();
        usesHeap = false;
      }
      for (std::size_t i = 0; i < values.size(); ++i) new (inlineData() + i) Value(std::move(values[i]));
      inlineCount = values.size();
    } else {
      heapValues = std::move(values);
      usesHeap = true;
    }
  }

  void resize(std::size_t n) {
    clearInline();
    if (n <= N) {
      if (usesHeap) {
        heapValues.clear();
        usesHeap = false;
      }
      for (std::size_t i = 0; i < n; ++i) new (inlineData() + i) Value();
      inlineCount = n;
    } else {
      heapValues.assign(n, Value());
      usesHeap = true;
    }
  }

  void fillNil() {
    for (Value& v : *this) v = Value();
  }

 private:
  Value* inlineData() noexcept { return reinterpret_cast<Value*>(inlineStorage); }
  const Value* inlineData() const noexcept { return reinterpret_cast<const Value*>(inlineStorage); }
  void clearInline() noexcept {
    for (std::size_t i = 0; i < inlineCount; ++i) inlineData()[i].~Value();
    inlineCount = 0;
  }
  void copyFrom(const SmallValueStore& other) {
    if (other.usesHeap) {
      heapValues = other.heapValues;
      usesHeap = true;
      return;
    }
    for (std::size_t i = 0; i < other.inlineCount; ++i) {
      new (inlineData() + i) Value(other.inlineData()[i]);
      inlineCount = i + 1;
    }
  }
  void moveFrom(SmallValueStore& other) noexcept {
    if (other.usesHeap) {
      heapValues = std::move(other.heapValues);
      usesHeap = true;
      other.heapValues.clear();
      other.usesHeap = false;
      return;
    }
    for (std::size_t i = 0; i < other.inlineCount; ++i) {
      new (inlineData() + i) Value(std::move(other.inlineData()[i]));
    }
    inlineCount = other.inlineCount;
    other.clearInline();
  }

  alignas(Value) unsigned char inlineStorage[N * sizeof(Value)];
  std::vector<Value> heapValues;
  std::size_t inlineCount = 0;  // live inline values while usesHeap is false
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

// One activation record. Shared-owned records may be captured by closures; scoped records live on
// the native stack for one block or call and are never captured.
class Environment : public std::enable_shared_from_this<Environment> {
 public:
  explicit Environment(std::size_t slotCount) { slots.resize(slotCount); }
  ~Environment() {
    // Only a record that holds references can start a long chain of releases.
    for (const Value& v : slots) {
      if (v.isReference()) {
        ReleaseScope scope;
        for (Value& slot : slots) scope.take(slot);
        return;
      }
    }
  }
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

  std::shared_ptr<Environment> owningParent;
  Environment* parent = nullptr;
  SmallValueStore<8> slots;
};

}  // namespace sorrel::lua
