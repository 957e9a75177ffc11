#pragma once
// Precompiled expression records of the fast path. Each carries a valid flag; a reader that finds
// it clear evaluates the same tokens with the full evaluator, so the records change speed only.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace sorrel {

enum class FastExprNodeKind : std::uint8_t {
  None = 0,
  Int = 1,
  Float = 2,
  String = 3,
  Bool = 4,
  Nil = 5,
  Variable = 6,
  Index = 7,
  Call = 8,
  Negate = 9,
  Not = 10,
  Length = 11,
  Add = 12,
  Subtract = 13,
  Multiply = 14,
  Divide = 15,
  IntDivide = 16,
  Modulo = 17,
  Power = 18,
  Equal = 19,
  NotEqual = 20,
  Less = 21,
  Greater = 22,
  LessEqual = 23,
  GreaterEqual = 24,
  And = 25,
  Or = 26,
};

struct FastExprNode {
  FastExprNodeKind kind = FastExprNodeKind::None;
  std::int32_t left = -1;         // first operand, container or callee
  std::int32_t right = -1;        // second operand or key; a call's first slot in callArgs
  std::uint16_t token = 0;        // token of the line the node was made from
  std::uint16_t stringIndex = 0;  // a String node's text in `strings`
  std::int32_t intValue = 0;      // an Int's value; a Call's argument count
  float floatValue = 0.0f;
  bool boolValue = false;
  bool involvesFloat = false;     // lets evaluators skip their integer shortcut
  // Whether the subtree holds a call: only such a subtree can have an effect, so an evaluator may
  // give up on any other without running anything twice.
  bool hasCall = false;
  // The last token the full evaluator takes for this subtree (closing brackets included), which
  // its error report names; kNoFastToken when that is none of this subtree's tokens.
  std::uint16_t endToken = 0;
  // The last token the full evaluator has taken when this node's own operation runs: endToken
  // without the parentheses around the subtree, which it takes only afterwards. A failure of the
  // operation is reported there.
  std::uint16_t operationEndToken = 0;
};

// The operator character performOperation takes for an arithmetic node.
constexpr char fastOperatorCharacter(FastExprNodeKind kind) {
  switch (kind) {
    case FastExprNodeKind::Add:
      return '+';
    case FastExprNodeKind::Subtract:
      return '-';
    case FastExprNodeKind::Multiply:
      return '*';
    case FastExprNodeKind::Divide:
      return '/';
    case FastExprNodeKind::IntDivide:
      return '\\';
    case FastExprNodeKind::Modulo:
      return '%';
    default:
      return '^';
  }
}

// endToken of a subtree whose last token the full evaluator passes over (a standalone "not").
inline constexpr std::uint16_t kNoFastToken = 0xFFFF;

// A list of one pointer: a prepared line holds several expression records, most of them unused
// and most lists empty, so each empty list costs eight bytes instead of a vector's twenty-four.
// The count and room sit in front of the items in one block. It offers the part of a vector's
// interface the records use.
template <typename T>
class CompactList {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  CompactList() = default;
  CompactList(const CompactList& other) { append(other.begin(), other.end()); }
  CompactList(CompactList&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  CompactList& operator=(const CompactList& other) {
    if (this != &other) {
      CompactList copy(other);
      std::swap(block_, copy.block_);
    }
    return *this;
  }
  CompactList& operator=(CompactList&& other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  CompactList& operator=(std::vector<T>&& items) {
    clear();
    reserve(items.size());
    append(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    items.clear();
    return *this;
  }
  ~CompactList() { release(); }

  std::size_t size() const { return block_ ? block_->size : 0; }
  bool empty() const { return size() == 0; }
  T* begin() { return block_ ? block_->items() : nullptr; }
  T* end() { return begin() + size(); }
  const T* begin() const { return block_ ? block_->items() : nullptr; }
  const T* end() const { return begin() + size(); }
  T& operator[](std::size_t i) { return block_->items()[i]; }
  const T& operator[](std::size_t i) const { return block_->items()[i]; }
  T& back() { return block_->items()[block_->size - 1]; }
  const T& back() const { return block_->items()[block_->size - 1]; }

  void reserve(std::size_t room) {
    if (room > (block_ ? block_->room : 0)) regrow(room);
  }
  void shrink_to_fit() {
    if (block_ && block_->room != block_->size) regrow(block_->size);
  }
  void clear() { release(); }
  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    // Built before growing: an argument may refer to an item of this list.
    T item(std::forward<Args>(args)...);
    if (size() == (block_ ? block_->room : 0)) regrow(size() < 4 ? 4 : size() * 2);
    T* slot = new (block_->items() + block_->size) T(std::move(item));
    ++block_->size;
    return *slot;
  }
  friend bool operator==(const CompactList& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const CompactList& a, const CompactList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  // Appends [first, last); only the end is a place to insert at.
  template <typename It>
  void insert(const T* at, It first, It last) {
    (void)at;
    append(first, last);
  }

 private:
  struct Block {
    std::size_t size;
    std::size_t room;
    T* items() { return reinterpret_cast<T*>(this + 1); }
  };
  static_assert(alignof(T) <= alignof(Block), "items follow the block header");

  template <typename It>
  void append(It first, It last) {
    const std::size_t added = static_cast<std::size_t>(last - first);
    if (added == 0) return;
    reserve(size() + added);
    for (; first != last; ++first) {
      new (block_->items() + block_->size) T(*first);
      ++block_->size;
    }
  }
  void regrow(std::size_t room) {
    if (room == 0) {
      release();
      return;
    }
    void* memory = ::operator new(sizeof(Block) + room * sizeof(T));
    Block* grown = new (memory) Block{0, room};
    if (block_) {
      for (std::size_t i = 0; i < block_->size; ++i) {
        new (grown->items() + i) T(std::move(block_->items()[i]));
      }
      grown->size = block_->size;
    }
    release();
    block_ = grown;
  }
  void release() {
    if (!block_) return;
    for (std::size_t i = 0; i < block_->size; ++i) block_->items()[i].~T();
    ::operator delete(block_);
    block_ = nullptr;
  }

  Block* block_ = nullptr;
};

struct FastExpression {
  bool valid = false;
  std::int32_t root = -1;
  CompactList<std::string> strings;  // decoded string literals
  CompactList<std::int32_t> callArgs;
  CompactList<FastExprNode> nodes;
};

struct FastCallExpression {
  bool valid = false;
  std::uint16_t nameToken = 0;
  std::vector<FastExpression> args;
};

}  // namespace sorrel
