#pragma once
// Ordered parallel loops shared by the filters: the work of independent items runs on the
// oneTBB pool while the calling thread runs each item's follow-up (a progress report, a
// sequential sum) in increasing order, so results and the sequence of follow-ups are those of
// the plain loop.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "suite/bitmap/poolthreads.h"
#include "suite/bitmap/rowcursor.h"
#include "suite/bitmap/vxxBitmaps.h"

// Runs work(i) for every i in [0, n), in parallel when parallel is true, and after(i) on the
// calling thread in increasing i, each after(i) once work(i) has finished. work must touch
// only what belongs to item i. Results and the sequence of after calls are those of the plain
// sequential loop.
//
// There is no barrier between parts of the work (a barrier waits for the slowest thread, which
// on a busy machine may have lost its core): the calling thread takes part in the loop and,
// each time it has finished a task of its own, runs after() for the items finished so far in
// order; whatever is left follows when the loop ends. An exception from after() cancels the
// loop and reaches the caller once the running tasks have ended. grain is the number of items
// per task.
template <class Work, class After>
void OrderedFor(int n, bool parallel, int grain, Work&& work, After&& after) {
  if (n <= 0) return;
  if (!parallel || VXPoolThreads() <= 1) {
    for (int i = 0; i < n; ++i) {
      work(i);
      after(i);
    }
    return;
  }
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[std::size_t(n)]());
  int next = 0;  // the first item whose after() has not run; only the calling thread uses it
  const std::thread::id caller = std::this_thread::get_id();
  auto drain = [&] {
    while (next < n && done[std::size_t(next)].load(std::memory_order_acquire)) after(next++);
  };
  tbb::parallel_for(
      tbb::blocked_range<int>(0, n, std::max(grain, 1)),
      [&](const tbb::blocked_range<int>& r) {
        for (int i = r.begin(); i != r.end(); ++i) {
          work(i);
          done[std::size_t(i)].store(true, std::memory_order_release);
        }
        if (std::this_thread::get_id() == caller) drain();
      },
      tbb::simple_partitioner());
  drain();
}

// Runs work(y, row) for every row first..last (inclusive) and after(y) on the calling thread in
// increasing y, as OrderedFor does, the rows reached through a row cursor for use (copied in
// blocks and written back for a bitmap in a temporary file, the bitmap's own rows otherwise).
// work must touch only its own row and after must not read the bitmap. grain is the number of
// rows per task. A failing temporary file throws once the rows are done.
template <class Work, class After>
void OrderedRows(TVXBitmap& bmp, TRowUse use, int first, int last, bool parallel, int grain, Work&& work,
                 After&& after) {
  TRowCursor rows(bmp, use, first, last);
  int begin = 0, end = 0;
  while (rows.Next(begin, end))
    OrderedFor(
        end - begin, parallel, grain, [&](int i) { work(begin + i, rows.Row(begin + i)); },
        [&](int i) { after(begin + i); });
}

// Runs rowFn(row, rowPointer) for every row first..last (inclusive) and afterRow(row) on the
// calling thread in increasing row order, each afterRow(row) once that row is done, as
// OrderedRows does (so rowFn must touch only its own row and afterRow must not read the
// bitmap). Large images are processed in parallel; bytesPerRow sizes the work for that.
template <class RowFn, class AfterFn>
void ForEachRowInOrder(TVXBitmap& bmp, int first, int last, std::int64_t bytesPerRow, RowFn&& rowFn,
                       AfterFn&& afterRow) {
  if (last < first) return;
  const int rows = last - first + 1;
  constexpr std::int64_t kParallelBytes = std::int64_t(1) << 20;
  const bool parallel = VXPoolThreads() > 1 && bytesPerRow * rows >= kParallelBytes;
  // Tasks of about 64 KiB of pixels: small enough to share the work out evenly to the end and
  // to let the calling thread report often.
  const std::int64_t taskBytes = std::int64_t(1) << 16;
  const int grain = int(std::clamp<std::int64_t>(taskBytes / std::max<std::int64_t>(bytesPerRow, 1), 1, 64));
  OrderedRows(bmp, TRowUse::ReadWrite, first, last, parallel, grain, rowFn, afterRow);
}
