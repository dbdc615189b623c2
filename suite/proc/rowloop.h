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

// Row pointers of first..last that several threads may use at once, whatever the storage: the
// bitmap's own rows where they stay valid (one block of every row), otherwise copies of a block
// of rows read on the calling thread and written back, where they changed, when the block is
// done or the blocks are left (also by an exception).
class TRowBlocks {
public:
  TRowBlocks(TVXBitmap& bmp, int first, int last, std::int64_t blockBytes)
      : fBmp(bmp), fNext(first), fLast(last), fStable(bmp.RowsAreStable()), fRowLen(bmp.RowLen()) {
    const int rows = last - first + 1;
    fBlockRows = fStable ? rows : int(std::clamp<std::int64_t>(blockBytes / std::max<std::int64_t>(fRowLen, 1), 1, rows));
    fRows.resize(std::size_t(fBlockRows));
    if (!fStable) fCopy.resize(std::size_t(fBlockRows) * std::size_t(fRowLen));
  }
  ~TRowBlocks() {
    try {
      WriteBack();
    } catch (...) {
      // a failing temporary file has already failed the filter
    }
  }
  TRowBlocks(const TRowBlocks&) = delete;
  TRowBlocks& operator=(const TRowBlocks&) = delete;

  // Moves to the next block, rows [begin, end); false when every row is done.
  bool Next(int& begin, int& end) {
    WriteBack();
    if (fNext > fLast) return false;
    fBegin = begin = fNext;
    fEnd = end = int(std::min<std::int64_t>(std::int64_t(fNext) + fBlockRows - 1, fLast)) + 1;
    for (int y = fBegin; y < fEnd; ++y) {
      std::uint8_t* row = fBmp.Scanline(y);
      std::uint8_t*& p = fRows[std::size_t(y - fBegin)];
      if (fStable) {
        p = row;
      } else {
        p = fCopy.data() + std::size_t(y - fBegin) * std::size_t(fRowLen);
        std::memcpy(p, row, std::size_t(fRowLen));
      }
    }
    fNext = fEnd;
    return true;
  }
  // Row y of the current block.
  std::uint8_t* Row(int y) const { return fRows[std::size_t(y - fBegin)]; }

private:
  void WriteBack() {
    if (fStable) return;
    for (int y = fBegin; y < fEnd; ++y) {
      const std::uint8_t* p = fRows[std::size_t(y - fBegin)];
      std::uint8_t* row = fBmp.Scanline(y);
      if (std::memcmp(row, p, std::size_t(fRowLen)) != 0) std::memcpy(row, p, std::size_t(fRowLen));
    }
    fBegin = fEnd;
  }

  TVXBitmap& fBmp;
  int fNext, fLast;
  bool fStable;
  std::int64_t fRowLen;
  int fBlockRows = 1;
  int fBegin = 0, fEnd = 0;
  std::vector<std::uint8_t*> fRows;
  std::vector<std::uint8_t> fCopy;
};

// Runs rowFn(row, rowPointer) for every row first..last (inclusive) and afterRow(row) on the
// calling thread in increasing row order, each afterRow(row) once that row is done, as
// OrderedFor does. Large images are processed in parallel, through TRowBlocks for a bitmap
// whose row pointers do not stay valid, so rowFn must touch only its own row and afterRow must
// not read the bitmap. bytesPerRow sizes the work for the decision to go parallel.
template <class RowFn, class AfterFn>
void ForEachRowInOrder(TVXBitmap& bmp, int first, int last, std::int64_t bytesPerRow, RowFn&& rowFn,
                       AfterFn&& afterRow) {
  if (last < first) return;
  const int rows = last - first + 1;
  constexpr std::int64_t kParallelBytes = std::int64_t(1) << 20;
  const bool parallel = VXPoolThreads() > 1 && bytesPerRow * rows >= kParallelBytes;
  if (!parallel) {
    for (int y = first; y <= last; ++y) {
      rowFn(y, bmp.Scanline(y));
      afterRow(y);
    }
    return;
  }
  // Tasks of about 64 KiB of pixels: small enough to share the work out evenly to the end and
  // to let the calling thread report often. Copied blocks of 16 MiB for a temporary file.
  const std::int64_t taskBytes = std::int64_t(1) << 16;
  const int grain = int(std::clamp<std::int64_t>(taskBytes / std::max<std::int64_t>(bytesPerRow, 1), 1, 64));
  TRowBlocks blocks(bmp, first, last, std::int64_t(16) << 20);
  int begin = 0, end = 0;
  while (blocks.Next(begin, end))
    OrderedFor(
        end - begin, true, grain, [&](int i) { rowFn(begin + i, blocks.Row(begin + i)); },
        [&](int i) { afterRow(begin + i); });
}
