// The compiler's instruction output, its located errors, and the metadata pass.
#include <gtest/gtest.h>

#include "compile_helpers.h"

namespace sorrel::ruby {
namespace {

using test::compileError;
using test::compileSource;
using test::listing;

// An empty script still compiles to exactly one function, the entry function at index 0, with no
// instructions and no constants; the second argument of compileSource becomes the program name.
TEST(RubyCompiler, EmptySourceHasOnlyTheEntryFunction) {
  const Program p = compileSource("", "x");
  EXPECT_EQ(p.name, "x");
  ASSERT_EQ(p.functions.size(), 1u);
  EXPECT_EQ(p.functions[0].name, "<main>");
  EXPECT_TRUE(p.functions[0].code.empty());
  EXPECT_TRUE(p.constants.empty());
}

// Each row compares the entry function's listing, with instructions joined by "; " and shown with
// their operands. Name operands index the same constant pool as literals and are not shared
// between uses, so the two loads of a in "a == nil or a > 0" use 0 and 2. Jump targets are
// absolute indices: both jumps in the if rows go to 6, one past the last instruction, and the
// while loop jumps back to 0, its condition.
TEST(RubyCompiler, InstructionTable) {
  struct Case {
    const char* source;
    const char* code;  // of the entry function
  };
  // The rows also fix the grammar. * binds tighter than +, - groups to the left, and not binds
  // tighter than ==. A space before ( or [ still makes a call or an index. Every expression
  // statement ends in Pop, but a return does not, and a bare return still pushes a constant.
  const Case cases[] = {
      {"x = 1", "PushConstant 0; StoreName 1; Pop 0"},
      {"x = 1 y = 2", "PushConstant 0; StoreName 1; Pop 0; PushConstant 2; StoreName 3; Pop 0"},
      {"1 + 2 * 3", "PushConstant 0; PushConstant 1; PushConstant 2; Multiply 0; Add 0; Pop 0"},
      {"1 - 2 - 3", "PushConstant 0; PushConstant 1; Subtract 0; PushConstant 2; Subtract 0; Pop 0"},
      {"not 1 == 2", "PushConstant 0; Not 0; PushConstant 1; Equal 0; Pop 0"},
      {"-5", "PushConstant 0; Negate 0; Pop 0"},
      {"a == nil or a > 0",
       "LoadName 0; PushConstant 1; Equal 0; LoadName 2; PushConstant 3; Greater 0; Or 0; Pop 0"},
      {"a && b || c", "LoadName 0; LoadName 1; And 0; LoadName 2; Or 0; Pop 0"},
      {"f(1, 2)(3)", "LoadName 0; PushConstant 1; PushConstant 2; Call 2; PushConstant 3; Call 1; Pop 0"},
      {"a [1]", "LoadName 0; PushConstant 1; Index 0; Pop 0"},
      {"x (y)", "LoadName 0; LoadName 1; Call 1; Pop 0"},
      {"[1, [2], []]", "PushConstant 0; PushConstant 1; MakeArray 1; MakeArray 0; MakeArray 3; Pop 0"},
      {"(1)", "PushConstant 0; Pop 0"},
      {"true; false; nil; 'x'; 2.5",
       "PushConstant 0; Pop 0; PushConstant 1; Pop 0; PushConstant 2; Pop 0; PushConstant 3; "
       "Pop 0; PushConstant 4; Pop 0"},
      {"if x then y = 1 end",
       "LoadName 0; JumpIfFalse 6; PushConstant 1; StoreName 2; Pop 0; Jump 6"},
      {"if x do y = 1 end",
       "LoadName 0; JumpIfFalse 6; PushConstant 1; StoreName 2; Pop 0; Jump 6"},
      {"if x\ny = 1\nend",
       "LoadName 0; JumpIfFalse 6; PushConstant 1; StoreName 2; Pop 0; Jump 6"},
      {"if a\n1\nelsif b\n2\nelse\n3\nend",
       "LoadName 0; JumpIfFalse 5; PushConstant 1; Pop 0; Jump 12; LoadName 2; JumpIfFalse 10; "
       "PushConstant 3; Pop 0; Jump 12; PushConstant 4; Pop 0"},
      {"while i < 3 do i = i + 1 end",
       "LoadName 0; PushConstant 1; Less 0; JumpIfFalse 10; LoadName 2; PushConstant 3; Add 0; "
       "StoreName 4; Pop 0; Jump 0"},
      {"return", "PushConstant 0; Return 0"},
      {"return 1", "PushConstant 0; Return 0"},
      {"def f(a, b) return a end", "DefineFunction 1,1"},
      {"9223372036854775807", "PushConstant 0; Pop 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listing(compileSource(c.source).functions[0]), c.code) << c.source;
  }
}

// With true, listing appends @line to each instruction. Both loop jumps carry the while's line:
// JumpIfFalse 9 targets one past the end, and Jump 3 returns to the condition, which follows the
// three instructions of a = 1.
TEST(RubyCompiler, InstructionLines) {
  const Program p = compileSource("a = 1\nwhile a\n  f()\nend");
  EXPECT_EQ(listing(p.functions[0], true),
            "PushConstant 0@1; StoreName 1@1; Pop 0@1; LoadName 2@2; JumpIfFalse 9@2; "
            "LoadName 3@3; Call 0@3; Pop 0@3; Jump 3@2");
}

// A bare return must push nil whatever token follows it: end, else, elsif, a semicolon, a newline
// or the end of input.
TEST(RubyCompiler, ReturnWithoutValueBeforeEveryTerminator) {
  for (const char* source : {"def f() return end", "def f() if 1 return else 2 end end",
                             "def f() if 1 return elsif 2 3 end end", "def f() return; end",
                             "def f()\nreturn\nend", "return"}) {
    const Program p = compileSource(source);
    // Sources with a def check the defined function at index 1; the plain "return" checks the
    // entry function.
    const CompiledFunction& f = p.functions.size() > 1 ? p.functions[1] : p.functions[0];
    bool found = false;
    for (std::size_t i = 0; i < f.code.size(); ++i) {
      if (f.code[i].op == static_cast<std::uint8_t>(OpCode::Return)) {
        // The push is read at i - 1, so a Return at index 0 fails here instead of reading out of
        // range.
        ASSERT_GT(i, 0u);
        const Instruction& push = f.code[i - 1];
        EXPECT_EQ(push.op, static_cast<std::uint8_t>(OpCode::PushConstant)) << source;
        EXPECT_EQ(p.constants[push.a].type, RubyValueType::Nil) << source;
        found = true;
      }
    }
    // found makes a source that emitted no Return fail, which the loop alone would let pass.
    EXPECT_TRUE(found) << source;
  }
}

// A def inside a def becomes its own function, appended after the outer one, and the outer body
// holds only the DefineFunction for it. In every row the two operands fit the name's constant
// index followed by the function index: b's body takes constant 0, its name takes 1 and a's name
// takes 2.
TEST(RubyCompiler, NestedDefinitions) {
  const Program p = compileSource("def a() def b() return 1 end end");
  ASSERT_EQ(p.functions.size(), 3u);
  EXPECT_EQ(p.functions[1].name, "a");
  EXPECT_EQ(p.functions[2].name, "b");
  EXPECT_EQ(listing(p.functions[1]), "DefineFunction 1,2");
  EXPECT_EQ(listing(p.functions[0]), "DefineFunction 2,1");
  const Program q = compileSource("def f() do return 1 end");
  EXPECT_EQ(q.functions[1].params.size(), 0u);
  const Program r = compileSource("def g a end");  // no parameter list: the body starts at once
  EXPECT_TRUE(r.functions[1].params.empty());
  EXPECT_EQ(listing(r.functions[1]), "LoadName 0; Pop 0");
}

// Compile errors read file:line:column, both counted from 1. Where the input runs out, the column
// is one past the last character, as in "while x" at 1:8.
TEST(RubyCompiler, Errors) {
  struct Case {
    const char* source;
    const char* message;
  };
  // A newline inside brackets ends the list, so "f(1\n)" fails at the newline. Trailing commas are
  // rejected, and a[0] = 1 fails at the =. Out-of-range literals report the conversion's exception
  // text with no location; the minus in the negative row is a separate Negate applied to a literal
  // that already overflows.
  const Case cases[] = {
      {"end", "t.rb:1:1: expected expression"},
      {"x = 1\n  else", "t.rb:2:3: expected expression"},
      {"if x\n y", "t.rb:2:3: expected 'end' after if block"},
      {"if 1 else 2 elsif 3 end", "t.rb:1:13: expected expression"},
      {"while x", "t.rb:1:8: expected 'end' after while block"},
      {"def 1", "t.rb:1:5: expected function name after 'def'"},
      {"def f(1)", "t.rb:1:7: expected parameter name"},
      {"def f(a b)", "t.rb:1:9: expected ')' after parameter list"},
      {"def f() 1", "t.rb:1:10: expected 'end' after function body"},
      {"f(1\n)", "t.rb:1:4: expected ')' after arguments"},
      {"f(1,\n2)", "t.rb:1:5: expected expression"},
      {"f(1,)", "t.rb:1:5: expected expression"},
      {"[1, 2,]", "t.rb:1:7: expected expression"},
      {"a[1", "t.rb:1:4: expected ']' after index expression"},
      {"(1", "t.rb:1:3: expected ')' after expression"},
      {"[1 2]", "t.rb:1:4: expected ']' after array literal"},
      {"1 +\n2", "t.rb:1:4: expected expression"},
      {"a[0] = 1", "t.rb:1:6: expected expression"},
      {"9223372036854775808", "stoll"},
      {"-9223372036854775808", "stoll"},
      {"1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000.0",
       "stod"},
  };
  for (const Case& c : cases) EXPECT_EQ(compileError(c.source), c.message) << c.source;
}

// 100000 repeats of each opener must give a located "nested too deeply" error rather than
// exhausting the stack; rfind at position 0 tests that the message starts with t.rb:1:. Open if
// blocks are limited the same way, while 100 parentheses compile.
TEST(RubyCompiler, DeepNestingIsALocatedError) {
  for (const char* open : {"(", "-", "!", "not ", "["}) {
    std::string source;
    for (int i = 0; i < 100000; ++i) source += open;
    source += "1";
    const std::string message = compileError(source);
    EXPECT_EQ(message.rfind("t.rb:1:", 0), 0u) << message;
    EXPECT_NE(message.find("source is nested too deeply"), std::string::npos) << message;
  }
  std::string blocks;
  for (int i = 0; i < 100000; ++i) blocks += "if 1\n";
  EXPECT_NE(compileError(blocks).find("source is nested too deeply"), std::string::npos);
  // Ordinary depths compile.
  std::string fine = "x = ";
  for (int i = 0; i < 100; ++i) fine += "(";
  fine += "1";
  for (int i = 0; i < 100; ++i) fine += ")";
  EXPECT_EQ(compileError(fine), "(no error)");
}

// Parameters, then assigned names, take local slots in order of first appearance; the entry
// function gets none, so z stays global. localSlots has one entry per instruction, with the slot
// for loads and stores of a local and kNoLocalSlot for everything else.
TEST(RubyMetadata, LocalSlots) {
  const Program p = compileSource("def f(n) m = n\nreturn m end\nz = 1");
  EXPECT_TRUE(p.functions[0].localNames.empty());
  const CompiledFunction& f = p.functions[1];
  ASSERT_EQ(f.localNames, (std::vector<std::string>{"n", "m"}));
  // LoadName n, StoreName m, Pop, LoadName m, Return
  EXPECT_EQ(f.localSlots, (std::vector<std::int32_t>{0, 1, kNoLocalSlot, 1, kNoLocalSlot}));
  EXPECT_EQ(f.globalSlotCache.size(), f.code.size());

  // A repeated parameter gives one local; b, neither a parameter nor assigned, gets no slot.
  const Program q = compileSource("def g(a, a) return a + b end");
  EXPECT_EQ(q.functions[1].localNames, (std::vector<std::string>{"a"}));
  EXPECT_EQ(q.functions[1].localSlots[0], 0);
  EXPECT_EQ(q.functions[1].localSlots[1], kNoLocalSlot);  // b is only read: a global
}

// Mode 1 is a body that is a single return; mode 2 adds one leading guard that calls error with a
// literal, which is stored as fastErrorMessage. The rows that drop to mode 0 have no return, an
// else or an extra statement in the guard, a non-literal message, a call, and or an index, an
// assignment, or a second guard, or they are the entry function.
TEST(RubyMetadata, FastShapes) {
  struct Case {
    const char* source;
    int mode;
    const char* message;
  };
  const Case cases[] = {
      {"def f(a) return a + 1 end", 1, ""},
      {"def f(a) a + 1 end", 0, ""},
      {"def f(x) if x < 0 then error('neg') end\nreturn x * 2 end", 2, "neg"},
      {"def f(x) if x < 0 then error('neg') else 1 end\nreturn x * 2 end", 0, ""},
      {"def f(x) if x < 0 then error('neg')\n1 end\nreturn x * 2 end", 0, ""},
      {"def f(x) if x < 0 then error(x) end\nreturn x * 2 end", 0, ""},
      {"def f(x) if x < 0 then error('neg') end\nreturn g(x) end", 0, ""},
      {"def f(x) y = 1\nif x < 0 then error('neg') end\nreturn x end", 0, ""},
      {"def f(x) if x then error('a') end\nif x then error('b') end\nreturn x end", 0, ""},
      {"def f(x) return x and 1 end", 0, ""},
      {"def f(x) return x[0] end", 0, ""},
      {"def f(x) y = x\nreturn y end", 0, ""},
      {"def f() return end", 1, ""},
      {"def f() end", 0, ""},
      {"return 1", 0, ""},
  };
  for (const Case& c : cases) {
    const Program p = compileSource(c.source);
    const CompiledFunction& f = p.functions.size() > 1 ? p.functions[1] : p.functions[0];
    EXPECT_EQ(f.fastMode, c.mode) << c.source;
    EXPECT_EQ(f.fastErrorMessage, c.message) << c.source;
  }
}

// The constant and the global come before the array node, whose children follow source order; a
// global's index names the string constant holding its name.
TEST(RubyMetadata, FastNodeEdges) {
  // return [1, x]: constant, global operand, array node whose children are in order.
  const Program p = compileSource("def f() return [1, x] end");
  const CompiledFunction& f = p.functions[1];
  ASSERT_EQ(f.fastMode, 1);
  ASSERT_EQ(f.fastNodes.size(), 3u);
  const FastNode& root = f.fastNodes[f.fastRoot];
  EXPECT_EQ(root.kind, FastNodeKind::Array);
  ASSERT_EQ(root.children, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(f.fastNodes[0].operandKind, FastOperandKind::Constant);
  EXPECT_EQ(f.fastNodes[1].operandKind, FastOperandKind::Global);
  EXPECT_EQ(*getStringConstantPtr(p, f.fastNodes[1].index), "x");

  // Guarded form: guard and returned expression share one node list; edges by index.
  const Program q = compileSource("def g(a, b) if a < 0 then error('neg') end\nreturn -a - b end");
  const CompiledFunction& g = q.functions[1];
  ASSERT_EQ(g.fastMode, 2);
  // Nodes: 0 a, 1 const 0, 2 less(0,1), 3 a, 4 negate(3), 5 b, 6 subtract(4,5)
  struct Edge {
    int kind, left, right;
  };
  const Edge edges[] = {{0, -1, -1}, {0, -1, -1}, {10, 0, 1}, {0, -1, -1},
                        {6, 3, -1},  {0, -1, -1}, {2, 4, 5}};
  ASSERT_EQ(g.fastNodes.size(), std::size(edges));
  for (std::size_t i = 0; i < std::size(edges); ++i) {
    EXPECT_EQ(static_cast<int>(g.fastNodes[i].kind), edges[i].kind) << i;
    EXPECT_EQ(g.fastNodes[i].left, edges[i].left) << i;
    EXPECT_EQ(g.fastNodes[i].right, edges[i].right) << i;
  }
  EXPECT_EQ(g.fastGuardRoot, 2);
  EXPECT_EQ(g.fastRoot, 6);
  EXPECT_EQ(g.fastNodes[5].operandKind, FastOperandKind::Local);
  EXPECT_EQ(g.fastNodes[5].index, 1);
  EXPECT_EQ(g.fastNodes[2].line, 1u);
  EXPECT_EQ(g.fastNodes[6].line, 2u);
}

TEST(RubyMetadata, DeepExpressionsKeepTheirFastShape) {
  // Depth decides only how the tree is walked, never whether the shape is recognised.
  std::string expression = "a";
  // Each pass wraps one more addition. At 100 levels fastPostfix is set in both forms, while 30
  // levels leave it clear and the mode unchanged.
  for (int i = 0; i < 100; ++i) expression = "(" + expression + " + 1)";
  const Program deep = compileSource("def f(a) return " + expression + " end");
  EXPECT_EQ(deep.functions[1].fastMode, 1);
  EXPECT_TRUE(deep.functions[1].fastPostfix);
  const Program guarded =
      compileSource("def g(a) if a < 0 then error('neg') end\nreturn " + expression + " end");
  EXPECT_EQ(guarded.functions[1].fastMode, 2);
  EXPECT_TRUE(guarded.functions[1].fastPostfix);
  std::string shallow = "a";
  for (int i = 0; i < 30; ++i) shallow = "(" + shallow + " + 1)";
  const Program small = compileSource("def f(a) return " + shallow + " end");
  EXPECT_EQ(small.functions[1].fastMode, 1);
  EXPECT_FALSE(small.functions[1].fastPostfix);
}

}  // namespace
}  // namespace sorrel::ruby
