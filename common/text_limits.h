#pragma once
// One bound on text that a single library call builds (repetition, padded formatting), shared by
// the three interpreters: a script asking for gigabytes gets a script error before anything is
// allocated, instead of exhausting the machine.

#include <cstddef>

namespace sorrel {

// 256 MiB: far beyond any text a game builds in one call, small enough to allocate at once.
constexpr std::size_t kMaxBuiltStringBytes = std::size_t{1} << 28;

}  // namespace sorrel
