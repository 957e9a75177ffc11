// The functions bound into the two interpreters: sorrel_var and lua_var for the Ruby dialect,
// sorrel_var, ruby_var and time_ms for Lua. Values between any two languages pass through a
// SorrelScript value, so they narrow to its 32-bit numbers on the way.
#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/value_conversion.h"
#include "engine/process_objects.h"

namespace sorrel {
namespace {

// readSorrelVariable compares exception messages against this prefix: a match means the name is
// unknown and gives nil, and any other message is rethrown unchanged.
constexpr std::string_view kVariableNotFound = "Variable not found: ";

// The conversions of one interpreter's values, so sorrel_var is written once for both.
struct LuaValues {
  using Value = lua::LuaValue;
  using Type = lua::LuaValueType;
  // Depth 0 starts the nesting count at the outermost value, so each bridged call gets the full
  // kMaxBridgeDepth of nesting.
  static Value fromVariable(const Variable& v, std::string_view fn) {
    return variableToLuaValue(v, fn, 0);
  }
  static Variable toVariable(const Value& v, std::string_view fn) {
    return luaValueToVariable(v, fn, 0);
  }
};

// Same members as LuaValues, so the templates below take either one and read Value, Type and both
// converters from it.
struct RubyValues {
  using Value = ruby::RubyValue;
  using Type = ruby::RubyValueType;
  static Value fromVariable(const Variable& v, std::string_view fn) {
    return variableToRubyValue(v, fn, 0);
  }
  static Variable toVariable(const Value& v, std::string_view fn) {
    return rubyValueToVariable(v, fn, 0);
  }
};

// A name and an optional value, the name a string; the failures name the function.
template <class Values>
const std::string& checkNameAndValue(const std::vector<typename Values::Value>& args,
                                     std::string_view fn) {
  // Zero arguments or more than two fail with the usage text, e.g. sorrel_var() and
  // sorrel_var("a", 1, 2) both raise "expects sorrel_var(name) or sorrel_var(name, value)".
  if (args.empty() || args.size() > 2) {
    bindingError(fn, "expects " + std::string(fn) + "(name) or " + std::string(fn) +
                         "(name, value)");
  }
  // Only the name is checked here; a value argument is converted later and fails there if it has
  // no SorrelScript form.
  if (args[0].type != Values::Type::String) bindingError(fn, "name must be a string");
  // The reference points into args, so it stays valid only while the caller's argument vector
  // lives.
  return args[0].asString();
}

// A default-constructed Value is nil, so an unknown name reads as nil instead of raising an error.
template <class Values>
typename Values::Value readSorrelVariable(const std::string& name) {
  try {
    return Values::fromVariable(engine.pullVariable(name), "sorrel_var");
  } catch (const std::exception& e) {
    if (std::string_view(e.what()).starts_with(kVariableNotFound)) return {};
    throw;
  }
}

// One argument reads; two arguments write and then read back, so the caller sees the value as
// SorrelScript holds it. For example, writing the Lua integer 5000000000 returns the float
// 5000000000.0, because the integer narrows to float32 on entry.
template <class Values>
typename Values::Value sorrelVar(const std::vector<typename Values::Value>& args) {
  const std::string& name = checkNameAndValue<Values>(args, "sorrel_var");
  if (args.size() == 1) return readSorrelVariable<Values>(name);
  // A failing conversion or push propagates before anything is read back.
  engine.pushVariable(name, Values::toVariable(args[1], "sorrel_var"));
  // The write has already taken effect here, so a failed read-back gives nil rather than an error.
  try {
    return readSorrelVariable<Values>(name);
  } catch (const std::exception&) {
    return {};
  }
}

// The other interpreter's global, converted through a SorrelScript value.
template <class To, class From, class VM>
typename To::Value readForeignGlobal(const VM& vm, const std::string& name, std::string_view fn) {
  typename From::Value value;
  // A name the other interpreter does not report as found gives nil.
  if (!vm.getGlobal(name, value)) return {};
  // The value makes two hops, foreign value to Variable to native value, so it narrows to
  // SorrelScript's 32-bit numbers on the way. For example, a Ruby 2**40 read through ruby_var
  // reaches Lua as a float.
  return To::fromVariable(From::toVariable(value, fn), fn);
}

// With a value, the global is first set in the other interpreter, converted through a Variable.
// The read that follows then returns what that interpreter now holds.
template <class To, class From, class VM>
typename To::Value foreignVar(VM& vm, const std::vector<typename To::Value>& args,
                              std::string_view fn) {
  const std::string& name = checkNameAndValue<To>(args, fn);
  if (args.size() == 2) {
    vm.setGlobal(name, From::fromVariable(To::toVariable(args[1], fn), fn));
  }
  return readForeignGlobal<To, From>(vm, name, fn);
}

lua::LuaValue timeMs(const std::vector<lua::LuaValue>& args) {
  // The result is the time since gtime on the system clock, truncated to whole milliseconds as a
  // 64-bit Lua integer. A clock set back before gtime gives a negative count.
  if (!args.empty()) bindingError("time_ms", "expects no arguments");
  const auto elapsed = std::chrono::system_clock::now() - gtime;
  return lua::LuaValue(static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

}  // namespace

// The flag is set before any binding is made, so every later call returns at once, even if an
// earlier binding threw.
void bindRubyScriptEngineInterop() {
  static bool bound = false;
  if (bound) return;
  bound = true;
  // rubyVM() builds the Lua interpreter first if it does not exist yet.
  ruby::RubyVM& vm = rubyVM();
  ruby::bindCppFunctionToRubyVM(vm, "sorrel_var",
                                [](ruby::RubyVM&, const std::vector<ruby::RubyValue>& args) {
                                  return sorrelVar<RubyValues>(args);
                                });
  ruby::bindCppFunctionToRubyVM(vm, "lua_var",
                                [](ruby::RubyVM&, const std::vector<ruby::RubyValue>& args) {
                                  // luaVM() is reached when lua_var is called, not when it is
                                  // bound.
                                  return foreignVar<RubyValues, LuaValues>(luaVM(), args,
                                                                           "lua_var");
                                });
}

void bindLuaScriptEngineInterop() {
  static bool bound = false;
  if (bound) return;
  bound = true;
  lua::LuaVM& vm = luaVM();
  lua::bindCppFunctionToLuaVM(vm, "sorrel_var",
                              [](lua::LuaVM&, const std::vector<lua::LuaValue>& args) {
                                return sorrelVar<LuaValues>(args);
                              });
  lua::bindCppFunctionToLuaVM(vm, "ruby_var",
                              [](lua::LuaVM&, const std::vector<lua::LuaValue>& args) {
                                return foreignVar<LuaValues, RubyValues>(rubyVM(), args,
                                                                         "ruby_var");
                              });
  // time_ms exists only in the Lua interpreter.
  lua::bindCppFunctionToLuaVM(vm, "time_ms",
                              [](lua::LuaVM&, const std::vector<lua::LuaValue>& args) {
                                return timeMs(args);
                              });
}

}  // namespace sorrel
