#pragma once
// The sorrelscript tool's one entry, shared by its two executables.

namespace sorrel {

// Runs argv's script file; `treeWalkerDefault` makes the tree-walking executor the default road.
int runSorrelScriptTool(int argc, char** argv, bool treeWalkerDefault);

}  // namespace sorrel
