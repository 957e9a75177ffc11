// LuaValue, the value the host exchanges with the interpreter, and its text form.
#include <stdexcept>

#include "common/number_text.h"
#include "common/saturating.h"
#include "lua/internal/function_handle.h"
#include "lua/lua.h"

namespace sorrel::lua {
namespace {

// Display texts of nested containers stop here: a container can hold itself through its shared
// vector, and the text must stay finite. The interpreter's own conversions stop at the same depth.
constexpr int kMaxDisplayDepth = 200;
constexpr int kFloatDisplayPrecision = 6;

void appendText(const LuaValue& value, std::string& out, int depth) {
  if (depth > kMaxDisplayDepth) {
    throw std::runtime_error("value nests too deeply to display (a container may contain itself)");
  }
  switch (value.type) {
    case LuaValueType::Nil: out += "nil"; return;
    case LuaValueType::Integer: out += formatInteger(value.asInteger()); return;
    case LuaValueType::Float: out += formatGeneral(value.asFloat(), kFloatDisplayPrecision); return;
    case LuaValueType::Boolean: out += value.asBoolean() ? "true" : "false"; return;
    case LuaValueType::String: out += value.asString(); return;
    case LuaValueType::Array: {
      out += "[";
      bool first = true;
      for (const LuaValue& e : value.asArray()) {
        if (!first) out += ", ";
        first = false;
        appendText(e, out, depth + 1);
      }
      out += "]";
      return;
    }
    case LuaValueType::Map: {
      out += "{";
      bool first = true;
      for (const auto& [k, v] : value.asMap()) {
        if (!first) out += ", ";
        first = false;
        out += k;
        out += ": ";
        appendText(v, out, depth + 1);
      }
      out += "}";
      return;
    }
    case LuaValueType::Function: {
      const auto& handle = value.asFunction();
      out += "[function ";
      out += (handle == nullptr || handle->displayName().empty()) ? "anonymous"
                                                                  : handle->displayName();
      out += "]";
      return;
    }
  }
  out += "nil";
}

}  // namespace

LuaValue::LuaValue(const char* text)
    : type(LuaValueType::String), payload(std::string(text ? text : "")) {}
LuaValue::LuaValue(Array elements)
    : type(LuaValueType::Array), payload(std::make_shared<Array>(std::move(elements))) {}
LuaValue::LuaValue(Map entries)
    : type(LuaValueType::Map), payload(std::make_shared<Map>(std::move(entries))) {}

LuaValue LuaValue::makeArray() { return LuaValue(Array{}); }
LuaValue LuaValue::makeMap() { return LuaValue(Map{}); }

bool LuaValue::isTruthy() const noexcept {
  if (type == LuaValueType::Nil) return false;
  if (type == LuaValueType::Boolean) return std::get<bool>(payload);
  return true;
}

std::string LuaValue::toString() const {
  std::string out;
  appendText(*this, out, 0);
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
