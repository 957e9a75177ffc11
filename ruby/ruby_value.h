#pragma once
// The one value type of the Ruby dialect: the host exchanges it with the interpreter, and the
// constant pool, operand stack, locals, globals and library all hold it too.

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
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
  // In an anonymous union so that RubyValue itself copies, moves and destroys the alternatives,
  // one switch on the index and never the variant's visiting members: numbers, booleans and nil,
  // the values every loop moves around, are then a few stores.
  union {
    Payload payload;
  };

  RubyValue() : payload() {}
  RubyValue(std::nullptr_t) : payload() {}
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

  [[gnu::always_inline]] RubyValue(const RubyValue& other) : type(other.type) {
    if (holdsScalar(other.payload)) [[likely]] {
      copyScalar(other.payload);
    } else {
      copyOwning(other.payload);
    }
  }
  [[gnu::always_inline]] RubyValue(RubyValue&& other) noexcept : type(other.type) {
    if (holdsScalar(other.payload)) [[likely]] {
      copyScalar(other.payload);
    } else {
      moveOwning(other.payload);
    }
  }
  [[gnu::always_inline]] ~RubyValue() {
    if (!holdsScalar(payload)) [[unlikely]] releaseOwning();
  }
  [[gnu::always_inline]] RubyValue& operator=(const RubyValue& other) {
    if (holdsScalar(payload) && holdsScalar(other.payload)) [[likely]] {
      copyScalar(other.payload);
      type = other.type;
    } else {
      assignSlow(other);
    }
    return *this;
  }
  [[gnu::always_inline]] RubyValue& operator=(RubyValue&& other) noexcept {
    if (holdsScalar(payload) && holdsScalar(other.payload)) [[likely]] {
      copyScalar(other.payload);
      type = other.type;
    } else {
      moveAssignSlow(other);
    }
    return *this;
  }

  // Overwrite the value with a number or boolean in place: the instruction loop's way of writing
  // results into a stack slot, local or global without making and moving a temporary.
  void setInteger(std::int64_t value) {
    if (!holdsScalar(payload)) [[unlikely]] releaseOwning();
    constructScalar<1>(value);
    type = RubyValueType::Integer;
  }
  void setFloat(double value) {
    if (!holdsScalar(payload)) [[unlikely]] releaseOwning();
    constructScalar<2>(value);
    type = RubyValueType::Float;
  }
  void setBoolean(bool value) {
    if (!holdsScalar(payload)) [[unlikely]] releaseOwning();
    constructScalar<3>(value);
    type = RubyValueType::Boolean;
  }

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

 private:
  // Nil, integer, float and boolean: alternatives that own nothing.
  static constexpr std::size_t kLastScalarIndex = 3;
  static bool holdsScalar(const Payload& p) noexcept { return p.index() <= kLastScalarIndex; }

  // Taken by value, so a value assigned to itself is read before its storage is rewritten.
  template <std::size_t I, class Scalar>
  void constructScalar(Scalar value) noexcept {
    new (&payload) Payload(std::in_place_index<I>, value);
  }

  // Writes the scalar alternative of from over payload, which owns nothing. Inlined where the
  // source is a fresh nil, GCC cannot see that the number cases are dead and warns about them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  void copyScalar(const Payload& from) noexcept {
    switch (from.index()) {
      case 1: constructScalar<1>(*std::get_if<1>(&from)); return;
      case 2: constructScalar<2>(*std::get_if<2>(&from)); return;
      case 3: constructScalar<3>(*std::get_if<3>(&from)); return;
      default: new (&payload) Payload(); return;
    }
  }
#pragma GCC diagnostic pop

  // The owning alternatives (text, containers, functions), in ruby_value.cpp.
  void copyOwning(const Payload& from);
  void moveOwning(Payload& from) noexcept;
  void releaseOwning() noexcept;
  void assignSlow(const RubyValue& other);
  void moveAssignSlow(RubyValue& other) noexcept;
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
