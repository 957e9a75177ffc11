// The worker pool and the table of background jobs that scripts poll by id.
#include <atomic>
#include <chrono>
#include <unordered_map>

#include "ai/ai_requests.h"

namespace sorrel {

AIThreadPool::AIThreadPool(std::size_t workerCount) {
  if (workerCount == 0) workerCount = 1;
  workers_.reserve(workerCount);
  try {
    for (std::size_t i = 0; i < workerCount; ++i) workers_.emplace_back([this] { runWorker(); });
  } catch (...) {
    // Threads already started must not outlive a pool that never finished construction.
    stopAndJoin();
    throw;
  }
}

AIThreadPool::~AIThreadPool() { stopAndJoin(); }

void AIThreadPool::stopAndJoin() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_)
    if (worker.joinable()) worker.join();
}

void AIThreadPool::runWorker() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      // Stopping waits for an empty queue: queued jobs still run.
      if (stop_ && queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

std::size_t aiDefaultThreadCount() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware < 2 ? 1 : hardware - 1;
}

namespace {

// Everything of the background jobs in one object made on first use, after start-up, so it is
// torn down before the objects built during start-up. The pool is the last member: it is destroyed
// first, finishing every queued job while the table still stands.
struct AIJobTable {
  std::atomic<std::int32_t> nextJobId{1};
  std::mutex jobsMutex;
  std::unordered_map<std::int32_t, std::future<AIJobResult>> jobs;
  std::once_flag poolOnce;
  std::unique_ptr<AIThreadPool> pool;

  AIThreadPool& workers() {
    std::call_once(poolOnce, [this] { pool = std::make_unique<AIThreadPool>(aiDefaultThreadCount()); });
    return *pool;
  }
};

AIJobTable& aiJobTable() {
  static AIJobTable table;
  return table;
}

}  // namespace

std::int32_t aiSubmitJob(AIRequest request) {
  AIJobTable& table = aiJobTable();
  const std::int32_t id = table.nextJobId.fetch_add(1);
  std::future<AIJobResult> future =
      table.workers().submit([request = std::move(request)] { return aiExecuteRequest(request); });
  std::lock_guard<std::mutex> lock(table.jobsMutex);
  table.jobs.insert_or_assign(id, std::move(future));
  return id;
}

AIJobStatus aiCollectJob(std::int32_t id) {
  AIJobTable& table = aiJobTable();
  AIJobStatus status;
  std::future<AIJobResult> finished;
  {
    std::lock_guard<std::mutex> lock(table.jobsMutex);
    const auto job = table.jobs.find(id);
    if (job == table.jobs.end()) return status;
    if (job->second.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      status.state = AIJobState::Running;
      return status;
    }
    finished = std::move(job->second);
    table.jobs.erase(job);
  }
  status.state = AIJobState::Finished;
  try {
    status.result = finished.get();
  } catch (const std::exception& error) {
    status.result = AIJobResult{};
    status.result.error = error.what();
  }
  return status;
}

}  // namespace sorrel
