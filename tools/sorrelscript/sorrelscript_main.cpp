// sorrelscript FILE: reads a script, runs it on the tree-walking executor and prints the error
// report to standard error (exit status 1) when it fails.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "script/sorrel_script.h"

namespace {

// Until the builtin library is linked in, the tool brings its own print so scripts can show values.
sorrel::Variable toolPrint(const std::vector<sorrel::Variable>& args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    line += args[i].toString();
  }
  line += '\n';
  std::cout << line << std::flush;
  return sorrel::Variable(0);
}

void registerToolPrint(sorrel::SorrelScript& script) {
  auto callable = std::make_shared<sorrel::ScriptCallable>();
  callable->function = toolPrint;
  callable->name = "print";
  script.pushVariable("print", sorrel::Variable(callable));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: sorrelscript FILE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "sorrelscript: cannot read " << argv[1] << "\n";
    return 2;
  }
  std::ostringstream text;
  text << in.rdbuf();

  sorrel::SorrelScript script{sorrel::SorrelScript::BareInterpreter{}};
  registerToolPrint(script);
  try {
    const std::vector<sorrel::ParsedScriptLine> lines = script.parseLines(text.str());
    std::size_t index = 0;
    sorrel::BlockSignal signal = sorrel::BlockSignal::None;
    script.executeParsedBlock(lines, index, signal);
  } catch (const std::exception& e) {
    std::cout << std::flush;
    std::cerr << e.what();
    return 1;
  }
  return 0;
}
