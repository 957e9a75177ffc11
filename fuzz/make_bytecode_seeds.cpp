// Writes the compiled file of each script named (SRBC for Ruby-dialect .rb files, SSBC for
// SorrelScript .ss files), so the bytecode targets start from real programs instead of guessing the
// layouts.
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ruby/ruby_vm.h"
#include "script/executors/bytecode_program.h"
#include "script/sorrel_script.h"

namespace {

bool writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RUBY_OUTPUT_DIR SCRIPT_OUTPUT_DIR FILE...\n", argv[0]);
    return 2;
  }
  sorrel::ruby::RubyVM vm;
  sorrel::SorrelScript script;
  int written = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string path = argv[i];
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    try {
      if (endsWith(path, ".rb")) {
        const sorrel::ruby::RubyBytecode bytecode = vm.compileScript(text.str(), "seed");
        written += writeBytes(std::string(argv[1]) + "/seed-" + std::to_string(i) + ".srbc", bytecode.bytes);
      } else if (endsWith(path, ".ss")) {
        const sorrel::BytecodeProgram program = script.compileToBytecode(text.str());
        written += writeBytes(std::string(argv[2]) + "/seed-" + std::to_string(i) + ".ssbc",
                              script.serializeBytecode(program));
      }
    } catch (const std::exception&) {
      // Scripts that do not compile make no seed.
    }
  }
  std::printf("%d bytecode seeds\n", written);
  return 0;
}
