#pragma once
// Ordered parallel loops shared by the filters: the work of independent items runs on the
// oneTBB pool while the calling thread runs each item's follow-up (a progress report, a
// sequential sum) in increasing order, so results and the sequence of follow-ups are those of
// the plain loop.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "suite/bitmap/orderedfor.h"
#include "suite/bitmap/poolthreads.h"
#include "suite/bitmap/rowcursor.h"
#include "suite/bitmap/vxxBitmaps.h"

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
