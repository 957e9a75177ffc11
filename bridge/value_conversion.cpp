// The converters between Variable and the Lua and Ruby public values, and their type names.
#include "bridge/value_conversion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/binding_kit.h"

namespace sorrel {
namespace {

// The Lua and Ruby converters are twins: one rule set, told apart by these traits.
struct LuaSide {
  using Value = lua::LuaValue;
  using Array = lua::LuaValue::Array;
  using Map = lua::LuaValue::Map;
  using Type = lua::LuaValueType;
  // kName appears in error messages, e.g. "value nesting is too deep to bridge into Lua".
  static constexpr std::string_view kName = "Lua";
  static std::string typeName(Type type) { return luaValueTypeName(type); }
};

// Ruby has its own array and map types, unlike Lua, which nests them in LuaValue.
struct RubySide {
  using Value = ruby::RubyValue;
  using Array = ruby::RubyArray;
  using Map = ruby::RubyMap;
  using Type = ruby::RubyValueType;
  static constexpr std::string_view kName = "Ruby";
  static std::string typeName(Type type) { return rubyValueTypeName(type); }
};

// Both value enumerations share one numbering, so one name table serves both.
std::string interpreterTypeName(std::uint8_t type) {
  static constexpr const char* kNames[] = {"nil",    "integer", "float", "boolean",
                                           "string", "array",   "map",   "function"};
  // The name is looked up by the enumeration's underlying value, and any value past 7 gives
  // "unknown".
  return type < std::size(kNames) ? kNames[type] : "unknown";
}

// tableToInterpreter and elementsToInterpreter recurse into this function, so it is declared
// before them.
template <class Side>
typename Side::Value toInterpreter(const Variable& value, std::string_view function,
                                   std::int32_t depth);

// An array only when every key is the canonical text of an index and the keys are exactly 1..n;
// anything else keeps every entry in a map, so no key is ever dropped.
template <class Side>
typename Side::Value tableToInterpreter(const VariableTable* table, std::string_view function,
                                        std::int32_t depth) {
  // A null or empty table becomes an empty array, not an empty map.
  if (table == nullptr || table->empty()) return typename Side::Value(typename Side::Array{});
  bool isSequence = true;
  for (const auto& [key, entry] : *table) {
    std::int32_t index = 0;
    // Trace: keys {"1","2","3"} all parse, none exceeds 3 and each is canonical, so the table
    // becomes an array. Keys {"1","3"} fail because 3 exceeds the size of 2. "01" parses to 1 but
    // differs from "1", so it forces a map.
    if (!parsePositiveIntegerKey(key, index) || static_cast<std::size_t>(index) > table->size() ||
        key != std::to_string(index)) {
      isSequence = false;
      break;
    }
  }
  // Distinct canonical keys, none above the entry count: they are exactly 1..n.
  if (isSequence) {
    typename Side::Array elements;
    elements.reserve(table->size());
    for (std::size_t i = 1; i <= table->size(); ++i) {
      // Elements are fetched by index, so the array follows the order 1..n whatever order the
      // table iterates in.
      elements.push_back(toInterpreter<Side>(table->at(std::to_string(i)), function, depth + 1));
    }
    return typename Side::Value(std::move(elements));
  }
  typename Side::Map entries;
  entries.reserve(table->size());
  for (const auto& [key, entry] : *table) {
    // A map keeps each SorrelScript key string exactly as written, e.g. "01" stays "01".
    entries.emplace(key, toInterpreter<Side>(entry, function, depth + 1));
  }
  return typename Side::Value(std::move(entries));
}

template <class Side>
typename Side::Value elementsToInterpreter(const std::vector<Variable>* values,
                                           std::string_view function, std::int32_t depth) {
  typename Side::Array elements;
  // A null vector gives an empty array.
  if (values != nullptr) {
    elements.reserve(values->size());
    for (const Variable& element : *values) {
      elements.push_back(toInterpreter<Side>(element, function, depth + 1));
    }
  }
  return typename Side::Value(std::move(elements));
}

template <class Side>
typename Side::Value toInterpreter(const Variable& value, std::string_view function,
                                   std::int32_t depth) {
  using Value = typename Side::Value;
  // The depth check comes first, so a value one level past the limit fails before any of its
  // contents are converted.
  if (depth > kMaxBridgeDepth) {
    bindingError(function,
                 "value nesting is too deep to bridge into " + std::string(Side::kName));
  }
  switch (value.type) {
    case VarType::Nil:
      return Value();
    case VarType::Int:
      // int32 widens to int64 exactly, and float32 widens to double exactly.
      return Value(std::int64_t{value.intValue()});
    case VarType::Float:
      return Value(static_cast<double>(value.floatValue()));
    case VarType::String:
      return Value(value.stringValue());
    case VarType::Bool:
      return Value(value.boolValue());
    case VarType::Array:
      return elementsToInterpreter<Side>(value.array(), function, depth);
    // A Multi converts exactly like an Array, becoming a single interpreter array.
    case VarType::Multi:
      return elementsToInterpreter<Side>(multiValuesPtr(value), function, depth);
    case VarType::Table:
      return tableToInterpreter<Side>(value.table(), function, depth);
    // Any type without a case fails, naming it, e.g. "cannot convert SorrelScript raw values into
    // Lua".
    default:
      bindingError(function, "cannot convert SorrelScript " + variableTypeName(value.type) +
                                 " values into " + std::string(Side::kName));
  }
}

// The largest finite float32; doubles beyond it have no SorrelScript form.
constexpr double kMaxScriptFloat = static_cast<double>(std::numeric_limits<float>::max());

template <class Side>
Variable fromInterpreter(const typename Side::Value& value, std::string_view function,
                         std::int32_t depth) {
  using Type = typename Side::Type;
  if (depth > kMaxBridgeDepth) {
    bindingError(function, "value nesting is too deep to bridge into SorrelScript");
  }
  switch (value.type) {
    case Type::Nil:
      return Variable();
    case Type::Integer: {
      const std::int64_t number = value.asInteger();
      // Values in the int32 range stay integers; values outside it become the nearest float32. For
      // example, 2147483647 stays an int, while 3000000001 becomes 3000000000.0f and loses its
      // last digit.
      if (number >= std::numeric_limits<std::int32_t>::min() &&
          number <= std::numeric_limits<std::int32_t>::max()) {
        return Variable(static_cast<std::int32_t>(number));
      }
      return Variable(static_cast<float>(static_cast<double>(number)));
    }
    case Type::Float: {
      const double number = value.asFloat();
      // NaN and both infinities are refused rather than narrowed.
      if (!std::isfinite(number)) {
        bindingError(function, std::string(Side::kName) + " float must be finite");
      }
      // A finite value beyond float32, e.g. 1e39, is refused instead of becoming infinity. A value
      // inside the range narrows with rounding, e.g. 0.1 becomes the nearest float32.
      if (number < -kMaxScriptFloat || number > kMaxScriptFloat) {
        bindingError(function,
                     std::string(Side::kName) + " float is outside the SorrelScript float range");
      }
      return Variable(static_cast<float>(number));
    }
    case Type::Boolean:
      return Variable(value.asBoolean());
    case Type::String:
      return Variable(value.asString());
    case Type::Array: {
      // Arrays convert element by element one level deeper, so an array nested 65 levels below the
      // start fails.
      const auto& source = value.asArray();
      std::vector<Variable> elements;
      elements.reserve(source.size());
      for (const auto& element : source) {
        elements.push_back(fromInterpreter<Side>(element, function, depth + 1));
      }
      return Variable(std::move(elements));
    }
    case Type::Map: {
      const auto& source = value.asMap();
      VariableTable entries;
      entries.reserve(source.size());
      for (const auto& [key, entry] : source) {
        entries.emplace(key, fromInterpreter<Side>(entry, function, depth + 1));
      }
      return Variable(std::move(entries));
    }
    // The type is named through typeName, e.g. "cannot convert Lua function values into
    // SorrelScript".
    default:
      bindingError(function, "cannot convert " + std::string(Side::kName) + " " +
                                 Side::typeName(value.type) + " values into SorrelScript");
  }
}

}  // namespace

// The depth is passed through unchanged, so a caller can continue an outer count; every shown
// caller starts at 0.
lua::LuaValue variableToLuaValue(const Variable& value, std::string_view function,
                                 std::int32_t depth) {
  return toInterpreter<LuaSide>(value, function, depth);
}

ruby::RubyValue variableToRubyValue(const Variable& value, std::string_view function,
                                    std::int32_t depth) {
  return toInterpreter<RubySide>(value, function, depth);
}

Variable luaValueToVariable(const lua::LuaValue& value, std::string_view function,
                            std::int32_t depth) {
  return fromInterpreter<LuaSide>(value, function, depth);
}

Variable rubyValueToVariable(const ruby::RubyValue& value, std::string_view function,
                             std::int32_t depth) {
  return fromInterpreter<RubySide>(value, function, depth);
}

std::string variableTypeName(VarType type) {
  // The name is looked up by VarType's underlying value, so this order must follow the
  // enumeration.
  static constexpr const char* kNames[] = {"nil",  "integer", "float", "string",
                                           "raw",  "boolean", "pointer", "array",
                                           "multi", "table",  "function"};
  const auto index = static_cast<std::uint32_t>(type);
  return index < std::size(kNames) ? kNames[index] : "unknown";
}

std::string luaValueTypeName(lua::LuaValueType type) {
  return interpreterTypeName(static_cast<std::uint8_t>(type));
}

std::string rubyValueTypeName(ruby::RubyValueType type) {
  return interpreterTypeName(static_cast<std::uint8_t>(type));
}

bool parsePositiveIntegerKey(std::string_view text, std::int32_t& out) {
  std::size_t i = 0;
  // The blanks of the C locale's isspace, as strtoll skips them.
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Blanks alone, a sign with no digits, and empty text all fail here.
  if (i == text.size()) return false;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    // Anything past the int32 range fails; stop growing so the sum cannot overflow.
    value = std::min<std::int64_t>(value * 10 + (text[i] - '0'),
                                   std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1);
  }
  // Any negative, and "-0" or "0" as zero, fall below 1 and fail. For example, " +42" gives 42,
  // while "42 " fails on its trailing blank.
  if (negative) value = -value;
  if (value < 1 || value > std::numeric_limits<std::int32_t>::max()) return false;
  out = static_cast<std::int32_t>(value);
  return true;
}

}  // namespace sorrel
