#pragma once
// The growth limit every interpreter applies to the containers its scripts grow by writing.

#include <cstddef>

namespace sorrel {

// Arrays grow to any index a script writes or reserves; past this a typo like a[1e9] = 1 would
// take gigabytes before the allocator noticed, so growth beyond it is a script error instead.
inline constexpr std::size_t kMaxContainerGrowElements = std::size_t{1} << 24;

}  // namespace sorrel
