#pragma once
// Shared arrays and maps are released through here: a script can nest containers a million deep
// (a = [a] in a loop), and letting each destructor free the next would use one native frame per
// level.

#include <memory>

#include "ruby/ruby_value.h"

namespace sorrel::ruby {

std::shared_ptr<RubyArray> newSharedArray(RubyArray elements = {});
std::shared_ptr<RubyMap> newSharedMap(RubyMap entries = {});

}  // namespace sorrel::ruby
