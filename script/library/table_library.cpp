// The table table: insert, remove, concat and sort over arrays and over tables used as
// sequences (keys "1".."n").
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "script/sorrel_script.h"
#include "script/values/string_text.h"

namespace sorrel {
namespace {

// Below this, insertion sort beats the general algorithm and keeps equal elements in order.
constexpr std::size_t kInsertionSortMaxElements = 8;

// Sequence tables are keyed by decimal text, so position 3 is the key "3"; every position lookup
// here goes through this.
std::string indexKey(std::int64_t i) { return std::to_string(i); }

// Thrown by a comparator call that left a soft error pending: the sort stops without writing.
struct SortAbandoned {};

// Stable; calls less(element, earlier element) only, and never leaves the vector's bounds
// whatever less answers.
template <typename Less>
void insertionSortVariables(std::vector<Variable>& v, Less& less) {
  for (std::size_t p = 1; p < v.size(); ++p) {
    Variable moving = std::move(v[p]);
    std::size_t q = p;
    // The comparison is strict, so an equal element stops the walk and stays after earlier equals.
    // q > 0 is tested first, so v[q - 1] is never read at the front.
    while (q > 0 && less(moving, v[q - 1])) {
      v[q] = std::move(v[q - 1]);
      --q;
    }
    v[q] = std::move(moving);
  }
}

// Top-down merge sort: every index it touches comes from the sizes, never from the comparator's
// answers, so an inconsistent comparator only yields an unspecified order.
template <typename Less>
void mergeSortVariables(std::vector<Variable>& v, std::vector<Variable>& scratch, std::size_t lo,
                        std::size_t hi, Less& less) {
  // A short run is moved out into its own vector and insertion-sorted, because
  // insertionSortVariables sorts a whole vector, then moved back into [lo, hi).
  if (hi - lo <= kInsertionSortMaxElements) {
    std::vector<Variable> run(std::make_move_iterator(v.begin() + static_cast<std::ptrdiff_t>(lo)),
                              std::make_move_iterator(v.begin() + static_cast<std::ptrdiff_t>(hi)));
    insertionSortVariables(run, less);
    std::move(run.begin(), run.end(), v.begin() + static_cast<std::ptrdiff_t>(lo));
    return;
  }
  const std::size_t mid = lo + (hi - lo) / 2;
  mergeSortVariables(v, scratch, lo, mid, less);
  mergeSortVariables(v, scratch, mid, hi, less);
  std::size_t a = lo;
  std::size_t b = mid;
  std::size_t out = lo;
  while (a < mid && b < hi) {
    // The right run's element is taken only when strictly less, so on ties the left run's element
    // goes first and the sort stays stable.
    if (less(v[b], v[a])) {
      scratch[out++] = std::move(v[b++]);
    } else {
      scratch[out++] = std::move(v[a++]);
    }
  }
  while (a < mid) scratch[out++] = std::move(v[a++]);
  while (b < hi) scratch[out++] = std::move(v[b++]);
  // The merged range goes back into v. The scratch slots in [lo, hi) are left moved-from and are
  // overwritten by the next merge that uses them.
  std::move(scratch.begin() + static_cast<std::ptrdiff_t>(lo),
            scratch.begin() + static_cast<std::ptrdiff_t>(hi),
            v.begin() + static_cast<std::ptrdiff_t>(lo));
}

bool allInts(const std::vector<Variable>& v) {
  return std::all_of(v.begin(), v.end(), [](const Variable& e) { return e.type == VarType::Int; });
}

// Two and three elements use fixed compare-and-swap steps. Example [3, 1, 2]: (0,1) gives [1, 3,
// 2], (1,2) gives [1, 2, 3], and (0,1) then changes nothing. Up to 8 use insertion sort, and
// larger inputs use std::sort, all comparing intValue only.
void sortInts(std::vector<Variable>& v) {
  auto intLess = [](const Variable& a, const Variable& b) { return a.intValue() < b.intValue(); };
  auto swapIfGreater = [&](std::size_t i, std::size_t j) {
    if (intLess(v[j], v[i])) std::swap(v[i], v[j]);
  };
  if (v.size() == 2) {
    swapIfGreater(0, 1);
  } else if (v.size() == 3) {
    swapIfGreater(0, 1);
    swapIfGreater(1, 2);
    swapIfGreater(0, 1);
  } else if (v.size() <= kInsertionSortMaxElements) {
    insertionSortVariables(v, intLess);
  } else {
    std::sort(v.begin(), v.end(), intLess);
  }
}

}  // namespace

Variable SorrelScript::insertFunction(const std::vector<Variable>& args) {
  return insertFunctionImpl(args.data(), args.size());
}

// The value is always the last argument. An out-of-range position is clamped to [1, size + 1],
// never an error. Example with size 3: position 10 appends at 4, and -2 inserts at the front. The
// new length is returned.
Variable SorrelScript::insertFunctionImpl(const Variable* args, std::size_t argc) {
  if (argc < 2 || argc > 3 ||
      (args[0].type != VarType::Array && args[0].type != VarType::Table)) {
    throw std::runtime_error("table['insert'](table[, pos], value) requires an array or table");
  }
  const Variable& value = args[argc - 1];
  if (args[0].type == VarType::Array) {
    const ArrayPtr* a = args[0].arrayPtr();
    if (!a || !*a) throw std::runtime_error("table['insert'](table[, pos], value) requires an array or table");
    VariableArray& array = **a;
    if (argc == 2) {
      array.push_back(value);
    } else {
      std::int64_t pos = toInt(args[1]);
      const auto size = static_cast<std::int64_t>(array.size());
      if (pos <= 0) pos = 1;
      if (pos > size + 1) pos = size + 1;
      array.insert(array.begin() + (pos - 1), value);
    }
    return Variable(static_cast<std::int32_t>(array.size()));
  }
  const TablePtr* t = args[0].tablePtr();
  if (!t || !*t) throw std::runtime_error("table['insert'](table[, pos], value) requires an array or table");
  VariableTable& table = **t;
  // Shifting runs from the top down, so each key is read before it is overwritten. Example with n
  // 3 and pos 2: "4" takes "3", "3" takes "2", then "2" takes the value.
  const std::int64_t n = numericTableLength(*t);
  std::int64_t pos = argc == 3 ? toInt(args[1]) : n + 1;
  if (pos <= 0) pos = 1;
  if (pos > n + 1) pos = n + 1;
  for (std::int64_t i = n; i >= pos; --i) table[indexKey(i + 1)] = table[indexKey(i)];
  table[indexKey(pos)] = value;
  // Reports that keys 1..n+1 now exist, so the next insert or remove finds the length without a
  // recount.
  markTableSequenceChanged(*t, n + 1);
  return Variable(static_cast<std::int32_t>(n + 1));
}

Variable SorrelScript::removeFunction(const std::vector<Variable>& args) {
  return removeFunctionImpl(args.data(), args.size());
}

// An empty container, or a position outside 1..length, gives nil instead of an error. The position
// defaults to the last element.
Variable SorrelScript::removeFunctionImpl(const Variable* args, std::size_t argc) {
  if (argc < 1 || argc > 2 ||
      (args[0].type != VarType::Array && args[0].type != VarType::Table)) {
    throw std::runtime_error("table['remove'](table[, pos]) requires an array or table");
  }
  if (args[0].type == VarType::Array) {
    VariableArray* array = args[0].array();
    if (!array || array->empty()) return Variable();
    const auto size = static_cast<std::int64_t>(array->size());
    const std::int64_t pos = argc == 2 ? toInt(args[1]) : size;
    if (pos < 1 || pos > size) return Variable();
    Variable removed = std::move((*array)[static_cast<std::size_t>(pos - 1)]);
    array->erase(array->begin() + (pos - 1));
    return removed;
  }
  const TablePtr* t = args[0].tablePtr();
  if (!t || !*t) return Variable();
  VariableTable& table = **t;
  const std::int64_t n = numericTableLength(*t);
  if (n < 1) return Variable();
  const std::int64_t pos = argc == 2 ? toInt(args[1]) : n;
  if (pos < 1 || pos > n) return Variable();
  // The removed value is copied out before the shift overwrites it. Example with n 3 and pos 1:
  // "1" takes "2", "2" takes "3", "3" is erased, and the length is reported as 2.
  Variable removed = table[indexKey(pos)];
  for (std::int64_t i = pos; i < n; ++i) table[indexKey(i)] = table[indexKey(i + 1)];
  table.erase(indexKey(n));
  markTableSequenceChanged(*t, n - 1);
  return removed;
}

Variable SorrelScript::concatFunction(const std::vector<Variable>& args) {
  return concatFunctionImpl(args.data(), args.size());
}

// Missing table positions are read as kNil, which is static so the lambda's returned reference
// outlives the call. The first pass sums estimated element sizes plus (j - i) separators to
// reserve once, and the second appends. Example: i 1, j 3, sep ", " adds 2 separators, so 4 bytes.
// i > j gives "".
Variable SorrelScript::concatFunctionImpl(const Variable* args, std::size_t argc) {
  if (argc < 1 || (args[0].type != VarType::Array && args[0].type != VarType::Table)) {
    throw std::runtime_error("table['concat'](table[, sep[, i[, j]]]) requires an array or table");
  }
  const std::string sep = argc >= 2 ? args[1].toString() : std::string();
  const VariableArray* array = args[0].type == VarType::Array ? args[0].array() : nullptr;
  const TablePtr* t = args[0].tablePtr();
  const VariableTable* table = (t && *t) ? t->get() : nullptr;
  std::int64_t size = 0;
  if (array) size = static_cast<std::int64_t>(array->size());
  if (table) size = numericTableLength(*t);
  std::int64_t i = argc >= 3 ? toInt(args[2]) : 1;
  std::int64_t j = argc >= 4 ? toInt(args[3]) : size;
  if (i <= 0) i = 1;
  if (j > size) j = size;
  if (i > j) return Variable("");
  static const Variable kNil;
  auto element = [&](std::int64_t k) -> const Variable& {
    if (array) return (*array)[static_cast<std::size_t>(k - 1)];
    const auto found = table->find(indexKey(k));
    return found == table->end() ? kNil : found->second;
  };
  std::size_t length = static_cast<std::size_t>(j - i) * sep.size();
  for (std::int64_t k = i; k <= j; ++k) length += estimateVariableStringSize(element(k));
  std::string out;
  out.reserve(length);
  for (std::int64_t k = i; k <= j; ++k) {
    if (k > i) out += sep;
    appendVariableStringFast(out, element(k));
  }
  return Variable(std::move(out));
}

Variable SorrelScript::sortFunction(const std::vector<Variable>& args) {
  return sortFunctionImpl(args.data(), args.size());
}

// Nil comp with only int elements takes sortInts. Otherwise a function comp is called per
// comparison, and any other comp value falls back to compareVariables order. Inputs of up to 8 use
// insertion sort with no scratch. The sorted values are written back only after the sort finished,
// and the container value itself is returned.
Variable SorrelScript::sortFunctionImpl(const Variable* args, std::size_t argc) {
  if (argc < 1 || argc > 2 ||
      (args[0].type != VarType::Array && args[0].type != VarType::Table)) {
    throw std::runtime_error("table['sort'](table[, comp]) requires an array or table");
  }
  const Variable container = args[0];
  const Variable comp = argc == 2 ? args[1] : Variable();

  // Script code may run during the sort (the comparator): it works on a copy, and the container
  // gets the sorted values only when the whole sort succeeded.
  std::vector<Variable> values;
  const TablePtr* t = container.tablePtr();
  std::int64_t n = 0;
  if (container.type == VarType::Array) {
    if (const VariableArray* a = container.array()) values = *a;
  } else if (t && *t) {
    n = numericTableLength(*t);
    values.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 1; i <= n; ++i) values.push_back((*t)->at(indexKey(i)));
  }

  if (values.size() >= 2) {
    if (comp.isNil() && allInts(values)) {
      sortInts(values);
    } else {
      const bool useComparator = comp.type == VarType::Function;
      auto less = [&](const Variable& a, const Variable& b) -> bool {
        if (!useComparator) return compareVariables(a, b) < 0;
        // The two operands are copied into a local pair so the callee gets them as pointer and
        // count.
        const Variable pair[2] = {a, b};
        const Variable answer = invokeCallableFast(comp, pair, 2);
        // Throwing is the only way out of the sort templates. It lands at the catch below, which
        // returns nil with the container untouched.
        if (shouldAbortForSoftRaisedError()) throw SortAbandoned{};
        return isTruthy(answer);
      };
      try {
        if (values.size() <= kInsertionSortMaxElements) {
          insertionSortVariables(values, less);
        } else {
          // Scratch is sized once for the whole sort; each merge uses only its own [lo, hi).
          std::vector<Variable> scratch(values.size());
          mergeSortVariables(values, scratch, 0, values.size(), less);
        }
      } catch (const SortAbandoned&) {
        return Variable();
      }
    }
  }

  if (container.type == VarType::Array) {
    if (VariableArray* a = container.array()) *a = std::move(values);
  } else if (t && *t && n >= 1) {
    for (std::int64_t i = 1; i <= n; ++i) (**t)[indexKey(i)] = std::move(values[static_cast<std::size_t>(i - 1)]);
    markTableMutated(*t);
  }
  return container;
}

}  // namespace sorrel
