// Writes the SRBC file of each Ruby-dialect script named, so the bytecode target starts from real
// programs instead of guessing the layout.
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include "ruby/ruby_vm.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR SCRIPT...\n", argv[0]);
    return 2;
  }
  sorrel::ruby::RubyVM vm;
  int written = 0;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    try {
      const sorrel::ruby::RubyBytecode bytecode = vm.compileScript(text.str(), "seed");
      std::ofstream out(std::string(argv[1]) + "/seed-" + std::to_string(i) + ".srbc",
                        std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytecode.bytes.data()),
                static_cast<std::streamsize>(bytecode.bytes.size()));
      if (out.good()) ++written;
    } catch (const std::exception&) {
      // Scripts that do not compile make no seed.
    }
  }
  std::printf("%d bytecode seeds\n", written);
  return 0;
}
