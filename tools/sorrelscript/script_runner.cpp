// sorrelscript [--tree] [--no-fast] [--no-road NAME[,NAME]]... [--only-road NAME] [--roads] FILE:
// runs a script the way the engine runs its start script (runScript of a one-line runFile call),
// or with --tree on the tree-walking executor, so the two executors can be compared on the same
// file; --no-fast turns the fast path off, so it can be compared with the full evaluator;
// --no-road switches single fast roads off (adding to SORREL_ROADS_OFF), --only-road leaves one
// on, and --roads lists their names. The script's output goes to standard output; a failure's
// report goes to standard error with exit status 1, options given wrongly exit 2.
#include "tools/sorrelscript/script_runner.h"

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_reading.h"
#include "common/road_names.h"
#include "script/executors/execution_guards.h"
#include "script/fast/road_chooser.h"
#include "script/files/script_paths.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

// As the engine quotes its start-script path: a backslash before every backslash and quote.
std::string runFileStatement(const std::string& path) {
  std::string escaped;
  for (char c : path) {
    if (c == '\\' || c == '\'') escaped += '\\';
    escaped += c;
  }
  return "runFile('" + escaped + "')";
}

void runOnTreeWalker(SorrelScript& script, const std::string& path) {
  std::string text;
  if (!readWholeFile(path, text)) throw std::runtime_error("Failed to open script file: " + path);
  // The same directory and path the loader would make current, so relative loads and reports
  // match the bytecode road.
  const std::string dir = pathDirectory(path);
  StackDepthRestorer<std::vector<const std::string*>> dirs(script.scriptDirStack);
  StackDepthRestorer<std::vector<const std::string*>> paths(script.scriptPathStack);
  if (!dir.empty()) script.scriptDirStack.push_back(&dir);
  script.scriptPathStack.push_back(&path);
  const std::vector<ParsedScriptLine> lines = script.parseLines(text);
  std::size_t index = 0;
  BlockSignal signal = BlockSignal::None;
  {
    // The bytecode road runs the file inside two calls (runFile and the loaded chunk), which
    // count toward the call depth limit: a runaway recursion stops after as many calls here.
    CallDepthGuard runFileCall(script.callDepth);
    CallDepthGuard chunkCall(script.callDepth);
    script.executeParsedBlock(lines, index, signal);
  }
  // The bytecode road runs the file as the one statement of a start script, as the engine does:
  // that statement's turn and the run's end belong to this road too.
  script.serviceScheduledCoroutineTurnNoThrow();
  script.rethrowPendingCoroutineException();
}

constexpr const char* kUsage =
    "usage: sorrelscript [--tree] [--no-fast] [--no-road NAME[,NAME]]... [--only-road NAME] "
    "[--roads] FILE\n";

// What is wrong, then the usage; the exit status for both.
int refuse(const std::string& what) {
  std::cerr << "sorrelscript: " << what << '\n' << kUsage << "(sorrelscript --help says more)\n";
  return 2;
}

}  // namespace

int runSorrelScriptTool(int argc, char** argv, bool treeWalkerDefault) {
  bool tree = treeWalkerDefault;
  bool fast = true;
  std::string path;
  RoadOptions roads;
  readRoadEnvironment(kRoadsOffVariable, roads);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (takeRoadOption(argc, argv, i, roads)) continue;
    if (arg == "--help") {
      std::cout << kUsage << "Runs FILE as the engine runs its start script.\n"
                << "  --tree                 on the tree-walking executor\n"
                << "  --no-fast              with the fast path off\n"
                << roadOptionsHelp(kRoadsOffVariable);
      return 0;
    }
    if (arg == "--tree") {
      tree = true;
    } else if (arg == "--no-fast") {
      fast = false;
    } else if (path.empty()) {
      path = arg;
    } else {
      return refuse("one FILE only, given '" + path + "' and '" + std::string(arg) + "'");
    }
  }
  if (!roads.error.empty()) return refuse(roads.error);
  if (roads.list) {
    for (const std::string_view name : kRoadNames) std::cout << name << '\n';
    return 0;
  }
  if (path.empty()) return refuse("no FILE given");
  try {
    SorrelScript script;
    script.fastPathEnabled = fast;
    std::string error;
    if (!roadOptionBits(kRoadNames, roads, script.roadsOff, error)) return refuse(error);
    if (tree) {
      runOnTreeWalker(script, path);
    } else {
      script.runScript(runFileStatement(path));
    }
  } catch (const std::exception& e) {
    std::cout << std::flush;
    std::cerr << e.what();
    const std::string_view text = e.what();
    if (text.empty() || text.back() != '\n') std::cerr << '\n';
    return 1;
  }
  std::cout << std::flush;
  return 0;
}

}  // namespace sorrel
