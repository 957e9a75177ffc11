// The copy of values between two interpreters: taken apart on the sending side, built again on
// the receiving side, with a work list instead of recursion.
#include "lua/internal/crossing.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "lua/internal/function_handle.h"

namespace sorrel::lua {

std::uint32_t CrossingValues::checkedIndex(std::size_t count) {
  // Items name their string, table or function by a 32-bit number.
  if (count >= std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("too many values to cross to another interpreter");
  }
  return static_cast<std::uint32_t>(count);
}

CrossingValues::Item CrossingValues::itemOf(const Value& value) {
  Item item;
  item.tag = value.tag;
  switch (value.tag) {
    case ValueTag::Nil: break;
    case ValueTag::Integer: item.integer = value.integer; break;
    case ValueTag::Float: item.number = value.number; break;
    case ValueTag::Boolean: item.boolean = value.boolean; break;
    case ValueTag::String:
      // The receiver's string has a count of its own: counts are not shared between threads.
      item.index = checkedIndex(texts.size());
      texts.push_back(value.str());
      break;
    case ValueTag::Table: {
      const Table* table = value.tableRaw();
      auto [at, added] = numbers.try_emplace(table, checkedIndex(numbers.size()));
      if (added) pending.push_back(table);
      item.index = at->second;
      break;
    }
    case ValueTag::Function:
      // Functions are not copied: they cross in a hold and run under the interpreter that made them.
      item.index = checkedIndex(functions.size());
      functions.push_back(holdForHost(value.function()));
      break;
    case ValueTag::Iterator:
      throw std::runtime_error("an iterator cannot cross to another interpreter");
    case ValueTag::UserData:
      throw std::runtime_error("an io file cannot cross to another interpreter");
    default: throw std::runtime_error("unsupported SorrelLua value");
  }
  return item;
}

void CrossingValues::add(const Value& value) {
  roots.push_back(itemOf(value));
  takeApartPending();
}

// Tables are numbered in the order they are met, and taken apart in that order too, so table n's
// parts are the n-th entry of `tables`.
void CrossingValues::takeApartPending() {
  std::size_t next = tables.size();
  while (next < numbers.size()) {
    const Table* table = pending[next];
    TableParts parts;
    parts.arrayBegin = checkedIndex(arrayItems.size());
    parts.arrayCount = checkedIndex(table->array.size());
    for (const Value& element : table->array) arrayItems.push_back(itemOf(element));
    parts.hashBegin = checkedIndex(hashItems.size());
    for (const HashPart::Entry& e : table->hash.entries) {
      if (!e.live) continue;
      hashKeys.push_back(e.key);
      hashItems.push_back(itemOf(e.value));
      ++parts.hashCount;
    }
    tables.push_back(parts);
    ++next;
  }
}

Value CrossingValues::valueOf(Item item, const std::vector<Value>& made) {
  switch (item.tag) {
    case ValueTag::Integer: return Value(item.integer);
    case ValueTag::Float: return Value(item.number);
    case ValueTag::Boolean: return Value(item.boolean);
    case ValueTag::String: return Value(std::move(texts[item.index]));
    case ValueTag::Table: return made[item.index];
    case ValueTag::Function: return Value(handleForInterpreter(functions[item.index]));
    default: return Value();
  }
}

MultiValue CrossingValues::take() {
  // Every table first, so that an element can refer to any of them, the table itself included.
  std::vector<Value> made;
  made.reserve(tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i) made.emplace_back(std::make_shared<Table>());
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const TableParts& parts = tables[i];
    Table* table = made[i].tableRaw();
    // The parts are laid out as they were: a script traversing or measuring the copy sees what
    // it would have seen of the original.
    table->array.resize(parts.arrayCount);
    for (std::uint32_t j = 0; j < parts.arrayCount; ++j) {
      table->array[j] = valueOf(arrayItems[parts.arrayBegin + j], made);
    }
    table->hash.reserve(parts.hashCount);
    for (std::uint32_t j = 0; j < parts.hashCount; ++j) {
      table->hash.set(hashKeys[parts.hashBegin + j], valueOf(hashItems[parts.hashBegin + j], made));
    }
    ++table->version;
  }
  MultiValue out;
  for (const Item& root : roots) out.push(valueOf(root, made));
  return out;
}

}  // namespace sorrel::lua
