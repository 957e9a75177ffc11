/*
 * Exercises a playback clock behind opaque handles, in milliseconds. OpenPCMTrack and OpenMP3File
 * return a handle, or null for a bad shape or an unopenable file. Play starts the clock at a given
 * offset, Stop freezes it and returns the position, and GetCurrentOffset reads it. StopAll freezes
 * every handle. Close releases a handle, after which every call treats it as unknown. The position
 * follows wall-clock time, not the track length, so the tests check lower bounds plus scheduler
 * slack.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "audio/playback_clock.h"
#include "tests/common/bad_paths_named.h"
#include "wav_test_support.h"

namespace {

using namespace std::chrono_literals;

// Sleeps are lower bounds only; a loaded machine may overshoot by far more than this.
constexpr std::uint64_t kSchedulerSlackMs = 2000;

// Ten zero samples; each test passes a count that uses some or all of them.
const std::int16_t kSamples[10] = {};

TEST(PlaybackClock, OpenPCMTrackRefusesBadShapes) {
  struct Case {
    const std::int16_t* samples;
    std::uint64_t count;
    std::uint32_t rate;
    std::uint16_t channels;
    bool ok;
  };
  // The sample count must be nonzero and a multiple of the channel count: 5 with 2 channels is
  // refused, while 9 with 3 is accepted. The rate and channel count must be nonzero, and the
  // samples must not be null.
  const Case cases[] = {
      {kSamples, 5, 44100, 2, false}, {kSamples, 0, 44100, 2, false}, {kSamples, 4, 0, 2, false},
      {kSamples, 4, 44100, 0, false}, {nullptr, 4, 44100, 2, false},  {kSamples, 4, 44100, 2, true},
      {kSamples, 9, 8000, 3, true},
  };
  for (const Case& c : cases) {
    void* h = OpenPCMTrack(c.samples, c.count, c.rate, c.channels);
    EXPECT_EQ(h != nullptr, c.ok) << c.count << " " << c.rate << " " << c.channels;
    if (h) {
      EXPECT_EQ(GetCurrentOffset(h), 0u);  // opened stopped at 0
      Close(h);
    }
  }
}

TEST(PlaybackClock, PlayStopAndHold) {
  void* h = OpenPCMTrack(kSamples, 10, 44100, 2);
  ASSERT_NE(h, nullptr);
  // Starting at 1000 ms and sleeping 250 ms puts the stopped position at 1250 or above.
  ASSERT_TRUE(Play(h, 1000, false));
  std::this_thread::sleep_for(250ms);
  const std::uint64_t stopped = Stop(h);
  EXPECT_GE(stopped, 1250u);
  EXPECT_LT(stopped, 1250u + kSchedulerSlackMs);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(GetCurrentOffset(h), stopped);
  EXPECT_EQ(Stop(h), stopped);  // stopping a stopped handle keeps its position

  // Play on a playing handle restarts at the new offset.
  ASSERT_TRUE(Play(h, 0, false));
  std::this_thread::sleep_for(20ms);
  // A second Play on a running handle jumps straight to the new offset.
  ASSERT_TRUE(Play(h, 100000, false));
  const std::uint64_t restarted = GetCurrentOffset(h);
  EXPECT_GE(restarted, 100000u);
  EXPECT_LT(restarted, 100000u + kSchedulerSlackMs);
  Close(h);
}

TEST(PlaybackClock, LoopingClockRunsPastTheEnd) {
  // Five frames at 44100 Hz last a tenth of a millisecond; the position still keeps counting.
  void* h = OpenPCMTrack(kSamples, 10, 44100, 2);
  ASSERT_NE(h, nullptr);
  // Looping from 5000 ms for 15 ms gives at least 5015, far beyond the track's own length.
  ASSERT_TRUE(Play(h, 5000, true));
  std::this_thread::sleep_for(15ms);
  const std::uint64_t now = GetCurrentOffset(h);
  EXPECT_GE(now, 5015u);
  EXPECT_LT(now, 5015u + kSchedulerSlackMs);
  Close(h);
}

TEST(PlaybackClock, UnregisteredHandlesAreRefused) {
  void* closed = OpenPCMTrack(kSamples, 4, 44100, 2);
  ASSERT_NE(closed, nullptr);
  ASSERT_TRUE(Play(closed, 10, false));
  Close(closed);
  // The address is freed memory now; the sanitizer would report any read through it.
  int local = 0;
  // A closed handle, the address of a stack variable and null must all be refused: Play fails,
  // Stop and GetCurrentOffset return 0, and Close does nothing.
  void* values[] = {closed, &local, nullptr};
  for (void* v : values) {
    EXPECT_FALSE(Play(v, 5, false));
    EXPECT_EQ(Stop(v), 0u);
    EXPECT_EQ(GetCurrentOffset(v), 0u);
    Close(v);
  }
}

TEST(PlaybackClock, StopAllFreezesEveryHandle) {
  void* a = OpenPCMTrack(kSamples, 4, 44100, 2);
  void* b = OpenPCMTrack(kSamples, 4, 22050, 1);
  ASSERT_TRUE(Play(a, 0, false));
  ASSERT_TRUE(Play(b, 7000, true));
  std::this_thread::sleep_for(10ms);
  // StopAll freezes each handle at its own position; b keeps counting from its 7000 ms start until
  // then.
  StopAll();
  const std::uint64_t atA = GetCurrentOffset(a);
  const std::uint64_t atB = GetCurrentOffset(b);
  EXPECT_GE(atA, 10u);
  EXPECT_GE(atB, 7010u);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(GetCurrentOffset(a), atA);
  EXPECT_EQ(GetCurrentOffset(b), atB);
  Close(a);
  Close(b);
}

TEST(PlaybackClock, OpenMP3FileChecksOnlyThatTheFileOpens) {
  sorrel::testing::ScratchDir dir;
  const std::string path = dir.file("song.mp3");
  // The bytes are not MP3 data; opening the file is the only check, and the clock then runs like a
  // PCM one.
  sorrel::testing::writeFile(path, {'n', 'o', 't', ' ', 'm', 'p', '3'});
  void* h = OpenMP3File(path.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetCurrentOffset(h), 0u);
  EXPECT_TRUE(Play(h, 300, false));
  EXPECT_GE(Stop(h), 300u);
  Close(h);
  EXPECT_EQ(OpenMP3File(dir.file("missing.mp3").c_str()), nullptr);
  EXPECT_EQ(OpenMP3File(nullptr), nullptr);
}

// No result is checked here. The test relies on running without a crash or a sanitizer report
// while four threads open, play, stop and close handles. On their first pass and every 50 passes
// after, each thread also calls StopAll, which reaches the other threads' handles.
TEST(PlaybackClock, SafeFromSeveralThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        void* h = OpenPCMTrack(kSamples, 2, 8000, 1);
        Play(h, static_cast<std::uint64_t>(i), i % 2 == 0);
        GetCurrentOffset(h);
        if (i % 50 == 0) StopAll();
        Stop(h);
        Close(h);
      }
    });
  }
  for (auto& t : threads) t.join();
}

TEST(PlaybackClock, OpenMP3FileRefusesWhatIsNoReadableFile) {
  sorrel::testing::ScratchDir dir;
  // Every bad path, named with an .mp3 suffix, must make OpenMP3File return null.
  for (const sorrel_test::BadPath& bad : sorrel_test::badPathsNamed(dir, ".mp3"))
    EXPECT_EQ(OpenMP3File(bad.path.c_str()), nullptr) << bad.what;
}

}  // namespace
