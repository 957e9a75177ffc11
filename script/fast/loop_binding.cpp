/*
 * Writes one loop step's values into the scope's leading entries, as a key/value pair or as an
 * element taken apart, clearing the extra names to nil.
 */
#include "script/fast/loop_binding.h"

#include <utility>
#include <vector>

namespace sorrel {

void bindLoopPair(Scope& vars, std::size_t names, Variable key, Variable value) {
  if (names == 1) {
    std::vector<Variable> pair;
    pair.reserve(2);
    pair.push_back(std::move(key));
    pair.push_back(std::move(value));
    vars[0].second = Variable(std::move(pair));
    return;
  }
  vars[0].second = std::move(key);
  vars[1].second = std::move(value);
  for (std::size_t i = 2; i < names; ++i) vars[i].second = Variable();
}

void bindLoopSpread(Scope& vars, std::size_t names, const Variable& element) {
  if (names == 1) {
    vars[0].second = element;
    return;
  }
  // A non-array element leaves parts null, so the first name takes the whole element; e.g. array
  // {1, 2} over three names binds 1, 2, nil.
  const VariableArray* parts = element.type == VarType::Array ? element.array() : nullptr;
  for (std::size_t k = 0; k < names; ++k) {
    if (parts) {
      vars[k].second = k < parts->size() ? (*parts)[k] : Variable();
    } else {
      vars[k].second = k == 0 ? element : Variable();
    }
  }
}

}  // namespace sorrel
