// SRBC files as the Ruby dialect reads them: decoding only, a crafted program is not run.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "ruby/bytecode_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorrel::ruby::RubyBytecode bytecode;
  bytecode.bytes.assign(data, data + size);
  try {
    sorrel::ruby::deserializeProgram(bytecode);
  } catch (const std::exception&) {
  }
  return 0;
}
