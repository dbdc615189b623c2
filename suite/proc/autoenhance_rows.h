#pragma once
// Ordered batches of independent work items shared by the automatic enhancements.
//
// The items of a stage (rows of a horizontal pass, pixels of a row, ...) are cut into batches;
// each batch runs on the oneTBB pool and, once it is complete, the calling thread runs the
// stage's per-item follow-up (a progress report, a sequential sum) for every item of the batch
// in increasing order. Results and the sequence of follow-ups are those of the plain loop.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "suite/bitmap/largeblock.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/proc/rowloop.h"

namespace vx_autoenhance {

// Batch size for n items cut into about `batches` batches: small enough for progress to keep
// flowing, large enough to keep every worker busy.
inline int BatchSize(int n, int batches = 32) {
  const int workers = VXPoolThreads();
  return std::max({1, (n + batches - 1) / batches, workers * 2});
}

// Items per task when n items are cut into about `batches` tasks per worker.
inline int BatchGrain(int n, int batches) { return std::max(1, n / std::max(1, batches * VXPoolThreads() / 4)); }

// Runs work(i) for every i in [0, n) and after(i) on the calling thread in increasing i, each
// once work(i) has finished (the shared ordered loop; see rowloop.h). The items are cut into
// about `batches` tasks per worker, so light items are not run one task each.
template <class Work, class After>
void OrderedFor(int n, bool parallel, Work&& work, After&& after, int batches = 32) {
  if (n <= 0) return;
  ::OrderedFor(n, parallel, BatchGrain(n, batches), work, after);
}

// Runs work(i) for every i in [0, n) and after(i) on the calling thread in increasing i, each
// once work(i) has finished, for a follow-up that costs about as much as the work spread over
// the pool (a long sum in order). The pool's threads take the items one at a time in
// increasing order, so they finish nearly in order; the calling thread runs the follow-ups as
// soon as they are ready and takes an item itself only when the next follow-up is not. An
// exception from work or after stops the items not yet taken and reaches the caller.
template <class Work, class After>
void FollowInOrder(int n, bool parallel, Work&& work, After&& after) {
  if (n <= 0) return;
  const int threads = VXPoolThreads();
  if (!parallel || threads <= 1) {
    for (int i = 0; i < n; ++i) {
      work(i);
      after(i);
    }
    return;
  }
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[std::size_t(n)]());
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::mutex errorMutex;
  std::exception_ptr error;
  auto fail = [&] {
    std::lock_guard<std::mutex> lock(errorMutex);
    if (!error) error = std::current_exception();
    failed.store(true);
  };
  // Runs the next item not yet taken; false when there is none.
  auto take = [&] {
    if (failed.load(std::memory_order_relaxed) || next.load(std::memory_order_relaxed) >= n) return false;
    const int i = next.fetch_add(1);
    if (i >= n) return false;
    try {
      work(i);
    } catch (...) {
      fail();
    }
    done[std::size_t(i)].store(true, std::memory_order_release);
    return true;
  };
  // The pool's threads only take items, so the calling thread never waits for a task that has
  // not started: with no thread free it takes every item itself.
  tbb::task_group pool;
  pool.run([&] {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, threads - 1, 1),
        [&](const tbb::blocked_range<int>&) {
          while (take()) {
          }
        },
        tbb::simple_partitioner());
  });
  for (int k = 0, idle = 0; k < n && !failed.load();) {
    if (done[std::size_t(k)].load(std::memory_order_acquire)) {
      idle = 0;
      try {
        after(k++);
      } catch (...) {
        fail();
      }
    } else if (!take() && ++idle > 64) {
      std::this_thread::yield();  // the item is still running on another thread
    }
  }
  pool.wait();
  if (error) std::rethrow_exception(error);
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
  ::OrderedRows(bmp, use, first, last, true, BatchGrain(last - first + 1, batches), work, after);
}

// The sum and the sum of squares of a run of floats, added in order in single precision:
//   sum = float(sum + v),  sumSq = float(double(sumSq) + double(v) * double(v)).
// The sum is a plain chain of float additions. The squares go faster by blocks: while sumSq lies
// in one binade [P, 2P) of float step u = P / 2^23 (P a power of two), a step adds to it a whole
// number of u that depends on v alone, float(P + v * v) - P (in double, then float; P and sumSq
// are even multiples of the double step, so both roundings shift with them), except where that
// rounding is a tie, which the parity of sumSq decides. A block without ties whose steps keep
// sumSq below 2P therefore adds their total, a sum of whole multiples of u that is exact in any
// order; any other block (a tie, a new binade, a zero, subnormal or non-finite value) is added
// step by step. A step that would leave the binade makes the total reach 2P, since the
// roundings are monotone and no step is negative.
class TOrderedMoments {
public:
  // wide: four doubles a vector where the processor has them (the same operations, so the
  // same results), otherwise two.
  explicit TOrderedMoments(bool wide = true) : fWide(wide && __builtin_cpu_supports("avx2")) {}
  void Add(const float* a, std::size_t n) {
    constexpr std::size_t kBlock = 1024;
    for (std::size_t i = 0; i < n; i += kBlock) {
      const std::size_t m = std::min(kBlock, n - i);
      if (fWide) AddBlockWide(a + i, m);
      else AddBlock<2>(a + i, m);
    }
  }
  float Sum() const { return fSum; }
  float SumSq() const { return fSumSq; }

private:
  template <int L>
  struct TLanes;
  __attribute__((target("avx2"))) void AddBlockWide(const float* a, std::size_t n) { AddBlock<4>(a, n); }

  template <int L>
  __attribute__((always_inline)) inline void AddBlock(const float* a, std::size_t n) {
    typedef typename TLanes<L>::D TVd;
    typedef typename TLanes<L>::F TVf;
    typedef typename TLanes<L>::I TVi;
    float s = fSum;
    const float q = fSumSq;
    if (!(q >= std::numeric_limits<float>::min() && q <= std::numeric_limits<float>::max())) {
      for (std::size_t j = 0; j < n; ++j) s += a[j];
      fSum = s;
      AddSquaresInOrder(a, n);
      return;
    }
    int e = 0;
    std::frexp(q, &e);  // q = m * 2^e with m in [0.5, 1)
    const double P = std::ldexp(1.0, e - 1), half = std::ldexp(1.0, e - 25);
    const TVd Pv = TVd{} + P;
    const TVi absMask = TVi{} + std::numeric_limits<std::int64_t>::max();
    // total: the steps of the squares (whole multiples of u); off: the largest distance of a
    // square's rounding, half a step only at a tie.
    TVd total = {}, off = {};
    std::size_t j = 0;
    for (; j + L <= n; j += L) {
      TVf v;
      std::memcpy(&v, a + j, sizeof v);
      for (int r = 0; r < L; ++r) s += v[r];
      const TVd x = __builtin_convertvector(v, TVd);
      const TVd t = x * x + Pv;
      const TVd f = __builtin_convertvector(__builtin_convertvector(t, TVf), TVd);
      total += f - Pv;
      const TVd d = TVd(TVi(t - f) & absMask);
      off = d > off ? d : off;
    }
    double steps = 0, offMax = 0;
    for (int r = 0; r < L; ++r) steps += total[r], offMax = std::max(offMax, off[r]);
    for (; j < n; ++j) {
      s += a[j];
      const double t = double(a[j]) * double(a[j]) + P, f = float(t);
      steps += f - P;
      offMax = std::max(offMax, std::fabs(t - f));
    }
    fSum = s;
    const double sumSq = double(q) + steps;
    if (offMax < half && sumSq < 2 * P) fSumSq = float(sumSq);
    else AddSquaresInOrder(a, n);
  }
  void AddSquaresInOrder(const float* a, std::size_t n) {
    float q = fSumSq;
    for (std::size_t j = 0; j < n; ++j) q = float(double(q) + double(a[j]) * double(a[j]));
    fSumSq = q;
  }

  bool fWide;
  float fSum = 0, fSumSq = 0;
};
template <>
struct TOrderedMoments::TLanes<2> {
  typedef double D __attribute__((vector_size(16)));
  typedef float F __attribute__((vector_size(8)));
  typedef std::int64_t I __attribute__((vector_size(16)));
};
template <>
struct TOrderedMoments::TLanes<4> {
  typedef double D __attribute__((vector_size(32)));
  typedef float F __attribute__((vector_size(16)));
  typedef std::int64_t I __attribute__((vector_size(32)));
};

// Large planes that a run has released, kept for the next run in this process: a fresh plane
// costs a page fault and a page clear per 4 KiB on its first touch (about 70 ms of CPU for the
// three 96 MB planes of a 24-megapixel run), a kept one nothing. A kept block is handed over
// lazily freed (MADV_FREE): under memory pressure the kernel takes its pages back without
// writing them anywhere, and the planes are always written before they are read. A request
// that no kept block fits releases them all first, so the blocks never add to a run's peak.
// Fresh planes are mapped with transparent huge pages (largeblock.h): fewer faults on the first
// touch, and a sweep down the columns, which reaches another page with every sample, keeps its
// pages in the TLB.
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
      for (auto& [p, n] : fKept) VXUnmapLargeBlock(p, n);
      fKept.clear();
    }
    void* p = VXMapLargeBlock(bytes);
    if (p) length = bytes;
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
      VXUnmapLargeBlock(fKept.front().first, fKept.front().second);
      fKept.erase(fKept.begin());
    }
  }

private:
  TPlanePool() = default;
  ~TPlanePool() {
    for (auto& [p, n] : fKept) VXUnmapLargeBlock(p, n);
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
