/*
 * Checks the WAV writer in sorrel::wav. encode must emit the canonical 44-byte header followed by
 * little-endian 16-bit samples, and it must replace, not append to, its output vector. When it
 * refuses a file it must leave that vector alone. encodeFile must overwrite an existing file with
 * exactly the bytes encode produces, and it must fail on bad paths or targets. A round trip
 * through decode must give back the expected samples, and when a soxi command is configured, each
 * written file is also read back by Python's wave module and by soxi.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "tests/common/bad_write_targets.h"
#include "wav_test_support.h"

namespace {

using namespace sorrel::testing;
using sorrel::wav::DecodedFile;

// Builds a DecodedFile by moving the sample vector in; rate and channel count go in unchecked so
// tests can hand encode invalid values.
DecodedFile makeFile(std::vector<std::int16_t> samples, std::uint32_t rate, std::uint16_t channels) {
  DecodedFile f;
  f.samples = std::move(samples);
  f.sampleRate = rate;
  f.channels = channels;
  return f;
}

TEST(WavEncode, CanonicalHeaderAndSamples) {
  // Starting with three stray bytes shows that encode replaces the vector's contents, since the
  // expected result below has none of them.
  Bytes out = {9, 9, 9};
  ASSERT_TRUE(sorrel::wav::encode(makeFile({-2, 258, 32767, -32768}, 22050, 2), &out));
  Bytes want;
  appendText(&want, "RIFF");
  // The RIFF size covers everything after its own 8-byte header: 36 bytes of WAVE tag, fmt chunk
  // and data header, plus 8 sample bytes (4 samples × 2).
  appendU32(&want, 36 + 8);
  appendText(&want, "WAVEfmt ");
  appendU32(&want, 16);
  appendU16(&want, 1);
  appendU16(&want, 2);
  appendU32(&want, 22050);
  // Byte rate is rate × block align: 22050 × (2 channels × 2 bytes) = 88200, and block align
  // follows as 4.
  appendU32(&want, 22050 * 4);
  appendU16(&want, 4);
  appendU16(&want, 16);
  appendText(&want, "data");
  appendU32(&want, 8);
  // Each sample goes low byte first: -2 is 0xFFFE so FE FF, 258 is 0x0102 so 02 01, 32767 is FF 7F
  // and -32768 is 00 80.
  append(&want, {0xFE, 0xFF, 0x02, 0x01, 0xFF, 0x7F, 0x00, 0x80});
  EXPECT_EQ(out, want);

  // With no samples the file is the header alone: 44 bytes, RIFF size 36 at offset 4 and data size
  // 0 at offset 40; decode is expected to reject such a frameless file.
  ASSERT_TRUE(sorrel::wav::encode(makeFile({}, 44100, 2), &out));
  ASSERT_EQ(out.size(), 44u);
  EXPECT_EQ(out[4] | (out[5] << 8), 36);
  EXPECT_EQ(out[40] | (out[41] << 8), 0);
  DecodedFile untouched = makeFile({1}, 1, 1);
  EXPECT_FALSE(sorrel::wav::decode(out.data(), out.size(), &untouched, {}));
}

TEST(WavEncode, RefusesWhatTheHeaderCannotHold) {
  struct Case {
    const char* name;
    DecodedFile file;
  };
  // Each case breaks one header rule; block align 32768 × 2 = 65536 overflows its 16-bit field,
  // and 4294967295 × 2 × 2 overflows the 32-bit byte rate.
  const Case cases[] = {
      {"samples not a multiple of channels", makeFile({1, 2, 3}, 44100, 2)},
      {"no rate", makeFile({1, 2}, 0, 2)},
      {"no channels", makeFile({1, 2}, 44100, 0)},
      {"block align above 65535", makeFile({}, 8000, 32768)},
      {"byte rate above 32 bits", makeFile({}, 4294967295u, 2)},
  };
  for (const Case& c : cases) {
    // The sentinel byte must survive every refusal, so a failed encode writes nothing into the
    // output.
    Bytes out = {7};
    EXPECT_FALSE(sorrel::wav::encode(c.file, &out)) << c.name;
    EXPECT_EQ(out, Bytes{7}) << c.name;
  }
  EXPECT_FALSE(sorrel::wav::encode(makeFile({1}, 8000, 1), nullptr));
  // At the edge, block align is 32767 × 2 = 65534 and byte rate is 65537 × 65534 = 4294901758,
  // both just within their fields.
  Bytes out;
  // The widest block align and byte rate that still fit.
  EXPECT_TRUE(sorrel::wav::encode(makeFile({}, 65537, 32767), &out));
}

// Traced: 32767 × 32767 / 32768 ≈ 32766.00003 comes back as 32766, 16384 gives exactly 16383.5 and
// returns as 16384, and 12345 gives ≈ 12344.62 and returns unchanged; negatives come back as
// written.
TEST(WavEncode, RoundTripKeepsNegativesAndLowersPositives) {
  const DecodedFile original = makeFile({-32768, -12345, -1, 0, 1, 16384, 32767, 12345}, 48000, 2);
  Bytes bytes;
  ASSERT_TRUE(sorrel::wav::encode(original, &bytes));
  DecodedFile back;
  ASSERT_TRUE(sorrel::wav::decode(bytes.data(), bytes.size(), &back, {}));
  EXPECT_EQ(back.sampleRate, 48000u);
  EXPECT_EQ(back.channels, 2u);
  // Positive s comes back as s * 32767 / 32768 rounded (Python).
  EXPECT_EQ(back.samples, (std::vector<std::int16_t>{-32768, -12345, -1, 0, 1, 16384, 32766, 12345}));
}

TEST(WavEncode, EncodeFileWritesAndReportsFailure) {
  ScratchDir dir;
  const std::string path = dir.file("out.wav");
  // Pre-filling the path with 500 bytes lets the comparison below prove the file was truncated and
  // rewritten.
  writeFile(path, Bytes(500, 1));
  const DecodedFile file = makeFile({1, -1}, 8000, 1);
  ASSERT_TRUE(sorrel::wav::encodeFile(path.c_str(), file));
  Bytes expected;
  ASSERT_TRUE(sorrel::wav::encode(file, &expected));
  EXPECT_EQ(readFile(path), expected);  // replaced, not appended to
  EXPECT_FALSE(sorrel::wav::encodeFile(dir.file("no/such/folder/x.wav").c_str(), file));
  EXPECT_FALSE(sorrel::wav::encodeFile(nullptr, file));
  // A zero sample rate fails inside encode, so encodeFile reports that refusal too.
  EXPECT_FALSE(sorrel::wav::encodeFile(dir.file("bad.wav").c_str(), makeFile({1}, 0, 1)));
  // Refused before any open: a FIFO must not block the save or swallow the bytes.
  const sorrel_test::BadWriteTargets targets(dir);
  for (const sorrel_test::BadWriteTarget& target : targets.cases()) {
    EXPECT_FALSE(sorrel::wav::encodeFile(target.path.c_str(), file)) << target.what;
    sorrel_test::BadWriteTargets::expectUnchanged(target);
  }
}

// Python's wave module and soxi must read back every kind of file the writer produces.
TEST(WavEncode, StandardToolsAcceptWrittenFiles) {
  if (std::string(SORREL_TEST_SOXI).empty()) GTEST_SKIP() << "soxi not found";
  ScratchDir dir;
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t frames;
  };
  // The cases cover an empty data chunk, odd frame counts, and channel counts of 1, 2, 3 and 6.
  const Case cases[] = {{44100, 2, 0}, {44100, 2, 1000}, {8000, 1, 333}, {96000, 6, 17}, {22050, 3, 5}};
  for (const Case& c : cases) {
    std::vector<std::int16_t> samples(c.frames * c.channels);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<std::int16_t>((i * 7919) % 65536 - 32768);
    const std::string path = dir.file(std::string("w").append(std::to_string(c.channels)).append("_").append(std::to_string(c.frames)).append(".wav"));
    ASSERT_TRUE(sorrel::wav::encodeFile(path.c_str(), makeFile(samples, c.rate, c.channels)));

    // Python prints channels, sample width in bytes (always 2 here), rate and frame count on one
    // line, and its assertion also checks that the data length is frames × channels × 2.
    const std::string want = std::to_string(c.channels) + " 2 " + std::to_string(c.rate) + " " +
                             std::to_string(c.frames) + "\n";
    const CommandResult py = runCommand(
        std::string(SORREL_TEST_PYTHON) +
        " -c \"import sys, wave; w = wave.open(sys.argv[1]); "
        "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()); "
        "assert len(w.readframes(w.getnframes())) == w.getnframes() * w.getnchannels() * 2\" " +
        quoted(path) + " 2>&1");
    EXPECT_EQ(py.status, 0) << py.output;
    EXPECT_EQ(py.output, want) << path;

    const CommandResult soxi = runCommand(std::string(SORREL_TEST_SOXI) + " -V1 " + quoted(path) + " 2>&1");
    EXPECT_EQ(soxi.status, 0) << soxi.output;
    const std::string soxiWant = "Channels       : " + std::to_string(c.channels);
    EXPECT_NE(soxi.output.find(soxiWant), std::string::npos) << soxi.output;
    EXPECT_NE(soxi.output.find("Sample Rate    : " + std::to_string(c.rate)), std::string::npos);
    EXPECT_NE(soxi.output.find("16-bit Signed Integer PCM"), std::string::npos) << soxi.output;
    // soxi -s prints the sample count per channel, which must equal the frame count.
    const CommandResult count = runCommand(std::string(SORREL_TEST_SOXI) + " -s " + quoted(path));
    EXPECT_EQ(count.output, std::to_string(c.frames) + "\n");
  }
}

}  // namespace
