// Kernel resampling in two passes: every source row is filtered horizontally into a float
// work image, then every target row is filtered vertically from the work image, the rows of
// both passes in parallel on the oneTBB pool.
// Weights are integers scaled by 256.
//
// Progress runs over both passes: Trunc(rows done * 100 / (H + dh + 0.5)).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#include <thread>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "suite/bitmap/largeblock.h"
#include "suite/bitmap/resample_core.h"

namespace vxresample {

TVXWorkBitmap::TVXWorkBitmap(int width, int height, int channels)
    : fWidth(width), fHeight(height), fChannels(channels),
      fBytes(std::max<std::size_t>(1, std::size_t(width) * std::size_t(height) * std::size_t(channels)) * sizeof(float)),
      fData(static_cast<float*>(VXMapLargeBlock(fBytes))) {
  if (!fData) throw std::bad_alloc();
}

TVXWorkBitmap::~TVXWorkBitmap() { VXUnmapLargeBlock(fData, fBytes); }

namespace {

double Sinc(double t) {
  if (t == 0) return 1;
  const double a = std::numbers::pi * t;
  return std::sin(a) / a;
}

}  // namespace

double FilterKernel(TResampleFilter filter, double x) {
  const double a = std::fabs(x);
  switch (filter) {
    case rfTriangle:
      return a < 1 ? 1 - a : 0;
    case rfHermite:
      return a < 1 ? (2 * a - 3) * x * x + 1 : 0;
    case rfBell:
      if (a < 0.5) return 0.75 - x * x;
      if (a < 1.5) return 0.5 * (a - 1.5) * (a - 1.5);
      return 0;
    case rfBSpline:
      if (a < 1) return 0.5 * a * a * a - x * x + 2.0 / 3.0;
      if (a < 2) return (2 - a) * (2 - a) * (2 - a) / 6;
      return 0;
    case rfLanczos3:
      return a < 3 ? Sinc(x) * Sinc(x / 3) : 0;
    case rfMitchell:
      if (a < 1) return (7 * a * a * a - 12 * x * x + 16.0 / 3.0) / 6;
      if (a < 2) return (-7.0 / 3.0 * a * a * a + 12 * x * x - 20 * a + 32.0 / 3.0) / 6;
      return 0;
    case rfNearest:
      return x > -0.5 && x <= 0.5 ? 1 : 0;
    case rfLinear:
      if (x >= -1 && x < 0) return x + 1;
      if (x >= 0 && x < 1) return 1 - x;
      return 0;
    default:
      return 0;
  }
}

double FilterSupport(TResampleFilter filter) {
  switch (filter) {
    case rfBell: return 1.5;
    case rfBSpline: return 2;
    case rfLanczos3: return 3;
    case rfMitchell: return 2;
    default: return 1;  // triangle, Hermite, box ("nearest"), linear
  }
}

std::vector<TContribList> BuildContributions(int srcSize, int dstSize, TResampleFilter filter) {
  const double scale = (srcSize == 1 || dstSize == 1) ? double(dstSize) / double(srcSize)
                                                      : double(dstSize - 1) / double(srcSize - 1);
  const double support = FilterSupport(filter);
  std::vector<TContribList> lists(static_cast<std::size_t>(dstSize));
  for (int i = 0; i < dstSize; ++i) {
    TContribList& list = lists[std::size_t(i)];
    const double center = double(i) / scale;
    const bool reducing = scale < 1;
    const double width = reducing ? support / scale : support;
    const double fscale = 1 / scale;
    const int first = int(std::floor(center - width));
    const int last = int(std::ceil(center + width));
    list.items.reserve(std::size_t(last - first + 1));
    for (int j = first; j <= last; ++j) {
      const double w = reducing ? FilterKernel(filter, (center - double(j)) / fscale) * 256 / fscale
                                : FilterKernel(filter, center - double(j)) * 256;
      const int weight = int(std::nearbyint(w));
      if (weight == 0) continue;
      int pixel = j < 0 ? -j : (j >= srcSize ? 2 * srcSize - 1 - j : j);
      pixel = std::clamp(pixel, 0, srcSize - 1);
      list.items.push_back({pixel, weight});
      list.weightSum += weight;
    }
  }
  return lists;
}

namespace {

// Contribution lists laid out flat for the inner loops; sample offsets are premultiplied
// by the channel count.
struct FlatContrib {
  std::vector<int> start;  // size n + 1
  std::vector<int> offset;
  std::vector<int> weight;
  std::vector<double> inverse;  // 1 / weight sum (1 / 256 when the sum is 0)

  FlatContrib(const std::vector<TContribList>& lists, int channels) {
    start.reserve(lists.size() + 1);
    start.push_back(0);
    for (const TContribList& l : lists) {
      for (const TContributor& c : l.items) {
        offset.push_back(c.pixel * channels);
        weight.push_back(c.weight);
      }
      start.push_back(int(offset.size()));
      inverse.push_back(1.0 / (l.weightSum != 0 ? double(l.weightSum) : 256.0));
    }
  }
};

template <class T>
T LoadSample(const std::uint8_t* p, int index) {
  T v;
  std::memcpy(&v, p + std::size_t(index) * sizeof(T), sizeof(T));
  return v;
}

// T: sample type, C: channels per pixel, Acc: integer accumulator wide enough for
// sample x weight sums. Kept out of line: inlined into the row loops, its counters and sums
// lost their registers and the pass ran about 40 % slower.
template <class T, int C, class Acc>
[[gnu::noinline]] void FilterRowHorizontal(const std::uint8_t* src, float* work, const FlatContrib& fc, int dstWidth) {
  static_assert(C == 1 || C == 3);
  const int* start = fc.start.data();
  const int* offset = fc.offset.data();
  const int* weight = fc.weight.data();
  for (int i = 0; i < dstWidth; ++i) {
    Acc s0 = 0, s1 = 0, s2 = 0;
    for (int k = start[i]; k < start[i + 1]; ++k) {
      const Acc w = weight[k];
      const int o = offset[k];
      s0 += w * Acc(LoadSample<T>(src, o));
      if constexpr (C == 3) {
        s1 += w * Acc(LoadSample<T>(src, o + 1));
        s2 += w * Acc(LoadSample<T>(src, o + 2));
      }
    }
    const double inv = fc.inverse[std::size_t(i)];
    work[i * C] = float(double(s0) * inv);
    if constexpr (C == 3) {
      work[i * C + 1] = float(double(s1) * inv);
      work[i * C + 2] = float(double(s2) * inv);
    }
  }
}

// Runs rowFn(y) for every y of [y0, y1) and report(k) on the calling thread for k = 1, 2, ...
// up to the number of rows, each once k rows are done: the values a one-thread run passes on,
// in the same order. With parallel set the rows run on the oneTBB pool, the calling thread
// taking part; an exception from report() cancels the rows not yet started and reaches the
// caller once the running ones have ended.
template <class RowFn, class Report>
void ParallelRows(int y0, int y1, int grain, bool parallel, RowFn&& rowFn, Report&& report) {
  const int total = y1 - y0;
  if (!parallel) {
    for (int y = y0; y < y1; ++y) {
      rowFn(y);
      report(y - y0 + 1);
    }
    return;
  }
  std::atomic<int> done{0};
  int reported = 0;  // used by the calling thread only
  const std::thread::id caller = std::this_thread::get_id();
  tbb::parallel_for(
      tbb::blocked_range<int>(y0, y1, grain),
      [&](const tbb::blocked_range<int>& r) {
        for (int y = r.begin(); y < r.end(); ++y) rowFn(y);
        const int n = int(r.size());
        const int now = done.fetch_add(n, std::memory_order_acq_rel) + n;
        if (std::this_thread::get_id() == caller)
          while (reported < now) report(++reported);
      },
      tbb::simple_partitioner());
  while (reported < total) report(++reported);
}

template <class T, int C, class Acc>
void HorizontalPass(TResampleHorizSharedFields& f, int H, int dh) {
  const FlatContrib fc(*f.contrib, C);
  ProgressSink& progress = *f.OnProgress;
  auto report = [&](int rowsDone) {
    progress.Report(int(double(rowsDone) * 100.0 / (double(H) + double(dh) + 0.5)));
  };
  // The rows run in parallel when there are several workers; the calling thread reports every
  // row count in order, so the values passed on are those of a one-thread run.
  TRowCursor& src = *f.Src;
  int begin = 0, end = 0;
  while (src.Next(begin, end))
    ParallelRows(
        begin, end, 2, f.ThreadsCount > 1,
        [&](int y) { FilterRowHorizontal<T, C, Acc>(src.Row(y), f.Work->Row(y), fc, f.DstWidth); },
        [&](int k) { report(begin + k); });
}

// std::nearbyint under the default rounding mode (halves to even) for 0 <= v < 2^51,
// without a library call: adding and removing 2^52 leaves v rounded to a whole number.
inline double RoundHalfEven(double v) {
  constexpr double kShift = 4503599627370496.0;  // 2^52
  const double shifted = v + kShift;
  return shifted - kShift;
}

// One target row of the vertical pass into out (n samples): every sample adds its
// contributions in list order, in double precision, eight samples at a time in registers.
template <class T, int C>
void FilterRowVertical(TVXWorkBitmap& work, const TContribList& list, T* out, std::size_t n, double maxValue,
                       std::vector<const float*>& rows, std::vector<double>& weights) {
  rows.clear();
  weights.clear();
  for (const TContributor& c : list.items) {
    rows.push_back(work.Row(c.pixel));
    weights.push_back(double(c.weight));
  }
  const double d = list.weightSum != 0 ? double(list.weightSum) : 256.0;
  const std::size_t m = rows.size();
  std::size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    double a[8] = {};
    for (std::size_t k = 0; k < m; ++k) {
      const float* p = rows[k] + x;
      const double w = weights[k];
      for (int j = 0; j < 8; ++j) a[j] += w * double(p[j]);
    }
    for (int j = 0; j < 8; ++j) out[x + std::size_t(j)] = T(RoundHalfEven(std::clamp(a[j] / d, 0.0, maxValue)));
  }
  for (; x < n; ++x) {
    double a = 0;
    for (std::size_t k = 0; k < m; ++k) a += weights[k] * double(rows[k][x]);
    out[x] = T(RoundHalfEven(std::clamp(a / d, 0.0, maxValue)));
  }
}

// The target rows are independent: with parallel set they run on the pool, the calling thread
// reporting the row counts in order.
template <class T, int C>
void VerticalPass(TVXWorkBitmap& work, TVXBitmap& dst, const std::vector<TContribList>& contrib,
                  ProgressSink& progress, int H, bool parallel, double maxValue) {
  const int dw = dst.Width(), dh = dst.Height();
  const std::size_t n = std::size_t(dw) * C;
  auto report = [&](int r) { progress.Report(int(double(H + r) * 100.0 / (double(H) + double(dh) + 0.5))); };
  struct TScratch {
    std::vector<T> out;
    std::vector<const float*> rows;
    std::vector<double> weights;
  };
  tbb::enumerable_thread_specific<TScratch> scratch([n] { return TScratch{std::vector<T>(n), {}, {}}; });
  TRowCursor targets(dst, TRowUse::Write, 0, dh - 1);
  int begin = 0, end = 0;
  while (targets.Next(begin, end))
    ParallelRows(
        begin, end, 1, parallel,
        [&](int r) {
          TScratch& s = scratch.local();
          FilterRowVertical<T, C>(work, contrib[std::size_t(r)], s.out.data(), n, maxValue, s.rows, s.weights);
          std::memcpy(targets.Row(r), s.out.data(), n * sizeof(T));
        },
        [&](int k) { report(begin + k); });
}

template <class T, int C, class Acc>
void Filtered(TVXBitmap& src, TVXBitmap& dst, TResampleFilter filter, ProgressSink& progress, double maxValue) {
  const int W = src.Width(), H = src.Height();
  const int dw = dst.Width(), dh = dst.Height();
  const std::vector<TContribList> horiz = BuildContributions(W, dw, filter);
  TVXWorkBitmap work(dw, H, C);
  bool parallel = false;
  {
    TRowCursor rows(src, TRowUse::Read, 0, H - 1);
    TResampleHorizSharedFields f;
    f.ThreadsCount = ResampleThreadsCount(src);
    f.DstWidth = dw;
    f.contrib = &horiz;
    f.Src = &rows;
    f.Work = &work;
    f.OnProgress = &progress;
    HorizontalPass<T, C, Acc>(f, H, dh);
    parallel = f.ThreadsCount > 1;
  }
  VerticalPass<T, C>(work, dst, BuildContributions(H, dh, filter), progress, H, parallel, maxValue);
}

}  // namespace

void ResampleFiltered(TVXBitmap& src, TVXBitmap& dst, TResampleFilter filter, ProgressSink& progress) {
  switch (src.PixelFormat()) {
    case vx8g: Filtered<std::uint8_t, 1, std::int32_t>(src, dst, filter, progress, 255); break;
    case vx16g: Filtered<std::uint16_t, 1, std::int64_t>(src, dst, filter, progress, 65535); break;
    default: Filtered<std::uint8_t, 3, std::int32_t>(src, dst, filter, progress, 255); break;
  }
}

}  // namespace vxresample
