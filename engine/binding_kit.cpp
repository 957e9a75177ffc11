// Argument access, coercion, messages and results shared by every native.
#include "engine/binding_kit.h"

#include <cmath>
#include <stdexcept>

#include "common/saturating.h"

namespace sorrel {

// For example, ("Audio.trim", "offsets must be 0 or greater") throws "Audio.trim: offsets must be
// 0 or greater". The 2 reserved characters are for ": ".
void bindingError(std::string_view function, std::string_view message) {
  std::string text;
  text.reserve(function.size() + 2 + message.size());
  text.append(function).append(": ").append(message);
  throw std::runtime_error(text);
}

const Variable& requireArg(const std::vector<Variable>& args, std::size_t index,
                           std::string_view function) {
  if (index < args.size()) return args[index];
  // The message counts from 1: index 0 reports "missing argument 1".
  bindingError(function, "missing argument " + std::to_string(index + 1));
}

// Nil, strings, pointers and containers all fall to the default and throw.
double numericValue(const Variable& v, std::string_view function, std::string_view arg) {
  switch (v.type) {
    case VarType::Int:
      return static_cast<double>(v.intValue());
    case VarType::Float:
      return static_cast<double>(v.floatValue());
    case VarType::Bool:
      return v.boolValue() ? 1.0 : 0.0;
    default:
      bindingError(function, std::string(arg) + " must be numeric");
  }
}

// The int32 saturation comes from saturatingCast, so 3e9 becomes 2147483647 instead of
// overflowing.
std::int32_t integerValue(const Variable& v, std::string_view function, std::string_view arg) {
  return saturatingCast<std::int32_t>(numericValue(v, function, arg));
}

float floatValue(const Variable& v, std::string_view function, std::string_view arg) {
  return static_cast<float>(numericValue(v, function, arg));
}

std::string stringValue(const Variable& v, std::string_view function, std::string_view arg) {
  if (v.type != VarType::String) bindingError(function, std::string(arg) + " must be a string");
  return v.stringValue();
}

void* pointerValue(const Variable& v, std::string_view function, std::string_view arg) {
  // Nil is tested first, so an absent handle becomes null instead of a type error.
  if (v.type == VarType::Nil) return nullptr;
  if (v.type != VarType::Pointer) bindingError(function, std::string(arg) + " must be a pointer");
  return v.pointerValue();
}

// Only nil and false are falsy; 0 and "" count as true.
bool isTruthy(const Variable& v) {
  if (v.type == VarType::Nil) return false;
  if (v.type == VarType::Bool) return v.boolValue();
  return true;
}

// Infinity equals its own floor, so it counts as whole; NaN never does.
bool isWholeNumber(double value) { return value == std::floor(value); }

ArrayPtr arrayPtr(const Variable& v) {
  if (v.type != VarType::Array) return nullptr;
  const ArrayPtr* p = v.arrayPtr();
  // A table slot holding a null pointer also yields nullptr.
  return p != nullptr ? *p : nullptr;
}

TablePtr tablePtr(const Variable& v) {
  if (v.type != VarType::Table) return nullptr;
  const TablePtr* p = v.tablePtr();
  return p != nullptr ? *p : nullptr;
}

std::uint64_t containerLength(const Variable& v) {
  if (ArrayPtr array = arrayPtr(v)) return array->size();
  if (TablePtr table = tablePtr(v)) {
    std::uint64_t n = 0;
    while (table->count(std::to_string(n + 1)) != 0) ++n;
    return n;
  }
  return 0;
}

const Variable* getIndexedValuePtr(const Variable& v, std::int32_t index) {
  // Indices are 1-based, so 0 and negatives find nothing. Array index 1 reads element 0.
  if (index < 1) return nullptr;
  if (ArrayPtr array = arrayPtr(v)) {
    const auto position = static_cast<std::size_t>(index) - 1;
    return position < array->size() ? &(*array)[position] : nullptr;
  }
  // Anything that is not an array falls back to the string key, so index 3 reads table key "3".
  return getFieldValuePtr(v, std::to_string(index));
}

const Variable* getFieldValuePtr(const Variable& v, const std::string& key) {
  TablePtr table = tablePtr(v);
  if (!table) return nullptr;
  auto it = table->find(key);
  return it != table->end() ? &it->second : nullptr;
}

Variable noReturn() { return Variable(); }

// Several values are packed into one multi-value Variable.
Variable returnValues(const std::vector<Variable>& values) { return Variable::makeMulti(values); }

}  // namespace sorrel
