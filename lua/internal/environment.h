#pragma once
// Value lists, argument views and activation records. All three keep a few values inline so that
// common calls (six arguments, two results) and small scopes (eight locals) allocate nothing.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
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

template <std::size_t N>
class SmallValueStore {
 public:
  SmallValueStore() = default;

  std::size_t size() const noexcept { return usesHeap ? heapValues.size() : inlineCount; }
  bool empty() const noexcept { return size() == 0; }
  Value* data() noexcept { return usesHeap ? heapValues.data() : inlineValues.data(); }
  const Value* data() const noexcept { return usesHeap ? heapValues.data() : inlineValues.data(); }
  Value& operator[](std::size_t i) noexcept { return data()[i]; }
  const Value& operator[](std::size_t i) const noexcept { return data()[i]; }
  Value* begin() noexcept { return data(); }
  Value* end() noexcept { return data() + size(); }
  const Value* begin() const noexcept { return data(); }
  const Value* end() const noexcept { return data() + size(); }
  ValueSpan span() const noexcept { return ValueSpan(data(), size()); }

  void push(Value value) {
    if (!usesHeap && inlineCount < N) {
      inlineValues[inlineCount++] = std::move(value);
      return;
    }
    if (!usesHeap) {
      heapValues.reserve(2 * N);
      for (std::size_t i = 0; i < inlineCount; ++i) {
        heapValues.push_back(std::move(inlineValues[i]));
        inlineValues[i] = Value();
      }
      usesHeap = true;
      inlineCount = 0;
    }
    heapValues.push_back(std::move(value));
  }

  void assign(std::vector<Value> values) {
    if (values.size() <= N) {
      if (usesHeap) {
        heapValues.clear();
        usesHeap = false;
      }
      for (std::size_t i = 0; i < N; ++i) inlineValues[i] = Value();
      inlineCount = values.size();
      for (std::size_t i = 0; i < values.size(); ++i) inlineValues[i] = std::move(values[i]);
    } else {
      for (std::size_t i = 0; i < N; ++i) inlineValues[i] = Value();
      heapValues = std::move(values);
      usesHeap = true;
      inlineCount = 0;
    }
  }

  void resize(std::size_t n) {
    if (n <= N) {
      if (usesHeap) {
        heapValues.clear();
        usesHeap = false;
      }
      inlineCount = n;
      for (std::size_t i = 0; i < n; ++i) inlineValues[i] = Value();
    } else {
      heapValues.assign(n, Value());
      usesHeap = true;
      inlineCount = 0;
    }
  }

  void fillNil() {
    for (Value& v : *this) v = Value();
  }

 private:
  std::array<Value, N> inlineValues{};
  std::vector<Value> heapValues;
  std::size_t inlineCount = 0;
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
    ReleaseScope scope;
    for (std::size_t i = 0; i < slots.size(); ++i) scope.take(slots[i]);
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
