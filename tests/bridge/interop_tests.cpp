// The functions bound into the interpreters: sorrel_var from both, lua_var from Ruby, ruby_var and
// time_ms from Lua, with their messages as each interpreter reports them.
#include <chrono>
#include <thread>

#include "bridge_test_support.h"

namespace {

using namespace bridge_test;
using sorrel::lua::LuaValue;
using sorrel::lua::LuaValueType;
using sorrel::ruby::RubyValue;
using sorrel::ruby::RubyValueType;

sorrel::lua::LuaResult lua(const std::string& source) {
  registerBridge();
  return sorrel::luaVM().runScriptString(source, "t");
}

sorrel::ruby::RubyResult ruby(const std::string& source) {
  registerBridge();
  return sorrel::rubyVM().runScriptString(source, "t");
}

Variable global(const std::string& name) { return sorrel::engine.pullVariable(name); }

TEST(Interop, BoundOnceAsGlobalsOfBothInterpreters) {
  registerBridge();
  RubyValue rubyBefore;
  ASSERT_TRUE(sorrel::rubyVM().getGlobal("sorrel_var", rubyBefore));
  ASSERT_EQ(rubyBefore.type, RubyValueType::Function);
  LuaValue luaBefore;
  ASSERT_TRUE(sorrel::luaVM().getGlobal("time_ms", luaBefore));
  for (const char* name : {"sorrel_var", "ruby_var"}) {
    LuaValue f;
    EXPECT_TRUE(sorrel::luaVM().getGlobal(name, f)) << name;
  }
  RubyValue luaVar;
  EXPECT_TRUE(sorrel::rubyVM().getGlobal("lua_var", luaVar));
  // A second call of a binder leaves the functions bound the first time.
  sorrel::bindRubyScriptEngineInterop();
  sorrel::bindLuaScriptEngineInterop();
  RubyValue rubyAfter;
  LuaValue luaAfter;
  sorrel::rubyVM().getGlobal("sorrel_var", rubyAfter);
  sorrel::luaVM().getGlobal("time_ms", luaAfter);
  EXPECT_EQ(rubyAfter.functionHandle(), rubyBefore.functionHandle());
  EXPECT_EQ(luaAfter.asFunction(), luaBefore.asFunction());
}

TEST(Interop, SorrelVarReadsAndWritesScriptVariables) {
  sorrel::engine.pushVariable("seven", Variable(7));
  const auto r = ruby("[sorrel_var(\"seven\"), sorrel_var(\"no_such_name\")]");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.toString(), "[7, nil]");
  const auto l = lua("return sorrel_var('seven'), sorrel_var('no_such_name') == nil");
  ASSERT_TRUE(l.ok) << l.error;
  EXPECT_EQ(l.value.toString(), "[7, true]");

  // Writes create or overwrite the global and return what the name then reads.
  const auto written = ruby("sorrel_var(\"from_ruby\", 5)");
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_EQ(written.value.asInteger(), 5);
  EXPECT_EQ(global("from_ruby").intValue(), 5);

  // From Lua an integer beyond int32 narrows to a float on its way into SorrelScript.
  const auto big = lua("return sorrel_var('from_lua', 3000000000)");
  ASSERT_TRUE(big.ok) << big.error;
  ASSERT_EQ(big.value.type, LuaValueType::Float);
  EXPECT_EQ(big.value.asFloat(), 3.0e9);
  ASSERT_EQ(global("from_lua").type, VarType::Float);
  EXPECT_EQ(global("from_lua").floatValue(), 3.0e9f);

  // A table written from Lua arrives as a SorrelScript array.
  ASSERT_TRUE(lua("sorrel_var('seq', {10, 20, 30})").ok);
  EXPECT_EQ(global("seq").toString(), "[10, 20, 30]");
}

TEST(Interop, SorrelVarSeesTheRunningScriptsLocals) {
  registerBridge();
  sorrel::engine.runScript(
      "local_probe = 'global'\n"
      "function probe()\n"
      "  local local_probe = 'local'\n"
      "  return Lua['runScript']('return sorrel_var(\"local_probe\", \"written\")')\n"
      "end\n"
      "probe_result = probe()\n");
  // The write lands in the global; the read-back finds the visible local.
  EXPECT_EQ(global("probe_result").stringValue(), "local");
  EXPECT_EQ(global("local_probe").stringValue(), "written");
}

TEST(Interop, MessagesAsEachInterpreterReportsThem) {
  static int pointee = 0;
  sorrel::engine.pushVariable("a_pointer", Variable(static_cast<void*>(&pointee)));
  const struct Case {
    bool fromLua;
    const char* source;
    const char* error;
  } cases[] = {
      // Ruby hands host errors over bare.
      {false, "sorrel_var()", "sorrel_var: expects sorrel_var(name) or sorrel_var(name, value)"},
      {false, "sorrel_var(\"a\", 1, 2)",
       "sorrel_var: expects sorrel_var(name) or sorrel_var(name, value)"},
      {false, "sorrel_var(5)", "sorrel_var: name must be a string"},
      {false, "sorrel_var(\"a_pointer\")",
       "sorrel_var: cannot convert SorrelScript pointer values into Ruby"},
      {false, "lua_var()", "lua_var: expects lua_var(name) or lua_var(name, value)"},
      {false, "lua_var(1)", "lua_var: name must be a string"},
      {false, "lua_var(\"f\", 100000000000000000000.0 * 100000000000000000000.0)",
       "lua_var: Ruby float is outside the SorrelScript float range"},
      // Lua puts the location and the function's name in front of the host's own message.
      {true, "sorrel_var()",
       "t:1: sorrel_var: sorrel_var: expects sorrel_var(name) or sorrel_var(name, value)"},
      {true, "\nsorrel_var(5)", "t:2: sorrel_var: sorrel_var: name must be a string"},
      {true, "sorrel_var('a_pointer')",
       "t:1: sorrel_var: sorrel_var: cannot convert SorrelScript pointer values into Lua"},
      {true, "ruby_var('a', 'b', 'c')",
       "t:1: ruby_var: ruby_var: expects ruby_var(name) or ruby_var(name, value)"},
      {true, "ruby_var({})", "t:1: ruby_var: ruby_var: name must be a string"},
      {true, "ruby_var('f', function() end)",
       "t:1: ruby_var: ruby_var: cannot convert Lua function values into SorrelScript"},
      {true, "time_ms(1)", "t:1: time_ms: time_ms: expects no arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    if (c.fromLua) {
      const auto r = lua(c.source);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, c.error);
    } else {
      const auto r = ruby(c.source);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, c.error);
    }
  }
  // A write whose value cannot be converted stores nothing.
  RubyValue untouched;
  EXPECT_FALSE(sorrel::rubyVM().getGlobal("f", untouched));
  EXPECT_FALSE(lua("return f ~= nil").value.asBoolean());
}

TEST(Interop, LuaAndRubyGlobalsPassThroughScriptValues) {
  // lua_var from Ruby: the array of 1 and 2 becomes a two-element Lua sequence.
  const auto r = ruby("lua_var(\"t\", [1, 2])");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.toString(), "[1, 2]");
  const auto length = lua("return #t, t[2]");
  ASSERT_TRUE(length.ok) << length.error;
  EXPECT_EQ(length.value.toString(), "[2, 2]");
  // Reading back from Ruby, and a Lua global that is unset or nil.
  EXPECT_EQ(ruby("[lua_var(\"t\"), lua_var(\"unset_in_lua\")]").value.toString(), "[[1, 2], nil]");

  // ruby_var from Lua: a Ruby global holding nil reads as nil, a name never set too.
  sorrel::rubyVM().setGlobal("rnil", RubyValue());
  EXPECT_TRUE(lua("return ruby_var('rnil') == nil and ruby_var('never_in_ruby') == nil")
                  .value.asBoolean());

  // Numbers narrow on the way: a Lua integer beyond int32 reaches Ruby as a float, a Ruby float
  // reaches Lua as the nearest float32.
  const auto big = lua("return ruby_var('big', 1099511627776)");
  ASSERT_TRUE(big.ok) << big.error;
  EXPECT_EQ(big.value.type, LuaValueType::Float);
  RubyValue inRuby;
  ASSERT_TRUE(sorrel::rubyVM().getGlobal("big", inRuby));
  ASSERT_EQ(inRuby.type, RubyValueType::Float);
  EXPECT_EQ(inRuby.asFloat(), 1099511627776.0);
  ASSERT_TRUE(ruby("lua_var(\"tenth\", 0.1)").ok);
  LuaValue tenth;
  ASSERT_TRUE(sorrel::luaVM().getGlobal("tenth", tenth));
  EXPECT_EQ(tenth.asFloat(), 0.100000001490116119384765625);
  // Maps keep their keys; a map whose keys are 1..n arrives as a sequence.
  const auto map = lua("return ruby_var('m', {a = 1, b = 'x'})");
  ASSERT_TRUE(map.ok) << map.error;
  EXPECT_EQ(ruby("m[\"b\"]").value.toString(), "x");
}

TEST(Interop, TimeMsCountsWallClockMillisecondsSinceStart) {
  const auto first = lua("return time_ms()");
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_EQ(first.value.type, LuaValueType::Integer);
  const auto expected = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now() - sorrel::gtime)
                            .count();
  EXPECT_GE(first.value.asInteger(), 0);
  EXPECT_LE(first.value.asInteger(), expected);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(lua("return time_ms()").value.asInteger(), first.value.asInteger() + 20);
}

// Natives that create SorrelScript globals while an expression of the running script is half
// evaluated: everything the evaluator holds must stay valid (run under AddressSanitizer).
TEST(Interop, ManyFreshGlobalsCreatedInsideOneExpression) {
  registerBridge();
  sorrel::engine.runScript(
      "held = [1, 2, 3]\n"
      "tab = {k: 4}\n"
      "function pair(a, b, c)\n"
      "  return a[1] + b + c['k']\n"
      "end\n"
      "total = held[1] + Lua['runScript']('for i = 1, 3000 do sorrel_var(\"fresh_l\" .. i, i) end "
      "return 10') + held[3] + tab['k']\n"
      "viaCall = pair(held, Ruby['runScript']('i = 0\\nwhile i < 3000 do sorrel_var(\"fresh_r\" + "
      "i, i)\\ni = i + 1 end\\n20'), tab)\n"
      "function inner()\n"
      "  local mine = 7\n"
      "  return mine + Lua['runScript']('for i = 1, 3000 do sorrel_var(\"fresh_f\" .. i, i) end "
      "return 30') + mine\n"
      "end\n"
      "fromFunction = inner()\n"
      "for j = 1, 3\n"
      "  held[j] = held[j] + Lua['runScript']('n = (n or 0) + 1 for i = 1, 500 do "
      "sorrel_var(\"fresh_j\" .. n .. \"_\" .. i, i) end return 1')\n"
      "end\n");
  EXPECT_EQ(global("total").intValue(), 1 + 10 + 3 + 4);
  EXPECT_EQ(global("viaCall").intValue(), 1 + 20 + 4);
  EXPECT_EQ(global("fromFunction").intValue(), 7 + 30 + 7);
  EXPECT_EQ(global("held").toString(), "[2, 3, 4]");
  EXPECT_EQ(global("fresh_l3000").intValue(), 3000);
  EXPECT_EQ(global("fresh_r2999").intValue(), 2999);
  EXPECT_EQ(global("fresh_f1").intValue(), 1);
  EXPECT_EQ(global("fresh_j3_500").intValue(), 500);
}

}  // namespace
