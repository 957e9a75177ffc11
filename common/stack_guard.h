#pragma once
// One guard against native-stack exhaustion, shared by the three interpreters, their parsers and
// printers. Recursive code calls nativeStackExhausted() (or checkNativeStack) on entry; when the
// real remaining stack of the current thread runs low it reports instead of crashing, and each
// caller turns that into its own catchable error.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace sorrel {

// What must stay free below the deepest checked frame: room for the frames between two checks, the
// error's construction and unwinding. Sanitized builds use much larger frames.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kNativeStackReserveBytes = std::size_t{2} << 20;
#else
constexpr std::size_t kNativeStackReserveBytes = std::size_t{512} << 10;
#endif

namespace stack_guard_detail {
// The lowest address a checked frame of the current thread may sit at (its stack's low end plus
// the reserve); 0 until the thread's first check reads its bounds. Checked on every script call,
// so the test is one load and one compare instead of a call into the bounds reader.
extern thread_local constinit std::uintptr_t threadStackFloor;
std::uintptr_t readThreadStackFloor() noexcept;
}  // namespace stack_guard_detail

// True when the current thread's stack has less than kNativeStackReserveBytes left.
inline bool nativeStackExhausted() noexcept {
  std::uintptr_t floor = stack_guard_detail::threadStackFloor;
  if (floor == 0) floor = stack_guard_detail::readThreadStackFloor();
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < floor;
}

// Bytes left on the current thread's stack below the caller's frame (diagnostics and tests).
std::size_t nativeStackRemaining() noexcept;

// Thrown by checkNativeStack; an ordinary runtime error so every interpreter's catch sees it.
class NativeStackOverflow : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws NativeStackOverflow(message) when the stack is exhausted.
inline void checkNativeStack(const char* message) {
  if (nativeStackExhausted()) throw NativeStackOverflow(message);
}

}  // namespace sorrel
