#pragma once
// The one value type of the Ruby dialect: the host exchanges it with the interpreter, and the
// constant pool, operand stack, locals, globals and library all hold it too.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace sorrel::ruby {

class RubyVM;
struct Program;
struct RubyValue;
struct RubyFunctionHandle;

class RubyMap;
using RubyArray = std::vector<RubyValue>;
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

// The owned payloads (text, array, map, function) live in counted boxes, so a value is a tag and
// one machine word: copying it copies 16 bytes and bumps a count, and an array of a million
// values takes 16 MB. The counts are plain integers: a value belongs to the one thread that runs
// its interpreter.
struct RubyBox {
  std::size_t refs = 1;
};
// Texts are values: a box shared by several copies is copied before it is written.
struct RubyStringBox : RubyBox {
  std::string text;
};
struct RubyArrayBox;
struct RubyMapBox;
struct RubyFunctionBox : RubyBox {
  std::shared_ptr<RubyFunctionHandle> handle;
};

struct RubyValue {
  // Selected by type: integer, number (float), boolean, or box for the owning kinds (String to
  // Function), which then points at the box of that kind.
  union Payload {
    std::int64_t integer;
    double number;
    bool boolean;
    RubyBox* box;
  };

  RubyValueType type = RubyValueType::Nil;
  Payload payload{0};

  RubyValue() = default;
  RubyValue(std::nullptr_t) {}
  RubyValue(int value) : type(RubyValueType::Integer), payload{std::int64_t{value}} {}
  RubyValue(long value) : type(RubyValueType::Integer), payload{std::int64_t{value}} {}
  RubyValue(long long value) : type(RubyValueType::Integer), payload{std::int64_t{value}} {}
  RubyValue(double value) : type(RubyValueType::Float) { payload.number = value; }
  RubyValue(bool value) : type(RubyValueType::Boolean) { payload.boolean = value; }
  RubyValue(const char* text);
  RubyValue(const std::string& text);
  RubyValue(std::string&& text);
  RubyValue(const RubyArray& elements);
  RubyValue(RubyArray&& elements);
  RubyValue(const RubyMap& entries);
  RubyValue(RubyMap&& entries);

  [[gnu::always_inline]] RubyValue(const RubyValue& other) noexcept
      : type(other.type), payload(other.payload) {
    if (owning()) ++payload.box->refs;
  }
  [[gnu::always_inline]] RubyValue(RubyValue&& other) noexcept
      : type(other.type), payload(other.payload) {
    other.type = RubyValueType::Nil;
  }
  [[gnu::always_inline]] ~RubyValue() {
    if (owning()) [[unlikely]] releaseBox();
  }
  // The other value may live inside a container this value owns (v = v[0]), so it is taken
  // before the old payload is released.
  [[gnu::always_inline]] RubyValue& operator=(const RubyValue& other) noexcept {
    const RubyValueType newType = other.type;
    const Payload newPayload = other.payload;
    if (isOwningType(newType)) ++newPayload.box->refs;
    if (owning()) [[unlikely]] releaseBox();
    type = newType;
    payload = newPayload;
    return *this;
  }
  [[gnu::always_inline]] RubyValue& operator=(RubyValue&& other) noexcept {
    if (this == &other) return *this;
    const RubyValueType newType = other.type;
    const Payload newPayload = other.payload;
    other.type = RubyValueType::Nil;
    if (owning()) [[unlikely]] releaseBox();
    type = newType;
    payload = newPayload;
    return *this;
  }

  // Overwrite the value with a number or boolean in place: the instruction loop's way of writing
  // results into a stack slot, local or global without making and moving a temporary.
  void setInteger(std::int64_t value) {
    if (owning()) [[unlikely]] releaseBox();
    payload.integer = value;
    type = RubyValueType::Integer;
  }
  void setFloat(double value) {
    if (owning()) [[unlikely]] releaseBox();
    payload.number = value;
    type = RubyValueType::Float;
  }
  void setBoolean(bool value) {
    if (owning()) [[unlikely]] releaseBox();
    payload.boolean = value;
    type = RubyValueType::Boolean;
  }

  static RubyValue makeArray();
  static RubyValue makeMap();

  bool isTruthy() const noexcept {
    if (type == RubyValueType::Nil) return false;
    if (type == RubyValueType::Boolean) return payload.boolean;
    return true;
  }
  std::string toString() const;

  std::int64_t asInteger() const;
  double asFloat() const;
  bool asBoolean() const;
  const std::string& asString() const;
  RubyArray& asArray();
  const RubyArray& asArray() const;
  RubyMap& asMap();
  const RubyMap& asMap() const;

  // Unchecked reads of a payload whose type the caller has tested.
  std::int64_t integerPayload() const noexcept { return payload.integer; }
  double floatPayload() const noexcept { return payload.number; }
  bool booleanPayload() const noexcept { return payload.boolean; }
  const std::string& stringPayload() const noexcept {
    return static_cast<const RubyStringBox*>(payload.box)->text;
  }
  // The text for writing in place; a box other copies share is copied first.
  std::string& mutableStringPayload();
  RubyArray& arrayPayload() const noexcept;
  const RubyMap& mapPayload() const noexcept;
  // The entries for adding keys and assigning values, without the type test of asMap.
  RubyMap& mapEntriesForInsert() const noexcept;
  // The handle of a function value (null for any other type).
  const std::shared_ptr<RubyFunctionHandle>& functionHandle() const noexcept {
    if (type != RubyValueType::Function) [[unlikely]] return noHandle();
    return static_cast<const RubyFunctionBox*>(payload.box)->handle;
  }

 private:
  static constexpr bool isOwningType(RubyValueType t) noexcept {
    return static_cast<std::uint8_t>(t) >= static_cast<std::uint8_t>(RubyValueType::String);
  }
  bool owning() const noexcept { return isOwningType(type); }
  // Drops this value's count of its box and frees the box with the last one; the type is left
  // as it was, for the caller to overwrite. GCC's bounds check cannot follow the tag through the
  // inlined count and takes the default nil payload for a box.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  void releaseBox() noexcept {
    if (--payload.box->refs == 0) [[unlikely]] freeBox();
  }
#pragma GCC diagnostic pop
  void freeBox() noexcept;
  static const std::shared_ptr<RubyFunctionHandle>& noHandle() noexcept;
};

// A number no map has had before, for a map's serial.
std::uint64_t nextMapSerial() noexcept;

// The entries of a map value: the standard map, except that every operation that can free an
// entry or move it out (erase, clear, extract, swap, merge, assignment) takes a new serial, as
// does every new map (which may reuse a freed one's memory). The instruction loop keeps the
// address of an entry it found and trusts it only while the serial it was found under holds, so
// the map must say so itself however it is reached: a host may keep a reference to it across
// runs. Reaching the entries through the standard map's own type instead bypasses this.
class RubyMap : public std::unordered_map<std::string, RubyValue> {
  using Base = std::unordered_map<std::string, RubyValue>;

 public:
  using Base::Base;
  RubyMap() = default;
  RubyMap(const RubyMap& other) : Base(other) {}
  RubyMap(RubyMap&& other) noexcept : Base((other.leave(), std::move(other))) {}
  RubyMap& operator=(const RubyMap& other) {
    renewSerial();
    Base::operator=(other);
    return *this;
  }
  RubyMap& operator=(RubyMap&& other) noexcept {
    renewSerial();
    other.leave();
    Base::operator=(std::move(other));
    return *this;
  }
  RubyMap& operator=(std::initializer_list<value_type> entries) {
    renewSerial();
    Base::operator=(entries);
    return *this;
  }
  ~RubyMap() = default;

  iterator erase(const_iterator at) {
    renewSerial();
    return Base::erase(at);
  }
  iterator erase(iterator at) {
    renewSerial();
    return Base::erase(at);
  }
  iterator erase(const_iterator first, const_iterator last) {
    renewSerial();
    return Base::erase(first, last);
  }
  size_type erase(const key_type& key) {
    renewSerial();
    return Base::erase(key);
  }
  void clear() noexcept {
    renewSerial();
    Base::clear();
  }
  node_type extract(const_iterator at) {
    renewSerial();
    return Base::extract(at);
  }
  node_type extract(const key_type& key) {
    renewSerial();
    return Base::extract(key);
  }
  void swap(RubyMap& other) noexcept {
    renewSerial();
    other.renewSerial();
    Base::swap(other);
  }
  friend void swap(RubyMap& a, RubyMap& b) noexcept { a.swap(b); }
  // Entries move from `source` into this map, which loses none.
  void merge(RubyMap& source) {
    source.renewSerial();
    Base::merge(static_cast<Base&>(source));
  }
  void merge(RubyMap&& source) { merge(source); }

  std::uint64_t serial() const noexcept { return serial_; }

 private:
  void renewSerial() noexcept { serial_ = nextMapSerial(); }
  // Before this map's entries move to another: an empty map has nothing anyone could have found.
  void leave() noexcept {
    if (!empty()) renewSerial();
  }

  std::uint64_t serial_ = nextMapSerial();
};

// Arrays and maps are shared: every copy sees changes made through any other.
struct RubyArrayBox : RubyBox {
  RubyArray elements;
};
struct RubyMapBox : RubyBox {
  RubyMap entries;  // its serial says when a cached entry may have gone
};

inline RubyArray& RubyValue::arrayPayload() const noexcept {
  return static_cast<RubyArrayBox*>(payload.box)->elements;
}
inline const RubyMap& RubyValue::mapPayload() const noexcept {
  return static_cast<RubyMapBox*>(payload.box)->entries;
}
inline RubyMap& RubyValue::mapEntriesForInsert() const noexcept {
  return static_cast<RubyMapBox*>(payload.box)->entries;
}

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
