#pragma once
// Small blocks kept per thread for reuse: value boxes, shared records and function handles are made
// and dropped by the hundred thousand, and the general allocator costs more than the interpreter
// work around each one.

#include <cstddef>
#include <new>

namespace sorrel::lua {

// Blocks are handed out in sizes of whole granules up to the largest class; anything bigger goes to
// the general allocator.
constexpr std::size_t kSmallBlockGranule = 16;
constexpr std::size_t kSmallBlockClasses = 16;  // up to 256 bytes: every box, record and handle
// Each size keeps at most this many free blocks, so that a burst of short-lived objects does not
// hold its memory for the rest of the thread's life.
constexpr std::size_t kMaxPooledBlocksPerClass = 4096;

void* allocateSmallBlock(std::size_t bytes);
void freeSmallBlock(void* block, std::size_t bytes) noexcept;

// For allocate_shared, so an object and its count live in one pooled block.
template <class T>
struct SmallBlockAllocator {
  using value_type = T;
  SmallBlockAllocator() noexcept = default;
  template <class U>
  SmallBlockAllocator(const SmallBlockAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocateSmallBlock(n * sizeof(T))); }
  void deallocate(T* block, std::size_t n) noexcept { freeSmallBlock(block, n * sizeof(T)); }
  template <class U>
  bool operator==(const SmallBlockAllocator<U>&) const noexcept { return true; }
};

}  // namespace sorrel::lua
