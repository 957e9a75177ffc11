#pragma once
// Values across the three languages. Every conversion copies: a converted value never shares a
// container with its source. Numbers entering SorrelScript narrow to its 32-bit int and float.
// Failures throw through bindingError under the caller's function name.

#include <cstdint>
#include <string>
#include <string_view>

#include "lua/lua.h"
#include "ruby/ruby_value.h"
#include "script/values/value.h"

namespace sorrel {

// Containers nest at most this deep (the outermost value is depth 0); deeper values, and so every
// cyclic container, are refused instead of recursing without end.
constexpr std::int32_t kMaxBridgeDepth = 64;

lua::LuaValue variableToLuaValue(const Variable& value, std::string_view function,
                                 std::int32_t depth);
ruby::RubyValue variableToRubyValue(const Variable& value, std::string_view function,
                                    std::int32_t depth);
Variable luaValueToVariable(const lua::LuaValue& value, std::string_view function,
                            std::int32_t depth);
Variable rubyValueToVariable(const ruby::RubyValue& value, std::string_view function,
                             std::int32_t depth);

std::string variableTypeName(VarType type);
std::string luaValueTypeName(lua::LuaValueType type);
std::string rubyValueTypeName(ruby::RubyValueType type);

// A base-10 integer in 1..2147483647 as strtoll reads it (leading blanks and one sign allowed),
// covering the whole text.
bool parsePositiveIntegerKey(std::string_view text, std::int32_t& out);

}  // namespace sorrel
