// Row bands on worker threads, joined on every path.
#include "render/band_runner.h"

#include <algorithm>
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

std::int32_t hardwareThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 1;
  return static_cast<std::int32_t>(std::min<unsigned>(n, 1u << 20));
}

}  // namespace sorrel
