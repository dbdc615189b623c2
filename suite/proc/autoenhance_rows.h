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
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "suite/bitmap/vxxBitmaps.h"
#include "suite/proc/rowloop.h"

namespace vx_autoenhance {

// Batch size for n items cut into about `batches` batches: small enough for progress to keep
// flowing, large enough to keep every worker busy.
inline int BatchSize(int n, int batches = 32) {
  const int workers = VXPoolThreads();
  return std::max({1, (n + batches - 1) / batches, workers * 2});
}

// Runs work(i) for every i in [0, n) and after(i) on the calling thread in increasing i, each
// once work(i) has finished (the shared ordered loop; see rowloop.h). The items are cut into
// about `batches` tasks per worker, so light items are not run one task each.
template <class Work, class After>
void OrderedFor(int n, bool parallel, Work&& work, After&& after, int batches = 32) {
  if (n <= 0) return;
  const int workers = VXPoolThreads();
  const int grain = std::max(1, n / std::max(1, batches * workers / 4));
  ::OrderedFor(n, parallel, grain, work, after);
}

// Runs steps 0..n-1 that must follow one another (a recursion down the rows of a plane):
// work(i0, i1) performs steps i0..i1-1 in order and may spread each step over threads itself;
// after(i) runs on the calling thread for every step, in order, once its chunk is done.
template <class Work, class After>
void OrderedChunks(int n, bool parallel, Work&& work, After&& after) {
  if (n <= 0) return;
  const int chunk = parallel && VXPoolThreads() > 1 ? BatchSize(n) : 1;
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

// Runs work(y, row) for every row of bmp, in parallel, the rows reached through a row cursor
// for use (so a bitmap in a temporary file is worked on in copied blocks).
template <class Work>
void ParallelRowsOf(TVXBitmap& bmp, TRowUse use, Work&& work) {
  TRowCursor rows(bmp, use, 0, bmp.Height() - 1);
  int begin = 0, end = 0;
  while (rows.Next(begin, end)) ParallelFor(end - begin, true, [&](int i) { work(begin + i, rows.Row(begin + i)); });
}

// Runs work(y, row) for every row first..last of bmp and after(y) on the calling thread in
// increasing y, as OrderedFor above does (the rows cut into about `batches` tasks per worker),
// the rows reached through a row cursor for use.
template <class Work, class After>
void OrderedRowsOf(TVXBitmap& bmp, TRowUse use, int first, int last, Work&& work, After&& after, int batches = 32) {
  const int workers = VXPoolThreads();
  const int grain = std::max(1, (last - first + 1) / std::max(1, batches * workers / 4));
  ::OrderedRows(bmp, use, first, last, true, grain, work, after);
}

// Large planes that a run has released, kept for the next run in this process: a fresh plane
// costs a page fault and a page clear per 4 KiB on its first touch (about 70 ms of CPU for the
// three 96 MB planes of a 24-megapixel run), a kept one nothing. A kept block is handed over
// lazily freed (MADV_FREE): under memory pressure the kernel takes its pages back without
// writing them anywhere, and the planes are always written before they are read. A request
// that no kept block fits releases them all first, so the blocks never add to a run's peak.
class TPlanePool {
public:
  static constexpr std::size_t kMinBytes = std::size_t(4) << 20;  // smaller planes use the heap
  static TPlanePool& Instance() {
    static TPlanePool pool;
    return pool;
  }
  // A block of at least bytes (its length in *length), or nullptr when mapping fails.
  void* Take(std::size_t bytes, std::size_t& length) {
    {
      std::lock_guard<std::mutex> lock(fMutex);
      // The smallest kept block that fits without wasting more than a quarter of it.
      auto best = fKept.end();
      for (auto it = fKept.begin(); it != fKept.end(); ++it)
        if (it->second >= bytes && it->second - bytes <= it->second / 4 &&
            (best == fKept.end() || it->second < best->second))
          best = it;
      if (best != fKept.end()) {
        void* p = best->first;
        length = best->second;
        fKept.erase(best);
        return p;
      }
      for (auto& [p, n] : fKept) ::munmap(p, n);
      fKept.clear();
    }
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    length = bytes;
    return p;
  }
  void Give(void* p, std::size_t length) {
#ifdef MADV_FREE
    ::madvise(p, length, MADV_FREE);
#endif
    std::lock_guard<std::mutex> lock(fMutex);
    fKept.emplace_back(p, length);
    // Nine planes serve the largest run (auto enhance 2 on three channels); more are released.
    constexpr std::size_t kMaxKept = 9;
    if (fKept.size() > kMaxKept) {
      ::munmap(fKept.front().first, fKept.front().second);
      fKept.erase(fKept.begin());
    }
  }

private:
  TPlanePool() = default;
  ~TPlanePool() {
    for (auto& [p, n] : fKept) ::munmap(p, n);
  }
  std::mutex fMutex;
  std::vector<std::pair<void*, std::size_t>> fKept;
};

// A plane of n values, not initialised; large ones come from and go back to the plane pool.
struct TPlaneDeleter {
  std::size_t pooled = 0;  // length of a pooled block, 0 for a heap block
  void operator()(void* p) const {
    if (pooled) TPlanePool::Instance().Give(p, pooled);
    else std::free(p);
  }
};
template <class T>
using TPlaneOf = std::unique_ptr<T[], TPlaneDeleter>;
using TPlane = TPlaneOf<float>;

template <class T>
TPlaneOf<T> AllocPlaneOf(std::size_t n) {
  if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
  const std::size_t bytes = std::max<std::size_t>(1, n) * sizeof(T);
  if (bytes >= TPlanePool::kMinBytes) {
    std::size_t length = 0;
    void* p = TPlanePool::Instance().Take(bytes, length);
    if (!p) throw std::bad_alloc();
    return TPlaneOf<T>(static_cast<T*>(p), TPlaneDeleter{length});
  }
  void* p = std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  return TPlaneOf<T>(static_cast<T*>(p));
}
inline TPlane AllocPlane(std::size_t n) { return AllocPlaneOf<float>(n); }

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
