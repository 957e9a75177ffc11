// The table, math and os libraries.
#include <cmath>
#include <cstdlib>

#include "lua/internal/vm_state.h"

namespace sorrel::lua {

namespace {

// Removes the element at the given position (default n, the sequence length) and shifts later ones
// down by one. An empty sequence or a position past n returns nil and leaves the table unchanged.
// A position below 1 is raised to 1. Example: on {a,b,c}, remove(t,1) returns a and leaves {b,c}.
MultiValue tableRemove(LuaVM&, ValueSpan args, std::uint32_t line) {
  requireArgumentCount("table.remove", args.size(), 1, 2);
  auto table = requireTable("table.remove", args, 0, line);
  auto n = static_cast<std::int64_t>(tableSequenceLength(table));
  if (n == 0) return MultiValue(Value());
  std::int64_t position = n;
  if (args.size() >= 2) position = std::max<std::int64_t>(1, requireInteger("table.remove", args, 1, line));
  if (position > n) return MultiValue(Value());
  // This fast path applies only when every key 1..n sits in the array part, so the shift can index
  // the vector directly.
  if (table->hash.empty() && static_cast<std::uint64_t>(n) <= table->array.size()) {
    auto& array = table->array;
    auto at = static_cast<std::size_t>(position - 1);
    Value kept = std::move(array[at]);
    for (std::size_t i = at; i + 1 < static_cast<std::size_t>(n); ++i) array[i] = std::move(array[i + 1]);
    array[static_cast<std::size_t>(n - 1)] = Value();
    while (!array.empty() && array.back().isNil()) array.pop_back();
    // The array was written directly, bypassing tableSetByKey, so the version is bumped here to
    // invalidate the cached length.
    ++table->version;
    return MultiValue(std::move(kept));
  }
  // Keys 1..n may be split between the array and hash parts. Each read and store goes through the
  // key functions, which look in both parts and keep the length cache current.
  Value kept = tableGetByKey(table, TableKey::makeInteger(position));
  for (std::int64_t i = position; i < n; ++i) {
    tableSetByKey(table, TableKey::makeInteger(i), tableGetByKey(table, TableKey::makeInteger(i + 1)));
  }
  // Clearing key n leaves the sequence one shorter.
  tableSetByKey(table, TableKey::makeInteger(n), Value());
  return MultiValue(std::move(kept));
}

// Joins elements 1..n with the separator. Non-string elements and the separator are converted with
// toString, so numbers, booleans and tables are printed rather than rejected.
MultiValue tableConcat(LuaVM&, ValueSpan args, std::uint32_t line) {
  requireArgumentCount("table.concat", args.size(), 1, 2);
  auto table = requireTable("table.concat", args, 0, line);
  std::string separator = args.size() >= 2 ? args[1].toString() : "";
  std::uint64_t n = tableSequenceLength(table);
  std::string out;
  bool direct = table->hash.empty() && n <= table->array.size();
  for (std::uint64_t i = 1; i <= n; ++i) {
    if (i > 1) out += separator;
    const Value v = direct ? table->array[static_cast<std::size_t>(i - 1)]
                           : tableGetByKey(table, TableKey::makeInteger(static_cast<std::int64_t>(i)));
    if (v.tag == ValueTag::String) out += v.str();
    else out += v.toString();
  }
  return MultiValue(Value(std::move(out)));
}

// Merge sort over a copy: it reads and writes only inside its ranges whatever the comparator
// answers, so an inconsistent or table-changing comparator cannot push it out of bounds.
template <typename Less>
void mergeSort(std::vector<Value>& values, Less&& less) {
  // Bottom-up passes merge runs of width 1, 2, 4 and so on into the buffer. Each pass writes every
  // index, so the stale buffer contents never leak. Five values take three passes.
  std::vector<Value> buffer(values.size());
  for (std::size_t width = 1; width < values.size(); width *= 2) {
    for (std::size_t lo = 0; lo < values.size(); lo += 2 * width) {
      std::size_t mid = std::min(lo + width, values.size());
      std::size_t hi = std::min(lo + 2 * width, values.size());
      std::size_t a = lo, b = mid, k = lo;
      while (a < mid && b < hi) {
        // An element is taken from the right run only when it is strictly less, so equal elements
        // keep their order and the sort is stable.
        if (less(values[b], values[a])) buffer[k++] = values[b++];
        else buffer[k++] = values[a++];
      }
      while (a < mid) buffer[k++] = values[a++];
      while (b < hi) buffer[k++] = values[b++];
    }
    // The merged buffer becomes the current order, and the old vector serves as scratch for the
    // next pass.
    values.swap(buffer);
  }
}

// Copies elements 1..n, sorts the copy, then writes it back and returns the table. An error raised
// by the comparator leaves the table untouched. Without a comparator, two numbers compare as
// doubles; any other pair compares by toString text.
MultiValue tableSort(LuaVM& vm, ValueSpan args, std::uint32_t line) {
  requireArgumentCount("table.sort", args.size(), 1, 2);
  auto table = requireTable("table.sort", args, 0, line);
  if (args.size() >= 2 && args[1].tag != ValueTag::Function) {
    failRuntime(line, "table.sort comparator must be a function");
  }
  auto n = static_cast<std::size_t>(tableSequenceLength(table));
  std::vector<Value> values;
  values.reserve(n);
  for (std::size_t i = 1; i <= n; ++i) {
    values.push_back(tableGetByKey(table, TableKey::makeInteger(static_cast<std::int64_t>(i))));
  }
  if (args.size() >= 2) {
    Value comparator = args[1];
    LuaVM::Impl& state = implOf(vm);
    mergeSort(values, [&](const Value& a, const Value& b) {
      Value pair[2] = {a, b};
      // Only the comparator's first result counts, read by truthiness.
      return firstOrNil(state.callValue(comparator, ValueSpan(pair, 2), line)).isTruthy();
    });
  } else {
    mergeSort(values, [](const Value& a, const Value& b) {
      if (a.isNumber() && b.isNumber()) return a.asFloat() < b.asFloat();
      return a.toString() < b.toString();
    });
  }
  // Written back only now that the sort finished; the comparator may have changed the table.
  if (table->hash.empty() && n <= table->array.size()) {
    // The fast-path condition is checked again after the sort, because the comparator may have
    // moved keys into the hash part.
    for (std::size_t i = 0; i < n; ++i) table->array[i] = std::move(values[i]);
    ++table->version;
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      tableSetByKey(table, TableKey::makeInteger(static_cast<std::int64_t>(i) + 1), values[i]);
    }
  }
  return MultiValue(Value(table));
}

// Every argument must be a number, and all are compared as doubles. numericResult turns an
// integral result back into an integer, so math.max(1, 2.5) gives 2.5 and math.min(3, 2.0) gives
// 2.
MultiValue extreme(const char* name, ValueSpan args, std::uint32_t line, bool wantMax) {
  requireArgumentCount(name, args.size(), 1, kUnboundedArguments);
  double best = requireNumber(name, args, 0, line);
  for (std::size_t i = 1; i < args.size(); ++i) {
    double v = requireNumber(name, args, i, line);
    if (wantMax ? v > best : v < best) best = v;
  }
  return MultiValue(numericResult(best));
}

}  // namespace

void bindTableLibrary(LuaVM::Impl& vm, const std::shared_ptr<Table>& table) {
  vm.bindTableFunction(table, "remove", tableRemove);
  vm.bindTableFunction(table, "concat", tableConcat);
  vm.bindTableFunction(table, "sort", tableSort);
}

void bindMathLibrary(LuaVM::Impl& vm, const std::shared_ptr<Table>& table) {
  vm.bindTableFunction(table, "min", [](LuaVM&, ValueSpan args, std::uint32_t line) {
    return extreme("math.min", args, line, false);
  });
  vm.bindTableFunction(table, "max", [](LuaVM&, ValueSpan args, std::uint32_t line) {
    return extreme("math.max", args, line, true);
  });
  vm.bindTableFunction(table, "floor", [](LuaVM&, ValueSpan args, std::uint32_t line) {
    requireArgumentCount("math.floor", args.size(), 1, 1);
    return MultiValue(numericResult(std::floor(requireNumber("math.floor", args, 0, line))));
  });
}

void bindOsLibrary(LuaVM::Impl& vm, const std::shared_ptr<Table>& table) {
  vm.bindTableFunction(table, "execute", [](LuaVM&, ValueSpan args, std::uint32_t line) {
    requireArgumentCount("os.execute", args.size(), 1, 1);
    const std::string& command = requireString("os.execute", args, 0, line);
    std::fflush(nullptr);  // output written so far comes before the command's own
    // The raw status from std::system is returned unchanged as an integer.
    return MultiValue(Value(static_cast<std::int64_t>(std::system(command.c_str()))));
  });
  vm.bindTableFunction(table, "exit", [](LuaVM&, ValueSpan args, std::uint32_t line) -> MultiValue {
    requireArgumentCount("os.exit", args.size(), 0, 1);
    std::int64_t status = args.empty() ? 0 : requireInteger("os.exit", args, 0, line);
    // The status is cut to 32 bits, so 2^32+1 becomes 1. Throwing ExitSignal carries the status
    // out through the interpreter to whatever catches it.
    throw ExitSignal{static_cast<std::int32_t>(static_cast<std::uint32_t>(status))};
  });
}

}  // namespace sorrel::lua
