// Construction of the interpreter with its whole builtin library, and the three ways a native
// function object becomes a script function value.
#include <chrono>
#include <cstdint>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "script/sorrel_script.h"

namespace sorrel {
namespace {

constexpr float kSorrelVersion = 0.4f;

// Seeds the random engine from std::random_device, falling back to the steady clock's tick count
// when the device throws.
std::uint32_t startSeed() {
  // The interpreter is built before main; a machine without an entropy source must still start.
  try {
    std::random_device device;
    return device();
  } catch (const std::exception&) {
    // The tick count is truncated to its low 32 bits, e.g. a count of 2^32 + 7 seeds the engine
    // with 7.
    return static_cast<std::uint32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
  }
}

}  // namespace

// Wraps a host function in a new native callable. An explicit id wins; with None the id is looked
// up from the debug name, so "string.len" gets StringLen while "" or any unknown name stays None.
Variable SorrelScript::makeNativeCallable(const NativeFunction& fn, std::string name,
                                          BuiltinId id) {
  auto callable = std::make_shared<ScriptCallable>();
  callable->isNative = true;
  callable->function = fn;
  callable->builtinId = id != BuiltinId::None ? id : builtinIdFromName(name);
  callable->name = std::move(name);
  return Variable(callable);
}

// Public entry that builds the same callable as makeNativeCallable without registering it under
// any global.
Variable SorrelScript::createNativeCallable(const NativeFunction& fn, std::string name,
                                            BuiltinId id) {
  return makeNativeCallable(fn, std::move(name), id);
}

void SorrelScript::pushFunction(const std::string& name, NativeFunction fn) {
  // A host function registered under a builtin's name (a host "print" that logs, say) replaces
  // that builtin: it must run its own body, so it never takes the builtin's fast-dispatch id.
  Variable value = makeNativeCallable(fn, name, BuiltinId::None);
  // Needed because makeNativeCallable, given None, falls back to the name lookup: without this
  // reset a host function named "pcall" would get Pcall and be routed to the builtin.
  value.callable()->builtinId = BuiltinId::None;
  pushVariable(name, value);
}

// Delegates to the bare constructor first, then seeds the engine and sets startTime, the zero
// point getTimeMs counts from, before any library function is registered.
SorrelScript::SorrelScript() : SorrelScript(BareInterpreter{}) {
  randomEngine.seed(startSeed());
  startTime = std::chrono::steady_clock::now();

  using Args = const std::vector<Variable>&;
  // Members take the vector itself or a view of it.
  auto member = [this](auto fn) -> NativeFunction {
    // The generic lambda adapts any member taking the argument list into a NativeFunction bound to
    // this interpreter, which must therefore outlive every registered function.
    return [this, fn](Args args) { return (this->*fn)(args); };
  };
  auto arrayMember = [this](Variable (SorrelScript::*fn)(const Variable*, std::size_t))
      -> NativeFunction {
    // Hands the vector's data pointer and size to members written against a pointer and a count.
    return [this, fn](Args args) { return (this->*fn)(args.data(), args.size()); };
  };
  // The library's own globals take the fast-dispatch id their names carry.
  auto builtin = [this](const std::string& name, NativeFunction fn) {
    // The lookup is case-sensitive: "toString" gets ToString, but "tostring", "loadstring" and
    // "collectgarbage" stay None and run their bodies, as do names absent from the table such as
    // "print" and "gsub".
    pushVariable(name, makeNativeCallable(fn, name, builtinIdFromName(name)));
  };

  builtin("print", member(&SorrelScript::printFunction));
  builtin("getTimeMs", member(&SorrelScript::getTimeMsFunction));
  builtin("random", member(&SorrelScript::randomFunction));
  builtin("toString", member(&SorrelScript::toStringFunction));
  builtin("tostring", member(&SorrelScript::toStringFunction));
  builtin("toNumber", member(&SorrelScript::toNumberFunction));
  builtin("tonumber", member(&SorrelScript::toNumberFunction));
  builtin("gsub", member(&SorrelScript::gsubFunction));
  builtin("typeOf", member(&SorrelScript::typeOfFunction));
  builtin("type", member(&SorrelScript::typeOfFunction));
  builtin("pop", member(&SorrelScript::popFunction));
  builtin("clear", member(&SorrelScript::clearFunction));
  builtin("erase", member(&SorrelScript::eraseFunction));
  builtin("contains", member(&SorrelScript::containsFunction));
  builtin("keys", member(&SorrelScript::keysFunction));
  builtin("values", member(&SorrelScript::valuesFunction));
  builtin("assert", member(&SorrelScript::assertFunction));
  builtin("error", member(&SorrelScript::errorFunction));
  builtin("pcall", member(&SorrelScript::pcallFunction));
  builtin("load", member(&SorrelScript::loadScriptChunk));
  builtin("loadstring", member(&SorrelScript::loadScriptChunk));
  builtin("loadFile", member(&SorrelScript::loadScriptFile));
  builtin("loadfile", member(&SorrelScript::loadScriptFile));
  builtin("runFile", member(&SorrelScript::runScriptFile));
  builtin("dofile", member(&SorrelScript::runScriptFile));
  builtin("pairs", member(&SorrelScript::pairsFunction));
  builtin("ipairs", member(&SorrelScript::ipairsFunction));
  builtin("next", member(&SorrelScript::nextFunction));
  builtin("select", member(&SorrelScript::selectFunction));
  builtin("collectGarbage", member(&SorrelScript::collectGarbageFunction));
  builtin("collectgarbage", member(&SorrelScript::collectGarbageFunction));
  builtin("kill", member(&SorrelScript::killFunction));
  // Of the pointer-and-count builtins, only push has a name in the id table.
  builtin("array", arrayMember(&SorrelScript::arrayBuiltin));
  builtin("len", member(&SorrelScript::lenFunction));
  builtin("push", arrayMember(&SorrelScript::pushBuiltin));
  builtin("reserve", arrayMember(&SorrelScript::reserveBuiltin));
  builtin("get", arrayMember(&SorrelScript::getBuiltin));
  builtin("set", arrayMember(&SorrelScript::setBuiltin));

  // Plain constant globals; scripts read the version as the float 0.4.
  pushVariable("SORREL_VERSION", Variable(kSorrelVersion));
  pushVariable("SORREL_RELEASE", Variable("Beta"));
  pushVariable("SORREL_NAME", Variable("SorrelScript"));
  pushVariable("SORREL_AUTHOR", Variable("The SorrelDawn developers"));

  auto entry = [this](VariableTable& table, const std::string& key, NativeFunction fn,
                      std::string debugName) {
    // Passes None so the id comes from debugName, which can differ from the table key: the "gsub"
    // entry carries the debug name "string.gsub".
    table[key] = makeNativeCallable(fn, std::move(debugName), BuiltinId::None);
  };

  VariableTable string;
  entry(string, "gsub", member(&SorrelScript::gsubFunction), "string.gsub");
  entry(string, "len", member(&SorrelScript::stringLenFunction), "string.len");
  entry(string, "upper", member(&SorrelScript::upperFunction), "string.upper");
  // An empty debug name leaves the entry with no fast-dispatch id, so it runs through its function
  // object.
  entry(string, "lower", member(&SorrelScript::lowerFunction), "");
  entry(string, "sub", member(&SorrelScript::subFunction), "string.sub");
  entry(string, "find", member(&SorrelScript::findFunction), "string.find");
  entry(string, "match", member(&SorrelScript::matchFunction), "string.match");
  entry(string, "gmatch", member(&SorrelScript::gmatchFunction), "string.gmatch");
  entry(string, "byte", member(&SorrelScript::byteFunction), "string.byte");
  entry(string, "char", member(&SorrelScript::charFunction), "");
  entry(string, "format", member(&SorrelScript::formatFunction), "string.format");
  entry(string, "rep", member(&SorrelScript::repFunction), "");
  pushVariable("string", Variable(string));

  VariableTable table;
  entry(table, "insert", member(&SorrelScript::insertFunction), "table.insert");
  entry(table, "remove", member(&SorrelScript::removeFunction), "table.remove");
  entry(table, "concat", member(&SorrelScript::concatFunction), "table.concat");
  entry(table, "sort", member(&SorrelScript::sortFunction), "table.sort");
  pushVariable("table", Variable(table));

  VariableTable math;
  entry(math, "floor", member(&SorrelScript::floorFunction), "math.floor");
  entry(math, "ceil", member(&SorrelScript::ceilFunction), "math.ceil");
  entry(math, "abs", member(&SorrelScript::absFunction), "math.abs");
  entry(math, "min", member(&SorrelScript::minFunction), "math.min");
  entry(math, "max", member(&SorrelScript::maxFunction), "math.max");
  entry(math, "sin", member(&SorrelScript::sinFunction), "math.sin");
  entry(math, "cos", member(&SorrelScript::cosFunction), "math.cos");
  entry(math, "rad", member(&SorrelScript::radFunction), "math.rad");
  entry(math, "log", member(&SorrelScript::logFunction), "math.log");
  entry(math, "sqrt", member(&SorrelScript::sqrtFunction), "math.sqrt");
  // math.random shares randomFunction and the engine with the global random, so draws from either
  // advance one sequence.
  entry(math, "random", member(&SorrelScript::randomFunction), "");
  entry(math, "randomSeed", member(&SorrelScript::randomSeedFunction), "");
  // The lowercase spelling is given the value already stored under randomSeed, so this line must
  // follow the randomSeed entry.
  math["randomseed"] = math["randomSeed"];
  math["pi"] = Variable(std::numbers::pi_v<float>);
  pushVariable("math", Variable(math));

  VariableTable utf8;
  entry(utf8, "len", member(&SorrelScript::utf8LenFunction), "utf8.len");
  entry(utf8, "offset", member(&SorrelScript::utf8OffsetFunction), "");
  pushVariable("utf8", Variable(utf8));

  VariableTable io;
  entry(io, "open", [this](Args args) { return openFileFunction(args, false); }, "");
  entry(io, "popen", [this](Args args) { return openFileFunction(args, true); }, "");
  pushVariable("io", Variable(io));

  VariableTable os;
  entry(os, "clock", member(&SorrelScript::clockFunction), "");
  entry(os, "time", member(&SorrelScript::timeFunction), "");
  pushVariable("os", Variable(os));

  VariableTable package;
  package["path"] = Variable("");
  package["cpath"] = Variable("");
  // package carries only the empty path and cpath strings.
  pushVariable("package", Variable(package));
}

}  // namespace sorrel
