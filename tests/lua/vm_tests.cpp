#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "lua/internal/vm_state.h"
#include "lua/lua.h"
#include "tests/common/bad_paths.h"
#include "tests/common/bad_write_targets.h"
#include "tests/common/file_size_limit.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#include <unistd.h>
#endif

using namespace sorrel::lua;

namespace {

std::string tempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

}  // namespace

TEST(LuaVM, RunResultsAndExitStatus) {
  LuaVM vm;
  auto r = vm.runScriptString("return 1, 2, 3", "t");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value.toString(), "[1, 2, 3]");
  EXPECT_EQ(vm.runScriptString("return", "t").value.type, LuaValueType::Nil);
  EXPECT_TRUE(vm.runScriptString("", "t").ok);
  EXPECT_EQ(vm.runScriptString("return 5", "t").value.asInteger(), 5);
  EXPECT_EQ(vm.runScriptString("return 1, nil, 3", "t").value.type, LuaValueType::Map);

  struct ExitCase {
    const char* source;
    std::int64_t value;
    bool hasExit;
    std::int32_t code;
  };
  const ExitCase exits[] = {
      {"os.exit(3)", 3, true, 3},       {"os.exit()", 0, true, 0},
      {"os.exit(-2)", -2, false, 0},    {"os.exit(2.9)", 2, true, 2},
      {"os.exit(4294967299)", 3, true, 3}, {"pcall(os.exit, 1) return 9", 1, true, 1},
      {"function f() os.exit(4) end for i = 1, 2 do f() end", 4, true, 4},
  };
  for (const ExitCase& c : exits) {
    auto e = vm.runScriptString(c.source, "t");
    EXPECT_TRUE(e.ok) << c.source;
    EXPECT_EQ(e.value.asInteger(), c.value) << c.source;
    EXPECT_EQ(e.hasExitCode, c.hasExit) << c.source;
    EXPECT_EQ(e.exitCode, c.code) << c.source;
  }
  EXPECT_FALSE(vm.runScriptString("return 1", "t").hasExitCode);  // reset per run
}

// Boundaries that an off-by-one in an operator or a clamp would move.
TEST(LuaVM, ComparisonAndSubstringBoundaries) {
  LuaVM vm;
  struct Case {
    const char* source;
    const char* value;
  };
  const Case cases[] = {
      {"return 2 <= 2, 2 <= 1, 1 <= 2", "[true, false, true]"},
      {"return 2 >= 2, 2 < 2, 2.5 <= 2.5, 'a' <= 'a'", "[true, false, true, true]"},
      {"return string.sub('hello', -100)", "hello"},
      {"return string.sub('hello', -100, 2)", "he"},
      {"return string.sub('hello', -5, -5)", "h"},
      {"return string.sub('hello', -6, 1)", "h"},
  };
  for (const Case& c : cases) {
    const auto r = vm.runScriptString(c.source, "t");
    ASSERT_TRUE(r.ok) << c.source << ": " << r.error;
    EXPECT_EQ(r.value.toString(), c.value) << c.source;
  }
}

TEST(LuaVM, ErrorTextsCarryChunkAndLine) {
  LuaVM vm;
  struct Case {
    const char* source;
    const char* error;
  };
  const Case cases[] = {
      {"error('x')", "t:1: x"},
      {"\n\nlocal a = nil + 1", "t:3: operator '+' expects numbers"},
      {"x = = 1", "t:1:5: expected expression"},
      {"tostring()", "t:1: tostring expects 1 argument"},
      {"local t = {}\nt.x.y = 1", "t:2: attempt to assign into a nil value"},
      // Statements that ran many times by their own routines before failing.
      {"local t = {x = 1}\nfor i = 1, 20 do\n  if i == 20 then t = nil end\n  t.x = t.x + 0.5\nend",
       "t:4: attempt to index a nil value"},
      {"local t = {x = 1}\nfor i = 1, 20 do\n  if i == 20 then t = 7 end\n  t.x = i * 0.5\nend",
       "t:4: attempt to assign into a number value"},
      {"local a, b = 1.5, 2\nfor i = 1, 20 do\n  if i == 20 then b = {} end\n  local c, d = a * b, i\nend",
       "t:4: operator '*' expects numbers"},
      {"local a = 1.5\nfor i = 1, 20 do\n  if i == 20 then a = 'x' end\n  if a < i * 0.5 then end\nend",
       "t:4: ordered comparisons require matching numbers or strings"},
      // Errors inside callees reached many times by the quick call roads: named, method,
      // closure, recursive, and a callee rebound to a number mid-loop.
      {"local function late(i)\n  if i == 50 then return i + nil end\n  return i\nend\n"
       "for i = 1, 60 do late(i) end",
       "t:2: operator '+' expects numbers"},
      {"local o = {}\nfunction o:m(i)\n  if i == 30 then return self.x.y end\n  return i\nend\n"
       "for i = 1, 40 do o:m(i) end",
       "t:3: attempt to index a nil value"},
      {"local function mk()\n  local n = 0\n"
       "  return function() n = n + 1 if n == 20 then error('boom') end return n end\nend\n"
       "local c = mk()\nfor i = 1, 30 do c() end",
       "t:3: boom"},
      {"local function f(n)\n  if n == 0 then return {} + 1 end\n  return f(n - 1)\nend\nprint(f(100))",
       "t:2: operator '+' expects numbers"},
      {"local g = function() end\nfor i = 1, 10 do\n  if i == 6 then g = 42 end\n  g(i)\nend",
       "t:4: attempt to call a number value"},
      // Compiled conditions and number stores that miss fall to the general rules on their line.
      {"local a = 1.5\nfor i = 1, 20 do\n  if i == 20 then a = nil end\n  if a > 5 then break end\nend",
       "t:4: ordered comparisons require matching numbers or strings"},
      {"local e = {x = 1.5}\nlocal f = {x = 2}\nfor i = 1, 20 do\n  if i == 20 then f = 7 end\n"
       "  if e.x < 1 then\n  elseif f.x > 1 then end\nend",
       "t:6: attempt to index a number value"},
      {"local e = {x = 1.5}\nfor i = 1, 20 do\n  if i == 20 then e = {} end\n  e.y = 1\n"
       "  e.x = e.x * 2\nend",
       "t:5: operator '*' expects numbers"},
      {"return io.stdout", "value cannot be bridged out of SorrelLua"},
      {"break", "t: 'break' outside a loop"},
      {"function fb() break end fb()", "t: 'break' outside a loop"},
      {"cyc = {} cyc.t = cyc return cyc", "a table that contains itself cannot be converted"},
      {"function f(n) return f(n + 1) end f(1)", "t:1: stack overflow (call nesting too deep)"},
      // gmatch searches as the loop steps; a search that gives up names the line that made it.
      {"local it = string.gmatch('xxy' .. string.rep('x', 40) .. 'zy', '(x+x+)+y')\nfor m in it do end",
       "t:1: string.gmatch: pattern match gave up: more than 50000000 backtracking steps or 256 MB of backtracking state"},
  };
  for (const Case& c : cases) {
    auto r = vm.runScriptString(c.source, "t");
    EXPECT_FALSE(r.ok) << c.source;
    EXPECT_EQ(r.error, c.error) << c.source;
    EXPECT_EQ(r.value.type, LuaValueType::Nil);
  }
  vm.runScriptString("cyc.t = nil", "t");  // no collector: release the cycle by hand
  auto missing = vm.runScriptFile("/no/such/script.lua");
  EXPECT_EQ(missing.error, "unable to open script file: /no/such/script.lua");
  auto missingBundle = vm.runBytecodeFile("/no/such/bundle.slbc");
  EXPECT_EQ(missingBundle.error, "failed to open file: /no/such/bundle.slbc");
  EXPECT_EQ(vm.runBytecode(LuaBytecode{}).error, "bytecode file is too small");
}

// The compiled number trees and the statement routines are roads beside the tree walk: every
// script gives the same output and errors with either switched off, so a difference names the
// road that diverged.
TEST(LuaVM, CompiledRoadsChangeNoOutput) {
  // The scripts about operators, statements and calls (the library scripts take no road of note).
  const char* names[] = {"statement_routines.lua", "float_operands.lua", "operator_shapes.lua",
                         "integer_forms.lua",      "control_flow.lua",   "functions.lua",
                         "guard_returns.lua",      "block_locals.lua",   "single_result_calls.lua",
                         "operators.lua",          "long_chains.lua",    "call_paths.lua",
                         "table_layouts.lua",      "compiled_conditions.lua",
                         "nested_give_up.lua",     "float_remainders.lua"};
  const std::string_view combined[] = {"nested_give_up.lua", "compiled_conditions.lua",
                                       "float_remainders.lua"};
  for (const char* name : names) {
    const std::filesystem::path path = std::filesystem::path(SORREL_LUA_TEST_SCRIPTS) / name;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto run = [&](std::uint32_t off) {
      setSharedTableLayouts((off & luaRoadBit(LuaRoad::SharedLayouts)) == 0);
      std::string out;
      {
        LuaVM vm;
        vm.state()->roadsOff = off;
        testing::internal::CaptureStdout();
        LuaResult r = vm.runScriptString(text, path.filename().string());
        out = testing::internal::GetCapturedStdout() + "|" + (r.ok ? "ok" : r.error);
      }
      setSharedTableLayouts(true);
      return out;
    };
    // Each road off alone; the scripts about roads that lean on one another (an inner form, a
    // routine over a compiled tree, a flat if's condition) in every combination.
    const bool everyCombination = std::find(std::begin(combined), std::end(combined),
                                            std::string_view(name)) != std::end(combined);
    std::vector<std::uint32_t> offs{0};
    for (std::size_t i = 0; i < kLuaRoadCount; ++i) {
      offs.push_back(luaRoadBit(static_cast<LuaRoad>(i)));
    }
    if (everyCombination) {
      offs.clear();
      for (std::uint32_t off = 0; off < kAllLuaRoads; ++off) offs.push_back(off);
    }
    const std::string walked = run(kAllLuaRoads);
    for (std::uint32_t off : offs) EXPECT_EQ(run(off), walked) << path << " roads off " << off;
  }
}

// The road switches belong to one interpreter: a host that turns them off in one leaves every
// other interpreter, perhaps running on another thread, as it was.
TEST(LuaVM, RoadSwitchesBelongToOneInterpreter) {
  LuaVM plain;
  LuaVM walked;
  walked.state()->setNumberCode(false);
  walked.state()->setStatementRoutines(false);
  EXPECT_TRUE(plain.state()->roadOn(LuaRoad::NumberCode));
  EXPECT_TRUE(plain.state()->roadOn(LuaRoad::StatementRoutines));
  EXPECT_FALSE(walked.state()->roadOn(LuaRoad::NumberCode));
  LuaVM later;
  EXPECT_EQ(later.state()->roadsOff, 0u);
  const char* source =
      "local s = 0 for i = 1, 100 do local x = i * 2 if x > 50 then s = s + x end end return s";
  EXPECT_EQ(plain.runScriptString(source, "t").value.asInteger(), 9450);
  EXPECT_EQ(walked.runScriptString(source, "t").value.asInteger(), 9450);
}

// A function made by one interpreter and called by another runs the same syntax nodes: the roads
// the first chose for them are not taken by the second when its switches exclude them (it would
// count their misses and drop them), and the first keeps them.
TEST(LuaVM, RoadsChosenBeforeASwitchIsTurnedOffStayOff) {
  // A function value runs under the interpreter that made it, so the switches that count are that
  // interpreter's as they stand at the call, also when the function is called from another one and
  // its roads were chosen before the switch changed.
  LuaVM maker;
  ASSERT_TRUE(maker.runScriptString("function f(x) local d = (x * 2 + 1) * 3 "
                                    "if d > 10 then d = d - 1 end return d end "
                                    "for i = 1, 3 do f(i) end", "m").ok);
  LuaValue f;
  ASSERT_TRUE(maker.getGlobal("f", f));
  const FunctionExpr& body = *f.asFunction()->body;
  auto& store = static_cast<const AssignmentStmt&>(*body.body[0]);
  auto& value = static_cast<const BinaryExpr&>(*store.values[0]);
  ASSERT_NE(store.routine, nullptr);
  ASSERT_NE(value.integerForm, nullptr);
  LuaVM caller;
  caller.setGlobal("f", f);
  for (std::uint32_t off : {kAllLuaRoads, luaRoadBit(LuaRoad::IntegerForms)}) {
    maker.state()->roadsOff = off;
    // Float arguments would make the form miss, were it run: switched off, it never is.
    LuaResult r = caller.runScriptString("local s = 0 for i = 1, 40 do s = s + f(i + 0.5) end "
                                         "return s", "c");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value.asInteger(), 5120);
    r = maker.runScriptString("local s = 0 for i = 1, 40 do s = s + f(i + 0.5) end return s", "m");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value.asInteger(), 5120);
    EXPECT_EQ(value.formMisses, 0) << off;
    EXPECT_NE(value.integerForm, nullptr) << off;
  }
  // A caller's own switches do not reach the maker's roads: switched back on there, the float
  // calls miss until the form is dropped; the outer form that reached it through the inner node
  // then declines, and every result stays right.
  maker.state()->roadsOff = 0;
  caller.state()->roadsOff = kAllLuaRoads;
  LuaResult r = caller.runScriptString(
      "local s = 0 for i = 1, 40 do s = s + f(i + 0.5) + f(i) end return s", "c");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.asInteger(), 10121);
  EXPECT_EQ(value.integerForm, nullptr);
}

TEST(LuaVM, ChainsFarLongerThanTheNativeStackRunAndRelease) {
  // Each chain is built, resolved, evaluated in a function and at top level, and released.
  constexpr int kTerms = 200000;
  std::string sum = "1";
  std::string all = "true";
  for (int i = 0; i < kTerms; ++i) {
    sum += i % 2 == 0 ? " + n" : " - 1";
    all += " and n";
  }
  LuaVM vm;
  auto r = vm.runScriptString("function f(n) return " + sum + ", " + all +
                                  " end local a, b = f(3) return a + 0 .. ' ' .. b",
                              "chain");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.asString(), std::to_string(1 + (kTerms / 2) * 2) + " 3");
}

TEST(LuaVM, RecursionOnADeepHostStackEndsInAnError) {
  LuaVM vm;
  // Host frames already use most of the stack before the run starts.
  std::function<LuaResult(int)> descend = [&](int depth) -> LuaResult {
    volatile char pad[16 * 1024];
    pad[0] = static_cast<char>(depth);
    if (depth > 0 + (pad[0] & 0)) return descend(depth - 1);
    return vm.runScriptString("function f(n) return 1 + f(n + 1) end return f(1)", "deep");
  };
  auto r = descend(200);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "deep:1: stack overflow (call nesting too deep)");
}

TEST(LuaVM, GlobalsAndHostFunctions) {
  LuaVM vm;
  LuaValue out;
  EXPECT_FALSE(vm.getGlobal("never_set", out));
  vm.setGlobal("arr", LuaValue(LuaValue::Array{LuaValue(1), LuaValue("x")}));
  ASSERT_TRUE(vm.getGlobal("arr", out));
  EXPECT_EQ(out.toString(), "[1, x]");
  EXPECT_FALSE(vm.getGlobal("io", out));
  EXPECT_EQ(out.toString(), "[1, x]");  // unchanged on failure

  vm.bindFunction("f", [](LuaVM&, const std::vector<LuaValue>&) -> LuaValue {
    throw std::runtime_error("bad");
  });
  EXPECT_EQ(vm.runScriptString("f()", "t").error, "t:1: f: bad");
  auto caught = vm.runScriptString("return pcall(f)", "t");
  EXPECT_EQ(caught.value.toString(), "[false, f: bad]");
  vm.bindFunction("twice", [](LuaVM&, const std::vector<LuaValue>& args) {
    return LuaValue(args.at(0).asInteger() * 2);
  });
  EXPECT_EQ(vm.runScriptString("return twice(21)", "t").value.asInteger(), 42);
  vm.bindFunction("print", [](LuaVM&, const std::vector<LuaValue>&) { return LuaValue("mine"); });
  EXPECT_EQ(vm.runScriptString("return print()", "t").value.asString(), "mine");
  EXPECT_TRUE(vm.runScriptString("shared = 41", "t").ok);
  EXPECT_EQ(vm.runScriptString("return shared + 1", "t").value.asInteger(), 42);
  auto fn = vm.runScriptString("function g() return 7 end return g", "t");
  ASSERT_EQ(fn.value.type, LuaValueType::Function);
  vm.setGlobal("h", fn.value);
  EXPECT_EQ(vm.runScriptString("return h == g, h()", "t").value.toString(), "[true, 7]");
}

static_assert(std::is_nothrow_move_constructible_v<LuaVM> && std::is_nothrow_move_assignable_v<LuaVM>);
static_assert(!std::is_copy_constructible_v<LuaVM> && !std::is_copy_assignable_v<LuaVM>);

namespace {

// An interpreter whose native `who` records the LuaVM it is handed and answers with `tag`.
LuaVM makeTagged(const std::string& tag, std::vector<const LuaVM*>& seen) {
  LuaVM vm;
  vm.bindFunction("who", [&seen](LuaVM& running, const std::vector<LuaValue>&) {
    seen.push_back(&running);
    LuaValue tag;
    return running.getGlobal("tag", tag) ? tag : LuaValue("no tag");
  });
  vm.setGlobal("tag", LuaValue(tag));
  return vm;
}

}  // namespace

TEST(LuaVM, MovedInterpretersHandNativesTheLuaVMThatHoldsThemNow) {
  std::vector<const LuaVM*> seen;
  // Returned from a factory, then moved by construction and by assignment.
  LuaVM first = makeTagged("first", seen);
  ASSERT_TRUE(first.runScriptString("function keep() return who() end kept = 1", "t").ok);
  LuaValue keep;
  ASSERT_TRUE(first.getGlobal("keep", keep));
  LuaVM second(std::move(first));
  LuaResult r = second.runScriptString("return keep(), kept, pcall(error, 'e')", "t");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.toString(), "[first, 1, false, e]");
  {
    // A function value taken before the move still runs in the moved interpreter, and its last
    // copy, dropped on another thread, goes back there.
    LuaVM other;
    other.setGlobal("keep", keep);
    r = other.runScriptString("return keep()", "t");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value.toString(), "first");
    std::thread([dropped = std::move(keep)]() mutable { dropped = LuaValue(); }).join();
  }
  LuaVM third = makeTagged("replaced", seen);
  third = std::move(second);
  r = third.runScriptString("return who()", "t");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.toString(), "first");
  third = std::move(third);  // changes nothing
  EXPECT_TRUE(third.runScriptString("who()", "t").ok);
  const std::vector<const LuaVM*> expected = {&second, &second, &third, &third};
  EXPECT_EQ(seen, expected);

  // What was moved from holds no interpreter, says so, and takes a new one by assignment.
  const char* movedFrom = "this LuaVM was moved from and holds no interpreter";
  EXPECT_EQ(first.runScriptString("return 1", "t").error, movedFrom);
  LuaValue out;
  EXPECT_FALSE(first.getGlobal("tag", out));
  try {
    first.setGlobal("x", LuaValue(1));
    ADD_FAILURE() << "setGlobal on a moved-from LuaVM";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), movedFrom);
  }
  std::string error;
  EXPECT_FALSE(first.writeBytecodeFile("return 1", tempPath("moved_from.slbc"), "t", &error));
  EXPECT_EQ(error, movedFrom);
  first = LuaVM();
  EXPECT_EQ(first.runScriptString("return 2", "t").value.asInteger(), 2);
}

TEST(LuaVM, AVectorOfInterpretersGrownOneByOneKeepsEachOnesNativesAndGlobals) {
  // Every growth moves the interpreters already there; each keeps its globals and functions, and
  // its natives are handed the element that holds it now.
  constexpr int kInterpreters = 40;
  std::vector<const LuaVM*> seen;
  std::vector<LuaVM> vms;
  for (int i = 0; i < kInterpreters; ++i) {
    vms.push_back(makeTagged(std::to_string(i), seen));
    ASSERT_TRUE(vms.back().runScriptString("function mine() return who() .. '!' end", "t").ok);
  }
  std::vector<const LuaVM*> expected;
  for (int i = 0; i < kInterpreters; ++i) {
    LuaResult r = vms[i].runScriptString("return mine()", "t");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value.toString(), std::to_string(i) + "!");
    expected.push_back(&vms[i]);
  }
  EXPECT_EQ(seen, expected);
  // Erasing from the front moves each of the rest by assignment.
  vms.erase(vms.begin());
  seen.clear();
  LuaResult r = vms[0].runScriptString("return mine()", "t");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.toString(), "1!");
  EXPECT_EQ(seen, std::vector<const LuaVM*>{&vms[0]});
}

TEST(LuaVM, BundlesCompileWriteAndRun) {
  LuaVM vm;
  auto bundle = vm.compileScript("return 40 + 2", "answer");
  EXPECT_EQ(vm.runBytecode(bundle).value.asInteger(), 42);
  EXPECT_THROW(vm.compileScript("x = = 1", "bad"), std::runtime_error);
  std::string path = tempPath("sorrel_lua_vm_test.slbc");
  std::string error = "untouched";
  ASSERT_TRUE(vm.writeBytecodeFile("error('from bundle')", path, "named", &error));
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(vm.runBytecodeFile(path).error, "named:1: from bundle");
  EXPECT_EQ(vm.runScriptFromBytecodeFile(path).error, "named:1: from bundle");
  EXPECT_FALSE(vm.writeBytecodeFile("x = = 1", path, "bad", &error));
  EXPECT_EQ(error, "bad:1:5: expected expression");
  EXPECT_FALSE(vm.writeBytecodeFile("x = 1", "/dev/full", "c", &error));
  EXPECT_EQ(error, "failed to write file: /dev/full");
  std::remove(path.c_str());
}

TEST(LuaVM, ProtectedDepthReturnsToZero) {
  LuaVM vm;
  auto r = vm.runScriptString(
      "local ok = pcall(function() pcall(error, 'inner') error('outer') end) return ok", "t");
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.value.asBoolean());
  EXPECT_EQ(gLuaProtectedDepth, 0);
  // A run started by a host function inside pcall raises protected errors but reports them alike.
  vm.bindFunction("nested", [](LuaVM& inner, const std::vector<LuaValue>&) {
    return LuaValue(inner.runScriptString("error('deep')", "n").error);
  });
  EXPECT_EQ(vm.runScriptString("local ok, v = pcall(nested) return v", "t").value.asString(),
            "n:1: deep");
  EXPECT_EQ(gLuaProtectedDepth, 0);
}

#if defined(__SANITIZE_ADDRESS__)
// A closure stored where its own captured record can reach it (a local function that calls itself,
// a method stored in a local table) forms a cycle that reference counting alone never frees; these
// check with LeakSanitizer in a child process that the collector does.
namespace {
// The run happens on a thread that has ended before the check, so no stale pointer left on a
// stack can make leaked memory look reachable.
int leakCheckAfter(const char* source) {
  std::thread([source] {
    LuaVM vm;
    vm.runScriptString(source, "leak");
  }).join();
  return __lsan_do_recoverable_leak_check();
}
// A function's syntax tree keeps its globals' slots; called by a second interpreter whose globals
// sit in other slots, each name must still reach that interpreter's own global.
// A function value runs under the interpreter that made it, whoever calls it: the globals it
// reads and writes are that interpreter's.
TEST(LuaVM, FunctionValuesUseTheGlobalsOfTheirOwnInterpreter) {
  LuaVM first;
  ASSERT_TRUE(first.runScriptString("x = 'first x' y = 'first y' "
                                    "function both() return x .. ' ' .. y end "
                                    "function setX() x = 'set' end "
                                    "function sum() return n + n * 2 end",
                                    "first").ok);
  LuaValue both;
  LuaValue setX;
  LuaValue sum;
  ASSERT_TRUE(first.getGlobal("both", both));
  ASSERT_TRUE(first.getGlobal("setX", setX));
  ASSERT_TRUE(first.getGlobal("sum", sum));
  LuaVM second;
  ASSERT_TRUE(second.runScriptString("y = 'second y' x = 'second x' n = 5", "second").ok);
  second.setGlobal("both", both);
  second.setGlobal("setX", setX);
  second.setGlobal("sum", sum);
  // n is the second's alone, so the first's sum fails.
  auto r = second.runScriptString(
      "local ok = pcall(sum) return both() .. ' ' .. tostring(ok)", "call");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.toString(), "first x first y false");
  ASSERT_TRUE(second.runScriptString("setX()", "set").ok);
  LuaValue out;
  ASSERT_TRUE(second.getGlobal("x", out));
  EXPECT_EQ(out.toString(), "second x");
  ASSERT_TRUE(first.getGlobal("x", out));
  EXPECT_EQ(out.toString(), "set");
  ASSERT_TRUE(first.runScriptString("n = 5", "n").ok);
  r = second.runScriptString("return sum()", "sum");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.asInteger(), 15);
  r = first.runScriptString("return both()", "back");
  EXPECT_EQ(r.value.toString(), "set first y");
}

TEST(LuaVM, FileRunnersRefuseWhatIsNoReadableFile) {
  sorrel_test::ScratchDir scratch;
  LuaVM vm;
  for (const sorrel_test::BadPath& bad : sorrel_test::badPaths(scratch)) {
    const LuaResult script = vm.runScriptFile(bad.path);
    EXPECT_FALSE(script.ok) << bad.what;
    const LuaResult bundle = vm.runBytecodeFile(bad.path);
    EXPECT_FALSE(bundle.ok) << bad.what;
    if (bad.what == "unreadable file") continue;  // cannot be opened at all
    EXPECT_EQ(script.error.rfind("cannot read " + bad.path + ": ", 0), 0u) << script.error;
    EXPECT_EQ(bundle.error.rfind("failed to read file: " + bad.path + ": ", 0), 0u) << bundle.error;
  }
  EXPECT_EQ(vm.runScriptFile(scratch.dir()).error, "cannot read " + scratch.dir() + ": Is a directory");
  EXPECT_EQ(vm.runBytecodeFile(scratch.dir()).error,
            "failed to read file: " + scratch.dir() + ": Is a directory");
}

// A directory, a FIFO with its reader there, the full-disk and null devices: io.open in every
// mode that writes and the bundle writer refuse each at once, with their own failures, and leave
// the node as it was.
TEST(LuaVM, WritersRefuseWhatIsNoRegularFile) {
  sorrel_test::ScratchDir scratch;
  const sorrel_test::BadWriteTargets targets(scratch);
  LuaVM vm;
  for (const sorrel_test::BadWriteTarget& target : targets.cases()) {
    for (const char* mode : {"w", "wb", "a", "ab", "w+", "r+"}) {
      const LuaResult r = vm.runScriptString(
          "local f, e = io.open('" + target.path + "', '" + mode + "') return e", "t");
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.value.toString(), "failed to open file: " + target.path)
          << target.what << " " << mode;
    }
    std::string error;
    EXPECT_FALSE(vm.writeBytecodeFile("return 1", target.path, "c", &error)) << target.what;
    EXPECT_EQ(error, "failed to write file: " + target.path);
    sorrel_test::BadWriteTargets::expectUnchanged(target);
  }
}

// A bundle whose writing fails part way (the file-size limit stops it) leaves the previous file
// whole, with nothing left beside it.
TEST(LuaVM, FailedBundleWriteKeepsThePreviousFile) {
  sorrel_test::ScratchDir scratch;
  LuaVM vm;
  const std::string path = scratch.file("kept.slbc");
  std::string error;
  ASSERT_TRUE(vm.writeBytecodeFile("return 42", path, "kept", &error)) << error;
  bool written = true;
  {
    const sorrel_test::FileSizeLimit limit(8);  // fewer bytes than any bundle
    ASSERT_TRUE(limit.ok());
    written = vm.writeBytecodeFile("return 'a longer chunk'", path, "kept", &error);
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(error, "failed to write file: " + path);
  EXPECT_EQ(vm.runBytecodeFile(path).value.asInteger(), 42);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.dir()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace

TEST(LuaLeaks, AcyclicProgramsReleaseEverything) {
  EXPECT_EXIT(_exit(leakCheckAfter("local t = {1, {2}} function g(x) return x end g(t)")),
              testing::ExitedWithCode(0), "");
  // Field reads inside a function that read that same function back.
  EXPECT_EXIT(_exit(leakCheckAfter("m = {} function m.f() return m.f end m.f()()")),
              testing::ExitedWithCode(0), "");
}

TEST(LuaLeaks, SelfCapturingClosuresAreFreedWithTheirRecord) {
  EXPECT_EXIT(_exit(leakCheckAfter("for i = 1, 50 do local function f() return f end end")),
              testing::ExitedWithCode(0), "");
  EXPECT_EXIT(_exit(leakCheckAfter("for i = 1, 50 do local obj = {} function obj.m() return obj end end")),
              testing::ExitedWithCode(0), "");
  // Cycles that are still reachable from a global when the interpreter ends.
  EXPECT_EXIT(_exit(leakCheckAfter("g = {} g.g = g function g.f() return g end local function h() return h end g.h = h")),
              testing::ExitedWithCode(0), "");
}
#endif

// The engine makes its interpreter during static initialisation; this one is made the same way.
namespace {
LuaVM gStaticVm;
}

TEST(LuaVM, InterpreterMadeDuringStaticInitialisationWorks) {
  auto r = gStaticVm.runScriptString("return _VERSION .. ' ' .. string.format('%d', 7)", "s");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.asString(), "SorrelLua 0.2 7");
}

namespace {

// A list of n nodes as the host builds it: each level an array of its number and the next level.
LuaValue hostList(int n) {
  LuaValue list;
  for (int i = n; i >= 1; --i) list = LuaValue(LuaValue::Array{LuaValue(i), list});
  return list;
}

// The nodes of a list made by kMakeList, counted on the host's side without recursion.
int hostListLength(const LuaValue& list) {
  int n = 0;
  for (const LuaValue* node = &list; node != nullptr && node->type == LuaValueType::Map; ++n) {
    auto next = node->asMap().find("next");
    node = next != node->asMap().end() ? &next->second : nullptr;
  }
  return n;
}

constexpr int kDeepList = 100000;
constexpr const char* kMakeList =
    "local l for i = 100000, 1, -1 do l = {v = i, next = l} end deep = l return l";

}  // namespace

// Only a table that contains itself has no host form; acyclic tables of any depth convert both
// ways, and the host's values of that depth are walked and dropped without deep recursion.
TEST(LuaVM, DeepAcyclicTablesConvertToAndFromTheHost) {
  LuaVM vm;
  LuaResult r = vm.runScriptString(kMakeList, "deep");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(hostListLength(r.value), kDeepList);
  EXPECT_EQ(r.value.asMap().at("v").asInteger(), 1);
  // Walked: the text and a copy.
  const std::string text = LuaVM::valueToString(r.value);
  EXPECT_EQ(text.size(), r.value.toString().size());
  EXPECT_GT(text.size(), static_cast<std::size_t>(kDeepList) * 10);
  LuaValue copy = r.value;
  r = LuaResult();
  EXPECT_EQ(hostListLength(copy), kDeepList);
  copy = LuaValue();
  LuaValue global;
  ASSERT_TRUE(vm.getGlobal("deep", global));
  EXPECT_EQ(hostListLength(global), kDeepList);
  // Several results form a sequence of them.
  r = vm.runScriptString("return deep, deep", "two");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.value.type, LuaValueType::Array);
  EXPECT_EQ(hostListLength(r.value.asArray().at(1)), kDeepList);
  // Into the interpreter: a global, and the result of a host function.
  vm.setGlobal("fromHost", hostList(kDeepList));
  vm.bindFunction("hostList", [](LuaVM&, const std::vector<LuaValue>& args) {
    return hostList(static_cast<int>(args.at(0).asInteger()));
  });
  r = vm.runScriptString(
      "local function len(l) local n = 0 while l do n = n + 1 l = l[2] end return n end "
      "return len(fromHost) .. ' ' .. len(hostList(100000)) .. ' ' .. fromHost[2][2][1]",
      "in");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.asString(), "100000 100000 3");
  // A host function's deep argument.
  int seen = 0;
  vm.bindFunction("measure", [&seen](LuaVM&, const std::vector<LuaValue>& args) {
    seen = hostListLength(args.at(0));
    return LuaValue();
  });
  ASSERT_TRUE(vm.runScriptString("measure(deep) deep = nil fromHost = nil", "arg").ok);
  EXPECT_EQ(seen, kDeepList);
  // A table reached twice is no cycle: it converts, once for each place.
  r = vm.runScriptString("local s = {1} return {s, {s}}", "dag");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.toString(), "[[1], [[1]]]");
}

TEST(LuaVM, OnlyATableThatContainsItselfHasNoHostForm) {
  constexpr const char* kSelf = "a table that contains itself cannot be converted";
  LuaVM vm;
  struct Case {
    const char* source;
  };
  const Case cases[] = {
      {"cyc = {} cyc.t = cyc return cyc"},
      {"cyc = {} cyc[1] = {{cyc}} return cyc"},
      // Deep below the root, a long way down.
      {"local l = {} cyc = l for i = 1, 50000 do l.next = {} l = l.next end l.back = cyc return cyc"},
  };
  for (const Case& c : cases) {
    LuaResult r = vm.runScriptString(c.source, "self");
    EXPECT_FALSE(r.ok) << c.source;
    EXPECT_EQ(r.error, kSelf) << c.source;
    LuaValue out;
    EXPECT_FALSE(vm.getGlobal("cyc", out)) << c.source;
    // A host function handed one fails at the call's line.
    vm.bindFunction("take", [](LuaVM&, const std::vector<LuaValue>&) { return LuaValue(); });
    r = vm.runScriptString("local x\ntake(cyc)", "arg");
    EXPECT_EQ(r.error, std::string("arg:2: ") + kSelf) << c.source;
  }
  // Host containers that hold themselves, directly or deeper down, given to the interpreter.
  LuaValue selfArray = LuaValue::makeArray();
  selfArray.asArray().push_back(selfArray);
  LuaValue selfMap = LuaValue::makeMap();
  LuaValue inner = LuaValue::makeArray();
  inner.asArray().push_back(selfMap);
  selfMap.asMap().emplace("down", LuaValue(LuaValue::Array{LuaValue(1), inner}));
  for (const LuaValue* self : {&selfArray, &selfMap}) {
    try {
      vm.setGlobal("g", *self);
      ADD_FAILURE() << "converted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), kSelf);
    }
  }
  vm.bindFunction("giveSelf", [&selfMap](LuaVM&, const std::vector<LuaValue>&) { return selfMap; });
  LuaResult r = vm.runScriptString("local x\nreturn giveSelf()", "ret");
  EXPECT_EQ(r.error, std::string("ret:2: giveSelf: ") + kSelf);
  // The same host value shared twice, without a cycle, still makes two tables.
  LuaValue shared = LuaValue(LuaValue::Array{LuaValue(7)});
  vm.setGlobal("pair", LuaValue(LuaValue::Array{shared, shared}));
  r = vm.runScriptString("return tostring(pair[1] ~= pair[2]) .. ' ' .. pair[2][1]", "pair");
  EXPECT_EQ(r.value.toString(), "true 7");
  selfArray.asArray().clear();
  selfMap.asMap().clear();
  ASSERT_TRUE(vm.runScriptString("cyc = nil", "drop").ok);
}
