// WAV files as the audio module reads them, keeping and converting the channel count.
#include <cstddef>
#include <cstdint>

#include "audio/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::uint16_t channels : {0, 1, 2}) {
    sorrel::wav::DecodedFile file;
    sorrel::wav::DecodeOptions options;
    options.targetChannels = channels;
    sorrel::wav::decode(data, size, &file, options);
  }
  return 0;
}
