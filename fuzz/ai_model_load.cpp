// AI model files, then a little text generated from what was loaded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "ai/markov_model.h"
#include "fuzz/fuzz_support.h"

// The model loader takes only a path, so the input goes to a scratch file removed at the end; text
// is generated only from a model that loaded and is not empty, with k the length of its first key.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = sorrel::fuzz::writeScratchFile(data, size, ".model");
  sorrel::AIModel model;
  if (sorrel::aiLoadModelFromPath(model, path) == sorrel::AIModelLoad::Loaded && !model.empty()) {
    const std::int32_t k = static_cast<std::int32_t>(model.begin()->first.size());
    try {
      sorrel::aiGenerateTextImpl(false, "", model, 32, true, ",,,", k);
    } catch (const std::exception&) {
    }
  }
  std::remove(path.c_str());
  return 0;
}
