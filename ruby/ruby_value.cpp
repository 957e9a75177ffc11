// RubyValue: construction, truthiness and the display text of values and nested containers.
#include "ruby/ruby_value.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/number_text.h"
#include "common/saturating.h"
#include "common/stack_guard.h"
#include "ruby/container_release.h"
#include "ruby/value_text.h"

namespace sorrel::ruby {
namespace {

// Display text of nested containers stops here and shows [...] or {...}: deeper values cannot be
// read by anyone, and the printer must not run out of native stack on a chain a million deep.
constexpr std::size_t kMaxDisplayDepth = 200;

// The containers on the path from the outermost value to the one being written; meeting one of
// them again means the value contains itself.
using DisplayPath = std::vector<const void*>;

void appendDisplay(const RubyValue& value, std::string& out, DisplayPath& path);

bool enterContainer(const void* address, const char* elided, std::string& out, DisplayPath& path) {
  if (path.size() >= kMaxDisplayDepth || nativeStackExhausted() ||
      std::find(path.begin(), path.end(), address) != path.end()) {
    out += elided;
    return false;
  }
  path.push_back(address);
  return true;
}

void appendDisplay(const RubyValue& value, std::string& out, DisplayPath& path) {
  switch (value.type) {
    case RubyValueType::Array: {
      const RubyArray& array = value.asArray();
      if (!enterContainer(&array, "[...]", out, path)) return;
      out += '[';
      for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0) out += ", ";
        appendDisplay(array[i], out, path);
      }
      out += ']';
      path.pop_back();
      return;
    }
    case RubyValueType::Map: {
      const RubyMap& map = value.asMap();
      if (!enterContainer(&map, "{...}", out, path)) return;
      out += '{';
      bool first = true;
      for (const auto& [key, element] : map) {
        if (!first) out += ", ";
        first = false;
        out += key;
        out += ": ";
        appendDisplay(element, out, path);
      }
      out += '}';
      path.pop_back();
      return;
    }
    default:
      out += value.toString();
  }
}

[[noreturn]] void notNumeric() { throw std::runtime_error("value is not numeric"); }

}  // namespace

std::string floatText(double value) {
  // The sign bit of a NaN is not meaningful and must not show as -nan.
  if (std::isnan(value)) return "nan";
  return formatGeneral(value, 6);
}

void RubyValue::copyOwning(const Payload& from) {
  switch (from.index()) {
    case 4: new (&payload) Payload(std::in_place_index<4>, *std::get_if<4>(&from)); return;
    case 5: new (&payload) Payload(std::in_place_index<5>, *std::get_if<5>(&from)); return;
    case 6: new (&payload) Payload(std::in_place_index<6>, *std::get_if<6>(&from)); return;
    case 7: new (&payload) Payload(std::in_place_index<7>, *std::get_if<7>(&from)); return;
    default: new (&payload) Payload(from); return;
  }
}

void RubyValue::moveOwning(Payload& from) noexcept {
  switch (from.index()) {
    case 4: new (&payload) Payload(std::in_place_index<4>, std::move(*std::get_if<4>(&from))); return;
    case 5: new (&payload) Payload(std::in_place_index<5>, std::move(*std::get_if<5>(&from))); return;
    case 6: new (&payload) Payload(std::in_place_index<6>, std::move(*std::get_if<6>(&from))); return;
    case 7: new (&payload) Payload(std::in_place_index<7>, std::move(*std::get_if<7>(&from))); return;
    default: new (&payload) Payload(std::move(from)); return;
  }
}

// Destroys the owning alternative; payload must be constructed again (or never used) after.
void RubyValue::releaseOwning() noexcept {
  switch (payload.index()) {
    case 4: std::destroy_at(std::get_if<4>(&payload)); return;
    case 5: std::destroy_at(std::get_if<5>(&payload)); return;
    case 6: std::destroy_at(std::get_if<6>(&payload)); return;
    case 7: std::destroy_at(std::get_if<7>(&payload)); return;
    default: payload.~Payload(); return;
  }
}

// The other value may live inside a container this value owns (v = v[0]), so it is copied out
// before the old payload is released.
void RubyValue::assignSlow(const RubyValue& other) {
  if (this == &other) return;
  RubyValue copy(other);
  moveAssignSlow(copy);
}

void RubyValue::moveAssignSlow(RubyValue& other) noexcept {
  if (this == &other) return;
  RubyValue taken(std::move(other));
  if (!holdsScalar(payload)) releaseOwning();
  if (holdsScalar(taken.payload)) {
    copyScalar(taken.payload);
  } else {
    moveOwning(taken.payload);
  }
  type = taken.type;
}

RubyValue::RubyValue(const char* text)
    : type(RubyValueType::String), payload(std::string(text ? text : "")) {}

RubyValue::RubyValue(const RubyArray& elements)
    : type(RubyValueType::Array), payload(newSharedArray(elements)) {}

RubyValue::RubyValue(RubyArray&& elements)
    : type(RubyValueType::Array), payload(newSharedArray(std::move(elements))) {}

RubyValue::RubyValue(const RubyMap& entries)
    : type(RubyValueType::Map), payload(newSharedMap(entries)) {}

RubyValue::RubyValue(RubyMap&& entries)
    : type(RubyValueType::Map), payload(newSharedMap(std::move(entries))) {}

RubyValue RubyValue::makeArray() { return RubyValue(RubyArray{}); }

RubyValue RubyValue::makeMap() { return RubyValue(RubyMap{}); }

RubyValue makeFunctionValue(std::shared_ptr<RubyFunctionHandle> handle) {
  RubyValue value;
  value.type = RubyValueType::Function;
  value.payload = std::move(handle);
  return value;
}

bool RubyValue::isTruthy() const noexcept {
  if (type == RubyValueType::Nil) return false;
  if (type == RubyValueType::Boolean) return std::get<bool>(payload);
  return true;
}

std::string RubyValue::toString() const {
  switch (type) {
    case RubyValueType::Nil:
      return "nil";
    case RubyValueType::Integer:
      return formatInteger(std::get<std::int64_t>(payload));
    case RubyValueType::Float:
      return floatText(std::get<double>(payload));
    case RubyValueType::Boolean:
      return std::get<bool>(payload) ? "true" : "false";
    case RubyValueType::String:
      return std::get<std::string>(payload);
    case RubyValueType::Array:
    case RubyValueType::Map: {
      std::string out;
      DisplayPath path;
      appendDisplay(*this, out, path);
      return out;
    }
    case RubyValueType::Function: {
      const auto& handle = std::get<std::shared_ptr<RubyFunctionHandle>>(payload);
      return "[function " + (handle ? handle->name : std::string()) + "]";
    }
  }
  return "nil";
}

std::int64_t RubyValue::asInteger() const {
  switch (type) {
    case RubyValueType::Integer:
      return std::get<std::int64_t>(payload);
    case RubyValueType::Float:
      return saturatingCast<std::int64_t>(std::get<double>(payload));
    case RubyValueType::Boolean:
      return std::get<bool>(payload) ? 1 : 0;
    default:
      notNumeric();
  }
}

double RubyValue::asFloat() const {
  switch (type) {
    case RubyValueType::Integer:
      return static_cast<double>(std::get<std::int64_t>(payload));
    case RubyValueType::Float:
      return std::get<double>(payload);
    case RubyValueType::Boolean:
      return std::get<bool>(payload) ? 1.0 : 0.0;
    default:
      notNumeric();
  }
}

bool RubyValue::asBoolean() const {
  if (type != RubyValueType::Boolean) throw std::runtime_error("value is not boolean");
  return std::get<bool>(payload);
}

const std::string& RubyValue::asString() const {
  if (type != RubyValueType::String) throw std::runtime_error("value is not a string");
  return std::get<std::string>(payload);
}

RubyArray& RubyValue::asArray() {
  if (type != RubyValueType::Array) throw std::runtime_error("value is not an array");
  return *std::get<std::shared_ptr<RubyArray>>(payload);
}

const RubyArray& RubyValue::asArray() const {
  if (type != RubyValueType::Array) throw std::runtime_error("value is not an array");
  return *std::get<std::shared_ptr<RubyArray>>(payload);
}

RubyMap& RubyValue::asMap() {
  if (type != RubyValueType::Map) throw std::runtime_error("value is not a map");
  return *std::get<std::shared_ptr<RubyMap>>(payload);
}

const RubyMap& RubyValue::asMap() const {
  if (type != RubyValueType::Map) throw std::runtime_error("value is not a map");
  return *std::get<std::shared_ptr<RubyMap>>(payload);
}

}  // namespace sorrel::ruby
