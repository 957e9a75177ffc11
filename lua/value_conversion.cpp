// Conversion between host LuaValues and internal values. Tables of any depth convert with a work
// list instead of recursion; only a table that contains itself has no host form.
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lua/internal/vm_state.h"

namespace sorrel::lua {

// How a function value displays, with the name an iterator goes by.
constexpr const char* kIteratorDisplayText = "[function iterator]";

namespace {

constexpr const char* kSelfContainingTable = "a table that contains itself cannot be converted";

// An array exactly when the keys present are 1..n, wherever they are stored: a key stored before
// the ones below it sits in the hash part, beside a hole of the array part. n is the key count.
bool isArrayLike(const Table* table, std::uint64_t& n) {
  n = table->hash.size();
  for (const Value& element : table->array) n += element.isNil() ? 0 : 1;
  for (std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(n, table->array.size()));
       i < table->array.size(); ++i) {
    if (!table->array[i].isNil()) return false;
  }
  for (const auto& e : table->hash.entries) {
    if (!e.live) continue;
    // n distinct keys, none outside 1..n: they are exactly 1..n.
    if (e.key.kind != TableKey::Integer || e.key.integer < 1 ||
        static_cast<std::uint64_t>(e.key.integer) > n) {
      return false;
    }
  }
  return true;
}

// One table being converted to a host container. The container is stored in its parent as soon
// as it is made (copies share it) and filled afterwards, so a nested table is finished before the
// parent goes on and the open frames are exactly the tables on the path from the root.
struct OutFrame {
  const Table* table;
  LuaValue container;
  std::uint64_t count;  // array-like: the element count
  bool arrayLike;
  std::size_t next = 0;  // array-like: the next index from 0; a map: the array part, then the hash
};

// One host container being converted to a table, filled as OutFrame's containers are.
struct InFrame {
  const void* container;
  Table* table;
  const LuaValue::Array* elements;  // null for a map
  std::vector<std::pair<TableKey, const LuaValue*>> entries;  // a map's, in store order
  std::size_t next = 0;
};

}  // namespace

Value LuaVM::Impl::publicToValue(const LuaValue& value) {
  std::vector<InFrame> frames;
  std::unordered_set<const void*> open;
  // A scalar or function converts at once; a container becomes an empty table, filled by its frame.
  auto convert = [&](const LuaValue& v) -> Value {
    switch (v.type) {
      case LuaValueType::Nil: return Value();
      case LuaValueType::Integer: return Value(v.asInteger());
      case LuaValueType::Float: return Value(v.asFloat());
      case LuaValueType::Boolean: return Value(v.asBoolean());
      case LuaValueType::String: return Value(v.asString());
      case LuaValueType::Function: return Value(handleForInterpreter(v.asFunction()));
      case LuaValueType::Array:
      case LuaValueType::Map: break;
      default: return Value();
    }
    const void* container = v.type == LuaValueType::Array ? static_cast<const void*>(&v.asArray())
                                                          : static_cast<const void*>(&v.asMap());
    if (!open.insert(container).second) throw std::runtime_error(kSelfContainingTable);
    auto table = std::make_shared<Table>();
    InFrame frame{container, table.get(), nullptr, {}};
    if (v.type == LuaValueType::Array) {
      frame.elements = &v.asArray();
    } else {
      // Texts such as 01, +1 and " 1" reach the integer key of 1 as well. Host maps are
      // unordered, so the entry that ended under a shared key would depend on hashing: the
      // canonical text (the one the host itself reads as that index) is stored last and wins.
      const LuaValue::Map& map = v.asMap();
      frame.entries.reserve(map.size());
      std::vector<std::pair<TableKey, const LuaValue*>> canonical;
      for (const auto& [k, entry] : map) {
        std::int64_t integer;
        if (!parseStrictInteger(k, integer)) {
          frame.entries.emplace_back(TableKey::makeString(k), &entry);
        } else if (k == std::to_string(integer)) {
          canonical.emplace_back(TableKey::makeInteger(integer), &entry);
        } else {
          frame.entries.emplace_back(TableKey::makeInteger(integer), &entry);
        }
      }
      for (auto& c : canonical) frame.entries.push_back(std::move(c));
    }
    frames.push_back(std::move(frame));
    return Value(std::move(table));
  };
  Value root = convert(value);
  while (!frames.empty()) {
    InFrame& frame = frames.back();
    const std::size_t count = frame.elements != nullptr ? frame.elements->size() : frame.entries.size();
    if (frame.next == count) {
      open.erase(frame.container);
      frames.pop_back();
      continue;
    }
    const std::size_t at = frame.next++;
    Table* table = frame.table;
    if (frame.elements != nullptr) {
      const LuaValue& element = (*frame.elements)[at];
      tableSetByKey(table, TableKey::makeInteger(static_cast<std::int64_t>(at) + 1), convert(element));
    } else {
      // The entry stays put when convert adds a frame: moving a frame keeps its list's buffer.
      const auto& [key, entry] = frame.entries[at];
      tableSetByKey(table, key, convert(*entry));
    }
  }
  return root;
}

LuaValue LuaVM::Impl::valueToPublic(const Value& value, BridgeUse use) {
  std::vector<OutFrame> frames;
  std::unordered_set<const Table*> open;
  // A scalar or function converts at once; a table becomes an empty container of its shape,
  // filled by its frame.
  auto convert = [&](const Value& v) -> LuaValue {
    // An iterator is what the standard library's functions give where lua5.4 gives a function
    // (pairs, ipairs, string.gmatch), so printing shows it in a function's display form.
    if (use == BridgeUse::Display && v.tag == ValueTag::Iterator) {
      return LuaValue(kIteratorDisplayText);
    }
    switch (v.tag) {
      case ValueTag::Nil: return LuaValue();
      case ValueTag::Integer: return LuaValue(v.integer);
      case ValueTag::Float: return LuaValue(v.number);
      case ValueTag::Boolean: return LuaValue(v.boolean);
      case ValueTag::String: return LuaValue(v.str());
      case ValueTag::Function: return LuaValue(holdForHost(v.function()));
      case ValueTag::UserData:
      case ValueTag::Iterator: throw std::runtime_error("value cannot be bridged out of SorrelLua");
      case ValueTag::Table: break;
      default: throw std::runtime_error("unsupported SorrelLua value");
    }
    const Table* table = v.tableRaw();
    if (!open.insert(table).second) throw std::runtime_error(kSelfContainingTable);
    OutFrame frame{table, LuaValue(), 0, false};
    frame.arrayLike = isArrayLike(table, frame.count);
    if (frame.arrayLike) {
      LuaValue::Array elements;
      elements.reserve(static_cast<std::size_t>(frame.count));
      frame.container = LuaValue(std::move(elements));
    } else {
      frame.container = LuaValue::makeMap();
    }
    LuaValue shared = frame.container;
    frames.push_back(std::move(frame));
    return shared;
  };
  LuaValue root = convert(value);
  while (!frames.empty()) {
    OutFrame& frame = frames.back();
    const Table* table = frame.table;
    if (frame.arrayLike) {
      if (frame.next == frame.count) {
        open.erase(table);
        frames.pop_back();
        continue;
      }
      // The vector lives in the heap, so it stays put while convert adds frames.
      LuaValue::Array& elements = frame.container.asArray();
      const std::size_t at = frame.next++;
      if (at < table->array.size() && !table->array[at].isNil()) {
        elements.push_back(convert(table->array[at]));
      } else {
        const Value stored =
            tableGetByKey(table, TableKey::makeInteger(static_cast<std::int64_t>(at) + 1));
        elements.push_back(convert(stored));
      }
      continue;
    }
    // A map: every non-nil element of the array part under its index's text, then the hash part
    // in its order; an entry written later under the same text replaces the earlier one.
    LuaValue::Map& entries = frame.container.asMap();
    const std::size_t arrayCount = table->array.size();
    const std::size_t end = arrayCount + table->hash.entries.size();
    std::size_t at = frame.next;
    while (at < end && (at < arrayCount ? table->array[at].isNil()
                                        : !table->hash.entries[at - arrayCount].live)) {
      ++at;
    }
    if (at == end) {
      open.erase(table);
      frames.pop_back();
      continue;
    }
    frame.next = at + 1;
    if (at < arrayCount) {
      std::string key = std::to_string(at + 1);
      LuaValue converted = convert(table->array[at]);
      entries[std::move(key)] = std::move(converted);
    } else {
      const HashPart::Entry& e = table->hash.entries[at - arrayCount];
      std::string key = keyToString(e.key);
      LuaValue converted = convert(e.value);
      entries[std::move(key)] = std::move(converted);
    }
  }
  return root;
}

}  // namespace sorrel::lua
