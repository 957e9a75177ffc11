// One train-and-generate request, in one of three modes: retrain, generate only, or both.
#include <stdexcept>

#include "ai/ai_requests.h"

namespace sorrel {
namespace {

// The throw is caught in aiExecuteRequest and becomes the result's error text.
std::string readTrainingText(const std::string& path) {
  std::string text;
  if (!aiReadFile(path, text)) throw std::runtime_error("Cannot open file: " + path);
  return text;
}

// A count out of range leaves the switch and reaches the throw below it, which carries the message
// scripts already know.
AIModel loadModel(const std::string& path) {
  AIModel model;
  switch (aiLoadModelFromPath(model, path)) {
    case AIModelLoad::Loaded:
      return model;
    case AIModelLoad::CannotOpen:
      throw std::runtime_error("Cannot open file: " + path);
    case AIModelLoad::CountOutOfRange:
      break;
  }
  throw std::runtime_error(kModelCountOutOfRangeMessage);
}

std::string generateFrom(const AIRequest& request, const AIModel& model) {
  // The escape is always on; the three-byte default never equals a one-byte pick, so only a
  // one-character escape can end generation early.
  return aiGenerateTextImpl(request.hasTextInput, request.textInput, model, request.genLength, true,
                            request.escapeCharacter, request.dataSize);
}

void saveIfAsked(const AIRequest& request, const AIModel& model) {
  // Saving needs both the flag and a path; an empty path skips the save without an error.
  if (!request.saveModel || request.modelPath.empty()) return;
  if (!aiSaveModelToPath(model, request.modelPath))
    throw std::runtime_error("Cannot open file for writing: " + request.modelPath);
}

}  // namespace

AIJobResult aiExecuteRequest(const AIRequest& request) {
  AIJobResult result;
  try {
    // Retrain is checked first, so it wins when skipTraining is also set.
    if (request.retrain) {
      if (request.filePath.empty()) throw std::runtime_error("filePath is required for retraining");
      std::string text = readTrainingText(request.filePath);
      // The "\n" keeps the file's last bytes and the input apart, and both are trained as one
      // text.
      if (request.hasTextInput) text.append("\n").append(request.textInput);
      result.model = aiTrainModel(text, request.dataSize);
      saveIfAsked(request, result.model);
    } else if (request.skipTraining) {
      if (request.hasModel) {
        // A model given in the request wins over modelPath.
        result.model = request.model;
      } else if (request.modelPath.empty()) {
        throw std::runtime_error(
            "Either model or modelPath must be provided when skipTraining is true");
      } else {
        result.model = loadModel(request.modelPath);
      }
      result.text = generateFrom(request, result.model);
      // Generate-only mode can also save, writing out the given or loaded model.
      saveIfAsked(request, result.model);
    } else {
      if (request.filePath.empty()) throw std::runtime_error("filePath is required for training");
      result.model = aiTrainModel(readTrainingText(request.filePath), request.dataSize);
      result.text = generateFrom(request, result.model);
      saveIfAsked(request, result.model);
    }
    // Set only after every step, saving included, has returned.
    result.success = true;
  } catch (const std::exception& error) {
    result.success = false;
    result.error = error.what();
  }
  return result;
}

}  // namespace sorrel
