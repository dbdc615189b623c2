#pragma once
// Ordered batches of independent work items shared by the automatic enhancements.
//
// The items of a stage (rows of a horizontal pass, pixels of a row, ...) are cut into batches;
// each batch runs on the oneTBB pool and, once it is complete, the calling thread runs the
// stage's per-item follow-up (a progress report, a sequential sum) for every item of the batch
// in increasing order. Results and the sequence of follow-ups are those of the plain loop.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "suite/bitmap/vxxBitmaps.h"
#include "suite/proc/rowloop.h"

namespace vx_autoenhance {

// Batch size for n items cut into about `batches` batches: small enough for progress to keep
// flowing, large enough to keep every worker busy.
inline int BatchSize(int n, int batches = 32) {
  const int workers = tbb::this_task_arena::max_concurrency();
  return std::max({1, (n + batches - 1) / batches, workers * 2});
}

// Runs work(i) for every i in [0, n) and after(i) on the calling thread in increasing i, each
// once work(i) has finished (the shared ordered loop; see rowloop.h). The items are cut into
// about `batches` tasks per worker, so light items are not run one task each.
template <class Work, class After>
void OrderedFor(int n, bool parallel, Work&& work, After&& after, int batches = 32) {
  if (n <= 0) return;
  const int workers = tbb::this_task_arena::max_concurrency();
  const int grain = std::max(1, n / std::max(1, batches * workers / 4));
  ::OrderedFor(n, parallel, grain, work, after);
}

// Runs steps 0..n-1 that must follow one another (a recursion down the rows of a plane):
// work(i0, i1) performs steps i0..i1-1 in order and may spread each step over threads itself;
// after(i) runs on the calling thread for every step, in order, once its chunk is done.
template <class Work, class After>
void OrderedChunks(int n, bool parallel, Work&& work, After&& after) {
  if (n <= 0) return;
  const int chunk = parallel && tbb::this_task_arena::max_concurrency() > 1 ? BatchSize(n) : 1;
  for (int i0 = 0; i0 < n; i0 += chunk) {
    const int i1 = std::min(n, i0 + chunk);
    work(i0, i1);
    for (int i = i0; i < i1; ++i) after(i);
  }
}

// Runs work(i) for every i in [0, n), in parallel when parallel is true.
template <class Work>
void ParallelFor(int n, bool parallel, Work&& work) {
  if (n <= 0) return;
  if (!parallel) {
    for (int i = 0; i < n; ++i) work(i);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<int>(0, n), [&](const tbb::blocked_range<int>& r) {
    for (int i = r.begin(); i != r.end(); ++i) work(i);
  });
}

// Runs work(begin, end) over consecutive sub-ranges covering [0, n), in parallel when parallel
// is true (a range lets the work keep scratch buffers across its items).
template <class Work>
void ParallelRanges(int n, bool parallel, Work&& work) {
  if (n <= 0) return;
  if (!parallel) {
    work(0, n);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<int>(0, n),
                    [&](const tbb::blocked_range<int>& r) { work(r.begin(), r.end()); });
}

// Row pointers of a bitmap, fetched on the calling thread. For a bitmap whose row pointers
// stay valid (RowsAreStable) every row is fetched once and rows may be used from several
// threads; otherwise Row() fetches the row on demand and the caller must stay sequential.
class TRowAccess {
public:
  explicit TRowAccess(TVXBitmap& bmp) : fBmp(bmp), fStable(bmp.RowsAreStable()) {
    if (fStable) {
      fRows.resize(std::size_t(std::max(0, bmp.Height())));
      for (int y = 0; y < bmp.Height(); ++y) fRows[std::size_t(y)] = bmp.Scanline(y);
    }
  }
  bool Stable() const { return fStable; }
  std::uint8_t* Row(int y) { return fStable ? fRows[std::size_t(y)] : fBmp.Scanline(y); }

private:
  TVXBitmap& fBmp;
  bool fStable;
  std::vector<std::uint8_t*> fRows;
};

// A plane of floats, not initialised.
struct TFreeDeleter {
  void operator()(float* p) const { std::free(p); }
};
using TPlane = std::unique_ptr<float[], TFreeDeleter>;

inline TPlane AllocPlane(std::size_t n) {
  if (n > std::size_t(-1) / sizeof(float)) throw std::bad_alloc();
  void* p = std::malloc(std::max<std::size_t>(1, n) * sizeof(float));
  if (!p) throw std::bad_alloc();
  return TPlane(static_cast<float*>(p));
}

// Sets n floats to 0, spread over threads for large planes.
inline void ZeroPlane(float* p, std::size_t n) {
  constexpr std::size_t kChunk = std::size_t(1) << 20;
  const int chunks = int((n + kChunk - 1) / kChunk);
  ParallelFor(chunks, chunks > 1, [&](int c) {
    const std::size_t b = std::size_t(c) * kChunk;
    std::memset(p + b, 0, std::min(kChunk, n - b) * sizeof(float));
  });
}

// Nearest integer with halves to even, as std::nearbyint under the default rounding mode, for
// |v| < 2^51 (larger values are passed to std::nearbyint): adding 1.5 * 2^52 leaves no fraction
// bits, so the addition itself rounds. Spares a library call per sample on x86-64 without
// SSE4.1. The sign of a zero result may differ, which no byte result can show.
inline double NearestEven(double v) {
  constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52
  if (!(std::fabs(v) < 2251799813685248.0)) return std::nearbyint(v);
  // Without -ffast-math the compiler keeps both operations as written.
  return (v + kShift) - kShift;
}

// Byte of a channel result: v truncated towards zero and clamped to 0..255 (NaN gives 0).
inline std::uint8_t TruncByte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return std::uint8_t(int(v));
}

}  // namespace vx_autoenhance
