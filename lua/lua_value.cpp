// LuaValue, the value the host exchanges with the interpreter, and its text form.
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "common/number_text.h"
#include "common/saturating.h"
#include "lua/internal/function_handle.h"
#include "lua/lua.h"

namespace sorrel::lua {
namespace {

constexpr int kFloatDisplayPrecision = 6;

// The text of a value that holds no container.
void appendLeafText(const LuaValue& value, std::string& out) {
  switch (value.type) {
    case LuaValueType::Nil: out += "nil"; return;
    case LuaValueType::Integer: out += formatInteger(value.asInteger()); return;
    case LuaValueType::Float: out += formatGeneral(value.asFloat(), kFloatDisplayPrecision); return;
    case LuaValueType::Boolean: out += value.asBoolean() ? "true" : "false"; return;
    case LuaValueType::String: out += value.asString(); return;
    case LuaValueType::Function: {
      const auto& handle = value.asFunction();
      out += "[function ";
      out += (handle == nullptr || handle->displayName().empty()) ? "anonymous"
                                                                  : handle->displayName();
      out += "]";
      return;
    }
    default: out += "nil"; return;
  }
}

// One container whose text is being written; the open frames are the path from the outermost.
struct TextFrame {
  const LuaValue::Array* array;  // null for a map
  const LuaValue::Map* map;
  std::size_t next = 0;
  LuaValue::Map::const_iterator entry;
};

// With a work list rather than recursion, so a list of any depth displays; a container can hold
// itself through its shared vector, and that alone is refused.
void appendText(const LuaValue& value, std::string& out) {
  std::vector<TextFrame> frames;
  std::unordered_set<const void*> open;
  auto visit = [&](const LuaValue& v) {
    if (v.type != LuaValueType::Array && v.type != LuaValueType::Map) {
      appendLeafText(v, out);
      return;
    }
    TextFrame frame{nullptr, nullptr, 0, {}};
    const void* container;
    if (v.type == LuaValueType::Array) {
      frame.array = &v.asArray();
      container = frame.array;
      out += "[";
    } else {
      frame.map = &v.asMap();
      frame.entry = frame.map->begin();
      container = frame.map;
      out += "{";
    }
    if (!open.insert(container).second) {
      throw std::runtime_error("a container that contains itself cannot be displayed");
    }
    frames.push_back(frame);
  };
  visit(value);
  while (!frames.empty()) {
    TextFrame& frame = frames.back();
    const bool isArray = frame.array != nullptr;
    if (isArray ? frame.next == frame.array->size() : frame.entry == frame.map->end()) {
      open.erase(isArray ? static_cast<const void*>(frame.array) : frame.map);
      frames.pop_back();
      out += isArray ? "]" : "}";
      continue;
    }
    if (frame.next++ > 0) out += ", ";
    if (isArray) {
      visit((*frame.array)[frame.next - 1]);
      continue;
    }
    const auto& [k, v] = *frame.entry++;
    out += k;
    out += ": ";
    visit(v);
  }
}

}  // namespace

LuaValue::LuaValue(const char* text)
    : type(LuaValueType::String), payload(std::string(text ? text : "")) {}
LuaValue::LuaValue(Array elements)
    : type(LuaValueType::Array), payload(std::make_shared<Array>(std::move(elements))) {}
LuaValue::LuaValue(Map entries)
    : type(LuaValueType::Map), payload(std::make_shared<Map>(std::move(entries))) {}

LuaValue::LuaValue(LuaValue&& other) noexcept : type(other.type), payload(std::move(other.payload)) {
  other.type = LuaValueType::Nil;
  other.payload = std::monostate{};
}

LuaValue& LuaValue::operator=(const LuaValue& other) {
  if (this != &other) *this = LuaValue(other);
  return *this;
}

LuaValue& LuaValue::operator=(LuaValue&& other) noexcept {
  if (this != &other) {
    // What this value held is dropped by a destructor, which releases deep containers in turn.
    LuaValue previous(std::move(*this));
    type = other.type;
    payload = std::move(other.payload);
    other.type = LuaValueType::Nil;
    other.payload = std::monostate{};
  }
  return *this;
}

LuaValue::~LuaValue() {
  if (type != LuaValueType::Array && type != LuaValueType::Map) return;
  std::vector<LuaValue> pending;
  takeNestedIfLast(pending);
  while (!pending.empty()) {
    LuaValue next = std::move(pending.back());
    pending.pop_back();
    next.takeNestedIfLast(pending);
    // next goes here, with no container left inside it.
  }
}

// When this value holds the last reference to its container, the containers nested in it move to
// `pending`, so that dropping this one destroys no deeper level.
void LuaValue::takeNestedIfLast(std::vector<LuaValue>& pending) noexcept {
  auto take = [&pending](LuaValue& nested) {
    if (nested.type != LuaValueType::Array && nested.type != LuaValueType::Map) return;
    try {
      pending.push_back(std::move(nested));
    } catch (...) {
      // Out of memory for the list: this one is dropped in place, recursively.
    }
  };
  if (type == LuaValueType::Array) {
    const auto& array = std::get<std::shared_ptr<Array>>(payload);
    if (array == nullptr || array.use_count() != 1) return;
    for (LuaValue& element : *array) take(element);
  } else if (type == LuaValueType::Map) {
    const auto& map = std::get<std::shared_ptr<Map>>(payload);
    if (map == nullptr || map.use_count() != 1) return;
    for (auto& entry : *map) take(entry.second);
  }
}

LuaValue LuaValue::makeArray() { return LuaValue(Array{}); }
LuaValue LuaValue::makeMap() { return LuaValue(Map{}); }

bool LuaValue::isTruthy() const noexcept {
  if (type == LuaValueType::Nil) return false;
  if (type == LuaValueType::Boolean) return std::get<bool>(payload);
  return true;
}

std::string LuaValue::toString() const {
  std::string out;
  appendText(*this, out);
  return out;
}

std::int64_t LuaValue::asInteger() const {
  switch (type) {
    case LuaValueType::Integer: return std::get<std::int64_t>(payload);
    case LuaValueType::Float: return saturatingCast<std::int64_t>(std::get<double>(payload));
    case LuaValueType::Boolean: return std::get<bool>(payload) ? 1 : 0;
    default: throw std::runtime_error("value is not numeric");
  }
}

double LuaValue::asFloat() const {
  switch (type) {
    case LuaValueType::Integer: return static_cast<double>(std::get<std::int64_t>(payload));
    case LuaValueType::Float: return std::get<double>(payload);
    case LuaValueType::Boolean: return std::get<bool>(payload) ? 1.0 : 0.0;
    default: throw std::runtime_error("value is not numeric");
  }
}

bool LuaValue::asBoolean() const {
  if (type != LuaValueType::Boolean) throw std::runtime_error("value is not boolean");
  return std::get<bool>(payload);
}

const std::string& LuaValue::asString() const {
  if (type != LuaValueType::String) throw std::runtime_error("value is not a string");
  return std::get<std::string>(payload);
}

LuaValue::Array& LuaValue::asArray() {
  if (type != LuaValueType::Array) throw std::runtime_error("value is not an array");
  return *std::get<std::shared_ptr<Array>>(payload);
}
const LuaValue::Array& LuaValue::asArray() const {
  if (type != LuaValueType::Array) throw std::runtime_error("value is not an array");
  return *std::get<std::shared_ptr<Array>>(payload);
}

LuaValue::Map& LuaValue::asMap() {
  if (type != LuaValueType::Map) throw std::runtime_error("value is not a map");
  return *std::get<std::shared_ptr<Map>>(payload);
}
const LuaValue::Map& LuaValue::asMap() const {
  if (type != LuaValueType::Map) throw std::runtime_error("value is not a map");
  return *std::get<std::shared_ptr<Map>>(payload);
}

const std::shared_ptr<LuaFunctionHandle>& LuaValue::asFunction() const {
  if (type != LuaValueType::Function) throw std::runtime_error("value is not a function");
  return std::get<std::shared_ptr<LuaFunctionHandle>>(payload);
}

}  // namespace sorrel::lua
