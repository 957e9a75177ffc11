#pragma once
// Statement kinds of prepared lines; internal to the interpreter.

#include <string>
#include <vector>

#include "script/front_end/parsed_line.h"

namespace sorrel {

ParsedLineKind classifyParsedLineKind(const std::vector<std::string>& tokens);

}  // namespace sorrel
