// Module tables and the whole registration, read back from the interpreter's globals.
#include "bridge/bridge.h"
#include "engine/binding_kit.h"
#include "engine/velvo_render_natives.h"
#include "script/values/callable.h"
#include "test_support.h"

namespace {

using namespace engine_test;

// Wraps an int in a Variable so each entry's lambda returns a distinct mark that shows which of
// two duplicate entries survived.
Variable marked(int mark) {
  return Variable(mark);
}

// With "a" given twice, the table keeps two keys, and the "a" it keeps must be the first entry's,
// so a later duplicate never overwrites an earlier one.
TEST(ModuleTable, FirstOfTwoEqualKeysStaysAndNamesCarryTheModule) {
  const std::vector<sorrel::ModuleEntry> entries = {
      {"a", [](const Args&) { return marked(1); }},
      {"b", [](const Args&) { return marked(2); }},
      {"a", [](const Args&) { return marked(3); }},
  };
  const Variable module = sorrel::makeModule("Mod", entries);
  ASSERT_EQ(module.type, VarType::Table);
  // Three entries with one duplicate key leave exactly two keys, "a" and "b".
  ASSERT_EQ(module.table()->size(), 2u);
  const Variable& a = module.table()->at("a");
  ASSERT_EQ(a.type, VarType::Function);
  EXPECT_TRUE(a.callable()->isNative);
  EXPECT_EQ(a.callable()->name, "Mod.a");
  EXPECT_EQ(a.callable()->builtinId, sorrel::BuiltinId::None);
  // Calling the stored native with no arguments proves which lambda was kept: 1 means the first
  // "a", 3 would mean the later one replaced it.
  EXPECT_EQ(a.callable()->function({}).intValue(), 1);
  EXPECT_EQ(module.table()->at("b").callable()->name, "Mod.b");
}

// Collects only the keys of an entry list, in list order, so a test can compare order as well as
// membership.
std::vector<std::string> keysOf(const std::vector<sorrel::ModuleEntry>& entries) {
  std::vector<std::string> keys;
  for (const auto& entry : entries) keys.push_back(entry.first);
  return keys;
}

// Each list is compared as a whole vector, so a key that is reordered, added or dropped in any
// module's entry list fails here.
TEST(Registration, ModuleKeysInRegistrationOrder) {
  using Keys = std::vector<std::string>;
  EXPECT_EQ(keysOf(sorrel::metalModuleEntries()),
            (Keys{"renderImage", "updateInput", "forceUpdate", "getTitle", "getWindow",
                  "clearTouchBar", "setTouchBarButton", "setTouchBarButtonImage", "setTitle",
                  "clearBuffer", "checkClose", "killWindow", "spawnWindow"}));
  EXPECT_EQ(keysOf(sorrel::dedavozuModuleEntries()), (Keys{"key", "orientation"}));
  EXPECT_EQ(keysOf(sorrel::sorrelModuleEntries()),
            (Keys{"runScript", "getVar", "setVar", "getGlobalTime", "getClock", "sleep",
                  "checkButton", "pushButton", "clearButtons", "checksum", "getPath", "hostLog",
                  "readFile"}));
  EXPECT_EQ(keysOf(sorrel::audioModuleEntries()),
            (Keys{"open", "play", "pause", "free", "clear", "save", "form", "add", "trim", "pitch",
                  "speed", "findFrequency"}));
  EXPECT_EQ(keysOf(sorrel::aiModuleEntries()),
            (Keys{"defaultdict", "generate", "generateAsync", "checkJob", "generateText",
                  "saveModel", "loadModel"}));
  EXPECT_EQ(keysOf(sorrel::fontModuleEntries()),
            (Keys{"renderText", "resizeFont", "killFont", "loadFont"}));
  EXPECT_EQ(keysOf(sorrel::kilnModuleEntries()), (Keys{"visible", "height", "centre", "contains"}));
  EXPECT_EQ(keysOf(sorrel::glfwModuleEntries()), (Keys{"loadPNG"}));
  EXPECT_EQ(keysOf(sorrel::velvoRenderEntries()),
            (Keys{"setSize", "setQuads", "raycast", "setLightLevel", "spawnLight", "clearLights",
                  "setPlayerHeight", "getPlayerHeight", "setPlayerPosition", "getPlayerPosition",
                  "setPlayerRotation", "getPlayerRotation", "setRenderDistance",
                  "getRenderDistance", "setTilt", "getTilt", "setMap", "movePlayer", "threads",
                  "fog", "setFov", "getFov", "setAccuracy", "getAccuracy", "dontMovePlayer",
                  "setReflection", "setRaytrace"}));
}

TEST(Registration, PublishesModulesGlobalFunctionsConstantsAndInput) {
  sorrel::engine.pushVariable("SORREL_NAME", Variable("SorrelScript"));
  sorrel::registerFunctions();
  // Expected entry counts for every global module table; Ruby and Lua are checked only here, not
  // in the key-order test.
  const struct {
    const char* name;
    std::size_t entries;
  } modules[] = {{"Metal", 13}, {"Dedavozu", 2}, {"Sorrel", 13}, {"Ruby", 8}, {"Lua", 8},
                 {"Audio", 12},  {"AI", 7},       {"Font", 4},    {"Kiln", 4}, {"Velvo", 48},
                 {"GLFW", 1}};
  for (const auto& m : modules) {
    const Variable table = global(m.name);
    ASSERT_EQ(table.type, VarType::Table) << m.name;
    EXPECT_EQ(table.table()->size(), m.entries) << m.name;
    // Every value in every module must be a function named "Module.key", for example
    // "Sorrel.checksum" for Sorrel's checksum key.
    for (const auto& [key, value] : *table.table()) {
      ASSERT_EQ(value.type, VarType::Function);
      EXPECT_EQ(value.callable()->name, std::string(m.name) + "." + key);
    }
  }
  // Velvo gathers its entries from several files; every image and projection key is there, under
  // its own module's name.
  const Variable velvo = global("Velvo");
  ASSERT_EQ(velvo.type, VarType::Table);
  for (const auto& list : {sorrel::velvoProjectionEntries(), sorrel::velvoImageEntries()}) {
    for (const auto& entry : list) {
      // count is 1 only when the key is present, so a missing key stops the loop with that key in
      // the failure message.
      ASSERT_EQ(velvo.table()->count(entry.first), 1u) << entry.first;
      EXPECT_EQ(velvo.table()->at(entry.first).callable()->name, "Velvo." + entry.first);
    }
  }
  // A native reached through its table behaves as the native itself.
  const Variable checksum = global("Sorrel").table()->at("checksum");
  // The same expected value as the direct checksumBinding test for "abc", so a mismatch here
  // points at the table wiring rather than at the checksum itself.
  EXPECT_EQ(checksum.callable()->function({Variable("abc")}).intValue(), 8073);
  const Variable getFov = global("Velvo").table()->at("getFov");
  EXPECT_EQ(getFov.callable()->function({}).intValue(), 90);

  // The four plain globals carry their bare names, with no module prefix, and no builtin id.
  for (const char* name : {"add", "dFeet", "dMetres", "calcHeight"}) {
    const Variable f = global(name);
    ASSERT_EQ(f.type, VarType::Function) << name;
    EXPECT_EQ(f.callable()->name, name);
    EXPECT_EQ(f.callable()->builtinId, sorrel::BuiltinId::None);
  }
  // 16777217 is 2^24 + 1, which a 32-bit float cannot hold, so a single-precision add returns
  // 16777216; this is the same case as in the add tests, reached through the global.
  EXPECT_EQ(global("add").callable()->function({Variable(16777217), Variable(0)}).intValue(),
            16777216);
  EXPECT_EQ(global("SORREL_NAME").intValue(), 25);
  // Input globals are published with starting values: the mouse x at -1 and touch bar slot 4 as
  // false.
  EXPECT_EQ(global("SORREL_MOUSE_X").intValue(), -1);
  EXPECT_FALSE(global("SORREL_TOUCHBAR_4").boolValue());

  // Step one bound the interop functions into both interpreters.
  sorrel::ruby::RubyValue rubyFunction;
  // Ruby gets sorrel_var and lua_var; Lua gets sorrel_var, ruby_var and time_ms. Each name must
  // exist as a function global in its own VM.
  for (const char* name : {"sorrel_var", "lua_var"}) {
    ASSERT_TRUE(sorrel::rubyVM().getGlobal(name, rubyFunction)) << name;
    EXPECT_EQ(rubyFunction.type, sorrel::ruby::RubyValueType::Function) << name;
  }
  sorrel::lua::LuaValue luaFunction;
  for (const char* name : {"sorrel_var", "ruby_var", "time_ms"}) {
    ASSERT_TRUE(sorrel::luaVM().getGlobal(name, luaFunction)) << name;
    EXPECT_EQ(luaFunction.type, sorrel::lua::LuaValueType::Function) << name;
  }
}

}  // namespace
