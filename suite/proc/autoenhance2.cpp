#include "suite/proc/autoenhance2.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "suite/proc/autoenhance_rows.h"
#include "suite/proc/vistrelproc.h"

using vx_autoenhance::AllocPlane;
using vx_autoenhance::ParallelFor;
using vx_autoenhance::TPlane;
using vx_autoenhance::ZeroPlane;
using vx_autoenhance::ParallelRanges;
using vx_autoenhance::TRowAccess;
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
// read at src[r * srcLane + j * srcStep] and written at dst[r * dstLane + j * dstStep]; every
// sample of a lane is read before any is written, so dst may be src. work holds 2n * kLanes floats.
constexpr int kLanes = 16;
constexpr int kPairs = kLanes / 2;
typedef double TV2d __attribute__((vector_size(16)));
typedef float TV2f __attribute__((vector_size(8)));

void BlurLanes(const float* src, std::ptrdiff_t srcLane, std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstLane,
               std::ptrdiff_t dstStep, int lanes, int n, const TAutoEnhance2Coeffs& k, float* work) {
  const TV2d B = {double(k.B), double(k.B)}, c1 = {double(k.c1), double(k.c1)};
  const TV2d c2 = {double(k.c2), double(k.c2)}, c3 = {double(k.c3), double(k.c3)};
  // Lanes past the last real one repeat it and are never written.
  std::ptrdiff_t off[kLanes];
  for (int r = 0; r < kLanes; ++r) off[r] = std::ptrdiff_t(std::min(r, lanes - 1)) * srcLane;
  TV2d w1[kPairs] = {}, w2[kPairs] = {}, w3[kPairs] = {};
  const int total = 3 * n;
  for (int i = 0; i < total; ++i) {
    const int j = i < n ? n - 1 - i : (i < 2 * n ? i - n : 3 * n - 1 - i);
    const float* x = src + std::ptrdiff_t(j) * srcStep;
    float* out = i >= n ? work + std::size_t(i - n) * kLanes : nullptr;
    for (int q = 0; q < kPairs; ++q) {
      const TV2d xv = {double(x[off[2 * q]]), double(x[off[2 * q + 1]])};
      const TV2f f = __builtin_convertvector(B * xv + c1 * w1[q] + c2 * w2[q] + c3 * w3[q], TV2f);
      if (out) out[2 * q] = f[0], out[2 * q + 1] = f[1];
      w3[q] = w2[q];
      w2[q] = w1[q];
      w1[q] = __builtin_convertvector(f, TV2d);
    }
  }
  for (int q = 0; q < kPairs; ++q) w1[q] = w2[q] = w3[q] = TV2d{0, 0};
  for (int i = total - 1; i >= n; --i) {
    const float* in = work + std::size_t(i - n) * kLanes;
    float* y = dst + std::ptrdiff_t(i - n) * dstStep;
    const bool middle = i < 2 * n;
    float v[kLanes];
    for (int q = 0; q < kPairs; ++q) {
      const TV2d wv = {double(in[2 * q]), double(in[2 * q + 1])};
      const TV2f f = __builtin_convertvector(B * wv + c1 * w1[q] + c2 * w2[q] + c3 * w3[q], TV2f);
      v[2 * q] = f[0], v[2 * q + 1] = f[1];
      w3[q] = w2[q];
      w2[q] = w1[q];
      w1[q] = __builtin_convertvector(f, TV2d);
    }
    if (middle)
      for (int r = 0; r < lanes; ++r) y[r * dstLane] = v[r];
  }
}

}  // namespace

void AutoEnhance2Blur(const float* src, float* dst, int W, int H, const TAutoEnhance2Coeffs& k) {
  if (W <= 0 || H <= 0) return;
  // Rows in groups of kLanes, then the columns of dst in place in groups of kLanes.
  const int rowGroups = (H + kLanes - 1) / kLanes;
  ParallelRanges(rowGroups, true, [&](int g0, int g1) {
    std::vector<float> work(std::size_t(2) * std::size_t(W) * kLanes);
    for (int g = g0; g < g1; ++g) {
      const int y0 = g * kLanes;
      BlurLanes(src + std::ptrdiff_t(y0) * W, W, 1, dst + std::ptrdiff_t(y0) * W, W, 1, std::min(kLanes, H - y0), W,
                k, work.data());
    }
  });
  const int colGroups = (W + kLanes - 1) / kLanes;
  ParallelRanges(colGroups, true, [&](int g0, int g1) {
    std::vector<float> work(std::size_t(2) * std::size_t(H) * kLanes);
    for (int g = g0; g < g1; ++g) {
      const int x0 = g * kLanes;
      BlurLanes(dst + x0, 1, W, dst + x0, 1, W, std::min(kLanes, W - x0), H, k, work.data());
    }
  });
}

void AutoImageEnhance2Core(TVXBitmap& bmp, int ScaleCount, int ScaleCurve, double Variance, int ScaleHigh,
                           bool Luminance, const TVXProgressEvent& OnProgress, TObject* Sender) {
  if (ScaleCount < 1) throw EVXException("Invalid ScaleCount value");
  const int W = std::max(0, bmp.Width()), H = std::max(0, bmp.Height());
  const std::size_t N = std::size_t(W) * std::size_t(H);
  const int planes = Luminance ? 1 : 3;  // processed planes p: input p, blur 3 + p, result 6 + p

  ReportProgressNow(Sender, 0, OnProgress);
  // Only the planes that are used are allocated: 12 bytes per pixel with Luminance, 36 without.
  std::array<TPlane, 3> in, blur, acc;
  for (int p = 0; p < planes; ++p) {
    in[std::size_t(p)] = AllocPlane(N);
    blur[std::size_t(p)] = AllocPlane(N);
    acc[std::size_t(p)] = AllocPlane(N);
    ZeroPlane(acc[std::size_t(p)].get(), N);
  }

  TRowAccess rows(bmp);
  const bool parallelRows = rows.Stable();
  ParallelFor(H, parallelRows, [&](int y) {
    const std::uint8_t* p = rows.Row(y);
    const std::size_t o = std::size_t(y) * std::size_t(W);
    for (int x = 0; x < W; ++x, p += 3) {
      if (Luminance) {
        in[0][o + x] = float(TLuma::Y(p[2], p[1], p[0]) + 1);
      } else {
        in[0][o + x] = float(p[0] + 1);
        in[1][o + x] = float(p[1] + 1);
        in[2][o + x] = float(p[2] + 1);
      }
    }
  });
  ReportProgressNow(Sender, 10, OnProgress);

  // Inputs are whole numbers 1..256: their logarithms come from tables.
  std::array<double, 257> lnIn{}, ln128{};
  for (int v = 1; v <= 256; ++v) {
    lnIn[std::size_t(v)] = std::log(double(v));
    ln128[std::size_t(v)] = std::log(128.0 * v);
  }
  auto index = [](float v) { return std::size_t(int(v)); };

  const std::vector<float> scale = AutoEnhance2Scales(ScaleCount, ScaleCurve, ScaleHigh);
  const float weight = float(1.0 / ScaleCount);
  int lastPer = -1;
  const int chunks = int(std::min<std::size_t>(N, 4096));
  auto forPixels = [&](auto&& fn) {
    ParallelFor(chunks, true, [&](int c) {
      const std::size_t k0 = N * std::size_t(c) / std::size_t(chunks);
      const std::size_t k1 = N * std::size_t(c + 1) / std::size_t(chunks);
      for (std::size_t k = k0; k < k1; ++k) fn(k);
    });
  };
  for (int i = 0; i < ScaleCount; ++i) {
    ReportProgress(Sender, int(double(i) / ScaleCount * 50 + 20), lastPer, OnProgress);
    const TAutoEnhance2Coeffs k = AutoEnhance2Coefficients(scale[std::size_t(i)]);
    for (int p = 0; p < planes; ++p) {
      AutoEnhance2Blur(in[std::size_t(p)].get(), blur[std::size_t(p)].get(), W, H, k);
      float* a = acc[std::size_t(p)].get();
      const float* x = in[std::size_t(p)].get();
      const float* g = blur[std::size_t(p)].get();
      forPixels([&](std::size_t j) {
        a[j] = float(double(a[j]) + (lnIn[index(x[j])] - SafeLog(g[j])) * double(weight));
      });
    }
  }
  ReportProgress(Sender, 80, lastPer, OnProgress);

  // Colour restoration.
  if (Luminance) {
    forPixels([&](std::size_t j) {
      const double L = float(lnIn[index(in[0][j])]);
      acc[0][j] = float((ln128[index(in[0][j])] - L) * double(acc[0][j]));
    });
  } else {
    forPixels([&](std::size_t j) {
      const double S = float(std::log(double(in[0][j]) + double(in[1][j]) + double(in[2][j])));
      for (int p = 0; p < 3; ++p)
        acc[std::size_t(p)][j] = float((ln128[index(in[std::size_t(p)][j])] - S) * double(acc[std::size_t(p)][j]));
    });
  }

  // Statistics over all restored values as one run, in single precision, in order.
  float sum = 0, sumSq = 0;
  for (int p = 0; p < planes; ++p) {
    const float* a = acc[std::size_t(p)].get();
    for (std::size_t j = 0; j < N; ++j) {
      sum = float(double(sum) + double(a[j]));
      sumSq = float(double(sumSq) + double(a[j]) * double(a[j]));
    }
  }
  const double count = double(N) * planes;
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
  ParallelFor(H, parallelRows, [&](int y) {
    std::uint8_t* p = rows.Row(y);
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

void TVistrelProc::AutoImageEnhance2(int ScaleCount, int ScaleCurve, double Variance, int ScaleHigh, bool Luminance) {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TVXBitmap* proc = nullptr;
  TVXMask* mask = nullptr;
  if (!BeginImageProcessing(TVXPixelFormats{vx24RGB}, x1, y1, x2, y2, VXMessageWord(vxmwAutoEnhance), proc, mask,
                            11, true))
    return;
  AutoImageEnhance2Core(*proc, ScaleCount, ScaleCurve, Variance, ScaleHigh, Luminance, OnProgress, this);
  EndImageProcessing(proc, mask);
  NotifyFinishWork();
}
