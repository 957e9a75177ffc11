#pragma once
// The record behind every function value, native or scripted.

#include <cstdint>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "script/builtin_id.h"
#include "script/parsed_line.h"
#include "script/value.h"

namespace sorrel {

struct BytecodeProgram;

using NativeFunction = std::function<Variable(const std::vector<Variable>&)>;

// The arguments a builtin reads, without a copy: the function object's vector, the fast
// dispatch's array and count, or a list written at a native call site.
class BuiltinArguments : public std::span<const Variable> {
 public:
  BuiltinArguments(const Variable* first, std::size_t count) : span(first, count) {}
  BuiltinArguments(const std::vector<Variable>& args) : span(args) {}
  BuiltinArguments(std::initializer_list<Variable> args) : span(args.begin(), args.size()) {}
};

// The shape of a script function body the fast path runs without the executor.
enum class FastBodyKind : std::uint8_t { None = 0, SingleReturn = 1, GuardedReturn = 2 };

struct ScriptCallable {
  bool isNative = true;
  bool isDecay = false;     // calling it starts a coroutine
  bool isVariadic = false;  // extra arguments become its varargs
  NativeFunction function;
  std::string name;  // a native's debug name
  BuiltinId builtinId = BuiltinId::None;
  std::vector<std::string> params;
  std::shared_ptr<BytecodeProgram> program;
  std::uint32_t chunkIndex = 0;
  bool isLoadedChunk = false;  // a whole text made by load/loadFile; refuses call arguments
  std::vector<ParsedScriptLine> body;
  std::string scriptDir;
  std::string scriptPath;
  FastBodyKind fastBodyKind = FastBodyKind::None;
  std::uint16_t fastGuardLine = 0;
  std::uint16_t fastReturnLine = 0;
  std::string fastErrorMessage;
  // The interpreter whose scoped names already hold the parameter names (0: none).
  mutable std::uint64_t paramsNotedBy = 0;
};

}  // namespace sorrel
