// The Lua and Ruby script modules: run code, files and bytecode in the two interpreters and read
// and write their globals.
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/value_conversion.h"

namespace sorrel {
namespace {

using Args = std::vector<Variable>;

// Chunk name when the script gives none.
constexpr const char* kDefaultChunkName = "<string>";

// The two modules are twins; these traits hold what differs.
struct LuaModule {
  using Result = lua::LuaResult;
  using Bytecode = lua::LuaBytecode;
  // Each native reaches the process-wide interpreter through this function at call time.
  static lua::LuaVM& vm() { return luaVM(); }
  static Variable toVariable(const lua::LuaValue& v, std::string_view fn) {
    return luaValueToVariable(v, fn, 0);
  }
  static lua::LuaValue fromVariable(const Variable& v, std::string_view fn) {
    return variableToLuaValue(v, fn, 0);
  }
  using Value = lua::LuaValue;
};

// Same members as LuaModule, so each native below is written once and instantiated for both
// interpreters.
struct RubyModule {
  using Result = ruby::RubyResult;
  using Bytecode = ruby::RubyBytecode;
  static ruby::RubyVM& vm() { return rubyVM(); }
  static Variable toVariable(const ruby::RubyValue& v, std::string_view fn) {
    return rubyValueToVariable(v, fn, 0);
  }
  static ruby::RubyValue fromVariable(const Variable& v, std::string_view fn) {
    return variableToRubyValue(v, fn, 0);
  }
  using Value = ruby::RubyValue;
};

// The argument goes through requireArg and then stringValue, with arg naming it in any failure
// message.
std::string requireString(const Args& args, std::size_t index, std::string_view fn,
                          std::string_view arg) {
  return stringValue(requireArg(args, index, fn), fn, arg);
}

// Absent or nil: the default chunk name; anything else must be a string.
std::string optionalSourceName(const Args& args, std::size_t index, std::string_view fn) {
  // An index past the end and a nil argument both give "<string>", so runScript("x = 1") and
  // runScript("x = 1", nil) name the chunk alike.
  if (index >= args.size() || args[index].isNil()) return kDefaultChunkName;
  return stringValue(args[index], fn, "sourceName");
}

template <class Module>
Variable unwrapResult(const typename Module::Result& result, std::string_view fn) {
  // A failed run throws the interpreter's own error text under fn; a successful one converts its
  // value starting at depth 0.
  if (!result.ok) bindingError(fn, result.error);
  return Module::toVariable(result.value, fn);
}

template <class Bytecode>
Variable bytecodeToVariable(const Bytecode& bytecode) {
  // The bytes are copied into a raw Variable, so the script value shares no storage with the
  // interpreter's bytecode object.
  return Variable(std::vector<char>(bytecode.bytes.begin(), bytecode.bytes.end()));
}

template <class Bytecode>
Bytecode variableToBytecode(const Variable& value, std::string_view fn) {
  // Only a Raw variable is accepted; a string holding the same bytes is refused.
  if (value.type != VarType::Raw) bindingError(fn, "bytecode must be raw bytecode data");
  const std::vector<char>& raw = value.rawValue();
  Bytecode bytecode;
  bytecode.bytes.assign(raw.begin(), raw.end());
  return bytecode;
}

template <class Module>
Variable runScript(const Args& args, std::string_view fn) {
  const std::string text = requireString(args, 0, fn, "scriptText");
  const std::string chunk = optionalSourceName(args, 1, fn);
  // The script text is required before the chunk name is read, so a missing script fails before a
  // bad sourceName would.
  return unwrapResult<Module>(Module::vm().runScriptString(text, chunk), fn);
}

template <class Module>
Variable runFile(const Args& args, std::string_view fn) {
  const std::string path = requireString(args, 0, fn, "scriptPath");
  return unwrapResult<Module>(Module::vm().runScriptFile(path), fn);
}

template <class Module>
Variable compileBytecode(const Args& args, std::string_view fn) {
  const std::string text = requireString(args, 0, fn, "scriptText");
  const std::string chunk = optionalSourceName(args, 1, fn);
  typename Module::Bytecode bytecode;
  try {
    // compileScript reports failure by throwing; the message is rethrown through bindingError so
    // it names fn like the other natives.
    bytecode = Module::vm().compileScript(text, chunk);
  } catch (const std::exception& e) {
    bindingError(fn, e.what());
  }
  return bytecodeToVariable(bytecode);
}

template <class Module>
Variable writeBytecode(const Args& args, std::string_view fn) {
  const std::string text = requireString(args, 0, fn, "scriptText");
  const std::string path = requireString(args, 1, fn, "bytecodePath");
  const std::string chunk = optionalSourceName(args, 2, fn);
  std::string error;
  // writeBytecodeFile reports failure through its return value and error text instead, and success
  // returns true.
  if (!Module::vm().writeBytecodeFile(text, path, chunk, &error)) bindingError(fn, error);
  return Variable(true);
}

template <class Module>
Variable runBytecode(const Args& args, std::string_view fn) {
  // Argument 0 must be raw data, such as compileBytecode returns; it is copied into the
  // interpreter's bytecode type before running.
  const auto bytecode = variableToBytecode<typename Module::Bytecode>(requireArg(args, 0, fn), fn);
  return unwrapResult<Module>(Module::vm().runBytecode(bytecode), fn);
}

template <class Module>
Variable runBytecodeFile(const Args& args, std::string_view fn) {
  const std::string path = requireString(args, 0, fn, "bytecodePath");
  // The bytecode file is read and run by the interpreter, and its result is unwrapped like
  // runScript's.
  return unwrapResult<Module>(Module::vm().runBytecodeFile(path), fn);
}

// What counts as found is the interpreter's rule: the Ruby dialect reports every name ever
// assigned, nil included; the Lua interpreter only names holding a bridgeable non-nil value.
template <class Module>
Variable getVar(const Args& args, std::string_view fn) {
  const std::string name = requireString(args, 0, fn, "name");
  typename Module::Value value;
  // When the interpreter reports the name as not found, the result is noReturn() rather than a
  // converted value.
  if (!Module::vm().getGlobal(name, value)) return noReturn();
  return Module::toVariable(value, fn);
}

template <class Module>
Variable setVar(const Args& args, std::string_view fn) {
  const std::string name = requireString(args, 0, fn, "name");
  // A missing value argument assigns nil, so setVar("x") sets the global x to nil.
  const Variable value = args.size() >= 2 ? args[1] : Variable();
  Module::vm().setGlobal(name, Module::fromVariable(value, fn));
  return noReturn();
}

// The eight entries of one module, each native named "<module>.<key>" in its messages.
template <class Module>
std::vector<ModuleEntry> moduleEntries(const std::string& module) {
  using Native = Variable (*)(const Args&, std::string_view);
  // The table's order is the registration order of the entries, and each pointer is bound to one
  // Module instantiation.
  static constexpr std::pair<const char*, Native> kNatives[] = {
      {"runScript", runScript<Module>},
      {"runFile", runFile<Module>},
      {"compileBytecode", compileBytecode<Module>},
      {"writeBytecode", writeBytecode<Module>},
      {"runBytecode", runBytecode<Module>},
      {"runBytecodeFile", runBytecodeFile<Module>},
      {"getVar", getVar<Module>},
      {"setVar", setVar<Module>},
  };
  std::vector<ModuleEntry> entries;
  entries.reserve(std::size(kNatives));
  for (const auto& [key, native] : kNatives) {
    // Each closure owns its full name, e.g. "Lua.runScript", and passes it as fn, so that string
    // outlives every message built during the call.
    entries.emplace_back(key, [native, name = module + "." + key](const Args& args) {
      return native(args, name);
    });
  }
  return entries;
}

}  // namespace

// The module name prefixes every native's messages, e.g. "Ruby.getVar".
std::vector<ModuleEntry> rubyModuleEntries() { return moduleEntries<RubyModule>("Ruby"); }

std::vector<ModuleEntry> luaModuleEntries() { return moduleEntries<LuaModule>("Lua"); }

}  // namespace sorrel
