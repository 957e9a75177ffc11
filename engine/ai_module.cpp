// AI: character models trained from text files, text generated at once or as polled background
// jobs, and models converted to and from nested script tables.
#include <stdexcept>

#include "common/saturating.h"
#include "engine/natives.h"

namespace sorrel {
namespace {

// Shared by every native that takes a model argument, through modelArg.
constexpr const char* kModelTableMessage = "model must be a nested transition table";

// Optional request arguments keep their defaults when absent or nil.
bool present(const std::vector<Variable>& args, std::size_t index) {
  return index < args.size() && !args[index].isNil();
}

// Flags read by truthiness; nil is false like an absent flag.
bool flag(const std::vector<Variable>& args, std::size_t index) {
  return index < args.size() && isTruthy(args[index]);
}

// Converts a script value with aiModelFromVariable, and when the value is not a table reports
// kModelTableMessage under the calling native's name.
AIModel modelArg(const Variable& value, const char* function) {
  AIModel model;
  if (!aiModelFromVariable(value, model)) bindingError(function, kModelTableMessage);
  return model;
}

}  // namespace

// The reverse of aiModelFromVariable: each context becomes a key whose value is a table from each
// character of its row to that character's count.
Variable aiModelToVariable(const AIModel& model) {
  VariableTable contexts;
  contexts.reserve(model.size());
  for (const auto& [context, row] : model) {
    VariableTable next;
    next.reserve(row.size());
    for (const auto& [character, count] : row) next.emplace(character, Variable(count));
    contexts.emplace(context, Variable(std::move(next)));
  }
  return Variable(std::move(contexts));
}

bool aiModelFromVariable(const Variable& value, AIModel& model) {
  // A non-table value is refused before the model is cleared, so on false the caller's model is
  // untouched.
  if (value.type != VarType::Table) return false;
  model.clear();
  const TablePtr contexts = tablePtr(value);
  // When tablePtr gives nothing, the result is an empty model and true.
  if (!contexts) return true;
  for (const auto& [context, rowValue] : *contexts) {
    const TablePtr row = tablePtr(rowValue);
    // Rows that are not tables are skipped rather than refused.
    if (!row) continue;
    AIModelRow counts;
    for (const auto& [character, count] : *row) {
      switch (count.type) {
        case VarType::Int:
          counts[character] = count.intValue();
          break;
        case VarType::Float:
          // Floats are truncated and clamped: 3.9 counts 3, 1e12 counts 2147483647, and NaN counts
          // 0.
          counts[character] = saturatingCast<std::int32_t>(static_cast<double>(count.floatValue()));
          break;
        case VarType::Bool:
          counts[character] = count.boolValue() ? 1 : 0;
          break;
        // Counts of any other type are dropped, and a row left with no counts is not added to the
        // model.
        default:
          break;
      }
    }
    if (!counts.empty()) model[context] = std::move(counts);
  }
  return true;
}

// Arguments are positional: 0 textInput, 1 filePath, 2 retrain, 3 skipTraining, 4 model, 5
// saveModel, 6 modelPath, 7 genLength, 8 escapeCharacter, 9 dataSize. Absent or nil ones keep
// AIRequest's defaults. hasTextInput and hasModel record that a value was given, so an empty text
// input still counts as given.
AIRequest parseAIRequest(const std::vector<Variable>& args, const char* function) {
  AIRequest request;
  if (present(args, 0)) {
    request.textInput = stringValue(args[0], function, "textInput");
    request.hasTextInput = true;
  }
  if (present(args, 1)) request.filePath = stringValue(args[1], function, "filePath");
  request.retrain = flag(args, 2);
  request.skipTraining = flag(args, 3);
  if (present(args, 4)) {
    request.model = modelArg(args[4], function);
    request.hasModel = true;
  }
  request.saveModel = flag(args, 5);
  if (present(args, 6)) request.modelPath = stringValue(args[6], function, "modelPath");
  if (present(args, 7)) request.genLength = integerValue(args[7], function, "genLength");
  if (present(args, 8)) request.escapeCharacter = stringValue(args[8], function, "escapeCharacter");
  if (present(args, 9)) request.dataSize = integerValue(args[9], function, "dataSize");
  return request;
}

Variable aiDefaultDict(const std::vector<Variable>&) {
  // Every call is refused through bindingError.
  bindingError("AI.defaultdict", "metatable-backed defaultdict is not supported in SorrelScript");
}

Variable aiGenerate(const std::vector<Variable>& args) {
  constexpr const char* kName = "AI.generate";
  // The request runs through aiExecuteRequest before this returns, and the native returns two
  // values: the text and the resulting model as a table.
  const AIJobResult result = aiExecuteRequest(parseAIRequest(args, kName));
  if (!result.success) bindingError(kName, result.error);
  return returnValues({Variable(result.text), aiModelToVariable(result.model)});
}

Variable aiGenerateAsync(const std::vector<Variable>& args) {
  constexpr const char* kName = "AI.generateAsync";
  // Returns only the job id that aiSubmitJob gives; the result is read later by passing that id to
  // AI.checkJob.
  return Variable(aiSubmitJob(parseAIRequest(args, kName)));
}

Variable aiCheckJob(const std::vector<Variable>& args) {
  constexpr const char* kName = "AI.checkJob";
  const std::int32_t id = integerValue(requireArg(args, 0, kName), kName, "jobId");
  const AIJobStatus status = aiCollectJob(id);
  // Every outcome returns five values: done, succeeded, text, model table and error. An unknown id
  // reads as a finished failure with a message, and a running job reads as not done with the rest
  // nil.
  switch (status.state) {
    case AIJobState::Unknown:
      return returnValues(
          {Variable(true), Variable(false), Variable(), Variable(), Variable("Unknown job id")});
    case AIJobState::Running:
      return returnValues({Variable(false), Variable(), Variable(), Variable(), Variable()});
    case AIJobState::Finished:
      break;
  }
  // A finished job's result comes from aiCollectJob's status; a failed one puts its error in the
  // fifth value.
  if (status.result.success) {
    return returnValues({Variable(true), Variable(true), Variable(status.result.text),
                         aiModelToVariable(status.result.model), Variable()});
  }
  return returnValues(
      {Variable(true), Variable(false), Variable(), Variable(), Variable(status.result.error)});
}

Variable aiGenerateText(const std::vector<Variable>& args) {
  constexpr const char* kName = "AI.generateText";
  // Unlike the request natives, this one requires the model, genLength and dataSize. A nil input
  // or escape passes a false flag with empty text.
  const bool useInput = present(args, 0);
  const std::string input = useInput ? stringValue(args[0], kName, "textInput") : std::string();
  const AIModel model = modelArg(requireArg(args, 1, kName), kName);
  const std::int32_t genLength = integerValue(requireArg(args, 2, kName), kName, "genLength");
  const bool hasEscape = present(args, 3);
  const std::string escape = hasEscape ? stringValue(args[3], kName, "escapeCharacter") : std::string();
  const std::int32_t dataSize = integerValue(requireArg(args, 4, kName), kName, "dataSize");
  return Variable(aiGenerateTextImpl(useInput, input, model, genLength, hasEscape, escape, dataSize));
}

Variable aiSaveModel(const std::vector<Variable>& args) {
  constexpr const char* kName = "AI.saveModel";
  const AIModel model = modelArg(requireArg(args, 0, kName), kName);
  const std::string path = stringValue(requireArg(args, 1, kName), kName, "filePath");
  if (!aiSaveModelToPath(model, path)) bindingError(kName, "Cannot open file for writing: " + path);
  return noReturn();
}

Variable aiLoadModel(const std::vector<Variable>& args) {
  constexpr const char* kName = "AI.loadModel";
  const std::string path = stringValue(requireArg(args, 0, kName), kName, "filePath");
  AIModel model;
  // Loaded returns the model table and CannotOpen reports through bindingError, while
  // CountOutOfRange leaves the switch and ends in the bare runtime_error below.
  switch (aiLoadModelFromPath(model, path)) {
    case AIModelLoad::Loaded:
      return aiModelToVariable(model);
    case AIModelLoad::CannotOpen:
      bindingError(kName, "Cannot open file: " + path);
    case AIModelLoad::CountOutOfRange:
      break;
  }
  // The bare text scripts have always seen for this failure, without the native's name.
  throw std::runtime_error(kModelCountOutOfRangeMessage);
}

// The names that scripts index the AI module by, each bound to its native.
std::vector<ModuleEntry> aiModuleEntries() {
  return {
      {"defaultdict", aiDefaultDict},     {"generate", aiGenerate},
      {"generateAsync", aiGenerateAsync}, {"checkJob", aiCheckJob},
      {"generateText", aiGenerateText},   {"saveModel", aiSaveModel},
      {"loadModel", aiLoadModel},
  };
}

}  // namespace sorrel
