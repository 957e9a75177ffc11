#pragma once
// Display text of a double, shared by toString, map keys and string_format's %f: the default
// output-stream form (%g, six significant digits) in every locale, NaN always "nan".

#include <string>

namespace sorrel::ruby {

std::string floatText(double value);

}  // namespace sorrel::ruby
