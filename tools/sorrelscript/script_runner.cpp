// sorrelscript [--tree] [--no-fast] [--no-road NAME[,NAME]]... [--only-road NAME] [--roads] FILE:
// runs a script the way the engine runs its start script (runScript of a one-line runFile call),
// or with --tree on the tree-walking executor, so the two executors can be compared on the same
// file; --no-fast turns the fast path off, so it can be compared with the full evaluator;
// --no-road switches single fast roads off (adding to SORREL_ROADS_OFF), --only-road leaves one
// on with the roads it rides on, and --roads lists their names. The script's output goes to
// standard output; a failure's report goes to standard error with exit status 1; options given
// wrongly (an unknown one, a road name that is no road's, a road that the other options leave
// nothing to run) exit 2 before anything runs. On the tree walker a road is refused by what the
// file can reach: its own lines read tokens alone, its coroutine turns read records, and the
// chunks it loads run on the bytecode executor. sorrelscript-tree is this tool on the tree walker
// alone, and names itself in its usage and messages.
#include "tools/sorrelscript/script_runner.h"

#include <cstdlib>
#include <functional>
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

// Reads and runs the file on the tree walker; `refusal` may refuse, from the parsed lines, before
// anything runs (its text, when not empty, is returned and nothing runs).
std::string runOnTreeWalker(
    SorrelScript& script, const std::string& path,
    const std::function<std::string(const std::vector<ParsedScriptLine>&)>& refusal) {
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
  std::string refused = refusal(lines);
  if (!refused.empty()) return refused;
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
  return "";
}

// The tool's two executables: their names, and how each says that the tree walker runs.
struct ToolName {
  const char* name;
  const char* treeWalker;
};
constexpr ToolName kBytecodeTool{"sorrelscript", "the tree-walking executor (--tree)"};
constexpr ToolName kTreeTool{"sorrelscript-tree",
                             "the tree-walking executor, which sorrelscript-tree runs on"};

std::string usageOf(const ToolName& tool) {
  return std::string("usage: ") + tool.name + (&tool == &kBytecodeTool ? " [--tree]" : "") +
         " [--no-fast] [--no-road NAME[,NAME]]... [--only-road NAME] [--roads] FILE\n";
}

// What is wrong, then the usage; the exit status for both.
int refuse(const ToolName& tool, const std::string& what) {
  std::cerr << tool.name << ": " << what << '\n'
            << usageOf(tool) << '(' << tool.name << " --help says more)\n";
  return 2;
}

std::string onlyRoadHead(std::size_t only) {
  return "--only-road " + std::string(kRoadNames[only]) + " cannot run ";
}

// Why the road --only-road names cannot run beside --no-fast, whatever the file holds: empty
// when it can. `kept` holds it and the roads it rides on.
std::string onlyRoadCannotRunWithoutRecords(std::size_t only, std::uint32_t kept, bool fast) {
  const std::uint32_t fastEvaluator = roadBit(Road::FastEvaluator);
  if (fast || !(kept & fastEvaluator)) return "";
  return onlyRoadHead(only) +
         (kept == fastEvaluator
              ? std::string("with --no-fast, which switches the fast evaluator's records off")
              : "with --no-fast: it rides on fast-evaluator, whose records --no-fast switches "
                "off");
}

// Why the tree walker leaves the road --only-road names nothing to run in a file that reaches
// `reach`: empty when it can run it. The roads it rides on are not judged: they are kept to serve
// it where it runs.
std::string onlyRoadCannotRunOnTree(const ToolName& tool, std::size_t only,
                                    const TreeWalkerReach& reach) {
  const Road road = static_cast<Road>(only);
  if (treeWalkerCanRun(road, reach)) return "";
  const std::string why = onlyRoadHead(only) + "on " + tool.treeWalker + ": it is";
  const char* loads = "loads no chunk (load and runFile, or their other names, run one on the "
                      "bytecode executor)";
  const std::uint32_t bit = roadBit(road);
  if (kInlineBodyRoads & bit) {
    return why + " a road of the bytecode executor alone, which runs no body inline under the "
                 "tree walker's block scopes, not even in the chunks a file loads";
  }
  if (kBytecodeRoads & bit) {
    return why + " a road of the bytecode executor alone, and the file " + loads;
  }
  return why + " a road of fast records, which the tree walker reads only in coroutine turns, " +
         "and the file declares no decay function and " + loads;
}

}  // namespace

int runSorrelScriptTool(int argc, char** argv, bool treeWalkerDefault) {
  const ToolName& tool = treeWalkerDefault ? kTreeTool : kBytecodeTool;
  bool tree = treeWalkerDefault;
  bool fast = true;
  std::vector<std::string> files;
  RoadOptions roads;
  readRoadEnvironment(kRoadsOffVariable, roads);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (takeRoadOption(argc, argv, i, roads)) {
      // The first fault on the line is the one named: a road name left out comes before
      // whatever stands in its place.
      if (!roads.error.empty()) return refuse(tool, roads.error);
      continue;
    }
    if (arg == "--help") {
      std::cout << usageOf(tool)
                << (treeWalkerDefault ? "Runs FILE on the tree-walking executor, as sorrelscript "
                                        "--tree does.\n"
                                      : "Runs FILE as the engine runs its start script.\n");
      if (!treeWalkerDefault) {
        std::cout << "  --tree                 on the tree-walking executor instead (see below)\n";
      }
      std::cout << "  --no-fast              with the fast path off: no fast evaluator records,\n"
                << "                         so no road that rides on them\n"
                << roadOptionsHelp(kRoadsOffVariable, kRoadNames, kRoadRidesOn)
                << "The tree-walking executor reads the file's lines by their tokens: it runs\n"
                   "the roads of function bodies, fast-evaluator and inline-multiple-assignment\n"
                   "only in coroutine turns, and none of the bytecode executor's. Chunks made by\n"
                   "load and files run by runFile (loadstring, loadFile, dofile) run on the\n"
                   "bytecode executor, with its roads but for the inline bodies, which it\n"
                   "declines under the tree walker's block scopes.\n"
                   "--only-road of a road that --no-fast, or the tree walker for this FILE,\n"
                   "leaves nothing to run is refused before anything runs.\n";
      return 0;
    }
    if (arg == "--tree") {
      tree = true;
    } else if (arg == "--no-fast") {
      fast = false;
    } else {
      const std::string unknown = takeFileArgument(arg, files);
      if (!unknown.empty()) return refuse(tool, unknown);
    }
  }
  std::uint32_t off = 0;
  std::string error;
  if (!roadOptionBits(kRoadNames, kRoadRidesOn, roads, off, error)) return refuse(tool, error);
  std::size_t only = 0;
  const std::uint32_t kept = ((std::uint32_t{1} << kRoadCount) - 1) & ~off;
  if (roads.hasOnly) {
    findRoadName(kRoadNames, roads.only, only);
    const std::string why = onlyRoadCannotRunWithoutRecords(only, kept, fast);
    if (!why.empty()) return refuse(tool, why);
  }
  if (roads.list) {
    for (const std::string_view name : kRoadNames) std::cout << name << '\n';
    return 0;
  }
  const std::string count = oneFileError(files);
  if (!count.empty()) return refuse(tool, count);
  const std::string& path = files[0];
  try {
    SorrelScript script;
    script.fastPathEnabled = fast;
    script.roadsOff = off;
    if (tree) {
      const std::string why =
          runOnTreeWalker(script, path, [&](const std::vector<ParsedScriptLine>& lines) {
            if (!roads.hasOnly) return std::string();
            return onlyRoadCannotRunOnTree(tool, only, treeWalkerReach(lines));
          });
      if (!why.empty()) return refuse(tool, why);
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
