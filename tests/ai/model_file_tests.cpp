// The model file: what is written, what reads back, and failures that must not pass as success.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ai/markov_model.h"
#include "ai_test_support.h"
#include "tests/common/bad_paths.h"
#include "tests/common/bad_write_targets.h"

namespace {

using namespace std::string_literals;
using ai_test::readText;
using ai_test::ScratchDir;
using ai_test::writeText;
using sorrel::AIModel;
using sorrel::AIModelLoad;

// A saved model holds one row per line as context, bar, then entries as next:count, with no
// newline after the last row. The order of rows is not fixed, so both orders of the two lines are
// accepted.
TEST(ModelFile, SavedRowsReadBack) {
  ScratchDir dir;
  const std::string path = dir.file("abab.model");
  const AIModel abab = sorrel::aiTrainModel("abab", 1);
  ASSERT_TRUE(sorrel::aiSaveModelToPath(abab, path));
  const std::string text = readText(path);
  EXPECT_TRUE(text == "a|b:2\nb|a:2" || text == "b|a:2\na|b:2") << text;

  // The target starts with an unrelated "old" row, so comparing equal to abab shows that a load
  // replaces the earlier contents rather than merging into them.
  AIModel back = {{"old", {{"x", 1}}}};
  ASSERT_EQ(sorrel::aiLoadModelFromPath(back, path), AIModelLoad::Loaded);
  EXPECT_EQ(back, abab);

  // Bytes that need no escaping survive: NUL, high bytes, several entries per row.
  const AIModel varied = {{"a\0\xff"s, {{"x", 3}, {"\xc3", 12}}}, {"zzz", {{"q", 2147483647}}}};
  ASSERT_TRUE(sorrel::aiSaveModelToPath(varied, path));
  ASSERT_EQ(sorrel::aiLoadModelFromPath(back, path), AIModelLoad::Loaded);
  EXPECT_EQ(back, varied);

  // An empty model is an empty file; a row without entries is its context and a bar.
  ASSERT_TRUE(sorrel::aiSaveModelToPath(AIModel{}, path));
  // An empty model writes zero bytes, and that empty file still loads as Loaded with an empty
  // model, not as a failure.
  EXPECT_EQ(readText(path), "");
  ASSERT_EQ(sorrel::aiLoadModelFromPath(back, path), AIModelLoad::Loaded);
  EXPECT_TRUE(back.empty());
  ASSERT_TRUE(sorrel::aiSaveModelToPath(AIModel{{"ab", {}}}, path));
  EXPECT_EQ(readText(path), "ab|");
  // Negative counts (from script tables) are written with their sign.
  ASSERT_TRUE(sorrel::aiSaveModelToPath(AIModel{{"a", {{"b", -4}}}}, path));
  EXPECT_EQ(readText(path), "a|b:-4");
}

// Each case loads into a model that holds an "old" row and must report Loaded. The expected value
// therefore also shows that the old row is gone, even when no line survives.
TEST(ModelFile, LinesAndPiecesThatDoNotReadAreSkipped) {
  ScratchDir dir;
  const std::string path = dir.file("hand.model");
  struct Case {
    const char* label;
    std::string text;
    AIModel expected;
  };
  // Worked case "bad pieces": "c:x" has a non-digit count, ":3" has an empty key and "d:" has an
  // empty count, so only b:2 is kept. In "carriage return stays in the count", the count "2\r" is
  // not all digits, so only c|d:3 loads.
  const Case cases[] = {
      {"bad pieces", "a|b:2,c:x,:3,d:", {{"a", {{"b", 2}}}}},
      {"lines without a usable bar", "|x:1\nab|\nnobar\nq|r:1", {{"q", {{"r", 1}}}}},
      {"order-0 line never loads", "|a:4", {}},
      {"later entry wins", "a|b:1,b:7", {{"a", {{"b", 7}}}}},
      {"leading zeros", "a|b:007", {{"a", {{"b", 7}}}}},
      {"sign is no digit", "a|b:-3,c:+4", {}},
      {"key up to the first colon", "ab|cd:3,e:f:4", {{"ab", {{"cd", 3}}}}},
      {"context up to the first bar", "a|b|c:5", {{"a", {{"b|c", 5}}}}},
      {"empty pieces", "a|,,b:1,,", {{"a", {{"b", 1}}}}},
      {"carriage return stays in the count", "a|b:2\r\nc|d:3", {{"c", {{"d", 3}}}}},
      {"trailing newline", "a|b:2\n", {{"a", {{"b", 2}}}}},
      {"a comma next character does not load back", "a|,:2,b:1", {{"a", {{"b", 1}}}}},
      {"largest count", "a|b:2147483647", {{"a", {{"b", 2147483647}}}}},
      {"same context on two lines", "a|b:1\na|c:2", {{"a", {{"b", 1}, {"c", 2}}}}},
  };
  for (const Case& c : cases) {
    writeText(path, c.text);
    AIModel model = {{"old", {{"x", 1}}}};
    ASSERT_EQ(sorrel::aiLoadModelFromPath(model, path), AIModelLoad::Loaded) << c.label;
    EXPECT_EQ(model, c.expected) << c.label;
  }
}

// A load that fails must leave the caller's model exactly as it was. A missing path and a
// directory both report CannotOpen.
TEST(ModelFile, FailedLoadsKeepTheModel) {
  ScratchDir dir;
  const AIModel old = {{"old", {{"x", 1}}}};
  AIModel model = old;
  EXPECT_EQ(sorrel::aiLoadModelFromPath(model, dir.file("missing")), AIModelLoad::CannotOpen);
  EXPECT_EQ(model, old);
  EXPECT_EQ(sorrel::aiLoadModelFromPath(model, dir.dir()), AIModelLoad::CannotOpen);
  EXPECT_EQ(model, old);
  // 2147483648 is one past the largest count that reads back, and 4294967296 is 2^32. Unlike a
  // malformed piece, which is skipped, a count out of range fails the whole load, even when it
  // sits after a good line.
  for (const char* text : {"a|b:2147483648", "a|b:1\nc|d:99999999999999999999", "a|b:1,c:4294967296"}) {
    writeText(dir.file("big"), text);
    EXPECT_EQ(sorrel::aiLoadModelFromPath(model, dir.file("big")), AIModelLoad::CountOutOfRange)
        << text;
    EXPECT_EQ(model, old) << text;
  }
}

// A save whose parent folder is missing, or whose path is a directory, reports false.
TEST(ModelFile, FailedWritesAreReported) {
  ScratchDir dir;
  const AIModel abab = sorrel::aiTrainModel("abab", 1);
  EXPECT_FALSE(sorrel::aiSaveModelToPath(abab, dir.file("no/such/folder/m")));
  EXPECT_FALSE(sorrel::aiSaveModelToPath(abab, dir.dir()));
  // Refused before any open: a FIFO must not block the save or swallow the model.
  const sorrel_test::BadWriteTargets targets(dir);
  // For every prepared target, both the raw write and the model save must fail, and the target
  // must be left as it was.
  for (const sorrel_test::BadWriteTarget& target : targets.cases()) {
    EXPECT_FALSE(sorrel::aiWriteFile(target.path, "a|b:2")) << target.what;
    EXPECT_FALSE(sorrel::aiSaveModelToPath(abab, target.path)) << target.what;
    sorrel_test::BadWriteTargets::expectUnchanged(target);
  }
  // The "s literal keeps the embedded NUL, so this round trip checks that writing and reading keep
  // all three bytes.
  EXPECT_TRUE(sorrel::aiWriteFile(dir.file("ok"), "x\0y"s));
  std::string back;
  ASSERT_TRUE(sorrel::aiReadFile(dir.file("ok"), back));
  EXPECT_EQ(back, "x\0y"s);
  // A failed read leaves the output string holding its earlier contents.
  EXPECT_FALSE(sorrel::aiReadFile(dir.dir(), back));
  EXPECT_EQ(back, "x\0y"s);
}

// Each bad path must fail the raw read without touching the output string. It must also make the
// loader report CannotOpen rather than a parse outcome.
TEST(AIModelFile, PathsThatAreNoReadableFileCannotOpen) {
  ScratchDir dir;
  for (const sorrel_test::BadPath& bad : sorrel_test::badPaths(dir)) {
    std::string text = "kept";
    EXPECT_FALSE(sorrel::aiReadFile(bad.path, text)) << bad.what;
    EXPECT_EQ(text, "kept") << bad.what;
    AIModel model;
    EXPECT_EQ(sorrel::aiLoadModelFromPath(model, bad.path), AIModelLoad::CannotOpen) << bad.what;
  }
}

}  // namespace
