// SLBC bundles as the Lua subset reads them: unpacking only, the source inside is not run.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "lua/internal/bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorrel::lua::LuaBytecode bytecode;
  bytecode.bytes.assign(data, data + size);
  try {
    sorrel::lua::unpackBytecodeBundle(bytecode);
  } catch (const std::exception&) {
  }
  return 0;
}
