// Tone detection: strengths of known signals, the one-pass search against single-frequency passes,
// and whole searches against an independent search in Python over real files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/tone_detection.h"
#include "wav_test_support.h"

namespace {

namespace audio = sorrel::audio;
using audio::FrequencyMatch;
using audio::Track;
using audio::TrackAudioView;
using sorrel::testing::quoted;
using sorrel::testing::runCommand;
using sorrel::testing::ScratchDir;
using Samples = std::vector<std::int16_t>;

struct TrackPtr {
  Track* track;
  explicit TrackPtr(Track* t) : track(t) {}
  TrackPtr(TrackPtr&& other) noexcept : track(other.track) { other.track = nullptr; }
  ~TrackPtr() { audio::close(track); }
  Track* get() const { return track; }
};

TrackPtr makeTrack(Samples samples, std::uint32_t rate, std::uint16_t channels) {
  Track* t = new Track;
  t->decoded.samples = std::move(samples);
  t->decoded.sampleRate = rate;
  t->decoded.channels = channels;
  return TrackPtr(t);
}

TrackAudioView viewOf(const Track* track) {
  TrackAudioView view;
  EXPECT_TRUE(audio::inspect(track, &view));
  return view;
}

// Interleaved frames: a sine on the chosen channels over [from, to), silence elsewhere.
Samples toneFrames(std::uint64_t frames, std::uint16_t channels, double rate, double frequency,
                   double amplitude, std::uint64_t from, std::uint64_t to, int channelMask = ~0) {
  Samples out(frames * channels, 0);
  for (std::uint64_t f = from; f < to && f < frames; ++f) {
    const double v = amplitude * std::sin(2 * audio::kPi * frequency * (f - from) / rate);
    for (std::uint16_t c = 0; c < channels; ++c)
      if (channelMask & (1 << c)) out[f * channels + c] = static_cast<std::int16_t>(std::lround(v));
  }
  return out;
}

TEST(ToneCeiling, SaturatesAtBothEnds) {
  struct Case {
    long double x;
    std::uint64_t expected;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {-5.0L, 0},
      {0.0L, 0},
      {std::numeric_limits<long double>::quiet_NaN(), 0},
      {0.1L, 1},
      {801.8181818L, 802},  // 44100 * 8 / 440
      {80.0L, 80},
      {18446744073709551615.0L, max},
      {1e30L, max},
      {std::numeric_limits<long double>::infinity(), max},
  };
  for (const Case& c : cases) EXPECT_EQ(audio::ceilToUint64(c.x), c.expected) << (double)c.x;
}

TEST(ToneStrength, PureToneScoresOneSilenceAndDcScoreZero) {
  // 100 Hz at a 1000 Hz rate: 80 frames are eight whole periods. The samples are rounded to 16
  // bits, so the score is 1 only to within that rounding.
  for (double amplitude : {30000.0, 3000.0, 300.0}) {
    TrackPtr t = makeTrack(toneFrames(80, 2, 1000, 100, amplitude, 0, 80, 1), 1000, 2);
    EXPECT_NEAR(audio::frequencyStrengthInWindow(viewOf(t.get()), 100, 0, 80), 1.0, 2e-3)
        << amplitude;
  }
  TrackPtr silent = makeTrack(Samples(160, 0), 1000, 2);
  EXPECT_EQ(audio::frequencyStrengthInWindow(viewOf(silent.get()), 100, 0, 80), 0.0);
  TrackPtr dc = makeTrack(Samples(160, 12345), 1000, 2);
  EXPECT_EQ(audio::frequencyStrengthInWindow(viewOf(dc.get()), 100, 0, 80), 0.0);

  TrackPtr tone = makeTrack(toneFrames(80, 2, 1000, 100, 20000, 0, 80), 1000, 2);
  const TrackAudioView view = viewOf(tone.get());
  EXPECT_EQ(audio::frequencyStrengthInWindow(view, 100, 0, 3), 0.0);  // under 4 frames
  EXPECT_EQ(audio::frequencyStrengthInWindow(view, 100, 10, 10), 0.0);
  EXPECT_EQ(audio::frequencyStrengthInWindow(view, 0, 0, 80), 0.0);
  EXPECT_EQ(audio::frequencyStrengthInWindow(view, -100, 0, 80), 0.0);
  // A tone far from the measured frequency scores near 0.
  EXPECT_LT(audio::frequencyStrengthInWindow(view, 300, 0, 80), 0.01);
}

TEST(ToneStrength, ReadsOutsideTheTrackAsSilence) {
  TrackPtr t = makeTrack({100, -100, 200, -200}, 1000, 2);
  const TrackAudioView view = viewOf(t.get());
  EXPECT_EQ(audio::audioFrameCount(view), 2u);
  EXPECT_EQ(audio::audioSampleAt(view, 1, 1), -200 / 32768.0);
  EXPECT_EQ(audio::audioSampleAt(view, 2, 0), 0.0);   // past the last frame
  EXPECT_EQ(audio::audioSampleAt(view, 0, 2), 0.0);   // no third channel
  EXPECT_EQ(audio::audioSampleAt(TrackAudioView{}, 0, 0), 0.0);
  EXPECT_EQ(audio::audioFrameCount(TrackAudioView{}), 0u);
  // A window reaching past the end measures what is there, padded with silence.
  EXPECT_GE(audio::strongestFrequencyMatch(view, 100, 5, 0, 50), 0.0);
}

// The search measures all candidates in one pass; it must give exactly what separate passes give.
TEST(ToneStrength, OnePassOverCandidatesEqualsSeparatePasses) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-3000, 3000);
  const std::uint64_t frames = 6000;
  Samples samples = toneFrames(frames, 2, 44100, 440, 9000, 1000, 5000, 1);
  for (std::int16_t& s : samples) s = static_cast<std::int16_t>(s + noise(rng));
  TrackPtr t = makeTrack(std::move(samples), 44100, 2);
  const TrackAudioView view = viewOf(t.get());
  struct Case {
    double frequency, tolerance;
  };
  const Case cases[] = {{440, 8.8}, {440, 0}, {4, 6}, {22000, 200}, {1000, 30}};
  for (const Case& c : cases) {
    for (std::uint64_t start = 0; start + 882 <= frames + 300; start += 611) {
      const std::uint64_t end = start + 882;  // the last windows reach past the end
      double expected = audio::frequencyStrengthInWindow(view, c.frequency, start, end);
      if (c.tolerance > 0) {
        for (double f : {c.frequency - c.tolerance, c.frequency - c.tolerance / 2,
                         c.frequency + c.tolerance / 2, c.frequency + c.tolerance}) {
          if (f > 0 && f < 22050)
            expected = std::max(expected, audio::frequencyStrengthInWindow(view, f, start, end));
        }
      }
      EXPECT_EQ(audio::strongestFrequencyMatch(view, c.frequency, c.tolerance, start, end), expected)
          << c.frequency << " " << c.tolerance << " at " << start;
    }
  }
}

TEST(ToneSearch, EdgesOfTheSearch) {
  // Shorter than 4 frames: nothing scores.
  TrackPtr tiny = makeTrack({1000, 1000, -1000, -1000, 1000, 1000}, 1000, 2);
  EXPECT_TRUE(audio::findFrequencyMatches(viewOf(tiny.get()), 100, 5, 0, 0.55).empty());
  EXPECT_TRUE(audio::findFrequencyMatches(TrackAudioView{}, 100, 5, 0, 0.55).empty());

  // 100 Hz at 1000 Hz: window 80, hop 20. A tone to the very end gives one run closed after the
  // loop, ending at the last frame.
  TrackPtr toEnd = makeTrack(toneFrames(400, 2, 1000, 100, 20000, 0, 400), 1000, 2);
  std::vector<FrequencyMatch> m = audio::findFrequencyMatches(viewOf(toEnd.get()), 100, 5, 0, 0.55);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].startFrame, 0u);
  EXPECT_EQ(m[0].endFrame, 400u);
  // A minimum duration longer than the run drops it; one exactly as long keeps it.
  EXPECT_TRUE(audio::findFrequencyMatches(viewOf(toEnd.get()), 100, 5, 401, 0.55).empty());
  EXPECT_EQ(audio::findFrequencyMatches(viewOf(toEnd.get()), 100, 5, 400, 0.55).size(), 1u);

  // A 20 ms window resolves 50 Hz: a tone 50 Hz off is found only when the tolerance reaches it.
  TrackPtr detuned = makeTrack(toneFrames(44100, 2, 44100, 490, 20000, 0, 44100), 44100, 2);
  EXPECT_EQ(audio::findFrequencyMatches(viewOf(detuned.get()), 440, 50, 0, 0.55).size(), 1u);
  EXPECT_TRUE(audio::findFrequencyMatches(viewOf(detuned.get()), 440, 0, 0, 0.55).empty());
}

struct ReferenceRun {
  std::uint64_t startFrame, endFrame, startMs, endMs;
};

std::vector<ReferenceRun> referenceSearch(const std::string& wav, double frequency,
                                          double tolerance, std::uint64_t minimumMs,
                                          double threshold) {
  std::ostringstream command;
  command.precision(17);
  command << SORREL_TEST_PYTHON << " " << quoted(SORREL_TONE_REFERENCE) << " " << quoted(wav) << " "
          << frequency << " " << tolerance << " " << minimumMs << " " << threshold;
  const auto result = runCommand(command.str());
  EXPECT_EQ(result.status, 0) << command.str();
  std::vector<ReferenceRun> runs;
  std::istringstream in(result.output);
  ReferenceRun r;
  while (in >> r.startFrame >> r.endFrame >> r.startMs >> r.endMs) runs.push_back(r);
  return runs;
}

void expectSameRuns(const std::vector<FrequencyMatch>& got, const std::vector<ReferenceRun>& want,
                    const std::string& label) {
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].startFrame, want[i].startFrame) << label << " run " << i;
    EXPECT_EQ(got[i].endFrame, want[i].endFrame) << label << " run " << i;
  }
}

// A 440 Hz tone between two silences, made by sox: found where the tone is, within a window
// (20 ms at 44.1 kHz) of its true edges, and exactly where an independent search finds it.
TEST(ToneSearch, SoxToneBetweenSilencesMatchesIndependentSearch) {
  if (std::string(SORREL_TEST_SOX).empty()) GTEST_SKIP() << "sox not found";
  ScratchDir dir;
  struct Case {
    const char* label;
    int rate, channels;
    const char* effect;        // sox effects after the output file
    double toneStartMs, toneEndMs;
    double frequency, tolerance;
    std::uint64_t minimumMs;
    double threshold;
    std::size_t runs;
  };
  const Case cases[] = {
      {"44.1k mono", 44100, 1, "synth 0.3 sine 440 vol 0.5 pad 0.25 0.35", 250, 550, 440, 8.8, 0,
       0.55, 1},
      {"44.1k quiet", 44100, 1, "synth 0.3 sine 440 vol 0.02 pad 0.25 0.35", 250, 550, 440, 8.8, 0,
       0.55, 1},
      {"8k stereo", 8000, 2, "synth 0.4 sine 440 vol 0.7 pad 0.13 0.21", 130, 530, 440, 8.8, 0, 0.55,
       1},
      {"8k minimum too long", 8000, 2, "synth 0.4 sine 440 vol 0.7 pad 0.13 0.21", 130, 530, 440, 8.8,
       500, 0.55, 0},
      {"8k other tone", 8000, 1, "synth 0.4 sine 1000 vol 0.7 pad 0.13 0.21", 0, 0, 440, 8.8, 0,
       0.55, 0},
      {"8k low threshold", 8000, 1, "synth 0.4 sine 445 vol 0.7 pad 0.13 0.21", 130, 530, 440, 0, 0,
       0.3, 1},
  };
  for (const Case& c : cases) {
    const std::string wav = dir.file("tone.wav");
    const std::string command = std::string(SORREL_TEST_SOX) + " -D -n -r " + std::to_string(c.rate) +
                                " -b 16 -c " + std::to_string(c.channels) + " " + quoted(wav) + " " +
                                c.effect + " 2>&1";
    ASSERT_EQ(runCommand(command).status, 0) << command;
    TrackPtr track(audio::openFile(wav.c_str()));
    ASSERT_NE(track.get(), nullptr) << c.label;
    const auto got = audio::findFrequencyMatches(viewOf(track.get()), c.frequency, c.tolerance,
                                                 c.minimumMs, c.threshold);
    expectSameRuns(got, referenceSearch(wav, c.frequency, c.tolerance, c.minimumMs, c.threshold),
                   c.label);
    ASSERT_EQ(got.size(), c.runs) << c.label;
    if (c.runs == 1) {
      const double window = std::max(c.rate / 50.0, std::ceil(c.rate * 8 / c.frequency));
      const double start = got[0].startFrame, end = got[0].endFrame;
      const double toneStart = c.toneStartMs * c.rate / 1000, toneEnd = c.toneEndMs * c.rate / 1000;
      EXPECT_GE(start, toneStart - window) << c.label;
      EXPECT_LE(start, toneStart) << c.label;
      EXPECT_GE(end, toneEnd) << c.label;
      EXPECT_LE(end, toneEnd + window) << c.label;
    }
  }
}

// Tracks made here and saved as WAV: several tones, a tone on one channel only, and a low rate
// where the window is eight periods rather than the 20 ms floor.
TEST(ToneSearch, SynthesisedTracksMatchIndependentSearch) {
  ScratchDir dir;
  struct Case {
    const char* label;
    Samples samples;
    std::uint32_t rate;
    double frequency, tolerance;
    std::uint64_t minimumMs;
    double threshold;
  };
  Samples twoBursts = toneFrames(30000, 2, 44100, 440, 12000, 2000, 9000);
  const Samples second = toneFrames(30000, 2, 44100, 440, 25000, 17000, 26000, 2);
  for (std::size_t i = 0; i < twoBursts.size(); ++i) twoBursts[i] = static_cast<std::int16_t>(twoBursts[i] + second[i]);
  const Case cases[] = {
      {"two bursts", twoBursts, 44100, 440, 8.8, 0, 0.55},
      {"two bursts, long minimum", twoBursts, 44100, 440, 8.8, 180, 0.55},
      {"two bursts, high threshold", twoBursts, 44100, 440, 8.8, 0, 1.5},
      {"low rate", toneFrames(1000, 2, 1000, 100, 15000, 200, 500, 2), 1000, 100, 5, 0, 0.55},
      {"low rate, threshold 0.9", toneFrames(1000, 2, 1000, 100, 15000, 213, 577), 1000, 100, 0, 0,
       0.9},
  };
  for (const Case& c : cases) {
    TrackPtr track = makeTrack(c.samples, c.rate, 2);
    const std::string wav = dir.file("synth.wav");
    ASSERT_TRUE(audio::save(track.get(), wav.c_str()));
    const auto got = audio::findFrequencyMatches(viewOf(track.get()), c.frequency, c.tolerance,
                                                 c.minimumMs, c.threshold);
    expectSameRuns(got, referenceSearch(wav, c.frequency, c.tolerance, c.minimumMs, c.threshold),
                   c.label);
  }
}

}  // namespace
