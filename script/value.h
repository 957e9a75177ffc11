#pragma once
// The SorrelScript value: a 32-bit type tag and exactly one payload. Every script value, native
// argument and native result is a Variable.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace sorrel {

enum class VarType : std::uint32_t {
  Nil = 0,
  Int = 1,
  Float = 2,
  String = 3,
  Raw = 4,
  Bool = 5,
  Pointer = 6,
  Array = 7,
  Multi = 8,
  Table = 9,
  Function = 10,
};

class Variable;
struct MultiResult;
struct ScriptCallable;

using VariableArray = std::vector<Variable>;
using VariableTable = std::unordered_map<std::string, Variable>;
using ArrayPtr = std::shared_ptr<VariableArray>;
using TablePtr = std::shared_ptr<VariableTable>;
using CallablePtr = std::shared_ptr<ScriptCallable>;
using MultiPtr = std::shared_ptr<MultiResult>;

// Scalars, strings and raw bytes are copied with the value; arrays, tables, functions and
// multi-values are shared. A moved-from container keeps its tag with a null payload, and every
// reader treats that as an empty container.
class Variable {
 public:
  // The alternative order is fixed; it is not the tag order (see the accessors below).
  using Payload = std::variant<std::int32_t, float, std::string, std::vector<char>, bool, void*,
                               ArrayPtr, TablePtr, CallablePtr, MultiPtr>;

  VarType type = VarType::Nil;
  Payload value{std::int32_t{0}};

  Variable() = default;
  Variable(std::nullptr_t) {}
  Variable(int v) : type(VarType::Int), value(std::int32_t{v}) {}
  Variable(float v) : type(VarType::Float), value(v) {}
  Variable(const std::string& v) : type(VarType::String), value(v) {}
  Variable(std::string&& v) : type(VarType::String), value(std::move(v)) {}
  // Without this a string literal would convert to bool.
  Variable(const char* v) : type(VarType::String), value(std::string(v ? v : "")) {}
  Variable(std::vector<char>&& v) : type(VarType::Raw), value(std::move(v)) {}
  Variable(bool v) : type(VarType::Bool), value(v) {}
  Variable(void* v) : type(VarType::Pointer), value(v) {}
  Variable(std::vector<Variable>&& elements);
  Variable(const std::vector<Variable>& elements);
  Variable(VariableTable&& entries);
  Variable(const VariableTable& entries);
  Variable(const CallablePtr& callable) : type(VarType::Function), value(callable) {}

  Variable(const Variable&) = default;
  Variable(Variable&&) noexcept = default;
  // The source may live inside the container being replaced (a = a[1]): take it over before the
  // old payload is released.
  Variable& operator=(const Variable& other) {
    if (this != &other) {
      const VarType t = other.type;
      Payload copy(other.value);
      value = std::move(copy);
      type = t;
    }
    return *this;
  }
  Variable& operator=(Variable&& other) noexcept {
    if (this != &other) {
      const VarType t = other.type;
      Payload taken(std::move(other.value));
      value = std::move(taken);
      type = t;
    }
    return *this;
  }
  // Releases nested containers iteratively: a chain of a million arrays must not exhaust the
  // native stack when its last holder goes. Scalars, strings and functions release nothing
  // nested, so only shared containers take the out-of-line road.
  ~Variable() {
    if (value.index() >= kFirstSharedContainer) releaseSharedContainer();
  }

  static Variable makeNil() { return Variable(); }
  static Variable makeArray();
  static Variable makeTable();
  static Variable makeMulti(std::vector<Variable>&& values);
  static Variable makeMulti(const std::vector<Variable>& values);
  // A value that shares an existing array or table.
  static Variable fromArray(ArrayPtr array);
  static Variable fromTable(TablePtr table);

  // The display text of the value.
  std::string toString() const;

  // Payload readers. Each is valid only for its tag; the container readers return null for a
  // moved-from value or a value of another tag.
  bool isNil() const { return type == VarType::Nil; }
  std::int32_t intValue() const { return std::get<std::int32_t>(value); }
  float floatValue() const { return std::get<float>(value); }
  bool boolValue() const { return std::get<bool>(value); }
  void* pointerValue() const { return std::get<void*>(value); }
  const std::string& stringValue() const { return std::get<std::string>(value); }
  std::string& stringValue() { return std::get<std::string>(value); }
  const std::vector<char>& rawValue() const { return std::get<std::vector<char>>(value); }
  const ArrayPtr* arrayPtr() const { return std::get_if<ArrayPtr>(&value); }
  const TablePtr* tablePtr() const { return std::get_if<TablePtr>(&value); }
  const CallablePtr* callablePtr() const { return std::get_if<CallablePtr>(&value); }
  const MultiPtr* multiPtr() const { return std::get_if<MultiPtr>(&value); }
  VariableArray* array() const;
  VariableTable* table() const;
  ScriptCallable* callable() const;
  MultiResult* multi() const;

 private:
  // Payload index of ArrayPtr; the shared containers follow it.
  static constexpr std::size_t kFirstSharedContainer = 6;
  void releaseSharedContainer();
};

struct MultiResult {
  std::vector<Variable> values;

  MultiResult() = default;
  explicit MultiResult(std::vector<Variable>&& v) : values(std::move(v)) {}
  explicit MultiResult(const std::vector<Variable>& v) : values(v) {}
};

// The values of a multi-value; null for every other tag (an array is not a multi-value).
const std::vector<Variable>* multiValuesPtr(const Variable& v);

// Int, float and bool count as numbers; strings never do.
bool isNumericVariable(const Variable& v);
// Throw "Expected a numeric value" for anything that is not an int, float or bool.
double toDouble(const Variable& v);
float toFloat(const Variable& v);
// Floats truncate toward zero and saturate at the int32 range; NaN gives 0.
std::int32_t toInt(const Variable& v);

// The whole text is a decimal int32 ("-" allowed, "+" and blanks not).
bool parseIntStrict(const std::string& text, std::int32_t& out);
// The whole text is a float as the C locale's strtof reads it; range errors are refused.
bool parseFloatStrict(const std::string& text, float& out);

// Six-decimal fixed text of a float, the same in every locale ("1.500000", "-inf", "nan").
std::string floatText(float v);

// The text under which a table stores a key; throws "Table key must be string, number, or bool"
// for any other tag.
std::string tableKeyText(const Variable& key);
// The value that iteration hands back for a stored key text: int, then float, else string.
Variable makeTableKeyVariable(const std::string& keyText);

}  // namespace sorrel
