#pragma once
// Value operations that need no interpreter: compound assignment in place and array promotion.

#include "script/values/value.h"

namespace sorrel {

// target = target op b for "+", "-", "*", "/", "\", "%" with the results and errors of
// SorrelScript::performOperation; false (target unchanged) when the caller must take that path.
bool tryApplyOperationInPlace(Variable& target, char op, const Variable& b);

// Replaces an array value by a table keyed "1", "2", ...; other copies keep the array.
void promoteArrayVariableToTable(Variable& v);

}  // namespace sorrel
