// The base library (print, type, tostring, pcall, error, ...) and the shared argument checks.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/number_text.h"
#include "lua/internal/vm_state.h"

namespace sorrel::lua {

namespace {

constexpr const char* kVersionText = "SorrelLua 0.2";

// Counts one running pcall on this thread for as long as it lives.
class ProtectedCallScope {
 public:
  ProtectedCallScope() { ++gLuaProtectedDepth; }
  ~ProtectedCallScope() { --gLuaProtectedDepth; }
  ProtectedCallScope(const ProtectedCallScope&) = delete;
  ProtectedCallScope& operator=(const ProtectedCallScope&) = delete;
};

// Numbers come back unchanged, and any value that is neither a number nor a string gives nil. A
// string is parsed first as an integer. If that fails and the base is 10, it is parsed as a float.
// For example, "ff" with base 16 gives 255, and "1.5" stops strtoll at the dot, so it falls
// through to the float parse and gives 1.5.
MultiValue tonumberOf(ValueSpan args, std::uint32_t line) {
  const Value& v = args[0];
  if (v.isNumber()) return MultiValue(v);
  if (v.tag != ValueTag::String) return MultiValue(Value());
  // With no second argument the base is 10. A base given as a float goes through requireInteger's
  // conversion, and an error names tonumber.
  std::int64_t base = args.size() == 2 ? requireInteger("tonumber", args, 1, line) : 10;
  const std::string& text = v.str();
  const char* begin = text.c_str();
  const char* finish = begin + text.size();
  // Base 0 lets strtoll read a 0x or leading-zero prefix. Base 1, negative bases and bases above
  // 36 skip the integer parse, so they give nil unless the base is 10, which it then cannot be.
  if (base == 0 || (base >= 2 && base <= 36)) {
    // strtoll only sets errno on failure, so a stale value left by an earlier call would reject a
    // good parse.
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(begin, &end, static_cast<int>(base));
    // The whole string must be consumed. Leading whitespace is accepted by strtoll but trailing
    // text is not. A value past the int64 range sets errno and, in base 10, falls through to the
    // float parse.
    if (errno == 0 && end == finish) return MultiValue(Value(static_cast<std::int64_t>(parsed)));
  }
  if (base == 10) {
    errno = 0;
    char* end = nullptr;
    double parsed = strtodC(begin, &end);
    // The end != begin test rejects a string from which no number could be read at all.
    if (errno == 0 && end == finish && end != begin) return MultiValue(numericResult(parsed));
  }
  return MultiValue(Value());
}

}  // namespace

// ---- argument checks ------------------------------------------------------------------------

void requireArgumentCount(const std::string& name, std::size_t count, std::size_t min,
                          std::size_t max) {
  // The message takes one of three forms: "tostring expects 1 argument" when min equals max,
  // "assert expects at least 1 arguments" when there is no upper bound, and "tonumber expects
  // between 1 and 2 arguments" otherwise. Unlike the checks below, it raises a plain
  // std::runtime_error that carries no line; callHere rewraps such an exception as a runtime error
  // at the call's line.
  if (count >= min && count <= max) return;
  std::string text = name + " expects ";
  if (min == max) {
    text += std::to_string(min) + (min == 1 ? " argument" : " arguments");
  } else if (max == kUnboundedArguments) {
    text += "at least " + std::to_string(min) + " arguments";
  } else {
    text += "between " + std::to_string(min) + " and " + std::to_string(max) + " arguments";
  }
  throw std::runtime_error(text);
}

const std::string& requireString(const std::string& name, ValueSpan args, std::size_t index,
                                 std::uint32_t line) {
  // An index past the end counts as a missing argument and gets the same error as a wrong type.
  if (index >= args.size() || args[index].tag != ValueTag::String) {
    failRuntime(line, name + " expects a string argument");
  }
  // The reference points into the argument span, so it is valid only as long as the caller's
  // arguments are.
  return args[index].str();
}

std::int64_t requireInteger(const std::string& name, ValueSpan args, std::size_t index,
                            std::uint32_t line) {
  if (index >= args.size() || !args[index].isNumber()) {
    failRuntime(line, name + " expects a numeric argument");
  }
  // Floats are accepted here and converted, so requireInteger never rejects 2.5; it turns it into
  // an integer.
  return args[index].asInteger();  // floats saturate; NaN gives 0
}

double requireNumber(const std::string& name, ValueSpan args, std::size_t index,
                     std::uint32_t line) {
  if (index >= args.size() || !args[index].isNumber()) {
    failRuntime(line, name + " expects a numeric argument");
  }
  return args[index].asFloat();
}

std::shared_ptr<Table> requireTable(const std::string& name, ValueSpan args, std::size_t index,
                                    std::uint32_t line) {
  if (index >= args.size() || args[index].tag != ValueTag::Table) {
    failRuntime(line, name + " expects a table");
  }
  // A shared_ptr is returned, so the caller keeps the table alive independently of the argument
  // span.
  return args[index].table();
}

std::shared_ptr<NativeObject> requireUserData(const std::string& name, ValueSpan args,
                                              std::size_t index, std::uint32_t line,
                                              NativeObject::Kind kind) {
  if (index >= args.size() || args[index].tag != ValueTag::UserData) {
    failRuntime(line, name + " expects userdata");
  }
  // Two checks apply: the tag must be UserData, and the object must be non-null with the expected
  // kind.
  auto object = args[index].userData();
  if (!object || object->kind != kind) failRuntime(line, name + " received the wrong userdata type");
  return object;
}

// ---- registration ---------------------------------------------------------------------------

void LuaVM::Impl::bindNativeGlobal(const std::string& name, NativeFunction function) {
  // A kind of 1 marks a native handle. callHere dispatches on it, and displayName shows the
  // handle's own name for it.
  auto handle = std::make_shared<LuaFunctionHandle>();
  handle->kind = 1;
  handle->name = name;
  handle->native = std::move(function);
  setGlobalValue(name, Value(std::move(handle)));
}

void LuaVM::Impl::bindTableFunction(const std::shared_ptr<Table>& table, const std::string& key,
                                    NativeFunction function) {
  auto handle = std::make_shared<LuaFunctionHandle>();
  handle->kind = 1;
  // Only the key is stored as the name, so a library function shows its bare key, not a name
  // qualified by its table.
  handle->name = key;
  handle->native = std::move(function);
  tableSetByKey(table, TableKey::makeString(key), Value(std::move(handle)));
}

void LuaVM::Impl::bindDefaults() {
  setGlobalValue("_VERSION", Value(kVersionText));

  // print shows values as the host sees them, except that an iterator prints instead of
  // failing the conversion: pcall(string.gmatch, ...) must print like any other result.
  bindNativeGlobal("print", [](LuaVM& vm, ValueSpan args, std::uint32_t) {
    // Values are joined with tabs and ended by one newline, then written with a single fwrite.
    // print always returns a single nil.
    std::string text;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0) text += '\t';
      text += implOf(vm).valueToPublic(args[i], LuaVM::Impl::BridgeUse::Display).toString();
    }
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    return MultiValue(Value());
  });

  bindNativeGlobal("tostring", [](LuaVM&, ValueSpan args, std::uint32_t) {
    requireArgumentCount("tostring", args.size(), 1, 1);
    // Exactly one argument is allowed, and the conversion is Value::toString, not the host display
    // used by print.
    return MultiValue(Value(args[0].toString()));
  });
  bindNativeGlobal("tonumber", [](LuaVM&, ValueSpan args, std::uint32_t line) {
    requireArgumentCount("tonumber", args.size(), 1, 2);
    return tonumberOf(args, line);
  });
  bindNativeGlobal("type", [](LuaVM&, ValueSpan args, std::uint32_t) {
    requireArgumentCount("type", args.size(), 1, 1);
    return MultiValue(Value(describeValueType(args[0])));
  });
  bindNativeGlobal("assert", [](LuaVM&, ValueSpan args, std::uint32_t line) {
    requireArgumentCount("assert", args.size(), 1, kUnboundedArguments);
    // On success every argument is returned, so assert(1, "m") yields 1, "m". On failure the
    // second argument, converted with toString, is the message, and "assertion failed!" is used
    // when there is none.
    if (!args[0].isTruthy()) {
      failRuntime(line, args.size() >= 2 ? args[1].toString() : "assertion failed!");
    }
    MultiValue all;
    for (const Value& v : args) all.push(v);
    return all;
  });
  // The lambda never returns normally. The explicit return type gives it the NativeFunction shape,
  // and it relies on failRuntime not returning. With no arguments the message is "error".
  bindNativeGlobal("error", [](LuaVM&, ValueSpan args, std::uint32_t line) -> MultiValue {
    requireArgumentCount("error", args.size(), 0, 2);
    failRuntime(line, args.empty() ? "error" : args[0].toString());
  });
  bindNativeGlobal("pcall", [](LuaVM& vm, ValueSpan args, std::uint32_t line) {
    requireArgumentCount("pcall", args.size(), 1, kUnboundedArguments);
    // The scope is created outside the try, so the depth count covers the whole call and is
    // lowered only after a caught error has been turned into a result.
    ProtectedCallScope scope;
    try {
      MultiValue results = implOf(vm).callValue(args[0], args.subspan(1), line);
      // A successful call yields true followed by all of the callee's results.
      MultiValue out(Value(true));
      for (Value& v : results) out.push(std::move(v));
      return out;
    } catch (const ProtectedRuntimeError& e) {
      // ProtectedRuntimeError is caught before std::exception, so its message field is used rather
      // than what().
      return MultiValue{Value(false), Value(e.message)};
    } catch (const std::exception& e) {
      return MultiValue{Value(false), Value(e.what())};
    }
  });
  bindNativeGlobal("pairs", [](LuaVM&, ValueSpan args, std::uint32_t line) {
    requireArgumentCount("pairs", args.size(), 1, 1);
    if (args[0].tag != ValueTag::Table) failRuntime(line, "pairs expects a table");
    auto it = std::make_shared<IteratorState>();
    // Kind 1 is the pairs iterator that nextIteratorItem walks: first the array part, then the
    // hash part.
    it->kind = 1;
    it->table = args[0].table();
    // The hash part's pins count is raised here, for as long as the iterator exists.
    ++it->table->hash.pins;
    it->hashPosition = 0;
    // hashEnd is taken now, so entries appended later are not reached unless a layout change makes
    // nextIteratorItem take a fresh end.
    it->hashEnd = it->table->hash.entries.size();
    // The moves counter is recorded so that nextIteratorItem can tell when the entries have been
    // relocated and find its place again by key.
    it->hashLayout = it->table->hash.moves;
    return MultiValue(Value(std::move(it)));
  });
  bindNativeGlobal("ipairs", [](LuaVM&, ValueSpan args, std::uint32_t line) {
    requireArgumentCount("ipairs", args.size(), 1, 1);
    if (args[0].tag != ValueTag::Table) failRuntime(line, "ipairs expects a table");
    auto it = std::make_shared<IteratorState>();
    it->kind = 2;
    it->table = args[0].table();
    // The sequence length is fixed when ipairs is called. Elements appended during the loop are
    // not visited, but each step reads the current value, so for {10,20,30} the loop yields
    // (1,10), (2,20) and (3,30).
    it->limit = static_cast<std::size_t>(tableSequenceLength(it->table));
    return MultiValue(Value(std::move(it)));
  });

  // The table is filled by its bind function before it is published as a global, so the global
  // never appears half-filled.
  auto makeLibrary = [this](const char* name, void (*bind)(Impl&, const std::shared_ptr<Table>&)) {
    auto table = std::make_shared<Table>();
    bind(*this, table);
    setGlobalValue(name, Value(table));
  };
  makeLibrary("string", bindStringLibrary);
  makeLibrary("table", bindTableLibrary);
  makeLibrary("math", bindMathLibrary);
  makeLibrary("io", bindIoLibrary);
  makeLibrary("os", bindOsLibrary);
}

}  // namespace sorrel::lua
