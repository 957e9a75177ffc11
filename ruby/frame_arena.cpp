// The frame arena: blocks of raw value storage handed out and back in call order.
#include "ruby/frame_arena.h"

#include <algorithm>

namespace sorrel::ruby {
namespace {

// Values per block: a few hundred ordinary frames, so deep recursion takes a new block rarely.
constexpr std::size_t kFrameBlockValues = 8192;

}  // namespace

FrameArena::~FrameArena() {
  std::allocator<RubyValue> allocator;
  for (const Block& block : blocks_) allocator.deallocate(block.values, block.capacity);
}

RubyValue* FrameArena::takeFromNextBlock(std::size_t count) {
  // The next block, made (or remade larger) when it cannot hold the request; blocks past the
  // current one hold no live frames.
  const std::size_t next = blocks_.empty() ? 0 : current_ + 1;
  std::allocator<RubyValue> allocator;
  if (next < blocks_.size() && blocks_[next].capacity < count) {
    for (std::size_t i = next; i < blocks_.size(); ++i) {
      allocator.deallocate(blocks_[i].values, blocks_[i].capacity);
    }
    blocks_.resize(next);
  }
  if (next >= blocks_.size()) {
    const std::size_t capacity = std::max(count, kFrameBlockValues);
    blocks_.reserve(next + 1);
    blocks_.push_back(Block{allocator.allocate(capacity), capacity});
  }
  current_ = next;
  used_ = count;
  return blocks_[next].values;
}

}  // namespace sorrel::ruby
