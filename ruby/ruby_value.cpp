// RubyValue: construction, truthiness and the display text of values and nested containers.
#include "ruby/ruby_value.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

#include "common/number_text.h"
#include "common/saturating.h"
#include "ruby/container_path.h"
#include "ruby/container_release.h"
#include "ruby/value_text.h"

namespace sorrel::ruby {
namespace {

// A container being written element by element.
struct DisplayFrame {
  // A non-null array selects an array frame; otherwise the frame is a map.
  const RubyArray* array = nullptr;  // null for a map
  const RubyMap* map = nullptr;
  std::size_t next = 0;
  // Meaningful only in map frames.
  RubyMap::const_iterator entry;
};

using DisplayPath = ContainerPath<const void*, std::hash<const void*>>;

// Writes nested containers with a stack of their own, so any depth shows in full; a container met
// again inside itself shows as [...] or {...}.
void appendDisplay(const RubyValue& root, std::string& out) {
  // path holds only the containers still open, so a cycle prints [...] while a container shared by
  // two siblings prints in full both times.
  std::vector<DisplayFrame> frames;
  DisplayPath path;
  auto visit = [&](const RubyValue& value) {
    DisplayFrame frame;
    const void* address = nullptr;
    if (value.type == RubyValueType::Array) {
      frame.array = &value.asArray();
      address = frame.array;
    } else if (value.type == RubyValueType::Map) {
      frame.map = &value.asMap();
      frame.entry = frame.map->begin();
      address = frame.map;
    } else {
      out += value.toString();
      return;
    }
    if (path.contains(address)) {
      out += frame.array ? "[...]" : "{...}";
      return;
    }
    out += frame.array ? '[' : '{';
    path.push(address);
    frames.push_back(frame);
  };
  visit(root);
  while (!frames.empty()) {
    DisplayFrame& frame = frames.back();
    // Nothing reads frame after a visit call, because visit may push onto frames and move it.
    const bool done = frame.array ? frame.next == frame.array->size()
                                  : frame.entry == frame.map->end();
    if (done) {
      out += frame.array ? ']' : '}';
      frames.pop_back();
      path.pop();
      continue;
    }
    // next also counts map entries, but only to place the separators: the first element gets none.
    if (frame.next++ > 0) out += ", ";
    if (frame.array) {
      visit((*frame.array)[frame.next - 1]);
    } else {
      const auto& [key, element] = *frame.entry++;
      // Map keys are written without quotes, in the unordered map's iteration order.
      out += key;
      out += ": ";
      visit(element);
    }
  }
}

[[noreturn]] void notNumeric() { throw std::runtime_error("value is not numeric"); }

}  // namespace

std::string floatText(double value) {
  // The sign bit of a NaN is not meaningful and must not show as -nan.
  if (std::isnan(value)) return "nan";
  return formatGeneral(value, 6);
}

// Strings and functions are deleted here; arrays and maps go through their release functions.
// Non-owning types have no box.
void RubyValue::freeBox() noexcept {
  RubyBox* box = payload.box;
  switch (type) {
    case RubyValueType::String: delete static_cast<RubyStringBox*>(box); return;
    case RubyValueType::Array: releaseArrayBox(static_cast<RubyArrayBox*>(box)); return;
    case RubyValueType::Map: releaseMapBox(static_cast<RubyMapBox*>(box)); return;
    case RubyValueType::Function: delete static_cast<RubyFunctionBox*>(box); return;
    default: return;
  }
}

namespace {

RubyBox* newStringBox(std::string text) {
  auto* box = new RubyStringBox;
  box->text = std::move(text);
  return box;
}

RubyBox* newArrayBox(RubyArray elements) {
  auto* box = new RubyArrayBox;
  box->elements = std::move(elements);
  return box;
}

RubyBox* newMapBox(RubyMap entries) {
  auto* box = new RubyMapBox;
  box->entries = std::move(entries);
  return box;
}

}  // namespace

// Copy on write: a box shared by other values is copied, and this value moves to its own copy. For
// example, refs 3 leaves the old box at 2 and the new one at 1, so the old box is never freed
// here.
std::string& RubyValue::mutableStringPayload() {
  auto* box = static_cast<RubyStringBox*>(payload.box);
  if (box->refs != 1) {
    RubyBox* own = newStringBox(box->text);
    --box->refs;
    payload.box = own;
    box = static_cast<RubyStringBox*>(own);
  }
  return box->text;
}

// A static empty pointer, so the returned reference outlives the call.
const std::shared_ptr<RubyFunctionHandle>& RubyValue::noHandle() noexcept {
  static const std::shared_ptr<RubyFunctionHandle> kNoHandle;
  return kNoHandle;
}

// A null pointer becomes the empty string.
RubyValue::RubyValue(const char* text)
    : type(RubyValueType::String) { payload.box = newStringBox(text ? text : ""); }

RubyValue::RubyValue(const std::string& text)
    : type(RubyValueType::String) { payload.box = newStringBox(text); }

RubyValue::RubyValue(std::string&& text)
    : type(RubyValueType::String) { payload.box = newStringBox(std::move(text)); }

RubyValue::RubyValue(const RubyArray& elements)
    : type(RubyValueType::Array) { payload.box = newArrayBox(elements); }

RubyValue::RubyValue(RubyArray&& elements)
    : type(RubyValueType::Array) { payload.box = newArrayBox(std::move(elements)); }

RubyValue::RubyValue(const RubyMap& entries)
    : type(RubyValueType::Map) { payload.box = newMapBox(entries); }

RubyValue::RubyValue(RubyMap&& entries)
    : type(RubyValueType::Map) { payload.box = newMapBox(std::move(entries)); }

RubyValue RubyValue::makeArray() { return RubyValue(RubyArray{}); }

RubyValue RubyValue::makeMap() { return RubyValue(RubyMap{}); }

// No constructor takes a handle, so the tag and box are set on a default nil value.
RubyValue makeFunctionValue(std::shared_ptr<RubyFunctionHandle> handle) {
  auto* box = new RubyFunctionBox;
  box->handle = std::move(handle);
  RubyValue value;
  value.type = RubyValueType::Function;
  value.payload.box = box;
  return value;
}

std::string RubyValue::toString() const {
  switch (type) {
    case RubyValueType::Nil:
      return "nil";
    case RubyValueType::Integer:
      return formatInteger(payload.integer);
    case RubyValueType::Float:
      return floatText(payload.number);
    case RubyValueType::Boolean:
      return payload.boolean ? "true" : "false";
    case RubyValueType::String:
      return stringPayload();
    case RubyValueType::Array:
    case RubyValueType::Map: {
      std::string out;
      appendDisplay(*this, out);
      return out;
    }
    case RubyValueType::Function: {
      const auto& handle = functionHandle();
      // A null handle shows as "[function ]".
      return "[function " + (handle ? handle->name : std::string()) + "]";
    }
  }
  // Reached only for a tag outside the enum.
  return "nil";
}

std::int64_t RubyValue::asInteger() const {
  switch (type) {
    case RubyValueType::Integer:
      return payload.integer;
    case RubyValueType::Float:
      return saturatingCast<std::int64_t>(payload.number);
    case RubyValueType::Boolean:
      // Booleans count as 0 and 1 here and in asFloat.
      return payload.boolean ? 1 : 0;
    default:
      notNumeric();
  }
}

double RubyValue::asFloat() const {
  switch (type) {
    case RubyValueType::Integer:
      return static_cast<double>(payload.integer);
    case RubyValueType::Float:
      return payload.number;
    case RubyValueType::Boolean:
      return payload.boolean ? 1.0 : 0.0;
    default:
      notNumeric();
  }
}

bool RubyValue::asBoolean() const {
  if (type != RubyValueType::Boolean) throw std::runtime_error("value is not boolean");
  return payload.boolean;
}

const std::string& RubyValue::asString() const {
  if (type != RubyValueType::String) throw std::runtime_error("value is not a string");
  return stringPayload();
}

RubyArray& RubyValue::asArray() {
  if (type != RubyValueType::Array) throw std::runtime_error("value is not an array");
  return arrayPayload();
}

const RubyArray& RubyValue::asArray() const {
  if (type != RubyValueType::Array) throw std::runtime_error("value is not an array");
  return arrayPayload();
}

RubyMap& RubyValue::asMap() {
  if (type != RubyValueType::Map) throw std::runtime_error("value is not a map");
  return static_cast<RubyMapBox*>(payload.box)->entries;
}

std::uint64_t nextMapSerial() noexcept {
  // Interpreters on several threads make maps at once.
  static std::atomic<std::uint64_t> counter{0};
  // Only uniqueness matters, so relaxed ordering suffices. fetch_add returns the previous count,
  // so the first serial is 1.
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

const RubyMap& RubyValue::asMap() const {
  if (type != RubyValueType::Map) throw std::runtime_error("value is not a map");
  return mapPayload();
}

}  // namespace sorrel::ruby
