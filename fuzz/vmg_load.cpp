// The renderer's own VMG image files.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz/fuzz_support.h"
#include "render/live_images.h"
#include "render/vmg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The loader takes a path, so the bytes go to a scratch file first; the file is removed after
  // the image is freed.
  const std::string path = sorrel::fuzz::writeScratchFile(data, size, ".vmg");
  sorrel::freeVelvoImage(sorrel::loadVelvoImage(path.c_str()));
  std::remove(path.c_str());
  return 0;
}
