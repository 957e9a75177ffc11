// A track's playback clock as scripts drive it.

#include "audio/audio.h"
#include "audio/playback_clock.h"

namespace sorrel::audio {

// Tracks without a clock, meaning empty or non-stereo ones, are refused here with false, and with
// 0 by pause and currentOffset.
bool play(Track* track, std::uint64_t offsetMs, bool loop) {
  if (track == nullptr || track->mixerHandle == nullptr) return false;
  return Play(track->mixerHandle, offsetMs, loop);
}

std::uint64_t pause(Track* track) {
  if (track == nullptr || track->mixerHandle == nullptr) return 0;
  return Stop(track->mixerHandle);
}

std::uint64_t currentOffset(Track* track) {
  if (track == nullptr || track->mixerHandle == nullptr) return 0;
  return GetCurrentOffset(track->mixerHandle);
}

// Stops every clock but closes no handle, so tracks can be played again.
void clear() { StopAll(); }

}  // namespace sorrel::audio
