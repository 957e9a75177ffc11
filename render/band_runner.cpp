// Row bands on worker threads, joined on every path.
#include "render/band_runner.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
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

RowItems rowItems(std::int64_t rows, std::int32_t threads) {
  // Two rows a thread are cut, in quarters: the spread of the threads' finishing times shrinks
  // to about a quarter row, while cut rows stay long next to the taking of an item.
  constexpr std::int64_t kSplitRowsPerThread = 2;
  constexpr std::int32_t kParts = 4;
  RowItems items;
  items.rows = std::max<std::int64_t>(rows, 0);
  items.splitRows =
      std::min(items.rows, kSplitRowsPerThread * std::max<std::int64_t>(threads, 1));
  items.parts = kParts;
  return items;
}

RowStretches::RowStretches(std::int64_t rows, std::int32_t places,
                           const std::vector<float>& rowCosts) {
  const std::int64_t n = std::max<std::int64_t>(rows, 0);
  const std::int32_t count = std::max<std::int32_t>(places, 1);
  const auto cost = [&](std::int64_t row) {
    const float c = rowCosts[static_cast<std::size_t>(row)];
    return c > 0.0f && c <= FLT_MAX ? static_cast<double>(c) : 0.0;  // NaN counts 0
  };
  double total = 0.0;
  if (static_cast<std::int64_t>(rowCosts.size()) == n)
    for (std::int64_t row = 0; row < n; ++row) total += cost(row);
  firstRow_.assign(static_cast<std::size_t>(count) + 1, 0);
  if (total > 0.0) {
    double before = 0.0;  // the cost of the rows [0, row)
    std::int64_t row = 0;
    for (std::int32_t place = 1; place < count; ++place) {
      const double goal = total * place / count;
      // A row goes to the stretch that holds the larger share of its cost.
      while (row < n && before + cost(row) * 0.5 < goal) before += cost(row++);
      firstRow_[static_cast<std::size_t>(place)] = row;
    }
  } else {
    for (std::int32_t place = 1; place < count; ++place)
      firstRow_[static_cast<std::size_t>(place)] = n * place / count;
  }
  firstRow_.back() = n;
  stretches_.resize(static_cast<std::size_t>(count));
  firstItem_.assign(static_cast<std::size_t>(count) + 1, 0);
  cursors_ = std::vector<Cursor>(static_cast<std::size_t>(count));
  for (std::size_t place = 0; place < stretches_.size(); ++place) {
    // Parts at the end of each stretch, for the owner's last items and for other places to take.
    stretches_[place] = rowItems(firstRow_[place + 1] - firstRow_[place], 1);
    const std::int64_t items = stretches_[place].count();
    firstItem_[place + 1] = firstItem_[place] + items;
    cursors_[place].frontBack.store(static_cast<std::uint64_t>(items) << 32,
                                    std::memory_order_relaxed);
  }
}

bool RowStretches::take(std::int32_t place, Item& item) {
  const std::int32_t count = places();
  const bool own = place >= 0 && place < count;
  if (own && takeFront(place, item)) return true;
  for (std::int32_t k = own ? 1 : 0; k < count; ++k) {
    if (takeBack((own ? place + k : k) % count, item)) return true;
  }
  return false;
}

bool RowStretches::takeFront(std::int32_t place, Item& item) {
  std::atomic<std::uint64_t>& cursor = cursors_[static_cast<std::size_t>(place)].frontBack;
  std::uint64_t frontBack = cursor.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint32_t front = static_cast<std::uint32_t>(frontBack);
    if (front >= static_cast<std::uint32_t>(frontBack >> 32)) return false;
    if (cursor.compare_exchange_weak(frontBack, frontBack + 1, std::memory_order_relaxed)) {
      item = itemOf(place, front);
      return true;
    }
  }
}

bool RowStretches::takeBack(std::int32_t place, Item& item) {
  std::atomic<std::uint64_t>& cursor = cursors_[static_cast<std::size_t>(place)].frontBack;
  std::uint64_t frontBack = cursor.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint32_t back = static_cast<std::uint32_t>(frontBack >> 32);
    if (static_cast<std::uint32_t>(frontBack) >= back) return false;
    if (cursor.compare_exchange_weak(frontBack, frontBack - (std::uint64_t{1} << 32),
                                     std::memory_order_relaxed)) {
      item = itemOf(place, back - 1);
      return true;
    }
  }
}

RowStretches::Item RowStretches::itemOf(std::int32_t place, std::int64_t local) const {
  const std::size_t p = static_cast<std::size_t>(place);
  RowPart part = stretches_[p].at(local);
  part.row += firstRow_[p];
  return {part, firstItem_[p] + local};
}

std::int64_t RowStretches::rowOf(std::int64_t index) const {
  // The last place whose first item is not past index.
  const auto after = std::upper_bound(firstItem_.begin(), firstItem_.end() - 1, index);
  const std::size_t place = static_cast<std::size_t>(after - firstItem_.begin()) - 1;
  return firstRow_[place] + stretches_[place].at(index - firstItem_[place]).row;
}

ColumnRange columnsOfPart(std::int64_t columns, std::int64_t grain, std::int32_t part,
                          std::int32_t parts) {
  const std::int64_t g = std::max<std::int64_t>(grain, 1);
  const std::int64_t n = std::max<std::int32_t>(parts, 1);
  const std::int64_t all = std::max<std::int64_t>(columns, 0);
  const std::int64_t groups = all / g;
  const std::int64_t begin = groups * part / n * g;
  // The last part also takes the columns after the last whole group.
  const std::int64_t end = part + 1 >= n ? all : groups * (part + 1) / n * g;
  return {begin, end};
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

// A worker that has finished its part keeps looking for the next call this long before it
// sleeps, so frames drawn back to back start on every thread at once rather than after a wake-up
// through the kernel (which takes longer than a small frame's share); short enough that an idle
// game does not keep cores busy. The caller waits for the last workers the same way.
constexpr std::chrono::microseconds kSpinTime{50};
// Looks between two readings of the clock.
constexpr int kLooksPerClockReading = 32;

// Looks at `ready` until it is true or the spin time is over; returns its last answer.
template <typename Ready>
bool spinUntil(Ready ready) {
  const auto end = std::chrono::steady_clock::now() + kSpinTime;
  for (;;) {
    for (int look = 0; look < kLooksPerClockReading; ++look) {
      if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= end) return ready();
  }
}

// Threads kept between calls of runOnPooledThreads and shareOnPooledThreads. A call is announced
// by a new generation, handed only to the workers the call has a place for, each on its own word
// (the others sleep on); a worker joins it only while it is open (and only the call of the
// generation it saw, so never one call twice) and runs its own helper place. The caller, once its
// own run has ended (and, when every place must be used, once all are taken), closes the call and
// waits for the workers that joined. Under shareOnPooledThreads a worker the system wakes late
// finds the call closed and costs the caller nothing. readyPooledThreads hands out a generation
// with no call behind it, which only restarts the workers' spin. The atomics are waited on
// directly (futex-backed), so no lock is queued on. Workers that no call of a whole window of
// calls had a place for end, so the pool falls back to what its callers ask for now.
class ThreadPool {
 public:
  ~ThreadPool() { retireFrom(0); }

  // A generation no call uses, for the workers a call of `count` places will use: a worker that
  // sees it finds nothing to join and spins afresh.
  void ready(std::int32_t count) {
    std::unique_lock<std::mutex> turn(turn_, std::try_to_lock);
    if (!turn.owns_lock() || workers_.empty() || count < 2) return;
    announce(generation_.fetch_add(1, std::memory_order_relaxed) + 1,
             static_cast<std::size_t>(count - 1));
  }

  std::int32_t size() {
    std::lock_guard<std::mutex> turn(turn_);
    return static_cast<std::int32_t>(workers_.size());
  }

  void run(std::int32_t count, const std::function<void(std::int32_t)>& work, bool everyPlace) {
    std::lock_guard<std::mutex> turn(turn_);
    std::size_t helpers = static_cast<std::size_t>(std::max<std::int32_t>(count, 1) - 1);
    if (callsInWindow_ == kRetireWindow) {
      retireFrom(std::max(windowMost_, helpers));
      callsInWindow_ = 0;
      windowMost_ = 0;
    }
    while (workers_.size() < helpers) {
      try {
        auto worker = std::make_unique<Worker>();
        Worker* w = worker.get();
        workers_.push_back(std::move(worker));
        try {
          w->thread = std::thread([this, w, index = workers_.size() - 1] { serve(*w, index); });
        } catch (...) {
          workers_.pop_back();
          throw;
        }
      } catch (...) {
        helpers = workers_.size();  // run with the threads there are
      }
    }
    ++callsInWindow_;
    windowMost_ = std::max(windowMost_, helpers);
    failure_ = nullptr;
    if (helpers != 0) {
      work_ = &work;
      helpers_ = helpers;
      taken_.store(0, std::memory_order_relaxed);
      // Opened before it is announced: a worker that sees the new generation finds it open.
      const std::uint32_t call = generation_.fetch_add(1, std::memory_order_relaxed) + 1;
      state_.store(std::uint64_t{call} << kCallShift | kOpen, std::memory_order_release);
      announce(call, helpers);
    }
    runOne(work, 0);
    if (helpers != 0) {
      if (everyPlace) waitUntil(taken_, [&](std::size_t taken) { return taken >= helpers; });
      state_.fetch_and(~kOpen, std::memory_order_acq_rel);
      waitUntil(state_, [](std::uint64_t state) { return (state & kJoined) == 0; });
      work_ = nullptr;
    }
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  // state_: the call's generation above kCallShift, kOpen while workers may join, and in kJoined
  // the number of workers that joined and have not left.
  static constexpr int kCallShift = 32;
  static constexpr std::uint64_t kOpen = std::uint64_t{1} << 31;
  static constexpr std::uint64_t kJoined = kOpen - 1;

  // Calls of one window: workers none of them had a place for end at its close. Long enough for
  // a game's frames drawn at a few counts in turn to keep their threads.
  static constexpr int kRetireWindow = 16;

  struct Worker {
    // The last generation handed to this worker; it sleeps on this word alone.
    alignas(64) std::atomic<std::uint32_t> wake{0};
    std::atomic<bool> stopping{false};
    std::thread thread;
  };

  // Hands generation `generation` to the first `count` workers.
  void announce(std::uint32_t generation, std::size_t count) {
    for (std::size_t i = 0; i < count && i < workers_.size(); ++i) {
      Worker& w = *workers_[i];
      w.wake.store(generation, std::memory_order_release);
      w.wake.notify_one();
    }
  }

  // Ends the workers from `index` on and waits for them; those below stay.
  void retireFrom(std::size_t index) {
    for (std::size_t i = index; i < workers_.size(); ++i) {
      Worker& w = *workers_[i];
      w.stopping.store(true, std::memory_order_relaxed);
      w.wake.fetch_add(1, std::memory_order_release);
      w.wake.notify_one();
    }
    for (std::size_t i = index; i < workers_.size(); ++i) workers_[i]->thread.join();
    if (workers_.size() > index) workers_.resize(index);
  }

  // Spins a while, then sleeps, until `done` holds for the value of `a`.
  template <typename T, typename Done>
  static void waitUntil(std::atomic<T>& a, Done done) {
    if (spinUntil([&] { return done(a.load(std::memory_order_acquire)); })) return;
    for (;;) {
      const T value = a.load(std::memory_order_acquire);
      if (done(value)) return;
      a.wait(value, std::memory_order_acquire);
    }
  }

  void runOne(const std::function<void(std::int32_t)>& work, std::int32_t place) {
    try {
      work(place);
    } catch (...) {
      std::lock_guard<std::mutex> hold(failureLock_);
      if (!failure_) failure_ = std::current_exception();
    }
  }

  // Joins the call of generation `call` if it is open; false otherwise.
  bool join(std::uint32_t call) {
    std::uint64_t state = state_.load(std::memory_order_relaxed);
    while ((state & kOpen) != 0 && state >> kCallShift == call) {
      if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                       std::memory_order_relaxed))
        return true;
    }
    return false;
  }

  void leave() {
    // The last to leave a closed call wakes the caller.
    const std::uint64_t before = state_.fetch_sub(1, std::memory_order_release);
    if ((before & (kOpen | kJoined)) == 1) state_.notify_one();
  }

  // Worker `index` (its place in workers_) always runs place index + 1 of the calls it takes part
  // in, and only calls with that many places.
  void serve(Worker& self, std::size_t index) {
    std::uint32_t seen = 0;
    for (;;) {
      std::uint32_t now = seen;
      spinUntil([&] { return (now = self.wake.load(std::memory_order_acquire)) != seen; });
      while (now == seen) {
        self.wake.wait(seen, std::memory_order_acquire);
        now = self.wake.load(std::memory_order_acquire);
      }
      seen = now;
      if (self.stopping.load(std::memory_order_relaxed)) return;
      if (!join(now)) continue;
      // Joined, the call's fields stay put until this worker leaves.
      if (index < helpers_) {
        const std::size_t taken = taken_.fetch_add(1, std::memory_order_relaxed) + 1;
        // A caller waiting for every place to be taken sleeps on taken_ after its spin.
        if (taken == helpers_) taken_.notify_one();
        runOne(*work_, static_cast<std::int32_t>(index + 1));
      }
      leave();
    }
  }

  std::mutex turn_;  // one call at a time
  std::vector<std::unique_ptr<Worker>> workers_;  // only changed under turn_
  // Set by the caller before it opens a call; read by workers that joined it.
  const std::function<void(std::int32_t)>* work_ = nullptr;
  std::size_t helpers_ = 0;  // helper places in the current call
  std::atomic<std::uint32_t> generation_{0};
  std::atomic<std::uint64_t> state_{0};
  std::atomic<std::size_t> taken_{0};  // helper places taken in the current call
  int callsInWindow_ = 0;
  std::size_t windowMost_ = 0;     // the most helper places a call of this window had
  std::mutex failureLock_;
  std::exception_ptr failure_;  // the first exception of the current call
};

ThreadPool& pool() {
  static ThreadPool threads;
  return threads;
}

}  // namespace

void runOnPooledThreads(std::int32_t count, const std::function<void()>& work) {
  pool().run(count, [&](std::int32_t) { work(); }, true);
}

void shareOnPooledThreads(std::int32_t count,
                          const std::function<void(std::int32_t place)>& work) {
  pool().run(count, work, false);
}

void readyPooledThreads(std::int32_t count) { pool().ready(count); }

std::int32_t keptPooledThreads() { return pool().size(); }

std::int32_t hardwareThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 1;
  return static_cast<std::int32_t>(std::min<unsigned>(n, 1u << 20));
}

}  // namespace sorrel
