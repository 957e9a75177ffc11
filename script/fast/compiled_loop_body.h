#pragma once
// A loop body compiled once into a flat list of steps whose names are slots, bound to the
// variables they resolve to when the loop starts. Int arithmetic over names, literals, array
// reads and table['remove'](t), assignments and compound assignments of names, and push,
// table['insert'] and table['remove'] statements compile; a step declines, having run nothing,
// on anything its int road does not cover, and the executor then runs that statement on the
// general road, as it runs every statement of another shape. Used by this folder alone.

#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "script/executors/bytecode_program.h"
#include "script/fast/compiled_multi_assignment.h"

namespace sorrel {

class SorrelScript;

// One node of a compiled int expression.
struct CompiledIntNode {
  // Remove: table['remove'](name), whose result is read before the call runs; a statement
  // holds at most one and makes the call once the rest of it cannot decline. Length: #name of a
  // string or an array.
  enum class Kind : std::uint8_t { Literal, Name, ArrayRead, Step, Remove, Length };
  Kind kind = Kind::Literal;
  FastExprNodeKind step = FastExprNodeKind::None;  // the arithmetic of a Step
  std::int32_t literal = 0;
  std::uint16_t name = 0;  // a Name's slot, an ArrayRead's or Length's container, Remove's table
  std::uint16_t argument = 0;  // Remove's argument slot
  const std::string* key = nullptr;  // Remove's field name
  std::int32_t left = -1;  // a Step's operands, an ArrayRead's key
  std::int32_t right = -1;
};

// An argument of a compiled call: an int expression, a name's whole value, or (element) the
// whole value of an array read.
struct CompiledArgument {
  std::int32_t value = -1;  // root node; -1 for a whole name
  std::uint16_t name = 0;
  bool element = false;  // value is an ArrayRead node whose element is passed as it is
};

// The most arguments a compiled builtin call passes.
inline constexpr std::size_t kMaxCompiledArguments = 3;

struct CompiledLoopStep {
  // General: the statement runs on the general road every turn (any other shape). ScriptCall: a
  // named script function with a compiled body called as a statement of its own. MultiAssign:
  // a, b = f(x), its parts in the body's multiAssigns[value] (compiled_multi_assignment.cpp).
  enum class Kind : std::uint8_t { Assign, Compound, Push, Builtin, ScriptCall, MultiAssign, General };
  Kind kind = Kind::General;
  char op = '=';             // a Compound's operator: '+', '-' or '*'
  std::uint16_t target = 0;  // the assigned name's slot, push's array slot
  std::int32_t value = -1;   // root node of an assigned value
  std::int32_t remove = -1;  // the value's Remove node, if it has one
  const std::string* removeEnd = nullptr;  // that call's ")"
  // A call: the callee's slot, or the slot of the table holding it under `calleeKey`.
  std::uint16_t callee = 0;
  const std::string* calleeKey = nullptr;
  BuiltinId builtin = BuiltinId::None;
  std::uint8_t argc = 0;
  CompiledArgument args[kMaxCompiledArguments];
  const std::string* callEnd = nullptr;  // a call's ")", where its failures are reported
  std::uint32_t instruction = 0;  // the statement's instruction, for the general road
  std::uint32_t line = 0;
  const std::string* endToken = nullptr;  // where the statement leaves the error position
};

// A name the body reads or writes: its text and the analysis of one of its tokens.
struct CompiledLoopName {
  const std::string* text = nullptr;
  const TokenAnalysis* info = nullptr;
  bool written = false;
};

struct CompiledLoopBody {
  std::vector<CompiledIntNode> nodes;
  std::vector<CompiledLoopStep> steps;
  std::vector<CompiledLoopName> names;
  std::vector<CompiledMultiAssign> multiAssigns;
  // A while loop's condition: a comparison of two int expressions; -1 when it has another shape.
  std::int32_t conditionLeft = -1;
  std::int32_t conditionRight = -1;
  FastExprNodeKind comparison = FastExprNodeKind::None;
  const std::string* conditionEnd = nullptr;
};

// Where the statement run last left the interpreter's line and error position, when a compiled
// step ran it and has not made them current yet.
struct CompiledPending {
  const ParsedScriptLine* line = nullptr;
  const std::string* endToken = nullptr;
};

class CompiledLoopSlots;

// The body of `chunk` compiled, or null when no statement and no condition compiles. `condition` is the
// while line or null; `multipleAssignments` false leaves multiple assignments to the general road.
std::shared_ptr<const CompiledLoopBody> compileLoopBody(const BytecodeProgram& program,
                                                         std::uint32_t chunk,
                                                         const ParsedScriptLine* condition,
                                                         bool multipleAssignments);

}  // namespace sorrel
