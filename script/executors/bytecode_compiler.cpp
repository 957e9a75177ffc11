// The bytecode compiler: one pass over the prepared lines per nesting level, one chunk per block
// body. It reads only tokens, kinds, block links and fast records; it never evaluates.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "script/executors/bytecode_program.h"
#include "script/front_end/error_position.h"
#include "script/front_end/line_preparation.h"
#include "script/executors/execution_guards.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

// Compiles prepared script lines into a flat BytecodeProgram. compileToBytecode parses the source
// into lines; compileBytecodeChunk then walks one nesting level and, for each block, first
// compiles the body as its own chunk and then emits an instruction whose operand indexes a side
// table (functions, loops, if groups) that names that chunk. A chunk's instructions are gathered
// locally and appended only after all of its nested chunks, so each chunk stays contiguous while
// its children land earlier in program.instructions. The path overload pushes the directory and
// path onto the script stacks for the compile, then stamps both onto the program and every
// function declaration.
constexpr std::size_t npos = ParsedScriptLine::npos;

// Keeps everything before the last slash or backslash, so "a/b/c.s" gives "a/b"; a path with no
// separator gives an empty string.
std::string directoryOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

std::uint32_t SorrelScript::compileBytecodeChunk(BytecodeProgram& program,
                                                 const std::vector<ParsedScriptLine>& lines,
                                                 std::size_t first, std::size_t end,
                                                 const std::string& scriptDir) {
  // The slot is reserved before any nested body is compiled, so a parent's index is lower than its
  // children's; first, count and needsScope are filled in only at the end.
  const auto chunkIndex = static_cast<std::uint32_t>(program.chunks.size());
  program.chunks.push_back(BytecodeChunk{0, 0, true});
  std::vector<Instruction> code;
  bool needsScope = false;
  auto emit = [&code](BytecodeOp op, std::size_t operand) {
    // The operand is a line index or a side-table index narrowed to 32 bits; the third field is
    // always 0 here.
    code.push_back(Instruction{op, static_cast<std::uint32_t>(operand), 0});
  };

  std::size_t i = first;
  while (i < end && i < lines.size()) {
    const ParsedScriptLine& line = lines[i];
    // A blank line is skipped unless its records were dropped; such a line still goes through the
    // switch and can get an instruction.
    if (line.tokens.empty() && line.records != LineRecords::Dropped) {
      ++i;
      continue;
    }
    // Only a local declaration on this level sets the flag; lines inside nested bodies set it on
    // their own chunk instead.
    if (line.scopePrefix == ScopePrefix::Local || line.kind == ParsedLineKind::LocalFunction) needsScope = true;
    switch (line.kind) {
      case ParsedLineKind::Break:
        emit(OpBreak, i);
        ++i;
        break;
      case ParsedLineKind::Return:
        emit(OpReturn, i);
        ++i;
        break;
      case ParsedLineKind::Function:
      case ParsedLineKind::DecayFunction:
      case ParsedLineKind::NativeFunction:
      case ParsedLineKind::LocalFunction: {
        if (line.endIndex == npos) throw std::runtime_error("Missing 'end' for function block");
        const std::uint32_t body = compileBytecodeChunk(program, lines, i + 1, line.endIndex,
                                                        scriptDir);
        BytecodeFunctionDecl decl;
        decl.line = static_cast<std::uint32_t>(i);
        decl.chunk = body;
        decl.firstLine = static_cast<std::uint32_t>(i + 1);
        decl.endLine = static_cast<std::uint32_t>(line.endIndex);
        decl.scriptDir = scriptDir;
        decl.scriptPath = program.scriptPath;
        program.functions.push_back(std::move(decl));
        emit(OpFunction, program.functions.size() - 1);
        // Resumes past the closing line, so the body lines are not compiled a second time at this
        // level.
        i = line.endIndex + 1;
        break;
      }
      case ParsedLineKind::For: {
        if (line.endIndex == npos) throw std::runtime_error("Missing 'end' for for block");
        const std::uint32_t body = compileBytecodeChunk(program, lines, i + 1, line.endIndex,
                                                        scriptDir);
        const BytecodeForLoop loop{static_cast<std::uint32_t>(i), body};
        const std::vector<std::string>& tokens = line.tokens;
        // A header such as "for i = 1, 10" (an identifier, then "=" as the third token) counts as
        // numeric; any other form, such as "for k, v in pairs(t)", goes into the generic loop
        // table.
        if (tokens.size() > 3 && isIdentifier(tokens[1]) && tokens[2] == "=") {
          program.numericForLoops.push_back(loop);
          emit(OpNumericFor, program.numericForLoops.size() - 1);
        } else {
          program.genericForLoops.push_back(loop);
          emit(OpGenericFor, program.genericForLoops.size() - 1);
        }
        i = line.endIndex + 1;
        break;
      }
      // These lines close or split a block, so they emit nothing and are stepped over here.
      case ParsedLineKind::Until:
      case ParsedLineKind::ElseIf:
      case ParsedLineKind::Else:
      case ParsedLineKind::End:
        ++i;
        break;
      case ParsedLineKind::Repeat: {
        if (line.endIndex == npos) throw std::runtime_error("Missing 'until' for repeat block");
        const std::uint32_t body = compileBytecodeChunk(program, lines, i + 1, line.endIndex,
                                                        scriptDir);
        // The repeat record stores the closing line's index, line.endIndex, rather than the
        // opening line's index as the other loops do.
        program.repeatLoops.push_back(
            BytecodeRepeatLoop{static_cast<std::uint32_t>(line.endIndex), body});
        emit(OpRepeat, program.repeatLoops.size() - 1);
        i = line.endIndex + 1;
        break;
      }
      case ParsedLineKind::While: {
        if (line.endIndex == npos) throw std::runtime_error("Missing 'end' for while block");
        const std::uint32_t body = compileBytecodeChunk(program, lines, i + 1, line.endIndex,
                                                        scriptDir);
        program.whileLoops.push_back(BytecodeWhileLoop{static_cast<std::uint32_t>(i), body});
        emit(OpWhile, program.whileLoops.size() - 1);
        i = line.endIndex + 1;
        break;
      }
      case ParsedLineKind::If: {
        BytecodeIfGroup group;
        std::size_t branch = i;
        for (;;) {
          if (branch >= lines.size()) {
            throw std::runtime_error("Invalid if-chain while compiling bytecode");
          }
          const ParsedScriptLine& branchLine = lines[branch];
          const std::size_t bodyEnd = branchLine.nextBranchIndex != npos
                                          ? branchLine.nextBranchIndex
                                          : branchLine.endIndex;
          // A link that does not move forward would loop here for ever.
          if (bodyEnd == npos || bodyEnd > lines.size() || bodyEnd <= branch) {
            throw std::runtime_error("Missing 'end' for if block");
          }
          const std::uint32_t body = compileBytecodeChunk(program, lines, branch + 1, bodyEnd,
                                                          scriptDir);
          group.branches.push_back(BytecodeIfBranch{static_cast<std::uint32_t>(branch), body,
                                                    branchLine.kind == ParsedLineKind::Else});
          if (branchLine.nextBranchIndex == npos) {
            // The branch without a next link is the last one, and its endIndex closes the whole
            // chain.
            i = branchLine.endIndex + 1;
            break;
          }
          branch = branchLine.nextBranchIndex;
        }
        program.ifGroups.push_back(std::move(group));
        emit(OpIf, program.ifGroups.size() - 1);
        break;
      }
      default:
        // Lines that qualify for the fast assignment get the Assign forms; lines whose records
        // were dropped get the Once forms.
        if (line.records == LineRecords::Dropped) {
          emit(qualifiesForFastAssign(line) ? OpOnceAssign : OpOnceLine, i);
        } else {
          emit(qualifiesForFastAssign(line) ? OpAssign : OpLine, i);
        }
        ++i;
        break;
    }
  }

  // The reference is taken only after all the recursion, because nested compiles push onto
  // program.chunks and could move its storage.
  BytecodeChunk& chunk = program.chunks[chunkIndex];
  chunk.first = static_cast<std::uint32_t>(program.instructions.size());
  chunk.count = static_cast<std::uint32_t>(code.size());
  chunk.needsScope = needsScope;
  program.instructions.insert(program.instructions.end(), code.begin(), code.end());
  return chunkIndex;
}

BytecodeProgram SorrelScript::compileToBytecode(const std::string& source, OneShotLines oneShot) {
  // Line preparation points the error position at lines that die with a failed compile; the
  // caller's report must read its own line instead.
  ErrorPositionGuard position(*this);
  BytecodeProgram program;
  program.version = kBytecodeVersion;
  // The directory and path come from the tops of the stacks when those are set, for example by the
  // path overload below.
  if (!scriptDirStack.empty() && scriptDirStack.back()) program.scriptDir = *scriptDirStack.back();
  if (!scriptPathStack.empty() && scriptPathStack.back()) {
    program.scriptPath = *scriptPathStack.back();
  }
  program.lines = parseLines(source, oneShot);
  program.instructions.reserve(program.lines.size() * 2);
  const std::string dir = program.scriptDir;
  compileBytecodeChunk(program, program.lines, 0, program.lines.size(), dir);
  return program;
}

BytecodeProgram SorrelScript::compileToBytecode(const std::string& source,
                                                const std::string& scriptPath) {
  // An empty path compiles with no directory or path pushed onto the stacks.
  if (scriptPath.empty()) return compileToBytecode(source);
  const std::string dir = directoryOf(scriptPath);
  BytecodeProgram program;
  {
    StackDepthRestorer<std::vector<const std::string*>> dirs(scriptDirStack);
    StackDepthRestorer<std::vector<const std::string*>> paths(scriptPathStack);
    // A path with no separator pushes only the path, and the program's directory stays empty.
    if (!dir.empty()) scriptDirStack.push_back(&dir);
    scriptPathStack.push_back(&scriptPath);
    program = compileToBytecode(source);
  }
  // Both fields are set again after the compile, and on every function declaration, so they hold
  // this call's values rather than whatever the stack tops gave.
  program.scriptDir = dir;
  program.scriptPath = scriptPath;
  for (BytecodeFunctionDecl& decl : program.functions) {
    decl.scriptDir = dir;
    decl.scriptPath = scriptPath;
  }
  return program;
}

}  // namespace sorrel
