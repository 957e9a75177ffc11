#pragma once
// Train-and-generate requests of the AI module, run at once or as background jobs on one worker
// pool that the script polls without blocking.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ai/markov_model.h"

namespace sorrel {

// Generation stops at a pick equal to this; being three bytes long, it never equals one.
constexpr const char* kDefaultEscapeCharacter = ",,,";
constexpr std::int32_t kDefaultGenLength = 100;
// Order of the model: long enough for word fragments, short enough that small texts still branch.
constexpr std::int32_t kDefaultDataSize = 3;

struct AIRequest {
  bool hasTextInput = false;
  std::string textInput;
  bool retrain = false;       // train on the file (plus the input), generate nothing
  bool skipTraining = false;  // generate from the given or stored model
  bool hasModel = false;
  AIModel model;
  bool saveModel = false;
  std::string filePath;   // training text
  std::string modelPath;  // model file to load from or save to
  std::int32_t genLength = kDefaultGenLength;
  std::string escapeCharacter = kDefaultEscapeCharacter;
  std::int32_t dataSize = kDefaultDataSize;
};

struct AIJobResult {
  bool success = false;
  std::string text;
  AIModel model;
  std::string error;  // the failure's text when success is false
};

// Never throws: every failure inside becomes success false with its text in `error`.
AIJobResult aiExecuteRequest(const AIRequest& request);

// Workers take tasks first-in first-out. Destruction lets the workers empty the queue, then joins
// them: every submitted task runs to its end.
class AIThreadPool {
 public:
  explicit AIThreadPool(std::size_t workerCount);  // 0 counts as 1
  ~AIThreadPool();
  AIThreadPool(const AIThreadPool&) = delete;
  AIThreadPool& operator=(const AIThreadPool&) = delete;

  // The task's result or exception arrives in the future.
  template <typename Task>
  std::future<std::invoke_result_t<Task>> submit(Task task) {
    using Result = std::invoke_result_t<Task>;
    auto packaged = std::make_shared<std::packaged_task<Result()>>(std::move(task));
    std::future<Result> future = packaged->get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.emplace_back([packaged] { (*packaged)(); });
    }
    wake_.notify_one();
    return future;
  }

 private:
  void runWorker();
  void stopAndJoin();

  std::vector<std::thread> workers_;
  std::deque<std::function<void()>> queue_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
};

// One worker per hardware thread but one, so the script thread keeps a core; at least one.
std::size_t aiDefaultThreadCount();

// Background jobs. Ids are 1, 2, 3, ... in submission order; the pool starts with the first job
// and is torn down at process exit after finishing every queued job.
std::int32_t aiSubmitJob(AIRequest request);

enum class AIJobState : std::uint8_t { Unknown, Running, Finished };
struct AIJobStatus {
  AIJobState state = AIJobState::Unknown;
  AIJobResult result;  // when finished; a job whose result could not be fetched reads as failed
};
// A finished job is reported once and forgotten: its id is unknown afterwards.
AIJobStatus aiCollectJob(std::int32_t id);

}  // namespace sorrel
