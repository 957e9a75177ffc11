// sorrelscript-tree FILE: the tool with the tree-walking executor as its road, for the golden
// runner, which passes nothing but the file.
#include "tools/sorrelscript/script_runner.h"

int main(int argc, char** argv) { return sorrel::runSorrelScriptTool(argc, argv, true); }
