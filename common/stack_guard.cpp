#include "common/stack_guard.h"

#include <pthread.h>

#include <cstdint>

namespace sorrel {
namespace {

// Used when the thread's bounds cannot be read (or the limit is unlimited): the platform default.
constexpr std::size_t kFallbackStackBytes = std::size_t{8} << 20;
// A reported stack larger than this is an "unlimited" limit, not a real bound.
constexpr std::size_t kLargestBelievableStackBytes = std::size_t{1} << 30;

struct StackBounds {
  std::uintptr_t low = 0;  // lowest usable address; stacks grow down towards it
  bool known = false;
};

StackBounds readBounds() {
  StackBounds bounds;
  auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr && size > 0 &&
        size <= kLargestBelievableStackBytes) {
      std::uintptr_t low = reinterpret_cast<std::uintptr_t>(addr);
      // The guard page sits at the low end of the reported range.
      std::size_t guard = 0;
      pthread_attr_getguardsize(&attr, &guard);
      bounds.low = low + guard;
      bounds.known = here > bounds.low;
    }
    pthread_attr_destroy(&attr);
  }
  if (!bounds.known) {
    bounds.low = here > kFallbackStackBytes ? here - kFallbackStackBytes + (64u << 10) : 0;
    bounds.known = true;
  }
  return bounds;
}

const StackBounds& threadBounds() {
  thread_local StackBounds bounds = readBounds();
  return bounds;
}

}  // namespace

std::size_t nativeStackRemaining() noexcept {
  auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const StackBounds& b = threadBounds();
  return here > b.low ? static_cast<std::size_t>(here - b.low) : 0;
}

namespace stack_guard_detail {

thread_local constinit std::uintptr_t threadStackFloor = 0;

// The floor is never 0 (the reserve is not), so a read floor is never taken for an unread one.
std::uintptr_t readThreadStackFloor() noexcept {
  threadStackFloor = threadBounds().low + kNativeStackReserveBytes;
  return threadStackFloor;
}

}  // namespace stack_guard_detail

}  // namespace sorrel
