// Operator semantics, equality, map lookup and located runtime errors, shared by VM and library.
#include "ruby/value_operations.h"

#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/number_text.h"
#include "ruby/container_path.h"
#include "ruby/value_text.h"

namespace sorrel::ruby {
namespace {

bool isInteger(const RubyValue& v) { return v.type == RubyValueType::Integer; }
std::int64_t integerOf(const RubyValue& v) { return v.integerPayload(); }

// Two's-complement wrap-around without signed overflow.
std::int64_t wrap(std::uint64_t value) { return static_cast<std::int64_t>(value); }

// Equality of two values that are not a pair of arrays or a pair of maps.
bool scalarsEqual(const RubyValue& left, const RubyValue& right) {
  // Values of different types are equal only when both are numeric and their doubles differ by at
  // most DBL_EPSILON, so Integer 2 equals Float 2.0.
  if (left.type != right.type) {
    return isNumeric(left) && isNumeric(right) &&
           std::fabs(left.asFloat() - right.asFloat()) <= DBL_EPSILON;
  }
  switch (left.type) {
    case RubyValueType::Nil:
      return true;
    case RubyValueType::Integer:
      return integerOf(left) == integerOf(right);
    case RubyValueType::Float:
      // Same-type floats compare exactly, so a NaN is never equal to itself.
      return left.floatPayload() == right.floatPayload();
    case RubyValueType::Boolean:
      return left.booleanPayload() == right.booleanPayload();
    case RubyValueType::String:
      return left.stringPayload() == right.stringPayload();
    case RubyValueType::Function:
      return left.functionHandle() == right.functionHandle();
    default:
      return false;
  }
}

// An array against a map is not a container pair; it goes to scalarsEqual, which finds them
// unequal because their types differ and neither is numeric.
bool isContainerPair(const RubyValue& left, const RubyValue& right) {
  return left.type == right.type &&
         (left.type == RubyValueType::Array || left.type == RubyValueType::Map);
}

// A pair of containers being compared element by element, first to last.
struct EqualityFrame {
  const RubyArray* leftArray = nullptr;  // null for a pair of maps
  const RubyArray* rightArray = nullptr;
  const RubyMap* leftMap = nullptr;
  const RubyMap* rightMap = nullptr;
  // Index of the next array element to compare.
  std::size_t next = 0;
  // Next entry of the left map; its key is looked up in the right map.
  RubyMap::const_iterator entry;
};

using ContainerPair = std::pair<const void*, const void*>;
// Hashes the ordered pair of container addresses that identifies one comparison on the path.
struct ContainerPairHash {
  std::size_t operator()(const ContainerPair& pair) const noexcept {
    const std::hash<const void*> hash;
    return hash(pair.first) * 31 + hash(pair.second);
  }
};

// Nested containers are compared with a stack of their own, so depth costs no native frames. Only
// a pair of containers met again inside itself, which would be compared forever, is refused.
bool nestedValuesEqual(const RubyValue& left, const RubyValue& right) {
  // frames holds the container pairs being walked, innermost last; path holds the same pairs for
  // the cycle check and is pushed and popped with them.
  std::vector<EqualityFrame> frames;
  ContainerPath<ContainerPair, ContainerPairHash> path;
  enum class Step { Unequal, Equal, Entered };
  // enter settles scalars, size mismatches and empty containers at once without pushing; only
  // non-empty container pairs become frames.
  auto enter = [&](const RubyValue& a, const RubyValue& b) {
    if (!isContainerPair(a, b)) return scalarsEqual(a, b) ? Step::Equal : Step::Unequal;
    EqualityFrame frame;
    ContainerPair key;
    if (a.type == RubyValueType::Array) {
      frame.leftArray = &a.asArray();
      frame.rightArray = &b.asArray();
      // Unequal sizes decide the result before any element is read.
      if (frame.leftArray->size() != frame.rightArray->size()) return Step::Unequal;
      if (frame.leftArray->empty()) return Step::Equal;
      key = {frame.leftArray, frame.rightArray};
    } else {
      frame.leftMap = &a.asMap();
      frame.rightMap = &b.asMap();
      if (frame.leftMap->size() != frame.rightMap->size()) return Step::Unequal;
      if (frame.leftMap->empty()) return Step::Equal;
      frame.entry = frame.leftMap->begin();
      key = {frame.leftMap, frame.rightMap};
    }
    // A pair already on the path is being compared inside itself; the same pair met again at a
    // non-nested place is allowed, because its earlier frame has been popped.
    if (path.contains(key)) throw std::runtime_error("values are nested too deeply to compare");
    path.push(key);
    frames.push_back(frame);
    return Step::Entered;
  };
  if (enter(left, right) == Step::Unequal) return false;
  while (!frames.empty()) {
    // Taken fresh on each pass because enter may push a frame and reallocate the vector.
    EqualityFrame& frame = frames.back();
    const RubyValue* a = nullptr;
    const RubyValue* b = nullptr;
    if (frame.leftArray) {
      if (frame.next < frame.leftArray->size()) {
        a = &(*frame.leftArray)[frame.next];
        b = &(*frame.rightArray)[frame.next];
        ++frame.next;
      }
    } else if (frame.entry != frame.leftMap->end()) {
      // Equal sizes plus every left key found in the right map means both maps hold the same keys.
      const auto found = frame.rightMap->find(frame.entry->first);
      if (found == frame.rightMap->end()) return false;
      a = &frame.entry->second;
      b = &found->second;
      ++frame.entry;
    }
    // No elements left: this pair was equal throughout, so it leaves both the stack and the path.
    if (!a) {
      frames.pop_back();
      path.pop();
      continue;
    }
    // A nested pair pushes its own frame and is finished before the outer frame resumes.
    if (enter(*a, *b) == Step::Unequal) return false;
  }
  // The loop ends only with every frame popped, meaning every pair matched; a scalar or empty
  // top-level pair pushes nothing and was settled by the first enter.
  return true;
}

}  // namespace

// Booleans count as numeric, so arithmetic, ordering and cross-type equality take them through
// asFloat.
bool isNumeric(const RubyValue& value) {
  return value.type == RubyValueType::Integer || value.type == RubyValueType::Float ||
         value.type == RubyValueType::Boolean;
}

// Joined as program:line: message, for example "main:12: division by zero".
std::string locationFor(const Program& program, std::uint32_t line, const std::string& message) {
  return program.name + ":" + std::to_string(line) + ": " + message;
}

void runtimeError(const Program& program, std::uint32_t line, const std::string& message) {
  throw std::runtime_error(locationFor(program, line, message));
}

const std::string& requireStringConstant(const Program& program, std::int32_t index,
                                         std::uint32_t line) {
  // A negative index and one past the table are both reported at the instruction's line instead of
  // being used to index.
  if (index < 0 || static_cast<std::size_t>(index) >= program.constants.size()) {
    runtimeError(program, line, "constant index is out of range");
  }
  const RubyValue& constant = program.constants[static_cast<std::size_t>(index)];
  if (constant.type != RubyValueType::String) runtimeError(program, line, "constant is not a string");
  // The reference points into the Program's constant table and stays valid as long as that Program
  // does.
  return constant.stringPayload();
}

// Map keys are text, so keys of different types can meet: Integer 1 and String "1" name the same
// entry; arrays, maps and functions cannot be keys and throw.
std::string valueKeyString(const RubyValue& key) {
  switch (key.type) {
    case RubyValueType::Nil:
      return "nil";
    case RubyValueType::Integer:
      return formatInteger(integerOf(key));
    case RubyValueType::Float:
      return floatText(key.floatPayload());
    case RubyValueType::Boolean:
      return key.booleanPayload() ? "true" : "false";
    case RubyValueType::String:
      return key.stringPayload();
    default:
      throw std::runtime_error("unsupported map key type");
  }
}

const RubyValue* findMapValue(const RubyMap& map, const RubyValue& key) {
  // A string key is looked up by its payload directly, without the copy valueKeyString would
  // return.
  auto found = key.type == RubyValueType::String ? map.find(key.stringPayload())
                                                 : map.find(valueKeyString(key));
  return found == map.end() ? nullptr : &found->second;
}

RubyValue* findMapValue(RubyMap& map, const RubyValue& key) {
  // Reuses the const lookup; the map itself is non-const here, so the returned entry may be
  // written through.
  return const_cast<RubyValue*>(findMapValue(static_cast<const RubyMap&>(map), key));
}

RubyValue& setMapValue(RubyMap& map, const RubyValue& key) {
  // operator[] inserts a default RubyValue when the key is absent, so the caller always gets an
  // entry to assign.
  if (key.type == RubyValueType::String) return map[key.stringPayload()];
  return map[valueKeyString(key)];
}

bool valuesEqual(const RubyValue& left, const RubyValue& right) {
  // All other pairs are settled by one scalar comparison; only two arrays or two maps take the
  // stack walk.
  if (!isContainerPair(left, right)) return scalarsEqual(left, right);
  return nestedValuesEqual(left, right);
}

RubyValue addValues(const RubyValue& left, const RubyValue& right, const Program& program,
                    std::uint32_t line) {
  // Either operand being a string makes '+' concatenate both toString texts; this check comes
  // before the array and numeric ones, so a string plus an array still concatenates.
  if (left.type == RubyValueType::String || right.type == RubyValueType::String) {
    return RubyValue(left.toString() + right.toString());
  }
  if (left.type == RubyValueType::Array && right.type == RubyValueType::Array) {
    const RubyArray& a = left.asArray();
    const RubyArray& b = right.asArray();
    // Builds a new array of the left elements followed by the right ones, leaving both operands
    // untouched.
    RubyArray joined;
    joined.reserve(a.size() + b.size());
    joined.insert(joined.end(), a.begin(), a.end());
    joined.insert(joined.end(), b.begin(), b.end());
    return RubyValue(std::move(joined));
  }
  if (!isNumeric(left) || !isNumeric(right)) {
    runtimeError(program, line, "operator '+' expects numbers, strings, or arrays");
  }
  if (isInteger(left) && isInteger(right)) {
    // Adding as unsigned wraps modulo 2^64 instead of overflowing: INT64_MAX + 1 gives INT64_MIN.
    return RubyValue(wrap(static_cast<std::uint64_t>(integerOf(left)) +
                          static_cast<std::uint64_t>(integerOf(right))));
  }
  // Any Float or Boolean operand makes the sum a double.
  return RubyValue(left.asFloat() + right.asFloat());
}

RubyValue subtractValues(const RubyValue& left, const RubyValue& right, const Program& program,
                         std::uint32_t line) {
  if (!isNumeric(left) || !isNumeric(right)) {
    runtimeError(program, line, "operator '-' expects numeric values");
  }
  if (isInteger(left) && isInteger(right)) {
    return RubyValue(wrap(static_cast<std::uint64_t>(integerOf(left)) -
                          static_cast<std::uint64_t>(integerOf(right))));
  }
  return RubyValue(left.asFloat() - right.asFloat());
}

RubyValue multiplyValues(const RubyValue& left, const RubyValue& right, const Program& program,
                         std::uint32_t line) {
  if (!isNumeric(left) || !isNumeric(right)) {
    runtimeError(program, line, "operator '*' expects numeric values");
  }
  if (isInteger(left) && isInteger(right)) {
    return RubyValue(wrap(static_cast<std::uint64_t>(integerOf(left)) *
                          static_cast<std::uint64_t>(integerOf(right))));
  }
  return RubyValue(left.asFloat() * right.asFloat());
}

RubyValue divideValues(const RubyValue& left, const RubyValue& right, const Program& program,
                       std::uint32_t line) {
  if (!isNumeric(left) || !isNumeric(right)) {
    runtimeError(program, line, "operator '/' expects numeric values");
  }
  const double divisor = right.asFloat();
  // Division always yields a Float, so 7 / 2 gives 3.5; a divisor within DBL_EPSILON of zero is
  // refused.
  if (std::fabs(divisor) <= DBL_EPSILON) runtimeError(program, line, "division by zero");
  return RubyValue(left.asFloat() / divisor);
}

RubyValue moduloValues(const RubyValue& left, const RubyValue& right, const Program& program,
                       std::uint32_t line) {
  if (!isNumeric(left) || !isNumeric(right)) {
    runtimeError(program, line, "operator '%' expects numeric values");
  }
  const double divisor = right.asFloat();
  // The zero check runs on the double before the integer branch, so an integer 0 divisor never
  // reaches '%'.
  if (std::fabs(divisor) <= DBL_EPSILON) runtimeError(program, line, "modulo by zero");
  if (isInteger(left) && isInteger(right)) {
    // The one quotient that overflows; its remainder is 0.
    if (integerOf(right) == -1) return RubyValue(std::int64_t{0});
    // C++ '%' truncates toward zero, so the remainder takes the dividend's sign: -7 % 3 gives -1,
    // as std::fmod does for doubles.
    return RubyValue(integerOf(left) % integerOf(right));
  }
  return RubyValue(std::fmod(left.asFloat(), divisor));
}

RubyValue negateValue(const RubyValue& value, const Program& program, std::uint32_t line) {
  if (isInteger(value)) {
    // Subtracting from zero as unsigned wraps, so negating INT64_MIN gives INT64_MIN.
    return RubyValue(wrap(std::uint64_t{0} - static_cast<std::uint64_t>(integerOf(value))));
  }
  if (isNumeric(value)) return RubyValue(-value.asFloat());
  // runtimeError is [[noreturn]], so no value has to be returned after it.
  runtimeError(program, line, "unary '-' expects a numeric value");
}

RubyValue compareOrdered(const RubyValue& left, const RubyValue& right, OpCode op,
                         const Program& program, std::uint32_t line) {
  int order = 0;  // only for strings
  // Numeric operands, Integer or Float in any mix, are compared as doubles.
  if (isNumeric(left) && isNumeric(right)) {
    const double a = left.asFloat();
    const double b = right.asFloat();
    switch (op) {
      case OpCode::Less: return RubyValue(a < b);
      case OpCode::LessEqual: return RubyValue(a <= b);
      case OpCode::Greater: return RubyValue(a > b);
      // Every op other than the three named, GreaterEqual included, takes the >= branch.
      default: return RubyValue(a >= b);
    }
  }
  if (left.type == RubyValueType::String && right.type == RubyValueType::String) {
    // std::string compares through char_traits<char>, which orders bytes as unsigned.
    order = left.stringPayload().compare(right.stringPayload());
    switch (op) {
      case OpCode::Less: return RubyValue(order < 0);
      case OpCode::LessEqual: return RubyValue(order <= 0);
      case OpCode::Greater: return RubyValue(order > 0);
      default: return RubyValue(order >= 0);
    }
  }
  runtimeError(program, line, "ordered comparisons require matching numeric or string values");
}

RubyValue arrayGet(const RubyValue& container, const RubyValue& index, const Program& program,
                   std::uint32_t line) {
  // Maps accept any key valueKeyString can render, and a missing key gives the default value
  // instead of an error.
  if (container.type == RubyValueType::Map) {
    const RubyValue* found = findMapValue(container.asMap(), index);
    return found ? *found : RubyValue();
  }
  if (!isNumeric(index)) runtimeError(program, line, "array index must be numeric");
  // Indices are 0-based here; an index at or past the end of an array or string gives the default
  // value.
  const std::int64_t position = index.asInteger();
  if (position < 0) runtimeError(program, line, "array index must be non-negative");
  const auto at = static_cast<std::uint64_t>(position);
  if (container.type == RubyValueType::Array) {
    const RubyArray& array = container.asArray();
    return at < array.size() ? array[at] : RubyValue();
  }
  if (container.type == RubyValueType::String) {
    const std::string& text = container.stringPayload();
    // A string index yields a one-byte string, not a byte number.
    return at < text.size() ? RubyValue(std::string(1, text[at])) : RubyValue();
  }
  runtimeError(program, line, "indexing expects an array, map, or string");
}

std::shared_ptr<RubyFunctionHandle> makeScriptFunction(const std::string& name,
                                                       std::int32_t functionIndex,
                                                       std::shared_ptr<Program> program) {
  auto handle = std::make_shared<RubyFunctionHandle>();
  handle->kind = RubyFunctionKind::Script;
  // Script handles carry builtin 0; natives are told apart by the tags makeNativeFunction sets.
  handle->builtin = 0;
  handle->functionIndex = functionIndex;
  handle->program = std::move(program);
  handle->name = name;
  return handle;
}

std::shared_ptr<RubyFunctionHandle> makeNativeFunction(const std::string& name,
                                                       RubyNativeFunction native) {
  auto handle = std::make_shared<RubyFunctionHandle>();
  handle->kind = RubyFunctionKind::Native;
  // The names error, pcall and table_set are tagged 1, 2 and 3; any other native keeps the
  // handle's default builtin value.
  if (name == "error") handle->builtin = 1;
  else if (name == "pcall") handle->builtin = 2;
  else if (name == "table_set") handle->builtin = 3;
  handle->native = std::move(native);
  handle->name = name;
  return handle;
}

}  // namespace sorrel::ruby
