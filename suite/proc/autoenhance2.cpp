#include "suite/proc/autoenhance2.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "suite/proc/autoenhance_rows.h"
#include "suite/proc/vistrelproc.h"

using vx_autoenhance::AllocPlane;
using vx_autoenhance::FollowInOrder;
using vx_autoenhance::TPlane;
using vx_autoenhance::ParallelRanges;
using vx_autoenhance::ParallelRowsOf;
using vx_autoenhance::TruncByte;

// Progress: 0 and 10 around the load (always raised); 20 + 50 i / ScaleCount before scale i
// and 80 after the last scale (repeats suppressed); 90 before and 100 after the write back
// (always raised).

namespace {

// One step of the recursion; the same expression serves rows, columns and both directions.
inline float Recur(const TAutoEnhance2Coeffs& k, float x, float a, float b, float c) {
  return float(double(k.B) * double(x) + double(k.c1) * double(a) + double(k.c2) * double(b) +
               double(k.c3) * double(c));
}

// Logarithm with a non-positive argument taken as the smallest positive double.
inline double SafeLog(double x) { return std::log(x > 0 ? x : 5e-324); }

struct TLuma {
  static int Y(int r, int g, int b) { return TruncByte(0.299 * r + 0.587 * g + 0.114 * b); }
  static int Cb(int r, int g, int b) { return TruncByte(-0.16874 * r - 0.33126 * g + 0.5 * b + 128); }
  static int Cr(int r, int g, int b) { return TruncByte(0.5 * r - 0.41869 * g - 0.08131 * b + 128); }
};

}  // namespace

TAutoEnhance2Coeffs AutoEnhance2Coefficients(float sigma) {
  const double s = sigma;
  float q;
  if (s >= 2.5)
    q = float(0.98711 * s - 0.96330);
  else if (s >= 0.5)
    q = float(3.97156 - 4.14554 * std::sqrt(1 - 0.26891 * s));
  else
    q = float(0.1147705);
  const double dq = q;
  const double q2 = float(dq * dq), q3 = float(dq * dq * dq);
  TAutoEnhance2Coeffs k;
  k.b0 = float(1.57825 + 2.44413 * dq + 1.4281 * q2 + 0.422205 * q3);
  k.c1 = float((2.44413 * dq + 2.85619 * q2 + 1.26661 * q3) / k.b0);
  k.c2 = float(-(1.4281 * q2 + 1.26661 * q3) / k.b0);
  k.c3 = float(0.422205 * q3 / k.b0);
  k.B = float(1 - (double(k.c1) + double(k.c2) + double(k.c3)));
  return k;
}

std::vector<float> AutoEnhance2Scales(int ScaleCount, int ScaleCurve, int ScaleHigh) {
  std::vector<float> scale(std::size_t(std::max(2, ScaleCount + 1)), 0.0f);
  scale[0] = float(ScaleHigh / 2.0);
  scale[1] = float(ScaleHigh);
  if (ScaleCount > 2 && ScaleCurve >= 0 && ScaleCurve <= 2) {
    for (int i = 0; i < ScaleCount; ++i) {
      const double power = std::pow(10.0, i * std::log(ScaleHigh - 2.0) / ScaleCount / std::log(10.0));
      switch (ScaleCurve) {
        case 0: scale[std::size_t(i)] = float(2 + power); break;
        case 1: scale[std::size_t(i)] = float(ScaleHigh - power); break;
        default: scale[std::size_t(i)] = float(double(ScaleHigh) / ScaleCount * i + 2); break;
      }
    }
  }
  return scale;
}

void AutoEnhance2BlurLine(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride, int n,
                          const TAutoEnhance2Coeffs& k, float* work) {
  if (n <= 0) return;
  // Mirrored extension x[n-1..0], x[0..n-1], x[n-1..0], filtered causally into work.
  float w1 = 0, w2 = 0, w3 = 0;
  const int total = 3 * n;
  for (int i = 0; i < total; ++i) {
    const int j = i < n ? n - 1 - i : (i < 2 * n ? i - n : 3 * n - 1 - i);
    const float w = Recur(k, src[j * srcStride], w1, w2, w3);
    work[i] = w;
    w3 = w2;
    w2 = w1;
    w1 = w;
  }
  // Anti-causal from the end back to the start of the middle third.
  float v1 = 0, v2 = 0, v3 = 0;
  for (int i = total - 1; i >= n; --i) {
    const float v = Recur(k, work[i], v1, v2, v3);
    v3 = v2;
    v2 = v1;
    v1 = v;
    if (i < 2 * n) dst[(i - n) * dstStride] = v;
  }
}

namespace {

// Filters `lanes` (at most kLanes) independent lines of n samples at once, sample by sample, two
// lines per vector of doubles, so that the recursions of different lines overlap. Each line
// follows exactly the recursion of AutoEnhance2BlurLine: the same double expression per step,
// evaluated in the same order (no fused operations), rounded to float once. Sample j of lane r is
// read at src[r * srcLane + j * srcStep]; out(j, v) then receives output sample j of every lane
// (v[r] for lane r < lanes) for j = 0..n-1, after every sample has been read, so out may write
// over src. work holds 2n * kLanes floats.
constexpr int kLanes = 16;
constexpr int kAhead = 16;  // rows fetched ahead of a sweep down the columns
constexpr int kPairs = kLanes / 2;
typedef double TV2d __attribute__((vector_size(16)));
typedef float TV2f __attribute__((vector_size(8)));

// A sample of a plane: a float as it is; an input byte b stands for the value b + 1.
inline double Sample(float v) { return v; }
inline double Sample(std::uint8_t v) { return double(v) + 1; }

template <class T, class Out>
void BlurLanes(const T* src, std::ptrdiff_t srcLane, std::ptrdiff_t srcStep, int lanes, int n,
               const TAutoEnhance2Coeffs& k, float* work, Out&& out) {
  const TV2d B = {double(k.B), double(k.B)}, c1 = {double(k.c1), double(k.c1)};
  const TV2d c2 = {double(k.c2), double(k.c2)}, c3 = {double(k.c3), double(k.c3)};
  // Lanes past the last real one repeat it and are never passed on.
  std::ptrdiff_t off[kLanes];
  for (int r = 0; r < kLanes; ++r) off[r] = std::ptrdiff_t(std::min(r, lanes - 1)) * srcLane;
  TV2d w1[kPairs] = {}, w2[kPairs] = {}, w3[kPairs] = {};
  const int total = 3 * n;
  const bool strided = srcStep != 1;
  for (int i = 0; i < total; ++i) {
    const int j = i < n ? n - 1 - i : (i < 2 * n ? i - n : 3 * n - 1 - i);
    const T* x = src + std::ptrdiff_t(j) * srcStep;
    // Down a column each sample lies in another row: the first sweep fetches the rows ahead.
    if (strided && j >= kAhead && i < n) {
      __builtin_prefetch(x + off[0] - kAhead * srcStep);
      __builtin_prefetch(x + off[kLanes - 1] - kAhead * srcStep);
    }
    float* o = i >= n ? work + std::size_t(i - n) * kLanes : nullptr;
    for (int q = 0; q < kPairs; ++q) {
      const TV2d xv = {Sample(x[off[2 * q]]), Sample(x[off[2 * q + 1]])};
      const TV2f f = __builtin_convertvector(B * xv + c1 * w1[q] + c2 * w2[q] + c3 * w3[q], TV2f);
      if (o) o[2 * q] = f[0], o[2 * q + 1] = f[1];
      w3[q] = w2[q];
      w2[q] = w1[q];
      w1[q] = __builtin_convertvector(f, TV2d);
    }
  }
  for (int q = 0; q < kPairs; ++q) w1[q] = w2[q] = w3[q] = TV2d{0, 0};
  // The middle third of the result replaces the causal values it was computed from; out()
  // runs in a loop of its own so that the recursion keeps its state in registers.
  for (int i = total - 1; i >= n; --i) {
    float* io = work + std::size_t(i - n) * kLanes;
    for (int q = 0; q < kPairs; ++q) {
      const TV2d wv = {double(io[2 * q]), double(io[2 * q + 1])};
      const TV2f f = __builtin_convertvector(B * wv + c1 * w1[q] + c2 * w2[q] + c3 * w3[q], TV2f);
      if (i < 2 * n) io[2 * q] = f[0], io[2 * q + 1] = f[1];
      w3[q] = w2[q];
      w2[q] = w1[q];
      w1[q] = __builtin_convertvector(f, TV2d);
    }
  }
  for (int j = 0; j < n; ++j) out(j, static_cast<const float*>(work + std::size_t(j) * kLanes));
}

// Horizontal pass of the blur: every row of src into the same row of dst.
template <class T>
void BlurRows(const T* src, float* dst, int W, int H, const TAutoEnhance2Coeffs& k) {
  const int groups = (H + kLanes - 1) / kLanes;
  ParallelRanges(groups, true, [&](int g0, int g1) {
    std::vector<float> work(std::size_t(2) * std::size_t(W) * kLanes);
    for (int g = g0; g < g1; ++g) {
      const int y0 = g * kLanes, lanes = std::min(kLanes, H - y0);
      float* d = dst + std::ptrdiff_t(y0) * W;
      BlurLanes(src + std::ptrdiff_t(y0) * W, W, 1, lanes, W, k, work.data(), [&](int j, const float* v) {
        for (int r = 0; r < lanes; ++r) d[std::ptrdiff_t(r) * W + j] = v[r];
      });
    }
  });
}

// Vertical pass of the blur over every column of plane (W x H): store(o, lanes, v) receives
// the results v[0..lanes) of the pixels o..o+lanes-1 of the plane, after every value of their
// columns has been read.
template <class Store>
void BlurColumns(const float* plane, int W, int H, const TAutoEnhance2Coeffs& k, Store&& store) {
  const int groups = (W + kLanes - 1) / kLanes;
  ParallelRanges(groups, true, [&](int g0, int g1) {
    std::vector<float> work(std::size_t(2) * std::size_t(H) * kLanes);
    for (int g = g0; g < g1; ++g) {
      const int x0 = g * kLanes, lanes = std::min(kLanes, W - x0);
      BlurLanes(plane + x0, 1, W, lanes, H, k, work.data(), [&](int j, const float* v) {
        store(std::size_t(j) * std::size_t(W) + std::size_t(x0), lanes, v);
      });
    }
  });
}

// The vertical pass in place.
void BlurColumns(float* plane, int W, int H, const TAutoEnhance2Coeffs& k) {
  BlurColumns(plane, W, H, k, [&](std::size_t o, int lanes, const float* v) { std::copy(v, v + lanes, plane + o); });
}

}  // namespace

void AutoEnhance2Blur(const float* src, float* dst, int W, int H, const TAutoEnhance2Coeffs& k) {
  if (W <= 0 || H <= 0) return;
  BlurRows(src, dst, W, H, k);
  BlurColumns(dst, W, H, k);
}

void AutoImageEnhance2Core(TVXBitmap& bmp, int ScaleCount, int ScaleCurve, double Variance, int ScaleHigh,
                           bool Luminance, const TVXProgressEvent& OnProgress, TObject* Sender) {
  if (ScaleCount < 1) throw EVXException("Invalid ScaleCount value");
  const int W = std::max(0, bmp.Width()), H = std::max(0, bmp.Height());
  const std::size_t N = std::size_t(W) * std::size_t(H);
  const int planes = Luminance ? 1 : 3;  // processed planes p: input p, blur 3 + p, result 6 + p

  ReportProgressNow(Sender, 0, OnProgress);
  // Only the planes that are used are allocated. The inputs are whole numbers 1..256 and are
  // kept as bytes, their value minus 1: 9 bytes per pixel with Luminance, 27 without. The
  // accumulators need no zero fill: the first scale stores its terms into them.
  std::array<vx_autoenhance::TPlaneOf<std::uint8_t>, 3> in;
  std::array<TPlane, 3> blur, acc;
  for (int p = 0; p < planes; ++p) {
    in[std::size_t(p)] = vx_autoenhance::AllocPlaneOf<std::uint8_t>(N);
    blur[std::size_t(p)] = AllocPlane(N);
    acc[std::size_t(p)] = AllocPlane(N);
  }

  ParallelRowsOf(bmp, TRowUse::Read, [&](int y, const std::uint8_t* p) {
    const std::size_t o = std::size_t(y) * std::size_t(W);
    for (int x = 0; x < W; ++x, p += 3) {
      if (Luminance) {
        in[0][o + x] = std::uint8_t(TLuma::Y(p[2], p[1], p[0]));
      } else {
        in[0][o + x] = p[0];
        in[1][o + x] = p[1];
        in[2][o + x] = p[2];
      }
    }
  });
  ReportProgressNow(Sender, 10, OnProgress);

  // The logarithms of the inputs, and of 128 times them, come from tables by input byte.
  std::array<double, 256> lnIn{}, ln128{};
  for (int b = 0; b < 256; ++b) {
    lnIn[std::size_t(b)] = std::log(double(b + 1));
    ln128[std::size_t(b)] = std::log(128.0 * (b + 1));
  }

  const std::vector<float> scale = AutoEnhance2Scales(ScaleCount, ScaleCurve, ScaleHigh);
  const double weight = float(1.0 / ScaleCount);
  // One retinex term into an accumulator; the first scale starts from 0.
  auto accumulate = [&](float* a, const std::uint8_t* x, std::size_t j, float g, bool first) {
    const double before = first ? 0.0 : double(a[j]);
    a[j] = float(before + (lnIn[x[j]] - SafeLog(g)) * weight);
  };
  // Colour restoration of pixel j once every accumulator holds its final value.
  auto restore = [&](std::size_t j) {
    if (Luminance) {
      const double L = float(lnIn[in[0][j]]);
      acc[0][j] = float((ln128[in[0][j]] - L) * double(acc[0][j]));
    } else {
      const double S = float(std::log(Sample(in[0][j]) + Sample(in[1][j]) + Sample(in[2][j])));
      for (int p = 0; p < 3; ++p)
        acc[std::size_t(p)][j] = float((ln128[in[std::size_t(p)][j]] - S) * double(acc[std::size_t(p)][j]));
    }
  };
  // Statistics over all restored values as one run, in single precision, in order.
  vx_autoenhance::TOrderedMoments moments;

  int lastPer = -1;
  const int last = planes - 1;
  for (int i = 0; i < ScaleCount; ++i) {
    ReportProgress(Sender, int(double(i) / ScaleCount * 50 + 20), lastPer, OnProgress);
    const TAutoEnhance2Coeffs k = AutoEnhance2Coefficients(scale[std::size_t(i)]);
    const bool first = i == 0, final = i == ScaleCount - 1;
    for (int p = 0; p < planes; ++p) {
      float* a = acc[std::size_t(p)].get();
      const std::uint8_t* x = in[std::size_t(p)].get();
      float* g = blur[std::size_t(p)].get();
      BlurRows(x, g, W, H, k);
      if (!(final && p == last)) {
        // The term goes straight from the blurred columns into the accumulator; the rows of
        // the accumulator and of the input that the column results reach next are fetched ahead.
        const std::size_t ahead = std::size_t(kAhead) * std::size_t(W);
        BlurColumns(g, W, H, k, [&](std::size_t o, int lanes, const float* v) {
          if (o + ahead + std::size_t(lanes) <= N) {
            __builtin_prefetch(a + o + ahead, 1);
            __builtin_prefetch(a + o + ahead + std::size_t(lanes - 1), 1);
            __builtin_prefetch(x + o + ahead);
          }
          for (int r = 0; r < lanes; ++r) accumulate(a, x, o + std::size_t(r), v[r], first);
        });
        continue;
      }
      BlurColumns(g, W, H, k);
      // The last term of the last plane, the restoration and the statistics of the first
      // restored plane go row by row: the pool's threads restore the rows in order while the
      // calling thread sums each one as soon as it is ready.
      FollowInOrder(
          H, true,
          [&](int y) {
            const std::size_t j0 = std::size_t(y) * std::size_t(W);
            for (std::size_t j = j0; j < j0 + std::size_t(W); ++j) {
              accumulate(a, x, j, g[j], first);
              restore(j);
            }
          },
          [&](int y) {
            const std::size_t j0 = std::size_t(y) * std::size_t(W);
            moments.Add(acc[0].get() + j0, std::size_t(W));
          });
    }
  }
  for (int p = 1; p < planes; ++p) moments.Add(acc[std::size_t(p)].get(), N);
  ReportProgress(Sender, 80, lastPer, OnProgress);

  const double count = double(N) * planes;
  const float sum = moments.Sum(), sumSq = moments.SumSq();
  const float mean = float(sum / count);
  // Rounding can leave a slightly negative variance for a flat image: it counts as 0.
  const float variance = std::max(0.0f, float(sumSq / count - double(mean) * double(mean)));
  const float stdDev = float(std::sqrt(double(variance)));
  const double var = float(Variance);
  const float low = float(mean - var * stdDev);
  const float high = float(mean + var * stdDev);
  float range = float(double(high) - double(low));
  if (range == 0) range = 1;
  ReportProgressNow(Sender, 90, OnProgress);

  auto out = [&](float v) { return TruncByte((double(v) - double(low)) * 255 / double(range)); };
  ParallelRowsOf(bmp, TRowUse::ReadWrite, [&](int y, std::uint8_t* p) {
    const std::size_t o = std::size_t(y) * std::size_t(W);
    for (int x = 0; x < W; ++x, p += 3) {
      if (Luminance) {
        const int r = p[2], g = p[1], b = p[0];
        const int Y = out(acc[0][o + x]);
        const int cb = TLuma::Cb(r, g, b) - 128, cr = TLuma::Cr(r, g, b) - 128;
        p[2] = TruncByte(Y + 1.402 * cr);
        p[1] = TruncByte(Y - 0.34414 * cb - 0.71414 * cr);
        p[0] = TruncByte(Y + 1.772 * cb);
      } else {
        p[0] = out(acc[0][o + x]);
        p[1] = out(acc[1][o + x]);
        p[2] = out(acc[2][o + x]);
      }
    }
  });
  ReportProgressNow(Sender, 100, OnProgress);
}

namespace {
constexpr TFilterParam kParams[] = {
    {"ScaleCount", true, 1, 100, false, 3},
    {"ScaleCurve", true, 0, 2, false, 2},
    {"Variance", false, 0, 100, true, 1.8},
    {"ScaleHigh", true, 1, 100000, false, 200},
    {"Luminance", true, 0, 1, false, 1},
};
}  // namespace

extern constexpr TFilterDescriptor kAutoEnhance2Filter = {
    .Name = "autoenhance2", .Summary = "multi-scale retinex with colour restoration", .Params = kParams,
    .Formats = {vx24RGB}, .Operation = 11, .CaptionWord = vxmwAutoEnhance,
    // Measured through the batch tool (bench/batch_memory_bench): 9.5 bytes a pixel beyond the
    // image with Luminance, 27.5 without, on 6 and 24 megapixels.
    .WorkBytesPerMegapixelFor = [](std::span<const double> a) { return a[4] != 0 ? 10e6 : 28e6; },
    .Apply = [](TVistrelProc& p, std::span<const double> a) {
      p.AutoImageEnhance2(int(a[0]), int(a[1]), a[2], int(a[3]), a[4] != 0);
    },
};

void TVistrelProc::AutoImageEnhance2(int ScaleCount, int ScaleCurve, double Variance, int ScaleHigh, bool Luminance) {
  RunFilter(kAutoEnhance2Filter, [&](TVXBitmap& bmp, const TRect&) {
    AutoImageEnhance2Core(bmp, ScaleCount, ScaleCurve, Variance, ScaleHigh, Luminance, OnProgress, this);
  });
}
