// sorrelbrix FILE: runs a Ruby-dialect script; a failure's text goes to standard error, exit 1.
#include <cstdio>
#include <iostream>

#include "ruby/ruby_vm.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: sorrelbrix FILE\n";
    return 2;
  }
  sorrel::ruby::RubyVM vm;
  const sorrel::ruby::RubyResult result = vm.runScriptFile(argv[1]);
  std::fflush(stdout);
  if (!result.ok) {
    std::cerr << result.error << '\n';
    return 1;
  }
  return 0;
}
