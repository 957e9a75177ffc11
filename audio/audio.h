#pragma once
// Sound tracks: 16-bit PCM in memory that scripts load, synthesise, mix, cut, pitch-shift, speed up,
// inspect and save. A track travels as a pointer and lives until `close`. Every edit keeps the
// track's playback clock in step (a fresh, stopped clock at 0). Nothing here throws: bad input gives
// null, false or 0 and leaves the track unchanged.

#include <cstdint>

#include "audio/wav.h"

namespace sorrel::audio {

// Synthesised tracks use CD rate in stereo.
constexpr std::uint32_t kDefaultSampleRate = 44100;
constexpr std::uint16_t kStereoChannels = 2;
constexpr double kPi = 3.141592653589793;
// Peak of a synthesised wave relative to full scale: loud, with headroom for mixing a few together.
constexpr double kWaveAmplitude = 0.75;

struct Track {
  wav::DecodedFile decoded;
  void* mixerHandle = nullptr;  // playback clock; null unless the track is non-empty stereo
};

// What tone detection reads of a track; `samples` stays valid until the track is edited or closed.
struct TrackAudioView {
  const std::int16_t* samples = nullptr;
  std::uint64_t sampleCount = 0;  // over all channels
  std::uint32_t sampleRate = 0;
  std::uint16_t channels = 0;
};

Track* openFile(const char* path);
// shape: "square", "sine" or "saw"; side: "left", "right" or "both".
Track* form(int frequency, int lengthMs, const char* shape, const char* side);
bool inspect(const Track* track, TrackAudioView* view);
bool save(const Track* track, const char* path);

bool add(Track* target, const Track* source, std::int64_t offsetMs);
bool trim(Track* track, std::int64_t startMs, std::int64_t endMs);
bool pitch(Track* track, double factor);
bool speed(Track* track, double factor);

bool play(Track* track, std::uint64_t offsetMs, bool loop);
std::uint64_t pause(Track* track);
std::uint64_t currentOffset(Track* track);
void close(Track* track);
void clear();

void rebuildMixerHandle(Track* track);
void destroyMixerHandle(Track* track);

}  // namespace sorrel::audio
