// The AI natives: requests from argument vectors, model tables, jobs polled by id, and messages.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "test_support.h"
#include "tests/common/scratch_dir.h"

namespace {

using namespace engine_test;
using namespace std::chrono_literals;
using sorrel::AIModel;

using sorrel_test::ScratchDir;

// Unpacks a native's multiple return values. When the variable holds none, the expectation fails
// and a reference to one function-local empty vector is returned instead, so the reference stays
// valid and callers that check the size see zero.
const std::vector<Variable>& multi(const Variable& v) {
  const std::vector<Variable>* values = sorrel::multiValuesPtr(v);
  EXPECT_NE(values, nullptr);
  static const std::vector<Variable> none;
  return values ? *values : none;
}

// Converts a script table to a model and fails the test if the conversion reports false. A failed
// conversion leaves its target as it was, so the empty model is returned in that case.
AIModel modelOf(const Variable& table) {
  AIModel model;
  EXPECT_TRUE(sorrel::aiModelFromVariable(table, model));
  return model;
}

// Builds a table variable from key/value pairs, so nested test tables can be written inline.
Variable table(std::initializer_list<std::pair<const std::string, Variable>> entries) {
  return Variable(sorrel::VariableTable(entries));
}

// The model holds per-context tables of follower counts. Script values in the inner tables become
// 32-bit counts: floats truncate toward zero and saturate at the int32 bounds, NaN gives 0, and
// booleans give 1 and 0. Strings and nested tables are dropped. An outer entry that is not a
// table, or whose inner table keeps nothing, is left out.
TEST(AIModelTables, ConvertBothWaysWithSaturatingCounts) {
  // One key is empty and one follower is a newline, so the round trip has to carry keys whatever
  // their content.
  const AIModel model = {{"ab", {{"c", 2}, {"d", 5}}}, {"", {{"\n", 1}}}};
  const Variable t = sorrel::aiModelToVariable(model);
  ASSERT_EQ(t.type, VarType::Table);
  EXPECT_EQ(t.table()->at("ab").table()->at("d").intValue(), 5);
  EXPECT_EQ(modelOf(t), model);

  const float nan = std::nanf("");
  const Variable mixed = table({
      {"a", table({{"int", Variable(3)},
                   {"float", Variable(2.9f)},
                   {"negative", Variable(-2.9f)},
                   {"huge", Variable(1e30f)},
                   {"tiny", Variable(-1e30f)},
                   {"nan", Variable(nan)},
                   {"yes", Variable(true)},
                   {"no", Variable(false)},
                   {"text", Variable("7")},
                   {"nested", table({})}})},
      {"onlyText", table({{"x", Variable("1")}})},
      {"notATable", Variable(4)},
  });
  // Worked values: 2.9 gives 2, -2.9 gives -2, 1e30 gives 2147483647 and -1e30 gives -2147483648.
  // "onlyText" and "notATable" are absent from the expected model.
  EXPECT_EQ(modelOf(mixed), (AIModel{{"a",
                                       {{"int", 3},
                                        {"float", 2},
                                        {"negative", -2},
                                        {"huge", 2147483647},
                                        {"tiny", -2147483647 - 1},
                                        {"nan", 0},
                                        {"yes", 1},
                                        {"no", 0}}}}));
  // A string or nil is not a table, so the conversion returns false and the copy keeps its
  // entries. An empty table succeeds and replaces the contents rather than merging into them.
  AIModel untouched = model;
  EXPECT_FALSE(sorrel::aiModelFromVariable(Variable("x"), untouched));
  EXPECT_FALSE(sorrel::aiModelFromVariable(Variable(), untouched));
  EXPECT_EQ(untouched, model);
  EXPECT_TRUE(sorrel::aiModelFromVariable(table({}), untouched));
  EXPECT_TRUE(untouched.empty());
}

// The argument slots are textInput, filePath, retrain, skipTraining, model, saveModel, modelPath,
// genLength, escape and k. Every error is prefixed "AI.generate:".
TEST(AIModule, RequestErrorsNameTheNative) {
  ScratchDir dir;
  const Variable nil;
  struct Case {
    const char* label;
    Args args;
    std::string error;
  };
  // Type errors win over the missing-file requirement. "textInput type" passes no filePath, yet it
  // reports the type. An integer 0 in the skipTraining slot is treated as true and takes the
  // skip-training path. The missing-file message ends with the path it tried.
  const Case cases[] = {
      {"no arguments", {}, "AI.generate: filePath is required for training"},
      {"retrain", {nil, nil, Variable(true)}, "AI.generate: filePath is required for retraining"},
      {"skipTraining", {nil, nil, Variable(false), Variable(0)},
       "AI.generate: Either model or modelPath must be provided when skipTraining is true"},
      {"model not a table", {nil, nil, nil, nil, Variable("m")},
       "AI.generate: model must be a nested transition table"},
      {"textInput type", {Variable(5)}, "AI.generate: textInput must be a string"},
      {"filePath type", {nil, Variable(true)}, "AI.generate: filePath must be a string"},
      {"genLength type", {nil, nil, nil, nil, nil, nil, nil, Variable("9")},
       "AI.generate: genLength must be numeric"},
      {"missing file", {nil, Variable(dir.file("none"))},
       "AI.generate: Cannot open file: " + dir.file("none")},
  };
  // Each call is expected to raise; errorOf returns the raised text.
  for (const Case& c : cases) EXPECT_EQ(errorOf([&] { sorrel::aiGenerate(c.args); }), c.error) << c.label;
  // The async form checks its model argument before any job exists. It raises with its own prefix
  // instead of returning a job id.
  EXPECT_EQ(errorOf([] { sorrel::aiGenerateAsync({Variable(), Variable(), Variable(), Variable(),
                                                  Variable(1)}); }),
            "AI.generateAsync: model must be a nested transition table");
  // Called with no arguments, defaultdict raises rather than returning a table.
  EXPECT_EQ(errorOf([] { sorrel::aiDefaultDict({}); }),
            "AI.defaultdict: metatable-backed defaultdict is not supported in SorrelScript");
}

// The model trained on "abc" at order 2 extends the input "ab" by genLength 4 characters, giving
// "abcabc". It also returns the model and saves it to modelPath because saveModel is true.
TEST(AIModule, GenerateTrainsAndContinuesTheInput) {
  ScratchDir dir;
  const std::string abc = dir.write("abc.txt", "abc");
  const Variable nil;
  // textInput, filePath, retrain, skipTraining, model, saveModel, modelPath, genLength, escape, k
  std::vector<Variable> result = multi(sorrel::aiGenerate(
      {Variable("ab"), Variable(abc), nil, nil, nil, Variable(true), Variable(dir.file("m")),
       Variable(4), nil, Variable(2)}));
  // The result is two values: the generated text, then the model table.
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].stringValue(), "abcabc");
  // A three-character text gives three order-2 contexts, so training wraps from the end of the
  // text back to its start.
  EXPECT_EQ(modelOf(result[1]), (AIModel{{"ab", {{"c", 1}}}, {"bc", {{"a", 1}}}, {"ca", {{"b", 1}}}}));
  // The saved model loads back as the same table.
  EXPECT_EQ(modelOf(sorrel::aiLoadModel({Variable(dir.file("m"))})), modelOf(result[1]));

  // Retrain: nothing generated.
  result = multi(sorrel::aiGenerate({Variable("x"), Variable(abc), Variable(true), nil, nil, nil,
                                     nil, nil, nil, Variable(1)}));
  // Retraining generates nothing. It trains on the file text and the input joined by a newline,
  // here "abc\nx" at order 1.
  EXPECT_EQ(result[0].stringValue(), "");
  EXPECT_EQ(modelOf(result[1]), sorrel::aiTrainModel("abc\nx", 1));

  // Generate only from a script table. Counts from script floats saturate: 1e30 characters are
  // asked for, the chain ends after one; NaN asks for none.
  const Variable given = table({{"ca", table({{"t", Variable(1)}})}});
  // No file and skipTraining set: the given table is the whole model. From context "ca" the chain
  // emits "t". The next context "at" has no entry, so generation ends even though 1e30 saturates
  // to a huge length.
  result = multi(sorrel::aiGenerate({Variable("ca"), nil, nil, Variable(true), given, nil, nil,
                                     Variable(1e30f), nil, Variable(2)}));
  EXPECT_EQ(result[0].stringValue(), "cat");
  result = multi(sorrel::aiGenerate({Variable("ca"), nil, nil, Variable(true), given, nil, nil,
                                     Variable(std::nanf("")), nil, Variable(2)}));
  // A NaN genLength saturates to 0, so only the input comes back.
  EXPECT_EQ(result[0].stringValue(), "ca");
}

// generateText takes textInput, model, genLength, escape and k in that order. All five must be
// present, though they may be nil.
TEST(AIModule, GenerateTextSaveAndLoad) {
  ScratchDir dir;
  const Variable abcModel = sorrel::aiModelToVariable(sorrel::aiTrainModel("abc", 2));
  const Variable nil;
  struct Case {
    const char* label;
    Args args;
    std::string expected;
  };
  // With escape "a", the output stops at "abc", before the a the model would produce next. The
  // comma model shows that an escape string of three commas does not end a chain of commas: the
  // input plus genLength 3 gives four. At order 0, one character is appended although 9 are asked
  // for.
  const Case cases[] = {
      {"continues the input", {Variable("ab"), abcModel, Variable(4), nil, Variable(2)}, "abcabc"},
      {"escape", {Variable("ab"), abcModel, Variable(4), Variable("a"), Variable(2)}, "abc"},
      {"default escape never stops",
       {Variable(","), sorrel::aiModelToVariable(sorrel::aiTrainModel(",,", 1)), Variable(3),
        Variable(",,,"), Variable(1)},
       ",,,,"},
      {"order 0 gives one character",
       {Variable("x"), sorrel::aiModelToVariable(sorrel::aiTrainModel("aa", 0)), Variable(9), nil,
        Variable(0)},
       "xa"},
      {"empty model, no input", {nil, table({}), Variable(4), nil, Variable(2)}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sorrel::aiGenerateText(c.args).stringValue(), c.expected) << c.label;
  // With no input and genLength 0, the text is only a starting context taken from the model. Any
  // of its three keys is accepted.
  const std::string start = sorrel::aiGenerateText({nil, abcModel, Variable(0), nil, Variable(2)})
                                .stringValue();
  EXPECT_TRUE(start == "ab" || start == "bc" || start == "ca") << start;

  // Arguments are counted before they are type-checked, so a missing k is reported as argument 5,
  // even with a valid model.
  EXPECT_EQ(errorOf([&] { sorrel::aiGenerateText({Variable("ab"), abcModel, Variable(4), nil}); }),
            "AI.generateText: missing argument 5");
  EXPECT_EQ(errorOf([] { sorrel::aiGenerateText({Variable("ab")}); }),
            "AI.generateText: missing argument 2");
  EXPECT_EQ(errorOf([] { sorrel::aiGenerateText({Variable("ab"), Variable(1)}); }),
            "AI.generateText: model must be a nested transition table");

  // A successful save returns nil, and loading the file gives back the same model.
  const std::string path = dir.file("saved.model");
  EXPECT_TRUE(sorrel::aiSaveModel({abcModel, Variable(path)}).isNil());
  EXPECT_EQ(modelOf(sorrel::aiLoadModel({Variable(path)})), modelOf(abcModel));
  EXPECT_EQ(errorOf([&] { sorrel::aiSaveModel({Variable(3), Variable(path)}); }),
            "AI.saveModel: model must be a nested transition table");
  // A path whose folders do not exist fails to open and raises with the path in the message.
  const std::string badPath = dir.file("no/such/dir/m");
  EXPECT_EQ(errorOf([&] { sorrel::aiSaveModel({abcModel, Variable(badPath)}); }),
            "AI.saveModel: Cannot open file for writing: " + badPath);
  // /dev/full opens but every write fails. The save reports that failure with the same message as
  // a failed open, and the check is skipped where the device is absent.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_EQ(errorOf([&] { sorrel::aiSaveModel({abcModel, Variable("/dev/full")}); }),
              "AI.saveModel: Cannot open file for writing: /dev/full");
  }
  EXPECT_EQ(errorOf([&] { sorrel::aiLoadModel({Variable(dir.file("none"))}); }),
            "AI.loadModel: Cannot open file: " + dir.file("none"));
  // The second count exceeds the int range by one. The raised text is exactly "stoi", with no
  // AI.loadModel prefix, so the std::stoi exception message reaches the caller unchanged.
  const std::string big = dir.write("big.model", "a|b:1\nc|d:2147483648");
  EXPECT_EQ(errorOf([&] { sorrel::aiLoadModel({Variable(big)}); }), "stoi");
  EXPECT_EQ(errorOf([] { sorrel::aiLoadModel({Variable(1)}); }),
            "AI.loadModel: filePath must be a string");
}

// Polls a job every millisecond for up to 60 seconds. It returns at once if the reply is not the
// five values (done, success, text, model, error), or when done is set. At the deadline it records
// a failure and returns the last reply.
std::vector<Variable> pollUntilDone(std::int32_t id) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    std::vector<Variable> r = multi(sorrel::aiCheckJob({Variable(id)}));
    if (r.size() != 5) return r;
    if (r[0].boolValue()) return r;
    // Still running: nothing else is reported yet.
    for (int i = 1; i < 5; ++i) EXPECT_TRUE(r[i].isNil());
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "job " << id << " never finished";
      return r;
    }
    std::this_thread::sleep_for(1ms);
  }
}

// Job 2 has no arguments, so it fails inside the job rather than raising at submission. Each job's
// outcome is handed out by one completed poll, after which its id is unknown.
TEST(AIModule, JobsArePolledToCompletionAndReportedOnce) {
  ScratchDir dir;
  const std::string abc = dir.write("abc.txt", "abc");
  const Variable nil;
  // Runs in its own process: the first job of the process is 1.
  const Variable first = sorrel::aiGenerateAsync(
      {Variable("ab"), Variable(abc), nil, nil, nil, nil, nil, Variable(4), nil, Variable(2)});
  const Variable second = sorrel::aiGenerateAsync({});
  ASSERT_EQ(first.type, VarType::Int);
  EXPECT_EQ(first.intValue(), 1);
  EXPECT_EQ(second.intValue(), 2);

  // The finished job reports done and success, the text "abcabc", the order-2 model of "abc", and
  // a nil error.
  std::vector<Variable> r = pollUntilDone(1);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_TRUE(r[0].boolValue());
  EXPECT_TRUE(r[1].boolValue());
  EXPECT_EQ(r[2].stringValue(), "abcabc");
  EXPECT_EQ(modelOf(r[3]), sorrel::aiTrainModel("abc", 2));
  EXPECT_TRUE(r[4].isNil());

  // The failed job's error has no "AI.generate:" prefix, and its text and model are nil.
  r = pollUntilDone(2);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_TRUE(r[0].boolValue());
  EXPECT_FALSE(r[1].boolValue());
  EXPECT_TRUE(r[2].isNil());
  EXPECT_TRUE(r[3].isNil());
  EXPECT_EQ(r[4].stringValue(), "filePath is required for training");

  // Ids already reported (1, 2) answer the same as ids never issued (3, 0, -1): done, not
  // successful, with "Unknown job id".
  for (int id : {1, 2, 3, 0, -1}) {
    r = multi(sorrel::aiCheckJob({Variable(id)}));
    ASSERT_EQ(r.size(), 5u);
    EXPECT_TRUE(r[0].boolValue());
    EXPECT_FALSE(r[1].boolValue());
    EXPECT_TRUE(r[2].isNil() && r[3].isNil());
    EXPECT_EQ(r[4].stringValue(), "Unknown job id") << id;
  }
  // An absent id raises, and a numeric string is not accepted as numeric.
  EXPECT_EQ(errorOf([] { sorrel::aiCheckJob({}); }), "AI.checkJob: missing argument 1");
  EXPECT_EQ(errorOf([] { sorrel::aiCheckJob({Variable("1")}); }),
            "AI.checkJob: jobId must be numeric");
}

}  // namespace
