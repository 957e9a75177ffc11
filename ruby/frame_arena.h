#pragma once
// Storage for the frames of the instruction loop: the locals and operand stack of every active
// call, taken and given back in call order. Blocks never move, so a callee may read its arguments
// straight from its caller's operand stack.

#include <cstddef>
#include <memory>
#include <vector>

#include "ruby/ruby_value.h"

namespace sorrel::ruby {

class FrameArena {
 public:
  // Where the arena stood before a take; handing it back to release frees everything taken since.
  struct Mark {
    std::size_t block = 0;
    std::size_t used = 0;
  };

  FrameArena() = default;
  FrameArena(const FrameArena&) = delete;
  FrameArena& operator=(const FrameArena&) = delete;
  ~FrameArena();

  // Room for count values, not constructed; the caller constructs and destroys what it uses.
  RubyValue* take(std::size_t count, Mark& mark) {
    mark = Mark{current_, used_};
    if (!blocks_.empty() && blocks_[current_].capacity - used_ >= count) [[likely]] {
      RubyValue* values = blocks_[current_].values + used_;
      used_ += count;
      return values;
    }
    return takeFromNextBlock(count);
  }
  void release(const Mark& mark) noexcept {
    current_ = mark.block;
    used_ = mark.used;
  }

 private:
  RubyValue* takeFromNextBlock(std::size_t count);

  struct Block {
    RubyValue* values = nullptr;
    std::size_t capacity = 0;
  };
  std::vector<Block> blocks_;
  std::size_t current_ = 0;  // block in use
  std::size_t used_ = 0;     // values taken from it
};

}  // namespace sorrel::ruby
