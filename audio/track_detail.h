#pragma once
// Sample arithmetic shared by synthesis and the edits, open to the tests.

#include <cstdint>
#include <vector>

#include "audio/wav.h"

namespace sorrel::audio::detail {

enum class WaveShape : std::uint8_t { Square = 0, Sine = 1, Saw = 2 };
enum class WaveSide : std::uint8_t { Left = 0, Right = 1, Both = 2 };

// Exact name match; null matches nothing.
bool parseShape(const char* text, WaveShape* shape);
bool parseSide(const char* text, WaveSide* side);

// Rounded half away from zero, saturated to the 16-bit range.
std::int16_t clampToS16(double x);
// ms × rate / 1000 rounded half away from zero, exact in integers; 0 for ms ≤ 0 or rate 0, 2^63 − 1
// at most.
std::uint64_t millisecondsToFrames(std::int64_t ms, std::uint32_t rate);
// Samples and bytes of frames × channels 16-bit samples, in 64 bits; false when either overflows.
bool trackSize(std::uint64_t frames, std::uint16_t channels, std::uint64_t* samples, std::uint64_t* bytes);
// Whether a buffer of this many bytes could be held at all: no more than the machine's memory.
bool fitsInMemory(std::uint64_t bytes);
// A zeroed buffer of frames × channels samples; false when memory cannot hold it (checked against the
// machine's memory first, so an absurd length asks for nothing), with `out` left as it was.
bool allocateSamples(std::uint64_t frames, std::uint16_t channels, std::vector<std::int16_t>* out);

// Linear interpolation between neighbouring frames of one channel; 0.0 outside the track.
double sampleAt(const wav::DecodedFile& file, double position, std::uint16_t channel);
// outFrames frames read at positions step × i; false only when the buffer cannot be had.
bool resample(const wav::DecodedFile& file, std::uint64_t outFrames, double step, wav::DecodedFile* out);

}  // namespace sorrel::audio::detail
