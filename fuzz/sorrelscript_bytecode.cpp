// SSBC compiled-script files as SorrelScript reads them: decoding and line preparation only, a
// crafted program is not run.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "script/executors/bytecode_program.h"
#include "script/sorrel_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static sorrel::SorrelScript script;
  const std::vector<std::uint8_t> bytes(data, data + size);
  try {
    script.deserializeBytecode(bytes, "fuzz.ssbc");
  } catch (const std::exception&) {
  }
  return 0;
}
