// LuaValue, the value the host exchanges with the interpreter, and its text form.
#include <memory>
#include <stdexcept>
#include <type_traits>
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

// Containers dropped while this thread is already releasing one wait here instead of nesting,
// so a list of any depth needs no deep native stack. Null while nothing is being released; a
// plain pointer, since a value held by a static may go after the thread's objects.
thread_local std::vector<LuaValue>* tReleasing = nullptr;

void moveOut(LuaValue& nested, std::vector<LuaValue>& waiting) noexcept {
  if (nested.type != LuaValueType::Array && nested.type != LuaValueType::Map) return;
  try {
    waiting.push_back(std::move(nested));
  } catch (...) {
    // Out of memory for the list: this one is dropped in place, recursively.
  }
}
// The containers nested in a container about to go, moved out to the waiting list.
void moveNestedOut(LuaValue::Array& array, std::vector<LuaValue>& waiting) noexcept {
  for (LuaValue& element : array) moveOut(element, waiting);
}
void moveNestedOut(LuaValue::Map& map, std::vector<LuaValue>& waiting) noexcept {
  for (auto& entry : map) moveOut(entry.second, waiting);
}

// Destroys a shared container when its count has dropped to zero. Its shared count decides that
// with the ordering a last release needs (every other holder's use of the container comes
// before), which a look at the count from the destructor of one holder could not give.
template <class T>
struct ContainerAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = ContainerAllocator<U>;
  };
  ContainerAllocator() noexcept = default;
  template <class U>
  ContainerAllocator(const ContainerAllocator<U>&) noexcept {}
  template <class U>
  void destroy(U* container) noexcept {
    if constexpr (std::is_same_v<U, LuaValue::Array> || std::is_same_v<U, LuaValue::Map>) {
      const bool outermost = tReleasing == nullptr;
      std::vector<LuaValue> waiting;
      if (outermost) tReleasing = &waiting;
      moveNestedOut(*container, *tReleasing);
      container->~U();
      if (!outermost) return;
      while (!waiting.empty()) {
        // Its own nested containers join the list as it goes.
        LuaValue next = std::move(waiting.back());
        waiting.pop_back();
      }
      tReleasing = nullptr;
    } else {
      container->~U();
    }
  }
};

template <class T, class... Args>
std::shared_ptr<T> makeContainer(Args&&... args) {
  return std::allocate_shared<T>(ContainerAllocator<T>(), std::forward<Args>(args)...);
}

}  // namespace

LuaValue::LuaValue(const char* text)
    : type(LuaValueType::String), payload(std::string(text ? text : "")) {}
LuaValue::LuaValue(Array elements)
    : type(LuaValueType::Array), payload(makeContainer<Array>(std::move(elements))) {}
LuaValue::LuaValue(Map entries)
    : type(LuaValueType::Map), payload(makeContainer<Map>(std::move(entries))) {}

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

LuaValue::~LuaValue() = default;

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
