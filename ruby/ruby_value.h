#pragma once
// The one value type of the Ruby dialect: the host exchanges it with the interpreter, and the
// constant pool, operand stack, locals, globals and library all hold it too.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace sorrel::ruby {

class RubyVM;
struct Program;
struct RubyValue;
struct RubyFunctionHandle;

using RubyArray = std::vector<RubyValue>;
using RubyMap = std::unordered_map<std::string, RubyValue>;
using RubyNativeFunction = std::function<RubyValue(RubyVM&, const std::vector<RubyValue>&)>;

enum class RubyValueType : std::uint8_t {
  Nil = 0,
  Integer = 1,
  Float = 2,
  Boolean = 3,
  String = 4,
  Array = 5,
  Map = 6,
  Function = 7,
};

struct RubyValue {
  using Payload = std::variant<std::monostate, std::int64_t, double, bool, std::string,
                               std::shared_ptr<RubyArray>, std::shared_ptr<RubyMap>,
                               std::shared_ptr<RubyFunctionHandle>>;

  RubyValueType type = RubyValueType::Nil;
  Payload payload;

  RubyValue() = default;
  RubyValue(std::nullptr_t) {}
  RubyValue(int value) : type(RubyValueType::Integer), payload(std::int64_t{value}) {}
  RubyValue(long value) : type(RubyValueType::Integer), payload(std::int64_t{value}) {}
  RubyValue(long long value) : type(RubyValueType::Integer), payload(std::int64_t{value}) {}
  RubyValue(double value) : type(RubyValueType::Float), payload(value) {}
  RubyValue(bool value) : type(RubyValueType::Boolean), payload(value) {}
  RubyValue(const char* text);
  RubyValue(const std::string& text) : type(RubyValueType::String), payload(text) {}
  RubyValue(std::string&& text) : type(RubyValueType::String), payload(std::move(text)) {}
  RubyValue(const RubyArray& elements);
  RubyValue(RubyArray&& elements);
  RubyValue(const RubyMap& entries);
  RubyValue(RubyMap&& entries);

  static RubyValue makeArray();
  static RubyValue makeMap();

  bool isTruthy() const noexcept;
  std::string toString() const;

  std::int64_t asInteger() const;
  double asFloat() const;
  bool asBoolean() const;
  const std::string& asString() const;
  RubyArray& asArray();
  const RubyArray& asArray() const;
  RubyMap& asMap();
  const RubyMap& asMap() const;
};

enum class RubyFunctionKind : std::uint8_t { Script = 0, Native = 1 };

// What a function value points at: a compiled function of a Program, or a host function.
struct RubyFunctionHandle {
  RubyFunctionKind kind = RubyFunctionKind::Script;
  std::uint8_t builtin = 0;  // 0 none, 1 error, 2 pcall, 3 table_set: the VM runs these itself
  std::int32_t functionIndex = -1;
  std::shared_ptr<Program> program;  // keeps the code alive while the value lives
  RubyNativeFunction native;
  std::string name;  // shown by toString
};

// Outcome of every run call.
struct RubyResult {
  bool ok;
  RubyValue value;
  std::string error;
};

// The bytes of one SRBC program image.
struct RubyBytecode {
  std::vector<std::uint8_t> bytes;
};

RubyValue makeFunctionValue(std::shared_ptr<RubyFunctionHandle> handle);

}  // namespace sorrel::ruby
