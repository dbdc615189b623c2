#include "suite/proc/softshadow.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <vector>

#include <tbb/enumerable_thread_specific.h>

#include "suite/proc/intensity.h"

TGaussKernel GaussianKernel(double r) {
  TGaussKernel k;
  std::array<double, 201> g{};
  double sum = 0;
  for (int i = -100; i <= 100; ++i) {
    const double t = i / r;
    g[std::size_t(i + 100)] = std::exp(-(t * t) / 2);
    sum += g[std::size_t(i + 100)];
  }
  for (std::size_t i = 0; i < g.size(); ++i) k.w[i] = int(std::nearbyint(g[i] * 65536 / sum));
  k.K = 100;
  while (k.K > 1 && k[k.K] == 0 && k[-k.K] == 0) --k.K;
  return k;
}

namespace {

// The weighted sum of one output line: out[o] = (32768 + sum of w[j] * line_j[o]) >> 16, where
// line(j) points at the samples j steps away. The kernel is symmetric (exp of (k / r)^2, and
// -k / r is exactly the negation of k / r), so the taps at -j and +j share one multiplication;
// integer sums do not depend on their order. Compiled with loop vectorisation, which -O2 leaves
// out for loops of unknown length.
template <class Line>
[[gnu::optimize("tree-loop-vectorize")]] inline void WeightedLines(std::int32_t* acc, std::uint8_t* out,
                                                                   std::size_t n, const TGaussKernel& k,
                                                                   Line&& line) {
  const std::int32_t w0 = k[0];
  const std::uint8_t* c = line(0);
  for (std::size_t o = 0; o < n; ++o) acc[o] = 32768 + w0 * c[o];
  for (int j = 1; j <= k.K; ++j) {
    const std::int32_t wj = k[j];
    if (wj == 0) continue;
    const std::uint8_t* a = line(-j);
    const std::uint8_t* b = line(j);
    for (std::size_t o = 0; o < n; ++o) acc[o] += wj * (a[o] + b[o]);
  }
  for (std::size_t o = 0; o < n; ++o) out[o] = std::uint8_t(acc[o] >> 16);
}

// Horizontal pass over one row of n pixels of bpp interleaved channels, in place.
struct TRowScratch {
  std::vector<std::uint8_t> pad;
  std::vector<std::int32_t> acc;
};

void BlurRow(std::uint8_t* row, int n, int bpp, const TGaussKernel& k, TRowScratch& s) {
  const int K = k.K;
  const std::size_t bytes = std::size_t(n) * bpp;
  s.pad.resize(bytes + std::size_t(2 * K) * bpp);
  s.acc.resize(bytes);
  std::uint8_t* pad = s.pad.data();
  for (int i = 0; i < K; ++i) {
    std::memcpy(pad + std::size_t(i) * bpp, row, std::size_t(bpp));
    std::memcpy(pad + bytes + std::size_t(K + i) * bpp, row + bytes - bpp, std::size_t(bpp));
  }
  std::memcpy(pad + std::size_t(K) * bpp, row, bytes);
  WeightedLines(s.acc.data(), row, bytes, k, [&](int j) { return pad + std::size_t(K + j) * bpp; });
}

// Vertical pass over the columns x0 .. x0 + cols - 1 of the rows rowAt(y), which stay valid together.
struct TStripScratch {
  std::vector<std::uint8_t> buf;
  std::vector<std::int32_t> acc;
};

template <class RowAt>
void BlurStrip(RowAt&& rowAt, int h, int x0, int cols, int bpp, const TGaussKernel& k, TStripScratch& s) {
  const int K = k.K;
  const std::size_t sb = std::size_t(cols) * bpp, off = std::size_t(x0) * bpp;
  s.buf.resize(sb * std::size_t(h + 2 * K));
  s.acc.resize(sb);
  std::uint8_t* buf = s.buf.data();
  for (int y = 0; y < h; ++y) std::memcpy(buf + sb * std::size_t(y + K), rowAt(y) + off, sb);
  for (int i = 0; i < K; ++i) {
    std::memcpy(buf + sb * std::size_t(i), buf + sb * std::size_t(K), sb);
    std::memcpy(buf + sb * std::size_t(K + h + i), buf + sb * std::size_t(K + h - 1), sb);
  }
  for (int y = 0; y < h; ++y)
    WeightedLines(s.acc.data(), rowAt(y) + off, sb, k, [&](int j) { return buf + sb * std::size_t(y + K + j); });
}

}  // namespace

void GaussianBlurCore(TVXBitmap& bmp, double r, const TVXProgressEvent& onProgress, TObject* sender) {
  if (!(r > 0)) return;
  const TVXPixelFormat pf = bmp.PixelFormat();
  if (pf != vx8g && pf != vx24RGB) return;
  const int w = bmp.Width(), h = bmp.Height();
  if (w <= 0 || h <= 0) return;
  const int bpp = pf == vx24RGB ? 3 : 1;
  const TGaussKernel k = GaussianKernel(r);
  const std::int64_t total = std::int64_t(w) + h;
  int lastPer = -1;

  tbb::enumerable_thread_specific<TRowScratch> rowScratch;
  ForEachRowInOrder(
      bmp, 0, h - 1, std::int64_t(w) * bpp * (2 * k.K + 1),
      [&](int, std::uint8_t* row) { BlurRow(row, w, bpp, k, rowScratch.local()); },
      [&](int y) { ReportProgress(sender, int(std::int64_t(y) * 100 / total), lastPer, onProgress); });

  // Narrow strips of columns that stay in cache, at least two per thread where the width
  // allows, run in parallel over every row at once. The rows come from a row cursor over a
  // band of columns: the whole width where rows are not copied, otherwise as many columns as
  // 64 MiB of copied rows hold (so each row of a temporary file is read few times).
  const int workers = VXPoolThreads();
  const int stripBytes = int(std::clamp<std::int64_t>(std::int64_t(w) * bpp / std::max(1, 2 * workers), 64, 256));
  const int stripCols = std::max(1, stripBytes / bpp);
  const bool parallel = std::int64_t(w) * h * bpp * (2 * k.K + 1) >= (std::int64_t(1) << 20);
  constexpr std::int64_t kBandBytes = std::int64_t(64) << 20;
  const int bandCols =
      bmp.RowsAreStable() ? w : int(std::clamp<std::int64_t>(kBandBytes / (std::int64_t(h) * bpp), 1, w));
  tbb::enumerable_thread_specific<TStripScratch> stripScratch;
  for (int bx = 0; bx < w; bx += bandCols) {
    const int cols = std::min(bandCols, w - bx);
    const std::int64_t bandBytes = std::int64_t(cols) * bpp;
    TRowCursor band(bmp, TRowUse::ReadWrite, 0, h - 1, std::max(kBandBytes, bandBytes * h), std::int64_t(bx) * bpp,
                    bandBytes);
    int begin = 0, end = 0;
    band.Next(begin, end);  // every row: the budget holds them
    const int strips = (cols + stripCols - 1) / stripCols;
    OrderedFor(
        strips, parallel, 1,
        [&](int s) {
          const int x0 = s * stripCols;
          BlurStrip([&](int y) { return band.Row(y); }, h, x0, std::min(stripCols, cols - x0), bpp, k,
                    stripScratch.local());
        },
        [&](int s) {
          const int x0 = bx + s * stripCols;
          for (int x = x0; x < x0 + std::min(stripCols, bx + cols - x0); ++x)
            ReportProgress(sender, int((std::int64_t(x) + h) * 100 / total), lastPer, onProgress);
        });
    band.Finish();
  }
}

std::pair<int, int> ShadowOffsets(TVXShadowPosition position, int offset) {
  const int o = offset == INT_MIN ? INT_MAX : std::abs(offset);
  switch (position) {
    case vxspTopLeft: return {-o, -o};
    case vxspTopRight: return {o, -o};
    case vxspBottomLeft: return {-o, o};
    case vxspBottomRight: return {o, o};
    case vxspAll:
    case vxspInner: break;
  }
  return {0, 0};
}

// A result that no bitmap size could hold raises EVXException "Invalid size".
int SoftShadowExtent(int ox, int oy, double radius) {
  // Exact in double for every int offset and whole-number blur width below 2^52.
  const double e = 2 * std::max(std::fabs(double(ox)), std::fabs(double(oy))) + std::trunc(5 * radius);
  if (!(e <= INT_MAX)) throw EVXException("Invalid size");  // also a NaN radius
  return e < 1 ? 1 : int(e);
}

namespace {

inline std::uint8_t TruncByte(double v) { return std::uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : int(v)); }

// Copy of the alpha plane with samples below threshold set to 0.
std::vector<std::uint8_t> ObjectMask(TVXBitmap& alpha, int threshold) {
  const int w = alpha.Width(), h = alpha.Height();
  std::vector<std::uint8_t> mask(std::size_t(w) * std::size_t(h));
  for (int y = 0; y < h; ++y) {
    std::uint8_t* dst = mask.data() + std::size_t(y) * w;
    std::memcpy(dst, alpha.Scanline(y), std::size_t(w));
    if (threshold > 0)
      for (int x = 0; x < w; ++x)
        if (dst[x] < threshold) dst[x] = 0;
  }
  return mask;
}

}  // namespace

void SoftShadowCore(TVXBitmap& bmp, const TSoftShadowParams& p, const TVXProgressEvent& onProgress, TObject* sender) {
  bmp.AlphaChannel()->SetFull(false);
  if (p.AdaptSize) {
    const std::int64_t e = SoftShadowExtent(p.OffsetX, p.OffsetY, p.Radius);
    if (bmp.Width() + e > INT_MAX || bmp.Height() + e > INT_MAX) throw EVXException("Invalid size");
    bmp.Resize(bmp.Width() + int(e), bmp.Height() + int(e), 0, 0, vxhCenter, vxvCenter);
  }
  TVXBitmap& alpha = *bmp.AlphaChannel();
  // A plane that got no storage would leave no shadow and an image that later fails to save.
  if (alpha.IsEmpty() && !bmp.IsEmpty()) {
    const std::string why = alpha.StorageFailure().empty() ? std::string("not enough memory") : alpha.StorageFailure();
    bmp.ReplaceAlphaChannel(nullptr);
    throw EOutOfMemory("Cannot add the shadow: " + why);
  }
  alpha.SetFull(false);
  const int w = alpha.Width(), h = alpha.Height();
  const std::vector<std::uint8_t> mask = ObjectMask(alpha, p.BGAlphaThreshold);

  GaussianBlurCore(alpha, p.Radius, onProgress, sender);
  if ((p.OffsetX != 0 || p.OffsetY != 0) && w > 0 && h > 0)
    alpha.MoveRegion(0, 0, w - 1, h - 1, p.OffsetX, p.OffsetY, 0, true);

  const double d = 3 - 2 * std::clamp(p.Intensity, 0, 100) / 100.0;
  const TVXPixelFormat pf = bmp.PixelFormat();
  if (pf != vx24RGB && pf != vx1g) return;
  // The plane has the bitmap's size; stay within both should they ever differ.
  const int cols = std::min(w, bmp.Width()), rows = std::min(h, bmp.Height());
  const TRGB shadow = TColor2TRGB(p.ShadowColor);
  const std::uint8_t shadowC[3] = {shadow.b, shadow.g, shadow.r};
  auto shadowOnly = [d](std::uint8_t s) { return d != 1 ? std::uint8_t(int(s / d)) : s; };

  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* m = mask.data() + std::size_t(y) * w;
    std::uint8_t* a = alpha.Scanline(y);
    std::uint8_t* px = bmp.Scanline(y);
    for (int x = 0; x < cols; ++x) {
      const std::uint8_t s = a[x];
      if (pf == vx1g) {
        if (m[x] == 0 && s != 0) {
          px[x >> 3] = std::uint8_t(px[x >> 3] & ~(0x80 >> (x & 7)));
          a[x] = shadowOnly(s);
        } else {
          a[x] = m[x];
        }
        continue;
      }
      std::uint8_t* c = px + std::size_t(x) * 3;
      if (m[x] == 0) {
        if (s != 0) {
          c[0] = shadow.b, c[1] = shadow.g, c[2] = shadow.r;
          a[x] = shadowOnly(s);
        }
      } else if (m[x] == 255) {
        a[x] = 255;
      } else {
        const double L = m[x] / 255.0, M = s / 255.0;
        for (int ch = 0; ch < 3; ++ch) {
          const double under = std::trunc((1 - M) * c[ch] + M * shadowC[ch]);
          c[ch] = TruncByte((1 - L) * under + L * c[ch]);
        }
        a[x] = TruncByte((L + (1 - L) * M) * 255);
      }
    }
  }
}

void InnerShadowCore(TVXBitmap& bmp, double radius, int ox, int oy, TColor shadowColor,
                     const TVXProgressEvent& onProgress, TObject* sender) {
  if (bmp.PixelFormat() != vx24RGB) return;
  const int w = bmp.Width(), h = bmp.Height();
  if (w <= 0 || h <= 0) return;
  TVXBitmap& alpha = *bmp.AlphaChannel();
  // The surroundings as a plane with a margin wide enough for the kernel and the shift, so that
  // the outside of the bitmap casts shadow as transparent surroundings would.
  const int reach = radius > 0 ? GaussianKernel(radius).K : 0;
  const std::int64_t margin64 = std::int64_t(reach) + std::max(std::llabs(ox), std::llabs(oy)) + 1;
  if (margin64 > 1 << 20) throw EVXException("Invalid size");
  const int margin = int(margin64);
  TVXBitmap hole(w + 2 * margin, h + 2 * margin, vx8g, 255);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* a = alpha.Scanline(y);
    std::uint8_t* dst = hole.Scanline(y + margin) + margin;
    for (int x = 0; x < w; ++x) dst[x] = std::uint8_t(255 - a[x]);
  }
  GaussianBlurCore(hole, radius, onProgress, sender);
  if (ox != 0 || oy != 0) hole.MoveRegion(0, 0, hole.Width() - 1, hole.Height() - 1, ox, oy, 255, true);

  const TRGB shadow = TColor2TRGB(shadowColor);
  const std::uint8_t shadowC[3] = {shadow.b, shadow.g, shadow.r};
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* s = hole.Scanline(y + margin) + margin;
    std::uint8_t* px = bmp.Scanline(y);
    for (int x = 0; x < w; ++x) {
      if (s[x] == 0) continue;
      const double t = s[x] / 255.0;
      std::uint8_t* c = px + std::size_t(x) * 3;
      for (int ch = 0; ch < 3; ++ch) c[ch] = TruncByte((1 - t) * c[ch] + t * shadowC[ch]);
    }
  }
}

// --- the component's methods

void TVistrelProc::AddSoftShadow(double Radius, int Offset, TVXShadowPosition Position, bool AdaptSize,
                                 TColor ShadowColor, int Intensity, int BGAlphaThreshold) {
  if (Position == vxspInner) {
    AddInnerShadow(Radius, 0, 0, ShadowColor);
    return;
  }
  const auto [ox, oy] = ShadowOffsets(Position, Offset);
  AddSoftShadow(Radius, ox, oy, AdaptSize, ShadowColor, Intensity, BGAlphaThreshold);
}

namespace {

constexpr TFilterParam kSoftParams[] = {
    {"Radius", false, 0, 100, false, kFilterParamRequired},
    {"Offset", true, 0, 1000, false, kFilterParamRequired},
};
constexpr TFilterParam kInnerParams[] = {
    {"Radius", false, 0, 100, false, kFilterParamRequired},
    {"OffsetX", true, -1000, 1000, false, 0},
    {"OffsetY", true, -1000, 1000, false, 0},
};

}  // namespace

// The thumbnail card's shadow: black, to the bottom right, the bitmap grown to hold it, full
// intensity, alpha below 128 counted as background.
extern constexpr TFilterDescriptor kSoftShadowFilter = {
    .Name = "softshadow", .Summary = "drop shadow to the bottom right", .Params = kSoftParams, .Operation = 2,
    .CaptionWord = vxmwAddSoftShadow, .Frame = TFilterFrame::WholeImage,
    .WorkBytesPerMegapixel = 5e6,  // the mask and the blur's buffers: measured 4.5-4.6 bytes a pixel
    .ResultSize = [](double& w, double& h, std::span<const double> a) {
      const double e = std::max(1.0, 2 * a[1] + std::trunc(5 * a[0]));
      w += e;
      h += e;
    },
    .WorkFormat = vx24RGB,  // the shadow is composited only in colour
    .AddsAlpha = true,
    .Apply = [](TVistrelProc& p, std::span<const double> a) {
      p.AddSoftShadow(a[0], int(a[1]), vxspBottomRight, true, clBlack, 100, 128);
    },
};

extern constexpr TFilterDescriptor kInnerShadowFilter = {
    .Name = "innershadow", .Summary = "black shadow inside the edges of the object", .Params = kInnerParams,
    .Formats = {vx24RGB}, .Operation = 2, .CaptionText = "Add Inner Shadow", .Frame = TFilterFrame::WholeImage,
    .WorkBytesPerMegapixel = 3e6,  // the surroundings plane and the blur's buffers: measured 2.3-2.5
    .Apply = [](TVistrelProc& p, std::span<const double> a) {
      p.AddInnerShadow(a[0], int(a[1]), int(a[2]), clBlack);
    },
};

void TVistrelProc::AddSoftShadow(double Radius, int OffsetX, int OffsetY, bool AdaptSize, TColor ShadowColor,
                                 int Intensity, int BGAlphaThreshold) {
  const TSoftShadowParams p{Radius, OffsetX, OffsetY, AdaptSize, ShadowColor, Intensity, BGAlphaThreshold};
  RunFilter(kSoftShadowFilter, [&](TVXBitmap& bmp, const TRect&) { SoftShadowCore(bmp, p, OnProgress, this); });
}

void TVistrelProc::AddInnerShadow(double Radius, int OffsetX, int OffsetY, TColor ShadowColor) {
  RunFilter(kInnerShadowFilter, [&](TVXBitmap& bmp, const TRect&) {
    InnerShadowCore(bmp, Radius, OffsetX, OffsetY, ShadowColor, OnProgress, this);
  });
}

void TVistrelProc::GaussianBlur(TVXBitmap* Bitmap, double Radius) {
  if (Bitmap) GaussianBlurCore(*Bitmap, Radius, OnProgress, this);
}
