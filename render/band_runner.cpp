// Row bands on worker threads, joined on every path.
#include "render/band_runner.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace sorrel {

RowBand bandOfRows(std::int32_t rows, std::int32_t threads, std::int32_t index, BandCut cut) {
  const std::int64_t r = std::max<std::int32_t>(rows, 0);
  const std::int64_t t = std::max<std::int32_t>(threads, 1);
  const std::int64_t i = index;
  std::int64_t start = 0;
  std::int64_t end = 0;
  if (cut == BandCut::kCeiling) {
    const std::int64_t band = (r + t - 1) / t;
    start = std::min(i * band, r);
    end = std::min((i + 1) * band, r);
  } else {
    const std::int64_t base = r / t;
    const std::int64_t extra = r % t;
    start = i * base + std::min(i, extra);
    end = start + base + (i < extra ? 1 : 0);
  }
  return {static_cast<std::int32_t>(start), static_cast<std::int32_t>(end)};
}

void runRowBands(std::int32_t rows, std::int32_t threads, BandCut cut, EmptyBands empty,
                 const std::function<void(std::int32_t start, std::int32_t end)>& work) {
  const std::int32_t count = std::max<std::int32_t>(threads, 1);
  std::mutex failureLock;
  std::exception_ptr failure;
  auto runBand = [&](RowBand band) {
    try {
      work(band.start, band.end);
    } catch (...) {
      std::lock_guard<std::mutex> hold(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };

  std::vector<std::thread> workers;
  std::vector<RowBand> leftOver;
  try {
    workers.reserve(static_cast<std::size_t>(count));
  } catch (...) {
    // Without room to track threads every band runs here.
  }
  for (std::int32_t i = 0; i < count; ++i) {
    const RowBand band = bandOfRows(rows, count, i, cut);
    if (band.start >= band.end && empty == EmptyBands::kSkip) continue;
    try {
      if (workers.size() == workers.capacity()) throw std::system_error(std::error_code());
      workers.emplace_back(runBand, band);
    } catch (...) {
      leftOver.push_back(band);
    }
  }
  for (const RowBand& band : leftOver) runBand(band);
  for (std::thread& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
}

namespace {

// Threads kept between calls of runOnPooledThreads.
class ThreadPool {
 public:
  ~ThreadPool() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  void run(std::int32_t count, const std::function<void()>& work) {
    std::lock_guard<std::mutex> turn(turn_);
    std::size_t helpers = static_cast<std::size_t>(std::max<std::int32_t>(count, 1) - 1);
    {
      std::unique_lock<std::mutex> hold(lock_);
      while (workers_.size() < helpers) {
        try {
          const std::size_t index = workers_.size();
          workers_.emplace_back([this, index] { serve(index); });
        } catch (...) {
          helpers = workers_.size();  // run with the threads there are
        }
      }
      work_ = &work;
      failure_ = nullptr;
      helpers_ = helpers;
      pending_ = helpers;
      ++generation_;
    }
    wake_.notify_all();
    runOne(work);
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return pending_ == 0; });
    work_ = nullptr;
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void runOne(const std::function<void()>& work) {
    try {
      work();
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock_);
      if (!failure_) failure_ = std::current_exception();
    }
  }

  void serve(std::size_t index) {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      if (index >= helpers_) continue;
      const std::function<void()>* work = work_;
      hold.unlock();
      runOne(*work);
      hold.lock();
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::mutex turn_;  // one call at a time
  std::mutex lock_;  // everything below
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> workers_;
  const std::function<void()>* work_ = nullptr;
  std::exception_ptr failure_;
  std::size_t helpers_ = 0;  // workers taking part in the current call
  std::size_t pending_ = 0;  // of those, still running
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
};

}  // namespace

void runOnPooledThreads(std::int32_t count, const std::function<void()>& work) {
  static ThreadPool pool;
  pool.run(count, work);
}

std::int32_t hardwareThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 1;
  return static_cast<std::int32_t>(std::min<unsigned>(n, 1u << 20));
}

}  // namespace sorrel
