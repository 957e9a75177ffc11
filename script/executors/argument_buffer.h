#pragma once
// The argument area of a call made by the fast roads; used by this folder alone.

#include <cstddef>
#include <new>
#include <vector>

#include "script/values/value.h"

namespace sorrel {

// Calls with up to this many arguments keep them in a fixed area in the caller's frame instead of
// a heap vector: most calls a game makes per frame take a handful.
constexpr std::size_t kInlineArguments = 8;

// The argument values of one call: inline up to kInlineArguments, else on the heap. Only the
// slots in use are constructed, so a call pays for its own arguments alone.
class ArgumentBuffer {
 public:
  explicit ArgumentBuffer(std::size_t count) : count_(count) {
    if (count > kInlineArguments) {
      heap_.resize(count);
      data_ = heap_.data();
      return;
    }
    data_ = reinterpret_cast<Variable*>(inline_);
    for (std::size_t i = 0; i < count; ++i) new (&data_[i]) Variable();
  }
  ~ArgumentBuffer() {
    if (count_ > kInlineArguments) return;
    for (std::size_t i = 0; i < count_; ++i) data_[i].~Variable();
  }
  ArgumentBuffer(const ArgumentBuffer&) = delete;
  ArgumentBuffer& operator=(const ArgumentBuffer&) = delete;
  Variable* data() { return data_; }
  Variable& operator[](std::size_t i) { return data_[i]; }

 private:
  std::size_t count_;
  Variable* data_ = nullptr;
  alignas(Variable) unsigned char inline_[kInlineArguments * sizeof(Variable)];
  std::vector<Variable> heap_;
};

}  // namespace sorrel
