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

#include "script/library/builtin_id.h"
#include "script/front_end/parsed_line.h"
#include "script/values/value.h"

namespace sorrel {

struct BytecodeProgram;
struct CompiledBody;
struct CompiledStatementBody;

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

// One `if` ahead of a fast body's return line: its condition line and the one line its branch
// runs, a return or an error call with a literal message.
struct FastGuard {
  std::uint16_t conditionLine = 0;
  std::uint16_t actionLine = 0;
  bool raises = false;
  std::string message;  // what a raising guard raises
};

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
  std::vector<FastGuard> fastGuards;  // in body order; empty for a single return line
  std::uint16_t fastReturnLine = 0;
  // The fast body compiled once into slot-bound records; null when it holds what they do not cover.
  std::shared_ptr<const CompiledBody> compiledBody;
  // A general body compiled once into slot-bound handlers (script/fast/compiled_body.h); null when not.
  std::shared_ptr<const CompiledStatementBody> compiledStatements;
  // The interpreter whose scoped names already hold the parameter names (0: none).
  mutable std::uint64_t paramsNotedBy = 0;
};

}  // namespace sorrel
