// The Lua and Ruby modules, reached through their published tables: runs, bytecode, files,
// globals and the exact messages of every failure.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "bridge_test_support.h"

namespace {

using namespace bridge_test;

// Drives each native of the Lua and Ruby module tables through the shared `call` helper and
// captures thrown messages with `errorOf`. Tests confirm the tables' layout and naming, conversion
// of run results into SorrelScript values, and the exact "Module.key: " prefix on every failure.
// They also cover bytecode built in memory and on disk under the temp directory, and globals
// written and read through setVar and getVar. Where a check applies to both interpreters, it loops
// over `kModules`, and the module name also appears in expected messages.
std::string tempPath(const std::string& name) { return testing::TempDir() + "bridge_" + name; }

// Reads in binary, so the before-and-after comparison of a bytecode file sees every byte
// unchanged.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each name is both the SorrelScript global holding the table and the first part of every native's
// full name.
const char* const kModules[] = {"Lua", "Ruby"};

TEST(ScriptModules, TablesHoldTheEightNativesInOrder) {
  registerBridge();
  const std::vector<std::string> keys = {"runScript",   "runFile",         "compileBytecode",
                                         "writeBytecode", "runBytecode", "runBytecodeFile",
                                         "getVar",      "setVar"};
  // Both entry lists must list the natives in exactly the order of `keys`, not merely the same
  // set.
  for (const auto& entries : {sorrel::luaModuleEntries(), sorrel::rubyModuleEntries()}) {
    ASSERT_EQ(entries.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(entries[i].first, keys[i]);
  }
  for (const char* module : kModules) {
    const Variable table = sorrel::engine.pullVariable(module);
    ASSERT_EQ(table.type, VarType::Table);
    EXPECT_EQ(table.table()->size(), 8u);
    // Each callable is named "Module.key", for example "Lua.runScript", which is the same text
    // that heads its error messages.
    for (const auto& [key, value] : *table.table()) {
      EXPECT_EQ(value.callable()->name, std::string(module) + "." + key);
    }
  }
}

TEST(ScriptModules, RunScriptReturnsTheConvertedValue) {
  EXPECT_EQ(call("Ruby", "runScript", {Variable("1 + 2")}).intValue(), 3);
  // A nil second argument behaves like an omitted source name.
  EXPECT_EQ(call("Ruby", "runScript", {Variable("1 + 2"), Variable()}).intValue(), 3);
  EXPECT_EQ(call("Lua", "runScript", {Variable("return 1 + 2")}).intValue(), 3);
  // 3000000000 exceeds int32, so it arrives as the Float 3.0e9f rather than an integer.
  const Variable big = call("Lua", "runScript", {Variable("return 3000000000")});
  ASSERT_EQ(big.type, VarType::Float);
  EXPECT_EQ(big.floatValue(), 3.0e9f);
  // Several Lua return values are gathered into one array; the float 3.5 prints as "3.500000".
  const Variable many = call("Lua", "runScript", {Variable("return 1, 'two', 3.5")});
  EXPECT_EQ(many.toString(), "[1, two, 3.500000]");
  // Globals persist from one call to the next.
  call("Ruby", "runScript", {Variable("kept = 41")});
  EXPECT_EQ(call("Ruby", "runScript", {Variable("kept + 1")}).intValue(), 42);
}

// A case with a null message has interpreter-generated text after the prefix, so only the prefix
// and a non-empty remainder are checked.
TEST(ScriptModules, FailuresCarryTheNativesFullName) {
  const struct Case {
    const char* module;
    const char* key;
    Args args;
    const char* message;
  } cases[] = {
      {"Ruby", "runScript", {}, "Ruby.runScript: missing argument 1"},
      {"Ruby", "runScript", {Variable("x =")},
       "Ruby.runScript: <string>:1:4: expected expression"},
      {"Ruby", "runScript", {Variable("x ="), Variable("chunk")},
       "Ruby.runScript: chunk:1:4: expected expression"},
      {"Ruby", "runScript", {Variable(5)}, "Ruby.runScript: scriptText must be a string"},
      {"Ruby", "runScript", {Variable("1"), Variable(5)},
       "Ruby.runScript: sourceName must be a string"},
      {"Lua", "runScript", {Variable("error('boom')"), Variable("t")}, "Lua.runScript: t:1: boom"},
      {"Lua", "runScript", {Variable("return function() end")},
       "Lua.runScript: cannot convert Lua function values into SorrelScript"},
      {"Lua", "runScript", {Variable("return 1 +")},
       nullptr},  // a located syntax error, checked by prefix below
      {"Lua", "runFile", {Variable("/nonexistent/x.lua")},
       "Lua.runFile: unable to open script file: /nonexistent/x.lua"},
      {"Ruby", "runFile", {Variable("/nonexistent/x.rb")},
       "Ruby.runFile: unable to open script file: /nonexistent/x.rb"},
      {"Ruby", "runFile", {Variable(true)}, "Ruby.runFile: scriptPath must be a string"},
      {"Ruby", "runBytecode", {Variable("SRBC")},
       "Ruby.runBytecode: bytecode must be raw bytecode data"},
      {"Lua", "runBytecode", {}, "Lua.runBytecode: missing argument 1"},
      {"Lua", "runBytecode", {Variable(std::vector<char>{'x'})}, nullptr},
      {"Ruby", "runBytecodeFile", {Variable(1)}, "Ruby.runBytecodeFile: bytecodePath must be a string"},
      {"Lua", "compileBytecode", {Variable("x = = 1"), Variable("c")}, nullptr},
      {"Lua", "writeBytecode", {Variable("x = 1")}, "Lua.writeBytecode: missing argument 2"},
      {"Ruby", "getVar", {}, "Ruby.getVar: missing argument 1"},
      {"Lua", "setVar", {Variable(1), Variable(1)}, "Lua.setVar: name must be a string"},
  };
  for (const Case& c : cases) {
    // For example, "Lua.runBytecode: ".
    const std::string prefix = std::string(c.module) + "." + c.key + ": ";
    const std::string error = errorOf([&] { call(c.module, c.key, c.args); });
    if (c.message != nullptr) {
      EXPECT_EQ(error, c.message);
    } else {
      // Messages of the interpreter itself follow the prefix unchanged.
      EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
      EXPECT_GT(error.size(), prefix.size()) << error;
    }
  }
  EXPECT_EQ(errorOf([] { call("Lua", "compileBytecode", {Variable("x = = 1"), Variable("c")}); })
                .rfind("Lua.compileBytecode: c:1:", 0),
            0u);
}

TEST(ScriptModules, BytecodeRoundTripsThroughRawBytes) {
  const struct Case {
    const char* module;
    const char* magic;
    const char* source;
  } cases[] = {{"Lua", "SLBC", "return 6 * 7"}, {"Ruby", "SRBC", "6 * 7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    const Variable bytecode = call(c.module, "compileBytecode", {Variable(c.source)});
    ASSERT_EQ(bytecode.type, VarType::Raw);
    ASSERT_GE(bytecode.rawValue().size(), 4u);
    // The first four bytes identify the interpreter: "SLBC" for Lua, "SRBC" for Ruby.
    EXPECT_EQ(std::string(bytecode.rawValue().begin(), bytecode.rawValue().begin() + 4), c.magic);
    EXPECT_EQ(call(c.module, "runBytecode", {bytecode}).intValue(), 42);

    const std::string path = tempPath(std::string(c.module) + ".bin");
    // writeBytecode compiles and saves in one step and returns true on success.
    EXPECT_TRUE(call(c.module, "writeBytecode", {Variable(c.source), Variable(path)}).boolValue());
    EXPECT_EQ(call(c.module, "runBytecodeFile", {Variable(path)}).intValue(), 42);
    // A script that does not compile leaves the existing file as it was.
    const std::string before = fileText(path);
    const std::string error =
        errorOf([&] { call(c.module, "writeBytecode", {Variable("x ="), Variable(path)}); });
    // With no chunk name given, the compile error is located in "<string>".
    EXPECT_EQ(error.rfind(std::string(c.module) + ".writeBytecode: <string>:1:", 0), 0u) << error;
    EXPECT_EQ(fileText(path), before);
    std::filesystem::remove(path);
  }
  // The chunk name given to compileBytecode travels with the code.
  const Variable named =
      call("Lua", "compileBytecode", {Variable("error('x')"), Variable("named")});
  EXPECT_EQ(errorOf([&] { call("Lua", "runBytecode", {named}); }), "Lua.runBytecode: named:1: x");
}

TEST(ScriptModules, RunFileUsesThePathAsChunkName) {
  const std::string path = tempPath("script.lua");
  // The error is on the file's second line, so the message reads "<path>:2: late".
  std::ofstream(path) << "x_from_file = 5\nerror('late')\n";
  EXPECT_EQ(errorOf([&] { call("Lua", "runFile", {Variable(path)}); }),
            "Lua.runFile: " + path + ":2: late");
  // The failed run keeps what it did before the failure.
  EXPECT_EQ(call("Lua", "getVar", {Variable("x_from_file")}).intValue(), 5);
  std::filesystem::remove(path);
}

TEST(ScriptModules, GlobalsAcrossTheModules) {
  // Ruby.setVar with only a name stores nil; nil and never-set both read back as nil.
  call("Ruby", "setVar", {Variable("rnil")});
  EXPECT_EQ(call("Ruby", "getVar", {Variable("rnil")}).type, VarType::Nil);
  // Starting from a non-nil value shows that getGlobal actually overwrote it with nil.
  sorrel::ruby::RubyValue stored(1);
  EXPECT_TRUE(sorrel::rubyVM().getGlobal("rnil", stored));
  EXPECT_EQ(stored.type, sorrel::ruby::RubyValueType::Nil);
  EXPECT_EQ(call("Ruby", "getVar", {Variable("never_set_anywhere")}).type, VarType::Nil);
  // The Lua interpreter does not report a nil global as found.
  call("Lua", "setVar", {Variable("lnil"), Variable()});
  // Also starts non-nil, so a false return cannot be confused with a nil result.
  sorrel::lua::LuaValue luaOut(1);
  EXPECT_FALSE(sorrel::luaVM().getGlobal("lnil", luaOut));
  // A global that has no public form reads as nil.
  EXPECT_EQ(call("Lua", "getVar", {Variable("io")}).type, VarType::Nil);

  for (const char* module : kModules) {
    SCOPED_TRACE(module);
    // An int, a float and a string; the same array goes into each interpreter.
    const Variable value(std::vector<Variable>{Variable(1), Variable(2.5f), Variable("s")});
    // setVar itself returns nil.
    EXPECT_EQ(call(module, "setVar", {Variable("shared"), value}).type, VarType::Nil);
    EXPECT_EQ(call(module, "getVar", {Variable("shared")}).toString(), "[1, 2.500000, s]");
    // A failed conversion stores nothing.
    int target = 0;
    // A pointer has no form in either interpreter, so the conversion fails and the message names
    // the target interpreter.
    const std::string error = errorOf(
        [&] { call(module, "setVar", {Variable("shared"), Variable(static_cast<void*>(&target))}); });
    EXPECT_EQ(error, std::string(module) + ".setVar: cannot convert SorrelScript pointer values into " +
                         module);
    EXPECT_EQ(call(module, "getVar", {Variable("shared")}).toString(), "[1, 2.500000, s]");
  }
  // Lua indexes from 1, so shared[3] is "s" and #shared is 3, giving "s3".
  EXPECT_EQ(call("Lua", "runScript", {Variable("return shared[3] .. #shared")}).stringValue(), "s3");
  EXPECT_EQ(call("Ruby", "runScript", {Variable("len(shared)")}).intValue(), 3);
}

}  // namespace
