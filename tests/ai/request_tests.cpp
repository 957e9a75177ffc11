// Requests in their three modes, with the failures each reports instead of throwing.
#include <gtest/gtest.h>

#include <string>

#include "ai/ai_requests.h"
#include "ai_test_support.h"

namespace {

using ai_test::readText;
using ai_test::ScratchDir;
using ai_test::writeText;
using sorrel::AIModel;
using sorrel::AIRequest;

// Every case must come back with success false. Where the expected error is empty, any non-empty
// message is accepted instead of a fixed text.
TEST(AIRequests, FailuresComeBackAsErrors) {
  ScratchDir dir;
  writeText(dir.file("big.model"), "a|b:1,c:2147483648");
  writeText(dir.file("abc.txt"), "abc");
  struct Case {
    const char* label;
    AIRequest request;
    std::string error;
  };
  // Builds a default AIRequest and applies the given edit, so each case sets only the fields it
  // exercises.
  auto request = [](auto&& edit) {
    AIRequest r;
    edit(r);
    return r;
  };
  const std::string missing = dir.file("missing.txt");
  const Case cases[] = {
      {"nothing", AIRequest{}, "filePath is required for training"},
      {"retrain without file", request([](AIRequest& r) { r.retrain = true; }),
       "filePath is required for retraining"},
      {"retrain beats skipTraining",
       request([](AIRequest& r) { r.retrain = r.skipTraining = true; }),
       "filePath is required for retraining"},
      {"skipTraining without model",
       request([](AIRequest& r) { r.skipTraining = true; }),
       "Either model or modelPath must be provided when skipTraining is true"},
      {"training file missing", request([&](AIRequest& r) { r.filePath = missing; }),
       "Cannot open file: " + missing},
      {"retrain file missing",
       request([&](AIRequest& r) { r.retrain = true; r.filePath = missing; }),
       "Cannot open file: " + missing},
      {"model file missing",
       request([&](AIRequest& r) { r.skipTraining = true; r.modelPath = missing; }),
       "Cannot open file: " + missing},
      {"model file count too large",
       request([&](AIRequest& r) { r.skipTraining = true; r.modelPath = dir.file("big.model"); }),
       "stoi"},
      {"cannot save",
       request([&](AIRequest& r) {
         // Training from abc.txt succeeds, so the only failure left is the save to a folder that
         // does not exist.
         r.filePath = dir.file("abc.txt");
         r.saveModel = true;
         r.modelPath = dir.file("no/folder/m");
       }),
       "Cannot open file for writing: " + dir.file("no/folder/m")},
      {"negative order with input",
       request([&](AIRequest& r) {
         r.filePath = dir.file("abc.txt");
         r.hasTextInput = true;
         r.textInput = "ab";
         // A negative dataSize is refused even with a readable file and a text input. No
         // particular wording of the error is required.
         r.dataSize = -1;
       }),
       ""},
  };
  for (const Case& c : cases) {
    const sorrel::AIJobResult result = sorrel::aiExecuteRequest(c.request);
    EXPECT_FALSE(result.success) << c.label;
    if (!c.error.empty()) EXPECT_EQ(result.error, c.error) << c.label;
    else EXPECT_FALSE(result.error.empty()) << c.label;
  }
}

TEST(AIRequests, ModesTrainGenerateAndSave) {
  ScratchDir dir;
  writeText(dir.file("abc.txt"), "abc");

  // Train and generate: the input is not trained on, only continued.
  AIRequest both;
  both.filePath = dir.file("abc.txt");
  both.hasTextInput = true;
  // The result is the input followed by genLength generated characters, here "zab" + "cabc". The
  // model equals one trained on the file alone, so the input adds no rows.
  both.textInput = "zab";
  both.dataSize = 2;
  both.genLength = 4;
  both.saveModel = true;
  both.modelPath = dir.file("abc.model");
  sorrel::AIJobResult r = sorrel::aiExecuteRequest(both);
  ASSERT_TRUE(r.success) << r.error;
  EXPECT_EQ(r.text, "zabcabc");
  EXPECT_EQ(r.model, sorrel::aiTrainModel("abc", 2));
  AIModel saved;
  // The file written by saveModel reloads to the same model the request returned.
  ASSERT_EQ(sorrel::aiLoadModelFromPath(saved, both.modelPath), sorrel::AIModelLoad::Loaded);
  EXPECT_EQ(saved, r.model);

  // Retrain: the input joins the file text after a newline; nothing is generated.
  AIRequest retrain = both;
  retrain.retrain = true;
  retrain.saveModel = false;
  r = sorrel::aiExecuteRequest(retrain);
  ASSERT_TRUE(r.success) << r.error;
  EXPECT_EQ(r.text, "");
  // Retraining trains on the file text, then "\n", then the input, at the same order.
  EXPECT_EQ(r.model, sorrel::aiTrainModel("abc\nzab", 2));

  // Generate only, from the stored model, then from a given one (which wins over the path).
  AIRequest fromFile;
  fromFile.skipTraining = true;
  fromFile.modelPath = dir.file("abc.model");
  fromFile.hasTextInput = true;
  fromFile.textInput = "ca";
  fromFile.dataSize = 2;
  fromFile.genLength = 3;
  r = sorrel::aiExecuteRequest(fromFile);
  ASSERT_TRUE(r.success) << r.error;
  // With genLength 3, three characters follow the input "ca", giving five in all.
  EXPECT_EQ(r.text, "cabca");
  AIRequest given = fromFile;
  given.hasModel = true;
  // This model knows only "ca" to "t", so generation stops after one character, once the context
  // "at" has no row. The output is "cat" even though genLength is 3.
  given.model = {{"ca", {{"t", 1}}}};
  r = sorrel::aiExecuteRequest(given);
  ASSERT_TRUE(r.success) << r.error;
  EXPECT_EQ(r.text, "cat");
  // The given model is returned unchanged, and the stored model at modelPath plays no part.
  EXPECT_EQ(r.model, given.model);

  // The default escape ",,," never stops a walk through commas.
  writeText(dir.file("commas.txt"), ",,,,");
  AIRequest commas;
  commas.filePath = dir.file("commas.txt");
  commas.hasTextInput = true;
  commas.textInput = ",,,";
  commas.genLength = 5;
  // No dataSize is set, so the request's default order applies. Eight commas are three of input
  // plus five generated, so the input ",,," does not end generation.
  r = sorrel::aiExecuteRequest(commas);
  ASSERT_TRUE(r.success) << r.error;
  EXPECT_EQ(r.text, std::string(8, ','));
}

}  // namespace
