#pragma once
// Values on their way from one interpreter to another (the arguments and results of a call of
// another interpreter's function), held in a form that neither interpreter owns: the sending side
// takes its values apart while it is the interpreter running, the receiving side builds values of
// its own from the parts while it is. Nothing of one interpreter is reached by the other, and the
// copy keeps what a script sees of the values: key kinds, holes and hash order exactly, one table
// reached twice as one table, cycles as cycles. No step recurses, so any depth crosses.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lua/internal/environment.h"
#include "lua/internal/value.h"

namespace sorrel::lua {

struct LuaFunctionHandle;

class CrossingValues {
 public:
  // Sending side: appends a copy of the value. A value that cannot live in another interpreter
  // (an iterator, an io file) throws std::runtime_error naming its kind.
  void add(const Value& value);
  // Receiving side, once: the values in the order added, made in the interpreter running on this
  // thread.
  MultiValue take();

 private:
  // One value as the receiving side makes it: a scalar, or the number of its string, table or
  // function in the lists below.
  struct Item {
    ValueTag tag = ValueTag::Nil;
    union {
      std::int64_t integer = 0;
      double number;
      bool boolean;
      std::uint32_t index;
    };
  };
  // A table's parts as ranges of the item lists: its array part, holes included, then its live
  // hash entries in their order.
  struct TableParts {
    std::uint32_t arrayBegin = 0;
    std::uint32_t arrayCount = 0;
    std::uint32_t hashBegin = 0;
    std::uint32_t hashCount = 0;
  };

  Item itemOf(const Value& value);
  void takeApartPending();
  Value valueOf(Item item, const std::vector<Value>& tables);
  static std::uint32_t checkedIndex(std::size_t count);

  std::vector<Item> roots;
  std::vector<TableParts> tables;
  std::vector<Item> arrayItems;
  std::vector<TableKey> hashKeys;
  std::vector<Item> hashItems;
  std::vector<std::string> texts;
  std::vector<std::shared_ptr<LuaFunctionHandle>> functions;
  // Sending side: each table met gets its number once; those numbered but not yet taken apart.
  std::unordered_map<const Table*, std::uint32_t> numbers;
  std::vector<const Table*> pending;
};

}  // namespace sorrel::lua
