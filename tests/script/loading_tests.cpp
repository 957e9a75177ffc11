// Script loading: path resolution, a fixture tree of scripts that load each other by relative path,
// the compiled-file cache with its invalidation, load with a chunk name, and the failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/files/script_paths.h"
#include "script/sorrel_script.h"
#include "tests/common/bad_paths.h"

namespace sorrel {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh interpreter, a directory made unique by mkdtemp and removed in TearDown,
// and a native emit that joins its arguments' display text with spaces into one entry of out, so
// scripts report through out.
class Loading : public ::testing::Test {
 protected:
  SorrelScript s;
  std::vector<std::string> out;
  std::string root;

  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/sorrel-loading-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    auto callable = std::make_shared<ScriptCallable>();
    callable->function = [this](const std::vector<Variable>& args) {
      std::string line;
      for (std::size_t i = 0; i < args.size(); ++i) line.append(i ? " " : "").append(args[i].toString());
      out.push_back(line);
      return Variable();
    };
    callable->name = "emit";
    s.pushVariable("emit", Variable(callable));
  }
  void TearDown() override { fs::remove_all(root); }

  // Creates any missing directories and overwrites the file in binary mode.
  void write(const std::string& relative, const std::string& text) {
    const fs::path path = fs::path(root) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // Returns the first line of a runtime_error's message, or empty on success; other exceptions
  // pass through and fail the test.
  std::string run(const std::string& source) {
    try {
      s.runScript(source);
    } catch (const std::runtime_error& e) {
      const std::string report = e.what();
      return report.substr(0, report.find('\n'));
    }
    return "";
  }

  std::string runFileOf(const std::string& relative) {
    return run("runFile('" + root + "/" + relative + "')");
  }
};

// joinPath adds one slash unless the left side ends in one or is empty; findResourcesRoot needs a
// whole component named Resources, so ResourcesOld alone gives empty.
TEST_F(Loading, PathHelpers) {
  EXPECT_EQ(joinPath("a/", "b"), "a/b");
  EXPECT_EQ(joinPath("a", "b"), "a/b");
  EXPECT_EQ(joinPath("", "b"), "b");
  EXPECT_EQ(pathDirectory("a/b/c.ss"), "a/b");
  EXPECT_EQ(pathDirectory("c.ss"), "");
  EXPECT_EQ(findResourcesRoot("/opt/game/Resources/scripts"), "/opt/game/Resources");
  EXPECT_EQ(findResourcesRoot("/opt/game/Resources"), "/opt/game/Resources");
  EXPECT_EQ(findResourcesRoot("/opt/ResourcesOld/x"), "");
  EXPECT_EQ(findResourcesRoot("/opt/ResourcesOld/Resources/x"), "/opt/ResourcesOld/Resources");
  EXPECT_FALSE(pathExists(""));
}

TEST_F(Loading, ResolvePathAgainstRunningScriptAndResources) {
  const std::string res = root + "/game/Resources";
  const std::string levels = res + "/scripts/levels";
  fs::create_directories(levels);
  // The stack holds a pointer, so levels must outlive the push; it is popped before the checks
  // that need nothing running.
  s.scriptDirStack.push_back(&levels);

  // Nothing exists yet: the first join.
  EXPECT_EQ(s.resolvePath("util.ss"), levels + "/util.ss");
  // Order shown here: a file beside the running script wins, then one under the Resources root
  // above it, and with neither the plain join beside the script comes back.
  write("game/Resources/util.ss", "");
  EXPECT_EQ(s.resolvePath("util.ss"), res + "/util.ss");
  write("game/Resources/scripts/levels/util.ss", "");
  EXPECT_EQ(s.resolvePath("util.ss"), levels + "/util.ss");

  EXPECT_EQ(s.resolvePath("ast/scripts/enemy.ss"), levels + "/ast/scripts/enemy.ss");
  write("game/Resources/scripts/enemy.ss", "");
  // Once Resources/scripts/enemy.ss exists, ast/scripts/enemy.ss resolves to it instead of the
  // join under levels.
  EXPECT_EQ(s.resolvePath("ast/scripts/enemy.ss"), res + "/scripts/enemy.ss");

  // Absolute paths stay as they are, even when they do not exist.
  EXPECT_EQ(s.resolvePath("/no/such/file.ss"), "/no/such/file.ss");
  s.scriptDirStack.pop_back();

  // With nothing running, the directory comes from nowhere.
  EXPECT_EQ(s.resolvePath("no-such-file.ss"), "no-such-file.ss");
  // The script-path stack serves when the directory stack is empty.
  const std::string scriptPath = levels + "/main.ss";
  // With the directory stack empty, the directory of the running script's path is used.
  s.scriptPathStack.push_back(&scriptPath);
  EXPECT_EQ(s.resolvePath("util.ss"), levels + "/util.ss");
  s.scriptPathStack.pop_back();
}

// helper.ss resolves data.ss against its own directory lib, not main's, so base is 40 and
// helper(2) gives 42; two loadFile calls on one path compare equal, and empty stacks afterward
// show each push was popped.
TEST_F(Loading, ScriptsLoadEachOtherByRelativePath) {
  write("main.ss",
        "runFile('lib/helper.ss')\n"
        "emit('main', helper(2))\n"
        "f = loadFile('lib/helper.ss')\n"
        "emit(f == loadFile('lib/helper.ss'))\n"
        "return 'done'");
  write("lib/helper.ss",
        "base = runFile('data.ss')\n"
        "function helper(x)\n"
        "  return x + base\n"
        "end");
  write("lib/data.ss", "return 40");
  EXPECT_EQ(runFileOf("main.ss"), "");
  EXPECT_EQ(out, (std::vector<std::string>{"main 42", "true"}));
  EXPECT_EQ(s.runScriptFilePath(root + "/lib/data.ss").toString(), "40");
  EXPECT_TRUE(s.scriptDirStack.empty());
  EXPECT_TRUE(s.scriptPathStack.empty());
}

// Equal callable pointers mean the second load came from the cache; a rewrite of another size
// makes the next load compile anew.
TEST_F(Loading, CacheHitAndInvalidation) {
  write("mod.ss", "return 1");
  const std::string path = root + "/mod.ss";
  const Variable first = s.loadScriptFile({Variable(path)});
  const Variable again = s.loadScriptFile({Variable(path)});
  ASSERT_EQ(first.type, VarType::Function);
  EXPECT_EQ(first.callable(), again.callable());

  write("mod.ss", "return 22");  // a different size
  const Variable changed = s.loadScriptFile({Variable(path)});
  ASSERT_EQ(changed.type, VarType::Function);
  EXPECT_NE(changed.callable(), first.callable());
  EXPECT_EQ(s.invokeCallable(changed, {}).toString(), "22");

  // A file that fails to compile keeps nothing; fixed, it compiles on the next load.
  write("mod.ss", "while true\n  x = 1");
  // A compile failure returns nil and the message as a multi-value instead of throwing and keeps
  // nothing, so the corrected file then loads.
  const Variable broken = s.loadScriptFile({Variable(path)});
  ASSERT_EQ(broken.type, VarType::Multi);
  EXPECT_TRUE(broken.multi()->values[0].isNil());
  EXPECT_NE(broken.multi()->values[1].toString().find("Missing 'end' for while block"),
            std::string::npos);
  write("mod.ss", "return 333");
  EXPECT_EQ(s.invokeCallable(s.loadScriptFile({Variable(path)}), {}).toString(), "333");
}

TEST_F(Loading, Failures) {
  write("bad.ss", "emit('never')\nwhile true\n  x = 1");
  fs::create_directories(root + "/adir");
  struct Case {
    std::string source;
    std::string error;
  };
  // runFile and dofile report through loadFile's message, and each error carries the SorrelScript
  // error prefix.
  const Case cases[] = {
      {"runFile('" + root + "/bad.ss')", "SorrelScript error: Missing 'end' for while block"},
      {"runFile('" + root + "/missing.ss')",
       "SorrelScript error: Failed to open script file: " + root + "/missing.ss"},
      {"runFile('" + root + "/adir')",
       "SorrelScript error: Failed to open script file: " + root + "/adir"},
      {"loadFile()", "SorrelScript error: loadFile(path) requires a script path string"},
      {"runFile()", "SorrelScript error: loadFile(path) requires a script path string"},
      {"dofile()", "SorrelScript error: loadFile(path) requires a script path string"},
      {"load(5)", "SorrelScript error: load(scriptText) requires a script string"},
      {"f = load('return 1')\nf(1)",
       "SorrelScript error: Loaded script chunks do not accept call arguments"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.source), c.error) << c.source;
    // Even after a failure both stacks must be empty, so a failing load unwinds what it pushed.
    EXPECT_TRUE(s.scriptDirStack.empty());
    EXPECT_TRUE(s.scriptPathStack.empty());
  }
  // bad.ss fails to compile before its first line runs, so emit never fired.
  EXPECT_TRUE(out.empty());
  // loadFile on a directory returns nil and the message instead of throwing; nil displays as not.
  EXPECT_EQ(run("x, msg = loadFile('" + root + "/adir')\nemit(x, msg)"), "");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "not Failed to open script file: " + root + "/adir");
}

TEST_F(Loading, LoadWithChunkName) {
  std::string report;
  try {
    s.runScript("f = load('x = nope + 1', 'chunkA')\nf()");
  } catch (const std::runtime_error& e) {
    report = e.what();
  }
  // The chunk name labels error locations; an empty name still loads.
  EXPECT_NE(report.find("at chunkA:1"), std::string::npos) << report;
  EXPECT_EQ(run("f = load('return 7', '')\nemit(f())"), "");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "7");
  // Every load compiles anew.
  EXPECT_EQ(run("emit(load('return 1') == load('return 1'))"), "");
  EXPECT_EQ(out.back(), "false");
}

}  // namespace
TEST_F(Loading, PathsThatAreNoReadableFileFailToOpen) {
  sorrel_test::ScratchDir scratch;
  // For each unusable path runFile and dofile throw the open failure while loadFile returns it;
  // out is cleared first so only this loadFile's emit is compared.
  for (const sorrel_test::BadPath& bad : sorrel_test::badPaths(scratch)) {
    const std::string failure = "Failed to open script file: " + bad.path;
    for (const char* call : {"runFile", "dofile"})
      EXPECT_EQ(run(std::string(call) + "('" + bad.path + "')"), "SorrelScript error: " + failure)
          << call << " " << bad.what;
    out.clear();
    EXPECT_EQ(run("x, msg = loadFile('" + bad.path + "')\nemit(x, msg)"), "") << bad.what;
    EXPECT_EQ(out, std::vector<std::string>{"not " + failure}) << bad.what;
  }
}

TEST_F(Loading, ADirectoryOfTheSameNameDoesNotHideAScript) {
  // The working folder holds only a directory of the name; the script beside the caller is meant.
  write("lib/util.ss", "emit('util')");
  write("lib/main.ss", "runFile('util.ss')");
  // A directory named util.ss in the working folder must not stand in for the file beside main.ss.
  fs::create_directories(root + "/work/util.ss");
  const fs::path previous = fs::current_path();
  fs::current_path(root + "/work");
  const std::string error = runFileOf("lib/main.ss");
  // The working folder is restored before the checks so later tests see the old one.
  fs::current_path(previous);
  EXPECT_EQ(error, "");
  EXPECT_EQ(out, std::vector<std::string>{"util"});
}

}  // namespace sorrel
