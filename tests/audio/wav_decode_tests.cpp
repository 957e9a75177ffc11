/*
 * Checks the WAV reader in sorrel::wav: how decode walks RIFF chunks, which fmt variants and
 * sample encodings it accepts, how samples scale to 16 bits, and how DecodeOptions::targetChannels
 * reshapes frames. Most inputs are assembled in memory with the riff, chunk, fmtBody,
 * extensibleBody and s16Body helpers. A fixture converts one fixed signal through sox, when the
 * build found it, to check real files. Refused inputs are decoded into a sentinel result that must
 * come back untouched, and decodeFile and openFile are also run against missing, empty and
 * unreadable paths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "audio/wav_detail.h"
#include "audio/audio.h"
#include "tests/common/bad_paths_named.h"
#include "wav_test_support.h"

namespace {

using namespace sorrel::testing;
using sorrel::wav::DecodedFile;
using sorrel::wav::DecodeOptions;

// A result that no decode produces, to show a failed decode left its output alone.
DecodedFile sentinel() {
  // Three samples, rate 1234 and three channels are values no decode in these tests produces;
  // expectSentinel compares them field by field.
  DecodedFile f;
  f.samples = {7, -7, 7};
  f.sampleRate = 1234;
  f.channels = 3;
  return f;
}

void expectSentinel(const DecodedFile& f) {
  EXPECT_EQ(f.samples, (std::vector<std::int16_t>{7, -7, 7}));
  EXPECT_EQ(f.sampleRate, 1234u);
  EXPECT_EQ(f.channels, 3u);
}

// Two stereo frames at both int16 ends and at plus and minus one. They decode to -32768, 32766, 1,
// -1: 32767 / 32768 * 32767 is 32766.0, while negatives scale by 32768 and come back exactly.
const Bytes kStereoData = s16Body({-32768, 32767, 1, -1});

TEST(WavDecode, ChunkStructureAndFailures) {
  struct Case {
    const char* name;
    Bytes file;
    bool ok;
  };
  // A header whose RIFF size of 4 covers only the WAVE tag, with no chunks at all.
  Bytes riffOnly;
  appendText(&riffOnly, "RIFF");
  appendU32(&riffOnly, 4);
  appendText(&riffOnly, "WAVE");
  Bytes badSignature = riff({chunk("fmt ", fmtBody(1, 2, 8000, 16)), chunk("data", kStereoData)});
  // Byte 8 is the first letter of the WAVE form type, after the four-byte RIFF tag and the
  // four-byte size.
  badSignature[8] = 'X';
  Bytes truncatedData = riff({chunk("fmt ", fmtBody(1, 2, 8000, 16)), chunk("data", kStereoData)});
  truncatedData.pop_back();
  // A complete fmt and data are followed by a LIST chunk that declares 100 bytes but has only 10
  // present. Its failure shows chunks after the data are still walked and checked against the
  // buffer's end.
  Bytes runsPastEnd = riff({chunk("fmt ", fmtBody(1, 2, 8000, 16)), chunk("data", kStereoData)});
  appendText(&runsPastEnd, "LIST");
  appendU32(&runsPastEnd, 100);
  append(&runsPastEnd, Bytes(10, 0));
  // An odd, three-byte body for the cases that check the walk stays aligned after odd-sized
  // chunks.
  Bytes odd = {1, 2, 3};

  // Cases by rule: an fmt body under 16 bytes fails, while 18 is accepted; chunk order does not
  // matter. A missing fmt or data, no whole frame, or zero channels or rate fail. Tag 1 takes PCM
  // and tag 3 float, so 12-bit PCM, 16-bit float and tag 2 fail. The extensible form accepts
  // subformat 1 but fails subformat 2, an extension size of 20 and a 39-byte fmt body.
  const Case cases[] = {
      {"riff and wave only", riffOnly, false},
      {"shorter than a riff header", Bytes(riffOnly.begin(), riffOnly.begin() + 11), false},
      {"wrong signature", badSignature, false},
      {"plain", riff({chunk("fmt ", fmtBody(1, 2, 8000, 16)), chunk("data", kStereoData)}), true},
      {"fmt of 14 bytes", riff({chunk("fmt ", fmtBody(1, 2, 8000, 16, 14)), chunk("data", kStereoData)}),
       false},
      {"fmt of 18 bytes", riff({chunk("fmt ", fmtBody(1, 2, 8000, 16, 18)), chunk("data", kStereoData)}),
       true},
      {"odd LIST before data",
       riff({chunk("fmt ", fmtBody(1, 2, 8000, 16)), chunk("LIST", odd), chunk("data", kStereoData)}), true},
      {"odd chunk and trailing chunk after data",
       riff({chunk("fmt ", fmtBody(1, 2, 8000, 16)), chunk("data", kStereoData), chunk("junk", odd),
             chunk("id3 ", Bytes(6, 9))}),
       true},
      {"data before fmt", riff({chunk("data", kStereoData), chunk("fmt ", fmtBody(1, 2, 8000, 16))}), true},
      {"truncated data chunk", truncatedData, false},
      {"chunk past the end after fmt and data", runsPastEnd, false},
      {"no fmt", riff({chunk("data", kStereoData)}), false},
      {"no data", riff({chunk("fmt ", fmtBody(1, 2, 8000, 16))}), false},
      {"empty data", riff({chunk("fmt ", fmtBody(1, 2, 8000, 16)), chunk("data", {})}), false},
      {"less than one frame", riff({chunk("fmt ", fmtBody(1, 2, 8000, 16)), chunk("data", {1, 2, 3})}),
       false},
      {"zero channels", riff({chunk("fmt ", fmtBody(1, 0, 8000, 16)), chunk("data", kStereoData)}), false},
      {"zero rate", riff({chunk("fmt ", fmtBody(1, 2, 0, 16)), chunk("data", kStereoData)}), false},
      {"pcm 12 bits", riff({chunk("fmt ", fmtBody(1, 2, 8000, 12)), chunk("data", kStereoData)}), false},
      {"float 16 bits", riff({chunk("fmt ", fmtBody(3, 2, 8000, 16)), chunk("data", kStereoData)}), false},
      {"adpcm tag", riff({chunk("fmt ", fmtBody(2, 2, 8000, 16)), chunk("data", kStereoData)}), false},
      {"extensible pcm",
       riff({chunk("fmt ", extensibleBody(1, 2, 8000, 16)), chunk("data", kStereoData)}), true},
      {"extensible code 2",
       riff({chunk("fmt ", extensibleBody(2, 2, 8000, 16)), chunk("data", kStereoData)}), false},
      {"extensible extension size 20",
       riff({chunk("fmt ", extensibleBody(1, 2, 8000, 16, 20)), chunk("data", kStereoData)}), false},
      {"extensible fmt of 39 bytes",
       riff({chunk("fmt ", extensibleBody(1, 2, 8000, 16, 22, 39)), chunk("data", kStereoData)}), false},
  };
  for (const Case& c : cases) {
    DecodedFile out = sentinel();
    // Output is written only on success. With default options the file's two channels are kept.
    EXPECT_EQ(sorrel::wav::decode(c.file.data(), c.file.size(), &out, {}), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(out.samples, (std::vector<std::int16_t>{-32768, 32766, 1, -1})) << c.name;
      EXPECT_EQ(out.sampleRate, 8000u) << c.name;
      EXPECT_EQ(out.channels, 2u) << c.name;
    } else {
      expectSentinel(out);
    }
  }
  DecodedFile out = sentinel();
  // A null buffer fails even with a nonzero length, and a null output fails as well.
  EXPECT_FALSE(sorrel::wav::decode(nullptr, 100, &out, {}));
  expectSentinel(out);
  const Bytes plain = riff({chunk("fmt ", fmtBody(1, 2, 8000, 16)), chunk("data", kStereoData)});
  EXPECT_FALSE(sorrel::wav::decode(plain.data(), plain.size(), nullptr, {}));
}

TEST(WavDecode, LaterFormatReplacesEarlierAndFirstDataWins) {
  // Both fmt chunks are read and the later one wins, but only the first data chunk is kept. Its 4
  // bytes, read as 16-bit stereo at 22050 Hz, give the one frame {100, 200}; under the first fmt,
  // 8-bit mono, the same bytes would be four samples.
  const Bytes file = riff({chunk("fmt ", fmtBody(1, 1, 8000, 8)), chunk("data", s16Body({100, 200})),
                           chunk("fmt ", fmtBody(1, 2, 22050, 16)), chunk("data", s16Body({5, 6, 7, 8}))});
  DecodedFile out;
  ASSERT_TRUE(sorrel::wav::decode(file.data(), file.size(), &out, {}));
  EXPECT_EQ(out.sampleRate, 22050u);
  EXPECT_EQ(out.channels, 2u);
  EXPECT_EQ(out.samples, (std::vector<std::int16_t>{100, 200}));
}

TEST(WavDecode, OddDataAtTheEndNeedsNoPadByte) {
  // The false argument writes the 3-byte data body with no pad byte, so the file ends on an odd
  // length. 8-bit samples are unsigned with 128 as zero: 255 gives 127 / 128 * 32767 = 32511.0, so
  // 32511.
  const Bytes file = riff({chunk("fmt ", fmtBody(1, 1, 8000, 8)), chunk("data", {0, 128, 255}, false)});
  ASSERT_EQ(file.size() % 2, 1u);
  DecodedFile out;
  ASSERT_TRUE(sorrel::wav::decode(file.data(), file.size(), &out, {}));
  EXPECT_EQ(out.samples, (std::vector<std::int16_t>{-32768, 0, 32511}));
}

// Expected values: x = raw / full scale, then negative x * 32768 and positive x * 32767, rounded half
// away from zero (worked out in Python).
TEST(WavDecode, SampleFormatsConvertToSixteenBits) {
  struct Case {
    const char* name;
    Bytes fmt;
    Bytes data;
    std::vector<std::int16_t> want;
  };
  // Writes each float's IEEE bit pattern through appendU32, four bytes per sample.
  auto floats = [](std::initializer_list<float> values) {
    Bytes out;
    for (float v : values) {
      std::uint32_t raw;
      std::memcpy(&raw, &v, 4);
      appendU32(&out, raw);
    }
    return out;
  };
  // Each double goes out as its low 32 bits, then its high 32 bits, eight bytes per sample.
  auto doubles = [](std::initializer_list<double> values) {
    Bytes out;
    for (double v : values) {
      std::uint64_t raw;
      std::memcpy(&raw, &v, 8);
      appendU32(&out, static_cast<std::uint32_t>(raw));
      appendU32(&out, static_cast<std::uint32_t>(raw >> 32));
    }
    return out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Worked, pcm 24: the bytes are little-endian, so 00 00 40 is 0x400000, half of full scale, and
  // 0.5 * 32767 = 16383.5 rounds to 16384. 01 00 00 and FF FF FF are so small they round to 0.
  // Floats past plus or minus one saturate, and NaN becomes 0.
  const Case cases[] = {
      {"pcm 8", fmtBody(1, 1, 8000, 8), {0, 128, 255}, {-32768, 0, 32511}},
      {"pcm 16", fmtBody(1, 1, 8000, 16), s16Body({-32768, -1, 1, 16384, 32767}),
       {-32768, -1, 1, 16384, 32766}},
      {"pcm 24",
       fmtBody(1, 1, 8000, 24),
       {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x40},
       {32767, -32768, 0, 0, 16384}},
      {"pcm 32",
       fmtBody(1, 1, 8000, 32),
       {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF,
        0x00, 0x00, 0x00, 0x40},
       {32767, -32768, 1, -1, 16384}},
      {"float 32", fmtBody(3, 1, 8000, 32, 18), floats({1.5f, -2.0f, 0.5f, -0.5f, 0.0f}),
       {32767, -32768, 16384, -16384, 0}},
      {"float 64", fmtBody(3, 1, 8000, 64), doubles({0.25, -1.0, 1.0, -0.25, nan}),
       {8192, -32768, 32767, -8192, 0}},
      {"extensible float 32", extensibleBody(3, 1, 8000, 32), floats({-0.75f, 0.75f}), {-24576, 24575}},
      {"extensible pcm 24", extensibleBody(1, 1, 8000, 24), {0x00, 0x00, 0xC0}, {-16384}},
  };
  for (const Case& c : cases) {
    const Bytes file = riff({chunk("fmt ", c.fmt), chunk("data", c.data)});
    DecodedFile out;
    ASSERT_TRUE(sorrel::wav::decode(file.data(), file.size(), &out, {})) << c.name;
    EXPECT_EQ(out.samples, c.want) << c.name;
    EXPECT_EQ(out.channels, 1u) << c.name;
  }
}

TEST(WavDecode, ChannelConversion) {
  // A targetChannels of 0 keeps the file's count. A downmix to one channel averages the frame.
  // Otherwise, channels past the target are dropped and missing ones repeat the last file channel,
  // as stereo to four shows.
  struct Case {
    const char* name;
    std::uint16_t fileChannels;
    std::uint16_t target;
    Bytes data;
    std::vector<std::int16_t> want;
  };
  const Case cases[] = {
      // Mean of -1.0 and 0.5 is -0.25.
      {"stereo to mono", 2, 1, s16Body({-32768, 16384, 100, 300}), {-8192, 200}},
      {"mono to stereo", 1, 2, s16Body({-5, 7}), {-5, -5, 7, 7}},
      {"three to stereo", 3, 2, s16Body({1, 2, 3, -4, -5, -6}), {1, 2, -4, -5}},
      {"stereo to four", 2, 4, s16Body({-1, -2, -3, -4}), {-1, -2, -2, -2, -3, -4, -4, -4}},
      {"partial last frame ignored", 2, 0, s16Body({-1, -2, -3, -4, -5}), {-1, -2, -3, -4}},
  };
  for (const Case& c : cases) {
    const Bytes file = riff({chunk("fmt ", fmtBody(1, c.fileChannels, 8000, 16)), chunk("data", c.data)});
    DecodedFile out;
    DecodeOptions options;
    options.targetChannels = c.target;
    ASSERT_TRUE(sorrel::wav::decode(file.data(), file.size(), &out, options)) << c.name;
    EXPECT_EQ(out.samples, c.want) << c.name;
    EXPECT_EQ(out.channels, c.target ? c.target : c.fileChannels) << c.name;
    EXPECT_EQ(out.frameCount(), c.want.size() / out.channels) << c.name;
  }
}

TEST(WavDecode, DecodeFileFailsForMissingAndEmptyFiles) {
  // A missing path, a null path and a zero-byte file all fail without writing to out.
  ScratchDir dir;
  DecodedFile out = sentinel();
  EXPECT_FALSE(sorrel::wav::decodeFile(dir.file("missing.wav").c_str(), &out, {}));
  EXPECT_FALSE(sorrel::wav::decodeFile(nullptr, &out, {}));
  writeFile(dir.file("empty.wav"), {});
  EXPECT_FALSE(sorrel::wav::decodeFile(dir.file("empty.wav").c_str(), &out, {}));
  expectSentinel(out);
}

// Real files written by sox from one raw 16-bit signal whose values are multiples of 256, so every
// target format holds them exactly and the decoded values are known for each.
class SoxFixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    // SORREL_TEST_SOX holds the sox command, and is empty when sox was not found, which skips the
    // test. Otherwise kSignal is written as raw 16-bit samples for make to convert.
    if (std::string(SORREL_TEST_SOX).empty()) GTEST_SKIP() << "sox not found";
    Bytes raw;
    for (int s : kSignal) appendU16(&raw, static_cast<std::uint16_t>(static_cast<std::int16_t>(s)));
    writeFile(dir.file("signal.raw"), raw);
  }

  // Converts the raw signal, read with the given channel count, to a WAV file in the given encoding.
  std::string make(const std::string& name, int channels, const std::string& encoding,
                   const std::string& effects = "") {
    const std::string path = dir.file(name);
    // -D turns off sox's dithering so the converted values stay exact, and stderr is folded into
    // the output so a failing command shows its message. A failure marks the test failed, but the
    // path is still returned.
    const std::string command = std::string(SORREL_TEST_SOX) + " -D -t raw -r 8000 -e signed -b 16 -c " +
                                std::to_string(channels) + " " + quoted(dir.file("signal.raw")) + " " +
                                encoding + " " + quoted(path) + " " + effects + " 2>&1";
    const CommandResult r = runCommand(command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
    return path;
  }

  // Twelve samples divide evenly into 1, 2, 3, 4 and 6 channels, the layouts read below.
  static constexpr int kSignal[12] = {-32768, 32512,  -256,   256, 0,    12800,
                                      -12800, 25600, -25600, 512, -512, 32256};
  ScratchDir dir;
};

TEST_F(SoxFixtures, EveryEncodingAndLayoutDecodes) {
  // kSignal through the reader's scaling, worked out in Python.
  const std::vector<std::int16_t> kept = {-32768, 32511, -256, 256, 0, 12800, -12800, 25599, -25600, 512,
                                          -512, 32255};
  // Positive values lose a little to the 32767 scale: 32512 * 32767 / 32768 = 32511.01 gives
  // 32511, and 25600 gives 25599.22, so 25599, while 12800 gives 12799.61 and rounds back to
  // 12800. The same table must come out of every encoding and layout.
  const char* encodings[] = {"-e unsigned -b 8",       "-e signed -b 16",       "-e signed -b 24",
                             "-e signed -b 32",        "-e floating-point -b 32", "-e floating-point -b 64"};
  const int layouts[] = {1, 2, 3, 4, 6};
  for (const char* encoding : encodings) {
    for (int channels : layouts) {
      const std::string path = make("f.wav", channels, encoding);
      DecodedFile out;
      ASSERT_TRUE(sorrel::wav::decodeFile(path.c_str(), &out, {})) << encoding << " " << channels;
      EXPECT_EQ(out.sampleRate, 8000u);
      EXPECT_EQ(out.channels, channels);
      EXPECT_EQ(out.samples, kept) << encoding << " " << channels;
    }
  }
}

TEST_F(SoxFixtures, ExtensibleHeadersAreRead) {
  // sox writes the extensible form for more than 16 bits or more than two channels.
  struct Case {
    int channels;
    const char* encoding;
  };
  const Case cases[] = {{1, "-e signed -b 24"}, {2, "-e signed -b 32"}, {3, "-e signed -b 16"}};
  for (const Case& c : cases) {
    const std::string path = make("x.wav", c.channels, c.encoding);
    const Bytes bytes = readFile(path);
    ASSERT_GT(bytes.size(), 22u);
    // Bytes 20 and 21 are the fmt format tag when fmt is the first chunk after the 12-byte RIFF
    // header; 65534 (0xFFFE) marks the extensible form.
    ASSERT_EQ(bytes[20] | (bytes[21] << 8), 65534) << "sox wrote no extensible header for " << c.encoding;
    DecodedFile out;
    ASSERT_TRUE(sorrel::wav::decode(bytes.data(), bytes.size(), &out, {})) << c.encoding;
    // Twelve samples come back whatever the channel count, and 32512 decodes to 32511, as in the
    // plain files.
    EXPECT_EQ(out.samples.size(), 12u);
    EXPECT_EQ(out.samples[1], 32511);
  }
}

TEST_F(SoxFixtures, ChannelConversionOfRealFiles) {
  struct Case {
    int channels;
    std::uint16_t target;
    std::vector<std::int16_t> want;  // worked out in Python from kSignal
  };
  // Worked: the stereo frame (-32768, 32512) averages to -128 / 32768, giving -128. The
  // three-channel frame (-32768, 32512, -256) averages to -512 / 3, about -170.67, giving -171.
  // Three to two drops the third channel, and two to four repeats the second.
  const Case cases[] = {
      {2, 1, {-128, 0, 6400, 6400, -12544, 15872}},
      {3, 1, {-171, 4352, -4267, 10752}},
      {3, 2, {-32768, 32511, 256, 0, -12800, 25599, 512, -512}},
      {2, 4, {-32768, 32511, 32511, 32511, -256, 256, 256, 256, 0, 12800, 12800, 12800,
              -12800, 25599, 25599, 25599, -25600, 512, 512, 512, -512, 32255, 32255, 32255}},
  };
  for (const Case& c : cases) {
    const std::string path = make("c.wav", c.channels, "-e floating-point -b 32");
    DecodedFile out;
    DecodeOptions options;
    options.targetChannels = c.target;
    ASSERT_TRUE(sorrel::wav::decodeFile(path.c_str(), &out, options));
    EXPECT_EQ(out.samples, c.want) << c.channels << " to " << c.target;
  }
  const std::string mono = make("m.wav", 1, "-e unsigned -b 8");
  DecodedFile out;
  // DecodeOptions{2} sets the target to stereo, so the 12 mono samples become 24, with each pair
  // equal.
  ASSERT_TRUE(sorrel::wav::decodeFile(mono.c_str(), &out, DecodeOptions{2}));
  ASSERT_EQ(out.samples.size(), 24u);
  for (std::size_t i = 0; i < 24; i += 2) EXPECT_EQ(out.samples[i], out.samples[i + 1]);
}

// sox pads an odd-sized data chunk (11 samples of 24 bits here); extra chunks spliced in before the
// format and after the data must be walked over.
TEST_F(SoxFixtures, OddSizedAndTrailingChunks) {
  // trim 0 11s keeps 11 samples, which is 33 bytes of 24-bit data, and the even file size shows
  // sox added the pad byte.
  const Bytes original = readFile(make("odd.wav", 1, "-e signed -b 24", "trim 0 11s"));
  ASSERT_GT(original.size(), 12u);
  ASSERT_EQ(original.size() % 2, 0u);
  // The LIST chunk goes right after the 12-byte RIFF header, ahead of fmt. The chunks from
  // trailerStart on come after the data.
  Bytes spliced(original.begin(), original.begin() + 12);
  append(&spliced, chunk("LIST", {'I', 'N', 'F', 'O', 'x'}));
  spliced.insert(spliced.end(), original.begin() + 12, original.end());
  const std::size_t trailerStart = spliced.size();
  append(&spliced, chunk("id3 ", {1, 2, 3}));
  append(&spliced, chunk("junk", Bytes(7, 0)));

  DecodedFile plain;
  DecodedFile withChunks;
  ASSERT_TRUE(sorrel::wav::decode(original.data(), original.size(), &plain, {}));
  ASSERT_TRUE(sorrel::wav::decode(spliced.data(), spliced.size(), &withChunks, {}));
  EXPECT_EQ(plain.samples, withChunks.samples);
  EXPECT_EQ(withChunks.samples, (std::vector<std::int16_t>{-32768, 32511, -256, 256, 0, 12800, -12800,
                                                          25599, -25600, 512, -512}));

  // A cut inside the data or inside a later chunk's body fails and leaves the output alone.
  const std::size_t dataBody = std::string(spliced.begin(), spliced.end()).find("data") + 8;
  const std::size_t cuts[] = {dataBody + 1, dataBody + 16, dataBody + 32, trailerStart + 9,
                              spliced.size() - 3};
  for (std::size_t cut : cuts) {
    DecodedFile out = sentinel();
    EXPECT_FALSE(sorrel::wav::decode(spliced.data(), cut, &out, {})) << "cut at " << cut;
    expectSentinel(out);
  }
}

TEST(WavDecode, FilesThatAreNoReadableFileAreRefused) {
  ScratchDir dir;
  // badPathsNamed supplies paths ending in .wav that are not readable WAV files, each with a
  // description, and both decodeFile and openFile must refuse each one.
  for (const sorrel_test::BadPath& bad : sorrel_test::badPathsNamed(dir, ".wav")) {
    DecodedFile out;
    EXPECT_FALSE(sorrel::wav::decodeFile(bad.path.c_str(), &out, DecodeOptions{})) << bad.what;
    EXPECT_EQ(sorrel::audio::openFile(bad.path.c_str()), nullptr) << bad.what;
  }
}

}  // namespace
