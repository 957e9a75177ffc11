// The per-thread pool of small blocks.
#include "lua/internal/small_blocks.h"

#include <cstdint>

namespace sorrel::lua {

namespace {

static_assert(alignof(std::max_align_t) <= kSmallBlockGranule);

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer should see every block come and go, so the pool is not used.
constexpr bool kPoolBlocks = false;
#else
constexpr bool kPoolBlocks = true;
#endif

struct FreeBlock {
  FreeBlock* next;
};

struct Pools {
  FreeBlock* heads[kSmallBlockClasses] = {};
  std::uint32_t counts[kSmallBlockClasses] = {};
  // Objects that outlive the thread's pools (a value held by a static) use the general allocator.
  bool closed = false;
  ~Pools() {
    closed = true;
    for (FreeBlock*& head : heads) {
      while (head != nullptr) {
        FreeBlock* next = head->next;
        ::operator delete(static_cast<void*>(head));
        head = next;
      }
    }
  }
};

thread_local Pools tPools;

// The class of a size, or kSmallBlockClasses when the size is too large for any.
std::size_t classOf(std::size_t bytes) noexcept {
  if (bytes == 0 || bytes > kSmallBlockGranule * kSmallBlockClasses) return kSmallBlockClasses;
  return (bytes - 1) / kSmallBlockGranule;
}

}  // namespace

void* allocateSmallBlock(std::size_t bytes) {
  const std::size_t c = classOf(bytes);
  if (!kPoolBlocks || c == kSmallBlockClasses) return ::operator new(bytes);
  Pools& pools = tPools;
  if (pools.closed) [[unlikely]] return ::operator new(bytes);
  if (FreeBlock* block = pools.heads[c]) {
    pools.heads[c] = block->next;
    --pools.counts[c];
    return block;
  }
  return ::operator new((c + 1) * kSmallBlockGranule);
}

void freeSmallBlock(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  const std::size_t c = classOf(bytes);
  if (!kPoolBlocks || c == kSmallBlockClasses) {
    ::operator delete(block);
    return;
  }
  Pools& pools = tPools;
  if (pools.closed || pools.counts[c] >= kMaxPooledBlocksPerClass) {
    ::operator delete(block);
    return;
  }
  auto* free = static_cast<FreeBlock*>(block);
  free->next = pools.heads[c];
  pools.heads[c] = free;
  ++pools.counts[c];
}

}  // namespace sorrel::lua
