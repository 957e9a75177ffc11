// Conversion between host LuaValues and internal values, bounded in depth.
#include <string>
#include <utility>
#include <vector>

#include "lua/internal/vm_state.h"

namespace sorrel::lua {

// Tables nest this deep at most when they cross to or from the host; past it a table almost
// certainly contains itself, and converting it would never end.
constexpr int kMaxConversionDepth = 200;

// How a function value displays, with the name an iterator goes by.
constexpr const char* kIteratorDisplayText = "[function iterator]";

namespace {
void checkConversionDepth(int depth) {
  if (depth > kMaxConversionDepth) {
    throw std::runtime_error("value nests too deeply to convert (a table may contain itself)");
  }
}
}  // namespace

Value LuaVM::Impl::publicToValue(const LuaValue& value, int depth) {
  checkConversionDepth(depth);
  switch (value.type) {
    case LuaValueType::Nil: return Value();
    case LuaValueType::Integer: return Value(value.asInteger());
    case LuaValueType::Float: return Value(value.asFloat());
    case LuaValueType::Boolean: return Value(value.asBoolean());
    case LuaValueType::String: return Value(value.asString());
    case LuaValueType::Array: {
      auto table = std::make_shared<Table>();
      const auto& elements = value.asArray();
      for (std::size_t i = 0; i < elements.size(); ++i) {
        tableSetByKey(table, TableKey::makeInteger(static_cast<std::int64_t>(i) + 1),
                      publicToValue(elements[i], depth + 1));
      }
      return Value(table);
    }
    case LuaValueType::Map: {
      // Texts such as 01, +1 and " 1" reach the integer key of 1 as well. Host maps are
      // unordered, so the entry that ended under a shared key would depend on hashing: the
      // canonical text (the one the host itself reads as that index) is stored last and wins.
      auto table = std::make_shared<Table>();
      std::vector<std::pair<std::int64_t, const LuaValue*>> canonical;
      for (const auto& [k, v] : value.asMap()) {
        std::int64_t integer;
        if (!parseStrictInteger(k, integer)) {
          tableSetByKey(table, TableKey::makeString(k), publicToValue(v, depth + 1));
        } else if (k == std::to_string(integer)) {
          canonical.emplace_back(integer, &v);
        } else {
          tableSetByKey(table, TableKey::makeInteger(integer), publicToValue(v, depth + 1));
        }
      }
      for (const auto& [integer, v] : canonical) {
        tableSetByKey(table, TableKey::makeInteger(integer), publicToValue(*v, depth + 1));
      }
      return Value(table);
    }
    case LuaValueType::Function: return Value(handleForInterpreter(value.asFunction()));
  }
  return Value();
}

LuaValue LuaVM::Impl::valueToPublic(const Value& value, int depth, BridgeUse use) {
  checkConversionDepth(depth);
  // An iterator is what the standard library's functions give where lua5.4 gives a function
  // (pairs, ipairs, string.gmatch), so printing shows it in a function's display form.
  if (use == BridgeUse::Display && value.tag == ValueTag::Iterator) {
    return LuaValue(kIteratorDisplayText);
  }
  switch (value.tag) {
    case ValueTag::Nil: return LuaValue();
    case ValueTag::Integer: return LuaValue(value.integer);
    case ValueTag::Float: return LuaValue(value.number);
    case ValueTag::Boolean: return LuaValue(value.boolean);
    case ValueTag::String: return LuaValue(value.str());
    case ValueTag::Function: return LuaValue(holdForHost(value.function()));
    case ValueTag::UserData:
    case ValueTag::Iterator: throw std::runtime_error("value cannot be bridged out of SorrelLua");
    case ValueTag::Table: break;
    default: throw std::runtime_error("unsupported SorrelLua value");
  }
  Table* table = value.tableRaw();
  // An array exactly when the keys present are 1..n, wherever they are stored: a key stored
  // before the ones below it sits in the hash part, beside a hole of the array part.
  std::uint64_t n = table->hash.size();
  for (const Value& element : table->array) n += element.isNil() ? 0 : 1;
  bool arrayLike = true;
  for (std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(n, table->array.size()));
       arrayLike && i < table->array.size(); ++i) {
    if (!table->array[i].isNil()) arrayLike = false;
  }
  for (const auto& e : table->hash.entries) {
    if (!arrayLike) break;
    if (!e.live) continue;
    // n distinct keys, none outside 1..n: they are exactly 1..n.
    if (e.key.kind != TableKey::Integer || e.key.integer < 1 || static_cast<std::uint64_t>(e.key.integer) > n) {
      arrayLike = false;
    }
  }
  if (arrayLike) {
    LuaValue::Array elements;
    elements.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 1; i <= n; ++i) {
      const auto at = static_cast<std::size_t>(i - 1);
      if (at < table->array.size() && !table->array[at].isNil()) {
        elements.push_back(valueToPublic(table->array[at], depth + 1, use));
      } else {
        const Value stored = tableGetByKey(table, TableKey::makeInteger(static_cast<std::int64_t>(i)));
        elements.push_back(valueToPublic(stored, depth + 1, use));
      }
    }
    return LuaValue(std::move(elements));
  }
  LuaValue::Map entries;
  for (std::size_t i = 0; i < table->array.size(); ++i) {
    if (table->array[i].isNil()) continue;
    entries[std::to_string(i + 1)] = valueToPublic(table->array[i], depth + 1, use);
  }
  for (const auto& e : table->hash.entries) {
    if (!e.live) continue;
    entries[keyToString(e.key)] = valueToPublic(e.value, depth + 1, use);
  }
  return LuaValue(std::move(entries));
}

}  // namespace sorrel::lua
