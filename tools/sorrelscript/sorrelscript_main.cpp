// sorrelscript [--tree] FILE (developer tool, golden tests, benchmarks).
#include "tools/sorrelscript/script_runner.h"

int main(int argc, char** argv) { return sorrel::runSorrelScriptTool(argc, argv, false); }
