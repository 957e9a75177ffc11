#pragma once
// Argument checks shared by every library function; each message names the function and carries
// no location.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ruby/ruby_value.h"
#include "ruby/ruby_vm.h"

namespace sorrel::ruby {

using Arguments = std::vector<RubyValue>;

// No upper bound on the argument count.
constexpr std::size_t kAnyArgumentCount = std::numeric_limits<std::size_t>::max();

std::string describeArgumentExpectation(std::size_t minimum, std::size_t maximum);
void requireArgumentCount(const char* name, std::size_t count, std::size_t minimum,
                          std::size_t maximum);
const RubyValue& requireArgument(const char* name, const Arguments& arguments,
                                 std::size_t position);
const std::string& requireStringArgument(const char* name, const Arguments& arguments,
                                         std::size_t position);
double requireNumericArgument(const char* name, const Arguments& arguments, std::size_t position);
std::int64_t requireIntegerArgument(const char* name, const Arguments& arguments,
                                    std::size_t position);
RubyArray& requireArrayArgument(const char* name, const Arguments& arguments,
                                std::size_t position);
RubyMap& requireMapArgument(const char* name, const Arguments& arguments, std::size_t position);

// A whole-number double within the 64-bit range becomes an integer; anything else stays float.
RubyValue numericResult(double value);

// Registers the string functions (string_library.cpp).
void bindStringLibrary(RubyVM::Impl& state);

}  // namespace sorrel::ruby
