// Crafted programs: every run-time check of the VM fires with its located message.
#include <gtest/gtest.h>

#include "ruby/bytecode_file.h"
#include "ruby/ruby_vm.h"

namespace sorrel::ruby {
namespace {

// The line defaults to 7, so each located error in the table reads craft:7 unless an instruction
// sets another line.
Instruction op(OpCode code, std::int32_t a = 0, std::int32_t b = 0, std::uint32_t line = 7) {
  return Instruction{static_cast<std::uint8_t>(code), a, b, line};
}

// Runs a Program through the SRBC bytes, as every host road does.
RubyResult runProgram(const Program& program) {
  RubyVM vm;
  return vm.runBytecode(serializeProgram(program));
}

// The entry is functions[0], named <main> and without parameters; later functions are appended
// after it.
Program withMain(std::vector<Instruction> code, std::vector<RubyValue> constants = {}) {
  Program p;
  p.name = "craft";
  p.constants = std::move(constants);
  CompiledFunction main;
  main.name = "<main>";
  main.code = std::move(code);
  p.functions.push_back(std::move(main));
  return p;
}

TEST(RubyInstructionVm, CraftedProgramsFailSafely) {
  using O = OpCode;
  struct Case {
    const char* what;
    Program program;
    const char* error;
  };
  // DefineFunction names constant 0 ("f") and refers to function index 5, while the program has
  // only one function.
  Program badIndex = withMain({op(O::DefineFunction, 0, 5), op(O::LoadName, 0), op(O::Call, 0)},
                              {RubyValue("f")});
  Program withParams = withMain({});
  withParams.functions[0].params = {"a"};
  // A Jump to 2 in a one-instruction body is out of range. A false condition makes JumpIfFalse
  // check its target of 99. A count of 0x7fffffff is reported as an incomplete call stack.
  const Case cases[] = {
      {"constant index", withMain({op(O::PushConstant, 3)}), "craft:7: constant index is out of range"},
      {"negative constant", withMain({op(O::PushConstant, -1)}), "craft:7: constant index is out of range"},
      {"name not a string", withMain({op(O::PushConstant, 0), op(O::StoreName, 0)}, {RubyValue(1)}),
       "craft:7: constant is not a string"},
      {"load name constant", withMain({op(O::LoadName, 9)}), "craft:7: constant index is out of range"},
      {"undefined", withMain({op(O::LoadName, 0)}, {RubyValue("nope")}),
       "craft:7: undefined variable or function 'nope'"},
      {"store on empty stack", withMain({op(O::StoreName, 0)}, {RubyValue("x")}),
       "craft:7: assignment requires a value"},
      {"pop underflow", withMain({op(O::Pop)}), "craft:7: stack underflow"},
      {"add underflow", withMain({op(O::PushConstant, 0), op(O::Add)}, {RubyValue(1)}),
       "craft:7: stack underflow"},
      {"negate underflow", withMain({op(O::Negate)}), "craft:7: stack underflow"},
      {"index underflow", withMain({op(O::Index)}), "craft:7: stack underflow"},
      {"jump beyond", withMain({op(O::Jump, 2)}), "craft:7: jump target is out of range"},
      {"jump negative", withMain({op(O::Jump, -1)}), "craft:7: jump target is out of range"},
      {"conditional jump", withMain({op(O::PushConstant, 0), op(O::JumpIfFalse, 99)}, {RubyValue(false)}),
       "craft:7: conditional jump target is out of range"},
      {"condition underflow", withMain({op(O::JumpIfFalse, 0)}), "craft:7: stack underflow"},
      {"negative argument count", withMain({op(O::Call, -1)}), "craft:7: argument count is invalid"},
      {"incomplete call", withMain({op(O::PushConstant, 0), op(O::Call, 1)}, {RubyValue(1)}),
       "craft:7: call stack is incomplete"},
      {"huge argument count", withMain({op(O::Call, 0x7fffffff)}), "craft:7: call stack is incomplete"},
      {"array count", withMain({op(O::MakeArray, -2)}), "craft:7: array element count is invalid"},
      {"array values", withMain({op(O::MakeArray, 3)}), "craft:7: array literal is missing values"},
      {"function index", badIndex, "craft:7: function index is out of range"},
      {"entry with parameters", withParams, "craft:0: function '<main>' expected 1 arguments but received 0"},
      {"define with bad name", withMain({op(O::DefineFunction, 0, 0)}, {RubyValue(2.5)}),
       "craft:7: constant is not a string"},
  };
  // Every failing run must report ok false, the exact message, and a Nil value.
  for (const Case& c : cases) {
    const RubyResult r = runProgram(c.program);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
    EXPECT_EQ(r.value.type, RubyValueType::Nil) << c.what;
  }
}

// Opcodes 26 and 255 do not stop the run. Jump 5 in this five-instruction body lands exactly at
// its end, which is in range. The run then yields the 3 removed by the earlier Pop.
TEST(RubyInstructionVm, UnknownOpcodesAndEdgeJumps) {
  Program p = withMain({Instruction{26, 0, 0, 1}, Instruction{255, 5, 5, 1},
                        op(OpCode::PushConstant, 0), op(OpCode::Pop), op(OpCode::Jump, 5)},
                       {RubyValue(3)});
  const RubyResult r = runProgram(p);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.asInteger(), 3);
  // Return with an empty stack gives nil; the rest of the stack is dropped.
  const RubyResult empty = runProgram(withMain({op(OpCode::Return)}));
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.value.type, RubyValueType::Nil);
}

TEST(RubyInstructionVm, CraftedFastFunctions) {
  // A function whose fast tree names a constant that does not exist.
  Program p = withMain({op(OpCode::DefineFunction, 0, 1), op(OpCode::LoadName, 0),
                        op(OpCode::Call, 0)},
                       {RubyValue("f"), RubyValue(1)});
  CompiledFunction f;
  f.name = "f";
  f.code = {op(OpCode::PushConstant, 40, 0, 3), op(OpCode::Return, 0, 0, 3)};
  p.functions.push_back(f);
  RubyResult r = runProgram(p);
  EXPECT_EQ(r.error, "craft:3: constant index is out of range");

  // A global operand whose name constant is not a string.
  p.functions[1].code = {op(OpCode::LoadName, 1, 0, 4), op(OpCode::Return, 0, 0, 4)};
  r = runProgram(p);
  EXPECT_EQ(r.error, "craft:4: global name constant is invalid");

  // The same crafted function on the instruction loop (a trailing no-op disables the fast form).
  p.functions[1].code.push_back(Instruction{30, 0, 0, 4});
  r = runProgram(p);
  // The instruction loop words the same bad operand differently from the fast form, so both
  // messages are expected.
  EXPECT_EQ(r.error, "craft:4: constant is not a string");
}

TEST(RubyInstructionVm, DuplicateParametersStayInBounds) {
  RubyVM vm;
  // 17 identical names leave one local (plus the assigned one); 20 with two repeats leave 19,
  // past the inline frame.
  std::string same = "def same(";
  std::string args = "(";
  // Every parameter of same is a and the first argument is 1. The expected result 1 shows that the
  // first binding of a repeated name wins.
  for (int i = 0; i < 17; ++i) {
    same += i ? ", a" : "a";
    args += (i ? ", " : "") + std::to_string(i + 1);
  }
  same += ") z = a\nreturn z end\nsame" + args + ")";
  RubyResult r = vm.runScriptString(same, "dup");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.asInteger(), 1);

  std::string wide = "def wide(";
  std::string wideArgs = "(";
  for (int i = 0; i < 20; ++i) {
    // Names run p0 to p17 and then repeat p0 and p1 for i 18 and 19, while the arguments are 0 to
    // 19. With p0 = 0 and p17 = 17, s is 17, so a repeated name again keeps its first argument.
    wide += (i ? ", p" : "p") + std::to_string(i < 18 ? i : i - 18);
    wideArgs += (i ? ", " : "") + std::to_string(i);
  }
  wide += ") s = p0 + p17\nreturn [s, p17] end\nwide" + wideArgs + ")";
  r = vm.runScriptString(wide, "dup");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.toString(), "[17, 17]");
}

}  // namespace
}  // namespace sorrel::ruby

namespace sorrel::ruby {
namespace {

TEST(RubyInstructionVm, LastPoppedSurvivesALaterStoreWithoutPop) {
  // f: x = 1 (statement); then x receives 2 with no Pop after it. The value last removed by a
  // Pop is still 1.
  Program p = withMain({op(OpCode::DefineFunction, 0, 1), op(OpCode::LoadName, 0),
                        op(OpCode::Call, 0), op(OpCode::Return)},
                       {RubyValue("f"), RubyValue(1), RubyValue(2), RubyValue("x")});
  CompiledFunction f;
  f.name = "f";
  // Constants 1 and 2 are the values and constant 3 is the name x. f has no Return, and the second
  // StoreName leaves 2 with no Pop after it, yet the call still yields 1.
  f.code = {op(OpCode::PushConstant, 1), op(OpCode::StoreName, 3), op(OpCode::Pop),
            op(OpCode::PushConstant, 2), op(OpCode::StoreName, 3), Instruction{30, 0, 0, 1}};
  p.functions.push_back(f);
  RubyResult r = runProgram(p);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.asInteger(), 1);
}

}  // namespace
}  // namespace sorrel::ruby
