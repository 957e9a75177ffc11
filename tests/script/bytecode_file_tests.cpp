// The script bytecode file: byte images checked against a layout written independently (Python
// struct), older versions, round trips through files, and truncated and crafted input.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/executors/bytecode_program.h"
#include "script/sorrel_script.h"
#include "tests/common/bad_write_targets.h"
#include "tests/common/file_size_limit.h"

namespace sorrel {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Made with Python struct from the program of handProgram() below.
const std::string kVersion6Image =
    "535342430600010000006406000000642f702e7373020000000500000078203d20310700000003000000010000007801"
    "0000003d0100000031080000007072696e742878290900000004000000050000007072696e7401000000280100000078"
    "010000002902000000010000000000000000000100000000000000010000000000000002000000000100000002000000"
    "010000000100000000020000000100000001010000000300000004000000000000000100000005000000060000000000"
    "00000100000001000000020000000300000004000000020000006664020000006670";

// Lines "x = 1" and "y = x + 1" run by one chunk, with one function record; scriptDir "sd",
// scriptPath "sp" and function paths "fd"/"fp" where the version carries them.
const std::string kVersion4Image =
    "535342430400020000007364020000000500000078203d2031030000000100000078010000003d010000003109000000"
    "79203d2078202b2031050000000100000079010000003d0100000078010000002b010000003102000000000000000000"
    "000000000100000000000000010000000000000002000000000000000000000000000000000000000000000000010000"
    "0000000000000000000000000000000000020000006664";
const std::string kVersion5Image =
    "535342430500020000007364020000007370020000000500000078203d2031030000000100000078010000003d010000"
    "00310900000079203d2078202b2031050000000100000079010000003d0100000078010000002b010000003102000000"
    "000000000000000000000100000000000000010000000000000002000000000000000000000000000000000000000000"
    "0000000100000000000000000000000000000000000000020000006664020000006670";

ParsedScriptLine line(std::string text, std::size_t number, std::vector<std::string> tokens) {
  ParsedScriptLine l;
  l.text = std::move(text);
  l.line = number;
  l.tokens = std::move(tokens);
  return l;
}

BytecodeProgram handProgram() {
  BytecodeProgram p;
  p.scriptDir = "d";
  p.scriptPath = "d/p.ss";
  p.lines = {line("x = 1", 7, {"x", "=", "1"}), line("print(x)", 9, {"print", "(", "x", ")"})};
  p.instructions = {{OpAssign, 0, 0}, {OpLine, 1, 0}};
  p.chunks = {{0, 2, false}};
  p.ifGroups = {BytecodeIfGroup{{{1, 1, false}, {2, 1, true}}}};
  p.whileLoops = {{3, 4}};
  p.numericForLoops = {{5, 6}};
  p.functions = {{1, 2, 3, 4, "fd", "fp"}};
  return p;
}

// Every stored field, so that two programs compare as a whole.
std::string describe(const BytecodeProgram& p) {
  std::ostringstream o;
  o << "v" << p.version << " dir=" << p.scriptDir << " path=" << p.scriptPath << "\n";
  for (const ParsedScriptLine& l : p.lines) {
    o << "line " << l.line << " '" << l.text << "':";
    for (const std::string& t : l.tokens) o << " [" << t << "]";
    o << " analyses=" << l.tokenInfo.size() << "\n";
  }
  for (const Instruction& i : p.instructions) {
    o << "ins " << int{i.opcode} << " " << i.operand << " " << i.reserved << "\n";
  }
  for (const BytecodeChunk& c : p.chunks) o << "chunk " << c.first << " " << c.count << " " << c.needsScope << "\n";
  for (const BytecodeIfGroup& g : p.ifGroups) {
    o << "if";
    for (const BytecodeIfBranch& b : g.branches) o << " " << b.line << "/" << b.chunk << "/" << b.isElse;
    o << "\n";
  }
  auto loops = [&o](const char* kind, const auto& table) {
    for (const auto& l : table) o << kind << " " << l.line << " " << l.chunk << "\n";
  };
  loops("while", p.whileLoops);
  loops("repeat", p.repeatLoops);
  loops("nfor", p.numericForLoops);
  loops("gfor", p.genericForLoops);
  for (const BytecodeFunctionDecl& f : p.functions) {
    o << "fn " << f.line << " " << f.chunk << " " << f.firstLine << " " << f.endLine << " "
      << f.scriptDir << " " << f.scriptPath << "\n";
  }
  return o.str();
}

std::string failure(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

class BytecodeFile : public ::testing::Test {
 protected:
  SorrelScript s;
  std::string root;

  void SetUp() override {
    char pattern[] = "/tmp/sorrel-ssbc-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }
};

TEST_F(BytecodeFile, LayoutMatchesAnIndependentWriter) {
  const BytecodeProgram hand = handProgram();
  EXPECT_EQ(s.serializeBytecode(hand), fromHex(kVersion6Image));
  BytecodeProgram read = s.deserializeBytecode(fromHex(kVersion6Image), "image");
  BytecodeProgram expected = hand;
  for (ParsedScriptLine& l : expected.lines) l.tokenInfo.resize(l.tokens.size());
  EXPECT_EQ(describe(read), describe(expected));
  EXPECT_EQ(read.lines[1].kind, ParsedLineKind::Statement);
}

TEST_F(BytecodeFile, OlderVersionsLoadAndAreWrittenAsTheCurrentOne) {
  struct Case {
    const std::string* image;
    std::uint16_t version;
    const char* scriptPath;
    const char* functionPath;
  };
  for (const Case& c : {Case{&kVersion4Image, 4, "", ""}, Case{&kVersion5Image, 5, "sp", "fp"}}) {
    SorrelScript run;
    BytecodeProgram p = run.deserializeBytecode(fromHex(*c.image), "old");
    EXPECT_EQ(p.version, c.version);
    EXPECT_EQ(p.scriptDir, "sd");
    EXPECT_EQ(p.scriptPath, c.scriptPath);
    ASSERT_EQ(p.lines.size(), 2u);
    EXPECT_EQ(p.lines[0].line, 0u);
    EXPECT_EQ(p.lines[1].line, 1u);
    ASSERT_EQ(p.functions.size(), 1u);
    EXPECT_EQ(p.functions[0].scriptDir, "fd");
    EXPECT_EQ(p.functions[0].scriptPath, c.functionPath);
    const std::vector<std::uint8_t> again = run.serializeBytecode(p);
    EXPECT_EQ(again[4], 6);
    EXPECT_EQ(again[5], 0);
    run.runBytecodeProgram(std::make_shared<BytecodeProgram>(std::move(p)));
    EXPECT_EQ(run.pullVariable("y").toString(), "2");
  }
}

TEST_F(BytecodeFile, RoundTripThroughAFileRunsTheSame) {
  const std::string source =
      "function f(n)\n"
      "  local t = 0\n"
      "  for i = 1, n\n"
      "    if i % 3 == 0\n"
      "      t += i\n"
      "    elseif i % 3 == 1\n"
      "      t += 1\n"
      "    else\n"
      "      t -= 1\n"
      "    end\n"
      "  end\n"
      "  return t\n"
      "end\n"
      "k = 0\n"
      "while k < 4\n"
      "  k += 1\n"
      "end\n"
      "repeat\n"
      "  k += 2\n"
      "until k > 9\n"
      "sum = 0\n"
      "for _, v in ipairs([4, 5])\n"
      "  sum += v\n"
      "end\n"
      "result = f(10) + k * 100 + sum * 10000\n";
  const BytecodeProgram compiled = s.compileToBytecode(source, root + "/main.ss");
  const std::string path = root + "/main.ssbc";
  s.saveBytecode(compiled, path);
  s.saveBytecode(compiled, path);  // replaces the file it wrote
  const BytecodeProgram loaded = s.loadBytecode(path);
  EXPECT_EQ(describe(loaded), describe(compiled));
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);

  // f(10): 3+6+9, plus 1 for 1, 4, 7, 10, minus 1 for 2, 5, 8 = 19; k = 4 then 6, 8, 10; sum 9.
  for (const BytecodeProgram* p : {&compiled, &loaded}) {
    SorrelScript run;
    run.runBytecodeProgram(std::make_shared<BytecodeProgram>(*p));
    EXPECT_EQ(run.pullVariable("result").toString(), "91019");
  }
}

TEST_F(BytecodeFile, BadInputFailsWithItsMessage) {
  const std::vector<std::uint8_t> good = fromHex(kVersion6Image);
  for (std::size_t n = 0; n < good.size(); ++n) {
    const std::vector<std::uint8_t> prefix(good.begin(), good.begin() + static_cast<long>(n));
    ASSERT_EQ(failure([&] { s.deserializeBytecode(prefix, "cut"); }),
              "Invalid bytecode file (truncated): cut")
        << n << " bytes";
  }

  std::vector<std::uint8_t> extra = good;
  extra.insert(extra.end(), {1, 2, 3});
  EXPECT_EQ(describe(s.deserializeBytecode(extra, "x")), describe(s.deserializeBytecode(good, "x")));

  // needsScope of the only chunk sits right before the if-group count.
  std::vector<std::uint8_t> scope = good;
  const std::size_t chunkFlag = 4 + 2 + 5 + 10 + 4 + (9 + 4 + 4 + 3 * 5) + (12 + 4 + 4 + 9 + 5 + 5 + 5) + 4 +
                                18 + 4 + 8;
  ASSERT_EQ(scope[chunkFlag], 0);
  scope[chunkFlag] = 2;
  EXPECT_TRUE(s.deserializeBytecode(scope, "x").chunks[0].needsScope);

  struct Case {
    std::size_t at;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {0, {'S', 'S', 'B', 'X'}, "Invalid bytecode file (bad magic): bad"},
      {0, {'X', 'Y', 'Z', 'C'}, "Invalid bytecode file (bad magic): bad"},
      {4, {7, 0}, "Unsupported bytecode version: 7"},
      {4, {3, 0}, "Unsupported bytecode version: 3"},
      {21, {0xff, 0xff, 0xff, 0xff}, "Invalid bytecode file (truncated): bad"},  // line count
      {38, {0xff, 0xff, 0xff, 0x7f}, "Invalid bytecode file (truncated): bad"},  // token count
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.at));
    EXPECT_EQ(failure([&] { s.deserializeBytecode(bytes, "bad"); }), c.message) << c.at;
  }
  EXPECT_EQ(failure([&] { s.deserializeBytecode({}, "empty"); }),
            "Invalid bytecode file (truncated): empty");
  // Fewer bytes than the magic: truncated, whatever the bytes are.
  for (const std::vector<std::uint8_t>& shorter :
       {std::vector<std::uint8_t>{'X', 'Y', 'Z'}, std::vector<std::uint8_t>{'S', 'S', 'B'}}) {
    EXPECT_EQ(failure([&] { s.deserializeBytecode(shorter, "three"); }),
              "Invalid bytecode file (truncated): three");
  }
}

// Every count of the file, set beyond what the bytes after it could hold, is refused before
// anything is reserved for it (a sanitized build aborts on the allocation otherwise). The offsets
// come from decoding kVersion6Image with Python struct.
TEST_F(BytecodeFile, EveryCountIsCheckedBeforeReserving) {
  struct Case {
    const char* field;
    std::size_t at;
  };
  const Case cases[] = {
      {"lines", 21},      {"tokens of line 1", 38}, {"tokens of line 2", 73},
      {"instructions", 101}, {"chunks", 123},         {"if groups", 136},
      {"branches", 140},  {"while loops", 162},     {"repeat loops", 174},
      {"numeric for loops", 178}, {"generic for loops", 190}, {"functions", 194},
  };
  const std::vector<std::uint8_t> good = fromHex(kVersion6Image);
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = good;
    std::fill(bytes.begin() + static_cast<long>(c.at), bytes.begin() + static_cast<long>(c.at + 4),
              0xff);
    EXPECT_EQ(failure([&] { s.deserializeBytecode(bytes, "big"); }),
              "Invalid bytecode file (truncated): big")
        << c.field;
  }
}

// The reader rebuilds the per-token analyses that the file does not store, then prepares the
// lines, so a loaded line reads like one made from source.
TEST_F(BytecodeFile, LoadedLinesAreAnalysedAndPrepared) {
  const BytecodeProgram loaded = s.deserializeBytecode(fromHex(kVersion6Image), "x");
  ASSERT_EQ(loaded.lines.size(), 2u);
  for (const ParsedScriptLine& l : loaded.lines) {
    ASSERT_EQ(l.tokenInfo.size(), l.tokens.size()) << l.text;
    for (std::size_t t = 0; t < l.tokens.size(); ++t) {
      const TokenAnalysis want = s.analyseToken(l.tokens[t]);
      EXPECT_EQ(l.tokenInfo[t].isIdentifier, want.isIdentifier) << l.tokens[t];
      EXPECT_EQ(l.tokenInfo[t].isNumeric, want.isNumeric) << l.tokens[t];
      EXPECT_EQ(l.tokenInfo[t].hasIntValue, want.hasIntValue) << l.tokens[t];
      EXPECT_EQ(l.tokenInfo[t].intValue, want.intValue) << l.tokens[t];
    }
  }
  EXPECT_TRUE(loaded.lines[0].tokenInfo[2].hasIntValue);  // the "1" of "x = 1"
  EXPECT_EQ(loaded.lines[0].tokenInfo[2].intValue, 1);
  EXPECT_TRUE(loaded.lines[0].isAssignment);
  EXPECT_FALSE(loaded.lines[1].isAssignment);
  EXPECT_EQ(loaded.lines[1].kind, ParsedLineKind::Statement);
}

// Chunks may be numbered in any order; only a chunk that is its own body, directly or through
// other bodies, is refused, for every statement that has a body.
TEST_F(BytecodeFile, OnlyAChunkThatIsItsOwnBodyIsRefused) {
  struct Case {
    const char* statement;
    std::uint8_t opcode;
  };
  const Case cases[] = {
      {"if", OpIf},           {"while", OpWhile},          {"repeat", OpRepeat},
      {"numeric for", OpNumericFor}, {"generic for", OpGenericFor}, {"function", OpFunction},
  };
  for (const Case& c : cases) {
    // Chunk 1 runs the statement (instruction 1) and chunk 2 runs it as well when `cycle` is set
    // (instruction 2), with the second record's body; other chunks hold a plain line. Body 4 is one
    // past the last chunk: left for the executor to refuse, never followed while loading.
    for (bool cycle : {false, true}) {
      for (std::uint32_t body : {0u, 1u, 2u, 3u, 4u}) {
        BytecodeProgram p;
        p.lines = {line("x = 1", 0, {"x", "=", "1"})};
        p.instructions = {{OpLine, 0, 0}, {c.opcode, 0, 0}, {c.opcode, 1, 0}};
        p.chunks = {{0, 1, false}, {1, 1, false}, cycle ? BytecodeChunk{2, 1, false} : BytecodeChunk{0, 1, false},
                    {0, 1, false}};
        p.ifGroups = {BytecodeIfGroup{{{0, 3, false}, {0, body, true}}}, BytecodeIfGroup{{{0, 1, false}}}};
        p.whileLoops = {{0, body}, {0, 1}};
        p.repeatLoops = {{0, body}, {0, 1}};
        p.numericForLoops = {{0, body}, {0, 1}};
        p.genericForLoops = {{0, body}, {0, 1}};
        p.functions = {{0, body, 0, 0, "", ""}, {0, 1, 0, 0, "", ""}};
        const bool refused = body == 1 || (cycle && body == 2);
        const std::string error =
            failure([&] { s.deserializeBytecode(s.serializeBytecode(p), "order"); });
        EXPECT_EQ(error, refused ? "Invalid bytecode chunk index" : "")
            << c.statement << " with body chunk " << body << (cycle ? ", chunk 2 back to 1" : "");
      }
    }
  }
}

// A compiled program whose chunks are renumbered backwards (main chunk 0, a while body in the
// last chunk whose if branch comes before it) loads and runs as the compiled one does.
TEST_F(BytecodeFile, ChunksInAnyOrderRunTheSame) {
  const std::string source =
      "i = 0\n"
      "hits = ''\n"
      "while i < 4\n"
      "  i += 1\n"
      "  if i % 2 == 0\n"
      "    for k = 1, i\n"
      "      hits += toString(k)\n"
      "    end\n"
      "  end\n"
      "end\n";
  BytecodeProgram p = s.compileToBytecode(source, root + "/order.ss");
  ASSERT_GE(p.chunks.size(), 4u);
  const auto renumber = [&p](std::uint32_t& c) {
    if (c != 0 && c < p.chunks.size()) c = static_cast<std::uint32_t>(p.chunks.size()) - c;
  };
  std::reverse(p.chunks.begin() + 1, p.chunks.end());
  for (BytecodeIfGroup& g : p.ifGroups) {
    for (BytecodeIfBranch& b : g.branches) renumber(b.chunk);
  }
  const auto renumberLoops = [&renumber](auto& loops) {
    for (auto& loop : loops) renumber(loop.chunk);
  };
  renumberLoops(p.whileLoops);
  renumberLoops(p.repeatLoops);
  renumberLoops(p.numericForLoops);
  renumberLoops(p.genericForLoops);
  for (BytecodeFunctionDecl& f : p.functions) renumber(f.chunk);
  const BytecodeProgram loaded = s.deserializeBytecode(s.serializeBytecode(p), "order");
  SorrelScript run;
  run.runBytecodeProgram(std::make_shared<BytecodeProgram>(loaded));
  EXPECT_EQ(run.pullVariable("hits").toString(), "121234");  // k = 1..2, then 1..4
}

TEST_F(BytecodeFile, FileFailuresNameThePathGiven) {
  const BytecodeProgram p = handProgram();
  const std::string missing = root + "/no/such/dir/a.ssbc";
  EXPECT_EQ(failure([&] { s.saveBytecode(p, missing); }),
            "Failed to open bytecode file for writing: " + missing);
  EXPECT_EQ(failure([&] { s.loadBytecode(missing); }),
            "Failed to open bytecode file for reading: " + missing);
  // A directory opens as no file: the same failure, never an allocation of its "size".
  EXPECT_EQ(failure([&] { s.loadBytecode(root); }), "Failed to open bytecode file for reading: " + root);

  // A target that cannot be replaced: the save fails and leaves no temporary file behind.
  const std::string occupied = root + "/occupied";
  fs::create_directories(occupied + "/inside");
  EXPECT_EQ(failure([&] { s.saveBytecode(p, occupied); }), "Failed to write bytecode file: " + occupied);
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);

  const std::string good = root + "/good.ssbc";
  s.saveBytecode(p, good);
  const std::vector<std::uint8_t> goodBytes = s.serializeBytecode(p);

  // A save whose writing fails (the file-size limit stops it part way) reports the target's path
  // and leaves the good file there as it was, with no temporary file beside it.
  {
    BytecodeProgram bigger = p;
    bigger.lines.push_back(line("y = 2", 10, {"y", "=", "2"}));
    std::string error;
    {
      const sorrel_test::FileSizeLimit limit(16);  // fewer bytes than any program's file
      ASSERT_TRUE(limit.ok());
      error = failure([&] { s.saveBytecode(bigger, good); });
    }
    EXPECT_EQ(error, "Failed to write bytecode file: " + good);
  }
  std::ifstream kept(good, std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(kept), {}), goodBytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);  // + occupied

  const std::string empty = root + "/empty.ssbc";
  std::ofstream(empty).close();
  EXPECT_EQ(failure([&] { s.loadBytecode(empty); }), "Invalid bytecode file (truncated): " + empty);
  EXPECT_EQ(s.loadBytecode(good).scriptPath, "d/p.ss");
}

// A directory, a FIFO with its reader there, the full-disk and null devices: the save fails at
// once and the node stays what it was (renaming over it would swap a device for a plain file).
TEST_F(BytecodeFile, SavesRefuseWhatIsNoRegularFile) {
  const BytecodeProgram p = handProgram();
  const sorrel_test::ScratchDir scratch;
  const sorrel_test::BadWriteTargets targets(scratch);
  for (const sorrel_test::BadWriteTarget& target : targets.cases()) {
    EXPECT_EQ(failure([&] { s.saveBytecode(p, target.path); }),
              "Failed to write bytecode file: " + target.path)
        << target.what;
    sorrel_test::BadWriteTargets::expectUnchanged(target);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.dir()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace sorrel
