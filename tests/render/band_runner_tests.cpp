// Band cuts against hand-worked tables, and the runner's guarantees: every row once, every thread
// joined, a worker's exception rethrown after the join.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "render/band_runner.h"

namespace sorrel {
namespace {

struct CutCase {
  std::int32_t rows;
  std::int32_t threads;
  BandCut cut;
  std::vector<RowBand> bands;
};

TEST(BandRunner, CutsRowsAsDocumented) {
  const std::vector<CutCase> cases = {
      // 7 rows over 6 threads: bands of 2, the last ones empty.
      {7, 6, BandCut::kCeiling, {{0, 2}, {2, 4}, {4, 6}, {6, 7}, {7, 7}, {7, 7}}},
      {7, 6, BandCut::kBalanced, {{0, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}}},
      {10, 3, BandCut::kCeiling, {{0, 4}, {4, 8}, {8, 10}}},
      {10, 3, BandCut::kBalanced, {{0, 4}, {4, 7}, {7, 10}}},
      {2, 4, BandCut::kBalanced, {{0, 1}, {1, 2}, {2, 2}, {2, 2}}},
      {0, 2, BandCut::kCeiling, {{0, 0}, {0, 0}}},
  };
  for (const CutCase& c : cases) {
    for (std::int32_t i = 0; i < c.threads; ++i) {
      const RowBand band = bandOfRows(c.rows, c.threads, i, c.cut);
      EXPECT_EQ(band.start, c.bands[i].start) << c.rows << " rows, band " << i;
      EXPECT_EQ(band.end, c.bands[i].end) << c.rows << " rows, band " << i;
    }
  }
}

TEST(BandRunner, VisitsEveryRowOnceAndHonoursEmptyBands) {
  for (BandCut cut : {BandCut::kCeiling, BandCut::kBalanced}) {
    std::vector<std::atomic<int>> seen(7);
    std::atomic<int> calls{0};
    runRowBands(7, 6, cut, EmptyBands::kGetThread, [&](std::int32_t start, std::int32_t end) {
      ++calls;
      for (std::int32_t y = start; y < end; ++y) ++seen[static_cast<std::size_t>(y)];
    });
    EXPECT_EQ(calls.load(), 6);
    for (auto& count : seen) EXPECT_EQ(count.load(), 1);
  }
  std::atomic<int> calls{0};
  runRowBands(7, 6, BandCut::kCeiling, EmptyBands::kSkip,
              [&](std::int32_t, std::int32_t) { ++calls; });
  EXPECT_EQ(calls.load(), 4);
  calls = 0;
  runRowBands(5, 0, BandCut::kCeiling, EmptyBands::kSkip,
              [&](std::int32_t start, std::int32_t end) {
                ++calls;
                EXPECT_EQ(start, 0);
                EXPECT_EQ(end, 5);
              });
  EXPECT_EQ(calls.load(), 1);
}

TEST(BandRunner, RethrowsAfterJoiningEveryBand) {
  std::atomic<int> finished{0};
  EXPECT_THROW(runRowBands(8, 4, BandCut::kBalanced, EmptyBands::kSkip,
                           [&](std::int32_t start, std::int32_t) {
                             if (start == 0) throw std::runtime_error("band failed");
                             ++finished;
                           }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 3);
  EXPECT_GE(hardwareThreads(), 1);
}

// Shared-row items: over the items, in any order, every column of every row is drawn exactly
// once; cuts fall only on whole groups of columns; each thread gets parts, not only whole rows,
// at the end (when there are rows enough); and no item lies outside the rows.
TEST(BandRunner, RowItemsCoverEveryColumnOnce) {
  struct Case {
    std::int64_t rows;
    std::int32_t threads;
    std::int64_t columns, grain;
  };
  for (const Case& c : {Case{136, 8, 240, 4}, Case{544, 6, 960, 4}, Case{3, 6, 10, 4},
                        Case{1, 2, 3, 4}, Case{0, 4, 8, 4}, Case{17, 2, 7, 4},
                        Case{40, 256, 13, 4}, Case{9, 1, 4, 4}}) {
    const RowItems items = rowItems(c.rows, c.threads);
    std::vector<int> drawn(static_cast<std::size_t>(c.rows * c.columns), 0);
    std::int64_t partItems = 0;
    bool badCut = false, outside = false;
    for (std::int64_t i = items.count() - 1; i >= 0; --i) {  // order must not matter
      const RowPart part = items.at(i);
      if (part.row < 0 || part.row >= c.rows || part.part < 0 || part.part >= part.parts) {
        outside = true;
        continue;
      }
      partItems += part.parts > 1 ? 1 : 0;
      const ColumnRange range = columnsOfPart(c.columns, c.grain, part.part, part.parts);
      badCut = badCut || range.begin % c.grain != 0 ||
               (range.end != c.columns && range.end % c.grain != 0);
      for (std::int64_t x = range.begin; x < range.end; ++x)
        ++drawn[static_cast<std::size_t>(part.row * c.columns + x)];
    }
    EXPECT_FALSE(outside) << c.rows;
    EXPECT_FALSE(badCut) << c.rows;
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), 1),
              static_cast<std::ptrdiff_t>(drawn.size()))
        << c.rows << " rows, " << c.columns << " columns";
    EXPECT_GE(partItems, std::min<std::int64_t>(c.rows, c.threads)) << c.rows;
  }
}

// Rows handed out by place: whatever order the places come in (each place to the end in turn,
// round robin, a scatter, places beyond the count, threads at once), every column of every row is
// drawn exactly once, each item has its own index and rowOf names its row.
TEST(BandRunner, RowStretchesHandOutEveryColumnOnce) {
  constexpr std::int64_t kColumns = 9;  // two whole groups of 4 and one column more
  const auto check = [&](const RowStretches& stretches, std::int64_t rows,
                         const std::vector<RowStretches::Item>& taken, const char* order) {
    std::vector<int> drawn(static_cast<std::size_t>(rows * kColumns), 0);
    std::set<std::int64_t> indices;
    bool wrongRow = false;
    for (const RowStretches::Item& item : taken) {
      indices.insert(item.index);
      wrongRow = wrongRow || item.index < 0 || item.index >= stretches.count() ||
                 stretches.rowOf(item.index) != item.part.row;
      const ColumnRange range = columnsOfPart(kColumns, 4, item.part.part, item.part.parts);
      for (std::int64_t x = range.begin; x < range.end; ++x)
        ++drawn[static_cast<std::size_t>(item.part.row * kColumns + x)];
    }
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), 1),
              static_cast<std::ptrdiff_t>(drawn.size()))
        << order << ", " << rows << " rows";
    EXPECT_EQ(static_cast<std::int64_t>(indices.size()), stretches.count()) << order;
    EXPECT_EQ(taken.size(), indices.size()) << order;
    EXPECT_FALSE(wrongRow) << order;
  };
  struct Case {
    std::int64_t rows;
    std::int32_t places;
    std::vector<float> costs;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : {Case{136, 8, {}}, Case{7, 3, {5, 0, 0, 1, 9, 2, 2}}, Case{3, 8, {}},
                        Case{1, 1, {}}, Case{0, 4, {}}, Case{5, 2, {nan, -1, 3, 3, 3}},
                        Case{6, 4, {1, 2}}, Case{40, 0, {}}}) {
    {
      RowStretches stretches(c.rows, c.places, c.costs);
      std::vector<RowStretches::Item> taken;
      RowStretches::Item item{};
      for (std::int32_t place = 0; place < stretches.places(); ++place)
        while (stretches.take(place, item)) taken.push_back(item);
      check(stretches, c.rows, taken, "each place to the end");
    }
    {
      RowStretches stretches(c.rows, c.places, c.costs);
      std::vector<RowStretches::Item> taken;
      RowStretches::Item item{};
      std::uint32_t lcg = 7;
      for (bool any = true; any;) {
        any = false;
        for (std::int32_t turn = 0; turn < stretches.places() + 2; ++turn) {
          lcg = lcg * 1664525u + 1013904223u;
          // Places up to two beyond the count, which only take what others left.
          const auto place = static_cast<std::int32_t>((lcg >> 16) % (stretches.places() + 2));
          if (stretches.take(place, item)) {
            taken.push_back(item);
            any = true;
          }
        }
        for (std::int32_t place = 0; place < stretches.places(); ++place)
          any = stretches.take(place, item) ? (taken.push_back(item), true) : any;
      }
      check(stretches, c.rows, taken, "scattered");
    }
    {
      RowStretches stretches(c.rows, c.places, c.costs);
      std::mutex lock;
      std::vector<RowStretches::Item> taken;
      std::vector<std::thread> threads;
      for (std::int32_t place = 0; place < stretches.places() + 1; ++place) {
        threads.emplace_back([&, place] {
          RowStretches::Item item{};
          while (stretches.take(place, item)) {
            std::lock_guard<std::mutex> hold(lock);
            taken.push_back(item);
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      check(stretches, c.rows, taken, "threads at once");
    }
  }
}

// The stretches follow the row costs: a place's first item is the first row of its stretch, the
// stretches holding about equal cost (a row going where the larger share of its cost lies); equal
// rows when the costs are missing, of another length or add up to nothing.
TEST(BandRunner, RowStretchesFollowTheCosts) {
  struct Case {
    std::int64_t rows;
    std::int32_t places;
    std::vector<float> costs;
    std::vector<std::int64_t> firstRows;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : {Case{8, 2, {}, {0, 4}},
                        Case{8, 2, {1, 1, 1, 1, 1, 1, 1, 1}, {0, 4}},
                        Case{8, 2, {6, 1, 1, 1, 1, 1, 1, 1}, {0, 1}},
                        Case{8, 2, {1, 1, 1, 1, 1, 1, 1, 20}, {0, 7}},
                        Case{6, 3, {1, 1, 4, 4, 1, 1}, {0, 2, 3}},
                        Case{9, 3, {1, 2}, {0, 3, 6}},
                        Case{9, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 3, 6}},
                        Case{4, 2, {nan, -5, 1, 1}, {0, 3}}}) {
    RowStretches stretches(c.rows, c.places, c.costs);
    std::vector<std::int64_t> firstRows;
    RowStretches::Item item{};
    for (std::int32_t place = 0; place < c.places; ++place)
      firstRows.push_back(stretches.take(place, item) ? item.part.row : -1);
    EXPECT_EQ(firstRows, c.firstRows) << c.rows << " rows, " << c.costs.size() << " costs";
  }
}

// Pooled threads: each call runs the work exactly `count` times on distinct threads, one of them
// the caller, with the threads of earlier calls reused; growing, shrinking and failing calls in a
// row leave the pool usable.
TEST(PooledThreads, RunsOncePerThreadAndReusesThem) {
  std::set<std::thread::id> everSeen;
  for (std::int32_t count : {1, 4, 2, 6, 0, 3, 6}) {
    std::mutex lock;
    std::set<std::thread::id> seen;
    int runs = 0;
    bool callerRan = false;
    const std::thread::id caller = std::this_thread::get_id();
    runOnPooledThreads(count, [&] {
      std::lock_guard<std::mutex> hold(lock);
      ++runs;
      seen.insert(std::this_thread::get_id());
      callerRan = callerRan || std::this_thread::get_id() == caller;
    });
    EXPECT_EQ(runs, std::max(count, 1)) << count;
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(runs)) << count;
    EXPECT_TRUE(callerRan) << count;
    everSeen.insert(seen.begin(), seen.end());
  }
  // The caller and at most five kept threads over all seven calls.
  EXPECT_LE(everSeen.size(), 6u);

  std::atomic<int> finished{0};
  EXPECT_THROW(runOnPooledThreads(4,
                                  [&] {
                                    if (finished.fetch_add(1) == 2)
                                      throw std::runtime_error("run failed");
                                  }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 4);
  int after = 0;
  runOnPooledThreads(1, [&] { ++after; });
  EXPECT_EQ(after, 1);
}

// Shared calls: the runs that start take every item of the work's own counter exactly once
// between them, the caller always runs (as place 0), no run is on a thread twice or outlives the
// call (a worker woken late must not start the finished call's work afterwards), no two runs
// share a place and a place is always run by the same thread, and a run's exception comes back
// only after every run that started has ended. Exact calls in between still get every place.
// At most six threads, as the test above counts the kept ones.
TEST(PooledThreads, SharedCallsFinishTheirItemsOnTheRunsThatStart) {
  constexpr int kItems = 5000;
  std::map<std::int32_t, std::thread::id> placeThreads;
  for (std::int32_t count : {1, 6, 3, 0, 5, 2, 6}) {
    std::vector<std::atomic<int>> done(kItems);
    std::atomic<int> next{0}, runs{0}, inside{0};
    std::mutex lock;
    std::set<std::thread::id> seen;
    std::set<std::int32_t> places;
    bool twice = false, callerRan = false, badPlace = false, placeMoved = false;
    const std::thread::id caller = std::this_thread::get_id();
    shareOnPooledThreads(count, [&](std::int32_t place) {
      ++inside;
      ++runs;
      {
        std::lock_guard<std::mutex> hold(lock);
        const std::thread::id self = std::this_thread::get_id();
        twice = twice || !seen.insert(self).second || !places.insert(place).second;
        callerRan = callerRan || self == caller;
        badPlace = badPlace || place < 0 || place >= std::max(count, 1) ||
                   (place == 0) != (self == caller);
        const auto [where, first] = placeThreads.emplace(place, self);
        placeMoved = placeMoved || (!first && where->second != self);
      }
      for (int i = next++; i < kItems; i = next++) ++done[static_cast<std::size_t>(i)];
      --inside;
    });
    EXPECT_EQ(inside.load(), 0) << count;
    const int afterCall = runs.load();
    EXPECT_GE(afterCall, 1) << count;
    EXPECT_LE(afterCall, std::max(count, 1)) << count;
    EXPECT_FALSE(twice) << count;
    EXPECT_TRUE(callerRan) << count;
    EXPECT_FALSE(badPlace) << count;
    EXPECT_FALSE(placeMoved) << count;
    int wrong = 0;
    for (const std::atomic<int>& d : done) wrong += d.load() != 1 ? 1 : 0;
    EXPECT_EQ(wrong, 0) << count;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(runs.load(), afterCall) << count << ": a run started after the call returned";

    std::atomic<int> exact{0};
    runOnPooledThreads(count, [&] { ++exact; });
    EXPECT_EQ(exact.load(), std::max(count, 1)) << count;
  }

  std::atomic<int> inside{0};
  EXPECT_THROW(shareOnPooledThreads(6,
                                    [&](std::int32_t) {
                                      ++inside;
                                      std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                      --inside;
                                      throw std::runtime_error("run failed");
                                    }),
               std::runtime_error);
  EXPECT_EQ(inside.load(), 0);
  int after = 0;
  shareOnPooledThreads(1, [&](std::int32_t) { ++after; });
  EXPECT_EQ(after, 1);
}

// Readying the kept threads announces no call: calls after it, exact or shared, still get what
// they ask for, and readying while another thread's calls run (the try that finds the pool busy)
// takes no place from them. Also fine before a call has kept any thread.
TEST(PooledThreads, ReadyingTheThreadsLeavesCallsWhole) {
  readyPooledThreads(6);
  std::atomic<bool> calling{true};
  std::thread readier([&] {
    while (calling.load()) readyPooledThreads(6);
  });
  for (std::int32_t count : {6, 2, 5, 1, 6}) {
    for (int repeat = 0; repeat < 50; ++repeat) {
      readyPooledThreads(count);
      std::atomic<int> exact{0};
      runOnPooledThreads(count, [&] { ++exact; });
      EXPECT_EQ(exact.load(), count) << count;

      constexpr int kItems = 300;
      std::vector<std::atomic<int>> done(kItems);
      std::atomic<int> next{0}, runs{0};
      readyPooledThreads(count);
      shareOnPooledThreads(count, [&](std::int32_t) {
        ++runs;
        for (int i = next++; i < kItems; i = next++) ++done[static_cast<std::size_t>(i)];
      });
      EXPECT_LE(runs.load(), count) << count;
      int wrong = 0;
      for (const std::atomic<int>& d : done) wrong += d.load() != 1 ? 1 : 0;
      EXPECT_EQ(wrong, 0) << count;
    }
  }
  calling.store(false);
  readier.join();
}

// Context switches of each of the process's threads but the calling one, by thread id; empty
// where the system does not list them.
std::map<std::string, long> otherThreadSwitches() {
  std::map<std::string, long> switches;
  const std::string self = std::to_string(static_cast<long>(::gettid()));
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const std::string tid = task.path().filename().string();
    if (tid == self) continue;
    std::ifstream status(task.path() / "status");
    long total = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::stol(line.substr(line.find(':') + 1));
    }
    switches[tid] = total;
  }
  return switches;
}

// After a call on many threads, calls on few wake only the threads they have places for (the
// others stay asleep), and once a window of calls asked for few the others end. Counted by the
// system: how many threads exist and which of them were switched to.
TEST(PooledThreads, ThreadsAboveTheCountAskedForSleepAndEnd) {
  constexpr std::int32_t kMany = 12;
  constexpr std::int32_t kFew = 2;
  std::atomic<int> runs{0};
  runOnPooledThreads(kMany, [&] { ++runs; });
  EXPECT_EQ(runs.load(), kMany);
  EXPECT_EQ(keptPooledThreads(), kMany - 1);
  const std::size_t threadsWithMany = otherThreadSwitches().size();
  if (threadsWithMany == 0) GTEST_SKIP() << "the system lists no threads";
  EXPECT_GE(threadsWithMany, static_cast<std::size_t>(kMany - 1));

  // All workers asleep once no thread is switched to for a while (on a busy machine a spin can
  // take long to end).
  std::map<std::string, long> before = otherThreadSwitches();
  for (int look = 0; look < 100; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::map<std::string, long> now = otherThreadSwitches();
    if (now == before) break;
    before = std::move(now);
  }
  for (int call = 0; call < 8; ++call) {
    readyPooledThreads(kFew);
    runs = 0;
    runOnPooledThreads(kFew, [&] { ++runs; });
    EXPECT_EQ(runs.load(), kFew);
  }
  const std::map<std::string, long> after = otherThreadSwitches();
  int woken = 0;
  for (const auto& [tid, switches] : after) {
    const auto was = before.find(tid);
    if (was != before.end() && switches != was->second) ++woken;
  }
  EXPECT_LE(woken, kFew - 1) << "threads without a place were woken";

  for (int call = 0; call < 40; ++call) runOnPooledThreads(kFew, [] {});
  EXPECT_EQ(keptPooledThreads(), kFew - 1);
  EXPECT_EQ(otherThreadSwitches().size(), threadsWithMany - (kMany - kFew));

  // Growing again works as before.
  runs = 0;
  runOnPooledThreads(kMany, [&] { ++runs; });
  EXPECT_EQ(runs.load(), kMany);
  EXPECT_EQ(keptPooledThreads(), kMany - 1);
}

}  // namespace
}  // namespace sorrel
