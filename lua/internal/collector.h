#pragma once
// The cycle collector. Values are reference counted, which frees everything except groups that
// refer to each other: a closure stored in a slot of the record it captures, a table stored in
// itself. Tables, function handles and iterators register themselves on creation; every so many creations the
// collector looks at all of them, with the records their closures capture, and frees the groups that
// nothing outside the group refers to (trial deletion: the references the group members hold to
// each other are subtracted from their counts, and whatever keeps a count above zero is referred to
// from outside, by a running call, a global, the host or another interpreter).

#include <cstddef>
#include <cstdint>

namespace sorrel::lua {

struct CollectorRegistry;

// Base of tables, function handles and iterator states: the links of this thread's list of
// containers.
class Collectable {
 public:
  enum class Kind : std::uint8_t { Table, Function, Iterator };
  explicit Collectable(Kind kind) noexcept;
  ~Collectable();
  Collectable(const Collectable&) = delete;
  Collectable& operator=(const Collectable&) = delete;

  const Kind collectableKind;

 private:
  friend struct CollectorRegistry;
  Collectable* previousCollectable = nullptr;
  Collectable* nextCollectable = nullptr;
  // Null when made after this thread's registry ended; such a container is only reference counted.
  CollectorRegistry* registry = nullptr;
};

// Frees this thread's unreachable groups now; the number of tables, functions and records freed.
std::size_t collectCycles() noexcept;
// Tables, function handles and iterator states alive on this thread (the library's own included).
std::size_t liveContainerCount() noexcept;
// The fewest creations between two automatic collections on this thread; the previous figure.
// Tests set 1 to collect as often as the size of the live containers allows.
std::size_t setMinimumCollectionInterval(std::size_t creations) noexcept;

}  // namespace sorrel::lua
