// Registration of the standard library, the argument kit, and the core, table and math functions.
#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "common/number_text.h"
#include "ruby/bytecode_file.h"
#include "ruby/compiler.h"
#include "ruby/lexer.h"
#include "ruby/library_kit.h"
#include "ruby/value_operations.h"
#include "ruby/vm_state.h"

namespace sorrel::ruby {
namespace {

// 2^63 as a double: the first whole number above the signed 64-bit range.
constexpr double kTwoToThe63 = 9223372036854775808.0;
// The bases strtoll understands.
constexpr std::int64_t kMinNumberBase = 2;
constexpr std::int64_t kMaxNumberBase = 36;
// pi / 180, the degree-to-radian factor.
constexpr double kRadiansPerDegree = 0.017453292519943295;

// Writes the text's bytes to stdout exactly as they are, embedded NUL bytes included, with no
// newline added.
void writeOut(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Builds the two-element [ok, value] array that pcall returns.
RubyValue pairResult(bool ok, RubyValue value) {
  return RubyValue(RubyArray{RubyValue(ok), std::move(value)});
}

// Accepts text only when strtoll consumes every character without overflow. In base 10, "42" gives
// 42, while "", "12a" and a value past the long long range give false. Leading whitespace and a
// sign still pass, as strtoll allows them.
bool parseIntegerString(const std::string& text, int base, std::int64_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(text.c_str(), &end, base);
  if (errno == ERANGE || end != text.c_str() + text.size()) return false;
  value = parsed;
  return true;
}

// Numeric inputs come back through numericResult, so 3.0 becomes the integer 3, and types other
// than numbers and strings give the default value. With a base the string parses as an integer in
// that base, so "ff" in base 16 gives 255. Without one, text holding '.', 'e' or 'E' parses as a
// double and anything else as a base-10 integer. Parse failures give the default value rather than
// an error.
RubyValue toNumber(const Arguments& args) {
  requireArgumentCount("to_number", args.size(), 1, 2);
  const RubyValue& value = args[0];
  if (isNumeric(value)) return numericResult(value.asFloat());
  if (value.type != RubyValueType::String) return RubyValue();
  const std::string& text = value.asString();
  if (args.size() == 2) {
    // Range-checked on the full value: a base like 2^32 + 10 must not narrow into range.
    const std::int64_t base = requireIntegerArgument("to_number", args, 1);
    if (base < kMinNumberBase || base > kMaxNumberBase) {
      throw std::runtime_error("to_number base must be between 2 and 36");
    }
    std::int64_t parsed = 0;
    if (!parseIntegerString(text, static_cast<int>(base), parsed)) return RubyValue();
    return RubyValue(parsed);
  }
  if (text.find_first_of(".eE") != std::string::npos) {
    char* end = nullptr;
    errno = 0;
    // This result also passes through numericResult, so "1e3" yields the integer 1000 while "2.5"
    // stays 2.5. Empty parses, leftover text and overflow give the default value.
    const double parsed = strtodC(text.c_str(), &end);
    if (errno == ERANGE || end == text.c_str() || end != text.c_str() + text.size()) {
      return RubyValue();
    }
    return numericResult(parsed);
  }
  std::int64_t parsed = 0;
  if (!parseIntegerString(text, 10, parsed)) return RubyValue();
  return RubyValue(parsed);
}

// Compiles the source through the same byte round trip as runBytecode, then wraps function 0 as a
// callable without running it. Compile errors throw out of load, and the chunk name defaults to
// "<load>".
RubyValue loadChunk(RubyVM::Impl& state, const Arguments& args) {
  requireArgumentCount("load", args.size(), 1, 2);
  const std::string& source = requireStringArgument("load", args, 0);
  const std::string chunk = args.size() == 2 ? requireStringArgument("load", args, 1) : "<load>";
  auto program = std::make_shared<Program>(deserializeProgram(state.compileScript(source, chunk)));
  return makeFunctionValue(makeScriptFunction("<load>", 0, std::move(program)));
}

// Map keys come back sorted in std::string order, so a map with keys b and a gives ["a", "b"]. A
// three-element array gives its indexes [0, 1, 2], and any other type throws.
RubyValue keysOf(const Arguments& args) {
  requireArgumentCount("keys", args.size(), 1, 1);
  const RubyValue& value = args[0];
  RubyArray out;
  if (value.type == RubyValueType::Map) {
    std::vector<std::string> keys;
    keys.reserve(value.asMap().size());
    for (const auto& entry : value.asMap()) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    for (std::string& key : keys) out.emplace_back(std::move(key));
  } else if (value.type == RubyValueType::Array) {
    const std::size_t n = value.asArray().size();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(static_cast<std::int64_t>(i));
  } else {
    throw std::runtime_error("keys expects an array or map");
  }
  return RubyValue(std::move(out));
}

// Returns a mutable reference to the array inside the argument, so the table functions change it
// in place. Non-arrays throw with the given message.
RubyArray& arrayOrFail(const RubyValue& value, const char* message) {
  if (value.type != RubyValueType::Array) throw std::runtime_error(message);
  return const_cast<RubyValue&>(value).asArray();
}

// With two arguments the value is appended. With three it goes before the given index, which may
// equal the size: in a three-element array, position 3 appends and position 4 throws.
RubyValue tableInsert(const Arguments& args) {
  requireArgumentCount("table_insert", args.size(), 2, 3);
  RubyArray& array = arrayOrFail(args[0], "table_insert expects an array");
  if (args.size() == 2) {
    array.push_back(args[1]);
    return RubyValue();
  }
  const std::int64_t position = requireIntegerArgument("table_insert", args, 1);
  if (position < 0 || static_cast<std::uint64_t>(position) > array.size()) {
    throw std::runtime_error("table_insert index is out of range");
  }
  const RubyValue value = args[2];
  array.insert(array.begin() + static_cast<std::ptrdiff_t>(position), value);
  return RubyValue();
}

// Removes the last element unless a position is given, which must name an existing element. An
// empty array returns the default value before any position check, so table_remove([], 9) does not
// throw.
RubyValue tableRemove(const Arguments& args) {
  requireArgumentCount("table_remove", args.size(), 1, 2);
  RubyArray& array = arrayOrFail(args[0], "table_remove expects an array");
  if (array.empty()) return RubyValue();
  std::size_t at = array.size() - 1;
  if (args.size() == 2) {
    const std::int64_t position = requireIntegerArgument("table_remove", args, 1);
    if (position < 0 || static_cast<std::uint64_t>(position) >= array.size()) {
      throw std::runtime_error("table_remove index is out of range");
    }
    at = static_cast<std::size_t>(position);
  }
  RubyValue removed = std::move(array[at]);
  array.erase(array.begin() + static_cast<std::ptrdiff_t>(at));
  return removed;
}

// Sort keys computed once per element; numbers compare as doubles, anything else by its text.
struct SortKey {
  bool numeric;
  double number;
  std::string text;
};

// Two numeric keys compare by value and any other pair compares by text, so 10 sorts before "9"
// because "10" < "9" as text.
bool sortLess(const SortKey& a, const SortKey& b) {
  if (a.numeric && b.numeric) return a.number < b.number;
  return a.text < b.text;
}

// Top-down merge sort over indexes. Every access stays within the range whatever the comparison
// answers, so an order that is not strict-weak (numbers mixed with text, NaN) still ends in bounds.
void mergeSort(std::vector<std::size_t>& order, std::vector<std::size_t>& scratch,
               const std::vector<SortKey>& keys, std::size_t begin, std::size_t end) {
  // Ranges under two elements are already ordered, which also covers an empty array where begin
  // and end are both 0.
  if (end - begin < 2) return;
  const std::size_t middle = begin + (end - begin) / 2;
  mergeSort(order, scratch, keys, begin, middle);
  mergeSort(order, scratch, keys, middle, end);
  std::size_t left = begin, right = middle, out = begin;
  while (left < middle && right < end) {
    // The right element is taken only when strictly less than the left, so equal keys keep their
    // original order and the sort is stable.
    scratch[out++] = sortLess(keys[order[right]], keys[order[left]]) ? order[right++] : order[left++];
  }
  while (left < middle) scratch[out++] = order[left++];
  while (right < end) scratch[out++] = order[right++];
  // scratch must be at least end long; the merged run is copied back so order holds the sorted
  // indexes for this range.
  std::copy(scratch.begin() + static_cast<std::ptrdiff_t>(begin),
            scratch.begin() + static_cast<std::ptrdiff_t>(end),
            order.begin() + static_cast<std::ptrdiff_t>(begin));
}

// Builds one key per element, sorts a vector of indexes, then rebuilds the array from the copy in
// that order.
RubyValue tableSort(const Arguments& args) {
  requireArgumentCount("table_sort", args.size(), 1, 1);
  RubyArray& array = arrayOrFail(args[0], "table_sort expects an array");
  const RubyArray copy = array;  // written back only once the sort has finished
  std::vector<SortKey> keys;
  keys.reserve(copy.size());
  for (const RubyValue& v : copy) {
    if (isNumeric(v)) keys.push_back({true, v.asFloat(), {}});
    else keys.push_back({false, 0.0, v.toString()});
  }
  // A number compared with a non-number compares through its text.
  for (std::size_t i = 0; i < copy.size(); ++i) {
    if (keys[i].numeric) keys[i].text = copy[i].toString();
  }
  std::vector<std::size_t> order(copy.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<std::size_t> scratch(copy.size());
  mergeSort(order, scratch, keys, 0, order.size());
  RubyArray sorted;
  sorted.reserve(copy.size());
  for (std::size_t i : order) sorted.push_back(copy[i]);
  array = std::move(sorted);
  return RubyValue();
}

// Joins each element's toString text with the separator between neighbours and none at the ends.
// The separator defaults to empty, and an empty array gives an empty string.
RubyValue tableConcat(const Arguments& args) {
  requireArgumentCount("table_concat", args.size(), 1, 2);
  const RubyArray& array = arrayOrFail(args[0], "table_concat expects an array");
  const std::string separator = args.size() == 2 ? requireStringArgument("table_concat", args, 1)
                                                 : std::string();
  std::string out;
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (i > 0) out += separator;
    out += array[i].toString();
  }
  return RubyValue(std::move(out));
}

// Needs at least one numeric argument. Every comparison with NaN is false, so a NaN in first place
// stays the result and a later NaN is skipped. The result passes through numericResult, so
// math_max(1, 2.0) gives the integer 2.
RubyValue minMax(const char* name, const Arguments& args, bool wantMax) {
  requireArgumentCount(name, args.size(), 1, kAnyArgumentCount);
  double best = requireNumericArgument(name, args, 0);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const double v = requireNumericArgument(name, args, i);
    if (wantMax ? v > best : v < best) best = v;
  }
  return numericResult(best);
}

// Requires exactly one numeric argument and passes it to f as a double; f decides whether its
// result goes through numericResult.
template <typename F>
RubyValue unaryMath(const char* name, const Arguments& args, F f) {
  requireArgumentCount(name, args.size(), 1, 1);
  return f(requireNumericArgument(name, args, 0));
}

// The VM carries out error, pcall and table_set itself; these objects serve direct invocations.
RubyValue errorObject(const Arguments& args) {
  // Always throws with the message errorBuiltinMessage builds, so no value is ever returned.
  throw std::runtime_error(errorBuiltinMessage(args.data(), args.size()));
}

// The argument count is checked outside the try, so pcall with no arguments throws instead of
// returning a pair. Every later failure, including a non-function callee, an empty handle or an
// error raised by the callee, becomes [false, message]; success gives [true, value].
RubyValue pcallObject(RubyVM::Impl& state, const Arguments& args) {
  requireArgumentCount("pcall", args.size(), 1, kAnyArgumentCount);
  try {
    const RubyValue& callee = args[0];
    if (callee.type != RubyValueType::Function) throw std::runtime_error("pcall expects a function");
    const auto handle = callee.functionHandle();
    if (!handle) throw std::runtime_error("pcall function handle is empty");
    const Arguments rest(args.begin() + 1, args.end());
    // Script callees have their index checked against the program's function list. They then run
    // on the fast path when fastMode is nonzero, and otherwise through executeFunction with a call
    // site at position 0 of their program.
    if (handle->kind == RubyFunctionKind::Script) {
      if (!handle->program) throw std::runtime_error("pcall function program is missing");
      if (handle->functionIndex < 0 ||
          static_cast<std::size_t>(handle->functionIndex) >= handle->program->functions.size()) {
        throw std::runtime_error("pcall function index is out of range");
      }
      const CompiledFunction& function =
          handle->program->functions[static_cast<std::size_t>(handle->functionIndex)];
      RubyValue value = function.fastMode != 0
                            ? state.executeFastFunction(handle->program, function, rest.data(),
                                                        rest.size())
                            : state.executeFunction(handle->program, handle->functionIndex,
                                                    rest.data(), rest.size(),
                                                    {handle->program.get(), 0});
      return pairResult(true, std::move(value));
    }
    if (!handle->native) throw std::runtime_error("pcall function handle is empty");
    // Native callees receive the owning RubyVM, and an empty argument list is replaced by
    // emptyArguments().
    return pairResult(true, handle->native(*state.owner, rest.empty() ? emptyArguments() : rest));
  } catch (const std::exception& e) {
    return pairResult(false, RubyValue(e.what()));
  }
}

}  // namespace

// For example, (1, 1) gives "exactly 1 argument", (2, 2) "exactly 2 arguments", (2,
// kAnyArgumentCount) "at least 2 arguments" and (1, 3) "between 1 and 3 arguments".
std::string describeArgumentExpectation(std::size_t minimum, std::size_t maximum) {
  if (minimum == 1 && maximum == 1) return "exactly 1 argument";
  if (minimum == maximum) return "exactly " + std::to_string(minimum) + " arguments";
  if (maximum == kAnyArgumentCount) return "at least " + std::to_string(minimum) + " arguments";
  return "between " + std::to_string(minimum) + " and " + std::to_string(maximum) + " arguments";
}

// Both bounds are inclusive, and the error reads like "len expects exactly 1 argument".
void requireArgumentCount(const char* name, std::size_t count, std::size_t minimum,
                          std::size_t maximum) {
  if (count < minimum || count > maximum) {
    throw std::runtime_error(std::string(name) + " expects " +
                             describeArgumentExpectation(minimum, maximum));
  }
}

// Positions are zero-based but the message counts from one, so a missing position 0 reports "is
// missing argument 1".
const RubyValue& requireArgument(const char* name, const Arguments& arguments,
                                 std::size_t position) {
  if (position >= arguments.size()) {
    throw std::runtime_error(std::string(name) + " is missing argument " +
                             std::to_string(position + 1));
  }
  return arguments[position];
}

const std::string& requireStringArgument(const char* name, const Arguments& arguments,
                                         std::size_t position) {
  const RubyValue& value = requireArgument(name, arguments, position);
  if (value.type != RubyValueType::String) {
    throw std::runtime_error(std::string(name) + " expects a string argument");
  }
  return value.asString();
}

double requireNumericArgument(const char* name, const Arguments& arguments, std::size_t position) {
  const RubyValue& value = requireArgument(name, arguments, position);
  if (!isNumeric(value)) throw std::runtime_error(std::string(name) + " expects a numeric argument");
  return value.asFloat();
}

// Accepts any numeric value, floats included, and converts it with asInteger.
std::int64_t requireIntegerArgument(const char* name, const Arguments& arguments,
                                    std::size_t position) {
  const RubyValue& value = requireArgument(name, arguments, position);
  if (!isNumeric(value)) throw std::runtime_error(std::string(name) + " expects a numeric argument");
  return value.asInteger();
}

// Returns a mutable reference to the array inside the argument, so callers can change it in place.
RubyArray& requireArrayArgument(const char* name, const Arguments& arguments,
                                std::size_t position) {
  const RubyValue& value = requireArgument(name, arguments, position);
  if (value.type != RubyValueType::Array) throw std::runtime_error(std::string(name) + " expects an array");
  return const_cast<RubyValue&>(value).asArray();
}

// Map counterpart of requireArrayArgument, returning a mutable reference into the argument.
RubyMap& requireMapArgument(const char* name, const Arguments& arguments, std::size_t position) {
  const RubyValue& value = requireArgument(name, arguments, position);
  if (value.type != RubyValueType::Map) throw std::runtime_error(std::string(name) + " expects a map");
  return const_cast<RubyValue&>(value).asMap();
}

RubyValue numericResult(double value) {
  if (std::isfinite(value)) {
    const double whole = std::round(value);
    if (std::fabs(value - whole) <= DBL_EPSILON && whole >= -kTwoToThe63 && whole < kTwoToThe63) {
      return RubyValue(static_cast<std::int64_t>(whole));
    }
  }
  return RubyValue(value);
}

// Sets the two version globals, then binds each native, with the string library last. Natives
// receive the RubyVM as a parameter when called, not when bound.
void RubyVM::Impl::bindDefaults() {
  setGlobal("_VERSION", RubyValue("SorrelBrix 0.1"));
  setGlobal("SORRELBRIX_VERSION", RubyValue("0.1"));
  auto bind = [this](const char* name, RubyNativeFunction f) { bindFunction(name, std::move(f)); };
  using A = const Arguments&;
  // Joins the arguments' texts with single spaces and adds one newline, so puts() prints an empty
  // line; print below writes the texts back to back with nothing added.
  bind("puts", [](RubyVM&, A args) {
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0) line += ' ';
      line += args[i].toString();
    }
    line += '\n';
    writeOut(line);
    return RubyValue();
  });
  bind("print", [](RubyVM&, A args) {
    for (const RubyValue& v : args) writeOut(v.toString());
    return RubyValue();
  });
  // Strings report their byte count from std::string::size, not a character count.
  bind("len", [](RubyVM&, A args) {
    requireArgumentCount("len", args.size(), 1, 1);
    const RubyValue& v = args[0];
    if (v.type == RubyValueType::String) return RubyValue(static_cast<std::int64_t>(v.asString().size()));
    if (v.type == RubyValueType::Array) return RubyValue(static_cast<std::int64_t>(v.asArray().size()));
    if (v.type == RubyValueType::Map) return RubyValue(static_cast<std::int64_t>(v.asMap().size()));
    throw std::runtime_error("len expects a string, array, or map");
  });
  // steady_clock has an unspecified epoch, so only the difference between two calls has meaning.
  bind("time_ms", [](RubyVM&, A args) {
    requireArgumentCount("time_ms", args.size(), 0, 0);
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return RubyValue(static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
  });
  bind("to_s", [](RubyVM&, A args) {
    requireArgumentCount("to_s", args.size(), 1, 1);
    return RubyValue(args[0].toString());
  });
  bind("to_number", [](RubyVM&, A args) { return toNumber(args); });
  // Checks that no arguments were given and returns the default value; nothing else happens here.
  bind("collect_garbage", [](RubyVM&, A args) {
    requireArgumentCount("collect_garbage", args.size(), 0, 0);
    return RubyValue();
  });
  bind("error", [](RubyVM&, A args) { return errorObject(args); });
  // pcall and load reach interpreter state through vm.impl().
  bind("pcall", [](RubyVM& vm, A args) { return pcallObject(vm.impl(), args); });
  bind("load", [](RubyVM& vm, A args) { return loadChunk(vm.impl(), args); });
  bind("map_new", [](RubyVM&, A args) {
    requireArgumentCount("map_new", args.size(), 0, 0);
    return RubyValue::makeMap();
  });
  bind("keys", [](RubyVM&, A args) { return keysOf(args); });
  // table_set receives the raw argument pointer and count.
  bind("table_set", [](RubyVM&, A args) { return tableSetBuiltin(args.data(), args.size()); });
  bind("table_insert", [](RubyVM&, A args) { return tableInsert(args); });
  bind("table_remove", [](RubyVM&, A args) { return tableRemove(args); });
  bind("table_sort", [](RubyVM&, A args) { return tableSort(args); });
  bind("table_concat", [](RubyVM&, A args) { return tableConcat(args); });
  // floor, ceil and abs go through numericResult, so math_floor(2.7) gives the integer 2. sin,
  // cos, rad, log and sqrt build the value straight from the double, so math_sqrt(4) gives a
  // float.
  bind("math_floor", [](RubyVM&, A args) {
    return unaryMath("math_floor", args, [](double v) { return numericResult(std::floor(v)); });
  });
  bind("math_ceil", [](RubyVM&, A args) {
    return unaryMath("math_ceil", args, [](double v) { return numericResult(std::ceil(v)); });
  });
  bind("math_abs", [](RubyVM&, A args) {
    return unaryMath("math_abs", args, [](double v) { return numericResult(std::fabs(v)); });
  });
  bind("math_min", [](RubyVM&, A args) { return minMax("math_min", args, false); });
  bind("math_max", [](RubyVM&, A args) { return minMax("math_max", args, true); });
  bind("math_sin", [](RubyVM&, A args) {
    return unaryMath("math_sin", args, [](double v) { return RubyValue(std::sin(v)); });
  });
  bind("math_cos", [](RubyVM&, A args) {
    return unaryMath("math_cos", args, [](double v) { return RubyValue(std::cos(v)); });
  });
  bind("math_rad", [](RubyVM&, A args) {
    return unaryMath("math_rad", args, [](double v) { return RubyValue(v * kRadiansPerDegree); });
  });
  bind("math_log", [](RubyVM&, A args) {
    return unaryMath("math_log", args, [](double v) { return RubyValue(std::log(v)); });
  });
  bind("math_sqrt", [](RubyVM&, A args) {
    return unaryMath("math_sqrt", args, [](double v) { return RubyValue(std::sqrt(v)); });
  });
  bindStringLibrary(*this);
}

}  // namespace sorrel::ruby
