// sorrelbrix FILE: runs a Ruby-dialect script; a failure's text goes to standard error, exit 1;
// options given wrongly (an unknown one, no FILE or two) exit 2 before anything runs.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/road_names.h"
#include "ruby/ruby_vm.h"

namespace {

constexpr const char* kUsage = "usage: sorrelbrix FILE\n";

// What is wrong, then the usage; the exit status for both.
int refuse(const std::string& what) {
  std::cerr << "sorrelbrix: " << what << '\n' << kUsage << "(sorrelbrix --help says more)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      std::cout << kUsage << "Runs FILE through the Ruby-dialect interpreter.\n"
                << "  --help                 print this and exit\n";
      return 0;
    }
    const std::string unknown = sorrel::takeFileArgument(arg, files);
    if (!unknown.empty()) return refuse(unknown);
  }
  const std::string count = sorrel::oneFileError(files);
  if (!count.empty()) return refuse(count);
  sorrel::ruby::RubyVM vm;
  const sorrel::ruby::RubyResult result = vm.runScriptFile(files[0]);
  std::fflush(stdout);
  if (!result.ok) {
    std::cerr << result.error << '\n';
    return 1;
  }
  return 0;
}
