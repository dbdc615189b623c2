#pragma once
// Brightness: a signed offset per channel, clamped to 0..255, applied through byte tables.
// Also holds the table pass and the ordered row loop that the other per-row filters share.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "suite/bitmap/vxxBitmaps.h"

using TChannelTable = std::array<std::uint8_t, 256>;

// Runs work(i) for every i in [0, n), in parallel batches when parallel is true, and after(i)
// on the calling thread in increasing i, each after(i) once work(i) has finished. work must
// touch only what belongs to item i. Results and the sequence of after calls are those of the
// plain sequential loop.
template <class Work, class After>
void OrderedFor(int n, bool parallel, Work&& work, After&& after) {
  if (n <= 0) return;
  const int workers = tbb::this_task_arena::max_concurrency();
  if (!parallel || workers <= 1) {
    for (int i = 0; i < n; ++i) {
      work(i);
      after(i);
    }
    return;
  }
  // Batches small enough that progress keeps flowing, large enough to keep every thread busy.
  const int batch = std::max(n / 16, workers * 4);
  for (int b0 = 0; b0 < n; b0 += batch) {
    const int b1 = std::min(n, b0 + batch);
    tbb::parallel_for(tbb::blocked_range<int>(b0, b1), [&](const tbb::blocked_range<int>& r) {
      for (int i = r.begin(); i != r.end(); ++i) work(i);
    });
    for (int i = b0; i < b1; ++i) after(i);
  }
}

// Runs rowFn(row, rowPointer) for every row first..last (inclusive) and afterRow(row) on the
// calling thread in increasing row order, each afterRow(row) once that row is done. Large
// images with stable row pointers are processed in parallel chunks of rows; the pointers are
// fetched on the calling thread, so rowFn must touch only its own row. Output and the order of
// afterRow calls are those of the plain sequential loop. bytesPerRow sizes the work for the
// decision to go parallel.
template <class RowFn, class AfterFn>
void ForEachRowInOrder(TVXBitmap& bmp, int first, int last, std::int64_t bytesPerRow, RowFn&& rowFn,
                       AfterFn&& afterRow) {
  if (last < first) return;
  const int rows = last - first + 1;
  constexpr std::int64_t kParallelBytes = std::int64_t(1) << 20;
  const bool parallel = bmp.RowsAreStable() && tbb::this_task_arena::max_concurrency() > 1 &&
                        bytesPerRow * rows >= kParallelBytes;
  if (!parallel) {
    for (int y = first; y <= last; ++y) {
      rowFn(y, bmp.Scanline(y));
      afterRow(y);
    }
    return;
  }
  // Chunks small enough that progress keeps flowing, large enough to keep every thread busy.
  // Work that ends in a few milliseconds runs as one chunk: every chunk is a wait for the
  // slowest thread, which costs most on a busy machine.
  constexpr std::int64_t kOneChunkBytes = std::int64_t(16) << 20;
  const int chunk = bytesPerRow * rows < kOneChunkBytes
                        ? rows
                        : std::max(rows / 16, tbb::this_task_arena::max_concurrency() * 4);
  std::vector<std::uint8_t*> ptrs(std::size_t(std::min(chunk, rows)));
  // Small tasks (about 64 KiB of pixels each) keep every thread busy to the end of a chunk, also
  // when the machine is shared and a thread loses its core for a while.
  const std::int64_t taskBytes = std::int64_t(1) << 16;
  const int grain = int(std::clamp<std::int64_t>(taskBytes / std::max<std::int64_t>(bytesPerRow, 1), 1, 64));
  for (int c0 = first; c0 <= last; c0 += chunk) {
    const int c1 = std::min(last, c0 + chunk - 1);
    for (int y = c0; y <= c1; ++y) ptrs[std::size_t(y - c0)] = bmp.Scanline(y);
    tbb::parallel_for(
        tbb::blocked_range<int>(c0, c1 + 1, grain),
        [&](const tbb::blocked_range<int>& r) {
          for (int y = r.begin(); y != r.end(); ++y) rowFn(y, ptrs[std::size_t(y - c0)]);
        },
        tbb::simple_partitioner());
    for (int y = c0; y <= c1; ++y) afterRow(y);
  }
}

// How the table pass computes its percentage after a row, n rows done of a rectangle whose
// last row is lastRow: n * step with step = 100 / (lastRow - top + 0.5) computed first
// (brightness), or n * 100 / (lastRow - top + 0.5) (contrast). The two differ in the last bit
// now and then, which can move a truncated percentage by one.
enum class TTablePassProgress { StepFactor, Quotient };

// Maps byte 2 through red, byte 1 through green and byte 0 through blue for every pixel of the
// rectangle (Right and Bottom exclusive, clipped to the bitmap) of a vx24RGB or vx32RGB bitmap;
// the fourth byte of a vx32RGB pixel is kept. Other formats are left alone. After each row the
// percentage goes to ReportProgress.
void ApplyChannelTables(TVXBitmap& bmp, const TChannelTable& red, const TChannelTable& green,
                        const TChannelTable& blue, const TRect& rect, const TVXProgressEvent& onProgress,
                        TObject* sender, TTablePassProgress progress = TTablePassProgress::StepFactor);

// Adds r, g and b to the red, green and blue samples of the rectangle, clamping to 0..255.
void IntensityRGBCore(TVXBitmap& bmp, int r, int g, int b, const TRect& rect, const TVXProgressEvent& onProgress,
                      TObject* sender);
