// SRBC images: exact bytes, round trips and the reader's refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "compile_helpers.h"
#include "ruby/bytecode_file.h"

namespace sorrel::ruby {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Written independently with Python's struct module:
//   b'SRBC' + pack('<I', 1) + s('x') + pack('<I', 0) + pack('<I', 1) + s('<main>') + pack('<II', 0, 0)
// where s(t) = pack('<I', len(t)) + t.
const Bytes kEmptyScript = {
    0x53, 0x52, 0x42, 0x43, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x78,
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x3c,
    0x6d, 0x61, 0x69, 0x6e, 0x3e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// x = 1 under chunk x: constants [int 1 (tag 1, '<q'), string x (tag 4)], then <main> with three
// instructions pack('<BiiI', op, a, 0, 1) for (0, 0), (2, 1), (3, 0).
const Bytes kAssignOne = {
    0x53, 0x52, 0x42, 0x43, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x78, 0x02, 0x00, 0x00,
    0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00, 0x78,
    0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x3c, 0x6d, 0x61, 0x69, 0x6e, 0x3e, 0x00, 0x00,
    0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};

// Returns the runtime_error message from deserializeProgram, or "(no error)" when it succeeds; any
// other exception type escapes and fails the test.
std::string loadError(const Bytes& bytes) {
  try {
    deserializeProgram(RubyBytecode{bytes});
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

// The serializer's output must equal the arrays packed separately with Python's struct module,
// byte for byte.
TEST(RubySrbc, ExactImages) {
  EXPECT_EQ(serializeProgram(test::compileSource("", "x")).bytes, kEmptyScript);
  EXPECT_EQ(serializeProgram(test::compileSource("x = 1", "x")).bytes, kAssignOne);
}

// Local slots, local names and fastMode are compared with a fresh compile, so a load must produce
// the same values the compiler does; the three functions are <main>, f and g.
TEST(RubySrbc, LoadRecomputesMetadata) {
  const Program p = deserializeProgram(RubyBytecode{kAssignOne});
  EXPECT_EQ(p.name, "x");
  ASSERT_EQ(p.constants.size(), 2u);
  EXPECT_EQ(p.constants[0].asInteger(), 1);
  EXPECT_EQ(p.constants[1].asString(), "x");
  EXPECT_EQ(test::listing(p.functions[0], true), "PushConstant 0@1; StoreName 1@1; Pop 0@1");
  EXPECT_EQ(p.functions[0].localSlots.size(), 3u);

  const std::string source = "def f(a) return a * 2 end\ndef g(n) m = n\nreturn m end";
  const Program compiled = test::compileSource(source);
  const Program loaded = deserializeProgram(serializeProgram(compiled));
  ASSERT_EQ(loaded.functions.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(loaded.functions[i].fastMode, compiled.functions[i].fastMode);
    EXPECT_EQ(loaded.functions[i].localNames, compiled.functions[i].localNames);
    EXPECT_EQ(loaded.functions[i].localSlots, compiled.functions[i].localSlots);
  }
}

// Serializing a loaded program must reproduce the first image exactly, and bytes after the last
// function are dropped: kAssignOne with five extra bytes writes back as kAssignOne.
TEST(RubySrbc, RoundTripIsIdentical) {
  const char* sources[] = {
      "",
      "x = 1",
      "def f(a, b) if a < b then error('no') end\nreturn [a, b, 1.5, true, false, nil, 'q'] end\n"
      "while x < 3 do x = x + 1 end\nputs(f(1, 2)[0])",
  };
  for (const char* source : sources) {
    const RubyBytecode first = serializeProgram(test::compileSource(source, "chunk.rb"));
    const RubyBytecode second = serializeProgram(deserializeProgram(first));
    EXPECT_EQ(first.bytes, second.bytes) << source;
  }
  Bytes extended = kAssignOne;
  extended.insert(extended.end(), {1, 2, 3, 4, 5});
  EXPECT_EQ(serializeProgram(deserializeProgram(RubyBytecode{extended})).bytes, kAssignOne);
}

TEST(RubySrbc, BooleanByteAndConstantKinds) {
  Program p;
  p.name = "b";
  p.constants = {RubyValue(), RubyValue(-7), RubyValue(0.25), RubyValue(true), RubyValue("s")};
  p.functions.emplace_back();
  p.functions[0].name = "<main>";
  Bytes bytes = serializeProgram(p).bytes;
  // The boolean's byte follows its tag 3; a reader takes any non-zero byte as true.
  const std::size_t booleanTag = 4 + 4 + 5 + 4 + 1 + 9 + 9;
  ASSERT_EQ(bytes[booleanTag], 3);
  ASSERT_EQ(bytes[booleanTag + 1], 1);
  bytes[booleanTag + 1] = 7;
  const Program loaded = deserializeProgram(RubyBytecode{bytes});
  EXPECT_TRUE(loaded.constants[3].asBoolean());
  EXPECT_EQ(loaded.constants[1].asInteger(), -7);
  EXPECT_EQ(loaded.constants[2].asFloat(), 0.25);

  p.constants.push_back(RubyValue::makeArray());
  try {
    serializeProgram(p);
    ADD_FAILURE() << "array constant serialized";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "bytecode serializer only supports scalar constants");
  }
}

// patched overwrites bytes starting at an offset in a copy. In kAssignOne, offset 17 is the first
// constant's tag, 18..25 its integer, and 50 the <main> instruction count; in kEmptyScript, offset
// 8 is the name length, 13 the constant count and 17 the function count.
TEST(RubySrbc, CraftedBuffersAreRefused) {
  auto patched = [](Bytes bytes, std::size_t at, std::initializer_list<std::uint8_t> with) {
    std::size_t i = at;
    for (std::uint8_t b : with) bytes[i++] = b;
    return bytes;
  };
  auto prefix = [](const Bytes& bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + n); };
  struct Case {
    const char* what;
    Bytes bytes;
    const char* message;
  };
  const Case cases[] = {
      {"empty", {}, "bytecode file is too small"},
      {"seven bytes", prefix(kEmptyScript, 7), "bytecode file is too small"},
      {"wrong magic", patched(kEmptyScript, 0, {'S', 'R', 'B', 'X'}), "invalid bytecode header"},
      {"version 2", patched(kEmptyScript, 4, {2}), "unsupported bytecode version"},
      {"header only", prefix(kEmptyScript, 8), "bytecode is truncated"},
      {"name count all ones", patched(kEmptyScript, 8, {0xff, 0xff, 0xff, 0xff}),
       "bytecode string exceeds file size"},
      {"constant count all ones", patched(kEmptyScript, 13, {0xff, 0xff, 0xff, 0xff}),
       "bytecode is truncated"},
      {"constant tag 5", patched(kAssignOne, 17, {5}), "bytecode constant type is not supported"},
      {"no functions", patched(kEmptyScript, 17, {0}), "bytecode contains no entry function"},
      {"function count too big", patched(kEmptyScript, 17, {2}), "bytecode is truncated"},
      {"instruction count too big", patched(kAssignOne, 50, {4}), "bytecode is truncated"},
      {"cut inside an instruction", prefix(kAssignOne, kAssignOne.size() - 1),
       "bytecode is truncated"},
      {"cut inside the integer", prefix(kAssignOne, 20), "bytecode is truncated"},
  };
  // Each case must fail with exactly its message; a case that loads returns "(no error)" and fails
  // the comparison.
  for (const Case& c : cases) EXPECT_EQ(loadError(c.bytes), c.message) << c.what;
}

}  // namespace
}  // namespace sorrel::ruby
