#include "suite/proc/autoenhance3.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include <tbb/task_group.h>

#include "suite/proc/autoenhance_rows.h"
#include "suite/proc/vistrelproc.h"

using vx_autoenhance::OrderedChunks;
using vx_autoenhance::OrderedFor;
using vx_autoenhance::OrderedRowsOf;
using vx_autoenhance::TruncByte;

// Progress: eleven stages (luma; horizontal, vertical causal, vertical anti-causal, combine,
// twice; tone mapping; saturation) each report after every row, without suppressing repeats,
// tot + trunc(row / (rows - 1) * per1 * 100) with per1 = 0.09 (the saturation stage uses
// row / rows). tot grows by trunc(per1 * 100) per stage, evaluated in extended precision,
// where 0.09 * 100 falls just short of 9: the step is 8 and the values end at 88.

namespace {

constexpr double kStageShare = 0.09;

// The reports swallow what the handler throws, as a progress display must not end the work;
// a stop request (EVXStopped from the frame's handler) is the exception: it is noted by the
// relay and thrown again after the report, so the filter ends there.
struct TStageProgress {
  TProgressRec rec;
  bool stopped = false;
  void Init(TObject* Sender, const TVXProgressEvent& OnProgress) {
    TVXProgressEvent relay;
    if (OnProgress) relay = [this, OnProgress](TObject* s, int per) {
      try {
        OnProgress(s, per);
      } catch (const EVXStopped&) {
        stopped = true;
      }
    };
    InitProgressRec(Sender, nullptr, rec, relay);
  }
  // Value for a row of a stage that counts rows over divisor.
  int Value(const TProgressRec& r, int row, int divisor) const {
    return r.tot + int((long double)row / divisor * (long double)r.per1 * 100);
  }
  void Report(TProgressRec& r, int per) {
    ProgressRecReport(r, per);
    if (stopped) throw EVXStopped();
  }
  void Report(int row, int rows) { Report(rec, Value(rec, row, rows - 1)); }
  void NextStage() { rec.tot += int((long double)rec.per1 * 100); }
};

// The luma plane L kept as the luma bytes Y: L = Y x (1/255) in single precision, from a
// table. Indexed and offset like a float pointer, so the passes read either.
struct TLumaView {
  const std::uint8_t* y;
  const float* table;
  float operator[](std::size_t i) const { return table[y[i]]; }
  friend TLumaView operator+(TLumaView v, std::ptrdiff_t d) { return {v.y + d, v.table}; }
};

// Horizontal pass of one row x[0..N-1] into out[0..N-1].
template <class Src>
void HorizontalRow(Src x, float* out, int N, const TAutoEnhance3Blur& b) {
  const double a1 = b.a1, a2 = b.a2, a3 = b.a3, S2 = b.S * b.S;
  double w1 = x[0] / b.S, w2 = w1, w3 = w1;
  for (int n = 0; n < N; ++n) {
    const double w = x[n] + a1 * w1 + a2 * w2 + a3 * w3;
    out[n] = float(w);
    w3 = w2;
    w2 = w1;
    w1 = w;
  }
  const double one = 1 - a1 - a2 - a3;
  const double wp = x[N - 1] / one;
  const double vp = wp / one;
  const double d0 = w1 - wp, d1 = w2 - wp, d2 = w3 - wp;
  double v1 = S2 * (b.M[0][0] * d0 + b.M[0][1] * d1 + b.M[0][2] * d2 + vp);
  double v2 = S2 * (b.M[1][0] * d0 + b.M[1][1] * d1 + b.M[1][2] * d2 + vp);
  double v3 = S2 * (b.M[2][0] * d0 + b.M[2][1] * d1 + b.M[2][2] * d2 + vp);
  out[N - 1] = float(v1);
  for (int n = N - 2; n >= 0; --n) {
    const double v = S2 * double(out[n]) + a1 * v1 + a2 * v2 + a3 * v3;
    out[n] = float(v);
    v3 = v2;
    v2 = v1;
    v1 = v;
  }
}

// The blur of src into dst (W x H, rows adjacent). dst may not be src. The vertical pass runs
// in place on dst with all columns advancing together row by row, three row-long state rows in
// single precision; the columns of a row are spread over threads. The offset added by the
// anti-causal part comes from offset(), called only when that part starts. after(stage, row)
// follows every row of the horizontal pass (stage 0), the vertical causal part (1, rows
// 0..H-1) and the vertical anti-causal part (2, rows H-1..0).
template <class Src, class Offset, class After>
void Blur(Src src, float* dst, int W, int H, const TAutoEnhance3Blur& b, Offset&& offset, After&& after) {
  OrderedFor(
      H, true,
      [&](int y) { HorizontalRow(src + std::ptrdiff_t(y) * W, dst + std::ptrdiff_t(y) * W, W, b); },
      [&](int y) { after(0, y); });

  const double a1 = b.a1, a2 = b.a2, a3 = b.a3, S2 = b.S * b.S;
  const double invS = 1 / b.S;
  const double one = 1 - a1 - a2 - a3;
  std::vector<float> s1(static_cast<std::size_t>(W)), s2(s1.size()), s3(s1.size()), last(s1.size());
  // Columns are spread over threads in ranges; within a range the rows are walked in order,
  // every column keeping its own recursion.
  constexpr int kGrain = 256;
  auto columns = [&](auto&& fn) {
    tbb::parallel_for(tbb::blocked_range<int>(0, W, kGrain),
                      [&](const tbb::blocked_range<int>& r) { fn(r.begin(), r.end()); });
  };
  float* const w1 = s1.data();
  float* const w2 = s2.data();
  float* const w3 = s3.data();

  // Causal part, rows 0..H-1.
  OrderedChunks(
      H, true,
      [&](int y0, int y1) {
        columns([&](int xa, int xb) {
          if (y0 == 0)
            for (int x = xa; x < xb; ++x) w1[x] = w2[x] = w3[x] = float(double(dst[x]) * invS);
          for (int y = y0; y < y1; ++y) {
            float* p = dst + std::ptrdiff_t(y) * W;
            if (y == H - 1) std::copy(p + xa, p + xb, last.begin() + xa);
            for (int x = xa; x < xb; ++x) {
              const float w = float(double(p[x]) + a1 * w1[x] + a2 * w2[x] + a3 * w3[x]);
              p[x] = w;
              w3[x] = w2[x];
              w2[x] = w1[x];
              w1[x] = w;
            }
          }
        });
      },
      [&](int y) { after(1, y); });

  // Boundary at the bottom, then the anti-causal part from row H-1 up to row 0.
  const double m = offset();
  OrderedChunks(
      H, true,
      [&](int i0, int i1) {
        columns([&](int xa, int xb) {
          if (i0 == 0) {
            float* p = dst + std::ptrdiff_t(H - 1) * W;
            for (int x = xa; x < xb; ++x) {
              const float wp = float(double(last[std::size_t(x)]) / one);
              const double vp = double(wp) / one;
              const double d0 = double(w1[x]) - wp, d1 = double(w2[x]) - wp, d2 = double(w3[x]) - wp;
              const float v1 = float(S2 * (b.M[0][0] * d0 + b.M[0][1] * d1 + b.M[0][2] * d2 + vp));
              const float v2 = float(S2 * (b.M[1][0] * d0 + b.M[1][1] * d1 + b.M[1][2] * d2 + vp));
              const float v3 = float(S2 * (b.M[2][0] * d0 + b.M[2][1] * d1 + b.M[2][2] * d2 + vp));
              w1[x] = v1, w2[x] = v2, w3[x] = v3;
              p[x] = float(double(v1) + m);
            }
          }
          for (int i = std::max(i0, 1); i < i1; ++i) {
            float* p = dst + std::ptrdiff_t(H - 1 - i) * W;
            for (int x = xa; x < xb; ++x) {
              const float v = float(S2 * double(p[x]) + a1 * w1[x] + a2 * w2[x] + a3 * w3[x]);
              p[x] = float(double(v) + m);
              w3[x] = w2[x];
              w2[x] = w1[x];
              w1[x] = v;
            }
          }
        });
      },
      [&](int i) { after(2, H - 1 - i); });
}

// C = I (G + 1) / (I + G) where I + G > 0, else 0; out may be G. report(row) follows every row.
template <class Src, class Report>
void Combine(Src I, const float* G, float* out, int W, int H, Report&& report) {
  OrderedFor(
      H, true,
      [&](int y) {
        const std::size_t o = std::size_t(y) * std::size_t(W);
        for (int x = 0; x < W; ++x) {
          const double i = I[o + x], g = G[o + x];
          out[o + x] = i + g > 0 ? float(i * (g + 1) / (i + g)) : 0.0f;
        }
      },
      report);
}

// Sum of a plane in row-major order, in double. Where Combine computed nothing the value is 0,
// which leaves the sum as it was, so summing the whole plane sums exactly the computed values.
template <class Src>
double PlaneSum(Src p, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += p[i];
  return sum;
}

}  // namespace

TAutoEnhance3Blur AutoEnhance3BlurRecord(double sigma) {
  TAutoEnhance3Blur b;
  const double q = sigma < 3.556 ? 0.0561 * sigma * sigma + 0.5784 * sigma - 0.2568 : 0.9804 * (sigma - 3.556) + 2.5091;
  const double scale = (q * q + 2.21566 * q + 3.2037296485) * (q + 1.1668);
  b.q = q;
  b.a1 = q * (3 * q * q + 6.76492 * q + 5.7889617365) / scale;
  b.a2 = -q * q * (3 * q + 3.38246) / scale;
  b.a3 = q * q * q / scale;
  b.S = 3.7381117538698 / scale;
  const double a1 = b.a1, a2 = b.a2, a3 = b.a3;
  const double k = 1 / ((1 + a1 - a2 + a3) * (1 - a1 - a2 - a3) * (1 + a2 + (a1 - a3) * a3));
  b.M[0] = {k * (1 - a2 - a1 * a3 - a3 * a3), k * (a3 + a1) * (a2 + a1 * a3), k * a3 * (a1 + a2 * a3)};
  b.M[1] = {k * (a1 + a2 * a3), k * (1 - a2) * (a2 + a1 * a3), k * a3 * (1 - a2 - a1 * a3 - a3 * a3)};
  b.M[2] = {k * (a2 + a1 * a3 + a1 * a1 - a2 * a2),
            k * (a1 * a2 + a3 * a2 * a2 - a1 * a3 * a3 - a3 * a3 * a3 - a2 * a3 + a3), k * a3 * (a1 + a2 * a3)};
  return b;
}

std::array<std::uint8_t, 256> AutoEnhance3GammaTable(double gamma) {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    const double v = std::nearbyint(std::pow(i / 255.0, 1 / gamma) * 255);
    t[std::size_t(i)] = std::uint8_t(std::clamp(v, 0.0, 255.0));
  }
  return t;
}

void AutoEnhance3BlurPlane(const float* src, float* dst, int W, int H, const TAutoEnhance3Blur& b, double m) {
  if (W <= 0 || H <= 0) return;
  Blur(src, dst, W, H, b, [m] { return m; }, [](int, int) {});
}

void AutoImageEnhance3Core(TVXBitmap& bmp, double Gamma, int Saturation, const TVXProgressEvent& OnProgress,
                           TObject* Sender) {
  if (!(Gamma > 0)) throw EVXException("Invalid Gamma value");
  TStageProgress prog;
  prog.Init(Sender, OnProgress);
  prog.rec.per1 = kStageShare;
  prog.rec.tot = 0;

  // The image sits in a frame of W' x H' with black columns on the left and black rows at the
  // bottom; the frame exists only in the planes, the bitmap keeps its size, and only the
  // bitmap's part of the frame is written back, so its alpha plane never needs to move.
  constexpr int kB = kAutoEnhance3Border;
  const int W = std::max(0, bmp.Width()), H = std::max(0, bmp.Height());
  const int W2 = W + kB, H2 = H + kB;
  const std::size_t n = std::size_t(W2) * std::size_t(H2);
  // L as bytes (1 byte per pixel) beside two float planes: 9 bytes per pixel of the frame.
  vx_autoenhance::TPlaneOf<std::uint8_t> Y = vx_autoenhance::AllocPlaneOf<std::uint8_t>(n);
  vx_autoenhance::TPlane C1 = vx_autoenhance::AllocPlane(n), T = vx_autoenhance::AllocPlane(n);
  std::array<float, 256> lumaTable{};
  for (int v = 0; v < 256; ++v) lumaTable[std::size_t(v)] = float(v * (1 / 255.0));
  const TLumaView L{Y.get(), lumaTable.data()};
  const double divisor = double(W2 - 1) * double(H2 - 1);
  auto lumaOf = [](const std::uint8_t* p) { return TruncByte(0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0]); };

  // Each offset is half the mean of a plane, summed in row-major order. The sum runs on its own
  // task while the next blur starts, which does not need it before its anti-causal part; the
  // offset of the last adaptation is never used and not computed.
  double pendingSum = 0;
  tbb::task_group sums;
  auto startSum = [&](auto plane) { sums.run([&pendingSum, plane, n] { pendingSum = PlaneSum(plane, n); }); };
  auto takeOffset = [&] {
    sums.wait();
    return 0.5 * pendingSum / divisor;
  };

  // Luma plane.
  OrderedRowsOf(
      bmp, TRowUse::Read, 0, H - 1,
      [&](int y, const std::uint8_t* p) {
        std::uint8_t* l = &Y[std::size_t(y) * std::size_t(W2)];
        std::fill_n(l, kB, std::uint8_t(0));
        for (int x = 0; x < W; ++x, p += 3) l[kB + x] = lumaOf(p);
      },
      [&](int y) { prog.Report(y, H2); });
  std::fill_n(&Y[std::size_t(H) * std::size_t(W2)], std::size_t(kB) * std::size_t(W2), std::uint8_t(0));
  for (int y = H; y < H2; ++y) prog.Report(y, H2);
  prog.NextStage();
  startSum(L);

  auto adapt = [&](auto input, float* output, double sigma, bool nextOffset) {
    const TAutoEnhance3Blur b = AutoEnhance3BlurRecord(sigma);
    int stage = 0;
    Blur(input, T.get(), W2, H2, b, takeOffset, [&](int s, int row) {
      if (s != stage) {
        prog.NextStage();
        stage = s;
      }
      prog.Report(row, H2);
    });
    prog.NextStage();
    Combine(input, T.get(), output, W2, H2, [&](int row) { prog.Report(row, H2); });
    prog.NextStage();
    if (nextOffset) startSum(output);
  };
  adapt(L, C1.get(), 3, true);
  adapt(static_cast<const float*>(C1.get()), T.get(), 1.5, false);
  C1.reset();
  const float* C2 = T.get();

  // Tone mapping, written straight into the bitmap's part of the frame.
  std::array<std::uint8_t, 256> A = AutoEnhance3GammaTable(2.2), B = AutoEnhance3GammaTable(Gamma);
  A[0] = 1;
  OrderedRowsOf(
      bmp, TRowUse::ReadWrite, 0, H - 1,
      [&](int y, std::uint8_t* p) {
        const std::size_t o = std::size_t(y) * std::size_t(W2) + kB;
        for (int x = 0; x < W; ++x, p += 3) {
          const int lum = A[std::size_t(int(double(L[o + x]) * 255))];
          const double ratio = double(C2[o + x]) * 255 / lum;
          for (int c = 0; c < 3; ++c) p[c] = B[TruncByte(A[p[c]] * ratio)];
        }
      },
      [&](int y) { prog.Report(y, H2); });
  for (int y = H; y < H2; ++y) prog.Report(y, H2);
  prog.NextStage();

  // Saturation, with its own copy of the progress record, counting rows over H'.
  TProgressRec satRec = prog.rec;
  const double s = Saturation / 100.0;
  auto satReport = [&](int y) { prog.Report(satRec, prog.Value(satRec, y, H2)); };
  OrderedRowsOf(
      bmp, TRowUse::ReadWrite, 0, H - 1,
      [&](int, std::uint8_t* p) {
        for (int x = 0; x < W; ++x, p += 3) {
          const double R = p[2], G = p[1], Bl = p[0];
          const double l = 0.3 * R + 0.59 * G + 0.11 * Bl;
          const double r2 = vx_autoenhance::NearestEven(s * (0.7 * R - 0.59 * G - 0.11 * Bl) + l);
          const double g2 = vx_autoenhance::NearestEven(s * (-0.3 * R + 0.41 * G - 0.11 * Bl) + l);
          const double b2 = vx_autoenhance::NearestEven(s * (-0.3 * R - 0.59 * G + 0.89 * Bl) + l);
          p[2] = std::uint8_t(std::clamp(r2, 0.0, 255.0));
          p[1] = std::uint8_t(std::clamp(g2, 0.0, 255.0));
          p[0] = std::uint8_t(std::clamp(b2, 0.0, 255.0));
        }
      },
      satReport);
  for (int y = H; y < H2; ++y) satReport(y);
}

namespace {
constexpr TFilterParam kParams[] = {
    {"Gamma", false, 0, 100, true, 0.35},
    {"Saturation", true, 0, 1000, false, 80},
};
}  // namespace

extern constexpr TFilterDescriptor kAutoEnhance3Filter = {
    .Name = "autoenhance3", .Summary = "local brightness adaptation, gamma and saturation", .Params = kParams,
    .Formats = {vx24RGB}, .Operation = 12, .CaptionWord = vxmwAutoEnhance,
    .WorkBytesPerMegapixel = 9.5e6,  // measured 9.1-9.2 bytes a pixel (bench/batch_memory_bench)
    .Apply = [](TVistrelProc& p, std::span<const double> a) { p.AutoImageEnhance3(a[0], int(a[1])); },
};

void TVistrelProc::AutoImageEnhance3(double Gamma, int Saturation) {
  RunFilter(kAutoEnhance3Filter,
            [&](TVXBitmap& bmp, const TRect&) { AutoImageEnhance3Core(bmp, Gamma, Saturation, OnProgress, this); });
}
