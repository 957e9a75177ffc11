/*
 * Exercises the track layer of sorrel::audio: tone synthesis through form, the 64-bit size and
 * sample helpers in audio::detail, the add, trim, pitch and speed edits, the playback clock,
 * inspect, and opening and saving WAV files. Tracks come from form or openFile, or from makeTrack,
 * which fills the decoded buffer directly and then rebuilds the mixer handle. Each track sits in a
 * TrackPtr, so close runs when its scope ends. Samples are interleaved 16-bit values, and channel
 * pulls one channel out for comparison. Hand-made tracks use 1000 Hz, so milliseconds and frames
 * coincide.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/playback_clock.h"
#include "audio/track_detail.h"
#include "wav_test_support.h"

namespace {

namespace audio = sorrel::audio;
using audio::Track;
using audio::detail::millisecondsToFrames;
using Samples = std::vector<std::int16_t>;
using namespace std::chrono_literals;

// Sleeps are lower bounds only; a loaded machine may overshoot by far more than this.
constexpr std::uint64_t kSchedulerSlackMs = 2000;

// Tracks are closed at the end of each test, so their clocks leave the table.
struct TrackPtr {
  // May be null when form or openFile refuses; the destructor still passes it to close, which the
  // playback test shows accepts null.
  Track* track;
  explicit TrackPtr(Track* t) : track(t) {}
  ~TrackPtr() { audio::close(track); }
  Track* operator->() const { return track; }
  Track* get() const { return track; }
};

// A 1000 Hz rate makes one millisecond one frame.
TrackPtr makeTrack(Samples samples, std::uint32_t rate = 1000, std::uint16_t channels = 2) {
  // makeTrack skips decoding and sets the decoded fields itself, so tests can use rates, channel
  // counts and lengths that decoding refuses, such as an empty buffer or a zero rate.
  Track* t = new Track;
  t->decoded.samples = std::move(samples);
  t->decoded.sampleRate = rate;
  t->decoded.channels = channels;
  // The handle is rebuilt from the fields set just above, so this call has to come last; later
  // tests show a mono buffer leaves the handle null.
  audio::rebuildMixerHandle(t);
  return TrackPtr(t);
}

// Samples are interleaved, so channel c starts at index c and steps by the channel count: stereo
// {L0, R0, L1, R1} with c = 1 gives {R0, R1}.
Samples channel(const Track* t, int c) {
  Samples out;
  for (std::size_t i = c; i < t->decoded.samples.size(); i += t->decoded.channels)
    out.push_back(t->decoded.samples[i]);
  return out;
}

// Left channels of form(frequency, 1 or 2 ms, shape, side), worked out in Python from the wave
// formulas: cycles = i * f / 44100, value scaled by 0.75 and 32767, rounded half away from zero.
const Samples kSine440 = {
    0, 1540, 3073, 4595, 6098, 7578, 9027, 10441, 11815, 13141, 14417, 15635, 16792, 17883, 18904,
    19851, 20719, 21507, 22209, 22825, 23351, 23785, 24125, 24371, 24521, 24575, 24532, 24393,
    24158, 23828, 23405, 22889, 22284, 21591, 20813, 19954, 19016, 18003, 16920, 15770, 14558,
    13289, 11968, 10600};
// At 44100 Hz, 2 ms is 88 frames and a 1000 Hz cycle is 44.1 frames, so the sign flips where i *
// 1000 / 44100 crosses a half: index 22 (0.499 cycles) is still positive. Each value is 0.75 *
// 32767 = 24575.25, rounded to 24575.
const Samples kSquare1000 = {
    24575, 24575, 24575, 24575, 24575, 24575, 24575, 24575, 24575, 24575, 24575, 24575, 24575,
    24575, 24575, 24575, 24575, 24575, 24575, 24575, 24575, 24575, 24575, -24575, -24575, -24575,
    -24575, -24575, -24575, -24575, -24575, -24575, -24575, -24575, -24575, -24575, -24575, -24575,
    -24575, -24575, -24575, -24575, -24575, -24575, -24575, 24575, 24575, 24575, 24575, 24575,
    24575, 24575, 24575, 24575, 24575, 24575, 24575, 24575, 24575, 24575, 24575, 24575, 24575,
    24575, 24575, 24575, 24575, -24575, -24575, -24575, -24575, -24575, -24575, -24575, -24575,
    -24575, -24575, -24575, -24575, -24575, -24575, -24575, -24575, -24575, -24575, -24575, -24575,
    -24575};
// A 3000 Hz cycle spans 14.7 frames, so the ramp from -24575 wraps between index 14 (0.952 cycles)
// and index 15 (1.020 cycles).
const Samples kSaw3000 = {
    -24575, -21232, -17888, -14545, -11201, -7857, -4514, -1170, 2173, 5517, 8860, 12204, 15548,
    18891, 22235, -23572, -20229, -16885, -13541, -10198, -6854, -3511, -167, 3176, 6520, 9864,
    13207, 16551, 19894, 23238, -22569, -19226, -15882, -12538, -9195, -5851, -2508, 836, 4179,
    7523, 10867, 14210, 17554, 20897};
// At 12345 Hz a cycle is about 3.57 frames, so neighbouring samples swing across most of the
// range.
const Samples kSine12345 = {
    0, 24142, -9027, -20766, 16792, 14487, -22209, -6183, 24521, -2986, -23405, 11738, 19016,
    -18848, -11968, 23323, 3247, -24537, 5928, 22321, -14274, -16983, 20625, 9271, -24091, -263,
    24190, -8782, -20906, 16600, 14699, -22096, -6437, 24503, -2725, -23483, 11506, 19181, -18679,
    -12197, 23239, 3507, -24551, 5673};

// Each case compares both channels to its table: "right" silences channel 0, "left" silences
// channel 1, and "both" puts the same wave in each. In every case form yields 44100 Hz stereo.
TEST(TrackSynthesis, ExactTablesPerShapeAndSide) {
  struct Case {
    int frequency;
    int lengthMs;
    const char* shape;
    const char* side;
    const Samples* wave;
  };
  const Case cases[] = {
      {440, 1, "sine", "both", &kSine440},
      {1000, 2, "square", "left", &kSquare1000},
      {3000, 1, "saw", "right", &kSaw3000},
      {12345, 1, "sine", "left", &kSine12345},
  };
  for (const Case& c : cases) {
    TrackPtr t(audio::form(c.frequency, c.lengthMs, c.shape, c.side));
    ASSERT_NE(t.get(), nullptr) << c.shape;
    EXPECT_EQ(t->decoded.sampleRate, 44100u);
    EXPECT_EQ(t->decoded.channels, 2u);
    const std::string side = c.side;
    const Samples silence(c.wave->size(), 0);
    EXPECT_EQ(channel(t.get(), 0), side == "right" ? silence : *c.wave) << c.shape << " " << c.side;
    EXPECT_EQ(channel(t.get(), 1), side == "left" ? silence : *c.wave) << c.shape << " " << c.side;
    EXPECT_NE(t->mixerHandle, nullptr);
  }
}

TEST(TrackSynthesis, LengthsPeaksAndRefusals) {
  {
    TrackPtr t(audio::form(440, 1000, "sine", "both"));
    ASSERT_NE(t.get(), nullptr);
    // 1000 ms at 44100 Hz is exactly 44100 frames, and no sample passes the 0.75 scale: 0.75 *
    // 32767 = 24575.25 rounds to 24575.
    EXPECT_EQ(t->decoded.frameCount(), 44100u);
    int peak = 0;
    for (std::int16_t s : t->decoded.samples) peak = std::max(peak, std::abs(int{s}));
    EXPECT_EQ(peak, 24575);
  }
  {
    // A 1 Hz square has a 22050-frame half cycle, so the first half second is +24575 and the next
    // half second -24575. Only the first 44100 left samples are compared, and the right channel
    // stays silent for "left".
    TrackPtr t(audio::form(1, 2000, "square", "left"));
    ASSERT_EQ(t->decoded.frameCount(), 88200u);
    const Samples left = channel(t.get(), 0);
    EXPECT_EQ(Samples(left.begin(), left.begin() + 22050), Samples(22050, 24575));
    EXPECT_EQ(Samples(left.begin() + 22050, left.begin() + 44100), Samples(22050, -24575));
    EXPECT_EQ(channel(t.get(), 1), Samples(88200, 0));
  }
  {
    // 10 ms gives 441 frames. Index 1 is the right sample of frame 0 and holds the ramp's lowest
    // value, while the left channel is silent.
    TrackPtr t(audio::form(100, 10, "saw", "right"));
    ASSERT_EQ(t->decoded.frameCount(), 441u);
    EXPECT_EQ(t->decoded.samples[1], -24575);
    EXPECT_EQ(channel(t.get(), 0), Samples(441, 0));
  }
  {
    // Frequency 0 is accepted and gives silence for the full length: 500 ms is 22050 frames, or
    // 44100 interleaved samples.
    TrackPtr t(audio::form(0, 500, "sine", "both"));
    ASSERT_NE(t.get(), nullptr);
    EXPECT_EQ(t->decoded.samples, Samples(44100, 0));
  }
  {
    TrackPtr t(audio::form(440, 0, "sine", "both"));  // an empty track has no clock
    ASSERT_NE(t.get(), nullptr);
    EXPECT_TRUE(t->decoded.samples.empty());
    EXPECT_EQ(t->mixerHandle, nullptr);
  }
  struct Refused {
    int frequency;
    int lengthMs;
    const char* shape;
    const char* side;
  };
  // Shape and side names must match exactly: a capital letter or a trailing space is refused, as
  // are null names and a negative frequency or length.
  const Refused refused[] = {
      {440, 100, "Sine", "both"}, {-1, 100, "sine", "both"}, {440, -1, "sine", "both"},
      {440, 100, "sine", "Both"}, {440, 100, nullptr, "both"}, {440, 100, "saw", nullptr},
      {440, 100, "sine ", "left"},
  };
  for (const Refused& r : refused)
    EXPECT_EQ(audio::form(r.frequency, r.lengthMs, r.shape, r.side), nullptr)
        << r.frequency << " " << r.lengthMs << " " << (r.shape ? r.shape : "null");
  // The longest length a script can ask for, 596 hours (379 GB of samples), is more than the
  // machine holds: refused before anything is allocated.
  std::uint64_t samples = 0;
  std::uint64_t bytes = 0;
  // trackSize reports the sizes for INT_MAX ms, which is 94704028833 frames, twice that in samples
  // and twice again in bytes. The refusal is checked only when fitsInMemory says no, so on a
  // machine that could hold it the form call is skipped.
  ASSERT_TRUE(audio::detail::trackSize(millisecondsToFrames(INT_MAX, 44100), 2, &samples, &bytes));
  if (!audio::detail::fitsInMemory(bytes)) {
    EXPECT_EQ(audio::form(440, INT_MAX, "sine", "both"), nullptr);
  }
}

// Frame, sample and byte counts are 64-bit: a 7-hour 44.1 kHz stereo track needs more than 2^31
// samples and 2^32 bytes. Only the arithmetic is checked here; nothing of that size is allocated.
TEST(TrackMath, SevenHourTrackSizesHoldIn64Bits) {
  const std::uint64_t frames = millisecondsToFrames(7LL * 3600 * 1000, 44100);
  EXPECT_EQ(frames, 1111320000u);  // 7 x 3600 x 44100
  std::uint64_t samples = 0;
  std::uint64_t bytes = 0;
  ASSERT_TRUE(audio::detail::trackSize(frames, 2, &samples, &bytes));
  EXPECT_EQ(samples, 2222640000u);
  EXPECT_EQ(bytes, 4445280000u);
  EXPECT_GT(samples, std::uint64_t{INT32_MAX});
  EXPECT_GT(bytes, std::uint64_t{UINT32_MAX});
  // Counts whose samples or bytes no 64-bit number holds are refused.
  EXPECT_FALSE(audio::detail::trackSize(std::uint64_t{1} << 63, 2, &samples, &bytes));
  EXPECT_FALSE(audio::detail::trackSize(std::uint64_t{1} << 62, 2, &samples, &bytes));
  EXPECT_TRUE(audio::detail::trackSize(std::uint64_t{1} << 61, 2, &samples, &bytes));
  EXPECT_EQ(bytes, std::uint64_t{1} << 63);
}

// A buffer memory cannot hold is a clean failure that leaves the old samples in place; a tiny
// speed factor on a short track asks for such a buffer.
TEST(TrackMath, SampleBuffersBeyondMemoryFailCleanly) {
  std::vector<std::int16_t> kept{1, 2, 3, 4};
  // 2^50 bytes; the assertion makes sure fitsInMemory refuses it, so the failures below come from
  // the memory check.
  const std::uint64_t terabytes = std::uint64_t{1} << 50;
  ASSERT_FALSE(audio::detail::fitsInMemory(terabytes));
  // 2^48 frames of 2 channels at 2 bytes each is exactly 2^50 bytes and is refused. 2^63 frames
  // overflows the size arithmetic. Neither call touches kept.
  EXPECT_FALSE(audio::detail::allocateSamples(terabytes / 4, 2, &kept));
  EXPECT_FALSE(audio::detail::allocateSamples(std::uint64_t{1} << 63, 2, &kept));
  EXPECT_EQ(kept, (std::vector<std::int16_t>{1, 2, 3, 4}));
  ASSERT_TRUE(audio::detail::allocateSamples(3, 2, &kept));
  // Success replaces the contents rather than keeping them: 3 frames of 2 channels become six
  // zeros.
  EXPECT_EQ(kept, std::vector<std::int16_t>(6, 0));
}

// Frames are ms * rate / 1000, computed exactly and rounded to nearest with halves up. For
// example, 3 ms at 500 Hz is 1.5 frames, which gives 2, and 1 ms at 499 Hz is 0.499, which gives
// 0. A negative ms or a zero rate gives 0, and the 4294967295 Hz case shows results past INT64_MAX
// are held at INT64_MAX.
TEST(TrackMath, MillisecondsToFramesExact) {
  struct Case {
    long long ms;
    std::uint32_t rate;
    std::uint64_t frames;  // Python, with exact fractions
  };
  const Case cases[] = {
      {1LL, 44100u, 44u},
      {10LL, 44100u, 441u},
      {0LL, 44100u, 0u},
      {-5LL, 44100u, 0u},
      {7LL, 0u, 0u},
      {1LL, 500u, 1u},
      {3LL, 500u, 2u},
      {1LL, 499u, 0u},
      {1LL, 1501u, 2u},
      {9223372036854775807LL, 4294967295u, 9223372036854775807u},
      {9223372036854775807LL, 1000u, 9223372036854775807u},
      {9223372036854775807LL, 999u, 9214148664817921031u},
      {2147483647LL, 44100u, 94704028833u},
      {9223372036854775LL, 1000u, 9223372036854775u},
  };
  for (const Case& c : cases) EXPECT_EQ(millisecondsToFrames(c.ms, c.rate), c.frames) << c.ms << " " << c.rate;
}

TEST(TrackMath, ClampAndInterpolate) {
  using audio::detail::clampToS16;
  struct ClampCase {
    double in;
    std::int16_t out;
  };
  // clampToS16 rounds halves away from zero (0.5 to 1, -2.5 to -3), saturates at the int16 ends
  // and maps NaN to 0.
  const ClampCase clamps[] = {{0.5, 1},         {-0.5, -1},         {1.49, 1},  {-2.5, -3},
                              {32766.5, 32767}, {-32767.5, -32768}, {1e9, 32767}, {-1e9, -32768},
                              {std::nan(""), 0}};
  for (const ClampCase& c : clamps) EXPECT_EQ(clampToS16(c.in), c.out) << c.in;

  sorrel::wav::DecodedFile f;
  // Three stereo frames: channel 0 holds 0, 10, 20 and channel 1 holds 100, 200, 300.
  f.samples = {0, 100, 10, 200, 20, 300};
  f.sampleRate = 1000;
  f.channels = 2;
  using audio::detail::sampleAt;
  // sampleAt interpolates linearly within one channel, between the frame below the position and
  // the next one. At 0.25 on channel 0 it is a quarter of the way from 0 to 10, giving 2.5. At 1.5
  // on channel 1 it is halfway between 200 and 300, giving 250.
  EXPECT_DOUBLE_EQ(sampleAt(f, 0.25, 0), 2.5);
  EXPECT_DOUBLE_EQ(sampleAt(f, 1.5, 1), 250.0);
  EXPECT_DOUBLE_EQ(sampleAt(f, 2.5, 1), 300.0);  // last frame pairs with itself
  // A position at or past the frame count, a negative or NaN position, and a channel index at or
  // past the channel count all read as silence.
  EXPECT_DOUBLE_EQ(sampleAt(f, 3.0, 0), 0.0);
  EXPECT_DOUBLE_EQ(sampleAt(f, -0.1, 0), 0.0);
  EXPECT_DOUBLE_EQ(sampleAt(f, 1.0, 2), 0.0);
  EXPECT_DOUBLE_EQ(sampleAt(f, std::nan(""), 0), 0.0);
}

// Target and source at 1000 Hz unless a case says otherwise; expected mixes worked out in Python.
TEST(TrackEdits, AddMixesFromTheOffset) {
  // Target frame i gets the source at position (i - offset) * sourceRate / targetRate,
  // interpolated, added and clamped. The target keeps its six frames, and source material past its
  // end is dropped.
  const Samples target = {100, 0, -200, 1, 30000, 2, -30000, 3, 5, 4, 7, 5};
  const Samples source = {5000, -1, -5000, -2, 10, -3};
  struct Case {
    const char* name;
    std::uint32_t sourceRate;
    std::int64_t offsetMs;
    Samples want;
  };
  // Worked, half-rate case: target frame 1 reads source position 0.5, halfway between (5000, -1)
  // and (-5000, -2), so it adds (0, -1.5). That gives -200 + 0 = -200, and 1 - 1.5 = -0.5 rounds
  // to -1. Frame 5 reads position 2.5, where the last source frame pairs with itself and adds (10,
  // -3).
  const Case cases[] = {
      {"clamped sums", 1000, 2, {100, 0, -200, 1, 32767, 1, -32768, 1, 15, 1, 7, 5}},
      {"start on the last frame", 1000, 5, {100, 0, -200, 1, 30000, 2, -30000, 3, 5, 4, 5007, 4}},
      {"start at the end", 1000, 6, target},
      {"far past the end", 1000, INT64_MAX, target},
      {"half-rate source, half steps", 500, 0, {5100, -1, -200, -1, 25000, 0, -32495, 1, 15, 1, 17, 2}},
      {"double-rate source", 2000, 1, {100, 0, 4800, 0, 30010, -1, -30000, 3, 5, 4, 7, 5}},
      {"triple-rate source covers one frame", 3000, 1, {100, 0, 4800, 0, 30000, 2, -30000, 3, 5, 4, 7, 5}},
  };
  // At double rate the steps of 2 land on positions 0 and 2 only, so just target frames 1 and 2
  // change. At triple rate the second step, position 3, is already past the three-frame source.
  for (const Case& c : cases) {
    TrackPtr t = makeTrack(target);
    TrackPtr s = makeTrack(source, c.sourceRate);
    EXPECT_TRUE(audio::add(t.get(), s.get(), c.offsetMs)) << c.name;
    EXPECT_EQ(t->decoded.samples, c.want) << c.name;
    EXPECT_EQ(t->decoded.frameCount(), 6u) << c.name;
  }

  // A track mixed into itself reads its own original samples.
  TrackPtr self = makeTrack(target);
  // Worked: frame 2 becomes 30000 + (-200) = 29800. If the mix read samples it had already
  // changed, frame 2 would add -100 and give 29900.
  ASSERT_TRUE(audio::add(self.get(), self.get(), 1));
  EXPECT_EQ(self->decoded.samples, (Samples{100, 0, -100, 1, 29800, 3, 0, 5, -29995, 7, 12, 9}));

  TrackPtr t = makeTrack(target);
  TrackPtr mono = makeTrack({1, 2, 3}, 1000, 1);
  TrackPtr empty = makeTrack({});
  TrackPtr noRate = makeTrack({1, 2}, 0);
  // Refused: a null track on either side, a negative offset, mono against stereo in either order,
  // and a source with no rate. An empty source or an empty target is a success that changes
  // nothing.
  EXPECT_FALSE(audio::add(nullptr, t.get(), 0));
  EXPECT_FALSE(audio::add(t.get(), nullptr, 0));
  EXPECT_FALSE(audio::add(t.get(), t.get(), -1));
  EXPECT_FALSE(audio::add(t.get(), mono.get(), 0));
  EXPECT_FALSE(audio::add(mono.get(), t.get(), 0));
  EXPECT_FALSE(audio::add(t.get(), noRate.get(), 0));
  EXPECT_TRUE(audio::add(t.get(), empty.get(), 0));
  EXPECT_TRUE(audio::add(empty.get(), t.get(), 0));
  EXPECT_EQ(t->decoded.samples, target);
  EXPECT_TRUE(empty->decoded.samples.empty());
}

TEST(TrackEdits, AddResamplesToTheTargetRate) {
  // The source is read at half steps: its 22050 frames (one second at 22050 Hz) cover 44100 frames
  // of the 44100 Hz target, one second too, ending on the source's last value held; the rest of the
  // target stays silent.
  TrackPtr target(audio::form(0, 3000, "sine", "both"));
  // The source is 22050 frames of 1000 on both channels at 22050 Hz. The target is 3 s of
  // zero-frequency silence, which is 132300 frames.
  TrackPtr source = makeTrack(Samples(2 * 22050, 1000), 22050);
  ASSERT_TRUE(audio::add(target.get(), source.get(), 0));
  const Samples left = channel(target.get(), 0);
  EXPECT_EQ(Samples(left.begin(), left.begin() + 44100), Samples(44100, 1000));
  // 132300 frames less the 44100 covered leaves 88200 silent left-channel samples.
  EXPECT_EQ(Samples(left.begin() + 44100, left.end()), Samples(88200, 0));
}

TEST(TrackEdits, TrimKeepsOneStretch) {
  // Trim keeps frames from start up to but not including end, with end cut to the track length:
  // 2..4 keeps frames 2 and 3, and 4..100 keeps the last two. A start at or past the end leaves an
  // empty track and still succeeds. An end before the start, or a negative start, fails and leaves
  // the samples as they were.
  const Samples six = {0, 10, 1, 11, 2, 12, 3, 13, 4, 14, 5, 15};
  struct Case {
    std::int64_t start;
    std::int64_t end;
    bool ok;
    Samples want;
  };
  const Case cases[] = {
      {2, 4, true, {2, 12, 3, 13}},
      {4, 100, true, {4, 14, 5, 15}},
      {0, 1000000000, true, six},
      {3, 3, true, {}},
      {7, 9, true, {}},
      {500, 250, false, six},
      {-1, 2, false, six},
  };
  for (const Case& c : cases) {
    TrackPtr t = makeTrack(six);
    EXPECT_EQ(audio::trim(t.get(), c.start, c.end), c.ok) << c.start << ".." << c.end;
    EXPECT_EQ(t->decoded.samples, c.want) << c.start << ".." << c.end;
    // An empty result loses its mixer handle, and any other result has one.
    EXPECT_EQ(t->mixerHandle != nullptr, !c.want.empty()) << c.start << ".." << c.end;
  }
  EXPECT_FALSE(audio::trim(nullptr, 0, 1));
  TrackPtr noRate = makeTrack({1, 2}, 0);
  EXPECT_FALSE(audio::trim(noRate.get(), 0, 1));
}

TEST(TrackEdits, PitchAndSpeedResample) {
  // Pitch keeps the frame count and reads output frame i at position factor * i, giving silence
  // past the end. Speed reads the same way but sets the length to frames / factor rounded to
  // nearest. With 4 frames, a factor of 3.0 gives 1 frame, 8.0 (0.5) gives 1, 10.0 (0.4) gives
  // none, and 0.3 gives 13.
  const Samples four = {1, -1, 2, -2, 100, -100, 7, -7};
  struct Case {
    bool isSpeed;
    double factor;
    Samples want;  // Python: positions factor * i, linear interpolation, halves away from zero
  };
  // Worked, speed 0.5: position 2.5 lies halfway between 100 and 7, giving 53.5, which rounds to
  // 54. Positions 3 and 3.5 both give 7, because the last frame pairs with itself.
  const Case cases[] = {
      {false, 2.0, {1, -1, 100, -100, 0, 0, 0, 0}},
      {false, 0.5, {1, -1, 2, -2, 2, -2, 51, -51}},
      {false, 0.75, {1, -1, 2, -2, 51, -51, 77, -77}},
      {false, 1.0, four},
      {true, 2.0, {1, -1, 100, -100}},
      {true, 0.5, {1, -1, 2, -2, 2, -2, 51, -51, 100, -100, 54, -54, 7, -7, 7, -7}},
      {true, 3.0, {1, -1}},
      {true, 8.0, {1, -1}},
      {true, 10.0, {}},
      {true, 0.3, {1, -1, 1, -1, 2, -2, 2, -2, 22, -22, 51, -51, 80, -80, 91, -91, 63, -63, 35, -35,
                   7, -7, 7, -7, 7, -7}},
      {true, 1.0, four},
  };
  for (const Case& c : cases) {
    TrackPtr t = makeTrack(four);
    EXPECT_TRUE(c.isSpeed ? audio::speed(t.get(), c.factor) : audio::pitch(t.get(), c.factor))
        << c.isSpeed << " " << c.factor;
    EXPECT_EQ(t->decoded.samples, c.want) << (c.isSpeed ? "speed " : "pitch ") << c.factor;
    // Neither edit changes the sample rate.
    EXPECT_EQ(t->decoded.sampleRate, 1000u);
  }

  const double inf = std::numeric_limits<double>::infinity();
  // Zero, negative, NaN and infinite factors are refused by both edits and leave the samples
  // unchanged.
  const double refusedFactors[] = {0.0, -1.0, std::nan(""), inf, -inf};
  for (double f : refusedFactors) {
    TrackPtr t = makeTrack(four);
    EXPECT_FALSE(audio::speed(t.get(), f)) << f;
    EXPECT_FALSE(audio::pitch(t.get(), f)) << f;
    EXPECT_EQ(t->decoded.samples, four);
  }
  // Factors so small that the new length cannot be held fail before allocating.
  const double tinyFactors[] = {1e-12, 1e-300, 5e-324};
  for (double f : tinyFactors) {
    TrackPtr t = makeTrack(four);
    EXPECT_FALSE(audio::speed(t.get(), f)) << f;
    EXPECT_EQ(t->decoded.samples, four);
  }
  EXPECT_FALSE(audio::speed(nullptr, 2.0));
  EXPECT_FALSE(audio::pitch(nullptr, 2.0));
  TrackPtr empty = makeTrack({});
  // Null tracks fail, but an empty track is a success for both edits.
  EXPECT_TRUE(audio::speed(empty.get(), 2.0));
  EXPECT_TRUE(audio::pitch(empty.get(), 2.0));

  TrackPtr tone(audio::form(440, 1000, "sine", "both"));
  // Pitch 2.0 on one second keeps 44100 frames. Output frames from 22050 on read positions past
  // the end, so the interleaved samples from index 44100 on are zero. Speed 2.0 then halves the
  // length to 22050 frames.
  ASSERT_TRUE(audio::pitch(tone.get(), 2.0));
  EXPECT_EQ(tone->decoded.frameCount(), 44100u);
  EXPECT_EQ(Samples(tone->decoded.samples.begin() + 44100, tone->decoded.samples.end()), Samples(44100, 0));
  ASSERT_TRUE(audio::speed(tone.get(), 2.0));
  EXPECT_EQ(tone->decoded.frameCount(), 22050u);
}

TEST(TrackPlayback, ClockFollowsTheTrackAndResetsOnEdit) {
  TrackPtr t(audio::form(440, 100, "sine", "both"));
  // The clock starts at the given offset, here 400, so after a 50 ms sleep pause must report at
  // least 450. The slack bounds how far a slow scheduler may push it, and a paused clock no longer
  // moves.
  ASSERT_TRUE(audio::play(t.get(), 400, false));
  std::this_thread::sleep_for(50ms);
  const std::uint64_t paused = audio::pause(t.get());
  EXPECT_GE(paused, 450u);
  EXPECT_LT(paused, 450u + kSchedulerSlackMs);
  EXPECT_EQ(audio::currentOffset(t.get()), paused);

  ASSERT_TRUE(audio::play(t.get(), 0, true));
  // Trim builds a new mixer handle. Through GetCurrentOffset the old handle then reads 0, and the
  // new clock starts stopped at 0 even though the track was playing before the edit.
  void* before = t->mixerHandle;
  ASSERT_TRUE(audio::trim(t.get(), 0, 50));
  EXPECT_NE(t->mixerHandle, nullptr);
  EXPECT_EQ(GetCurrentOffset(before), 0u);  // the old clock is gone
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(audio::currentOffset(t.get()), 0u);  // a fresh clock, stopped

  ASSERT_TRUE(audio::play(t.get(), 0, false));
  // clear stops the clock without resetting it: the offset read right after stays fixed across a
  // 20 ms sleep.
  audio::clear();
  const std::uint64_t cleared = audio::currentOffset(t.get());
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(audio::currentOffset(t.get()), cleared);

  TrackPtr mono = makeTrack({1, 2, 3}, 1000, 1);
  // A mono track gets no mixer handle, so play fails and pause and currentOffset return 0, just as
  // they do for a null track.
  EXPECT_EQ(mono->mixerHandle, nullptr);
  EXPECT_FALSE(audio::play(mono.get(), 0, false));
  EXPECT_EQ(audio::pause(mono.get()), 0u);
  EXPECT_EQ(audio::currentOffset(mono.get()), 0u);
  EXPECT_FALSE(audio::play(nullptr, 0, false));
  EXPECT_EQ(audio::pause(nullptr), 0u);
  audio::close(nullptr);
}

TEST(TrackInspect, ViewAndClearedView) {
  // inspect exposes the track's own buffer rather than a copy: the pointer matches
  // decoded.samples.data(). sampleCount counts interleaved samples, 4 here for 2 frames.
  TrackPtr t = makeTrack({1, 2, 3, 4}, 8000);
  audio::TrackAudioView view;
  ASSERT_TRUE(audio::inspect(t.get(), &view));
  EXPECT_EQ(view.samples, t->decoded.samples.data());
  EXPECT_EQ(view.sampleCount, 4u);
  EXPECT_EQ(view.sampleRate, 8000u);
  EXPECT_EQ(view.channels, 2u);

  TrackPtr empty = makeTrack({}, 8000);
  // An empty track fails and resets every field of the view to zero or null.
  EXPECT_FALSE(audio::inspect(empty.get(), &view));
  EXPECT_EQ(view.samples, nullptr);
  EXPECT_EQ(view.sampleCount, 0u);
  EXPECT_EQ(view.sampleRate, 0u);
  EXPECT_EQ(view.channels, 0u);
  // The view is filled again first, so the null-track case shows it being cleared once more. A
  // null view pointer simply fails.
  ASSERT_TRUE(audio::inspect(t.get(), &view));
  EXPECT_FALSE(audio::inspect(nullptr, &view));
  EXPECT_EQ(view.samples, nullptr);
  EXPECT_FALSE(audio::inspect(t.get(), nullptr));
}

TEST(TrackFiles, OpenAndSave) {
  // openFile converts to stereo at the file's rate: a mono sample is copied to both channels, and
  // a third channel is dropped.
  sorrel::testing::ScratchDir dir;
  using sorrel::testing::Bytes;
  using sorrel::testing::chunk;
  using sorrel::testing::fmtBody;
  using sorrel::testing::riff;
  using sorrel::testing::s16Body;
  struct Case {
    const char* name;
    Bytes file;
    Samples want;  // as stereo
  };
  const Case cases[] = {
      {"mono duplicated", riff({chunk("fmt ", fmtBody(1, 1, 8000, 16)), chunk("data", s16Body({-3, 5}))}),
       {-3, -3, 5, 5}},
      {"stereo kept", riff({chunk("fmt ", fmtBody(1, 2, 8000, 16)), chunk("data", s16Body({-3, 5}))}),
       {-3, 5}},
      {"third channel dropped",
       riff({chunk("fmt ", fmtBody(1, 3, 8000, 16)), chunk("data", s16Body({-3, -4, -5}))}), {-3, -4}},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("in.wav");
    sorrel::testing::writeFile(path, c.file);
    TrackPtr t(audio::openFile(path.c_str()));
    ASSERT_NE(t.get(), nullptr) << c.name;
    EXPECT_EQ(t->decoded.samples, c.want) << c.name;
    EXPECT_EQ(t->decoded.sampleRate, 8000u);
    EXPECT_NE(t->mixerHandle, nullptr);
  }
  // Dropping the last byte cuts the data chunk short, so the open fails. A missing path or a null
  // path fails too.
  Bytes truncated = cases[1].file;
  truncated.pop_back();
  sorrel::testing::writeFile(dir.file("cut.wav"), truncated);
  EXPECT_EQ(audio::openFile(dir.file("cut.wav").c_str()), nullptr);
  EXPECT_EQ(audio::openFile(dir.file("missing.wav").c_str()), nullptr);
  EXPECT_EQ(audio::openFile(nullptr), nullptr);

  TrackPtr tone(audio::form(440, 1, "sine", "left"));
  const std::string saved = dir.file("tone.wav");
  // Round trip of a left-only tone through save and then openFile.
  ASSERT_TRUE(audio::save(tone.get(), saved.c_str()));
  TrackPtr back(audio::openFile(saved.c_str()));
  ASSERT_NE(back.get(), nullptr);
  // Positive samples lose one step in 32767 on the way back; silence and negatives stay.
  Samples want;
  // Worked: 24575 * 32767 / 32768 = 24574.25, which rounds to 24574, while 1540 gives 1539.95 and
  // rounds back to 1540.
  for (std::int16_t s : kSine440) want.push_back(s > 0 ? static_cast<std::int16_t>(std::lround(s * 32767.0 / 32768.0)) : s);
  EXPECT_EQ(channel(back.get(), 0), want);
  EXPECT_EQ(channel(back.get(), 1), Samples(44, 0));
  // save refuses a null track, a null path, and a path inside a folder that does not exist.
  EXPECT_FALSE(audio::save(nullptr, saved.c_str()));
  EXPECT_FALSE(audio::save(tone.get(), nullptr));
  EXPECT_FALSE(audio::save(tone.get(), dir.file("no/folder/x.wav").c_str()));
}

}  // namespace
