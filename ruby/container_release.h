#pragma once
// Shared arrays and maps are freed through here: a script can nest containers a million deep
// (a = [a] in a loop), and letting each destructor free the next would use one native frame per
// level.

#include "ruby/ruby_value.h"

namespace sorrel::ruby {

// Frees a box whose last count is gone.
void releaseArrayBox(RubyArrayBox* box) noexcept;
void releaseMapBox(RubyMapBox* box) noexcept;

}  // namespace sorrel::ruby
