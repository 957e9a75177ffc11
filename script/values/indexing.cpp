// Reading and writing elements of arrays, tables and strings, with array growth and the silent
// promotion of an array to a table.
#include <algorithm>
#include <new>
#include <stdexcept>

#include "common/container_limits.h"
#include "common/number_text.h"
#include "common/saturating.h"
#include "script/sorrel_script.h"
#include "script/values/value_operations.h"

namespace sorrel {
namespace {

// Marked noreturn so the default branches of getIndexedValue and setIndexedValue can end without
// returning a value.
[[noreturn]] void notIndexable() {
  throw std::runtime_error("Indexing requires an array, table, or string");
}

// Grows the array to `count` elements (new ones nil), reporting failures as script errors.
void growArray(VariableArray& array, std::size_t count) {
  // The count is a 1-based position, so it is also the new size, and it is checked before anything
  // is allocated.
  if (count > kMaxContainerGrowElements) {
    throw std::runtime_error("Array index " + formatInteger(static_cast<long long>(count)) +
                             " is too large: arrays grow to at most " +
                             formatInteger(static_cast<long long>(kMaxContainerGrowElements)) +
                             " elements");
  }
  try {
    // Each growth copies every element into fresh pages. Growing fourfold, the earlier copies
    // touch a third of the final size instead of all of it; capacity never written is never
    // touched, so it costs address space, not memory.
    if (count > array.capacity()) {
      // For example, capacity 10 and count 11 reserve min(40, limit) = 40, so the next writes need
      // no new allocation. An empty array (capacity 0) reserves exactly count.
      array.reserve(std::max(count, std::min(array.capacity() * 4, kMaxContainerGrowElements)));
    }
    array.resize(count);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("Out of memory while growing an array");
  } catch (const std::length_error&) {
    throw std::runtime_error("Out of memory while growing an array");
  }
}

// The array payload, made when a moved-from value holds none.
ArrayPtr arrayPayload(Variable& container) {
  // A value tagged Array with a null payload (moved-from) gets a fresh empty array. The returned
  // shared pointer keeps the array alive for the caller.
  const ArrayPtr* p = container.arrayPtr();
  if (p && *p) return *p;
  ArrayPtr fresh = std::make_shared<VariableArray>();
  container.setArrayPayload(fresh);
  return fresh;
}

TablePtr tablePayload(Variable& container) {
  const TablePtr* p = container.tablePtr();
  if (p && *p) return *p;
  TablePtr fresh = std::make_shared<VariableTable>();
  container.setTablePayload(fresh);
  return fresh;
}

}  // namespace

// Values of any other tag are left unchanged. Element i is stored under the key text of i+1, so
// [a, b] becomes {"1": a, "2": b}. A null payload becomes an empty table.
void promoteArrayVariableToTable(Variable& v) {
  if (v.type != VarType::Array) return;
  VariableTable entries;
  if (const VariableArray* a = v.array()) {
    entries.reserve(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) {
      entries.emplace(formatInteger(static_cast<long long>(i) + 1), (*a)[i]);
    }
  }
  // The copy-then-release assignment of Variable lets the old array go only after the table is in
  // place.
  v = Variable(std::move(entries));
}

// An int key is accepted as it stands, whatever its sign. A float is accepted only if it is
// finite, whole and inside the int32 span (3.0 gives 3; 2.5, NaN and inf give false). 2147483648
// is the closest float bound, because 2147483647 has no float form.
bool SorrelScript::tryGetArrayIndex(const Variable& key, int& index) const {
  if (key.type == VarType::Int) {
    index = key.intValue();
    return true;
  }
  if (key.type != VarType::Float) return false;
  const float f = key.floatValue();
  if (!std::isfinite(f) || f != std::trunc(f) || f < -2147483648.0f || f > 2147483648.0f) {
    return false;
  }
  index = saturatingCast<std::int32_t>(static_cast<double>(f));
  return true;
}

// Only positive whole numbers qualify. 0, negatives, fractions and strings return false.
bool SorrelScript::prefersArrayStorage(const Variable& key) const {
  int index = 0;
  return tryGetArrayIndex(key, index) && index >= 1;
}

// A moved-from array or table counts as 0. A string reports its byte count.
std::size_t SorrelScript::arrayLength(const Variable& v) const {
  switch (v.type) {
    case VarType::Array:
      return v.array() ? v.array()->size() : 0;
    case VarType::Table: {
      const TablePtr* t = v.tablePtr();
      return t ? static_cast<std::size_t>(numericTableLength(*t)) : 0;
    }
    case VarType::String:
      return v.stringValue().size();
    default:
      throw std::runtime_error("len(x) expects an array, table, or string");
  }
}

// Reads never throw for a missing element. On an array of 3, keys 4, 0 or "x" all give nil.
Variable SorrelScript::getIndexedValue(const Variable& container, const Variable& key) {
  switch (container.type) {
    case VarType::Array: {
      const VariableArray* a = container.array();
      int index = 0;
      if (!a || !tryGetArrayIndex(key, index) || index < 1 ||
          static_cast<std::size_t>(index) > a->size()) {
        return Variable();
      }
      return (*a)[static_cast<std::size_t>(index) - 1];
    }
    case VarType::Table: {
      // The key text is computed first, so an unusable key throws even when the table payload is
      // null.
      const std::string text = keyToString(key);
      const VariableTable* t = container.table();
      if (!t) return Variable();
      auto it = t->find(text);
      return it == t->end() ? Variable() : it->second;
    }
    case VarType::String: {
      const std::string& s = container.stringValue();
      // This is 1-based and yields a one-byte string: "abc"[2] gives "b". A float key, even a
      // whole one, falls through to the error below.
      if (key.type == VarType::Int) {
        const std::int32_t i = key.intValue();
        if (i < 1 || static_cast<std::size_t>(i) > s.size()) return Variable();
        return Variable(std::string(1, s[static_cast<std::size_t>(i) - 1]));
      }
      if (key.type != VarType::String) {
        throw std::runtime_error("String index must be an int or string method name");
      }
      // A string key is looked up in the global "string" table. If that table is missing, or the
      // name is not a function there, the result is nil.
      const Variable* library = resolveVariablePtr("string");
      if (!library || library->type != VarType::Table || !library->table()) return Variable();
      auto it = library->table()->find(key.stringValue());
      if (it == library->table()->end() || it->second.type != VarType::Function) return Variable();
      // A bound method: the string goes first, and a leading argument equal to it is dropped, so
      // s['upper']() and s['upper'](s) both see the string once.
      auto bound = std::make_shared<ScriptCallable>();
      // The string and the method are captured by value, so later changes to the source variable
      // do not reach the bound method. The interpreter itself is captured by pointer.
      bound->function = [this, method = it->second, self = s](const std::vector<Variable>& args) {
        std::vector<Variable> callArgs;
        callArgs.reserve(args.size() + 1);
        callArgs.emplace_back(self);
        std::size_t first = 0;
        // With s = "hi", calling s['upper']("hi") passes ["hi"], and s['upper']("x") passes ["hi",
        // "x"].
        if (!args.empty() && args[0].type == VarType::String && args[0].stringValue() == self) {
          first = 1;
        }
        callArgs.insert(callArgs.end(), args.begin() + static_cast<std::ptrdiff_t>(first),
                        args.end());
        return invokeCallable(method, callArgs);
      };
      return Variable(bound);
    }
    default:
      notIndexable();
  }
}

// Returns a reference into the container's payload. A later growth of the same array invalidates
// it, so callers use it before any other write.
Variable& SorrelScript::getIndexedValueMutable(Variable& container, const Variable& key,
                                               bool create) {
  if (container.type == VarType::Array) {
    // Held across growth and promotion: the container may be an element of its own array.
    const ArrayPtr array = arrayPayload(container);
    int index = 0;
    const bool usable = tryGetArrayIndex(key, index);
    // With create, a key that is not a positive whole number turns the array into a table. The
    // retry then takes the table branch.
    if (!usable || index < 1) {
      if (!create) {
        throw std::runtime_error(usable ? "Array index must be >= 1" : "Array index must be an int");
      }
      promoteArrayVariableToTable(container);
      return getIndexedValueMutable(container, key, create);
    }
    const std::size_t position = static_cast<std::size_t>(index);
    // On an array of size 2, index 5 grows it to 5, with slots 3 and 4 nil, and returns slot 5.
    if (position > array->size()) {
      if (!create) throw std::runtime_error("Array index out of range");
      growArray(*array, position);
    }
    return (*array)[position - 1];
  }
  if (container.type == VarType::Table) {
    const std::string text = keyToString(key);
    const TablePtr table = tablePayload(container);
    auto it = table->find(text);
    if (it != table->end()) return it->second;
    if (!create) throw std::runtime_error("Table key not found: " + text);
    // The key is inserted with a nil value, and markTableKeyAdded is told of the new key.
    Variable& slot = (*table)[text];
    markTableKeyAdded(table, text);
    return slot;
  }
  // Strings land here too: a single byte cannot be handed out as a Variable reference.
  throw std::runtime_error("Indexing requires an array or table");
}

// Follows the same rules as getIndexedValueMutable, but assigns in place, and also accepts
// strings.
void SorrelScript::setIndexedValue(Variable& container, const Variable& key, const Variable& value,
                                   bool create) {
  switch (container.type) {
    case VarType::Array: {
      const ArrayPtr array = arrayPayload(container);
      int index = 0;
      const bool usable = tryGetArrayIndex(key, index);
      if (!usable || index < 1) {
        if (!create) {
          throw std::runtime_error(usable ? "Array index must be >= 1"
                                          : "Array index must be an int");
        }
        promoteArrayVariableToTable(container);
        setIndexedValue(container, key, value, create);
        return;
      }
      const std::size_t position = static_cast<std::size_t>(index);
      if (position > array->size()) {
        if (!create) throw std::runtime_error("Array index out of range");
        // The value may be an element of this array; growing would move it.
        Variable held = value;
        growArray(*array, position);
        (*array)[position - 1] = std::move(held);
        return;
      }
      (*array)[position - 1] = value;
      return;
    }
    case VarType::Table: {
      const std::string text = keyToString(key);
      const TablePtr table = tablePayload(container);
      auto it = table->find(text);
      if (it != table->end()) {
        it->second = value;
        return;
      }
      if (!create) throw std::runtime_error("Table key not found: " + text);
      Variable held = value;
      table->emplace(text, std::move(held));
      markTableKeyAdded(table, text);
      return;
    }
    case VarType::String: {
      // Only one existing byte is replaced, and the length never changes: "abc", 2, "x" gives
      // "axc". Strings are copied with their value, so only this variable sees the change.
      if (key.type != VarType::Int) throw std::runtime_error("String index must be an int");
      if (value.type != VarType::String) {
        throw std::runtime_error("String element assignment requires a string value");
      }
      if (value.stringValue().size() != 1) {
        throw std::runtime_error("String element assignment requires a single-character string");
      }
      std::string& s = container.mutableStringValue();
      const std::int32_t i = key.intValue();
      if (i < 1 || static_cast<std::size_t>(i) > s.size()) {
        throw std::runtime_error("String index out of range");
      }
      s[static_cast<std::size_t>(i) - 1] = value.stringValue()[0];
      return;
    }
    default:
      notIndexable();
  }
}

}  // namespace sorrel
