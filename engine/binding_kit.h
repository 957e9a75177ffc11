#pragma once
// The binding kit every native is written against: fetch an argument by position, coerce it to
// the plain type the native needs, fail with one uniform message naming the native and the
// argument, return nothing or several values, and build module tables. The texts are part of the
// script API: scripts see them in error reports and from pcall.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "script/values/callable.h"
#include "script/values/value.h"

namespace sorrel {

using ModuleEntry = std::pair<std::string, NativeFunction>;

// Throws std::runtime_error "<function>: <message>".
[[noreturn]] void bindingError(std::string_view function, std::string_view message);

const Variable& requireArg(const std::vector<Variable>& args, std::size_t index,
                           std::string_view function);

// Int and float as they are, a bool as 1 or 0; anything else is "<arg> must be numeric".
double numericValue(const Variable& v, std::string_view function, std::string_view arg);
// Truncated toward zero, saturated at the int32 range, NaN 0.
std::int32_t integerValue(const Variable& v, std::string_view function, std::string_view arg);
float floatValue(const Variable& v, std::string_view function, std::string_view arg);
std::string stringValue(const Variable& v, std::string_view function, std::string_view arg);
// Nil reads as a null pointer.
void* pointerValue(const Variable& v, std::string_view function, std::string_view arg);

bool isTruthy(const Variable& v);
bool isWholeNumber(double value);

ArrayPtr arrayPtr(const Variable& v);
TablePtr tablePtr(const Variable& v);
// Arrays: the element count; tables: how many of the keys "1", "2", ... are present in a row.
std::uint64_t containerLength(const Variable& v);
const Variable* getIndexedValuePtr(const Variable& v, std::int32_t index);
const Variable* getFieldValuePtr(const Variable& v, const std::string& key);

Variable noReturn();
Variable returnValues(const std::vector<Variable>& values);

// A table of native callables named "<module>.<key>"; of two entries with one key the first stays.
Variable makeModule(std::string_view moduleName, const std::vector<ModuleEntry>& entries);

}  // namespace sorrel
