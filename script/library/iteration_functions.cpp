// pairs, ipairs and next: the entries of an array by index and of a table in the interpreter's one
// iteration order, served from the per-table key cache.
#include <stdexcept>
#include <string>

#include "script/library/builtin_results.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

// Builds the two-element array {key, value} that pairs and ipairs return for each entry; the key
// is moved in and the value is taken by const reference.
Variable makePair(Variable key, const Variable& value) {
  return Variable(std::vector<Variable>{std::move(key), value});
}

// Turns an array into {index, element} pairs with 1-based Int keys, so a three-element array gives
// keys 1, 2 and 3; a container with no array behind it yields an empty list.
Variable arrayPairs(const Variable& container) {
  std::vector<Variable> pairs;
  if (const VariableArray* a = container.array()) {
    pairs.reserve(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) {
      pairs.push_back(makePair(Variable(static_cast<std::int32_t>(i + 1)), (*a)[i]));
    }
  }
  return Variable(std::move(pairs));
}

}  // namespace

// Builds the whole pair list at once instead of stepping through it. Table keys come as two
// parallel vectors: the string form used to look the value up, and the key Variable handed back to
// the script. The p-th pair therefore takes its key from one vector and its value through the
// other.
Variable SorrelScript::pairsFunction(const std::vector<Variable>& args) {
  if (args.size() != 1) throw std::runtime_error("pairs(container) requires exactly 1 argument");
  const Variable& c = args[0];
  if (c.type == VarType::Array) return arrayPairs(c);
  if (c.type != VarType::Table) throw std::runtime_error("pairs(container) expects an array or table");
  std::vector<Variable> pairs;
  const TablePtr* table = c.tablePtr();
  if (table && *table) {
    const std::vector<std::string>& keys = getIterationTableKeys(*table);
    const std::vector<Variable>& keyValues = getIterationTableKeyValues(*table);
    pairs.reserve(keys.size());
    for (std::size_t p = 0; p < keys.size(); ++p) {
      pairs.push_back(makePair(keyValues[p], (*table)->at(keys[p])));
    }
  }
  return Variable(std::move(pairs));
}

Variable SorrelScript::ipairsFunction(const std::vector<Variable>& args) {
  if (args.size() != 1) throw std::runtime_error("ipairs(container) requires exactly 1 argument");
  const Variable& c = args[0];
  if (c.type == VarType::Array) return arrayPairs(c);
  if (c.type != VarType::Table) {
    throw std::runtime_error("ipairs(container) expects an array or table");
  }
  std::vector<Variable> pairs;
  const TablePtr* table = c.tablePtr();
  if (table && *table) {
    // Walks the string keys "1", "2", ... up to numericTableLength and gives Int keys 1..n; a null
    // table pointer gives an empty list.
    const std::int32_t n = numericTableLength(*table);
    pairs.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 1; i <= n; ++i) {
      pairs.push_back(makePair(Variable(i), (*table)->at(std::to_string(i))));
    }
  }
  return Variable(std::move(pairs));
}

// Returns nil once iteration is finished, otherwise the key and value as a two-value multi.
Variable SorrelScript::nextFunction(BuiltinArguments args) {
  Variable key;
  Variable value;
  if (!nextEntry(*this, args.data(), args.size(), key, value)) return Variable();
  return Variable::makeMulti(std::vector<Variable>{std::move(key), std::move(value)});
}

// Shared core of next: fills key and value with the entry after args[1], or the first entry when
// the key is missing or nil, and returns false when there is none.
bool nextEntry(SorrelScript& s, const Variable* args, std::size_t argc, Variable& key,
               Variable& value) {
  if (argc < 1 || argc > 2) {
    throw std::runtime_error("next(container[, key]) requires 1 or 2 arguments");
  }
  const Variable& c = args[0];
  const bool hasKey = argc == 2 && !args[1].isNil();
  if (c.type == VarType::Array) {
    const VariableArray* a = c.array();
    if (!a || a->empty()) return false;
    // The index is 1-based: key 3 gives index 4, which is vector slot 3, the entry after key 3,
    // and key 0 gives the first element. The 64-bit sum keeps the largest Int key from wrapping. A
    // non-Int key, an index below 1 or one past the end ends iteration.
    std::int64_t index = 1;
    if (hasKey) {
      if (args[1].type != VarType::Int) return false;
      index = static_cast<std::int64_t>(args[1].intValue()) + 1;
    }
    if (index < 1 || index > static_cast<std::int64_t>(a->size())) return false;
    key = Variable(static_cast<std::int32_t>(index));
    value = (*a)[static_cast<std::size_t>(index - 1)];
    return true;
  }
  if (c.type != VarType::Table) {
    throw std::runtime_error("next(container[, key]) expects an array or table");
  }
  const TablePtr* table = c.tablePtr();
  if (!table || !*table || (*table)->empty()) return false;
  // The key index maps a key's string form to its slot in the iteration order, so the successor is
  // the next slot. An unknown key ends iteration rather than restarting it.
  std::size_t position = 0;
  if (hasKey) {
    const std::string keyText = s.keyToString(args[1]);
    const auto& index = s.getIterationTableKeyIndex(*table);
    const auto found = index.find(keyText);
    if (found == index.end()) return false;
    position = found->second + 1;
  }
  const std::vector<std::string>& keys = s.getIterationTableKeys(*table);
  if (position >= keys.size()) return false;
  key = s.getIterationTableKeyValues(*table)[position];
  value = (*table)->at(keys[position]);
  return true;
}

}  // namespace sorrel
