// Direct control over arrays and tables beside the indexing syntax: array, len, push, reserve,
// get, set, pop, clear, erase, contains, keys and values.
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/container_limits.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {


// Clamps a size to INT32_MAX for return as a script int, e.g. 3000000000 becomes 2147483647.
std::int32_t countAsInt(std::size_t n) {
  return n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())
             ? std::numeric_limits<std::int32_t>::max()
             : static_cast<std::int32_t>(n);
}

}  // namespace

// Returns a fresh empty array; any argument is an error.
Variable SorrelScript::arrayBuiltin(const Variable*, std::size_t argc) {
  if (argc != 0) throw std::runtime_error("array() takes no arguments");
  return Variable::makeArray();
}

Variable SorrelScript::lenFunction(BuiltinArguments args) {
  if (args.size() != 1) throw std::runtime_error("len(x) requires exactly 1 argument");
  // The count comes from arrayLength and is clamped by countAsInt.
  return Variable(countAsInt(arrayLength(args[0])));
}

Variable SorrelScript::pushBuiltin(const Variable* args, std::size_t argc) {
  if (argc != 2) throw std::runtime_error("push(array, value) requires exactly 2 arguments");
  // Both the type and the pointer are checked, so an array-typed value with no storage also
  // throws.
  if (args[0].type != VarType::Array) {
    throw std::runtime_error("push(array, value): first argument must be an array");
  }
  const ArrayPtr* a = args[0].arrayPtr();
  if (!a || !*a) throw std::runtime_error("push(array, value): first argument must be an array");
  (*a)->push_back(args[1]);
  return Variable(countAsInt((*a)->size()));
}

Variable SorrelScript::reserveBuiltin(const Variable* args, std::size_t argc) {
  if (argc != 2) throw std::runtime_error("reserve(array, capacity) requires exactly 2 arguments");
  VariableArray* a = args[0].type == VarType::Array ? args[0].array() : nullptr;
  if (!a || args[1].type != VarType::Int) {
    throw std::runtime_error("reserve(array, capacity) expects (array, int)");
  }
  const std::int32_t capacity = args[1].intValue();
  if (capacity < 0) throw std::runtime_error("reserve(array, capacity): capacity must be >= 0");
  // No more than an array may ever grow to: reserve(a, 2000000000) would take about 100 GB.
  if (static_cast<std::size_t>(capacity) > kMaxContainerGrowElements) {
    throw std::runtime_error("reserve(array, capacity): capacity is too large");
  }
  // std::vector::reserve never shrinks, so the returned capacity is at least the request and may
  // be larger, e.g. reserve(a, 0) reports the current capacity.
  a->reserve(static_cast<std::size_t>(capacity));
  return Variable(countAsInt(a->capacity()));
}

Variable SorrelScript::getBuiltin(const Variable* args, std::size_t argc) {
  if (argc != 2 && argc != 3) {
    throw std::runtime_error("get(container, keyOrIndex[, defaultValue]) requires 2 or 3 arguments");
  }
  // The default replaces only a nil result, e.g. get(t, "x", 5) gives 5 when t.x is nil, while a
  // stored false is returned as is.
  Variable value = getIndexedValue(args[0], args[1]);
  if (argc == 3 && value.isNil()) return args[2];
  return value;
}

Variable SorrelScript::setBuiltin(const Variable* args, std::size_t argc) {
  if (argc != 3) {
    throw std::runtime_error("set(container, keyOrIndex, value) requires exactly 3 arguments");
  }
  const VarType t = args[0].type;
  if (t != VarType::Array && t != VarType::Table && t != VarType::String) {
    throw std::runtime_error(
        "set(container, keyOrIndex, value): container must be an array, table, or string");
  }
  if (t == VarType::Array) {
    // Such a key would turn only the function's own copy into a table and drop the write.
    int index = 0;
    // Indices start at 1; 0, negatives and keys that are not array indices throw.
    if (!tryGetArrayIndex(args[1], index) || index < 1) {
      throw std::runtime_error("set(array, index, value): index must be an int >= 1");
    }
  }
  // setIndexedValue needs a mutable container, so the argument is copied; a changed string comes
  // back as the result, while arrays and tables return the stored value.
  Variable container = args[0];
  setIndexedValue(container, args[1], args[2], true);
  if (container.type == VarType::String) return container;
  return args[2];
}

Variable SorrelScript::popFunction(const std::vector<Variable>& args) {
  if (args.size() != 1) throw std::runtime_error("pop(array) requires exactly 1 argument");
  if (args[0].type != VarType::Array) throw std::runtime_error("pop(array): argument must be an array");
  VariableArray* a = args[0].array();
  // An empty array or missing storage throws rather than returning nil.
  if (!a || a->empty()) throw std::runtime_error("pop(array): array is empty");
  // Moves the last element out before pop_back destroys its slot.
  Variable last = std::move(a->back());
  a->pop_back();
  return last;
}

Variable SorrelScript::clearFunction(const std::vector<Variable>& args) {
  if (args.size() != 1) throw std::runtime_error("clear(container) requires exactly 1 argument");
  if (args[0].type == VarType::Array) {
    // A null storage pointer is treated as already empty.
    if (VariableArray* a = args[0].array()) a->clear();
  } else if (args[0].type == VarType::Table) {
    const TablePtr* t = args[0].tablePtr();
    if (t && *t) {
      (*t)->clear();
      // Tables report the change through markTableMutated after clearing; arrays take no such step
      // here.
      markTableMutated(*t);
    }
  } else {
    throw std::runtime_error("clear(container): container must be an array or table");
  }
  return Variable(0);
}

Variable SorrelScript::eraseFunction(const std::vector<Variable>& args) {
  if (args.size() != 2) {
    throw std::runtime_error("erase(container, keyOrIndex) requires exactly 2 arguments");
  }
  if (args[0].type == VarType::Array) {
    if (args[1].type != VarType::Int) {
      throw std::runtime_error("erase(array, index): index must be an int");
    }
    VariableArray* a = args[0].array();
    const std::int32_t i = args[1].intValue();
    // Out-of-range indices return false instead of throwing, e.g. erase(a, 4) on a three-element
    // array.
    if (!a || i < 1 || static_cast<std::size_t>(i) > a->size()) return Variable(false);
    // Converts the 1-based index to 0-based; later elements shift down, so erase([a, b, c], 2)
    // leaves [a, c].
    a->erase(a->begin() + (i - 1));
    return Variable(true);
  }
  if (args[0].type != VarType::Table) {
    throw std::runtime_error("erase(container, keyOrIndex): container must be an array or table");
  }
  // Table keys are looked up as strings after keyToString.
  const std::string key = keyToString(args[1]);
  const TablePtr* t = args[0].tablePtr();
  if (!t || !*t || (*t)->erase(key) == 0) return Variable(false);
  // Only reached when a key was actually removed, so a miss never marks the table.
  markTableMutated(*t);
  return Variable(true);
}

Variable SorrelScript::containsFunction(const std::vector<Variable>& args) {
  if (args.size() != 2) {
    throw std::runtime_error("contains(container, valueOrKey) requires exactly 2 arguments");
  }
  if (args[0].type == VarType::Array) {
    if (const VariableArray* a = args[0].array()) {
      // Arrays are searched linearly by value with variablesEqual, while tables are checked for a
      // key, not a value.
      for (const Variable& e : *a) {
        if (variablesEqual(e, args[1])) return Variable(true);
      }
    }
    return Variable(false);
  }
  if (args[0].type != VarType::Table) {
    throw std::runtime_error(
        "contains(container, valueOrKey): container must be an array or table");
  }
  const std::string key = keyToString(args[1]);
  const VariableTable* t = args[0].table();
  // A table with no storage counts as containing nothing.
  return Variable(t != nullptr && t->count(key) != 0);
}

Variable SorrelScript::keysFunction(const std::vector<Variable>& args) {
  if (args.size() != 1 || args[0].type != VarType::Table) {
    throw std::runtime_error("keys(table) requires exactly 1 table argument");
  }
  std::vector<Variable> keys;
  const TablePtr* t = args[0].tablePtr();
  if (t && *t) {
    // Keys come back as strings in the order getSortedTableKeys gives.
    const std::vector<std::string>& sorted = getSortedTableKeys(*t);
    keys.reserve(sorted.size());
    for (const std::string& k : sorted) keys.emplace_back(k);
  }
  return Variable(std::move(keys));
}

Variable SorrelScript::valuesFunction(const std::vector<Variable>& args) {
  if (args.size() != 1) throw std::runtime_error("values(container) requires exactly 1 argument");
  // An array argument is returned directly instead of being rebuilt.
  if (args[0].type == VarType::Array) return args[0];
  if (args[0].type != VarType::Table) {
    throw std::runtime_error("values(container): container must be an array or table");
  }
  std::vector<Variable> values;
  if (const VariableTable* t = args[0].table()) {
    values.reserve(t->size());
    // Values follow the table's own iteration order rather than getSortedTableKeys.
    for (const auto& entry : *t) values.push_back(entry.second);
  }
  return Variable(std::move(values));
}

}  // namespace sorrel
