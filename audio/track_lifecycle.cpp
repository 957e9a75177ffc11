// Opening, inspecting, saving and closing tracks, and keeping each track's playback clock current.

#include <new>

#include "audio/audio.h"
#include "audio/playback_clock.h"

namespace sorrel::audio {

// Clearing the pointer after Close keeps later calls on this track from passing a closed handle.
void destroyMixerHandle(Track* track) {
  if (track == nullptr || track->mixerHandle == nullptr) return;
  Stop(track->mixerHandle);
  Close(track->mixerHandle);
  track->mixerHandle = nullptr;
}

// Called after every change to the decoded samples so the clock matches the new length. Only
// non-empty stereo data gets a handle; other tracks keep nullptr, and the playback calls then give
// false or 0.
void rebuildMixerHandle(Track* track) {
  if (track == nullptr) return;
  destroyMixerHandle(track);
  const wav::DecodedFile& d = track->decoded;
  if (!d.empty() && d.channels == kStereoChannels)
    track->mixerHandle = OpenPCMTrack(d.samples.data(), d.samples.size(), d.sampleRate, d.channels);
}

Track* openFile(const char* path) {
  if (path == nullptr) return nullptr;
  wav::DecodeOptions options;
  // Decoding converts to stereo, and the check below still refuses anything else or a zero rate.
  options.targetChannels = kStereoChannels;
  wav::DecodedFile decoded;
  if (!wav::decodeFile(path, &decoded, options)) return nullptr;
  if (decoded.channels != kStereoChannels || decoded.sampleRate == 0) return nullptr;
  Track* track = new (std::nothrow) Track;
  if (track == nullptr) return nullptr;
  track->decoded = std::move(decoded);
  rebuildMixerHandle(track);
  return track;
}

bool inspect(const Track* track, TrackAudioView* view) {
  if (view == nullptr) return false;
  *view = TrackAudioView{};
  if (track == nullptr || track->decoded.empty()) return false;
  // The view borrows the track's buffer. It goes stale when an edit replaces the samples or the
  // track is closed.
  view->samples = track->decoded.samples.data();
  view->sampleCount = track->decoded.samples.size();
  view->sampleRate = track->decoded.sampleRate;
  view->channels = track->decoded.channels;
  return true;
}

bool save(const Track* track, const char* path) {
  if (track == nullptr || path == nullptr) return false;
  return wav::encodeFile(path, track->decoded);
}

void close(Track* track) {
  if (track == nullptr) return;
  destroyMixerHandle(track);
  delete track;
}

}  // namespace sorrel::audio
