// The Audio natives and Audio.findFrequency, called with argument vectors.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <unistd.h>

#include "audio/audio.h"
#include "test_support.h"
#include "tests/common/scratch_dir.h"

namespace {

using namespace engine_test;

// A play/pause pair on a loaded machine may be this far apart.
constexpr std::int64_t kSchedulerSlackMs = 2000;

using sorrel_test::ScratchDir;

// Unpacks a native's multiple return values. When there are none, the expectation fails and a
// reference to a function-local empty vector is returned, so the reference stays valid.
const std::vector<Variable>& multi(const Variable& v) {
  const std::vector<Variable>* values = sorrel::multiValuesPtr(v);
  EXPECT_NE(values, nullptr);
  static const std::vector<Variable> none;
  return values ? *values : none;
}

// FormAudio takes frequency, length in milliseconds, shape and side, in that order.
Variable form(int frequency, int lengthMs, const char* shape = "sine", const char* side = "both") {
  return sorrel::FormAudio({Variable(frequency), Variable(lengthMs), Variable(shape), Variable(side)});
}

// Frees the script's track at the end of a test.
struct Held {
  // The script-level track value. It may be nil or already freed, since freeing those does
  // nothing.
  Variable track;
  ~Held() { sorrel::FreeAudio({track}); }
};

// Opening returns the track pointer and a success flag. A saved tone opens. Text with a .wav name,
// a missing file and an empty path give nil and false.
TEST(AudioModule, OpenReadsWavFilesOnly) {
  ScratchDir dir;
  Held made{form(440, 50)};
  ASSERT_EQ(made.track.type, VarType::Pointer);
  ASSERT_TRUE(sorrel::SaveAudio({made.track, Variable(dir.file("a.wav"))}).boolValue());
  {
    std::ofstream junk(dir.file("junk.wav"));
    junk << "not a wave file at all";
  }
  struct Case {
    std::string path;
    bool opens;
  };
  const Case cases[] = {{dir.file("a.wav"), true}, {dir.file("junk.wav"), false},
                        {dir.file("missing.wav"), false}, {"", false}};
  for (const Case& c : cases) {
    const std::vector<Variable> result = multi(sorrel::OpenAudio({Variable(c.path)}));
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[1].boolValue(), c.opens) << c.path;
    EXPECT_EQ(result[0].type, c.opens ? VarType::Pointer : VarType::Nil) << c.path;
    // Each result is freed, including the nil ones from failed opens.
    sorrel::FreeAudio({result[0]});
  }
  // The path type is checked before the track. A nil track with a string path only makes Save
  // return false.
  EXPECT_EQ(errorOf([] { sorrel::OpenAudio({Variable(3)}); }), "Audio.open: path must be a string");
  EXPECT_EQ(errorOf([] { sorrel::SaveAudio({Variable(), Variable(1)}); }),
            "Audio.save: path must be a string");
  EXPECT_FALSE(sorrel::SaveAudio({Variable(), Variable(dir.file("b.wav"))}).boolValue());
}

// The third argument is an offset in milliseconds. Pause returns the position: an Int below 2^31,
// a Float from there on.
TEST(AudioModule, PlayOffsetsTruncateAndSaturate) {
  Held t{form(440, 100)};
  struct Case {
    const char* label;
    Args args;
    double from;  // expected position right after play, before any slack
  };
  // Negative and NaN offsets start at 0, and 1500.9 truncates to 1500. 3e9 is kept beyond the int
  // range, so Pause reports it as a Float.
  const Case cases[] = {
      {"no offset", {t.track, Variable(false)}, 0},
      {"negative", {t.track, Variable(true), Variable(-10)}, 0},
      {"NaN", {t.track, Variable(true), Variable(std::nanf(""))}, 0},
      {"fraction truncated", {t.track, Variable(false), Variable(1500.9f)}, 1500},
      {"past the int range", {t.track, Variable(false), Variable(3e9f)}, 3e9},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(sorrel::PlayAudio(c.args).boolValue()) << c.label;
    const Variable position = sorrel::PauseAudio({t.track});
    // The reading is taken as a double whichever type Pause chose, so both ranges compare alike.
    const double ms = position.type == VarType::Int ? position.intValue() : position.floatValue();
    EXPECT_EQ(position.type, c.from < 2147483648.0 ? VarType::Int : VarType::Float) << c.label;
    // Play and Pause are separate calls, so the position may have advanced by up to the slack.
    EXPECT_GE(ms, c.from) << c.label;
    EXPECT_LE(ms, c.from + kSchedulerSlackMs) << c.label;
  }
  // An offset of 1e30 saturates instead of overflowing the conversion.
  EXPECT_TRUE(sorrel::PlayAudio({t.track, Variable(false), Variable(1e30f)}).boolValue());
  sorrel::PauseAudio({t.track});
  // A missing offset is allowed, but an explicit nil third argument counts as given and must be
  // numeric.
  EXPECT_EQ(errorOf([&] { sorrel::PlayAudio({t.track}); }), "Audio.play: missing argument 2");
  EXPECT_EQ(errorOf([&] { sorrel::PlayAudio({t.track, Variable(true), Variable()}); }),
            "Audio.play: offset must be numeric");
  EXPECT_EQ(errorOf([] { sorrel::PlayAudio({Variable(1), Variable(true)}); }),
            "Audio.play: track must be a pointer");
  // Pausing the null track reports position 0 as an Int. Clearing with no arguments returns nil.
  EXPECT_EQ(sorrel::PauseAudio({Variable()}).type, VarType::Int);
  EXPECT_EQ(sorrel::PauseAudio({Variable()}).intValue(), 0);
  EXPECT_TRUE(sorrel::ClearAudio({}).isNil());
}

// Each native fetches all its arguments, then checks them in a fixed order, and the first failing
// check names the error.
TEST(AudioModule, ArgumentChecksInOrder) {
  Held t{form(440, 100)};
  struct Case {
    const char* label;
    std::function<Variable()> call;
    std::string error;
  };
  // Frequency and length are checked before shape, so "Sine" is reported only once both are valid.
  // Shape and side names are case-sensitive. A missing fourth argument wins over a bad frequency,
  // because fetching comes first. Pitch and speed reject zero, negatives, infinity and NaN with
  // the same message.
  const Case cases[] = {
      {"form: negative frequency", [] { return form(-1, 100, "Sine", "up"); },
       "Audio.form: frequency must be 0 or greater"},
      {"form: negative length", [] { return form(1, -100, "Sine", "up"); },
       "Audio.form: lengthMS must be 0 or greater"},
      {"form: shape is case-sensitive", [] { return form(440, 100, "Sine", "up"); },
       "Audio.form: shape must be square, sine, or saw"},
      {"form: side", [] { return form(440, 100, "saw", "Both"); },
       "Audio.form: side must be left, right, or both"},
      {"form: all fetched first",
       [] { return sorrel::FormAudio({Variable(-1), Variable(1), Variable("sine")}); },
       "Audio.form: missing argument 4"},
      {"add: negative offset", [&] { return sorrel::AddAudio({t.track, t.track, Variable(-1)}); },
       "Audio.add: offsetMS must be 0 or greater"},
      {"add: source type", [&] { return sorrel::AddAudio({t.track, Variable(2), Variable(0)}); },
       "Audio.add: sourceTrack must be a pointer"},
      {"trim: negatives first",
       [&] { return sorrel::TrimAudio({t.track, Variable(-1), Variable(-2)}); },
       "Audio.trim: offsets must be 0 or greater"},
      {"trim: end before start",
       [&] { return sorrel::TrimAudio({t.track, Variable(100), Variable(50)}); },
       "Audio.trim: endOffsetMS must be greater than or equal to startOffsetMS"},
      {"pitch: zero", [&] { return sorrel::PitchAudio({t.track, Variable(0)}); },
       "Audio.pitch: factor must be greater than 0"},
      {"pitch: negative", [&] { return sorrel::PitchAudio({t.track, Variable(-1)}); },
       "Audio.pitch: factor must be greater than 0"},
      {"pitch: infinity",
       [&] { return sorrel::PitchAudio({t.track, Variable(std::numeric_limits<float>::infinity())}); },
       "Audio.pitch: factor must be greater than 0"},
      {"speed: NaN", [&] { return sorrel::SpeedAudio({t.track, Variable(std::nanf(""))}); },
       "Audio.speed: factor must be greater than 0"},
      {"speed: string", [&] { return sorrel::SpeedAudio({t.track, Variable("2")}); },
       "Audio.speed: factor must be numeric"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf([&] { c.call(); }), c.error) << c.label;

  // Frequency 0 makes silence of the asked length; factor 1 changes nothing.
  Held silent{form(0, 1000, "square", "left")};
  ASSERT_EQ(silent.track.type, VarType::Pointer);
  const auto* track = static_cast<sorrel::audio::Track*>(silent.track.pointerValue());
  EXPECT_EQ(track->decoded.samples.size(), 2u * 44100);
  for (std::int16_t s : track->decoded.samples) ASSERT_EQ(s, 0);
  // Pitch factor 1 must leave every sample as it was.
  const auto before = static_cast<sorrel::audio::Track*>(t.track.pointerValue())->decoded.samples;
  EXPECT_TRUE(sorrel::PitchAudio({t.track, Variable(1)}).boolValue());
  EXPECT_EQ(static_cast<sorrel::audio::Track*>(t.track.pointerValue())->decoded.samples, before);
  // Valid trim, add and speed calls on a live track return true.
  EXPECT_TRUE(sorrel::TrimAudio({t.track, Variable(10), Variable(60)}).boolValue());
  EXPECT_TRUE(sorrel::AddAudio({t.track, silent.track, Variable(5)}).boolValue());
  EXPECT_TRUE(sorrel::SpeedAudio({t.track, Variable(2)}).boolValue());
}

// Freed pointers and pointers that were never tracks count as the null track.
TEST(AudioModule, UnlistedPointersAreNullTracks) {
  // A freed track, a pointer to a plain int and nil all act as the null track. Every native
  // returns false, 0, an empty array or nil. The int stays 0 and no file is written.
  ScratchDir dir;
  Variable t = form(440, 100);
  Held other{form(440, 100)};
  sorrel::FreeAudio({t});
  // The track is freed twice. The second free finds nothing listed and does nothing.
  sorrel::FreeAudio({t});  // second free does nothing
  int notATrack = 0;
  const Variable foreign = ptr(&notATrack);
  for (const Variable& p : {t, foreign, Variable()}) {
    EXPECT_FALSE(sorrel::PlayAudio({p, Variable(true)}).boolValue());
    EXPECT_EQ(sorrel::PauseAudio({p}).intValue(), 0);
    EXPECT_FALSE(sorrel::SaveAudio({p, Variable(dir.file("x.wav"))}).boolValue());
    EXPECT_FALSE(sorrel::TrimAudio({p, Variable(0), Variable(10)}).boolValue());
    EXPECT_FALSE(sorrel::PitchAudio({p, Variable(2)}).boolValue());
    EXPECT_FALSE(sorrel::SpeedAudio({p, Variable(2)}).boolValue());
    EXPECT_FALSE(sorrel::AddAudio({other.track, p, Variable(0)}).boolValue());
    EXPECT_FALSE(sorrel::AddAudio({p, other.track, Variable(0)}).boolValue());
    const Variable found = sorrel::FindAudioFrequency({p, Variable(440)});
    ASSERT_EQ(found.type, VarType::Array);
    EXPECT_TRUE(found.array()->empty());
    EXPECT_TRUE(sorrel::FreeAudio({p}).isNil());
  }
  EXPECT_EQ(notATrack, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.wav")));
}

TEST(AudioFindFrequency, ArgumentChecks) {
  Held t{form(440, 200)};
  // This float is exactly 2^64. The product of two of these overflows to infinity.
  const float twoTo64 = 18446744073709551616.0f;
  struct Case {
    const char* label;
    Args args;
    std::string error;
  };
  // Frequency is checked before the track, so -1 is reported even for a nil track. 22050 is
  // exactly half of 44100 and is rejected, so the frequency must be strictly below. Infinity fails
  // the "0 or greater" check, not the "too large" one. The threshold must lie in (0, 2].
  const Case cases[] = {
      {"frequency 0", {t.track, Variable(0)}, "frequency must be greater than 0"},
      {"frequency -1 before the track", {Variable(), Variable(-1)},
       "frequency must be greater than 0"},
      {"frequency NaN", {t.track, Variable(std::nanf(""))}, "frequency must be greater than 0"},
      {"Nyquist", {t.track, Variable(22050)}, "frequency must be below the track Nyquist frequency"},
      {"tolerance", {t.track, Variable(440), Variable(-1)}, "toleranceHZ must be 0 or greater"},
      {"duration", {t.track, Variable(440), Variable(), Variable(-0.5f)},
       "minimumDurationMS must be 0 or greater"},
      {"duration 2^64", {t.track, Variable(440), Variable(), Variable(twoTo64)},
       "minimumDurationMS is too large"},
      {"duration infinite", {t.track, Variable(440), Variable(), Variable(twoTo64 * twoTo64)},
       "minimumDurationMS must be 0 or greater"},
      {"threshold 0", {t.track, Variable(440), Variable(), Variable(), Variable(0)},
       "threshold must be greater than 0 and no more than 2"},
      {"threshold 2.5", {t.track, Variable(440), Variable(), Variable(), Variable(2.5f)},
       "threshold must be greater than 0 and no more than 2"},
      {"missing frequency", {t.track}, "missing argument 2"},
      {"frequency type", {t.track, Variable("440")}, "frequency must be numeric"},
      {"tolerance type", {t.track, Variable(440), Variable("1")}, "toleranceHZ must be numeric"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errorOf([&] { sorrel::FindAudioFrequency(c.args); }),
              "Audio.findFrequency: " + c.error)
        << c.label;
  // Just below 2^64 is accepted; threshold 2 is allowed and finds nothing here.
  EXPECT_EQ(sorrel::FindAudioFrequency(
                {t.track, Variable(440), Variable(), Variable(std::nextafter(twoTo64, 0.0f))})
                .array()
                ->size(),
            0u);
  EXPECT_EQ(sorrel::FindAudioFrequency({t.track, Variable(440), Variable(), Variable(), Variable(2)})
                .array()
                ->size(),
            0u);
}

// audioOffsetVariable turns a frame index at a sample rate into milliseconds, rounding half up. A
// rate of 0 gives 0. Worked: 1 frame at 2000 Hz is 0.5 ms, which rounds to 1. 10780 frames at
// 44100 Hz is 244.44, which gives 244. At 1000 Hz, frame 2147483648 leaves the int range and comes
// back as a Float.
TEST(AudioFindFrequency, MillisecondsRoundHalfUpAndLeaveTheIntRange) {
  struct Case {
    std::uint64_t frame;
    std::uint32_t rate;
    VarType type;
    double ms;
  };
  const Case cases[] = {
      {0, 44100, VarType::Int, 0},
      {22050, 44100, VarType::Int, 500},
      {1, 2000, VarType::Int, 1},        // 0.5 ms rounds up
      {10780, 44100, VarType::Int, 244},  // 244.44
      {24642, 44100, VarType::Int, 559},  // 558.78
      {123, 0, VarType::Int, 0},
      {2147483647ull, 1000, VarType::Int, 2147483647.0},
      {2147483648ull, 1000, VarType::Float, 2147483648.0},
  };
  for (const Case& c : cases) {
    const Variable v = sorrel::audioOffsetVariable(c.frame, c.rate);
    ASSERT_EQ(v.type, c.type) << c.frame;
    const double ms = v.type == VarType::Int ? double(v.intValue()) : double(v.floatValue());
    EXPECT_EQ(ms, c.ms) << c.frame;
  }
}

// One run from the reference search, in milliseconds.
struct ReferenceRun {
  std::int64_t startMs, endMs;
};

// Runs the reference Python script through the shell on a WAV file with search parameters. It
// requires exit status 0 and reads its whole output.
std::vector<ReferenceRun> referenceSearch(const std::string& wav, const std::string& params) {
  const std::string command = std::string(SORREL_TEST_PYTHON) + " '" + SORREL_TONE_REFERENCE +
                              "' '" + wav + "' " + params;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  std::size_t n;
  while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  EXPECT_EQ(pipe ? ::pclose(pipe) : -1, 0) << command;
  std::vector<ReferenceRun> runs;
  std::istringstream in(output);
  std::int64_t startFrame, endFrame;
  ReferenceRun r;
  while (in >> startFrame >> endFrame >> r.startMs >> r.endMs) runs.push_back(r);
  return runs;
}

// Each match must be a table with exactly startMS and endMS as Ints, equal in count and value to
// the reference runs.
void expectRuns(const Variable& found, const std::vector<ReferenceRun>& want, const char* label) {
  ASSERT_EQ(found.type, VarType::Array) << label;
  ASSERT_EQ(found.array()->size(), want.size()) << label;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Variable& match = (*found.array())[i];
    ASSERT_EQ(match.type, VarType::Table) << label;
    ASSERT_EQ(match.table()->size(), 2u) << label;
    const Variable& start = match.table()->at("startMS");
    const Variable& end = match.table()->at("endMS");
    ASSERT_EQ(start.type, VarType::Int) << label;
    ASSERT_EQ(end.type, VarType::Int) << label;
    EXPECT_EQ(start.intValue(), want[i].startMs) << label << " run " << i;
    EXPECT_EQ(end.intValue(), want[i].endMs) << label << " run " << i;
  }
}

// A 440 Hz tone between two silences, mixed by the Audio natives and written by sox: found within a
// 20 ms window of its edges, and in exactly the milliseconds an independent search gives.
TEST(AudioFindFrequency, ToneBetweenSilencesIsFound) {
  ScratchDir dir;
  // 800 ms of silence with a 300 ms tone mixed in at 250 ms, so the tone spans 250 to 550 ms.
  Held silence{form(0, 800)};
  {
    Held tone{form(440, 300)};
    // The tone is freed at the end of this block, before the mixed track is saved and searched.
    ASSERT_TRUE(sorrel::AddAudio({silence.track, tone.track, Variable(250)}).boolValue());
  }
  const std::string made = dir.file("made.wav");
  ASSERT_TRUE(sorrel::SaveAudio({silence.track, Variable(made)}).boolValue());

  const Variable found = sorrel::FindAudioFrequency({silence.track, Variable(440)});
  // "440 8.8 0 0.55" gives frequency, tolerance, minimum duration and threshold. Because the
  // nil-argument call matches the same runs, these are the defaults.
  expectRuns(found, referenceSearch(made, "440 8.8 0 0.55"), "Audio.form tone");
  ASSERT_EQ(found.array()->size(), 1u);
  const auto& match = *(*found.array())[0].table();
  EXPECT_GE(match.at("startMS").intValue(), 250 - 20);
  EXPECT_LE(match.at("startMS").intValue(), 250);
  EXPECT_GE(match.at("endMS").intValue(), 550);
  EXPECT_LE(match.at("endMS").intValue(), 550 + 20);

  // Explicit arguments: no tolerance, a minimum duration, a lower threshold; nil keeps defaults.
  expectRuns(sorrel::FindAudioFrequency(
                 {silence.track, Variable(440), Variable(0), Variable(100), Variable(0.3f)}),
             referenceSearch(made, "440 0 100 0.30000001192092896"), "explicit");
  expectRuns(sorrel::FindAudioFrequency({silence.track, Variable(440), Variable(), Variable()}),
             referenceSearch(made, "440 8.8 0 0.55"), "nil defaults");
  // A minimum duration of 400 ms exceeds the 300 ms tone, so nothing is found.
  EXPECT_TRUE(sorrel::FindAudioFrequency({silence.track, Variable(440), Variable(), Variable(400)})
                  .array()
                  ->empty());

  // The same layout is written by sox as mono 16-bit audio at 44100 Hz without dither: 0.3 s of
  // sine, padded by 0.25 s before and 0.35 s after. Opening and searching that file covers a WAV
  // the natives did not write.
  if (std::string(SORREL_TEST_SOX).empty()) GTEST_SKIP() << "sox not found";
  const std::string sox = dir.file("sox.wav");
  const std::string command = std::string(SORREL_TEST_SOX) + " -D -n -r 44100 -b 16 -c 1 '" + sox +
                              "' synth 0.3 sine 440 vol 0.5 pad 0.25 0.35";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::vector<Variable> opened = multi(sorrel::OpenAudio({Variable(sox)}));
  ASSERT_TRUE(opened[1].boolValue());
  Held soxTrack{opened[0]};
  expectRuns(sorrel::FindAudioFrequency({soxTrack.track, Variable(440)}),
             referenceSearch(sox, "440 8.8 0 0.55"), "sox tone");
}

}  // namespace
