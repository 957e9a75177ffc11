#pragma once
// A compiled script text: its prepared lines, a flat instruction list cut into one chunk per block
// body, and side tables for the structured statements. There is no expression code: every
// instruction names a line or a side-table entry, and the executor runs lines through the
// evaluators.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/front_end/parsed_line.h"

namespace sorrel {

// The format version every program made by the compiler carries.
inline constexpr std::uint16_t kBytecodeVersion = 6;

enum BytecodeOp : std::uint8_t {
  OpLine = 0,
  OpAssign = 1,
  OpIf = 2,
  OpWhile = 3,
  OpRepeat = 4,
  OpNumericFor = 5,
  OpGenericFor = 6,
  OpFunction = 7,
  OpReturn = 8,
  OpBreak = 9,
  // OpLine and OpAssign of a line whose records were dropped (LineRecords::Dropped): rebuilt
  // when it runs. A file stores them as the plain instructions.
  OpOnceLine = 10,
  OpOnceAssign = 11,
};

struct Instruction {
  std::uint8_t opcode = 0;
  std::uint32_t operand = 0;   // a line index or a side-table index, by opcode
  std::uint32_t reserved = 0;  // always 0; kept by the file format
};

struct BytecodeChunk {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  bool needsScope = true;  // one of its own lines declares a local
};

struct BytecodeIfBranch {
  std::uint32_t line = 0;  // the if, elseif or else line
  std::uint32_t chunk = 0;
  bool isElse = false;
};

struct BytecodeIfGroup {
  std::vector<BytecodeIfBranch> branches;
};

struct BytecodeWhileLoop {
  std::uint32_t line = 0;
  std::uint32_t chunk = 0;
};

struct BytecodeRepeatLoop {
  std::uint32_t line = 0;  // the until line, whose condition ends the loop
  std::uint32_t chunk = 0;
};

struct BytecodeForLoop {
  std::uint32_t line = 0;
  std::uint32_t chunk = 0;
};

struct BytecodeFunctionDecl {
  std::uint32_t line = 0;
  std::uint32_t chunk = 0;
  std::uint32_t firstLine = 0;
  std::uint32_t endLine = 0;  // the matching end line, excluded from the body
  std::string scriptDir;
  std::string scriptPath;
};

// An operand of an int-road assignment: a literal, or a name with its token's resolution cache.
struct IntShapeOperand {
  const std::string* name = nullptr;
  const TokenAnalysis* info = nullptr;
  std::int32_t literal = 0;
};

// An assignment line of the int road's shape (x = a, x = a op b, x op= a op b), read from its
// records once: pointers into the program's own lines, which live and stay as long as it does.
struct IntAssignShape {
  std::uint8_t verdict = 0;  // an InlineVerdict
  char op = '=';             // '=' or the compound operator's first character
  FastExprNodeKind kind = FastExprNodeKind::None;  // Int or Variable: a lone operand
  IntShapeOperand left;
  IntShapeOperand right;
  const std::string* target = nullptr;
  const TokenAnalysis* targetInfo = nullptr;
  const std::string* endToken = nullptr;  // the value's last token; null when it names none
};

// Inline-cache verdicts, one byte per chunk.
enum InlineVerdict : std::uint8_t { kInlineUnknown = 0, kInlineNo = 1, kInlineYes = 2 };

struct CompiledLoopBody;

struct BytecodeProgram {
  std::uint16_t version = kBytecodeVersion;
  std::string scriptDir;
  std::string scriptPath;
  std::vector<ParsedScriptLine> lines;
  std::vector<Instruction> instructions;
  std::vector<BytecodeChunk> chunks;
  std::vector<BytecodeIfGroup> ifGroups;
  std::vector<BytecodeWhileLoop> whileLoops;
  std::vector<BytecodeRepeatLoop> repeatLoops;
  std::vector<BytecodeForLoop> numericForLoops;
  std::vector<BytecodeForLoop> genericForLoops;
  std::vector<BytecodeFunctionDecl> functions;
  // Filled lazily by the executor; never stored in a file.
  std::vector<std::uint8_t> inlineCache;
  // One per line, for the assignment lines the int road takes.
  std::vector<IntAssignShape> intAssignShapes;
  // One per chunk, for loop bodies compiled to slot-bound steps (null: not compilable).
  std::vector<std::uint8_t> compiledLoopVerdicts;
  std::vector<std::shared_ptr<const CompiledLoopBody>> compiledLoopBodies;
  // Runs of the main chunk that reached a one-shot line. From the second on (a loaded chunk
  // called again, or a run inside a run), rebuilt lines are kept for good.
  std::uint32_t oneShotRuns = 0;
  bool keepOneShotLines = false;
};

}  // namespace sorrel
