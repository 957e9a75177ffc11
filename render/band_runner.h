#pragma once
// One way to split an image's rows over worker threads, shared by every threaded image operation
// and the raycast renderer. Each band writes only its own rows, so no lock is taken; the caller
// decides beforehand whether to use threads at all (several operations run small jobs on the
// calling thread instead).

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace sorrel {

// How rows are cut into bands.
enum class BandCut : std::uint8_t {
  // band = ceil(rows / T); band i covers [i * band, min((i + 1) * band, rows)).
  kCeiling,
  // base = rows / T, the first rows % T bands hold one row more.
  kBalanced,
};

// Whether a band without rows still gets a worker thread (some operations start exactly T).
enum class EmptyBands : std::uint8_t { kGetThread, kSkip };

// The row range [start, end) of band `index` out of `threads` bands over `rows` rows.
struct RowBand {
  std::int32_t start;
  std::int32_t end;
};
RowBand bandOfRows(std::int32_t rows, std::int32_t threads, std::int32_t index, BandCut cut);

// The items of a run of sample rows: whole rows first, then the last rows cut into column parts,
// so that threads sharing the run out of work together within a part rather than within a row.
// The item order is row order.
struct RowPart {
  std::int64_t row;
  std::int32_t part;   // of the row's columns (columnsOfPart)
  std::int32_t parts;  // 1 for a whole row
};
struct RowItems {
  std::int64_t rows = 0;
  std::int64_t splitRows = 0;  // the last rows, cut into `parts` each
  std::int32_t parts = 1;
  std::int64_t count() const { return rows - splitRows + splitRows * parts; }
  // Only for item in [0, count()).
  RowPart at(std::int64_t item) const {
    const std::int64_t whole = rows - splitRows;
    if (item < whole) return {item, 0, 1};
    const std::int64_t split = item - whole;
    return {whole + split / parts, static_cast<std::int32_t>(split % parts), parts};
  }
};
// The items for `rows` rows shared by `threads` threads: each thread's last items are parts.
RowItems rowItems(std::int64_t rows, std::int32_t threads);

// Part `part` of `parts` of a row of `columns` columns, cut only at multiples of `grain` so the
// groups a row is drawn in stay whole: [begin, end). The parts cover the row once, in order.
struct ColumnRange {
  std::int64_t begin;
  std::int64_t end;
};
ColumnRange columnsOfPart(std::int64_t columns, std::int64_t grain, std::int32_t part,
                          std::int32_t parts);

// The items of a frame's sample rows handed out by place (shareOnPooledThreads): each place owns
// a stretch of rows and takes its items from the front, so a row is drawn by the same thread,
// its blocks and what it reads staying in that core's cache, frame after frame. A place done with
// its own stretch takes from the back of the others', where the last rows of every stretch are
// cut into parts (RowItems), so the places still run out of work together. The stretches are cut
// to cost about the same by the row costs given (the last frame's times), or equal without them.
// Every item is taken exactly once, whatever the order the places come in.
class RowStretches {
 public:
  // rowCosts: one non-negative cost per row; any other size, or no positive total, cuts
  // stretches of equal rows. places below 1 count as 1.
  RowStretches(std::int64_t rows, std::int32_t places, const std::vector<float>& rowCosts);

  struct Item {
    RowPart part;
    std::int64_t index;  // below count(), one per item (for recording the item's cost)
  };
  // The next item for `place`, from its own stretch while that lasts; false once every item has
  // been taken. Safe from several threads at once.
  bool take(std::int32_t place, Item& item);
  std::int64_t count() const { return firstItem_.back(); }
  std::int32_t places() const { return static_cast<std::int32_t>(stretches_.size()); }
  // The row an item of index `index` belongs to.
  std::int64_t rowOf(std::int64_t index) const;

 private:
  // The cache line of the machines the engine runs on: one cursor a line, as every place keeps
  // taking from its own.
  struct alignas(64) Cursor {
    // The stretch's items not yet taken: [front, back), front in the low half.
    std::atomic<std::uint64_t> frontBack{0};
  };
  bool takeFront(std::int32_t place, Item& item);
  bool takeBack(std::int32_t place, Item& item);
  Item itemOf(std::int32_t place, std::int64_t local) const;

  std::vector<std::int64_t> firstRow_;   // per place, and the row count at the end
  std::vector<std::int64_t> firstItem_;  // per place, and count() at the end
  std::vector<RowItems> stretches_;
  std::vector<Cursor> cursors_;
};

// Runs work(start, end) for each of `threads` bands on its own worker thread and joins them all
// before returning, on every path. A band whose thread cannot be started runs on the calling
// thread after the others were started. The first exception a band throws is rethrown after the
// join. threads below 1 counts as 1; rows below 1 runs nothing unless empty bands get a thread.
void runRowBands(std::int32_t rows, std::int32_t threads, BandCut cut, EmptyBands empty,
                 const std::function<void(std::int32_t start, std::int32_t end)>& work);

// Runs work() once on each of `count` threads, the calling thread being one of them, and returns
// when every run has finished; the first exception a run throws is rethrown then. The other
// count - 1 threads are started on first need and kept waiting for later calls, so a caller that
// runs every frame does not pay for thread start-up each time. Threads that cannot be started are
// simply missing: work() must share its load through its own counter, not assume `count` runs.
// Calls from several threads take turns, so work() must not call it again.
void runOnPooledThreads(std::int32_t count, const std::function<void()>& work);

// The same for work that shares its load through its own counter and needs no particular number
// of runs: a kept thread runs work() only if it gets to it before the calling thread's own run
// has ended, so a thread the system wakes late does not hold the call up. work(place) runs at
// least once (place 0, on the calling thread) and at most `count` times, each on its own thread
// and with its own place below `count`. A place is always run by the same kept thread, so work
// handed to a place by number stays on one thread (and mostly one core) from call to call.
void shareOnPooledThreads(std::int32_t count,
                          const std::function<void(std::int32_t place)>& work);

// The threads the two calls above keep. Only those a call has places for wake for it; those no
// call of the last several had a place for end, so a frame drawn on many threads leaves neither
// wake-ups nor threads behind once frames ask for fewer.
std::int32_t keptPooledThreads();

// Tells the threads kept by the two calls above that a call of `count` places comes soon: those
// of them the call will use that went to sleep since the last call are woken now, and each looks
// for the call for a whole spin time again. A caller with set-up of its own before the call thus
// has the threads' wake-up overlap it rather than delay the call's start. Skipped while another
// call runs (its threads are awake anyway).
void readyPooledThreads(std::int32_t count);

// The hardware thread count, never 0 (the standard allows 0 for "unknown").
std::int32_t hardwareThreads();

}  // namespace sorrel
