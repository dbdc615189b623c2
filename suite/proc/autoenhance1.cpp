#include "suite/proc/autoenhance1.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "suite/proc/autoenhance_rows.h"
#include "suite/proc/vistrelproc.h"

using vx_autoenhance::OrderedFor;
using vx_autoenhance::ParallelFor;
using vx_autoenhance::OrderedRowsOf;

namespace {
typedef double TV2d __attribute__((vector_size(16)));
}  // namespace

// Progress: the equalisation reports 0..49 after each reduced row, the carrying back 50..99
// for each full-size pixel; each phase suppresses repeats on its own, starting from -1.

double AutoEnhance1Gain(int Slope) { return std::tan(Slope * std::numbers::pi / 180); }

double AutoEnhance1Limit(int Slope, int Cut) { return Cut / 100.0 * (AutoEnhance1Gain(Slope) * 255); }

int AutoEnhance1Factor(int W, int SubsampledSize) {
  const double f = std::trunc(double(W) / SubsampledSize);
  // A non-positive size gives no reduction (full-size processing).
  if (!(f >= 1) || !std::isfinite(f)) return 1;
  return int(std::min<double>(f, W));
}

TAutoEnhance1Reduced AutoEnhance1Reduce(TVXBitmap& bmp, int SubsampledSize) {
  TAutoEnhance1Reduced r;
  const int W = bmp.Width(), H = bmp.Height();
  r.factor = AutoEnhance1Factor(W, SubsampledSize);
  r.w = W / r.factor;
  r.h = H / r.factor;
  r.S.assign(std::size_t(r.w) * std::size_t(r.h) * 3, 0);
  if (r.w == 0 || r.h == 0) return r;
  // Nearest-pixel sampling with the column and row maps of unfiltered resampling.
  const double xr = double(W) / r.w, yr = double(H) / r.h;
  std::vector<int> col(std::size_t(r.w));
  for (int x = 0; x < r.w; ++x) col[std::size_t(x)] = std::min(W - 1, int(x * xr));
  for (int y = 0; y < r.h; ++y) {
    const std::uint8_t* src = bmp.Scanline(std::min(H - 1, int(y * yr)));
    std::uint8_t* dst = &r.S[std::size_t(y) * std::size_t(r.w) * 3];
    for (int x = 0; x < r.w; ++x) {
      const std::uint8_t* p = src + std::size_t(col[std::size_t(x)]) * 3;
      dst[3 * x] = p[0];
      dst[3 * x + 1] = p[1];
      dst[3 * x + 2] = p[2];
    }
  }
  return r;
}

void AutoEnhance1Equalise(TAutoEnhance1Reduced& r, int Slope, int Cut, const TVXProgressEvent& OnProgress,
                          TObject* Sender, int& lastPer) {
  const int w = r.w, h = r.h;
  const std::size_t n = std::size_t(w) * std::size_t(h);
  r.E.assign(n * 3, 0);
  if (n == 0) return;
  const double k = AutoEnhance1Gain(Slope);
  const double L = AutoEnhance1Limit(Slope, Cut);

  // Distance table; a pixel is at distance 1,000,000 from itself.
  std::vector<float> D(n);
  for (int dy = 0; dy < h; ++dy)
    for (int dx = 0; dx < w; ++dx) D[std::size_t(dy) * w + dx] = float(std::sqrt(double(dx * dx + dy * dy)));
  D[0] = 1000000.0f;

  // The clipped comparison depends only on the difference of two bytes.
  std::array<double, 511> cmp;
  for (int diff = -255; diff <= 255; ++diff) {
    const double t = diff * k;
    cmp[std::size_t(diff + 255)] = t > L ? L : (t < -L ? -L : t);
  }

  std::vector<float> A(n * 3);
  const std::uint8_t* S = r.S.data();
  // One reduced pixel (x, y), or the pair (x, y), (x + 1, y) in the two lanes of a vector of
  // doubles: each lane and channel keeps its own sums in the order of j, with the same
  // operations as one pixel alone, so both paths give the same values.
  auto onePixel = [&](int y, int x, std::vector<double>& weight) {
    for (int jy = 0; jy < h; ++jy) {
      const float* drow = &D[std::size_t(std::abs(y - jy)) * w];
      double* wrow = &weight[std::size_t(jy) * w];
      for (int jx = 0; jx < w; ++jx) wrow[jx] = drow[std::abs(x - jx)];
    }
    const std::size_t self = std::size_t(y) * w + x;
    for (int c = 0; c < 3; ++c) {
      const double* rv = &cmp[std::size_t(S[self * 3 + c]) + 255];
      double num = 0, M = 0;
      for (std::size_t j = 0; j < n; ++j) {
        const double rj = rv[-int(S[3 * j + c])];
        num += rj / weight[j];
        M = std::max(M, std::fabs(rj));
      }
      double den = 0;
      for (std::size_t j = 0; j < n; ++j) den += M / weight[j];
      A[self * 3 + c] = float(num / (den == 0 ? 1 : den));
    }
  };
  auto twoPixels = [&](int y, int x, std::vector<TV2d>& weight) {
    for (int jy = 0; jy < h; ++jy) {
      const float* drow = &D[std::size_t(std::abs(y - jy)) * w];
      TV2d* wrow = &weight[std::size_t(jy) * w];
      for (int jx = 0; jx < w; ++jx) wrow[jx] = TV2d{drow[std::abs(x - jx)], drow[std::abs(x + 1 - jx)]};
    }
    const std::size_t self = std::size_t(y) * w + x;
    for (int c = 0; c < 3; ++c) {
      const double* rva = &cmp[std::size_t(S[self * 3 + c]) + 255];
      const double* rvb = &cmp[std::size_t(S[self * 3 + 3 + c]) + 255];
      TV2d num = {0, 0}, M = {0, 0};
      for (std::size_t j = 0; j < n; ++j) {
        const int sj = S[3 * j + c];
        const TV2d rj = {rva[-sj], rvb[-sj]};
        num += rj / weight[j];
        const TV2d mag = rj < 0 ? -rj : rj;
        M = M < mag ? mag : M;
      }
      TV2d den = {0, 0};
      for (std::size_t j = 0; j < n; ++j) den += M / weight[j];
      A[self * 3 + c] = float(num[0] / (den[0] == 0 ? 1 : den[0]));
      A[(self + 1) * 3 + c] = float(num[1] / (den[1] == 0 ? 1 : den[1]));
    }
  };
  // The pixels of a row are independent too: pairs of them are spread over threads as well,
  // since a reduced image has only a few dozen rows.
  auto row = [&](int y) {
    vx_autoenhance::ParallelRanges((w + 1) / 2, true, [&](int p0, int p1) {
      std::vector<TV2d> pairWeight(n);
      std::vector<double> weight;
      for (int p = p0; p < p1; ++p) {
        if (2 * p + 1 < w) {
          twoPixels(y, 2 * p, pairWeight);
        } else {
          weight.resize(n);
          onePixel(y, 2 * p, weight);
        }
      }
    });
  };
  auto after = [&](int y) { ReportProgress(Sender, int(double(y) / h * 50), lastPer, OnProgress); };
  OrderedFor(h, true, row, after);

  std::array<double, 3> lo{100000, 100000, 100000}, hi{-100000, -100000, -100000}, s{};
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      const double a = A[i * 3 + c];
      if (a > hi[c]) hi[c] = a;
      if (lo[c] > a) lo[c] = a;
    }
  for (int c = 0; c < 3; ++c) s[c] = hi[c] == lo[c] ? 255 : 255 / (hi[c] - lo[c]);
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      // A channel with one value everywhere has no contrast to equalise (A is 0 throughout):
      // its enhanced values are its own, so that carrying back maps every value to itself
      // and the channel stays as it is, instead of turning black.
      if (hi[c] == lo[c]) {
        r.E[i * 3 + c] = S[i * 3 + c];
        continue;
      }
      const double v = std::nearbyint((A[i * 3 + c] - lo[c]) * s[c]);
      r.E[i * 3 + c] = std::uint8_t(std::clamp(v, 0.0, 255.0));
    }
}

std::uint8_t AutoEnhance1Map(int q, bool foundUpper, int upperSource, int upperTarget, bool foundLower,
                             int lowerSource, int lowerTarget) {
  if (!foundUpper) upperSource = upperTarget = 255;
  if (!foundLower) lowerSource = lowerTarget = 0;
  const int prod = (q - lowerSource) * (upperTarget - lowerTarget);
  const double v = vx_autoenhance::NearestEven(double(prod) / std::max(1, upperSource - lowerSource) + lowerTarget);
  return std::uint8_t(std::clamp(v, 0.0, 255.0));
}

namespace {

using TMapTable = std::array<std::uint8_t, 256>;

// The mapping of every possible full-size value through one window of one channel. The window
// is scanned top to bottom, left to right; for each reduced value only its first pixel counts,
// since a later pixel with the same value is never strictly nearer.
void BuildMapTable(const TAutoEnhance1Reduced& r, int r0, int r1, int c0, int c1, int c, TMapTable& out) {
  std::array<int, 256> firstE;
  firstE.fill(-1);
  for (int row = r0; row <= r1; ++row)
    for (int col = c0; col <= c1; ++col) {
      const int s = r.s(col, row, c);
      if (firstE[std::size_t(s)] < 0) firstE[std::size_t(s)] = r.e(col, row, c);
    }
  // Nearest reduced value at or above q, and at or below q.
  std::array<int, 256> upper, lower;
  int cur = -1;
  for (int q = 255; q >= 0; --q) {
    if (firstE[std::size_t(q)] >= 0) cur = q;
    upper[std::size_t(q)] = cur;
  }
  cur = -1;
  for (int q = 0; q < 256; ++q) {
    if (firstE[std::size_t(q)] >= 0) cur = q;
    lower[std::size_t(q)] = cur;
  }
  for (int q = 0; q < 256; ++q) {
    const int us = upper[std::size_t(q)], ls = lower[std::size_t(q)];
    out[std::size_t(q)] = AutoEnhance1Map(q, us >= 0, us, us >= 0 ? firstE[std::size_t(us)] : 0, ls >= 0, ls,
                                          ls >= 0 ? firstE[std::size_t(ls)] : 0);
  }
}

}  // namespace

// Every full-size sample is mapped through a table of its reduced window and channel: the
// result depends only on the sample's value and the window, so one table per window replaces
// the window scan per sample.
void AutoEnhance1CarryBack(TVXBitmap& bmp, const TAutoEnhance1Reduced& r, int Neighbour,
                           const TVXProgressEvent& OnProgress, TObject* Sender, int& lastPer) {
  const int W = bmp.Width(), H = bmp.Height();
  if (W <= 0 || H <= 0) return;
  const int w = r.w, h = r.h;
  const double ratio = double(W) / w;
  std::vector<int> bxOf(static_cast<std::size_t>(W));
  for (int X = 0; X < W; ++X) bxOf[std::size_t(X)] = int(X / ratio);
  auto byOf = [&](int Y) { return int(Y / ratio); };

  // Tables for a range of reduced rows at a time, bounded in memory.
  const std::size_t tablesPerBand = std::size_t(w) * 3;
  const int bandRows = int(std::max<std::size_t>(1, (std::size_t(32) << 20) / (tablesPerBand * sizeof(TMapTable))));
  std::vector<TMapTable> tables;

  int Y0 = 0;
  while (Y0 < H) {
    const int b0 = byOf(Y0);
    const int b1 = b0 + bandRows;  // exclusive
    int Y1 = Y0;
    while (Y1 < H && byOf(Y1) < b1) ++Y1;
    const int bandLast = byOf(Y1 - 1);
    const int nb = bandLast - b0 + 1;
    tables.resize(std::size_t(nb) * tablesPerBand);
    ParallelFor(nb * w, true, [&](int i) {  // tables never touch the bitmap
      const int by = b0 + i / w, bx = i % w;
      const int r0 = std::max(0, by - 1), r1 = std::min(h - 1, by + 1);
      const int c0 = std::max(0, bx - Neighbour), c1 = std::min(w - 1, bx + Neighbour);
      for (int c = 0; c < 3; ++c) BuildMapTable(r, r0, r1, c0, c1, c, tables[std::size_t(i) * 3 + c]);
    });
    auto work = [&](int Y, std::uint8_t* p) {
      const TMapTable* band = &tables[std::size_t(byOf(Y) - b0) * tablesPerBand];
      for (int X = 0; X < W; ++X, p += 3) {
        const TMapTable* t = band + std::size_t(bxOf[std::size_t(X)]) * 3;
        p[0] = t[0][p[0]];
        p[1] = t[1][p[1]];
        p[2] = t[2][p[2]];
      }
    };
    auto after = [&](int Y) { ReportProgress(Sender, int(double(Y) / H * 50 + 50), lastPer, OnProgress); };
    OrderedRowsOf(bmp, TRowUse::ReadWrite, Y0, Y1 - 1, work, after, 8);  // light rows: few, larger batches
    Y0 = Y1;
  }
}

void AutoImageEnhance1Core(TVXBitmap& bmp, int SubsampledSize, int Slope, int Cut, int Neighbour,
                           const TVXProgressEvent& OnProgress, TObject* Sender) {
  TAutoEnhance1Reduced r = AutoEnhance1Reduce(bmp, SubsampledSize);
  int lastPer = -1;
  AutoEnhance1Equalise(r, Slope, Cut, OnProgress, Sender, lastPer);
  lastPer = -1;
  AutoEnhance1CarryBack(bmp, r, Neighbour, OnProgress, Sender, lastPer);
}

namespace {
constexpr TFilterParam kParams[] = {
    {"SubsampledSize", true, 1, 100000, false, 60},
    {"Slope", true, 0, 89, false, 20},
    {"Cut", true, 0, 100, false, 25},
    {"Neighbour", true, 0, 100000, false, 2},
};
}  // namespace

extern constexpr TFilterDescriptor kAutoEnhance1Filter = {
    .Name = "autoenhance1", .Summary = "equalise the colours by local contrast", .Params = kParams,
    .Formats = {vx24RGB}, .Operation = 10, .CaptionWord = vxmwAutoEnhance,
    .WorkBytesPerMegapixel = 0.3e6,  // the reduced copies and the tables: measured 0.1-0.3 bytes a pixel
    .Apply = [](TVistrelProc& p, std::span<const double> a) {
      p.AutoImageEnhance1(int(a[0]), int(a[1]), int(a[2]), int(a[3]));
    },
};

void TVistrelProc::AutoImageEnhance1(int SubsampledSize, int Slope, int Cut, int Neighbour) {
  RunFilter(kAutoEnhance1Filter, [&](TVXBitmap& bmp, const TRect&) {
    AutoImageEnhance1Core(bmp, SubsampledSize, Slope, Cut, Neighbour, OnProgress, this);
  });
}
