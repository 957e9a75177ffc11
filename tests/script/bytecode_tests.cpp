// The bytecode compiler's program shape, the executor and runScript seen from outside, and the
// faults the executor must not have (freed lines in a report, junk in a for header, vanished
// table entries, a shadowed pairs).
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/executors/bytecode_program.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

// Fixture for every test below: each test gets its own SorrelScript with an "emit" callable bound
// into it, so scripts can record output lines in out for the test to compare.
class Bytecode : public ::testing::Test {
 protected:
  SorrelScript s;
  std::vector<std::string> out;

  // Registers emit as a global before each test. The callable joins the toString of its arguments
  // with single spaces into one line, appends that line to out and returns a nil Variable.
  void SetUp() override {
    auto callable = std::make_shared<ScriptCallable>();
    callable->function = [this](const std::vector<Variable>& args) {
      std::string line;
      // The separator goes only between arguments, so emit(1, 2) records "1 2" and a call with no
      // arguments records an empty line.
      for (std::size_t i = 0; i < args.size(); ++i) line.append(i ? " " : "").append(args[i].toString());
      out.push_back(line);
      return Variable();
    };
    callable->name = "emit";
    s.pushVariable("emit", Variable(callable));
  }

  // Runs through runScript; returns the report's first line, or "" on success.
  std::string run(const std::string& source) {
    try {
      s.runScript(source);
    } catch (const std::runtime_error& e) {
      const std::string report = e.what();
      // Keeps only the text before the first newline; a report with no newline comes back whole,
      // because find returns npos and substr then takes everything.
      return report.substr(0, report.find('\n'));
    }
    return "";
  }

  // Lists a chunk's opcodes in order: a chunk is a run of count instructions starting at index
  // first in the program's flat instruction array. The at() calls throw on an out-of-range chunk
  // or instruction, which fails the test instead of reading past the end.
  std::vector<std::uint8_t> opcodes(const BytecodeProgram& p, std::uint32_t chunk) {
    std::vector<std::uint8_t> ops;
    const BytecodeChunk& c = p.chunks.at(chunk);
    for (std::uint32_t i = 0; i < c.count; ++i) ops.push_back(p.instructions.at(c.first + i).opcode);
    return ops;
  }
};

TEST_F(Bytecode, ProgramShape) {
  // Even an empty source yields exactly one chunk, the top level, with no instructions and no
  // scope.
  const BytecodeProgram empty = s.compileToBytecode("");
  EXPECT_EQ(empty.version, 6);
  EXPECT_TRUE(empty.lines.empty());
  EXPECT_TRUE(empty.instructions.empty());
  ASSERT_EQ(empty.chunks.size(), 1u);
  EXPECT_EQ(empty.chunks[0].first, 0u);
  EXPECT_EQ(empty.chunks[0].count, 0u);
  EXPECT_FALSE(empty.chunks[0].needsScope);

  // The top level needs a scope because of local x, and so does the first while body because of
  // local y; the second body declares no local and needs none.
  const BytecodeProgram locals = s.compileToBytecode("local x = 1\nwhile x < 3\n  local y = 2\n  x += 1\nend\nwhile x < 9\n  x += 1\nend");
  EXPECT_TRUE(locals.chunks[0].needsScope);
  ASSERT_EQ(locals.whileLoops.size(), 2u);
  EXPECT_TRUE(locals.chunks[locals.whileLoops[0].chunk].needsScope);
  EXPECT_FALSE(locals.chunks[locals.whileLoops[1].chunk].needsScope);

  const BytecodeProgram chain =
      s.compileToBytecode("if a\n  x = 1\nelseif b\n  x = 2\nelse\n  x = 3\nend\nend");
  ASSERT_EQ(chain.ifGroups.size(), 1u);
  const auto& branches = chain.ifGroups[0].branches;
  ASSERT_EQ(branches.size(), 3u);
  EXPECT_FALSE(branches[0].isElse);
  EXPECT_FALSE(branches[1].isElse);
  EXPECT_TRUE(branches[2].isElse);
  EXPECT_EQ(branches[0].line, 0u);
  EXPECT_EQ(branches[1].line, 2u);
  EXPECT_EQ(branches[2].line, 4u);
  for (const auto& b : branches) EXPECT_GT(b.chunk, 0u);
  // The stray end at the top level makes no instruction.
  EXPECT_EQ(opcodes(chain, 0), std::vector<std::uint8_t>{OpIf});

  // The test expects the inner loop listed first in whileLoops while the outer body gets the lower
  // chunk index, and it expects the inner body's instructions to sit earlier in the instruction
  // array than the outer body's.
  const BytecodeProgram nested = s.compileToBytecode("while a\n  while b\n    x = 1\n  end\n  y = 2\nend");
  ASSERT_EQ(nested.whileLoops.size(), 2u);
  EXPECT_EQ(nested.whileLoops[0].line, 1u);  // inner first
  EXPECT_EQ(nested.whileLoops[1].line, 0u);
  const auto& inner = nested.chunks[nested.whileLoops[0].chunk];
  const auto& outer = nested.chunks[nested.whileLoops[1].chunk];
  EXPECT_LT(inner.first, outer.first);
  EXPECT_LT(nested.whileLoops[1].chunk, nested.whileLoops[0].chunk);  // pre-order indices

  const BytecodeProgram rep = s.compileToBytecode("repeat\n  x = 1\nuntil x\ny = 2");
  ASSERT_EQ(rep.repeatLoops.size(), 1u);
  EXPECT_EQ(rep.repeatLoops[0].line, 2u);
  EXPECT_EQ(opcodes(rep, 0), (std::vector<std::uint8_t>{OpRepeat, OpAssign}));
  EXPECT_EQ(rep.instructions[rep.chunks[0].first + 1].operand, 3u);

  // Four headers: "for i = 1, 10" is the only numeric one, while the two "in" headers and the
  // three-token "for i =" are all counted as generic.
  const BytecodeProgram fors = s.compileToBytecode(
      "for i = 1, 10\nend\nfor k, v in pairs(t)\nend\nfor x in list\nend\nfor i =\nend");
  EXPECT_EQ(fors.numericForLoops.size(), 1u);
  EXPECT_EQ(fors.genericForLoops.size(), 3u);  // a three-token header is generic

  // An indexed store, a multiple assignment and a call each compile to a plain OpLine rather than
  // OpAssign. break and return get opcodes of their own, and the reserved field is zero in every
  // instruction.
  const BytecodeProgram stmts = s.compileToBytecode("t[1] = 5\na, b = 1, 2\nprint(a)\nbreak\nreturn 1");
  EXPECT_EQ(opcodes(stmts, 0),
            (std::vector<std::uint8_t>{OpLine, OpLine, OpLine, OpBreak, OpReturn}));
  for (const Instruction& in : stmts.instructions) EXPECT_EQ(in.reserved, 0u);
}

TEST_F(Bytecode, CompileFailures) {
  struct Case {
    const char* source;
    const char* message;
  };
  // Each unclosed block must make compileToBytecode throw. Only a substring of the report is
  // checked, so the report may carry more text around the message.
  const Case cases[] = {
      {"while true\n  x = 1", "Missing 'end' for while block"},
      {"function f()\n  return 1", "Missing 'end' for function block"},
      {"for i = 1, 2\n  x = 1", "Missing 'end' for for block"},
      {"repeat\n  x = 1", "Missing 'until' for repeat block"},
      {"if x\n  y = 1", "Missing 'end' for if block"},
  };
  for (const Case& c : cases) {
    try {
      s.compileToBytecode(c.source);
      // Reached only when compiling did not throw.
      ADD_FAILURE() << c.source;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.source << " gave " << e.what();
    }
  }
}

TEST_F(Bytecode, CompileWithPathStampsProgramAndFunctions) {
  // The directory is the path up to its last slash, and both the directory and the path are
  // stamped on the program and on each compiled function.
  const BytecodeProgram p =
      s.compileToBytecode("function f()\nend\nfunction g()\nend", "scripts/game/main.ss");
  EXPECT_EQ(p.scriptDir, "scripts/game");
  EXPECT_EQ(p.scriptPath, "scripts/game/main.ss");
  ASSERT_EQ(p.functions.size(), 2u);
  for (const auto& f : p.functions) {
    EXPECT_EQ(f.scriptDir, "scripts/game");
    EXPECT_EQ(f.scriptPath, "scripts/game/main.ss");
  }
  // A bare file name gives an empty directory. Compiling must also leave the directory and path
  // stacks empty.
  const BytecodeProgram bare = s.compileToBytecode("x = 1", "main.ss");
  EXPECT_EQ(bare.scriptDir, "");
  EXPECT_EQ(bare.scriptPath, "main.ss");
  EXPECT_TRUE(s.scriptDirStack.empty());
  EXPECT_TRUE(s.scriptPathStack.empty());
}

TEST_F(Bytecode, ProgramResults) {
  struct Case {
    const char* source;
    const char* value;  // toString of the result
  };
  // The result is the value of the last line run or of a return. An assignment line yields nil,
  // and a return at the top level stops before emit, so out stays empty. A return inside a for or
  // while body ends the whole program or function: f(4) + f(0) is 8 + 0.
  const Case cases[] = {
      {"x = 2\nx * 21", "42"},
      {"x = 2\ny = x", "nil"},
      {"return 5\nemit('never')", "5"},
      {"for i = 1, 3\n  if i == 2\n    return i * 10\n  end\nend", "20"},
      {"i = 0\nwhile i < 10\n  i = i + 1\n  if i == 3\n    return i\n  end\nend\nreturn -1", "3"},
      {"function f(n)\n  while n > 0\n    return n * 2\n  end\n  return 0\nend\nreturn f(4) + f(0)",
       "8"},
  };
  for (const Case& c : cases) {
    auto program = std::make_shared<BytecodeProgram>(s.compileToBytecode(c.source));
    const Variable v = s.runBytecodeProgram(program);
    EXPECT_EQ(v.isNil() ? std::string("nil") : v.toString(), c.value) << c.source;
  }
  EXPECT_TRUE(out.empty());
  // break is checked at run time, and through runScript it produces a report.
  EXPECT_EQ(run("break"), "SorrelScript error: break used outside a loop");
}

// Every assignment marked as the fast instruction, those the compiler left as plain lines too,
// runs exactly like a plain line: same stores, same errors, nil as running result.
TEST_F(Bytecode, AssignmentInstructionRunsLikeAPlainLine) {
  // Flips every instruction whose line record is an assignment to OpAssign. The operand indexes
  // into program->lines. Of the six lines, x, y, t, t['k'] and z count as assignments and the emit
  // call does not, which gives 5.
  auto program = std::make_shared<BytecodeProgram>(
      s.compileToBytecode("x = 2\ny = x + 40\nt = {}\nt['k'] = y\nemit(x, y, t['k'])\nz = y"));
  int marked = 0;
  for (Instruction& in : program->instructions) {
    if ((in.opcode == OpLine || in.opcode == OpAssign) &&
        program->lines.at(in.operand).isAssignment) {
      in.opcode = OpAssign;
      ++marked;
    }
  }
  ASSERT_EQ(marked, 5);
  EXPECT_TRUE(s.runBytecodeProgram(program).isNil());
  EXPECT_EQ(out, std::vector<std::string>{"2 42 42"});
  EXPECT_EQ(s.pullVariable("z").toString(), "42");

  // "w += 1" on an undefined w must fail the same way under OpAssign as it does as a plain line.
  auto failing = std::make_shared<BytecodeProgram>(s.compileToBytecode("w += 1"));
  ASSERT_EQ(failing->instructions.size(), 1u);
  failing->instructions[0].opcode = OpAssign;
  try {
    s.runBytecodeProgram(failing);
    ADD_FAILURE() << "expected an error";
  } catch (const std::runtime_error& e) {
    const std::string report = e.what();
    EXPECT_EQ(report.substr(0, report.find('\n')), "SorrelScript error: Variable not found: w");
  }
}

// A text run from a file drops the records of its lines outside every block after loading and
// rebuilds each when it runs: the same instructions run, the same bytes are stored, the lines are
// dropped again after the run, and a program run a second time keeps them.
TEST_F(Bytecode, OneShotLinesAreDroppedAndRebuilt) {
  const std::string text =
      "x = 1\nx = x + 1\nfunction f()\n  y = 2\nend\nwhile x < 3\n  x = x + 1\nend\n"
      "local t = {}\nt['k'] = x\nemit(x, t['k'])";
  // The same text is compiled twice: once dropping one-shot line records, and once whole for
  // comparison. Top-level lines outside any block become OpOnceAssign or OpOnceLine, while the
  // function and the while keep their opcodes.
  auto program = std::make_shared<BytecodeProgram>(s.compileToBytecode(text, OneShotLines::Drop));
  const BytecodeProgram whole = s.compileToBytecode(text);
  EXPECT_EQ(opcodes(*program, 0),
            (std::vector<std::uint8_t>{OpOnceAssign, OpOnceAssign, OpFunction, OpWhile,
                                       OpOnceLine, OpOnceLine, OpOnceLine}));
  EXPECT_EQ(opcodes(whole, 0), (std::vector<std::uint8_t>{OpAssign, OpAssign, OpFunction, OpWhile,
                                                          OpLine, OpLine, OpLine}));
  EXPECT_TRUE(program->chunks[0].needsScope);
  // Each line maps to one letter: D is dropped with no tokens, ? is dropped yet still holding
  // tokens, - is kept with no tokens, and K is kept with tokens.
  auto recordsOf = [&program] {
    std::string states;
    for (const ParsedScriptLine& line : program->lines) {
      states += line.records == LineRecords::Dropped ? (line.tokens.empty() ? 'D' : '?')
                                                     : (line.tokens.empty() ? '-' : 'K');
    }
    return states;
  };
  // The 11 lines are x = 1, x = x + 1 (D D), then the function's three lines and the while's three
  // lines (six K), then local t, t['k'] and emit (D D D).
  EXPECT_EQ(recordsOf(), "DDKKKKKKDDD");
  // Serialized bytes match the whole compile, so dropping changes only the in-memory line records.
  EXPECT_EQ(s.serializeBytecode(*program), s.serializeBytecode(whole));

  // x becomes 2, the loop raises it to 3, and t['k'] copies it, so emit records "3 3".
  EXPECT_TRUE(s.runBytecodeProgram(program).isNil());
  EXPECT_EQ(out, std::vector<std::string>{"3 3"});
  EXPECT_EQ(recordsOf(), "DDKKKKKKDDD");
  // The test expects a second run to leave every line record kept.
  EXPECT_TRUE(s.runBytecodeProgram(program).isNil());
  EXPECT_EQ(out, (std::vector<std::string>{"3 3", "3 3"}));
  EXPECT_EQ(recordsOf(), "KKKKKKKKKKK");

  // A failing one-shot line is reported with its own tokens, the run's last line dropped after.
  auto failing = std::make_shared<BytecodeProgram>(
      s.compileToBytecode("a = 1\nb = a + 1\nc = b * missing", OneShotLines::Drop));
  std::string report;
  try {
    s.runBytecodeProgram(failing);
  } catch (const std::runtime_error& e) {
    report = e.what();
  }
  EXPECT_EQ(report.substr(0, report.find('\n')),
            "SorrelScript error: Unsupported operation '*' between types");
  EXPECT_NE(report.find("at line 3, near token 'missing'\n  c = b * missing\n"), std::string::npos)
      << report;
  EXPECT_EQ(failing->lines[2].records, LineRecords::Dropped);
  EXPECT_TRUE(failing->lines[2].tokens.empty());
}

TEST_F(Bytecode, ErrorIsReportedOnceAtTheInnermostChunk) {
  std::string report;
  try {
    // The error starts three calls deep, in a() called from b() called from c().
    s.runScript("function a()\n  return nope + 1\nend\nfunction b()\n  return a()\nend\n"
                "function c()\n  return b()\nend\nc()");
  } catch (const std::runtime_error& e) {
    report = e.what();
  }
  std::size_t count = 0;
  // Counts the occurrences of the prefix; each search restarts one past the last hit.
  for (std::size_t at = report.find("SorrelScript error:"); at != std::string::npos;
       at = report.find("SorrelScript error:", at + 1)) {
    ++count;
  }
  // A single prefix means the report was not wrapped again as it passed out through b and c. It
  // must quote the innermost line, and call depth and the call and block scope stacks must be
  // unwound afterwards.
  EXPECT_EQ(count, 1u) << report;
  EXPECT_NE(report.find("return nope + 1"), std::string::npos) << report;
  EXPECT_EQ(s.callDepth, 0u);
  EXPECT_TRUE(s.callScopes.empty());
  EXPECT_TRUE(s.blockScopes.empty());
}

// A report raised again (or a script's own text with the report prefix) ends the run with that
// very text: one prefix and one position, never a report wrapped in another.
TEST_F(Bytecode, ReraisedReportEndsTheRunUnchanged) {
  struct Case {
    const char* source;
    const char* expected;  // null: the text that pcall gave back in e
  };
  // For the three cases with nullptr, the final report must equal the string pcall stored in the
  // global e, which is read after the run. The other cases raise prefixed text directly and expect
  // exactly that text back.
  const Case cases[] = {
      {"function f()\n  local x = 1 / 0\nend\nok, e = pcall(f)\nerror(e)", nullptr},
      {"function f()\n  local x = 1 / 0\nend\nok, e = pcall(f)\nassert(ok, e)", nullptr},
      {"function f()\n  error('inner')\nend\nfunction g()\n  local ok, e = pcall(f)\n"
       "  local t = e - 1\nend\nok, e = pcall(g)\nerror(e)",
       nullptr},
      {"error('SorrelScript error: x')", "SorrelScript error: x"},
      {"decay function d()\n  error('SorrelScript error: turn')\nend\nd()\nx = 1\nx = 2",
       "SorrelScript error: turn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // Each case gets its own instance, so globals such as e start empty. This instance has no
    // emit.
    SorrelScript fresh;
    std::string report;
    try {
      fresh.runScript(c.source);
    } catch (const std::exception& e) {
      report = e.what();
    }
    const std::string expected = c.expected ? c.expected : fresh.pullVariable("e").toString();
    EXPECT_EQ(report, expected);
    // Searching from index 1 allows the prefix only at the very start of the report.
    EXPECT_EQ(report.find("SorrelScript error:", 1), std::string::npos) << report;
  }
}

TEST_F(Bytecode, ForHeadersAndIteration) {
  struct Case {
    const char* source;
    const char* error;  // first report line, "" when it runs
    const char* output;  // emitted lines joined by "|"
  };
  // A "*" error means that any report is accepted. With 1, 2.9 the loop runs while i is at most
  // 2.9, giving 1 and 2. The INT32_MAX and INT32_MIN bounds must stop after reaching the bound
  // rather than wrap around. In the erase case, pairs still yields b, but its value reads as nil,
  // which shows as "not", and contains then gives false.
  const Case cases[] = {
      {"for i = 1, 5, 2, 3\n  emit(i)\nend", "SorrelScript error: Unexpected token after for clause", ""},
      {"for i = 1, 5,\n  emit(i)\nend", "*", ""},
      {"for i = 1, 10, 0\nend", "SorrelScript error: for loop step must not be 0", ""},
      {"for i = 0, 1, 0.5\nend", "SorrelScript error: for loop step must not be 0", ""},
      {"for i = 1, 2.9\n  emit(i)\nend", "", "1|2"},
      {"for i = 2147483646, 2147483647\n  emit(i)\nend", "", "2147483646|2147483647"},
      {"for i = -2147483647, -2147483648, -1\n  emit(i)\nend", "", "-2147483647|-2147483648"},
      {"for k, v of [1]\nend", "SorrelScript error: Expected 'in' in generic for loop", ""},
      {"for x in 5\nend", "SorrelScript error: generic for loops expect an array iterator", ""},
      {"for k, v in pairs(5)\nend", "SorrelScript error: pairs(container) expects an array or table", ""},
      // A vanished entry reads as nil and is not put back.
      {"t = {}\nt['a'] = 1\nt['b'] = 2\nfor k, v in pairs(t)\n  erase(t, 'b')\n  emit(k, v)\nend\n"
       "emit(contains(t, 'b'))",
       "", "a 1|b not|false"},
      {"for p in pairs([7])\n  emit(p[1], p[2])\nend", "", "1 7"},
      {"x = 'outer'\nfor x in [1, 2]\n  if x == 2\n    break\n  end\nend\nemit(x)", "", "outer"},
      // pairs no longer the builtin: the user's function runs on the whole call (last: it stays).
      {"function pairs(x)\n  return [[1, 'one'], [2, 'two']]\nend\nfor k, v in pairs(99)\n  emit(k, v)\nend",
       "", "1 one|2 two"},
  };
  for (const Case& c : cases) {
    out.clear();
    SCOPED_TRACE(c.source);
    // out is cleared first, so each case compares only its own output. The scope stacks must be
    // empty afterwards even when the case failed.
    const std::string error = run(c.source);
    if (std::string(c.error) == "*") {
      EXPECT_FALSE(error.empty());
    } else {
      EXPECT_EQ(error, c.error);
    }
    std::string joined;
    // Joins the emitted lines with "|", so a case with no output compares as "".
    for (std::size_t i = 0; i < out.size(); ++i) joined += (i ? "|" : "") + out[i];
    EXPECT_EQ(joined, c.output);
    EXPECT_TRUE(s.callScopes.empty());
    EXPECT_TRUE(s.blockScopes.empty());
  }
}

TEST_F(Bytecode, CompoundAssignmentTakesFirstOfSeveralResults) {
  // two() returns 5 and 7. The compound assignment takes 5, so x = 1 + 5 = 6, and local y gets 5
  // as well.
  EXPECT_EQ(run("function two()\n  return 5, 7\nend\nx = 1\nx += two()\nlocal y = two()\nemit(x, y)"),
            "");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "6 5");
}

TEST_F(Bytecode, RepeatConditionDoesNotSeeBodyLocals) {
  // The until condition does not see the body's local done, so the loop ends only when n reaches
  // 3.
  EXPECT_EQ(run("n = 0\nrepeat\n  local done = true\n  n += 1\nuntil done or n == 3\nemit(n)"), "");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "3");
}

TEST_F(Bytecode, FunctionDeclarations) {
  // Declaring t[1][2] as a function leaves t as a table holding it, and t[1][2](21) gives 42. With
  // the variadic parameter, f(1, 2, 3) returns its first argument.
  EXPECT_EQ(run("function t[1][2](v)\n  return v * 2\nend\nemit(typeOf(t), t[1][2](21))\n"
                "function f(a, ...)\n  return a\nend\nemit(f(1, 2, 3))"),
            "");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "table 42");
  EXPECT_EQ(out[1], "1");
  // Two parameters with no comma between them fail at compile time, and the error comes back as a
  // report through runScript.
  EXPECT_EQ(run("function f(a b)\nend"),
            "SorrelScript error: Expected ',' or ')' after function parameter");
}

TEST_F(Bytecode, SoftErrorInsidePcallStopsTheChunk) {
  // error inside f must end f's chunk before emit('after') runs. pcall then puts false in ok, and
  // only that is emitted.
  EXPECT_EQ(run("function f()\n  error('boom')\n  emit('after')\nend\nok, msg = pcall(f)\nemit(ok)"),
            "");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "false");
}


TEST_F(Bytecode, InlineVerdictsFollowLocalsAndOpcodes) {
  // i climbs to 3 in the first loop, emitting 2 on the way. The second loop takes it to 5, and the
  // for loop adds 1, so the output is "2" and "6".
  auto program = std::make_shared<BytecodeProgram>(s.compileToBytecode(
      "i = 0\nwhile i < 3\n  i += 1\n  if i == 2\n    emit(i)\n  end\nend\n"
      "while i < 5\n  local j = i\n  i = j + 1\nend\n"
      "for k in [1]\n  i += k\nend\nemit(i)"));
  s.runBytecodeProgram(program);
  EXPECT_EQ(out, (std::vector<std::string>{"2", "6"}));
  // After the run there is one verdict per chunk. A body that declares a local is judged not
  // inlinable, and chunk 0 is never judged.
  ASSERT_EQ(program->inlineCache.size(), program->chunks.size());
  ASSERT_EQ(program->whileLoops.size(), 2u);
  EXPECT_EQ(program->inlineCache[program->whileLoops[0].chunk], kInlineYes);
  EXPECT_EQ(program->inlineCache[program->whileLoops[1].chunk], kInlineNo);  // a local
  EXPECT_EQ(program->inlineCache[program->genericForLoops[0].chunk], kInlineYes);
  EXPECT_EQ(program->inlineCache[0], kInlineUnknown);  // the top level is never a body
}

TEST_F(Bytecode, ExecuteBlockRunsSourceLinesOnTheTreeWalker) {
  std::size_t pos = 0;
  BlockSignal signal = BlockSignal::None;
  // executeBlock takes the raw source lines, a position cursor and a signal out-parameter. The
  // return inside the if must set the signal to Return and give x * 10 = 40.
  const Variable v =
      s.executeBlock({"x = 4", "if x > 3", "  return x * 10", "end"}, pos, signal);
  EXPECT_EQ(signal, BlockSignal::Return);
  EXPECT_EQ(v.toString(), "40");
}

}  // namespace
}  // namespace sorrel
