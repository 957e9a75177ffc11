// sorrelscript FILE: runs one SorrelScript file the way the engine runs its start script, through
// runFile, so relative paths inside the script resolve against its own directory. A script error
// is written to standard error and the exit status is 1.
#include <exception>
#include <iostream>
#include <string>

#include "script/sorrel_script.h"

namespace {

// Quoted for a single-quoted script string literal.
std::string quoteForScript(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: sorrelscript FILE\n";
    return 2;
  }
  try {
    sorrel::SorrelScript script;
    script.runScript("runFile(" + quoteForScript(argv[1]) + ")");
  } catch (const std::exception& e) {
    std::cout.flush();
    std::string report = e.what();
    if (report.empty() || report.back() != '\n') report += '\n';
    std::cerr << report;
    return 1;
  }
  return 0;
}
